// A holder of one reference to the desktop client's server item.
#pragma once

struct IItemObj;

class ItemObj {
 public:
  // Takes over one reference the caller holds (null: no item).
  explicit ItemObj(IItemObj* item = nullptr) : item_(item) {}
  ItemObj(const ItemObj&) = delete;
  ItemObj& operator=(const ItemObj&) = delete;
  // Clears the field, then releases the item once.
  virtual ~ItemObj();

  // Releases the held item and takes over one reference to `item`.
  void Attach(IItemObj* item);
  IItemObj* GetItem() const { return item_; }

 protected:
  IItemObj* item_;
};

// The holder used with items of Outlook's side; same behaviour.
class ItemObjOL : public ItemObj {
 public:
  using ItemObj::ItemObj;
};
