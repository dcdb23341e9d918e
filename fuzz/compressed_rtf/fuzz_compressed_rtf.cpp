// Arbitrary bytes as a compressed RTF blob: decoding must fail cleanly or give at most the
// stated raw size; what decodes must survive our own compression, and its text extraction
// must not misbehave. The raw bytes are also fed to the RTF reader directly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mapi/rtf_codec.h"
#include "mapi/rtf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> rtf;
  if (vnp::mapi::DecompressRtf(data, size, &rtf) == 0) {
    const ULONG stated = size >= 8 ? static_cast<ULONG>(data[4] | (data[5] << 8) | (data[6] << 16) |
                                                        (static_cast<ULONG>(data[7]) << 24))
                                   : 0;
    if (rtf.size() != stated) std::abort();
    const std::vector<BYTE> again = vnp::mapi::CompressRtf(rtf.data(), rtf.size());
    std::vector<BYTE> back;
    if (vnp::mapi::DecompressRtf(again.data(), again.size(), &back) != 0 || back != rtf) std::abort();
    (void)vnp::mapi::PlainTextFromRtf(rtf.data(), rtf.size());
  }
  (void)vnp::mapi::PlainTextFromRtf(data, size);
  return 0;
}
