// The reply scanner: a cursor that walks the UTF-8 bytes of a WebDAV reply element by
// element without a general XML parser. An element is its name, its attribute text and its
// value, all pointing into the reply (nothing is copied); nested elements stay inside their
// parent's value, and callers descend by scanning that value with a new cursor.
//
// Names match exactly (byte for byte, case-sensitive), as handle class names do. Outside
// bytes are never trusted: every search stays inside the scanned range; a closing tag is
// matched in place, so names of any length work; a closing tag inside a CDATA section does
// not end the element (an unterminated section is read as text); markup without its '>', an
// unterminated comment or a missing closing tag ends the scan as malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "server/class_maps.h"

// One attribute: name and value point into the element's attribute text.
struct VnXmlAttribute {
  std::string_view name;
  std::string_view value;
};
using VnXmlAttributes = std::vector<VnXmlAttribute>;

class VnXmlElement {
 public:
  std::string_view Name() const { return {name_, static_cast<size_t>(nameLength_)}; }
  // Everything between the name and the closing '>' (or '/>').
  std::string_view AttributeText() const { return {name_ + nameLength_, static_cast<size_t>(attributeLength_)}; }
  // Everything between the start tag and the closing tag; a CDATA section that makes up the
  // whole value is unwrapped (SetValue).
  std::string_view Value() const { return {value_, static_cast<size_t>(valueLength_)}; }
  bool Is(std::string_view name) const { return Name() == name; }

  // Inline: a large reply's scan sets a name and a value for every property element.
  void SetName(const char* name, int32_t nameLength, int32_t attributeLength) {
    name_ = name;
    nameLength_ = nameLength;
    attributeLength_ = attributeLength;
  }
  // The same element read from a copy of its bytes `offset` bytes further on in its text.
  VnXmlElement MovedBy(std::ptrdiff_t offset) const {
    VnXmlElement moved = *this;
    moved.name_ += offset;
    moved.value_ += offset;
    return moved;
  }
  // A value of more than 12 bytes that begins with "<![CDATA[" loses those 9 bytes, and
  // its closing "]]>" when it ends with one.
  void SetValue(const char* value, int32_t length) {
    value_ = value;
    valueLength_ = length;
    if (length >= kMinCdataValueBytes && value[0] == '<') UnwrapCdata();
  }

  // At most 8 blank-separated pieces "name=value" of the attribute text (quotes around the
  // value dropped); answers the count added.
  int ParseAttributes(VnXmlAttributes& attributes) const;
  // The "handle" attribute: 1 and its value, else 0.
  int GetAttribute(std::string_view* value) const;

  // Reads this element as a "vnref": 1 when its "handle" attribute was parsed into class
  // code, id and base code (ParseItemHandle with the maps), else 0 (not a vnref, or one
  // without child elements or without handle). The "displayname" child goes into the
  // buffer of `size` characters: an empty text when there is none or it does not fit.
  int ParseRef(int* classCode, int32_t* id, int* baseCode, WCHAR* buffer, int size, const VnxClassMaps* maps) const;
  // ParseRef on the first child element of the value (built-in classes only); 0 when the
  // value has no element.
  int ParseRefValue(int* classCode, int32_t* id, int* baseCode, WCHAR* buffer, int size) const;
  // The value of the "displayname" child of the "vnref" that is this element's first child.
  int GetRefDisplayName(std::string_view* value) const;

 private:
  static constexpr int32_t kMinCdataValueBytes = 13;  // a shorter value is kept as it stands

  // SetValue's CDATA section, when the value is one.
  void UnwrapCdata();

  const char* name_ = nullptr;
  const char* value_ = nullptr;
  int32_t nameLength_ = 0;
  int32_t attributeLength_ = 0;
  int32_t valueLength_ = 0;
};

using VnXmlElementCollection = std::vector<VnXmlElement>;

class VnXmlScanner {
 public:
  VnXmlScanner(const char* text, int32_t length) : text_(text), length_(text && length > 0 ? length : 0) {}
  explicit VnXmlScanner(std::string_view text) : VnXmlScanner(text.data(), static_cast<int32_t>(text.size())) {}

  // The next element at or after the position: 1, or 0 at the end or at malformed markup
  // (the position then stays at the end).
  int NextElement(VnXmlElement* element);
  // The offset of the next occurrence of `bytes` at or after the position (the position
  // moves past it), or -1.
  int32_t Find(const char* bytes, int32_t length);

 private:
  const char* text_;
  int32_t length_;
  int32_t position_ = 0;
};

// Collects the elements directly inside the element at `path` (names separated by '\').
// 0 when at least one was found, 1 when none, E_FAIL when a step or its closing tag is
// missing.
HRESULT SelectReplyElements(std::string_view text, std::string_view path, VnXmlElementCollection& elements);

// A handle text "<class>-<id>": the class part runs to the first '-', the id is the decimal
// number after it (0 when there is none or it does not fit 32 bits). No '-': class 0, id 0.
// An empty class part is a document (3); otherwise the built-in names, then the class maps,
// match exactly. Answers the class code (0 when nothing matches); the base code is the
// class code, or a custom class's base when it has one.
int ParseItemHandle(std::string_view handle, int* classCode, int32_t* id, int* baseCode, const VnxClassMaps* maps);

// The decimal number at the start of a reply text (an optional '-', then digits; it ends
// at the first other byte): 0 when there is none or it does not fit 32 bits.
int32_t ReplyDecimalValue(std::string_view text);

// The UTF-8 value as terminated UTF-16 text in `buffer`, which grows as needed: 1, or 0
// when the text cannot be converted.
int CopyUtf8ValueToWide(std::string_view value, std::u16string& buffer);
