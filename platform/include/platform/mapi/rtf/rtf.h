// Compressed RTF (PR_RTF_COMPRESSED): the stream wrapper that decompresses on read and
// compresses on commit, and the synchronisation of the plain-text body with the RTF.
#pragma once

#include "platform/mapi/base/interfaces.h"

// Header magic values of a compressed RTF stream.
constexpr ULONG dwMagicCompressedRTF = 0x75465A4C;    // "LZFu"
constexpr ULONG dwMagicUncompressedRTF = 0x414C454D;  // "MELA"

// Without MAPI_MODIFY the returned stream reads the decompressed RTF of lpCompressedRTFStream
// (MAPI_E_CORRUPT_DATA when it is malformed). With MAPI_MODIFY it starts empty and, on
// Commit, replaces the content of lpCompressedRTFStream with what was written: compressed,
// or in the uncompressed "MELA" form when STORE_UNCOMPRESSED_RTF is also given.
extern "C" HRESULT WrapCompressedRTFStream(LPSTREAM lpCompressedRTFStream, ULONG ulFlags,
                                           LPSTREAM* lpUncompressedRTFStream);

// RTF_SYNC_RTF_CHANGED: the plain body (PR_BODY) is regenerated from PR_RTF_COMPRESSED.
// RTF_SYNC_BODY_CHANGED: PR_RTF_COMPRESSED is regenerated from PR_BODY when their texts differ.
// Either way PR_RTF_IN_SYNC becomes TRUE. *lpfMessageUpdated says whether a property was
// written; the caller saves the message.
extern "C" HRESULT RTFSync(LPMESSAGE lpMessage, ULONG ulFlags, BOOL* lpfMessageUpdated);
