/*
 * Turns packed DIBs, with header, palette and pixels in one block, into 32-bit surfaces, adding a
 * 1-bit mask for icon images. It also locates the pixels inside such a block and lists the entries
 * of an icon group. Sizes are checked against the block before the pixel loops index it directly.
 * Failure gives false or an empty list, and a decoded image is meant for use only after true.
 */
#include "win32/gdi/dib_images.h"

#include <cstring>

namespace vnp {
namespace {

constexpr WORD kIconGroupType = 1;
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
constexpr int kMaxImageDimension = 4096;
constexpr int kFullSizeInDirectory = 256;  // a 0 width or height byte

template <class T>
bool ReadAt(const BYTE* data, size_t size, size_t offset, T* value) {
  // Testing offset first keeps size - offset from wrapping below zero. The copy also avoids
  // reading a T from an unaligned address.
  if (offset > size || size - offset < sizeof(T)) return false;
  std::memcpy(value, data + offset, sizeof(T));
  return true;
}

// DIB rows are padded to 32 bits: 10 pixels at 24 bits are 240 bits, or 30 bytes, and take 32.
size_t RowBytes(int width, int bitsPerPixel) { return (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4; }

}  // namespace

bool DecodePackedDib(const BYTE* data, size_t size, bool iconImage, DecodedImage* image) {
  BITMAPINFOHEADER header;
  if (data == nullptr || !ReadAt(data, size, 0, &header) || header.biSize < sizeof(BITMAPINFOHEADER) ||
      header.biSize > size || header.biCompression != BI_RGB || header.biPlanes != 1) {
    return false;
  }
  int bits = header.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  bool topDown = header.biHeight < 0 && !iconImage;
  // Widening before the negation matters for the smallest 32-bit height, whose positive value does
  // not fit in 32 bits.
  long long fullHeight = header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight;
  // An icon's header height covers the colour rows and the mask rows together, so 64 means an
  // image 32 rows high.
  long long height = iconImage ? fullHeight / 2 : fullHeight;
  int width = header.biWidth;
  if (width <= 0 || height <= 0 || width > kMaxImageDimension || height > kMaxImageDimension) return false;
  size_t paletteCount = 0;
  if (bits <= 8) {
    // Zero means a full palette, 16 entries at 4 bits. A smaller count is allowed, a larger one is
    // not.
    paletteCount = header.biClrUsed != 0 ? header.biClrUsed : (size_t{1} << bits);
    if (paletteCount > (size_t{1} << bits)) return false;
  }
  size_t paletteOffset = header.biSize;
  size_t pixelOffset = paletteOffset + paletteCount * sizeof(RGBQUAD);
  size_t colorRow = RowBytes(width, bits);
  size_t maskRow = RowBytes(width, 1);
  size_t rows = static_cast<size_t>(height);
  size_t needed = pixelOffset + colorRow * rows + (iconImage ? maskRow * rows : 0);
  // Once this passes, the row loops below stay within the block without testing each pixel.
  if (pixelOffset > size || needed > size) return false;

  image->color = Surface::Make(width, static_cast<int>(height), 32, true, true);
  if (!image->color) return false;
  const BYTE* palette = data + paletteOffset;
  for (size_t row = 0; row < rows; ++row) {
    // Rows are normally stored bottom up: of 32 rows, output row 0 comes from stored row 31.
    size_t sourceRow = topDown ? row : rows - 1 - row;
    const BYTE* in = data + pixelOffset + sourceRow * colorRow;
    for (int x = 0; x < width; ++x) {
      COLORREF color;
      if (bits >= 24) {
        const BYTE* pixel = in + static_cast<size_t>(x) * (bits / 8);
        // Pixels are stored blue, green, red; a fourth byte at 32 bits is ignored.
        color = RGB(pixel[2], pixel[1], pixel[0]);
      } else {
        size_t bitOffset = static_cast<size_t>(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 gives shift 4 and x = 1
        // gives shift 0, the low half of the same byte.
        int shift = 8 - bits - static_cast<int>(bitOffset % 8);
        size_t index = (in[bitOffset / 8] >> shift) & ((1 << bits) - 1);
        // A palette shorter than the bit depth allows can be overrun by a pixel value, which fails
        // the whole decode.
        if (index >= paletteCount) return false;
        const BYTE* entry = palette + index * sizeof(RGBQUAD);
        color = RGB(entry[2], entry[1], entry[0]);
      }
      image->color->SetPixel(x, static_cast<int>(row), color);
    }
  }
  if (iconImage) {
    image->mask = Surface::Make(width, static_cast<int>(height), 1, true, true);
    if (!image->mask) return false;
    const BYTE* maskBits = data + pixelOffset + colorRow * rows;
    for (size_t row = 0; row < rows; ++row) {
      const BYTE* in = maskBits + (rows - 1 - row) * maskRow;
      for (int x = 0; x < width; ++x) {
        // A set mask bit means transparent and becomes white in the mask surface.
        bool transparent = (in[x / 8] & (0x80 >> (x % 8))) != 0;
        image->mask->SetPixel(x, static_cast<int>(row), transparent ? RGB(255, 255, 255) : RGB(0, 0, 0));
      }
    }
  }
  return true;
}

// Applies the header rules of DecodePackedDib without decoding, but takes the height as it stands,
// with no halving for icons. At 4 bits with a 40-byte header and a full palette, the pixels start
// at 40 + 16 * 4 = 104.
bool PackedDibPixelOffset(const BYTE* data, size_t size, size_t* pixelOffset) {
  BITMAPINFOHEADER header;
  if (data == nullptr || !ReadAt(data, size, 0, &header) || header.biSize < sizeof(BITMAPINFOHEADER) ||
      header.biSize > size || header.biCompression != BI_RGB || header.biPlanes != 1) {
    return false;
  }
  const int bits = header.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const long long height = header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight;
  if (header.biWidth <= 0 || height <= 0 || header.biWidth > kMaxImageDimension || height > kMaxImageDimension) {
    return false;
  }
  size_t colours = 0;
  if (bits <= 8) {
    colours = header.biClrUsed != 0 ? header.biClrUsed : (size_t{1} << bits);
    if (colours > (size_t{1} << bits)) return false;
  }
  const size_t offset = header.biSize + colours * sizeof(RGBQUAD);
  // Comparing with size - offset is sound because offset > size has already been ruled out.
  if (offset > size || RowBytes(header.biWidth, bits) * static_cast<size_t>(height) > size - offset) return false;
  *pixelOffset = offset;
  return true;
}

std::vector<IconGroupEntry> ParseIconGroup(const BYTE* data, size_t size) {
  WORD reserved;
  WORD type;
  WORD count;
  if (data == nullptr || !ReadAt(data, size, 0, &reserved) || !ReadAt(data, size, 2, &type) ||
      !ReadAt(data, size, 4, &count) || reserved != 0 || type != kIconGroupType) {
    return {};
  }
  std::vector<IconGroupEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    size_t offset = kGroupHeaderSize + i * kGroupEntrySize;
    BYTE width;
    BYTE height;
    IconGroupEntry entry;
    // Entry 1 starts at 6 + 14 = 20, so its bit count is at 26 and its resource identifier at 32.
    // If the data ends before the promised count, the whole list is dropped, not just its tail.
    if (!ReadAt(data, size, offset, &width) || !ReadAt(data, size, offset + 1, &height) ||
        !ReadAt(data, size, offset + 6, &entry.bitCount) || !ReadAt(data, size, offset + 12, &entry.resourceId)) {
      return {};
    }
    entry.width = width == 0 ? kFullSizeInDirectory : width;
    entry.height = height == 0 ? kFullSizeInDirectory : height;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace vnp
