// The STGM_ mode words: which combinations are valid for a root and for an element, and
// what they allow.
#pragma once

#include "platform/ole/storage_interfaces.h"

namespace vn::storage {

inline constexpr DWORD kAccessMask = 0x00000003;
inline constexpr DWORD kShareMask = 0x00000070;

inline bool CanRead(DWORD mode) { return (mode & kAccessMask) != STGM_WRITE; }
inline bool CanWrite(DWORD mode) { return (mode & kAccessMask) != STGM_READ; }
inline bool IsTransacted(DWORD mode) { return (mode & STGM_TRANSACTED) != 0; }

// Bits outside the known ones, access 3, an unknown share value, CREATE with CONVERT:
// STG_E_INVALIDFLAG.
HRESULT CheckModeWord(DWORD mode);
// A root storage: STG_E_INVALIDFLAG for a bad word, STG_E_INVALIDFUNCTION for STGM_CONVERT.
HRESULT CheckRootMode(DWORD mode, bool creating);
// A stream or storage inside a compound file: STGM_SHARE_EXCLUSIVE, no transacted stream.
HRESULT CheckElementMode(DWORD mode, bool stream);

}  // namespace vn::storage
