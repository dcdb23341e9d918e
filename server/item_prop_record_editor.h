// ItemPropRecordEditor: the parsed, editable form of an item property record block.
//
// An entry (table slot {key, offset}) holds sub-entries {type, offset}: type 1 the kind, 2
// the name of a named entry, 16 the values. A sub-entry holds a u16 value count and values
// {i32 length, bytes}. The editor keeps entries by id (ascending signed id) and named
// entries (NameLess order); after Open every value points into the source block, appended
// values are the editor's own until WriteTo places them in the new block.
//
// Open checks every offset, count and length against the block; a block that does not fit
// is refused whole, so nothing is ever read outside it.
#pragma once

#include "platform/ole/variant.h"
#include "platform/win32/kernel/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Kind codes of sub-entry 1 (the desktop client's property types).
enum ItemPropKind : int32_t {
  kItemKindBinary = 0,
  kItemKindText = 1,
  kItemKindClientData = 2,
  kItemKindText3 = 3,
  kItemKindBool = 4,
  kItemKindInt = 5,
  kItemKindDouble = 6,
  kItemKindText7 = 7,
  kItemKindDate = 8,
  kItemKindText9 = 9,
  kItemKindObject = 11,
  kItemKindObject12 = 12,
  kItemKindObjectListEx = 13,
  kItemKindText14 = 14,
  kItemKindObjectList = 19,
};
inline constexpr uint32_t kItemKindMultiValuedBit = 0x80000000;

// One value in the {i32 length, bytes} form.
class RecordValue {
 public:
  explicit RecordValue(const BYTE* at) : at_(at) {}
  explicit RecordValue(std::unique_ptr<BYTE[]> owned) : at_(owned.get()), owned_(std::move(owned)) {}

  int32_t Length() const;
  const BYTE* Bytes() const;           // past the length field
  const BYTE* Whole() const { return at_; }
  bool IsOwned() const { return owned_ != nullptr; }
  void MoveTo(const BYTE* at);         // the value now lives at `at`; an owned copy is freed

 private:
  const BYTE* at_;
  std::unique_ptr<BYTE[]> owned_;
};

using RecordValueList = std::vector<RecordValue>;
// Sub-entries by type, ascending.
using RecordEntry = std::map<int32_t, RecordValueList>;

class ItemPropRecordEditor {
 public:
  // Names compare unit by unit with ASCII letters folded to upper case; a proper prefix
  // sorts first.
  struct NameLess {
    using is_transparent = void;
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };

  ItemPropRecordEditor() = default;
  ~ItemPropRecordEditor() { Close(); }
  ItemPropRecordEditor(const ItemPropRecordEditor&) = delete;
  ItemPropRecordEditor& operator=(const ItemPropRecordEditor&) = delete;

  // Parses `bytes` bytes at `block` (null: an empty record): S_OK, or MAPI_E_CORRUPT_DATA
  // when any part lies outside the block; the editor is then empty.
  HRESULT Open(const BYTE* block, size_t bytes);
  // Drops every entry and owned value; the editor is empty afterwards.
  void Close();

  RecordEntry* FindEntryById(int32_t id);
  RecordEntry* FindEntryByName(const WCHAR* name);
  static RecordValueList* FindSubEntry(RecordEntry* entry, int32_t type);
  // The first kind value: S_OK, 1 when the kind is -1, E_UNEXPECTED when there is none.
  static HRESULT GetEntryKind(RecordEntry* entry, int32_t* kind);

  RecordEntry* AddEntryById(int32_t id);
  RecordEntry* AddEntryByName(const WCHAR* name);
  RecordValueList* AddSubEntry(RecordEntry* entry, int32_t type);
  void ClearValues(RecordValueList* list);

  // Each appends one value: S_OK, E_INVALIDARG without a list, E_OUTOFMEMORY when the
  // record would outgrow its 32-bit size.
  HRESULT AppendString(RecordValueList* list, const WCHAR* text);
  HRESULT AppendInt(RecordValueList* list, int32_t value);
  HRESULT AppendDouble(RecordValueList* list, double value);
  HRESULT AppendIntPair(RecordValueList* list, int32_t high, int32_t low);
  HRESULT AppendBytes(RecordValueList* list, const BYTE* bytes, size_t length);
  HRESULT AppendObjectRef(RecordValueList* list, int code, int32_t id, const WCHAR* text);
  HRESULT AppendObjectRefEx(RecordValueList* list, int code, int32_t id, const WCHAR* text, int32_t extra);
  // Converts one VARIANT by kind (bit 31 ignored): S_OK, or E_UNEXPECTED when an object
  // kind does not get an object offering the client's item or result-set interface.
  HRESULT AppendVariant(RecordValueList* list, int32_t kind, const VARIANT& value);

  // Serialises into `block` of `capacity` bytes (zeroed by the caller); answers the bytes
  // written, 0 when the block is missing or too small or a count exceeds 16 bits.
  size_t WriteTo(BYTE* block, size_t capacity);
  // Writes into a new zeroed global block of the running size and, on success, frees the
  // caller's block and stores the new one: S_OK, E_OUTOFMEMORY, E_FAIL.
  HRESULT CommitTo(BYTE** block);

  // Walks one value list: FirstValue starts, NextValue answers the current value and
  // advances (null at the end).
  void FirstValue(RecordValueList* list);
  const RecordValue* NextValue();

  int32_t GetSize() const { return static_cast<int32_t>(size_); }
  bool IsDirty() const { return dirty_; }
  const BYTE* GetSource() const { return source_; }
  const std::map<int32_t, RecordEntry>& EntriesById() const { return byId_; }
  const std::map<std::u16string, RecordEntry, NameLess>& NamedEntries() const { return byName_; }

 private:
  HRESULT Parse(const BYTE* block, size_t limit);
  HRESULT ParseEntry(const BYTE* table, size_t entryOffset, const BYTE* end, RecordEntry* entry);
  void EnsureMaps();
  HRESULT Append(RecordValueList* list, std::unique_ptr<BYTE[]> value, size_t length);
  size_t SerialisedSize() const;

  const BYTE* source_ = nullptr;
  int64_t size_ = 40;  // the header alone
  bool hasMaps_ = false;
  bool dirty_ = false;
  std::map<int32_t, RecordEntry> byId_;
  std::map<std::u16string, RecordEntry, NameLess> byName_;
  RecordValueList* cursorList_ = nullptr;
  size_t cursorIndex_ = 0;
};
