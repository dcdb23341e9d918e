// The compressed RTF format: the "LZFu" codec with its preset dictionary and CRC, and the
// stored "MELA" form. Bytes in, bytes out; the stream wrapper and RTFSync build on it.
#pragma once

#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp::mapi {

constexpr size_t kRtfHeaderSize = 16;

// The CRC of the format: the reflected table of polynomial 0xEDB88320, initial value 0 and
// no final inversion. Continue a running CRC by passing it back in.
ULONG RtfCrc(const BYTE* data, size_t size, ULONG crc = 0);

// Decodes a whole compressed RTF blob (either form). MAPI_E_CORRUPT_DATA for a short or
// unknown header, sizes that do not fit the blob, a CRC mismatch, an input that ends
// before the end marker, or output that differs from the stated raw size; nothing is
// read beyond the blob and nothing written beyond the stated raw size.
HRESULT DecompressRtf(const BYTE* blob, size_t size, std::vector<BYTE>* rtf);

// Encodes RTF as an "LZFu" blob: header with sizes and CRC, then the token runs.
std::vector<BYTE> CompressRtf(const BYTE* rtf, size_t size);
// The stored form: the header with "MELA" and CRC 0, then the bytes as they are.
std::vector<BYTE> StoreRtfUncompressed(const BYTE* rtf, size_t size);

}  // namespace vnp::mapi
