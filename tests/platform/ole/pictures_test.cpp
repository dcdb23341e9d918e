/*
 * Wraps GDI bitmaps and icons in picture objects, saves them to memory streams and checks the BMP
 * or ICO bytes at their fixed offsets. Bitmaps come from a known pattern or a white fill, so the
 * pixels can be compared as well as the headers. The tests also pin down who deletes the bitmap:
 * with the own flag FALSE it outlives the picture, with TRUE it goes with it. The last test covers
 * refused descriptions and the empty picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ole.h"

namespace {

constexpr LONG kWidth = 5;  // 15 bytes of pixels a row: padded to 16
constexpr LONG kHeight = 3;

// The test pattern, top row first.
RGBQUAD PatternAt(LONG x, LONG y) {
  // The initialisers run blue, green, red. Blue is constant, green grows by row and red by column,
  // so swapped channels or a flipped axis would change the bytes. Pixel (4,2) has blue 200, green
  // 120 and red 160, and every value fits in a byte.
  return RGBQUAD{static_cast<BYTE>(200), static_cast<BYTE>(y * 60), static_cast<BYTE>(x * 40), 0};
}

// A 32-bit DIB section holding the pattern.
HBITMAP PatternBitmap() {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = kHeight;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // With no file mapping passed in, GDI allocates the pixel memory itself, and it lives only as
  // long as the bitmap handle.
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return nullptr;
  auto* pixels = static_cast<RGBQUAD*>(bits);
  for (LONG y = 0; y < kHeight; ++y) {
    // Memory starts with the bottom row, so y is flipped: the top row, y = 0, starts at index
    // (3-1-0) * 5 = 10. Rows need no padding because each pixel is four bytes.
    for (LONG x = 0; x < kWidth; ++x) pixels[(kHeight - 1 - y) * kWidth + x] = PatternAt(x, y);
  }
  return bitmap;
}

std::vector<BYTE> StreamBytes(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<BYTE> bytes(stat.cbSize.QuadPart);
  LARGE_INTEGER start{};
  // Writing moved the seek pointer, so it must go back to the start before the read.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  // Cut to what was really read, so a short read shows up as a wrong file size in the caller.
  bytes.resize(read);
  return bytes;
}

// Reads little-endian values without a bounds check, so the tests assert the file size before
// using these helpers. The bytes 102, 0, 0, 0 read as 102.
WORD Word(const std::vector<BYTE>& bytes, size_t at) { return static_cast<WORD>(bytes[at] | bytes[at + 1] << 8); }
DWORD Dword(const std::vector<BYTE>& bytes, size_t at) {
  return static_cast<DWORD>(Word(bytes, at)) | static_cast<DWORD>(Word(bytes, at + 2)) << 16;
}

// own decides who deletes the bitmap: FALSE leaves that to the caller, TRUE hands it to the
// picture. On failure the result may be null, which callers assert against.
IPicture* MakePicture(HBITMAP bitmap, BOOL own) {
  PICTDESC description{};
  description.cbSizeofstruct = sizeof(PICTDESC);
  description.picType = PICTYPE_BITMAP;
  description.bmp.hbitmap = bitmap;
  IPicture* picture = nullptr;
  EXPECT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, own, reinterpret_cast<void**>(&picture)), S_OK);
  return picture;
}

TEST(Pictures, SaveAsFileWritesABmpThatDecodesToTheBitmap) {
  HBITMAP bitmap = PatternBitmap();
  ASSERT_NE(bitmap, nullptr);
  IPicture* picture = MakePicture(bitmap, FALSE);
  ASSERT_NE(picture, nullptr);
  SHORT type = 0;
  ASSERT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  OLE_XSIZE_HIMETRIC width = 0;
  ASSERT_EQ(picture->get_Width(&width), S_OK);
  // Pixels become hundredths of a millimetre, rounded to the nearest by adding half the divisor.
  // At 96 dpi that is (5 * 2540 + 48) / 96 = 132.
  EXPECT_EQ(width, (kWidth * 2540 + dpi / 2) / dpi);

  IStream* stream = nullptr;
  // TRUE makes the stream free its memory on the last release, so the bytes are copied out before
  // that.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  LONG size = 0;
  ASSERT_EQ(picture->SaveAsFile(stream, TRUE, &size), S_OK);
  const std::vector<BYTE> file = StreamBytes(stream);
  stream->Release();

  // BITMAPFILEHEADER
  constexpr DWORD kRowBytes = 16;
  // 14 + 40 + 16 * 3 = 102 bytes.
  ASSERT_EQ(file.size(), 14u + 40u + kRowBytes * kHeight);
  EXPECT_EQ(static_cast<size_t>(size), file.size());
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Dword(file, 2), file.size());
  EXPECT_EQ(Dword(file, 10), 54u);
  // BITMAPINFOHEADER
  EXPECT_EQ(Dword(file, 14), 40u);
  EXPECT_EQ(static_cast<LONG>(Dword(file, 18)), kWidth);
  EXPECT_EQ(static_cast<LONG>(Dword(file, 22)), kHeight);  // positive: bottom-up
  EXPECT_EQ(Word(file, 26), 1);
  EXPECT_EQ(Word(file, 28), 24);
  EXPECT_EQ(Dword(file, 30), 0u);
  EXPECT_EQ(Dword(file, 34), kRowBytes * kHeight);
  // Rows bottom-up, BGR.
  for (LONG y = 0; y < kHeight; ++y) {
    // The top row is stored last: y = 0 starts at 54 + 2 * 16 = 86 and y = 2 at 54.
    const size_t row = 54 + (kHeight - 1 - y) * kRowBytes;
    for (LONG x = 0; x < kWidth; ++x) {
      const RGBQUAD expected = PatternAt(x, y);
      EXPECT_EQ(file[row + x * 3], expected.rgbBlue) << x << "," << y;
      EXPECT_EQ(file[row + x * 3 + 1], expected.rgbGreen) << x << "," << y;
      EXPECT_EQ(file[row + x * 3 + 2], expected.rgbRed) << x << "," << y;
    }
  }
  picture->Release();
  BITMAP info{};
  EXPECT_NE(GetObjectW(bitmap, sizeof(info), &info), 0);  // not owned: still there
  DeleteObject(bitmap);
}

// The rendering path: a screen-compatible bitmap still selected into a memory context,
// filled white, saved without the picture owning it.
TEST(Pictures, ABitmapSelectedIntoAContextSavesWhatWasDrawn) {
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 7, 2);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  RECT all{0, 0, 7, 2};
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  IPicture* picture = MakePicture(bitmap, FALSE);
  ASSERT_NE(picture, nullptr);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(picture->SaveAsFile(stream, TRUE, nullptr), S_OK);
  const std::vector<BYTE> file = StreamBytes(stream);
  stream->Release();
  picture->Release();
  ASSERT_EQ(file.size(), 54u + 2 * 24u);  // 21 bytes a row, padded to 24
  for (size_t row = 0; row < 2; ++row) {
    // Only the 21 pixel bytes are compared; the three padding bytes of each row carry no picture
    // data.
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(file[54 + row * 24 + i], 0xFF) << row << ":" << i;
  }
  // The bitmap must leave the context before it can be deleted, and the picture, which does not
  // own it, has already been released.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  DeleteDC(screen);
}

TEST(Pictures, AnOwnedBitmapGoesWithThePictureWhichAlsoAnswersLateBinding) {
  HBITMAP bitmap = PatternBitmap();
  IPicture* picture = MakePicture(bitmap, TRUE);
  ASSERT_NE(picture, nullptr);
  IDispatch* disp = nullptr;
  ASSERT_EQ(picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&disp)), S_OK);
  VARIANT type;
  ASSERT_EQ(vnp::InvokeByName(disp, u"Type", DISPATCH_PROPERTYGET, nullptr, 0, &type), S_OK);
  EXPECT_EQ(type.vt, VT_I2);
  EXPECT_EQ(type.iVal, PICTYPE_BITMAP);
  disp->Release();
  // disp and picture are references to the same object, so both must go before the bitmap can be
  // expected to be gone.
  picture->Release();
  BITMAP info{};
  EXPECT_EQ(GetObjectW(bitmap, sizeof(info), &info), 0);
}

TEST(Pictures, IconsSaveAsIcoFiles) {
  // A stock icon is shared by the system and must not be destroyed, hence FALSE for ownership
  // below.
  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_NE(icon, nullptr);
  PICTDESC description{};
  description.cbSizeofstruct = sizeof(PICTDESC);
  description.picType = PICTYPE_ICON;
  description.icon.hicon = icon;
  IPicture* picture = nullptr;
  ASSERT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(picture->SaveAsFile(stream, TRUE, nullptr), S_OK);
  const std::vector<BYTE> file = StreamBytes(stream);
  stream->Release();
  picture->Release();
  ICONINFO info{};
  // GetIconInfo returns new bitmaps that the caller must delete. Only the colour bitmap's
  // dimensions are needed, so both go as soon as these are read.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof(colour), &colour);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  ASSERT_GE(file.size(), 62u);
  EXPECT_EQ(Word(file, 0), 0);  // ICONDIR
  EXPECT_EQ(Word(file, 2), 1);
  EXPECT_EQ(Word(file, 4), 1);
  // The directory stores the width in one byte, where 256 is written as 0.
  EXPECT_EQ(file[6], colour.bmWidth % 256);  // ICONDIRENTRY
  EXPECT_EQ(Word(file, 12), 32);
  const DWORD bytes = Dword(file, 14);
  EXPECT_EQ(Dword(file, 18), 22u);
  EXPECT_EQ(file.size(), 22u + bytes);
  EXPECT_EQ(static_cast<LONG>(Dword(file, 22 + 8)), colour.bmHeight * 2);  // colour and mask
  const size_t colourBytes = colour.bmWidth * 4 * colour.bmHeight;
  // The mask has one bit per pixel in rows padded to four bytes. For a 32 x 32 icon it takes 4 *
  // 32 = 128 bytes and the colours 4096, so with the 40-byte header the image is 4264 bytes.
  const size_t maskBytes = ((colour.bmWidth + 31) / 32 * 4) * colour.bmHeight;
  EXPECT_EQ(bytes, 40u + colourBytes + maskBytes);
}

TEST(Pictures, BadDescriptionsAreRefused) {
  // Starts as a non-null dummy, so the null check after the first refusal proves that the call
  // cleared it.
  IPicture* picture = reinterpret_cast<IPicture*>(1);
  PICTDESC description{};
  description.cbSizeofstruct = 16;
  description.picType = PICTYPE_BITMAP;
  EXPECT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)),
            E_INVALIDARG);
  EXPECT_EQ(picture, nullptr);
  description.cbSizeofstruct = sizeof(PICTDESC);
  EXPECT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)),
            E_INVALIDARG);  // no bitmap
  description.picType = PICTYPE_METAFILE;
  EXPECT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)),
            E_INVALIDARG);
  EXPECT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, FALSE, nullptr), E_POINTER);

  // A null description is not an error: it gives an empty picture, which reports itself as
  // uninitialised and has nothing to save.
  ASSERT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)), S_OK);
  SHORT type = 0;
  picture->get_Type(&type);
  EXPECT_EQ(type, PICTYPE_UNINITIALIZED);
  EXPECT_EQ(picture->SaveAsFile(nullptr, FALSE, nullptr), E_POINTER);
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  EXPECT_EQ(picture->SaveAsFile(stream, FALSE, nullptr), E_UNEXPECTED);  // nothing to save
  stream->Release();
  picture->Release();
}

}  // namespace
