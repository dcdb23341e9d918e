// Outlook properties of an item stored on its server item: each changed property as the
// server property "zpv_0x%08X" of its tag (ServerPropValue), and the item's list of such
// tags as "zpv_OLCPropTags", so that a later load finds them again by tag.
#pragma once

#include <string>

#include "platform/mapi.h"
#include "platform/ole.h"

class ItemPropTarget;
struct IItemObj;

// Server versions from which the server keeps the name map of the named properties.
inline constexpr ULONG kServerVersionNameMap = 0x50000;
// The provider's named-property map, stored on the server beside the named properties.
inline constexpr ULONG kPropNameIdMap = 0x660D1102;

class ServerPropValue {
 public:
  ServerPropValue();
  ~ServerPropValue();
  ServerPropValue(const ServerPropValue&) = delete;
  ServerPropValue& operator=(const ServerPropValue&) = delete;

  // 0 when the value is ready to store; 1 when it is not stored (no value, an empty or
  // pre-1900 time, a type the server cannot hold); another failure.
  HRESULT SetFromPropValue(const SPropValue& value);
  // Writes the value through the item's named-property setter: its result.
  HRESULT StoreOnItem(IItemObj* item) const;
  // The same through the target (into its record when it has one open).
  HRESULT StoreOnTarget(ItemPropTarget& target) const;

  const std::u16string& Name() const { return name_; }
  ULONG Kind() const { return kind_; }
  const VARIANT& Value() const { return value_; }

 private:
  std::u16string name_;
  ULONG kind_ = 0;
  VARIANT value_;
};

// The text of the named-property tag list: every tag but PT_NULL and PT_ERROR ones in
// lower-case hexadecimal without prefix, joined with ", ".
std::u16string NamedTagListText(const std::vector<ULONG>& tags);
