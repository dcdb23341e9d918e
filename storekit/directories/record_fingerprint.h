// ItemRecordFingerprint: a 64-bit fingerprint of every byte of an item record, by which what
// was read from a record is known again for the very same bytes without keeping them.
#pragma once

#include <cstdint>

#include "platform/mapi.h"

// Never kNoRecordFingerprint, which stands for one not taken yet.
uint64_t ItemRecordFingerprint(const BYTE* record, ULONG length);

inline constexpr uint64_t kNoRecordFingerprint = 0;
