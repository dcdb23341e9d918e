/*
 * Turns the bytes of a dialog template into a DialogTemplate with its items. A reader walks the
 * bytes strictly forward: header, menu, class, title, optional font, then the items, each aligned
 * first. Two layouts are handled, plain and extended, which differ in field order and in the width
 * of the item id. The first read that fails ends the parse with no result, so a caller never sees
 * a half-filled template.
 */
#include "win32/user/dialog_template.h"

#include "platform/win32/user/dialogs.h"
#include "win32/kernel/byte_reader.h"

namespace vnp {
namespace {

constexpr WORD kExtendedSignature = 0xFFFF;
constexpr WORD kExtendedVersion = 1;
constexpr WORD kOrdinalMarker = 0xFFFF;
constexpr size_t kItemAlignment = 4;
// More items than any dialog has; bounds the work a damaged count can cause.
constexpr size_t kMaxItems = 1024;

// Predefined control classes by ordinal.
const char16_t* PredefinedClassName(WORD ordinal) {
  switch (ordinal) {
    case 0x0080:
      return u"Button";
    case 0x0081:
      return u"Edit";
    case 0x0082:
      return u"Static";
    case 0x0083:
      return u"ListBox";
    case 0x0084:
      return u"ScrollBar";
    case 0x0085:
      return u"ComboBox";
    default:
      return nullptr;
  }
}

class Reader : public ByteReader {
 public:
  using ByteReader::ByteReader;

  // Moves to the next multiple of 4 counted from the start of the template: offset 18 skips 2
  // bytes, offset 20 none. Padding cut short by the end of the data is accepted; the read that
  // follows then fails if an item was still due.
  bool Align() {
    size_t padding = (kItemAlignment - offset_ % kItemAlignment) % kItemAlignment;
    if (offset_ == size_) return true;  // nothing follows
    return Skip(std::min(padding, size_ - offset_));
  }

  // A text without its terminating 0 inside the data is a failure, not a shortened text.
  bool ReadString(std::u16string* text) {
    text->clear();
    for (;;) {
      WORD unit;
      if (!Read(&unit)) return false;
      if (unit == 0) return true;
      text->push_back(static_cast<char16_t>(unit));
    }
  }

  // A text, an ordinal (0xFFFF and a WORD), or nothing (a single 0).
  bool ReadTextOrOrdinal(std::u16string* text, WORD* ordinal) {
    *ordinal = 0;
    text->clear();
    WORD first;
    // The first unit is only peeked at, because it may already be the first character of a text. A
    // single 0 then reads as an empty string.
    if (!Peek(&first)) return false;
    if (first == kOrdinalMarker) return Skip(sizeof(WORD)) && Read(ordinal);
    return ReadString(text);
  }
};

bool ReadItemNames(Reader& reader, DialogItem* item) {
  WORD classOrdinal;
  if (!reader.ReadTextOrOrdinal(&item->className, &classOrdinal)) return false;
  if (classOrdinal != 0) {
    const char16_t* name = PredefinedClassName(classOrdinal);
    // An ordinal outside the six known classes rejects the whole template.
    if (name == nullptr) return false;
    item->className = name;
  }
  WORD titleOrdinal;
  // A title given as an ordinal is read only to move past it.
  if (!reader.ReadTextOrOrdinal(&item->title, &titleOrdinal)) return false;
  // Creation data is not kept, but it must be skipped for the next item to be found.
  WORD extraBytes;
  return reader.Read(&extraBytes) && reader.Skip(extraBytes);
}

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* data, size_t size) {
  if (data == nullptr) return std::nullopt;
  Reader reader(data, size);
  DialogTemplate result;
  WORD version;
  WORD signature;
  if (!reader.Read(&version) || !reader.Read(&signature)) return std::nullopt;
  // A plain template begins with its style, so these two words are then the halves of that DWORD.
  // The reader therefore starts again from the beginning once the layout is known.
  bool extended = signature == kExtendedSignature && version == kExtendedVersion;
  reader = Reader(data, size);
  WORD itemCount = 0;
  if (extended) {
    DWORD helpId;
    if (!reader.Skip(2 * sizeof(WORD)) || !reader.Read(&helpId) || !reader.Read(&result.exStyle) ||
        !reader.Read(&result.style)) {
      return std::nullopt;
    }
  } else if (!reader.Read(&result.style) || !reader.Read(&result.exStyle)) {
    return std::nullopt;
  }
  if (!reader.Read(&itemCount) || !reader.Read(&result.x) || !reader.Read(&result.y) || !reader.Read(&result.cx) ||
      !reader.Read(&result.cy)) {
    return std::nullopt;
  }
  // Menu, window class and font name are read only to get past them.
  std::u16string ignored;
  WORD ordinal;
  if (!reader.ReadTextOrOrdinal(&ignored, &ordinal) ||  // menu
      !reader.ReadTextOrOrdinal(&ignored, &ordinal) ||  // window class
      !reader.ReadString(&result.title)) {
    return std::nullopt;
  }
  if (result.style & DS_SETFONT) {
    WORD pointSize;
    if (!reader.Read(&pointSize)) return std::nullopt;
    if (extended && !reader.Skip(sizeof(WORD) + 2 * sizeof(BYTE))) return std::nullopt;  // weight, italic, charset
    if (!reader.ReadString(&ignored)) return std::nullopt;
  }
  if (itemCount > kMaxItems) return std::nullopt;
  for (WORD i = 0; i < itemCount; ++i) {
    DialogItem item;
    // Items start on DWORD boundaries, and the variable-length texts before them can end anywhere.
    if (!reader.Align()) return std::nullopt;
    if (extended) {
      DWORD helpId;
      if (!reader.Read(&helpId) || !reader.Read(&item.exStyle) || !reader.Read(&item.style)) return std::nullopt;
    } else if (!reader.Read(&item.style) || !reader.Read(&item.exStyle)) {
      return std::nullopt;
    }
    if (!reader.Read(&item.x) || !reader.Read(&item.y) || !reader.Read(&item.cx) || !reader.Read(&item.cy)) {
      return std::nullopt;
    }
    if (extended) {
      if (!reader.Read(&item.id)) return std::nullopt;
    } else {
      WORD id;
      if (!reader.Read(&id)) return std::nullopt;
      item.id = id;
    }
    if (!ReadItemNames(reader, &item)) return std::nullopt;
    result.items.push_back(std::move(item));
  }
  return result;
}

}  // namespace vnp
