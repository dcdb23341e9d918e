// The server's classes: the built-in ones with their fixed codes, and the custom classes a
// server defines on top of a built-in base class. Handles name one object as "Class-N".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vnclient::model {

enum ClassCode : uint16_t {
  kClassNone = 0,
  kClassServer = 1,
  kClassCollection = 2,
  kClassDocument = 3,
  kClassCalendar = 5,
  kClassBulletinBoard = 6,
  kClassUrl = 7,
  kClassBulletin = 8,
  kClassSavedQuery = 9,
  kClassEvent = 10,
  kClassUser = 14,
  kClassGroup = 15,
  kClassUnmapped = 16,  // what the client calls any custom class object
  kClassObject = 17,
  kClassMailMessage = 19,
  kClassWorkspace = 20,
  kClassWiki = 21,
  kClassWeblog = 22,
  kFirstCustomClass = 33,
  kLastCustomClass = 255,
};

struct CustomClass {
  std::string name;       // as written in handles
  std::string label;      // shown to users
  uint16_t code = 0;      // kFirstCustomClass and above
  uint16_t baseCode = 0;  // built-in class it is shown as
};

class ClassTable {
 public:
  // The built-in name of a code ("Document" for 3), empty for codes without one.
  static std::string_view BuiltInName(uint16_t code);
  // The code of a built-in class name (exact, case-sensitive; "File" reads as Document).
  static std::optional<uint16_t> BuiltInCode(std::string_view name);
  static bool IsContainerCode(uint16_t code);

  // False when the name or code is taken or out of range.
  bool AddCustom(const CustomClass& custom);
  const CustomClass* FindCustom(std::string_view name) const;
  const CustomClass* FindCustom(uint16_t code) const;
  const std::vector<CustomClass>& Customs() const { return customs_; }

  // Built-in or custom code for a class name.
  std::optional<uint16_t> CodeOf(std::string_view name) const;
  std::string NameOf(uint16_t code) const;
  // As NameOf, viewing the table's own text (valid while the table is unchanged).
  std::string_view NameViewOf(uint16_t code) const;
  // The built-in class a code is shown as (itself for built-in codes).
  uint16_t BaseOf(uint16_t code) const;

 private:
  std::vector<CustomClass> customs_;
};

struct Handle {
  std::string className;
  uint32_t id = 0;
};

// "Class-N" with N decimal, 1 to 2^24-1 (object ids fit the 24 bits of change notices).
std::optional<Handle> ParseHandle(std::string_view text);
std::string FormatHandle(std::string_view className, uint32_t id);
void AppendHandle(std::string& out, std::string_view className, uint32_t id);
constexpr uint32_t kMaxObjectId = 0xFFFFFF;

}  // namespace vnclient::model
