/*
 * Builds complete BMP and ICO files in memory from DIB rows. Each encoder checks its sizes through
 * ImageBytes before touching the output, then clears it and appends headers and pixels in file
 * order. Offsets and lengths are worked out beforehand, so nothing is patched afterwards. Colour
 * rows are copied as they come; the icon's 1-bit mask is the one part converted here.
 */
#include "ole/picture_files.h"

#include <limits>

namespace vnp {
namespace {

constexpr WORD kBmpSignature = 0x4D42;  // "BM"
constexpr DWORD kFileHeaderBytes = 14;
constexpr DWORD kInfoHeaderBytes = 40;
constexpr WORD kBmpBitCount = 24;
constexpr WORD kIconBitCount = 32;
constexpr WORD kMaskBitCount = 1;
constexpr DWORD kCompressionRgb = 0;  // BI_RGB
constexpr WORD kIconResourceType = 1;
constexpr DWORD kIconDirBytes = 6;
constexpr DWORD kIconDirEntryBytes = 16;
constexpr LONG kMaxIconSide = 256;  // written as 0 in the directory entry
constexpr BYTE kWhite = 0xFF;

// Low byte first on any machine, as these formats require: 0x4D42 goes out as 42 4D.
void PutWord(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}

void PutDword(std::vector<BYTE>& out, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(value >> shift));
}

void PutInfoHeader(std::vector<BYTE>& out, LONG width, LONG height, WORD bitCount, DWORD imageBytes) {
  PutDword(out, kInfoHeaderBytes);
  PutDword(out, static_cast<DWORD>(width));
  PutDword(out, static_cast<DWORD>(height));  // positive: rows bottom-up
  PutWord(out, 1);                            // planes
  PutWord(out, bitCount);
  PutDword(out, kCompressionRgb);
  PutDword(out, imageBytes);
  PutDword(out, 0);  // pixels per metre, x: unspecified
  PutDword(out, 0);  // pixels per metre, y
  PutDword(out, 0);  // colours used: all
  PutDword(out, 0);  // colours important: all
}

// The image size, or false when it does not fit a 32-bit size field with room for headers.
bool ImageBytes(LONG width, LONG height, WORD bitCount, ULONGLONG* bytes) {
  // A negative side would become a huge unsigned number in the row calculation.
  if (width <= 0 || height <= 0) return false;
  *bytes = DibRowBytes(width, bitCount) * static_cast<ULONGLONG>(height);
  return *bytes <= std::numeric_limits<DWORD>::max() - 1024;
}

}  // namespace

// Five pixels at 24 bits are 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes, one of them
// padding. The sum is done in 64 bits so that a large width cannot overflow.
ULONGLONG DibRowBytes(LONG width, WORD bitCount) {
  return (static_cast<ULONGLONG>(width) * bitCount + 31) / 32 * 4;
}

bool EncodeBmpFile(LONG width, LONG height, const std::vector<BYTE>& rows24, std::vector<BYTE>* file) {
  ULONGLONG imageBytes = 0;
  if (!ImageBytes(width, height, kBmpBitCount, &imageBytes) || rows24.size() < imageBytes) return false;
  // 14 + 40 = 54: the pixels follow the headers directly, as a 24-bit image needs no colour table.
  const DWORD pixelOffset = kFileHeaderBytes + kInfoHeaderBytes;
  std::vector<BYTE>& out = *file;
  out.clear();
  out.reserve(pixelOffset + imageBytes);
  PutWord(out, kBmpSignature);
  PutDword(out, static_cast<DWORD>(pixelOffset + imageBytes));
  PutWord(out, 0);
  PutWord(out, 0);
  PutDword(out, pixelOffset);
  PutInfoHeader(out, width, height, kBmpBitCount, static_cast<DWORD>(imageBytes));
  // Bytes in rows24 beyond the image size are left out, so the file matches the length in its
  // header.
  out.insert(out.end(), rows24.begin(), rows24.begin() + static_cast<std::ptrdiff_t>(imageBytes));
  return true;
}

bool EncodeIcoFile(LONG width, LONG height, const std::vector<BYTE>& rows32, const std::vector<BYTE>& maskRows24,
                   std::vector<BYTE>* file) {
  ULONGLONG colourBytes = 0, maskBytes = 0, maskSourceBytes = 0;
  // All checks come before the output is cleared, so *file keeps its contents when false is
  // returned.
  if (width > kMaxIconSide || height > kMaxIconSide || !ImageBytes(width, height, kIconBitCount, &colourBytes) ||
      !ImageBytes(width, height, kMaskBitCount, &maskBytes) ||
      !ImageBytes(width, height, kBmpBitCount, &maskSourceBytes) || rows32.size() < colourBytes ||
      maskRows24.size() < maskSourceBytes) {
    return false;
  }
  const DWORD imageOffset = kIconDirBytes + kIconDirEntryBytes;
  // For a 32 by 32 icon this is 40 + 4096 + 128 = 4264 bytes, starting at offset 22.
  const DWORD resourceBytes = static_cast<DWORD>(kInfoHeaderBytes + colourBytes + maskBytes);
  std::vector<BYTE>& out = *file;
  out.clear();
  out.reserve(imageOffset + resourceBytes);
  PutWord(out, 0);  // reserved
  PutWord(out, kIconResourceType);
  PutWord(out, 1);  // one image
  out.push_back(static_cast<BYTE>(width == kMaxIconSide ? 0 : width));
  out.push_back(static_cast<BYTE>(height == kMaxIconSide ? 0 : height));
  out.push_back(0);  // colour count: not palettised
  out.push_back(0);  // reserved
  PutWord(out, 1);   // planes
  PutWord(out, kIconBitCount);
  PutDword(out, resourceBytes);
  PutDword(out, imageOffset);
  // The icon image's header counts the colour rows and the mask rows together.
  PutInfoHeader(out, width, height * 2, kIconBitCount, static_cast<DWORD>(colourBytes + maskBytes));
  out.insert(out.end(), rows32.begin(), rows32.begin() + static_cast<std::ptrdiff_t>(colourBytes));
  const ULONGLONG maskRow = DibRowBytes(width, kMaskBitCount);
  const ULONGLONG sourceRow = DibRowBytes(width, kBmpBitCount);
  for (LONG y = 0; y < height; ++y) {
    // Starting from zeros makes each pixel opaque until it is found white, and clears the padding
    // bits.
    std::vector<BYTE> row(maskRow, 0);
    // Rows are found by their padded length; stepping by width * 3 would drift whenever a row has
    // padding.
    const BYTE* source = maskRows24.data() + y * sourceRow;
    for (LONG x = 0; x < width; ++x) {
      const BYTE* pixel = source + x * 3;
      // All three bytes must be full white; a nearly white pixel stays opaque.
      if (pixel[0] == kWhite && pixel[1] == kWhite && pixel[2] == kWhite) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in row[1].
        row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return true;
}

}  // namespace vnp
