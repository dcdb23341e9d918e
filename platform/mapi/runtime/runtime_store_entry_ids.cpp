// Store entry identifiers as clients see them: the provider's own identifier wrapped with
// the name of the provider library (flags, the wrapper UID, version, flag, the 8-bit name
// with its terminator padded to a 4-byte boundary, then the provider's bytes).
#include "mapi/runtime/runtime_internal.h"

#include <cstring>

namespace vn::mapirt {

namespace {
// Builds and parses the wrapped form of a store identifier, which carries the provider library's
// name ahead of the provider's own bytes. WrapStoreId works out from the name length where those
// bytes start, and UnwrapStoreEntryId repeats the same calculation, so both must keep using
// kDllNameOffset and PaddedEnd alike. The exported WrapStoreEntryID only turns the caller's name
// into 8-bit text and hands over to WrapStoreId.
constexpr size_t kWrapVersionOffset = kEntryIdHeaderSize;  // 20
constexpr size_t kFlagOffset = kWrapVersionOffset + 1;     // 21
constexpr size_t kDllNameOffset = kFlagOffset + 1;     // 22
constexpr size_t kWrapAlignment = 4;
constexpr size_t kMaxDllName = 259;

// Rounds up to a multiple of 4 and leaves a multiple alone: 31 becomes 32, 32 stays 32.
size_t PaddedEnd(size_t end) { return (end + kWrapAlignment - 1) / kWrapAlignment * kWrapAlignment; }
}  // namespace

bool ProviderUidOf(ULONG cb, const ENTRYID* entryId, MAPIUID* uid) {
  if (entryId == nullptr || cb < kEntryIdHeaderSize) return false;
  std::memcpy(uid->ab, reinterpret_cast<const BYTE*>(entryId) + kProviderUidOffset, sizeof uid->ab);
  return true;
}

bool UnwrapStoreEntryId(ULONG cb, const ENTRYID* entryId, UnwrappedStoreId* unwrapped) {
  MAPIUID uid;
  if (!ProviderUidOf(cb, entryId, &uid) || !IsEqualMAPIUID(&uid, &MUID_STORE_WRAP) || cb <= kDllNameOffset)
    return false;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(entryId);
  const BYTE* name = bytes + kDllNameOffset;
  // The search stops at cb, so a name with no terminator inside the identifier is refused. The
  // size check above keeps this unsigned length from wrapping.
  const void* terminator = std::memchr(name, 0, cb - kDllNameOffset);
  if (terminator == nullptr) return false;
  const size_t nameLength = static_cast<const BYTE*>(terminator) - name;
  if (nameLength == 0 || nameLength > kMaxDllName) return false;
  const size_t start = PaddedEnd(kDllNameOffset + nameLength + 1);
  // At least one provider byte must follow the padding: an 8-letter name ends at 22 + 8 + 1 = 31,
  // pads to 32, and needs cb of 33 or more.
  if (start >= cb) return false;
  unwrapped->dllName.assign(reinterpret_cast<const char*>(name), nameLength);
  // Points into the caller's identifier, so it must not outlive that buffer.
  unwrapped->providerPart = bytes + start;
  unwrapped->providerPartSize = static_cast<ULONG>(cb - start);
  return true;
}

HRESULT WrapStoreId(const std::string& dllName, ULONG cb, const ENTRYID* entryId, ULONG* cbOut, LPENTRYID* out) {
  if (cbOut == nullptr || out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *cbOut = 0;
  *out = nullptr;
  // A zero inside the name would end it early on unwrapping and shift the computed start of the
  // provider's bytes.
  if (entryId == nullptr || cb == 0 || dllName.empty() || dllName.size() > kMaxDllName ||
      dllName.find('\0') != std::string::npos)
    return MAPI_E_INVALID_PARAMETER;
  const size_t start = PaddedEnd(kDllNameOffset + dllName.size() + 1);
  const size_t total = start + cb;
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(total), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  BYTE* bytes = static_cast<BYTE*>(block);
  // Supplies the flags, version, flag, name terminator and padding, none of which is written
  // below.
  std::memset(bytes, 0, start);
  std::memcpy(bytes + kProviderUidOffset, MUID_STORE_WRAP.ab, sizeof(MAPIUID));
  std::memcpy(bytes + kDllNameOffset, dllName.data(), dllName.size());
  std::memcpy(bytes + start, entryId, cb);
  *cbOut = static_cast<ULONG>(total);
  *out = reinterpret_cast<LPENTRYID>(bytes);
  return S_OK;
}

}  // namespace vn::mapirt

extern "C" HRESULT WrapStoreEntryID(ULONG ulFlags, LPTSTR lpszDLLName, ULONG cbOrigEntry, LPENTRYID lpOrigEntry,
                                    ULONG* lpcbWrappedEntry, LPENTRYID* lppWrappedEntry) {
  if (lpszDLLName == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::string name;
  if (ulFlags & MAPI_UNICODE) {
    for (const WCHAR* c = lpszDLLName; *c != 0; ++c) {
      // Narrowing a larger code unit to one byte would change the name.
      if (*c >= 0x80) return MAPI_E_INVALID_PARAMETER;
      name.push_back(static_cast<char>(*c));
    }
  } else {
    name = reinterpret_cast<const char*>(lpszDLLName);
  }
  return vn::mapirt::WrapStoreId(name, cbOrigEntry, lpOrigEntry, lpcbWrappedEntry, lppWrappedEntry);
}
