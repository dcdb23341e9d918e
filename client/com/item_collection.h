// Item collections and result sets: an ordered list of items with a cursor, loaded from
// and saved to result-set files, and able to make new sub-items for the item it belongs to.
#pragma once

#include <functional>
#include <vector>

#include "com/com_object.h"
#include "vnclient/item.h"
#include "model/result_set_file.h"
#include "vnclient/item_collection.h"

namespace vnclient::com {

class ItemCollection : public ComObject<ItemCollection, IItemCollection, IPersistStream> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IItemCollection;
  template <class I>
  static const IID& IidOf() {
    return IID_IPersistStream;
  }
  // Makes a new sub-item for AddNew (attachment lists); without one AddNew fails.
  using NewItemMaker = std::function<IItemObj*()>;
  // Told of an item Add puts into an attachment list, which becomes the owner's sub-item.
  using AddedItemHook = std::function<void(IItemObj*)>;

  ItemCollection() = default;
  explicit ItemCollection(NewItemMaker maker, AddedItemHook added = {})
      : maker_(std::move(maker)), added_(std::move(added)) {}

  // Adds an item, taking over the caller's reference.
  void Append(IItemObj* item, LONG extra = 0);
  size_t Size() const { return items_.size(); }

  HRESULT GetCount(LONG* count) override;
  HRESULT Load(ULONG flags, BSTR path, LONG* status) override;
  HRESULT Save(BSTR path, LONG* status) override;
  HRESULT AtEnd(VARIANT_BOOL* atEnd) override;
  HRESULT Next(VARIANT_BOOL* atEnd, IItemObj** item) override;
  HRESULT Reset(VARIANT_BOOL* atEnd) override;
  HRESULT Add(IItemObj* item, VARIANT flags, VARIANT extra) override;
  HRESULT AddNew(IItemObj** item) override;
  HRESULT Remove(IItemObj* item) override;
  HRESULT SetOptions(ULONG options) override;

  // IPersistStream: the result-set form through a stream.
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT QueryInterface(REFIID riid, void** object) override { return ComObject::QueryInterface(riid, object); }
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }

 private:
  model::ResultSet Results() const;
  void Take(const model::ResultSet& results);

  struct Member {
    Ref<IItemObj> item;
    LONG extra = 0;
  };
  std::vector<Member> items_;
  size_t cursor_ = 0;
  ULONG options_ = 0;
  NewItemMaker maker_;
  AddedItemHook added_;
};

}  // namespace vnclient::com
