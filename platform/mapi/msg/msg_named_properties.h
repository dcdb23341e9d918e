// The named-property mapping of one message file (the root's "__nameid_version1.0"
// storage), shared by the root message, its attachments and its embedded messages.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mapi/base/types.h"
#include "platform/ole/storage_interfaces.h"

namespace vn::msg {

inline constexpr GUID kPsMapi = {0x00020328, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kPsPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kPsInternetHeaders = {0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct PropertyName {
  GUID guid{};
  ULONG kind = MNID_ID;  // MNID_ID or MNID_STRING
  LONG id = 0;
  std::u16string name;
};

class NameIdMap {
 public:
  // Reads the mapping of the root storage; a file without one has no named properties.
  // MAPI_E_CORRUPT_DATA for streams that disagree with the layout.
  HRESULT Load(IStorage* root);
  // Replaces the root's mapping storage with the current mapping.
  HRESULT Save(IStorage* root) const;

  // The property id (0x8000 and above) of the name; with create, a new id for a new name.
  // MAPI_E_NOT_FOUND for an unknown name without create, MAPI_E_NOT_ENOUGH_RESOURCES when
  // every id is taken.
  HRESULT IdFromName(const PropertyName& name, bool create, ULONG* id);
  // The name of a named property id, or null.
  const PropertyName* NameFromId(ULONG id) const;
  // Every mapped id, in order.
  std::vector<ULONG> Ids() const;

 private:
  static std::string Key(const PropertyName& name);

  std::vector<PropertyName> names_;  // index i is id 0x8000 + i
  std::vector<bool> present_;
  std::unordered_map<std::string, ULONG> ids_;
};

}  // namespace vn::msg
