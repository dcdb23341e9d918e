// What a profile holds: its instance section, its service sections and the provider
// sections of each service, read from the registry.
#include "mapi/runtime/runtime_internal.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace vn::mapirt {

// The explicit length keeps zero bytes inside the UID. The result is 16 raw bytes to compare or
// look up by, not text to show.
std::string UidKey(const MAPIUID& uid) { return std::string(reinterpret_cast<const char*>(uid.ab), sizeof uid.ab); }

MAPIUID NewRandomUid() {
  GUID guid{};
  CoCreateGuid(&guid);
  MAPIUID uid;
  std::memcpy(uid.ab, &guid, sizeof uid.ab);
  return uid;
}

// The lookup is by property id, so a value stored in either string width is found. Another type,
// or no value, gives an empty text.
WideString BagText(const PropertyBag& bag, ULONG wideTag) {
  const SPropValue* value = bag.Find(PROP_ID(wideTag));
  if (value == nullptr) return WideString();
  if (PROP_TYPE(value->ulPropTag) == PT_UNICODE) return WideString(value->Value.lpszW);
  if (PROP_TYPE(value->ulPropTag) != PT_STRING8) return WideString();
  WideString text;
  // Each byte becomes the code unit of the same number, without a code page: 0xE9 becomes U+00E9.
  // The cast to unsigned char keeps a signed char from turning it into 0xFFE9.
  for (const char* c = value->Value.lpszA; *c != 0; ++c) text.push_back(static_cast<unsigned char>(*c));
  return text;
}

// The whole tag must match, type included. A result of 0 may mean a stored zero, no value or
// another type.
ULONG BagNumber(const PropertyBag& bag, ULONG tag) {
  const SPropValue* value = bag.Find(PROP_ID(tag));
  return value != nullptr && value->ulPropTag == tag ? value->Value.ul : 0;
}

WideString SectionText(const WideString& profile, const MAPIUID& section, ULONG wideTag) {
  PropertyBag bag;
  if (FAILED(profile_store::Load(profile, section, &bag))) return WideString();
  return BagText(bag, wideTag);
}

// The tag must name PT_BINARY: ReadSectionValue checks the type against the tag, and the bytes are
// then read through the binary member without a further test.
std::vector<BYTE> SectionBinary(const WideString& profile, const MAPIUID& section, ULONG tag) {
  MapiPtr<SPropValue> value = ReadSectionValue(profile, section, tag);
  if (!value) return {};
  return std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
}

ULONG SectionNumber(const WideString& profile, const MAPIUID& section, ULONG tag) {
  MapiPtr<SPropValue> value = ReadSectionValue(profile, section, tag);
  return value ? value->Value.ul : 0;
}

// A service section names itself: its PR_SERVICE_UID equals the UID of its own key. A section that
// also has PR_PROVIDER_UID does not count. The size is compared first, so memcmp reads no more
// than the value holds.
bool IsServiceSection(const MAPIUID& uid, const PropertyBag& bag) {
  const SPropValue* serviceUid = bag.Find(PROP_ID(PR_SERVICE_UID));
  return serviceUid != nullptr && serviceUid->ulPropTag == PR_SERVICE_UID && bag.Find(PROP_ID(PR_PROVIDER_UID)) == nullptr &&
         serviceUid->Value.bin.cb == sizeof(MAPIUID) && std::memcmp(serviceUid->Value.bin.lpb, uid.ab, sizeof uid.ab) == 0;
}

bool IsProfileService(const WideString& profile, const MAPIUID& uid) {
  PropertyBag bag;
  return SUCCEEDED(profile_store::Load(profile, uid, &bag)) && IsServiceSection(uid, bag);
}

std::vector<std::pair<MAPIUID, PropertyBag>> ProfileServiceSections(const WideString& profile) {
  std::vector<std::pair<MAPIUID, PropertyBag>> services;
  for (auto& section : profile_store::LoadSections(profile)) {
    if (IsServiceSection(section.first, section.second)) services.push_back(std::move(section));
  }
  // A missing ordinal counts as 0 and comes first, and the stable sort keeps sections with equal
  // ordinals in the order they were read. Ordinals 2, none and 1 give none, 1, 2.
  std::stable_sort(services.begin(), services.end(), [](const auto& a, const auto& b) {
    return BagNumber(a.second, PR_PROVIDER_ORDINAL) < BagNumber(b.second, PR_PROVIDER_ORDINAL);
  });
  return services;
}

std::vector<MAPIUID> ProfileServices(const WideString& profile) {
  std::vector<MAPIUID> services;
  for (const auto& section : ProfileServiceSections(profile)) services.push_back(section.first);
  return services;
}

std::vector<MAPIUID> ServiceProviders(const WideString& profile, const MAPIUID& service) {
  const std::vector<BYTE> list = SectionBinary(profile, service, PR_STORE_PROVIDERS);
  std::vector<MAPIUID> providers;
  // The list is UIDs packed end to end, and their order is kept. A remainder shorter than a UID is
  // ignored: 40 bytes give two providers.
  for (size_t at = 0; at + sizeof(MAPIUID) <= list.size(); at += sizeof(MAPIUID)) {
    MAPIUID uid;
    std::memcpy(uid.ab, list.data() + at, sizeof uid.ab);
    providers.push_back(uid);
  }
  return providers;
}

// Each call writes a new random search key. The first failure ends the writing, so a search key
// can be stored without the name.
HRESULT WriteProfileInstance(const WideString& profile) {
  const MAPIUID searchKey = NewRandomUid();
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_SEARCH_KEY;
  values[0].Value.bin.cb = sizeof searchKey.ab;
  values[0].Value.bin.lpb = const_cast<LPBYTE>(searchKey.ab);
  values[1].ulPropTag = PR_PROFILE_NAME_W;
  values[1].Value.lpszW = const_cast<LPWSTR>(profile.c_str());
  for (const SPropValue& value : values) {
    const HRESULT hr = profile_store::Write(profile, MUID_PROFILE_INSTANCE, value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace vn::mapirt
