// Profiles as the registry keeps them: one key per profile under the user's profile list,
// one sub-key per profile section named by its UID in hexadecimal, one REG_BINARY value per
// property named by its tag ("%08x"). Every write is committed at once, so processes
// sharing a data folder share the profile. Reads of sections and of a profile's section
// list are kept while the registry's stamp is unchanged (`runtime_profile_readings.h`), so
// they answer as fresh reads without reading the registry again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mapi/runtime/runtime_property_bag.h"

namespace vn::mapirt {

using WideString = std::u16string;

WideString HexOfUid(const MAPIUID& uid);
bool UidOfHex(const WideString& text, MAPIUID* uid);

namespace profile_store {

// Profile names are 1 to 64 characters without '\'.
bool IsValidProfileName(LPCWSTR name);
bool Exists(const WideString& profile);
// MAPI_E_NO_ACCESS when it exists already.
HRESULT Create(const WideString& profile);
HRESULT Remove(const WideString& profile);
std::vector<WideString> List();
WideString DefaultProfile();
HRESULT SetDefaultProfile(const WideString& profile);  // empty clears it

bool SectionExists(const WideString& profile, const MAPIUID& section);
// Reads the section's values; values that do not decode are skipped.
HRESULT Load(const WideString& profile, const MAPIUID& section, PropertyBag* bag);
// Writes one value (replacing one of the same id with another type).
HRESULT Write(const WideString& profile, const MAPIUID& section, const SPropValue& value);
HRESULT Erase(const WideString& profile, const MAPIUID& section, ULONG propId);
HRESULT RemoveSection(const WideString& profile, const MAPIUID& section);
std::vector<MAPIUID> Sections(const WideString& profile);
// Every section of the profile with its values, the profile's key opened once.
std::vector<std::pair<MAPIUID, PropertyBag>> LoadSections(const WideString& profile);

// The raw state of some sections, to put back after a failed change.
struct Snapshot {
  struct Section {
    MAPIUID uid;
    bool existed = false;
    std::vector<std::pair<WideString, std::vector<BYTE>>> values;
  };
  WideString profile;
  std::vector<Section> sections;
};
Snapshot Take(const WideString& profile, const std::vector<MAPIUID>& sections);
void Restore(const Snapshot& snapshot);

// Value encoding, exposed for tests of bad registry data.
std::vector<BYTE> Encode(const SPropValue& value);
// Decodes into a MAPI block; null when the bytes do not fit the type.
MapiPtr<SPropValue> Decode(ULONG tag, const BYTE* data, size_t size);

}  // namespace profile_store
}  // namespace vn::mapirt
