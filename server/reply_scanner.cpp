/*
 * Reads XML replies in place, in one forward pass and without building a tree: an element is given
 * pointers into the reply's bytes, so that text must outlive it. SelectReplyElements narrows the
 * text step by step along a path and collects the elements found there. To go a level deeper, a
 * new VnXmlScanner runs over an element's value, as ParseRef does for a reference's children
 * before ParseItemHandle splits its handle into class and id. Markup the scan cannot read ends it
 * early, so callers see fewer elements rather than an error.
 */
#include "server/reply_scanner.h"

#include <algorithm>
#include <cstring>

#include "platform/win32.h"
#include "platform/win32/kernel/utf.h"
#include "server/object_handles.h"

namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kInstructionOpen = "<?";
constexpr std::string_view kInstructionClose = "?>";
// Pieces are counted, not usable attributes: one without a name and '=' still uses up one of the
// eight.
constexpr int kMaxAttributePieces = 8;
constexpr std::string_view kHandleAttribute = "handle";
constexpr std::string_view kRefElement = "vnref";
constexpr std::string_view kDisplayNameElement = "displayname";
constexpr char kReplyPathStepSeparator = '\\';
constexpr char kItemHandleSeparator = '-';

// Names are compared whole and with case, so "file" is not "File"; two names may share a code, as
// "File" and "Document" do.
struct BuiltInClass {
  std::string_view name;
  int code;
};
// Tried in this order; the first exact match decides.
constexpr BuiltInClass kBuiltInClasses[] = {
    {"File", kTypeDocument},         {"Document", kTypeDocument},   {"MailMessage", kTypeMailMessage},
    {"Collection", kTypeCollection}, {"Workspace", kTypeWorkspace}, {"Event", kTypeEvent},
    {"Calendar", kTypeCalendar},     {"User", kTypeUser},           {"Group", kTypeGroup},
    {"Bulletin", kTypeBulletin},     {"BulletinBoard", kTypeBulletinBoard}, {"Weblog", kTypeWeblog},
    {"Wiki", kTypeWiki},             {"URL", kTypeURL},             {"SavedQuery", kTypeSavedQuery},
    {"Object", kTypeObject}};

// The four characters XML counts as white space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A byte that ends an element name in a start tag.
bool EndsName(char c) { return IsBlank(c) || c == '>' || c == '/'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWith(const char* at, int32_t available, std::string_view prefix) {
  // The length is tested first, so memcmp never reads past the text and an opening cut off at the
  // end does not match.
  return available >= static_cast<int32_t>(prefix.size()) && std::memcmp(at, prefix.data(), prefix.size()) == 0;
}

// The offset of `what` in text[from, length), or -1.
int32_t FindIn(const char* text, int32_t length, int32_t from, std::string_view what) {
  // A start equal to the length is allowed and finds nothing in the empty rest, which
  // SelectReplyElements relies on after a self-closing step.
  if (from < 0 || from > length) return -1;
  const size_t at = std::string_view(text + from, static_cast<size_t>(length - from)).find(what);
  return at == std::string_view::npos ? -1 : from + static_cast<int32_t>(at);
}

int32_t FindByte(const char* text, int32_t length, int32_t from, char byte) {
  // Callers pass the offset after a match, which may be the length itself; this stops there before
  // the count handed to memchr can become zero or negative.
  if (from >= length) return -1;
  const void* at = std::memchr(text + from, byte, static_cast<size_t>(length - from));
  return at ? static_cast<int32_t>(static_cast<const char*>(at) - text) : -1;
}

// The offset of "</name>" at or after `from`, or -1. CDATA sections are skipped, so their
// text never ends an element; an unterminated one is read as text. Once one is found
// unterminated, no later one can end either, so none is searched for again: the scan stays
// linear however many unterminated sections the text holds.
int32_t FindClosingTag(const char* text, int32_t length, int32_t from, std::string_view name) {
  // The 3 counts "</" and ">": for the name "to" the tag "</to>" takes 5 bytes.
  const int32_t tagLength = static_cast<int32_t>(name.size()) + 3;
  bool cdataCloses = true;
  for (int32_t at = FindByte(text, length, from, '<'); at >= 0; at = FindByte(text, length, at + 1, '<')) {
    const int32_t available = length - at;
    if (StartsWith(text + at, available, kCdataOpen)) {
      if (!cdataCloses) continue;
      const int32_t end = FindIn(text, length, at + static_cast<int32_t>(kCdataOpen.size()), kCdataClose);
      // Continues from the "]]>" itself; it holds no '<', so the next search lands beyond the
      // section.
      if (end >= 0) at = end;
      else cdataCloses = false;
      continue;
    }
    // The length test must come before the byte reads. The match is exact, so "</to >" or "</tom>"
    // does not end "to".
    if (available >= tagLength && text[at + 1] == '/' && text[at + tagLength - 1] == '>' &&
        std::memcmp(text + at + 2, name.data(), name.size()) == 0)
      return at;
  }
  return -1;
}

// The end of markup that is not an element (comment, CDATA, processing instruction,
// declaration) starting at `at`, or -1 when it is unterminated.
int32_t EndOfOtherMarkup(const char* text, int32_t length, int32_t at) {
  const int32_t available = length - at;
  auto endOf = [&](std::string_view open, std::string_view close) {
    // The search for the end starts after the whole opening, so the dashes of "<!--" cannot also
    // serve as part of "-->".
    const int32_t end = FindIn(text, length, at + static_cast<int32_t>(open.size()), close);
    return end < 0 ? -1 : end + static_cast<int32_t>(close.size());
  };
  if (StartsWith(text + at, available, kCommentOpen)) return endOf(kCommentOpen, kCommentClose);
  if (StartsWith(text + at, available, kCdataOpen)) return endOf(kCdataOpen, kCdataClose);
  if (StartsWith(text + at, available, kInstructionOpen)) return endOf(kInstructionOpen, kInstructionClose);
  const int32_t close = FindByte(text, length, at + 1, '>');
  return close < 0 ? -1 : close + 1;
}

// Calls visit(name, value) for each attribute piece, at most 8 pieces; answers the count.
template <class Visit>
int ForEachAttribute(std::string_view text, Visit visit) {
  text = TrimBlanks(text);
  int added = 0;
  // Pieces are split at single blanks, so two blanks in a row yield an empty piece, which is
  // skipped but still counts toward the limit.
  for (int piece = 0; piece < kMaxAttributePieces && !text.empty(); ++piece) {
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view current = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    const size_t equals = current.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    // One quote is dropped at each end if present: handle="File-12" gives the name handle and the
    // value File-12, and an unquoted value passes unchanged.
    std::string_view value = current.substr(equals + 1);
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    ++added;
    // The piece is counted before the visitor is asked, so the one that stops the walk is included
    // in the answer.
    if (!visit(current.substr(0, equals), value)) break;
  }
  return added;
}

// The value into a caller's fixed buffer; an empty text when it does not fit. An ASCII value
// (names in references mostly are) is copied unit by unit, as the code page conversion
// would write it.
void CopyIntoBuffer(std::string_view value, WCHAR* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  if (value.empty()) return;
  if (std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // One unit is kept for the terminator: a buffer of 5 takes at most 4 ASCII characters, and a
    // longer value leaves the empty text set above instead of a cut one.
    if (value.size() > static_cast<size_t>(size - 1)) return;
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = 0;
    return;
  }
  // With an explicit length the conversion writes no terminator, so the next line adds it in the
  // unit held back by size - 1. A failed conversion returns 0, which puts the terminator first and
  // hides any units already written.
  const int written = MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), buffer, size - 1);
  buffer[written > 0 ? written : 0] = 0;
}

// The first child element of a value named `name`: 1 and its value, else 0.
int FindChildValue(std::string_view value, std::string_view name, std::string_view* found) {
  VnXmlScanner scanner(value);
  VnXmlElement child;
  while (scanner.NextElement(&child)) {
    if (child.Is(name)) {
      *found = child.Value();
      return 1;
    }
  }
  return 0;
}

}  // namespace

// --- elements ---

void VnXmlElement::UnwrapCdata() {
  // Acts only when the section starts at the value's first byte. "<![CDATA[a]]>" shrinks from 13
  // bytes to the 1 byte "a"; an unterminated section loses just its opening.
  if (!StartsWith(value_, valueLength_, kCdataOpen)) return;
  value_ += kCdataOpen.size();
  valueLength_ -= static_cast<int32_t>(kCdataOpen.size());
  const int32_t closeLength = static_cast<int32_t>(kCdataClose.size());
  if (valueLength_ >= closeLength && std::memcmp(value_ + valueLength_ - closeLength, kCdataClose.data(), closeLength) == 0)
    valueLength_ -= closeLength;
}

int VnXmlElement::ParseAttributes(VnXmlAttributes& attributes) const {
  return ForEachAttribute(AttributeText(), [&](std::string_view name, std::string_view value) {
    attributes.push_back({name, value});
    return true;
  });
}

// Looks only for the handle attribute and takes the first one. When it answers 0, *value is left
// as it was, so callers must test the result first.
int VnXmlElement::GetAttribute(std::string_view* value) const {
  int found = 0;
  ForEachAttribute(AttributeText(), [&](std::string_view name, std::string_view text) {
    if (name != kHandleAttribute) return true;
    *value = text;
    found = 1;
    return false;
  });
  return found;
}

// Answers 1 only for a vnref element with at least one child and a handle. An unknown class still
// answers 1, with code 0. On 0 the code and id outputs are untouched, but the buffer may already
// hold the name, since the children are read before the handle.
int VnXmlElement::ParseRef(int* classCode, int32_t* id, int* baseCode, WCHAR* buffer, int size,
                           const VnxClassMaps* maps) const {
  if (buffer && size > 0) buffer[0] = 0;
  if (!Is(kRefElement)) return 0;
  VnXmlScanner scanner(Value());
  VnXmlElement child;
  bool hasChild = false;
  bool hasName = false;
  while (scanner.NextElement(&child)) {
    hasChild = true;
    // Only the first display name counts, even if it is empty or does not fit the buffer.
    if (!hasName && child.Is(kDisplayNameElement)) {
      hasName = true;
      CopyIntoBuffer(child.Value(), buffer, size);
    }
  }
  if (!hasChild) return 0;
  std::string_view handle;
  if (!GetAttribute(&handle)) return 0;
  ParseItemHandle(handle, classCode, id, baseCode, maps);
  return 1;
}

int VnXmlElement::ParseRefValue(int* classCode, int32_t* id, int* baseCode, WCHAR* buffer, int size) const {
  VnXmlScanner scanner(Value());
  VnXmlElement first;
  if (!scanner.NextElement(&first)) return 0;
  // No class maps are passed, so a custom class gives code 0 here while its id is still read.
  return first.ParseRef(classCode, id, baseCode, buffer, size, nullptr);
}

// Needs no handle, unlike ParseRef, and yields a view of the bytes rather than a converted copy.
// *value is set only when the answer is 1.
int VnXmlElement::GetRefDisplayName(std::string_view* value) const {
  VnXmlScanner scanner(Value());
  VnXmlElement first;
  if (!scanner.NextElement(&first) || !first.Is(kRefElement)) return 0;
  return FindChildValue(first.Value(), kDisplayNameElement, value);
}

// --- scanner ---

int32_t VnXmlScanner::Find(const char* bytes, int32_t length) {
  if (!bytes || length <= 0) return -1;
  const int32_t at = FindIn(text_, length_, position_, std::string_view(bytes, static_cast<size_t>(length)));
  if (at < 0) return -1;
  // The position moves past the match, so repeated calls walk through successive ones; a failed
  // search leaves it where it was.
  position_ = at + length;
  return at;
}

// Each call yields the next element at this level and steps over its whole content, so nested
// elements are not reported. For <a x="1">hi</a> the name is 1 byte, the attribute text 6
// including its blank, the value 2, and the position ends at 15.
int VnXmlScanner::NextElement(VnXmlElement* element) {
  for (;;) {
    const int32_t open = FindByte(text_, length_, position_, '<');
    if (open < 0) break;
    const char next = open + 1 < length_ ? text_[open + 1] : 0;
    if (next == '!' || next == '?') {
      const int32_t end = EndOfOtherMarkup(text_, length_, open);
      if (end < 0) break;
      position_ = end;
      continue;
    }
    const int32_t close = FindByte(text_, length_, open + 1, '>');
    if (close < 0) break;
    const bool selfClosing = text_[close - 1] == '/' && close - 1 > open;
    // Keeps the closing '/' out of both name and attribute text, so "<a/>" is named "a".
    const int32_t limit = selfClosing ? close - 1 : close;
    int32_t nameEnd = open + 1;
    while (nameEnd < limit && !IsBlank(text_[nameEnd])) ++nameEnd;
    const int32_t nameLength = nameEnd - open - 1;
    // "< x>" or a stray closing tag: not an element this scan can read.
    if (nameLength == 0 || next == '/') break;
    // The name must be set before the closing tag is sought, because that search reads it back
    // from the element.
    element->SetName(text_ + open + 1, nameLength, limit - nameEnd);
    position_ = close + 1;
    if (selfClosing) {
      element->SetValue(text_ + position_, 0);
      return 1;
    }
    const int32_t closing = FindClosingTag(text_, length_, position_, element->Name());
    if (closing < 0) break;
    element->SetValue(text_ + position_, closing - position_);
    position_ = closing + nameLength + 3;
    return 1;
  }
  // Every failure above lands here. Moving to the end makes later calls answer 0 too, instead of
  // meeting the same broken markup again.
  position_ = length_;
  return 0;
}

// --- reply selection ---

HRESULT SelectReplyElements(std::string_view text, std::string_view path, VnXmlElementCollection& elements) {
  const char* bytes = text.data();
  int32_t start = 0;
  int32_t end = static_cast<int32_t>(text.size());
  // Each round shrinks start and end to the content of one step's element, so the next step is
  // sought only inside it. An empty path leaves the whole text to be scanned.
  while (!path.empty()) {
    const size_t separator = path.find(kReplyPathStepSeparator);
    const std::string_view step = path.substr(0, separator);
    path.remove_prefix(separator == std::string_view::npos ? path.size() : separator + 1);
    // "<step" followed by the end of a name, inside the current content.
    int32_t open = -1;
    for (int32_t from = start;;) {
      open = FindIn(bytes, end, from, "<");
      if (open < 0) return E_FAIL;
      const int32_t after = open + 1 + static_cast<int32_t>(step.size());
      // The range test keeps the comparison inside the content, and the check on the following
      // byte stops the step "prop" from matching "<propstat>".
      if (after < end && std::memcmp(bytes + open + 1, step.data(), step.size()) == 0 && EndsName(bytes[after])) break;
      from = open + 1;
    }
    const int32_t close = FindByte(bytes, end, open + 1, '>');
    if (close < 0) return E_FAIL;
    start = close + 1;
    if (bytes[close - 1] == '/') {
      // A self-closing element has empty content: as the last step it yields no elements, while
      // any further step fails.
      end = start;
      continue;
    }
    const int32_t closing = FindClosingTag(bytes, end, start, step);
    if (closing < 0) return E_FAIL;
    end = closing;
  }
  VnXmlScanner scanner(bytes + start, end - start);
  VnXmlElement element;
  while (scanner.NextElement(&element)) elements.push_back(element);
  // 1 is a success code in HRESULT terms: the path was found but the collection is empty, unlike
  // E_FAIL for a step that is missing or unclosed.
  return elements.empty() ? 1 : S_OK;
}

// --- handles and texts ---

int ParseItemHandle(std::string_view handle, int* classCode, int32_t* id, int* baseCode, const VnxClassMaps* maps) {
  int code = 0;
  int base = 0;
  int32_t number = 0;
  // Custom class names may themselves hold '-': the id follows the last one.
  const size_t separator = handle.rfind(kItemHandleSeparator);
  if (separator != std::string_view::npos) {
    // "My-Class-7" splits into "My-Class" and 7. The number is read whether or not the class is
    // known, and cannot be negative because the last '-' is the separator.
    number = ReplyDecimalValue(handle.substr(separator + 1));
    const std::string_view className = handle.substr(0, separator);
    if (className.empty()) {
      // A handle such as "-9" has no class name and counts as a document with id 9.
      code = base = kTypeDocument;
    } else {
      for (const BuiltInClass& entry : kBuiltInClasses) {
        if (entry.name == className) {
          code = base = entry.code;
          break;
        }
      }
      // Custom names are tried only after the built-in ones, so a map entry cannot redefine a
      // built-in class.
      if (code == 0 && maps) {
        for (const VnxClassMap& map : *maps) {
          if (map.name == className) {
            code = map.classCode;
            // A custom class with no base code of its own serves as its own base.
            base = map.baseCode ? map.baseCode : map.classCode;
            break;
          }
        }
      }
    }
  }
  // Outputs the caller asked for are always written, with zeros when the handle has no separator;
  // a null pointer skips that output.
  if (classCode) *classCode = code;
  if (id) *id = number;
  if (baseCode) *baseCode = base;
  return code;
}

// Reads leading digits and ignores what follows, so "12 KB" gives 12 and an empty text 0.
int32_t ReplyDecimalValue(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  int64_t value = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 gives 0, with or without a minus sign.
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Answers 1 with an empty buffer for an empty value and 0 for one that cannot be converted, so
// callers can tell the two apart.
int CopyUtf8ValueToWide(std::string_view value, std::u16string& buffer) {
  buffer.clear();
  if (value.empty()) return 1;
  if (value.size() > static_cast<size_t>(INT32_MAX)) return 0;
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  buffer.resize(value.size());
  // Well-formed text, nearly every value, is decoded here; the conversion takes the rest.
  if (const int64_t decoded = vnp::DecodeWellFormedUtf8(value, buffer.data()); decoded >= 0) {
    // Cuts the buffer from the byte count to the units written: a two-byte "é" reserves 2 units
    // and keeps 1.
    buffer.resize(static_cast<size_t>(decoded));
    return 1;
  }
  const int written = MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), buffer.data(),
                                          static_cast<int>(buffer.size()));
  if (written <= 0) {
    buffer.clear();
    return 0;
  }
  buffer.resize(static_cast<size_t>(written));
  return 1;
}
