// Arbitrary bytes as a compressed RTF blob: decoding must fail cleanly or give exactly the
// stated raw size; what decodes must survive our own compression, and its text extraction
// must not misbehave. Each input is also decoded with its CRC made right, so that the token
// decoder is reached by more than the rare input with a matching CRC, and fed to the RTF
// reader directly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mapi/rtf/rtf_codec.h"
#include "platform/mapi/rtf/rtf_text.h"

namespace {

constexpr size_t kRawSizeOffset = 4;
constexpr size_t kCrcOffset = 12;

ULONG ReadLe32(const uint8_t* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
         (static_cast<ULONG>(p[3]) << 24);
}

void CheckBlob(const uint8_t* data, size_t size) {
  std::vector<BYTE> rtf;
  if (vnp::mapi::DecompressRtf(data, size, &rtf) != 0) return;
  if (rtf.size() != ReadLe32(data + kRawSizeOffset)) std::abort();
  const std::vector<BYTE> again = vnp::mapi::CompressRtf(rtf.data(), rtf.size());
  std::vector<BYTE> back;
  if (vnp::mapi::DecompressRtf(again.data(), again.size(), &back) != 0 || back != rtf) std::abort();
  (void)vnp::mapi::PlainTextFromRtf(rtf.data(), rtf.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckBlob(data, size);
  if (size >= vnp::mapi::kRtfHeaderSize) {
    std::vector<uint8_t> fixed(data, data + size);
    const ULONG crc = vnp::mapi::RtfCrc(fixed.data() + vnp::mapi::kRtfHeaderSize, size - vnp::mapi::kRtfHeaderSize);
    for (int i = 0; i < 4; ++i) fixed[kCrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
    CheckBlob(fixed.data(), fixed.size());
  }
  (void)vnp::mapi::PlainTextFromRtf(data, size);
  return 0;
}
