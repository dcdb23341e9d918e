// What a profile holds: its instance section, its service sections and the provider
// sections of each service, read from the registry.
#include "mapi/runtime/runtime_internal.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace vn::mapirt {

std::string UidKey(const MAPIUID& uid) { return std::string(reinterpret_cast<const char*>(uid.ab), sizeof uid.ab); }

MAPIUID NewRandomUid() {
  GUID guid{};
  CoCreateGuid(&guid);
  MAPIUID uid;
  std::memcpy(uid.ab, &guid, sizeof uid.ab);
  return uid;
}

WideString SectionText(const WideString& profile, const MAPIUID& section, ULONG wideTag) {
  PropertyBag bag;
  if (FAILED(profile_store::Load(profile, section, &bag))) return WideString();
  const SPropValue* value = bag.Find(PROP_ID(wideTag));
  if (value == nullptr) return WideString();
  if (PROP_TYPE(value->ulPropTag) == PT_UNICODE) return WideString(value->Value.lpszW);
  if (PROP_TYPE(value->ulPropTag) != PT_STRING8) return WideString();
  WideString text;
  for (const char* c = value->Value.lpszA; *c != 0; ++c) text.push_back(static_cast<unsigned char>(*c));
  return text;
}

std::vector<BYTE> SectionBinary(const WideString& profile, const MAPIUID& section, ULONG tag) {
  MapiPtr<SPropValue> value = ReadSectionValue(profile, section, tag);
  if (!value) return {};
  return std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
}

ULONG SectionNumber(const WideString& profile, const MAPIUID& section, ULONG tag) {
  MapiPtr<SPropValue> value = ReadSectionValue(profile, section, tag);
  return value ? value->Value.ul : 0;
}

std::vector<MAPIUID> ProfileServices(const WideString& profile) {
  std::vector<std::pair<ULONG, MAPIUID>> found;
  for (const MAPIUID& uid : profile_store::Sections(profile)) {
    PropertyBag bag;
    if (FAILED(profile_store::Load(profile, uid, &bag))) continue;
    const SPropValue* serviceUid = bag.Find(PROP_ID(PR_SERVICE_UID));
    if (serviceUid == nullptr || serviceUid->ulPropTag != PR_SERVICE_UID || bag.Find(PROP_ID(PR_PROVIDER_UID)) ||
        serviceUid->Value.bin.cb != sizeof(MAPIUID) ||
        std::memcmp(serviceUid->Value.bin.lpb, uid.ab, sizeof uid.ab) != 0)
      continue;
    const SPropValue* ordinal = bag.Find(PROP_ID(PR_PROVIDER_ORDINAL));
    found.emplace_back(ordinal != nullptr && ordinal->ulPropTag == PR_PROVIDER_ORDINAL ? ordinal->Value.ul : 0, uid);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MAPIUID> services;
  for (const auto& entry : found) services.push_back(entry.second);
  return services;
}

std::vector<MAPIUID> ServiceProviders(const WideString& profile, const MAPIUID& service) {
  const std::vector<BYTE> list = SectionBinary(profile, service, PR_STORE_PROVIDERS);
  std::vector<MAPIUID> providers;
  for (size_t at = 0; at + sizeof(MAPIUID) <= list.size(); at += sizeof(MAPIUID)) {
    MAPIUID uid;
    std::memcpy(uid.ab, list.data() + at, sizeof uid.ab);
    providers.push_back(uid);
  }
  return providers;
}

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
