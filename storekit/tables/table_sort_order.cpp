// Sorting provider tables.
#include "storekit/tables/table_sort_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <functional>
#include <vector>

#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/tables/row_message_entry.h"
#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_owner_folder.h"
#include "storekit/tables/table_restriction.h"
#include "storekit/tables/table_row_cache.h"
#include "storekit/tables/table_rows.h"

namespace {

using SortSpan = MAPITableSortOrder::PendingSpan;

// How many rows from the current one a partial sort orders before it stops: a screen's worth.
constexpr size_t kFirstScreenRows = 128;

// The named properties contents tables sort on: appointment start, end and recurrence.
constexpr ULONG kSortableNamedTags[] = {0x820D0040, 0x820E0040, 0x8223000B};

// How many rows ahead the sort fetches row objects into the cache, and their entries once
// the rows' lines (which point to them) have come.
constexpr size_t kRowsAhead = 8;
constexpr size_t kEntriesAhead = 4;

bool IsDescending(ULONG order) { return order != TABLE_SORT_ASCEND; }

// Appends the row's value for the tag to `values`, or a PT_ERROR value when the row lacks it.
HRESULT ReadKeyValue(IMAPIProp* row, ULONG tag, bool computedFirst, MAPIPropValues& values) {
  if (computedFirst && MAPIRowPropProvider::GetComputedProp(row, tag, values) == S_OK) return S_OK;
  SizedSPropTagArray(1, tags);
  tags.cValues = 1;
  tags.aulPropTag[0] = tag;
  ULONG count = 0;
  LPSPropValue read = nullptr;
  HRESULT answer = row->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), kRowReadFlags, &count, &read);
  if (SUCCEEDED(answer) && (count != 1 || !read)) answer = E_FAIL;
  if (SUCCEEDED(answer)) {
    answer = PROP_TYPE(read[0].ulPropTag) == PT_ERROR ? values.AddValue(tag, PT_ERROR, MAPI_E_NOT_FOUND)
                                                      : values.AddValueCopy(read[0]);
  }
  MAPIFreeBuffer(read);
  return answer;
}

// Order of two key values: a missing value ranks below every present one; FALSE < TRUE.
int CompareKeyValues(const SPropValue& a, const SPropValue& b) {
  const bool hasA = PROP_TYPE(a.ulPropTag) != PT_ERROR;
  const bool hasB = PROP_TYPE(b.ulPropTag) != PT_ERROR;
  if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
  if (PROP_TYPE(a.ulPropTag) == PT_BOOLEAN && PROP_TYPE(b.ulPropTag) == PT_BOOLEAN)
    return static_cast<int>(a.Value.b != 0) - static_cast<int>(b.Value.b != 0);
  const LONG order = LPropCompareProp(const_cast<LPSPropValue>(&a), const_cast<LPSPropValue>(&b));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Whether `relop` holds for an order of A to B, by MAPI's comparison of the order with 0.
bool RelopHolds(int order, ULONG relop) {
  SPropValue orderValue{};
  orderValue.ulPropTag = PROP_TAG(PT_LONG, 0);
  orderValue.Value.l = order;
  SPropValue zero{};
  zero.ulPropTag = orderValue.ulPropTag;
  return FPropCompareProp(&orderValue, relop, &zero) != 0;
}

// Bytes that grow like a vector's but are not cleared when they grow: the key store writes
// every byte it keeps, and clearing 100,000 texts first cost a pass of its own.
class KeyBytes {
 public:
  size_t size() const { return size_; }
  BYTE* data() { return bytes_.get(); }
  const BYTE* data() const { return bytes_.get(); }
  void reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    std::unique_ptr<BYTE[]> grown(new BYTE[bytes]);
    if (size_) std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
    capacity_ = bytes;
  }
  // Bytes past the old size are left as they are for the caller to write.
  void resize(size_t bytes) {
    if (bytes > capacity_) reserve(std::max(bytes, capacity_ * 2));
    size_ = bytes;
  }

 private:
  std::unique_ptr<BYTE[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

using SortKey = MAPITableSortOrder::SortKey;

// The key values of many rows, copied out of the rows' answers as they are read (so each
// answer is freed at once): numbers, times and booleans as an ordered 64-bit value, texts and
// binaries into one arena, values of other types kept in the row's answer.
class KeyStore {
 public:
  explicit KeyStore(const std::vector<SortKey>& keys) : keys_(keys) {}
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;
  ~KeyStore() {
    for (LPSPropValue block : keptBlocks_) MAPIFreeBuffer(block);
  }

  // Reads the row's key values (tags lists the keys' tags in order); contents tables take the
  // row property provider's value first, else the row's own.
  HRESULT AddRow(IMAPIProp* row, LPSPropTagArray tags, bool computedFirst) {
    lastRowArenaMark_ = arena_.size();
    if (computedFirst && AddMessageRow(row)) return S_OK;
    const ULONG count = static_cast<ULONG>(keys_.size());
    LPSPropValue values = nullptr;
    ULONG readCount = 0;
    if (computedFirst) {
      MAPIPropValues read(count);
      if (read.Capacity() != count) return E_OUTOFMEMORY;
      for (const SortKey& key : keys_) {
        const HRESULT answer = ReadKeyValue(row, key.tag, true, read);
        if (FAILED(answer)) return answer;
      }
      read.Detach(&readCount, &values);
    } else {
      const HRESULT answer = row->GetProps(tags, kRowReadFlags, &readCount, &values);
      if (FAILED(answer)) return answer;
    }
    if (readCount != count || !values) {
      MAPIFreeBuffer(values);
      return E_FAIL;
    }
    bool keep = false;
    for (ULONG k = 0; k < count; ++k) keep |= !Store(values[k]);
    // A row with a value kept in its answer keeps that answer as the last of keptBlocks_.
    if (keep) keptBlocks_.push_back(values);
    else MAPIFreeBuffer(values);
    return S_OK;
  }
  // Reads the row's keys straight from its message row when each is one the row answers
  // itself (subject, class, delivery time, size) and present: no answer block per row. False
  // (nothing added) when any key needs the general read.
  bool AddMessageRow(IMAPIProp* row) {
    VNMapiMessageRow* message = nullptr;
    if (FAILED(MAPIRowPropProvider::GetRowMessage(row, &message)) || !message) return false;
    const size_t cellMark = cells_.size();
    const size_t arenaMark = arena_.size();
    bool read = true;
    for (size_t k = 0; k < keys_.size() && read; ++k) {
      SPropValue value{};
      value.ulPropTag = keys_[k].tag;
      switch (keys_[k].tag) {
        case PR_SUBJECT_W: value.Value.lpszW = const_cast<WCHAR*>(message->GetSubjectText()); break;
        case PR_MESSAGE_CLASS_W: value.Value.lpszW = const_cast<WCHAR*>(message->GetMessageClassText()); break;
        case PR_MESSAGE_DELIVERY_TIME: value.Value.ft = message->GetDeliveryTime(); break;
        case PR_MESSAGE_SIZE: value.Value.l = message->GetMessageSize(); break;
        default: read = false; break;
      }
      // An empty text, a zero time or an unknown size is answered the general way.
      if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) read = read && value.Value.lpszW && value.Value.lpszW[0] != 0;
      if (value.ulPropTag == PR_MESSAGE_DELIVERY_TIME) read = read && value.Value.ft.dwLowDateTime != 0;
      if (value.ulPropTag == PR_MESSAGE_SIZE) read = read && value.Value.l != -1;
      // The text is copied before the next key is asked: the message reuses one buffer.
      if (read) Store(value);
    }
    message->Release();
    if (!read) {
      cells_.resize(cellMark);
      arena_.resize(arenaMark);
    }
    return read;
  }
  // Room for `rows` rows, so that reading them does not move what was read.
  void Reserve(size_t rows) {
    constexpr size_t kTypicalTextBytes = 64;
    cells_.reserve(rows * keys_.size());
    if (!keys_.empty() && PROP_TYPE(keys_[0].tag) == PT_UNICODE) leadTexts_.reserve(rows);
    size_t textKeys = 0;
    for (const SortKey& key : keys_) {
      const ULONG type = PROP_TYPE(key.tag);
      textKeys += type == PT_UNICODE || type == PT_STRING8 || type == PT_BINARY || type == PT_UNSPECIFIED;
    }
    arena_.reserve(rows * textKeys * kTypicalTextBytes);
  }
  // Forgets the last row added (by AddRow, which marks where its texts begin).
  void RemoveLastRow() {
    const size_t count = keys_.size();
    if (cells_.size() < count) return;
    arena_.resize(lastRowArenaMark_);
    const auto lastRow = cells_.end() - static_cast<std::ptrdiff_t>(count);
    const bool kept = std::any_of(lastRow, cells_.end(), [](const Cell& cell) { return cell.kept; });
    if (kept && !keptBlocks_.empty()) {
      MAPIFreeBuffer(keptBlocks_.back());
      keptBlocks_.pop_back();
    }
    cells_.resize(cells_.size() - count);
  }
  size_t RowCount() const { return keys_.empty() ? 0 : cells_.size() / keys_.size(); }
  size_t KeyCount() const { return keys_.size(); }

  // A piece of a row's first key as a number whose order is the key's own, direction
  // included: a scalar whole (at depth 0), a text as its units [n depth, n depth + n), n
  // being 8 while every first text's folded units fit a byte each, else 4.
  // *more says whether the text goes on past them (rows equal so far are then ordered by the
  // next piece). False when the key has no such form: kept in the row's answer, or of
  // another type than `type`. A missing value is a piece of its own, ordered by *present.
  bool LeadingPiece(size_t row, ULONG type, size_t depth, ULONGLONG* piece, bool* present, bool* more) const {
    // Rows asked past depth 0 had a wide text there (every such text is folded and its place
    // kept by row): the piece is read without the row's cell.
    if (depth > 0 && type == PT_UNICODE) {
      const LeadText& lead = leadTexts_[row];
      *present = true;
      const ULONGLONG value = FoldedPiece(lead, depth, more);
      *piece = keys_[0].descending ? ~value : value;
      return true;
    }
    const Cell& cell = cells_[row * keys_.size()];
    *more = false;
    *present = cell.present;
    *piece = 0;
    if (!cell.present) return true;
    if (PROP_TYPE(cell.value.ulPropTag) != type) return false;
    ULONGLONG value = 0;
    if (cell.scalar) {
      value = cell.order;
    } else if (cell.folded) {
      value = FoldedPiece(leadTexts_[row], depth, more);
    } else {
      return false;
    }
    *piece = keys_[0].descending ? ~value : value;
    return true;
  }
  // Brings a row's place in the arena toward the cache ahead of a deeper pass that reads its
  // piece at `depth` (the place itself is read a few rows later, once it has come).
  void FetchPlaceAhead(size_t row) const { __builtin_prefetch(&leadTexts_[row]); }
  void FetchPieceAhead(size_t row, size_t depth) const {
    __builtin_prefetch(arena_.data() + leadTexts_[row].offset + depth * PieceUnits() * sizeof(char16_t));
  }
  ULONG LeadingType(size_t row) const { return PROP_TYPE(cells_[row * keys_.size()].value.ulPropTag); }
  bool LeadingPresent(size_t row) const { return cells_[row * keys_.size()].present; }

  // Negative when row a ranks before row b in the sorted table.
  int Compare(size_t a, size_t b) const {
    const size_t count = keys_.size();
    for (size_t k = 0; k < count; ++k) {
      const int order = CompareCells(cells_[a * count + k], cells_[b * count + k]);
      if (order != 0) return keys_[k].descending ? -order : order;
    }
    return 0;
  }

 private:
  // Where a row's folded first key lies in the arena, and its length in units.
  struct LeadText {
    size_t offset;
    size_t length;
  };
  // 40 bytes a key of every row: a large sort writes them all, so nothing else is kept here.
  struct Cell {
    SPropValue value;  // the data of texts and binaries is in the arena at `offset`
    ULONGLONG order;
    size_t offset;
    bool present;
    bool scalar;
    bool kept;    // the value lives in its row's answer, kept in keptBlocks_
    bool folded;  // a wide text kept upper-cased, as MAPI compares texts
  };

  // False when the value must stay in the row's answer.
  bool Store(const SPropValue& value) {
    constexpr ULONGLONG kSignFlip = 1ull << 63;  // signed values keep their order as unsigned
    Cell cell{value, 0, 0, true, true, false, false};
    switch (PROP_TYPE(value.ulPropTag)) {
      case PT_ERROR: cell.present = false; cell.scalar = false; break;
      case PT_BOOLEAN: cell.order = value.Value.b != 0; break;
      case PT_I2: cell.order = static_cast<ULONGLONG>(static_cast<LONGLONG>(value.Value.i)) ^ kSignFlip; break;
      case PT_LONG: cell.order = static_cast<ULONGLONG>(static_cast<LONGLONG>(value.Value.l)) ^ kSignFlip; break;
      case PT_I8: cell.order = static_cast<ULONGLONG>(value.Value.li.QuadPart) ^ kSignFlip; break;
      case PT_SYSTIME:
        cell.order = (static_cast<ULONGLONG>(value.Value.ft.dwHighDateTime) << 32) | value.Value.ft.dwLowDateTime;
        break;
      case PT_UNICODE: {
        const WCHAR* text = value.Value.lpszW ? value.Value.lpszW : u"";
        size_t length = 0;
        while (text[length]) ++length;
        cell.scalar = false;
        // Folded once here, so that the sort's comparisons compare units as they are.
        bool wide = false;
        cell.offset = AppendFolded(text, length, &wide);
        cell.folded = true;
        // A row's first key: its place and length are kept by row, so that the sort's passes
        // over the pieces read its text without the row's cell.
        if (cells_.size() % keys_.size() == 0) {
          leadsNarrow_ = leadsNarrow_ && !wide;
          const size_t row = cells_.size() / keys_.size();
          if (leadTexts_.size() <= row) leadTexts_.resize(row + 1);
          leadTexts_[row] = {cell.offset, length};
        }
        break;
      }
      case PT_STRING8: {
        const char* text = value.Value.lpszA ? value.Value.lpszA : "";
        cell.scalar = false;
        cell.offset = Append(text, std::strlen(text) + 1);
        break;
      }
      case PT_BINARY:
        cell.scalar = false;
        cell.offset = Append(value.Value.bin.lpb, value.Value.bin.cb);
        break;
      default:
        cell.scalar = false;
        cell.kept = true;
        break;
    }
    cells_.push_back(cell);
    return !cell.kept;
  }
  size_t Append(const void* bytes, size_t size) {
    const size_t offset = arena_.size();
    // Texts of UTF-16 stay aligned for their code units.
    const size_t padded = (size + 1) & ~size_t{1};
    arena_.resize(offset + padded);
    if (size) std::memcpy(arena_.data() + offset, bytes, size);
    if (padded != size) arena_.data()[offset + size] = 0;
    return offset;
  }
  // The units of a first key's piece: two pieces' worth when every first text is narrow.
  size_t PieceUnits() const { return leadsNarrow_ ? kNarrowPieceUnits : kPrefixUnits; }
  // The piece of a first key's folded text at `depth` (its units [n depth, n depth + n) for
  // n = PieceUnits(), zeros past its end), of a text at least n depth units long; *more says
  // whether it goes on past them (a text whose last unit of the piece is its last still ends
  // with the next piece). The folded text is stored zero-padded through the end of the
  // narrow piece its end lies in, which is also the end of a wide one.
  ULONGLONG FoldedPiece(const LeadText& lead, size_t depth, bool* more) const {
    static_assert(std::endian::native == std::endian::little, "units are read as little-endian words");
    constexpr ULONGLONG kLowBytes = 0x00FF00FF00FF00FFull;
    const size_t units = PieceUnits();
    const BYTE* at = arena_.data() + lead.offset + depth * units * sizeof(char16_t);
    *more = lead.length >= (depth + 1) * units;
    ULONGLONG word = 0;
    std::memcpy(&word, at, sizeof(word));
    if (leadsNarrow_) {
      // Each unit's high byte is zero: the low bytes of eight units, the first highest, order
      // the units as the units themselves do.
      ULONGLONG next = 0;
      std::memcpy(&next, at + sizeof(word), sizeof(next));
      return __builtin_bswap64(LowBytesOfUnits(word) | (LowBytesOfUnits(next) << kHalfWordBits));
    }
    // The word holds the first unit lowest: reversing its bytes puts the first unit highest,
    // and swapping the bytes of each unit back gives the units as numbers.
    word = __builtin_bswap64(word);
    return ((word & kLowBytes) << kBitsPerByte) | ((word >> kBitsPerByte) & kLowBytes);
  }
  // The low bytes of four 16-bit units whose high bytes are zero, side by side in the low 32
  // bits, the first lowest.
  static ULONGLONG LowBytesOfUnits(ULONGLONG units) {
    constexpr ULONGLONG kUnitPairs = 0x0000FFFF0000FFFFull;
    constexpr ULONGLONG kHalfWord = 0x00000000FFFFFFFFull;
    units = (units | (units >> kBitsPerByte)) & kUnitPairs;
    return (units | (units >> (2 * kBitsPerByte))) & kHalfWord;
  }
  // Appends the text upper-cased as CharUpperBuffW does, its end and zeros through the end of
  // the narrow piece the end lies in; ASCII units, which most texts are made of, through a
  // table filled once per store from the same mapping. *wide is set when a folded unit does
  // not fit a byte.
  size_t AppendFolded(const WCHAR* text, size_t length, bool* wide) {
    if (!asciiUpperFilled_) {
      asciiUpperIsLetters_ = true;
      for (size_t unit = 0; unit < kAsciiUnits; ++unit) {
        WCHAR one = static_cast<WCHAR>(unit);
        CharUpperBuffW(&one, 1);
        asciiUpper_[unit] = one;
        const bool lower = unit >= 'a' && unit <= 'z';
        asciiUpperIsLetters_ = asciiUpperIsLetters_ && one == (lower ? unit - kCaseDistance : unit);
      }
      asciiUpperFilled_ = true;
    }
    const size_t offset = arena_.size();
    const size_t units = (length / kNarrowPieceUnits + 1) * kNarrowPieceUnits;
    arena_.resize(offset + units * sizeof(WCHAR));
    auto* folded = reinterpret_cast<WCHAR*>(arena_.data() + offset);
    WCHAR seen = 0;  // every folded unit's bits
    size_t i = 0;
    // Where the mapping upper-cases no ASCII unit but the 26 letters, four ASCII units are
    // folded at once in a word (a folded ASCII unit stays below a byte: nothing to see).
    if (asciiUpperIsLetters_) {
      for (; i + kUnitsPerWord <= length; i += kUnitsPerWord) {
        ULONGLONG word = 0;
        std::memcpy(&word, text + i, sizeof(word));
        if (word & kBeyondAsciiBits) break;
        // Per unit u < 0x80: bit 7 of u + 0x1F is set from 'a' on, that of u + 0x05 from '{' on.
        const ULONGLONG lower = (word + kFromLowerA) & ~(word + kPastLowerZ) & kUnitBit7;
        word -= lower >> kBit7ToCaseDistance;
        std::memcpy(folded + i, &word, sizeof(word));
      }
    }
    for (; i < length; ++i) {
      WCHAR unit = text[i];
      if (unit < kAsciiUnits) unit = asciiUpper_[unit];
      else CharUpperBuffW(&unit, 1);
      folded[i] = unit;
      seen |= unit;
    }
    *wide = seen > kNarrowUnitMax;
    std::fill(folded + length, folded + units, WCHAR{0});
    return offset;
  }
  SPropValue ValueOf(const Cell& cell) const {
    SPropValue value = cell.value;
    BYTE* data = const_cast<BYTE*>(arena_.data()) + cell.offset;
    switch (PROP_TYPE(value.ulPropTag)) {
      case PT_UNICODE: value.Value.lpszW = reinterpret_cast<WCHAR*>(data); break;
      case PT_STRING8: value.Value.lpszA = reinterpret_cast<char*>(data); break;
      case PT_BINARY: value.Value.bin.lpb = data; break;
      default: break;
    }
    return value;
  }
  // Two upper-cased wide texts in the order LPropCompareProp gives the texts they came from.
  int CompareFoldedTexts(const Cell& a, const Cell& b) const {
    const auto* x = reinterpret_cast<const char16_t*>(arena_.data() + a.offset);
    const auto* y = reinterpret_cast<const char16_t*>(arena_.data() + b.offset);
    for (;; ++x, ++y) {
      if (*x != *y) return *x < *y ? -1 : 1;
      if (*x == 0) return 0;
    }
  }
  // Order of two key values: a missing value ranks below every present one; FALSE < TRUE.
  int CompareCells(const Cell& a, const Cell& b) const {
    if (!a.present || !b.present) return static_cast<int>(a.present) - static_cast<int>(b.present);
    if (a.scalar && b.scalar && PROP_TYPE(a.value.ulPropTag) == PROP_TYPE(b.value.ulPropTag))
      return (a.order > b.order) - (a.order < b.order);
    if (a.folded && b.folded) return CompareFoldedTexts(a, b);
    SPropValue first = ValueOf(a);
    SPropValue second = ValueOf(b);
    return CompareKeyValues(first, second);
  }

  // The units of a text's prefix: four UTF-16 units fill 64 bits.
  static constexpr size_t kPrefixUnits = 4;
  // Units whose high byte is zero: eight of them fill 64 bits by their low bytes.
  static constexpr size_t kNarrowPieceUnits = 8;
  static constexpr WCHAR kNarrowUnitMax = 0xFF;
  static constexpr unsigned kBitsPerByte = 8;
  static constexpr unsigned kHalfWordBits = 32;

  static constexpr size_t kAsciiUnits = 0x80;
  // Folding four UTF-16 units in a 64-bit word: the bits no ASCII unit has, the additions that
  // set a unit's bit 7 from 'a' (0x61) and from past 'z' (0x7B) on, and that bit, which shifted
  // down by two is the distance of a lower-case letter from its upper case.
  static constexpr size_t kUnitsPerWord = sizeof(ULONGLONG) / sizeof(char16_t);
  static constexpr ULONGLONG kBeyondAsciiBits = 0xFF80FF80FF80FF80ull;
  static constexpr ULONGLONG kFromLowerA = 0x001F001F001F001Full;
  static constexpr ULONGLONG kPastLowerZ = 0x0005000500050005ull;
  static constexpr ULONGLONG kUnitBit7 = 0x0080008000800080ull;
  static constexpr unsigned kBit7ToCaseDistance = 2;
  static constexpr WCHAR kCaseDistance = 'a' - 'A';

  const std::vector<SortKey>& keys_;
  WCHAR asciiUpper_[kAsciiUnits] = {};
  bool asciiUpperFilled_ = false;
  bool asciiUpperIsLetters_ = false;  // the mapping upper-cases no ASCII unit but a-z
  std::vector<Cell> cells_;
  std::vector<LeadText> leadTexts_;  // by row; only rows whose first key is a folded text
  bool leadsNarrow_ = true;  // every first text's folded units fit a byte
  KeyBytes arena_;
  std::vector<LPSPropValue> keptBlocks_;
  size_t lastRowArenaMark_ = 0;  // the arena's size before the last row's texts
};

// A row as the sort orders it: a piece of its first key beside its index.
struct RankedRow {
  ULONGLONG piece;
  ULONG row;
  bool present;  // the first key has a value
  bool more;     // the first key's text goes on past the piece
};

// Runs of at least this many rows are ordered by the bytes of their pieces; shorter ones by
// comparison, where a pass's table of counts would cost more than the rows.
constexpr size_t kDigitSortRows = 256;

// How far ahead of the deeper passes' reads a row's place in the arena, then its piece, is
// fetched: the place must have come before the piece's address can be read from it.
constexpr size_t kPlacesAhead = 16;
constexpr size_t kPiecesAhead = 8;

// Orders the rows by piece, keeping rows of equal pieces as they stand: a stable pass per byte
// of the pieces from the lowest, skipping each byte that every row shares (the high bytes of
// ASCII units, the units a run is alike in). `scratch` is reused between calls.
void SortByPieceBytes(RankedRow* rows, size_t count, std::vector<RankedRow>& scratch) {
  constexpr unsigned kBitsPerByte = 8;
  constexpr size_t kBytes = sizeof(ULONGLONG);
  constexpr size_t kByteValues = size_t{1} << kBitsPerByte;
  constexpr ULONGLONG kByteMask = kByteValues - 1;
  std::array<std::array<ULONG, kByteValues>, kBytes> counts{};
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < kBytes; ++b) ++counts[b][(rows[i].piece >> (b * kBitsPerByte)) & kByteMask];
  if (scratch.size() < count) scratch.resize(count);
  RankedRow* from = rows;
  RankedRow* to = scratch.data();
  for (size_t b = 0; b < kBytes; ++b) {
    const unsigned shift = static_cast<unsigned>(b * kBitsPerByte);
    if (counts[b][(rows[0].piece >> shift) & kByteMask] == count) continue;
    std::array<ULONG, kByteValues> next{};
    for (size_t v = 1; v < kByteValues; ++v) next[v] = next[v - 1] + counts[b][v - 1];
    for (size_t i = 0; i < count; ++i) to[next[(from[i].piece >> shift) & kByteMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != rows) std::copy(from, from + count, rows);
}

// Runs of present first keys this long are sorted only as far as a first read needs.
constexpr size_t kPartialSortRows = 4096;

// Deals the rows stably by the most significant byte in which their pieces differ (the bytes
// above it are the same in every row) and hands each bucket's [begin, end) to `bucket` in
// order. One bucket of every row when the pieces are all equal.
template <typename Bucket>
void DealByLeadingByte(RankedRow* rows, size_t count, std::vector<RankedRow>& scratch, Bucket bucket) {
  constexpr unsigned kBitsPerByte = 8;
  constexpr size_t kByteValues = size_t{1} << kBitsPerByte;
  constexpr ULONGLONG kByteMask = kByteValues - 1;
  ULONGLONG differing = 0;
  for (size_t i = 1; i < count; ++i) differing |= rows[i].piece ^ rows[0].piece;
  if (differing == 0) {
    bucket(size_t{0}, count);
    return;
  }
  const unsigned shift = static_cast<unsigned>((63 - std::countl_zero(differing)) / kBitsPerByte * kBitsPerByte);
  std::array<size_t, kByteValues + 1> next{};
  for (size_t i = 0; i < count; ++i) ++next[((rows[i].piece >> shift) & kByteMask) + 1];
  for (size_t v = 1; v <= kByteValues; ++v) next[v] += next[v - 1];
  const std::array<size_t, kByteValues + 1> starts = next;
  if (scratch.size() < count) scratch.resize(count);
  for (size_t i = 0; i < count; ++i) scratch[next[(rows[i].piece >> shift) & kByteMask]++] = rows[i];
  std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(count), rows);
  for (size_t v = 0; v < kByteValues; ++v)
    if (starts[v + 1] > starts[v]) bucket(starts[v], starts[v + 1]);
}

// The rows of the store in sorted order, rows of equal keys in the order of their places
// (`place[row]`, the row's index in the table before the sort; a permutation of the rows).
// Rows are ordered by the first key's pieces as numbers side by side: a whole scalar, or a
// text eight units at a time (four when some first text has a unit beyond a byte), rows
// alike so far taking their next units in a further pass over just them. Every pass keeps
// rows of equal pieces in the order they came in, and the first comes in the order of the
// places: so rows equal by every key keep their places' order without comparing places. Rows
// whose first keys are equal are compared by the remaining keys. A first key that has no such
// form in some row leaves every comparison to the keys.
//
// With `firstRows` and `pending` given, a large run of present first keys is first dealt by
// the most significant byte its pieces differ in, and only the buckets that begin before
// `firstRows` are ordered: the others are left in their places' order, each listed in
// *pending (its indices in the result) for a later sort of its own rows.
std::vector<ULONG> SortedRowOrder(const KeyStore& store, bool descending, const std::vector<ULONG>& place,
                                  size_t firstRows = 0, std::vector<SortSpan>* pending = nullptr) {
  const size_t count = store.RowCount();
  std::vector<RankedRow> ranked(count);
  // Pieces order rows only among values of one type: the first present row's.
  ULONG type = PT_UNSPECIFIED;
  for (size_t i = 0; i < count && type == PT_UNSPECIFIED; ++i)
    if (store.LeadingPresent(i)) type = store.LeadingType(i);
  bool pieces = true;
  for (size_t i = 0; i < count && pieces; ++i) {
    RankedRow& one = ranked[place[i]];
    one.row = static_cast<ULONG>(i);
    pieces = store.LeadingPiece(i, type, 0, &one.piece, &one.present, &one.more);
  }
  const auto byKeys = [&store, &place](const RankedRow& a, const RankedRow& b) {
    const int order = store.Compare(a.row, b.row);
    return order != 0 ? order < 0 : place[a.row] < place[b.row];
  };
  std::vector<ULONG> rows(count);
  if (!pieces) {
    for (size_t i = 0; i < count; ++i) ranked[i].row = static_cast<ULONG>(i);
    std::sort(ranked.begin(), ranked.end(), byKeys);
    for (size_t i = 0; i < count; ++i) rows[i] = ranked[i].row;
    return rows;
  }
  const bool moreKeys = store.KeyCount() > 1;
  // Rows equal by their first key, in their places' order: the remaining keys order them.
  const auto orderEqualLeads = [&](size_t begin, size_t end) {
    if (moreKeys && end - begin > 1)
      std::stable_sort(ranked.begin() + static_cast<std::ptrdiff_t>(begin),
                       ranked.begin() + static_cast<std::ptrdiff_t>(end),
                       [&store](const RankedRow& a, const RankedRow& b) { return store.Compare(a.row, b.row) < 0; });
  };
  // A row without a first key ranks below every row with one (above them when descending).
  size_t presentBegin = 0;
  size_t presentEnd = count;
  const auto missing = [](const RankedRow& one) { return !one.present; };
  if (std::any_of(ranked.begin(), ranked.end(), missing)) {
    const auto split = descending ? std::stable_partition(ranked.begin(), ranked.end(), std::not_fn(missing))
                                  : std::stable_partition(ranked.begin(), ranked.end(), missing);
    const size_t at = static_cast<size_t>(split - ranked.begin());
    if (descending) {
      presentEnd = at;
      orderEqualLeads(at, count);
    } else {
      presentBegin = at;
      orderEqualLeads(0, at);
    }
  }
  struct Run {
    size_t begin;
    size_t end;
    size_t depth;
  };
  std::vector<Run> runs;
  std::vector<RankedRow> scratch;
  if (pending && firstRows < presentEnd && presentEnd - presentBegin >= kPartialSortRows) {
    DealByLeadingByte(ranked.data() + presentBegin, presentEnd - presentBegin, scratch, [&](size_t begin, size_t end) {
      begin += presentBegin;
      end += presentBegin;
      if (begin < firstRows) runs.push_back({begin, end, 0});
      else if (end - begin > 1) pending->push_back({begin, end});
    });
  } else {
    runs.push_back({presentBegin, presentEnd, 0});
  }
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    if (run.depth > 0) {
      // Only folded texts go on past their first piece.
      bool alike = true;
      for (size_t i = run.begin; i < run.end; ++i) {
        if (i + kPlacesAhead < run.end) store.FetchPlaceAhead(ranked[i + kPlacesAhead].row);
        if (i + kPiecesAhead < run.end) store.FetchPieceAhead(ranked[i + kPiecesAhead].row, run.depth);
        RankedRow& one = ranked[i];
        store.LeadingPiece(one.row, type, run.depth, &one.piece, &one.present, &one.more);
        alike = alike && one.piece == ranked[run.begin].piece;
      }
      // Rows that share this piece too (a long common start, as in a thread's subjects) stay
      // as they are: they all go on to the next piece, or are equal by their first key.
      if (alike) {
        if (ranked[run.begin].more) runs.push_back({run.begin, run.end, run.depth + 1});
        else orderEqualLeads(run.begin, run.end);
        continue;
      }
    }
    if (run.end - run.begin >= kDigitSortRows) {
      SortByPieceBytes(ranked.data() + run.begin, run.end - run.begin, scratch);
    } else {
      std::stable_sort(ranked.begin() + static_cast<std::ptrdiff_t>(run.begin),
                       ranked.begin() + static_cast<std::ptrdiff_t>(run.end),
                       [](const RankedRow& a, const RankedRow& b) { return a.piece < b.piece; });
    }
    // Rows of equal pieces either all go on (equal pieces end their texts at the same unit),
    // and are ordered among themselves by their next pieces, or are equal by their first key.
    for (size_t i = run.begin; i < run.end;) {
      size_t j = i + 1;
      while (j < run.end && ranked[j].piece == ranked[i].piece) ++j;
      if (ranked[i].more) {
        if (j - i > 1) runs.push_back({i, j, run.depth + 1});
      } else {
        orderEqualLeads(i, j);
      }
      i = j;
    }
  }
  for (size_t i = 0; i < count; ++i) rows[i] = ranked[i].row;
  return rows;
}

// Contents sorts skip named-property keys other than the appointment ones.
bool KeyIsSkipped(ULONG tag, bool skipNamed) {
  if (!skipNamed) return false;
  if (!IsNamedPropTag(tag)) return false;
  return std::find(std::begin(kSortableNamedTags), std::end(kSortableNamedTags), tag) == std::end(kSortableNamedTags);
}

std::vector<SortKey> KeysToSort(const SSortOrderSet& order, bool skipNamed) {
  std::vector<SortKey> keys;
  for (ULONG k = 0; k < order.cSorts; ++k)
    if (!KeyIsSkipped(order.aSort[k].ulPropTag, skipNamed))
      keys.push_back({order.aSort[k].ulPropTag, IsDescending(order.aSort[k].ulOrder)});
  return keys;
}

// The tag array of the keys, in a block the caller keeps.
LPSPropTagArray KeyTags(const std::vector<SortKey>& keys, std::vector<BYTE>& block) {
  block.assign(CbNewSPropTagArray(static_cast<ULONG>(keys.size())), 0);
  auto* tags = reinterpret_cast<LPSPropTagArray>(block.data());
  tags->cValues = static_cast<ULONG>(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) tags->aulPropTag[k] = keys[k].tag;
  return tags;
}

// The table's rows in their order, holes left out.
std::vector<IMAPIProp*> HeldRows(MAPITableRows& rows) {
  const auto count = static_cast<size_t>(rows.GetCount());
  std::vector<IMAPIProp*> held;
  held.reserve(count);
  for (int i = 0; i < rows.GetCapacity() && held.size() < count; ++i)
    if (IMAPIProp* row = rows.GetAt(i)) held.push_back(row);
  return held;
}

// Sorts held[begin, end) in place, reading their keys in the order of their addresses. With
// `pending`, only as far as `firstRows` (see SortedRowOrder), the spans left listed in table
// indices. *addressOrder (when given) receives the sorted rows' indices in the order of their
// addresses. False, with the rows untouched, when a key value cannot be read.
bool SortHeldRows(std::vector<IMAPIProp*>& held, size_t begin, size_t end, const std::vector<SortKey>& keys,
                  LPSPropTagArray tags, bool computedFirst, size_t firstRows, std::vector<SortSpan>* pending,
                  std::vector<ULONG>* addressOrder) {
  const std::vector<IMAPIProp*> span(held.begin() + static_cast<std::ptrdiff_t>(begin),
                                     held.begin() + static_cast<std::ptrdiff_t>(end));
  const size_t filled = span.size();
  if (filled <= 1) return true;
  // The rows' objects, their entries and records were made in one order and lie in memory in
  // it, which a sorted table no longer follows: their keys are read in the order of the rows'
  // addresses, so that each is met beside the one before, not in a cache line of its own.
  const std::vector<ULONG> readOrder = RowsInAddressOrder(span);
  KeyStore store(keys);
  store.Reserve(filled);
  for (size_t k = 0; k < filled; ++k) {
    if (k + kRowsAhead < filled) MessageEntryRow::FetchRowAhead(span[readOrder[k + kRowsAhead]]);
    if (k + kEntriesAhead < filled) MessageEntryRow::FetchEntryAhead(span[readOrder[k + kEntriesAhead]]);
    if (FAILED(store.AddRow(span[readOrder[k]], tags, computedFirst))) return false;
  }
  // The store's row k is the span's row readOrder[k].
  std::vector<SortSpan> spans;
  const std::vector<ULONG> order =
      SortedRowOrder(store, keys[0].descending, readOrder, firstRows > begin ? firstRows - begin : 0,
                     pending ? &spans : nullptr);
  for (size_t i = 0; i < filled; ++i) held[begin + i] = span[readOrder[order[i]]];
  if (pending)
    for (const SortSpan& one : spans) pending->push_back({begin + one.begin, begin + one.end});
  // The store's row k, the k-th by address, now stands at the index its place in `order` gives.
  if (addressOrder) {
    addressOrder->resize(filled);
    for (size_t i = 0; i < filled; ++i) (*addressOrder)[order[i]] = static_cast<ULONG>(i);
  }
  return true;
}

}  // namespace

void MAPITableSortOrder::SetAllocators(ALLOCATEBUFFER* allocate, FREEBUFFER* free) {
  allocate_ = allocate;
  free_ = free;
}

void MAPITableSortOrder::Free() {
  if (order_) free_(order_);
  order_ = nullptr;
}

HRESULT MAPITableSortOrder::Set(const SSortOrderSet* sortOrder) {
  Free();
  if (!sortOrder) return S_OK;
  const ULONG size = static_cast<ULONG>(CbNewSSortOrderSet(sortOrder->cSorts));
  void* block = nullptr;
  if (FAILED(allocate_(size, &block))) return E_OUTOFMEMORY;
  std::memcpy(block, sortOrder, size);
  order_ = static_cast<SSortOrderSet*>(block);
  return S_OK;
}

HRESULT MAPITableSortOrder::CopyOut(LPSSortOrderSet* sortOrder) const {
  if (!sortOrder) return E_POINTER;
  *sortOrder = nullptr;
  const ULONG size = static_cast<ULONG>(CbNewSSortOrderSet(order_ ? order_->cSorts : 0));
  void* block = nullptr;
  if (FAILED(allocate_(size, &block))) return E_OUTOFMEMORY;
  if (order_) std::memcpy(block, order_, size);
  else std::memset(block, 0, size);
  *sortOrder = static_cast<SSortOrderSet*>(block);
  return S_OK;
}

HRESULT MAPITableSortOrder::MakeDefaultOrder() {
  SizedSSortOrderSet(1, newest) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
  return Set(reinterpret_cast<const SSortOrderSet*>(&newest));
}


HRESULT MAPITableSortOrder::SortRows(MAPITableRows& rows) { return SortRowsWith(rows, contentsFlag, contentsFlag); }

HRESULT MAPITableSortOrder::SortRowsWith(MAPITableRows& rows, bool computedFirst, bool skipNamed,
                                         std::vector<ULONG>* addressOrder, size_t firstRows,
                                         const std::vector<SortKey>& tieKeys) {
  if (addressOrder) addressOrder->clear();
  const int count = rows.GetCount();
  if (count <= 1) {
    DropPending();
    rows.inSortOrder = true;
    return S_OK;
  }
  rows.inSortOrder = false;
  if (!order_ || order_->cSorts == 0) {
    const HRESULT made = MakeDefaultOrder();
    if (FAILED(made)) return made;
  }
  std::vector<SortKey> keys = KeysToSort(*order_, skipNamed);
  if (keys.empty()) {
    rows.inSortOrder = pending_.empty();  // the order before stays, pending or not
    return S_OK;
  }
  keys.insert(keys.end(), tieKeys.begin(), tieKeys.end());
  std::vector<BYTE> tagBlock;
  const LPSPropTagArray tags = KeyTags(keys, tagBlock);
  std::vector<IMAPIProp*> held = HeldRows(rows);
  std::vector<SortSpan> pending;
  // A value that cannot be read leaves the rows as they were (a sort pending still pending):
  // the table stays usable.
  if (!SortHeldRows(held, 0, held.size(), keys, tags, computedFirst, firstRows, firstRows ? &pending : nullptr,
                    addressOrder))
    return S_OK;
  const size_t filled = held.size();
  rows.SetOrder(held.data(), static_cast<int>(filled));
  if (addressOrder && filled != static_cast<size_t>(count)) addressOrder->clear();
  DropPending();
  pending_ = std::move(pending);
  if (!pending_.empty()) pendingKeys_ = std::move(keys);
  rows.inSortOrder = pending_.empty();
  return S_OK;
}

HRESULT MAPITableSortOrder::FinishSort(MAPITable& table) {
  if (pending_.empty()) return S_OK;
  const std::vector<SortSpan> pending = std::move(pending_);
  const std::vector<SortKey> keys = std::move(pendingKeys_);
  MAPITableRowCache* cache = cacheToReorder_;
  DropPending();
  MAPITableRows& rows = table.RowsAsTheyStand();
  const bool computedFirst = !table.IsHierarchyTable();
  std::vector<BYTE> tagBlock;
  const LPSPropTagArray tags = KeyTags(keys, tagBlock);
  std::vector<IMAPIProp*> held = HeldRows(rows);
  for (const SortSpan& span : pending)
    if (span.end <= held.size())
      (void)SortHeldRows(held, span.begin, span.end, keys, tags, computedFirst, 0, nullptr, nullptr);
  rows.SetOrder(held.data(), static_cast<int>(held.size()));
  rows.inSortOrder = true;
  MAPITableOwnerFolder* folder = table.OwnerFolder();
  if (cache && folder && folder->GetContentsRowCache() == cache) cache->Reorder(rows, order_);
  return S_OK;
}

HRESULT MAPITableSortOrder::SortTable(MAPITable& table) { return SortRows(table.Rows()); }

HRESULT MAPITableSortOrder::SortContentsTable(MAPITable& table, MAPITableRowCache* rowCache) {
  const bool flagForKeys = !table.IsHierarchyTable();
  if (!rowCache) {
    contentsFlag = flagForKeys;
    // Rows() finishes a pending sort first: ties keep the whole order of the sort before.
    const HRESULT sorted = SortRows(table.Rows());
    contentsFlag = false;
    return sorted;
  }
  MAPITableRows& rows = table.RowsAsTheyStand();
  if (rowCache->SameSortOrder(order_) && rowCache->RestoreRowOrder(rows, order_) == S_OK) {
    DropPending();
    return S_OK;
  }
  // Rows equal by the new keys keep the order of the sort still pending, which its own keys
  // give without finishing it first.
  const std::vector<SortKey> tieKeys = pendingKeys_;
  // Named keys are skipped in contents sorts whatever kind of table sorts; only tables that
  // are not hierarchy tables read their keys through the row property provider.
  contentsFlag = flagForKeys;
  std::vector<ULONG> addressOrder;
  const size_t firstRows = static_cast<size_t>(std::max(table.Position().index, 0)) + kFirstScreenRows;
  const HRESULT sorted = SortRowsWith(rows, flagForKeys, true, &addressOrder, firstRows, tieKeys);
  contentsFlag = false;
  MAPITableOwnerFolder* folder = table.OwnerFolder();
  if (!folder || folder->GetContentsRowCache() != rowCache) {
    (void)FinishSort(table);
    return E_UNEXPECTED;
  }
  if (!pending_.empty()) {
    // The cache keeps its remembered order (and that order's checksum) until the new one is
    // whole: a partial order is never remembered.
    cacheToReorder_ = rowCache;
    return sorted;
  }
  rowCache->Reorder(rows, order_, &addressOrder);
  return sorted;
}

int MAPITableSortOrder::FindInsertIndex(IMAPIProp* newRow, MAPITable& table) {
  MAPITableRows& rows = table.Rows();
  const int count = rows.GetCount();
  if (!order_ || order_->cSorts == 0 || count == 0 || !newRow) return count;
  keyIndex = 0;
  contentsFlag = !table.IsHierarchyTable();
  const std::vector<SortKey> keys = KeysToSort(*order_, contentsFlag);
  int place = count;
  std::vector<BYTE> tagBlock;
  const LPSPropTagArray tags = KeyTags(keys, tagBlock);
  KeyStore store(keys);
  if (!keys.empty() && SUCCEEDED(store.AddRow(newRow, tags, contentsFlag))) {
    for (int i = 0; i < count; ++i) {
      IMAPIProp* row = rows.GetAt(i);
      if (!row || FAILED(store.AddRow(row, tags, contentsFlag))) continue;
      const bool before = store.Compare(0, 1) < 0;
      store.RemoveLastRow();
      if (before) {
        place = i;
        break;
      }
    }
  }
  contentsFlag = false;
  return place;
}

bool MAPITableSortOrder::CompareRows(IMAPIProp* a, ULONG relop, IMAPIProp* b, HRESULT* error) {
  if (!order_ || keyIndex >= order_->cSorts || !a || !b) {
    if (error) *error = E_UNEXPECTED;
    return false;
  }
  const ULONG tag = order_->aSort[keyIndex].ulPropTag;
  MAPIPropValues values(2);
  HRESULT read = values.Capacity() == 2 ? ReadKeyValue(a, tag, contentsFlag, values) : E_OUTOFMEMORY;
  if (SUCCEEDED(read)) read = ReadKeyValue(b, tag, contentsFlag, values);
  if (FAILED(read)) {
    if (error) *error = read;
    return false;
  }
  return RelopHolds(CompareKeyValues(values[0], values[1]), relop);
}
