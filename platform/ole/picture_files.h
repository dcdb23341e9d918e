// The file images IPicture::SaveAsFile writes: a BMP file for a bitmap, an ICO file for an
// icon, from pixel rows as GetDIBits gives them (bottom-up, each row padded to 4 bytes).
#pragma once

#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp {

// Bytes per row of a DIB: bits rounded up to whole 32-bit words.
ULONGLONG DibRowBytes(LONG width, WORD bitCount);

// BITMAPFILEHEADER, BITMAPINFOHEADER (24 bits per pixel, BI_RGB) and the rows. False when
// rows is smaller than the image or the image would not fit a BMP file.
bool EncodeBmpFile(LONG width, LONG height, const std::vector<BYTE>& rows24, std::vector<BYTE>* file);

// ICONDIR, one ICONDIRENTRY, then the image: BITMAPINFOHEADER (32 bits per pixel, height
// doubled for the mask), the colour rows, the 1-bit AND mask rows (1 = transparent) built
// from maskRows24 (white = transparent). Icons are at most 256 pixels a side.
bool EncodeIcoFile(LONG width, LONG height, const std::vector<BYTE>& rows32, const std::vector<BYTE>& maskRows24,
                   std::vector<BYTE>* file);

}  // namespace vnp
