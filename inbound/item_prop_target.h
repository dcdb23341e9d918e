// ItemPropTarget: where the server properties of one item are written. Without an open
// record every write goes to the client item's named-property setter; once the item's
// property record is opened for editing, writes go into the record instead and WriteRecord
// hands the edited record back to the item whole.
#pragma once

#include <memory>

#include "platform/ole.h"

class ItemPropRecordEditor;
struct IItemObj;

class ItemPropTarget {
 public:
  // `item` is held until Close (or the target's end); may be null.
  explicit ItemPropTarget(IItemObj* item);
  ~ItemPropTarget();
  ItemPropTarget(const ItemPropTarget&) = delete;
  ItemPropTarget& operator=(const ItemPropTarget&) = delete;

  // Reads the item's property record and opens an editor on it: S_OK, or E_FAIL when the
  // record cannot be read or parsed (writes then keep going to the item).
  HRESULT OpenRecord();
  bool HasRecord() const { return editor_ != nullptr; }

  // With a record: the named entry (found without regard to case, else made) gets `kind` as
  // its only kind and the value appended to its values; S_OK or the append's failure.
  // Without: the item's SetProperty with the same arguments.
  HRESULT SetProp(BSTR name, LONG kind, const VARIANT& value);
  // The same, but the value becomes the entry's only value: for a value that is rewritten
  // whole, whose older form a reader taking the first value would otherwise still find.
  HRESULT ReplaceProp(BSTR name, LONG kind, const VARIANT& value);

  // Serialises the record into a new global block, closes the editor and hands the block to
  // the item: the item's answer; E_UNEXPECTED without an item or a record, E_OUTOFMEMORY
  // when the block cannot be made, E_FAIL when the record does not serialise.
  HRESULT WriteRecord();
  // Closes the editor and lets the item go.
  void Close();

  IItemObj* Item() const { return item_; }

 private:
  void CloseEditor();
  HRESULT WriteProp(BSTR name, LONG kind, const VARIANT& value, bool replace);

  IItemObj* item_ = nullptr;
  BYTE* source_ = nullptr;  // the copy of the item's record the editor reads from
  std::unique_ptr<ItemPropRecordEditor> editor_;
};
