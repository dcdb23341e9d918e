/*
 * Validates STGM_ mode words before anything is opened. CheckModeWord rejects malformed words, and
 * the root and element checks run it first, then add their own limits.
 */
#include "storage/storage_modes.h"

namespace vn::storage {

namespace {
constexpr DWORD kKnownBits = kAccessMask | kShareMask | STGM_PRIORITY | STGM_TRANSACTED | STGM_SIMPLE |
                             STGM_DIRECT_SWMR | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_CREATE | STGM_CONVERT |
                             STGM_DELETEONRELEASE;
}  // namespace

HRESULT CheckModeWord(DWORD mode) {
  if (mode & ~kKnownBits) return STG_E_INVALIDFLAG;
  if ((mode & kAccessMask) == kAccessMask) return STG_E_INVALIDFLAG;
  // Share values step by 0x10 up to STGM_SHARE_DENY_NONE (0x40), so 0x50 to 0x70 are refused while
  // 0, no share bits, passes.
  if ((mode & kShareMask) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if ((mode & STGM_CREATE) && (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  return S_OK;
}

HRESULT CheckRootMode(DWORD mode, bool creating) {
  HRESULT hr = CheckModeWord(mode);
  if (FAILED(hr)) return hr;
  if (mode & STGM_CONVERT) return STG_E_INVALIDFUNCTION;
  if (creating && !CanWrite(mode)) return STG_E_INVALIDFLAG;
  // Priority mode is accepted only for read-only access.
  if ((mode & STGM_PRIORITY) && CanWrite(mode)) return STG_E_INVALIDFLAG;
  return S_OK;
}

HRESULT CheckElementMode(DWORD mode, bool stream) {
  HRESULT hr = CheckModeWord(mode);
  if (FAILED(hr)) return hr;
  // Zero share bits are not enough for an element: exclusive sharing must be spelled out.
  if ((mode & kShareMask) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  if (stream && IsTransacted(mode)) return STG_E_INVALIDFLAG;
  if (mode & (STGM_DELETEONRELEASE | STGM_CONVERT | STGM_PRIORITY)) return STG_E_INVALIDFUNCTION;
  return S_OK;
}

}  // namespace vn::storage
