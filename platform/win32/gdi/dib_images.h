// Pictures as resources keep them: a packed DIB (BITMAPINFOHEADER, colour table, rows),
// an icon image (a packed DIB of twice the height: colour rows, then the 1-bit mask), and
// the icon group directory that lists an icon's sizes. Every read is checked against the
// resource's size.
#pragma once

#include <memory>
#include <vector>

#include "win32/gdi/gdi_objects.h"

namespace vnp {

struct DecodedImage {
  std::unique_ptr<Surface> color;  // 32 bits per pixel, top-down
  std::unique_ptr<Surface> mask;   // icons only: 1 bit per pixel, set = transparent
};

// 1, 4, 8, 24 and 32 bits per pixel, BI_RGB. False for anything else or malformed bytes.
bool DecodePackedDib(const BYTE* data, size_t size, bool iconImage, DecodedImage* image);

// Where the rows of a packed DIB that DecodePackedDib reads begin, when header, colour table
// and every row lie within size; false otherwise.
bool PackedDibPixelOffset(const BYTE* data, size_t size, size_t* pixelOffset);

struct IconGroupEntry {
  int width = 0;  // 0 in the directory means 256
  int height = 0;
  WORD bitCount = 0;
  WORD resourceId = 0;
};

// The entries of an icon group resource (GRPICONDIR); empty when malformed.
std::vector<IconGroupEntry> ParseIconGroup(const BYTE* data, size_t size);

}  // namespace vnp
