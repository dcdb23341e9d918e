/*
 * Maps class codes to names and back, and reads and writes "Class-N" handles. Built-in classes
 * come from a constant table searched in order, custom ones from the ClassTable's own vector.
 * AddCustom keeps the two sets apart, so lookups may try either first and still get one answer.
 */
#include "model/classes.h"

#include <array>
#include <charconv>

namespace vnclient::model {
namespace {

struct BuiltIn {
  uint16_t code;
  std::string_view name;
};

// The size must equal the number of entries: a larger one would leave entries with code 0 and an
// empty name, and BuiltInCode would then accept an empty name.
constexpr std::array<BuiltIn, 17> kBuiltIns = {{
    {kClassServer, "Server"},
    {kClassCollection, "Collection"},
    {kClassDocument, "Document"},
    {kClassCalendar, "Calendar"},
    {kClassBulletinBoard, "BulletinBoard"},
    {kClassUrl, "URL"},
    {kClassBulletin, "Bulletin"},
    {kClassSavedQuery, "SavedQuery"},
    {kClassEvent, "Event"},
    {11, "Rendition"},
    {12, "Version"},
    {kClassUser, "User"},
    {kClassGroup, "Group"},
    {kClassObject, "Object"},
    {kClassMailMessage, "MailMessage"},
    {kClassWorkspace, "Workspace"},
    {kClassWiki, "Wiki"},
}};
// Stands outside the table, so both built-in lookups test it separately.
constexpr BuiltIn kWeblog = {kClassWeblog, "Weblog"};

}  // namespace

std::string_view ClassTable::BuiltInName(uint16_t code) {
  if (code == kWeblog.code) return kWeblog.name;
  for (const auto& b : kBuiltIns)
    if (b.code == code) return b.name;
  return {};
}

std::optional<uint16_t> ClassTable::BuiltInCode(std::string_view name) {
  // An alias in one direction: code 3 still reads back as "Document". It also keeps a custom class
  // from being named "File".
  if (name == "File") return kClassDocument;
  if (name == kWeblog.name) return kWeblog.code;
  for (const auto& b : kBuiltIns)
    if (b.name == name) return b.code;
  return std::nullopt;
}

// Goes by built-in codes, so a custom code gives false whatever its base is.
bool ClassTable::IsContainerCode(uint16_t code) {
  switch (code) {
    case kClassServer:
    case kClassCollection:
    case kClassCalendar:
    case kClassBulletinBoard:
    case kClassSavedQuery:
    case kClassGroup:
    case kClassWorkspace:
    case kClassWiki:
    case kClassWeblog:
      return true;
    default:
      return false;
  }
}

bool ClassTable::AddCustom(const CustomClass& custom) {
  if (custom.code < kFirstCustomClass || custom.code > kLastCustomClass) return false;
  if (custom.name.empty() || BuiltInCode(custom.name) || FindCustom(custom.name) || FindCustom(custom.code))
    return false;
  // The base must be a named built-in class, never another custom one, so BaseOf needs a single
  // step. Code 16 has no name and is refused too.
  if (BuiltInName(custom.baseCode).empty()) return false;
  // Growing the vector can move its elements, which ends the validity of pointers from FindCustom
  // and views from NameViewOf.
  customs_.push_back(custom);
  return true;
}

const CustomClass* ClassTable::FindCustom(std::string_view name) const {
  for (const auto& c : customs_)
    if (c.name == name) return &c;
  return nullptr;
}

const CustomClass* ClassTable::FindCustom(uint16_t code) const {
  for (const auto& c : customs_)
    if (c.code == code) return &c;
  return nullptr;
}

std::optional<uint16_t> ClassTable::CodeOf(std::string_view name) const {
  if (auto code = BuiltInCode(name)) return code;
  if (const auto* custom = FindCustom(name)) return custom->code;
  return std::nullopt;
}

std::string ClassTable::NameOf(uint16_t code) const { return std::string(NameViewOf(code)); }

std::string_view ClassTable::NameViewOf(uint16_t code) const {
  if (const auto* custom = FindCustom(code)) return custom->name;
  return BuiltInName(code);
}

// A code that is not a known custom class comes back unchanged, even when no class has it.
uint16_t ClassTable::BaseOf(uint16_t code) const {
  if (const auto* custom = FindCustom(code)) return custom->baseCode;
  return code;
}

std::optional<Handle> ParseHandle(std::string_view text) {
  // The last dash separates the id, so a class name may contain dashes: "My-Class-12" gives
  // "My-Class" and 12.
  const auto dash = text.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
  Handle handle;
  handle.className = std::string(text.substr(0, dash));
  const char* first = text.data() + dash + 1;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, handle.id);
  // Overflow shows in error and trailing characters in end, so "Document-12x" fails. Leading zeros
  // pass: "Document-007" is id 7.
  if (error != std::errc() || end != last || handle.id == 0 || handle.id > kMaxObjectId) return std::nullopt;
  return handle;
}

std::string FormatHandle(std::string_view className, uint32_t id) {
  std::string text;
  AppendHandle(text, className, id);
  return text;
}

void AppendHandle(std::string& out, std::string_view className, uint32_t id) {
  out += className;
  out += '-';
  char digits[16];
  // A 32-bit id has at most ten digits, so to_chars always has room and its error needs no check.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
}

}  // namespace vnclient::model
