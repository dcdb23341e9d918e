#include "server/reply_single_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace multistatus_names;

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kInstructionClose = "?>";
constexpr std::string_view kPropClose = "</prop>";
// A closing tag's bytes beside its name: "</" and ">".
constexpr int32_t kClosingTagMarkup = 3;
// Deeper nesting is left to the element-by-element reader: the check against every open
// element's name stays short, and replies of folders nest five levels.
constexpr size_t kMaxDepth = 32;

// What an open element is to the reply.
enum class Role : uint8_t { kMultistatus, kResponse, kHref, kPropstat, kProp, kStatus, kProperty, kOther };

struct OpenElement {
  const char* name;
  int32_t nameLength;
  int32_t attributeLength;
  int32_t valueStart;
  Role role;
  int children;
  uint64_t openNames;  // the NameBit of this element and of each one it lies in
};

// One bit of 64 for a name, by its length and first byte: a new element whose bit no open
// element has shares no open element's name, and is not compared with them one by one.
uint64_t NameBit(const char* name, int32_t length) {
  constexpr uint32_t kLengthWeight = 7;
  constexpr uint32_t kBits = 63;
  return uint64_t{1} << ((static_cast<uint32_t>(length) * kLengthWeight + static_cast<unsigned char>(name[0])) & kBits);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool EndsName(char c) { return IsBlank(c) || c == '>' || c == '/'; }

// The blanks by byte: one look-up per byte where a name is not passed a word at a time.
constexpr auto kBlankBytes = [] {
  std::array<bool, 256> blanks{};
  for (const char c : {' ', '\t', '\r', '\n'}) blanks[static_cast<unsigned char>(c)] = true;
  return blanks;
}();
bool IsBlankByte(char c) { return kBlankBytes[static_cast<unsigned char>(c)]; }

// Eight bytes at a time: every blank lies below '!', so a word without such a byte holds
// none and is passed whole.
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kBelowBlankEnd = kEachByte * '!';
// The high bit of each byte below '!' (for an ASCII byte). Bits above the first one set may be
// false (a borrow), the first one never is: it marks the word's first such byte.
uint64_t BytesBelowBang(uint64_t word) { return (word - kBelowBlankEnd) & ~word & kHighBits; }
// The place in its word of the first byte a mask marks (words are read in memory order).
static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
int32_t FirstMarked(uint64_t marks) { return static_cast<int32_t>(std::countr_zero(marks) / 8); }

class OnePassReader {
 public:
  OnePassReader(std::string_view reply, const VnxClassMaps* maps, VnXmlObjectCollection& objects)
      : text_(reply.data()), length_(static_cast<int32_t>(reply.size())), maps_(maps), objects_(objects) {}

  bool Read() {
    int32_t at = FindMultistatus();
    if (at < 0) return false;
    for (;;) {
      // A tag mostly follows the one before at once: no search then.
      if (at >= length_ || text_[at] != '<') at = FindEither(at, '<', '<');
      if (at < 0 || at + 1 >= length_) return false;  // the multistatus never closes
      const char next = text_[at + 1];
      if (next == '!') {
        if (!StartsWith(at, kCdataOpen)) return false;
        const int32_t end = Find(at + static_cast<int32_t>(kCdataOpen.size()), kCdataClose);
        if (end < 0) return false;
        at = end + static_cast<int32_t>(kCdataClose.size());
      } else if (next == '?') {
        return false;
      } else if (next == '/') {
        at = CloseTag(at);
        if (at < 0) return false;
        if (stack_.empty()) return true;
      } else {
        at = OpenTag(at);
        if (at < 0) return false;
      }
    }
  }

 private:
  int32_t FindByte(int32_t from, char byte) const {
    if (from >= length_) return -1;
    const void* found = std::memchr(text_ + from, byte, static_cast<size_t>(length_ - from));
    return found ? static_cast<int32_t>(static_cast<const char*>(found) - text_) : -1;
  }
  // The first `a` or `b` at or after `from`, or -1: sixteen bytes at a time where the reply
  // has them. Most searches end within a tag or a short value, where a call to memchr cost
  // more than the search.
  int32_t FindEither(int32_t from, char a, char b) const {
#if defined(__SSE2__)
    constexpr int32_t kBlock = 16;
    const __m128i first = _mm_set1_epi8(a);
    const __m128i second = _mm_set1_epi8(b);
    for (; length_ - from >= kBlock; from += kBlock) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + from));
      const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second)));
      if (hits != 0) return from + std::countr_zero(static_cast<uint32_t>(hits));
    }
#endif
    for (; from < length_; ++from)
      if (text_[from] == a || text_[from] == b) return from;
    return -1;
  }
  int32_t Find(int32_t from, std::string_view what) const {
    if (from > length_) return -1;
    const size_t found = std::string_view(text_ + from, static_cast<size_t>(length_ - from)).find(what);
    return found == std::string_view::npos ? -1 : from + static_cast<int32_t>(found);
  }
  bool StartsWith(int32_t at, std::string_view prefix) const {
    return length_ - at >= static_cast<int32_t>(prefix.size()) &&
           std::memcmp(text_ + at, prefix.data(), prefix.size()) == 0;
  }
  // The first blank in [from, limit), or limit. A word is read wherever the reply has eight
  // bytes left (past `limit` too): most names are shorter than a word.
  int32_t NameEnd(int32_t from, int32_t limit) const {
    constexpr auto kWord = static_cast<int32_t>(sizeof(uint64_t));
    while (from < limit && length_ - from >= kWord) {
      uint64_t word = 0;
      std::memcpy(&word, text_ + from, sizeof word);
      const uint64_t below = BytesBelowBang(word);
      if (below == 0) {
        from += kWord;
        continue;
      }
      const int32_t at = from + FirstMarked(below);
      if (at >= limit) return limit;
      if (IsBlankByte(text_[at])) return at;
      from = at + 1;  // a control byte, not a blank
    }
    while (from < limit && !IsBlankByte(text_[from])) ++from;
    return std::min(from, limit);
  }
  // Whether the bytes at `at` (the name of a closing tag, which the reply holds whole) are
  // the open element's name: a word at a time where the reply has a word left after `at`.
  // The start tag's name lies before `at`, so its words can be read as well.
  bool NamesElement(int32_t at, const OpenElement& element) const {
    constexpr auto kWord = static_cast<int32_t>(sizeof(uint64_t));
    const int32_t length = element.nameLength;
    const char* closing = text_ + at;
    if (length_ - at < kWord) return std::memcmp(closing, element.name, static_cast<size_t>(length)) == 0;
    const auto wordAt = [](const char* bytes) {
      uint64_t word = 0;
      std::memcpy(&word, bytes, sizeof word);
      return word;
    };
    if (length <= kWord) {
      const uint64_t firstBytes = length == kWord ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
      return ((wordAt(closing) ^ wordAt(element.name)) & firstBytes) == 0;
    }
    for (int32_t i = 0; i + kWord < length; i += kWord) {
      if (wordAt(closing + i) != wordAt(element.name + i)) return false;
    }
    // The last word, overlapping the one before.
    return wordAt(closing + length - kWord) == wordAt(element.name + length - kWord);
  }
  static std::string_view NameOf(const OpenElement& element) {
    return {element.name, static_cast<size_t>(element.nameLength)};
  }

  // Past the multistatus start tag, which must be the first element, after processing
  // instructions alone (the element-by-element reader takes the first "<multistatus" it
  // meets, wherever it stands), or -1.
  int32_t FindMultistatus() {
    for (int32_t at = FindByte(0, '<'); at >= 0; at = FindByte(at, '<')) {
      if (at + 1 < length_ && text_[at + 1] == '?') {
        const int32_t end = Find(at + 2, kInstructionClose);
        const int32_t inner = FindByte(at + 1, '<');
        if (end < 0 || (inner >= 0 && inner < end)) return -1;
        at = end + static_cast<int32_t>(kInstructionClose.size());
        continue;
      }
      const int32_t after = at + 1 + static_cast<int32_t>(kMultistatusElement.size());
      if (after >= length_ || !StartsWith(at + 1, kMultistatusElement) || !EndsName(text_[after])) return -1;
      const int32_t close = FindByte(after, '>');
      // An empty multistatus answers 1 there; a '<' inside the tag reads differently.
      if (close < 0 || text_[close - 1] == '/') return -1;
      const int32_t inner = FindByte(after, '<');
      if (inner >= 0 && inner < close) return -1;
      stack_.reserve(kMaxDepth);
      const auto nameLength = static_cast<int32_t>(kMultistatusElement.size());
      stack_.push_back({text_ + at + 1, nameLength, 0, close + 1, Role::kMultistatus, 0,
                        NameBit(text_ + at + 1, nameLength)});
      return close + 1;
    }
    return -1;
  }

  // A start tag at `at`: past it, or -1 when the reply is left to the other reader.
  int32_t OpenTag(int32_t at) {
    // A '<' before the tag's '>' reads differently.
    const int32_t close = FindEither(at + 1, '<', '>');
    if (close < 0 || text_[close] == '<') return -1;
    const bool selfClosing = text_[close - 1] == '/' && close - 1 > at;
    const int32_t limit = selfClosing ? close - 1 : close;
    const int32_t nameEnd = NameEnd(at + 1, limit);
    const int32_t nameLength = nameEnd - at - 1;
    if (nameLength == 0 || stack_.size() >= kMaxDepth) return -1;
    const std::string_view name(text_ + at + 1, static_cast<size_t>(nameLength));
    const uint64_t nameBit = NameBit(name.data(), nameLength);
    const uint64_t openNames = stack_.back().openNames;
    if (openNames & nameBit) {
      for (const OpenElement& open : stack_) {
        // The other reader ends the outer one at the inner's closing tag. Names of one length
        // mostly differ in their first byte: no comparison call for those.
        if (open.nameLength == nameLength && open.name[0] == name[0] && NameOf(open) == name) return -1;
      }
    }
    OpenElement& parent = stack_.back();
    const Role parentRole = parent.role;
    const int parentChildren = ++parent.children;
    // Made in place on the stack (reserved to its depth limit): a copy of the element built
    // beside it cost a stalled store per element.
    OpenElement& element = stack_.emplace_back();
    element.name = text_ + at + 1;
    element.nameLength = nameLength;
    element.attributeLength = limit - nameEnd;
    element.valueStart = close + 1;
    element.role = Role::kOther;
    element.openNames = openNames | nameBit;
    switch (parentRole) {
      case Role::kMultistatus:
        if (name != kResponseElement) return -1;  // E_UNEXPECTED there
        element.role = Role::kResponse;
        objects_.emplace_back(maps_);
        filledSets_ = 0;
        break;
      case Role::kResponse:
        if (filledSets_ == VnXmlObject::kPropertySets) return -1;  // kReplyCorrupt there
        if (name == kPropstatElement) element.role = Role::kPropstat;
        else if (name == kHrefElement) element.role = Role::kHref;
        break;
      case Role::kPropstat:
        if (parentChildren > kMaxPropstatChildren) return -1;  // kReplyCorrupt there
        if (name == kPropElement) {
          element.role = Role::kProp;
          scratch_.clear();
        } else if (name == kStatusElement) {
          element.role = Role::kStatus;
        }
        break;
      case Role::kProp: element.role = Role::kProperty; break;
      default: break;
    }
    if (selfClosing) {
      const int32_t next = Closed(element, close + 1, close + 1);
      stack_.pop_back();
      return next;
    }
    if (element.role == Role::kProp) return AfterPropStart(close + 1);
    if (element.role != Role::kProperty) return close + 1;
    const int32_t closing = PropertyValueEnd(close + 1, element);
    if (closing < 0) return -1;
    const int32_t next = Closed(element, closing, closing + nameLength + kClosingTagMarkup);
    stack_.pop_back();
    return next;
  }

  // The closing tag of a property whose value starts at `from`, found as the element reader
  // finds it: the first "</name>" outside CDATA sections, whatever markup lies before it (a
  // property's value is not read element by element). -1, and the reply left to that reader,
  // when the value holds an unterminated section or the closing tag of an element the
  // property lies in: that reader ends the outer element there.
  int32_t PropertyValueEnd(int32_t from, const OpenElement& property) const {
    for (int32_t at = FindEither(from, '<', '<'); at >= 0; at = FindEither(at + 1, '<', '<')) {
      if (at + 1 >= length_) return -1;
      const char next = text_[at + 1];
      if (next == '!') {
        if (!StartsWith(at, kCdataOpen)) continue;
        const int32_t end = Find(at + static_cast<int32_t>(kCdataOpen.size()), kCdataClose);
        if (end < 0) return -1;
        at = end + static_cast<int32_t>(kCdataClose.size()) - 1;
        continue;
      }
      if (next != '/') continue;
      if (Closes(at, property)) return at;
      // The references' closing tags mostly: their first byte is no outer element's.
      const char first = at + 2 < length_ ? text_[at + 2] : 0;
      for (const OpenElement& open : stack_) {
        if (open.name[0] == first && Closes(at, open)) return -1;
      }
    }
    return -1;
  }
  // Whether a closing tag of the element stands at `at`, its '>' right after the name.
  bool Closes(int32_t at, const OpenElement& element) const {
    const int32_t nameAt = at + 2;
    const int32_t close = nameAt + element.nameLength;
    return close < length_ && text_[close] == '>' && NamesElement(nameAt, element);
  }

  // Past the start tag of a prop whose value starts at `valueStart`: at its closing tag when
  // the value is the last one of its set byte for byte, followed by that closing tag (its
  // elements are then that one's, moved along: a folder's items mostly lack the same names,
  // so the set of those repeats from response to response); else at the value's start.
  int32_t AfterPropStart(int32_t valueStart) {
    propRepeated_ = false;
    const ReadProp& last = lastProps_[filledSets_];
    const auto closeLength = static_cast<int32_t>(kPropClose.size());
    if (last.valueLength < 0 || length_ - valueStart < last.valueLength + closeLength) return valueStart;
    const int32_t valueEnd = valueStart + last.valueLength;
    if (std::memcmp(text_ + valueStart, text_ + last.valueStart, static_cast<size_t>(last.valueLength)) != 0 ||
        std::memcmp(text_ + valueEnd, kPropClose.data(), kPropClose.size()) != 0)
      return valueStart;
    repeatOffset_ = valueStart - last.valueStart;
    propRepeated_ = true;
    return valueEnd;
  }

  // A closing tag at `at`: it must name the innermost open element exactly.
  int32_t CloseTag(int32_t at) {
    // Read in place: Closed opens no element, so the innermost stays where it is until popped.
    const OpenElement& element = stack_.back();
    if (!Closes(at, element)) return -1;
    const int32_t next = Closed(element, at, at + element.nameLength + kClosingTagMarkup);
    stack_.pop_back();
    return next;
  }

  // The element's name and its value, which runs from its start to `valueEnd`.
  void Fill(VnXmlElement& out, const OpenElement& element, int32_t valueEnd) const {
    out.SetName(element.name, element.nameLength, element.attributeLength);
    out.SetValue(text_ + element.valueStart, valueEnd - element.valueStart);
  }

  // The element's value runs from its start to `valueEnd`; answers `next`, or -1.
  int32_t Closed(const OpenElement& element, int32_t valueEnd, int32_t next) {
    if (element.role == Role::kOther) return next;  // not read: its parent's value holds it
    if (element.role == Role::kProperty) {
      // Made in place in the list: one built beside it and copied in was read back whole
      // before its fields' stores had landed, a stall per property of the reply.
      Fill(scratch_.emplace_back(), element, valueEnd);
      return next;
    }
    VnXmlElement closed;
    Fill(closed, element, valueEnd);
    switch (element.role) {
      case Role::kMultistatus:
        if (element.children == 0) return -1;  // 1 there
        break;
      case Role::kResponse:
        if (element.children == 0) return -1;  // E_UNEXPECTED there
        break;
      case Role::kHref: objects_.back().SetHref(closed.Value()); break;
      case Role::kPropstat:
        objects_.back().PropertySet(filledSets_).MarkFilled();
        ++filledSets_;
        break;
      case Role::kProp: PropClosed(element, valueEnd, closed.Value()); break;
      case Role::kStatus: objects_.back().PropertySet(filledSets_).SetStatus(ReplyStatusCode(closed.Value())); break;
      default: break;
    }
    return next;
  }

  // The prop's elements into its set; a failed allocation drops the list, as the other
  // reader does. Called once per set: kept out of Closed, which is inlined where tags close.
  [[gnu::noinline]] void PropClosed(const OpenElement& element, int32_t valueEnd, std::string_view value) {
    VnXmlPropertySet& set = objects_.back().PropertySet(filledSets_);
    if (propRepeated_) {
      // Made straight in the arena from the last one's: no list of their own first.
      const ReadProp& last = lastProps_[filledSets_];
      set.SetMovedElements(last.elements, last.count, repeatOffset_, value, objects_.Arena());
    } else {
      set.SetElements(scratch_, value, objects_.Arena());
      if (set.Size() == scratch_.size())
        lastProps_[filledSets_] = {element.valueStart, valueEnd - element.valueStart, set.begin(), set.Size()};
    }
    propRepeated_ = false;
  }

  const char* text_;
  int32_t length_;
  const VnxClassMaps* maps_;
  VnXmlObjectCollection& objects_;
  std::vector<OpenElement> stack_;
  VnXmlElementCollection scratch_;
  int filledSets_ = 0;
  // The last prop read of each set whose elements were kept: where its value lies and its
  // elements in the collection's arena, which never move.
  struct ReadProp {
    int32_t valueStart = 0;
    int32_t valueLength = -1;  // none yet
    const VnXmlElement* elements = nullptr;
    size_t count = 0;
  };
  ReadProp lastProps_[VnXmlObject::kPropertySets];
  bool propRepeated_ = false;  // the prop being read repeats the last one of its set
  std::ptrdiff_t repeatOffset_ = 0;  // how far on it repeats that one's bytes
};

}  // namespace

bool ReadMultistatusInOnePass(std::string_view reply, const VnxClassMaps* maps, VnXmlObjectCollection& objects) {
  if (reply.size() > static_cast<size_t>(INT32_MAX)) return false;
  const size_t before = objects.size();
  OnePassReader reader(reply, maps, objects);
  if (reader.Read()) return true;
  while (objects.size() > before) objects.pop_back();
  return false;
}
