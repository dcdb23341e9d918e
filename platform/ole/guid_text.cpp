// GUIDs as text in registry form and new GUIDs.
#include <sys/random.h>

#include <cstring>

#include "platform/ole/com.h"

namespace {

constexpr char16_t kGuidHexDigits[] = u"0123456789ABCDEF";
// Version 4 (random) with the RFC 4122 variant.
constexpr WORD kVersionFieldMask = 0x0FFF;
constexpr WORD kRandomGuidVersion = 0x4000;
constexpr BYTE kVariantMask = 0x3F;
constexpr BYTE kVariantRfc4122 = 0x80;

// Writes a fixed number of digits, high nibble first, and leaves out just past them. 0x4F0E with 4
// digits is shifted by 12, 8, 4 and 0, giving 4, F, 0, E.
void PutHex(OLECHAR*& out, uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *out++ = kGuidHexDigits[(value >> shift) & 0xF];
}

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  // The terminating zero also ends up here, which is what stops ReadHex at the end of a short
  // text.
  return -1;
}

// Needs exactly the given number of digits, and sets *value only when all were valid. Up to 16
// digits fit in the result.
bool ReadHex(const OLECHAR*& in, int digits, uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < digits; ++i) {
    int digit = HexValue(*in++);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<uint64_t>(digit);
  }
  *value = result;
  return true;
}

// Steps forward even on a mismatch, so a caller has to stop at the first false or it could read
// past the terminating zero.
bool Expect(const OLECHAR*& in, OLECHAR c) { return *in++ == c; }

// Parses exactly the braced registry form.
bool ParseBracedGuid(LPCOLESTR text, GUID* guid) {
  const OLECHAR* in = text;
  uint64_t value = 0;
  GUID result{};
  if (!Expect(in, u'{') || !ReadHex(in, 8, &value)) return false;
  result.Data1 = static_cast<DWORD>(value);
  if (!Expect(in, u'-') || !ReadHex(in, 4, &value)) return false;
  result.Data2 = static_cast<WORD>(value);
  if (!Expect(in, u'-') || !ReadHex(in, 4, &value)) return false;
  result.Data3 = static_cast<WORD>(value);
  if (!Expect(in, u'-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The last sixteen digits are split 4 and 12, so the dash stands before the third byte.
    if (i == 2 && !Expect(in, u'-')) return false;
    if (!ReadHex(in, 2, &value)) return false;
    result.Data4[i] = static_cast<BYTE>(value);
  }
  // Text after the closing brace is refused, and *guid is written only once the whole form has
  // matched.
  if (!Expect(in, u'}') || *in != 0) return false;
  *guid = result;
  return true;
}

// The text comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
HRESULT AllocateGuidText(REFGUID guid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, CHARS_IN_GUID);
  return S_OK;
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity) {
  // The form takes 38 characters and a closing zero; a buffer that is too small is left untouched.
  if (buffer == nullptr || capacity < CHARS_IN_GUID) return 0;
  OLECHAR* out = buffer;
  *out++ = u'{';
  PutHex(out, guid.Data1, 8);
  *out++ = u'-';
  PutHex(out, guid.Data2, 4);
  *out++ = u'-';
  PutHex(out, guid.Data3, 4);
  *out++ = u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *out++ = u'-';
    PutHex(out, guid.Data4[i], 2);
  }
  *out++ = u'}';
  *out = 0;
  return CHARS_IN_GUID;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return AllocateGuidText(clsid, text); }

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return AllocateGuidText(iid, text); }

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (iid == nullptr) return E_INVALIDARG;
  // Null text succeeds with IID_NULL, while malformed text also stores IID_NULL but fails, so the
  // result code is what tells them apart.
  if (text == nullptr) {
    *iid = IID_NULL;
    return S_OK;
  }
  if (ParseBracedGuid(text, iid)) return S_OK;
  *iid = IID_NULL;
  return E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  BYTE bytes[sizeof(GUID)];
  size_t filled = 0;
  // getrandom may give fewer bytes than asked for, so the loop goes on from where the last call
  // ended.
  while (filled < sizeof(bytes)) {
    ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) return E_FAIL;
    filled += static_cast<size_t>(got);
  }
  std::memcpy(guid, bytes, sizeof(GUID));
  // A random 0xABCD becomes 0x0BCD, then 0x4BCD. In the same way a first Data4 byte of 0xFF
  // becomes 0xBF below.
  guid->Data3 = static_cast<WORD>((guid->Data3 & kVersionFieldMask) | kRandomGuidVersion);
  guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & kVariantMask) | kVariantRfc4122);
  return S_OK;
}
