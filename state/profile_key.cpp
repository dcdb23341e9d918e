/*
 * Builds the text key of a profile. The two MakeProfileKey functions differ only in how they open
 * the profile instance section; both pass it to FormatProfileChecksum and then release it. Each
 * function writes the bare prefix first, so the buffer, which must hold kProfileKeyChars, is a
 * terminated string even on failure.
 */
#include "state/profile_key.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr ULONG kChecksumSums = 4;

}  // namespace

// Bytes 1, 2, 3, 4, 5 give sums 10 (1+0+5+4), 3, 5 and 7, hence 0x0705030A. No bytes give 0.
ULONG ProfileChecksum(const BYTE* bytes, ULONG count) {
  BYTE sums[kChecksumSums] = {};
  for (ULONG i = 0; i < count; ++i) sums[i % kChecksumSums] = static_cast<BYTE>(sums[i % kChecksumSums] + bytes[i] + i);
  return static_cast<ULONG>(sums[0]) | static_cast<ULONG>(sums[1]) << 8 | static_cast<ULONG>(sums[2]) << 16 |
         static_cast<ULONG>(sums[3]) << 24;
}

HRESULT FormatProfileChecksum(IProfSect* section, char* key) {
  std::snprintf(key, kProfileKeyChars, "%s", kProfileKeyPrefix);
  if (!section) return E_INVALIDARG;
  SizedSPropTagArray(1, tags) = {1, {PR_SEARCH_KEY}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  // A missing property comes back as an error-typed tag with a success-class warning, so the tag
  // comparison below is what detects it. %X does not pad: 0x0705030A is appended as "705030A".
  const HRESULT hr = section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  // A profile without a search key (a warning of the read) keeps the bare prefix.
  if (SUCCEEDED(hr) && values && count == 1 && values[0].ulPropTag == PR_SEARCH_KEY && values[0].Value.bin.lpb)
    std::snprintf(key, kProfileKeyChars, "%s%X", kProfileKeyPrefix,
                  ProfileChecksum(values[0].Value.bin.lpb, values[0].Value.bin.cb));
  // Freed whatever the result, since a read without a search key can still return an array.
  if (values) MAPIFreeBuffer(values);
  return hr;
}

HRESULT MakeProfileKeyFromProviderAdmin(IProviderAdmin* providerAdmin, char* key) {
  std::snprintf(key, kProfileKeyChars, "%s", kProfileKeyPrefix);
  if (!providerAdmin) return E_INVALIDARG;
  IProfSect* section = nullptr;
  HRESULT hr = providerAdmin->OpenProfileSection(const_cast<LPMAPIUID>(&MUID_PROFILE_INSTANCE), nullptr, 0, &section);
  if (FAILED(hr)) return hr;
  hr = FormatProfileChecksum(section, key);
  section->Release();
  return hr;
}

HRESULT MakeProfileKeyFromSupport(IMAPISupport* support, char* key) {
  std::snprintf(key, kProfileKeyChars, "%s", kProfileKeyPrefix);
  if (!support) return E_INVALIDARG;
  IProfSect* section = nullptr;
  HRESULT hr = support->OpenProfileSection(const_cast<LPMAPIUID>(&MUID_PROFILE_INSTANCE), 0, &section);
  if (FAILED(hr)) return hr;
  hr = FormatProfileChecksum(section, key);
  section->Release();
  return hr;
}
