#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/testing/display.h"
#include "platform/win32.h"
#include "win32/gdi/dib_images.h"

namespace {

// Sets the display for one test and puts the default back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const vnp::testing::DisplaySettings& settings) { EXPECT_TRUE(vnp::testing::SetDisplaySettings(settings)); }
  ~ScopedDisplay() { vnp::testing::SetDisplaySettings(vnp::testing::DisplaySettings{}); }
};

BITMAPINFO DibInfo(LONG width, LONG height, WORD bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bits;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

TEST(Gdi, DrawIntoABitmapAndReadThePixelsBack) {
  // The OLE renderer's steps: a display context, a compatible memory context and bitmap,
  // white fill, drawing, then the pixels read out as a DIB.
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 4);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  ASSERT_NE(previous, nullptr);
  RECT all{0, 0, 8, 4};
  EXPECT_TRUE(FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  RECT inner{2, 1, 5, 3};  // right and bottom edges are outside
  EXPECT_TRUE(FillRect(memory, &inner, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));

  // Drawn from a DIB section whose bits the test writes directly.
  BITMAPINFO sourceInfo = DibInfo(2, -2, 32);  // top-down
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &sourceInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  const BYTE pixels[] = {0x00, 0x00, 0xFF, 0, 0x00, 0xFF, 0x00, 0,   // red, green
                         0xFF, 0x00, 0x00, 0, 0x80, 0x80, 0x80, 0};  // blue, grey
  std::memcpy(bits, pixels, sizeof(pixels));
  HDC source = CreateCompatibleDC(screen);
  HGDIOBJ sourcePrevious = SelectObject(source, dib);
  EXPECT_TRUE(BitBlt(memory, 6, 2, 2, 2, source, 0, 0, SRCCOPY));

  struct Probe {
    int x, y;
    COLORREF color;
  } probes[] = {{0, 0, RGB(255, 255, 255)}, {2, 1, RGB(0, 0, 0)},       {4, 2, RGB(0, 0, 0)},
                {5, 2, RGB(255, 255, 255)}, {2, 3, RGB(255, 255, 255)}, {6, 2, RGB(255, 0, 0)},
                {7, 2, RGB(0, 255, 0)},     {6, 3, RGB(0, 0, 255)},     {7, 3, RGB(128, 128, 128)},
                {8, 0, CLR_INVALID},        {-1, 0, CLR_INVALID}};
  for (const Probe& p : probes) EXPECT_EQ(GetPixel(memory, p.x, p.y), p.color) << p.x << "," << p.y;

  // The same pixels as a bottom-up 24-bit DIB, as a BMP writer asks for them.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  ASSERT_EQ(GetDIBits(memory, bitmap, 0, 4, nullptr, &info, DIB_RGB_COLORS), 4);
  EXPECT_EQ(info.bmiHeader.biWidth, 8);
  EXPECT_EQ(info.bmiHeader.biHeight, 4);
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);  // the display's depth
  info.bmiHeader.biBitCount = 24;
  std::vector<BYTE> rows(24 * 4);  // 8 pixels * 3 bytes = 24, already a multiple of 4
  ASSERT_EQ(GetDIBits(memory, bitmap, 0, 4, rows.data(), &info, DIB_RGB_COLORS), 4);
  EXPECT_EQ(info.bmiHeader.biSizeImage, rows.size());
  const BYTE* bottomRowPixel6 = rows.data() + 6 * 3;  // row 0 is the picture's last row (y = 3)
  EXPECT_EQ(bottomRowPixel6[0], 0xFF);  // blue
  EXPECT_EQ(bottomRowPixel6[1], 0x00);
  EXPECT_EQ(bottomRowPixel6[2], 0x00);

  BITMAP described{};
  ASSERT_EQ(GetObjectW(dib, sizeof(described), &described), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(described.bmBits, bits);
  EXPECT_EQ(described.bmWidthBytes, 8);

  EXPECT_FALSE(DeleteObject(bitmap));  // still selected
  EXPECT_EQ(SelectObject(memory, previous), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  SelectObject(source, sourcePrevious);
  EXPECT_TRUE(DeleteObject(dib));
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
  EXPECT_TRUE(FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  EXPECT_TRUE(DeleteDC(source));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteDC(screen));
  EXPECT_FALSE(DeleteDC(screen));
}

TEST(Gdi, BitmapsCompatibleWithAFreshMemoryContextAreMonochrome) {
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(memory, 4, 4);
  BITMAP described{};
  GetObjectW(bitmap, sizeof(described), &described);
  EXPECT_EQ(described.bmBitsPixel, 1);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  RECT rect{0, 0, 4, 4};
  FillRect(memory, &rect, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
  EXPECT_EQ(GetPixel(memory, 1, 1), RGB(255, 255, 255));
  FillRect(memory, &rect, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
  EXPECT_EQ(GetPixel(memory, 1, 1), RGB(0, 0, 0));
  // A bitmap goes into one memory context at a time.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(other);
  DeleteDC(memory);
}

TEST(Gdi, DisplaySettingsAndMappingModes) {
  vnp::testing::DisplaySettings settings;
  settings.width = 1280;
  settings.height = 1024;
  settings.bitsPerPixel = 16;
  settings.logPixelsX = 120;
  settings.logPixelsY = 144;
  ScopedDisplay display(settings);
  HDC screen = CreateDCW(u"display", nullptr, nullptr, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 120);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 144);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1280);
  EXPECT_EQ(GetDeviceCaps(screen, HORZSIZE), 271);  // 1280 / 120 inches

  EXPECT_EQ(GetMapMode(screen), MM_TEXT);
  EXPECT_EQ(SetMapMode(screen, MM_HIMETRIC), MM_TEXT);
  struct Case {
    POINT device;
    POINT logical;
  } cases[] = {
      {{120, 144}, {2540, -2540}},  // one inch each way; y grows upwards
      {{1, 1}, {21, -18}},          // 21.17 and 17.64 hundredths of a millimetre
      {{-60, 0}, {-1270, 0}},
  };
  for (const Case& c : cases) {
    POINT point = c.device;
    ASSERT_TRUE(DPtoLP(screen, &point, 1));
    EXPECT_EQ(point.x, c.logical.x);
    EXPECT_EQ(point.y, c.logical.y);
  }
  POINT inch{2540, -2540};
  LPtoDP(screen, &inch, 1);
  EXPECT_EQ(inch.x, 120);
  EXPECT_EQ(inch.y, 144);
  EXPECT_EQ(SetMapMode(screen, 99), 0);
  EXPECT_EQ(GetMapMode(screen), MM_HIMETRIC);
  DeleteDC(screen);

  settings.bitsPerPixel = 8;  // palettes are not played
  EXPECT_FALSE(vnp::testing::SetDisplaySettings(settings));
  EXPECT_EQ(CreateDCW(u"WINSPOOL", nullptr, nullptr, nullptr), nullptr);
}

TEST(Gdi, BadDibSectionsAreRefused) {
  struct Case {
    LONG width, height;
    WORD bits;
  } cases[] = {{0, 4, 32}, {4, 0, 32}, {4, 4, 7}, {-4, 4, 24}, {100000000, 100000000, 32}};
  for (const Case& c : cases) {
    BITMAPINFO info = DibInfo(c.width, c.height, c.bits);
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST(Gdi, StretchDibitsScalesTheSourceRectangleAndRefusesWhatItCannotDraw) {
  // A bottom-up 24-bit DIB, 2 x 2: rows in memory are the bottom row (green, black) first.
  const BYTE pixels[] = {0, 255, 0, 0, 0, 0, 0, 0,  // green, black, padding
                         0, 0, 255, 255, 0, 0, 0, 0};  // red, blue, padding
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, sizeof(pixels), 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 2);
  ReleaseDC(nullptr, screen);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  // The source rectangle counts from the DIB's bottom row: (0, 1, 2, 1) is the top row.
  ASSERT_EQ(StretchDIBits(dc, 0, 0, 4, 2, 0, 1, 2, 1, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 1);
  const COLORREF expected[2][4] = {{RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 0, 255)},
                                   {RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 0, 255)}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(dc, x, y), expected[y][x]) << x << "," << y;
  }
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 2, 0, 1, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);  // past the top
  EXPECT_EQ(StretchDIBits(dc, 4, 0, -4, 2, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);  // mirrored
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 2, 0, 0, 2, 2, pixels, &info, DIB_PAL_COLORS, SRCCOPY), 0);
  info.bmiHeader.biBitCount = 16;
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 2, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST(Gdi, TheObjectCountFollowsWhatIsMadeAndDeleted) {
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
  GetStockObject(WHITE_BRUSH);  // stock objects are not counted
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before + 2);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
  EXPECT_EQ(GetGuiResources(nullptr, GR_GDIOBJECTS), 0u);  // another process's
}

TEST(Cursors, WaitCursorIsReadableState) {
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_NE(wait, arrow);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_WAIT), wait);  // system cursors are shared
  SetCursor(arrow);
  HCURSOR before = SetCursor(wait);
  EXPECT_EQ(before, arrow);
  EXPECT_EQ(GetCursor(), wait);
  SetCursor(before);
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
}

TEST(Icons, SystemIconIsABitmapInMemory) {
  // The arrow cursor has the application icon's id; loading it first must not hand it out as the icon.
  ASSERT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  EXPECT_NE(icon, LoadCursorW(nullptr, IDC_ARROW));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  BITMAP color{};
  GetObjectW(info.hbmColor, sizeof(color), &color);
  EXPECT_EQ(color.bmWidth, 32);
  EXPECT_EQ(color.bmHeight, 32);
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  EXPECT_TRUE(DestroyIcon(icon));  // shared: still there
  EXPECT_TRUE(GetIconInfo(icon, &info));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(0x999)));
  // A module without icon resources.
  EXPECT_EQ(LoadImageW(reinterpret_cast<HINSTANCE>(0x1000), u"VIEWPROP.ICO", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE), nullptr);
}

// A 2x2 icon image at 4 bits per pixel: a packed DIB of double height, then the mask.
std::vector<BYTE> FourBitIconImage() {
  BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), 2, 4, 1, 4, BI_RGB, 0, 0, 0, 2, 0};
  std::vector<BYTE> bytes(sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
  const RGBQUAD palette[2] = {{0, 0, 0, 0}, {0, 0, 255, 0}};  // black, red
  const BYTE* raw = reinterpret_cast<const BYTE*>(palette);
  bytes.insert(bytes.end(), raw, raw + sizeof(palette));
  // Colour rows bottom-up, 4 bytes each: bottom row red, black; top row black, red.
  bytes.insert(bytes.end(), {0x10, 0, 0, 0, 0x01, 0, 0, 0});
  // Mask rows bottom-up: bottom-left pixel transparent.
  bytes.insert(bytes.end(), {0x80, 0, 0, 0, 0x00, 0, 0, 0});
  return bytes;
}

TEST(Icons, IconImagesDecodeAndDamagedOnesAreRefused) {
  std::vector<BYTE> image = FourBitIconImage();
  vnp::DecodedImage decoded;
  ASSERT_TRUE(vnp::DecodePackedDib(image.data(), image.size(), true, &decoded));
  EXPECT_EQ(decoded.color->Width(), 2);
  EXPECT_EQ(decoded.color->Height(), 2);
  EXPECT_EQ(decoded.color->GetPixel(0, 1), RGB(255, 0, 0));
  EXPECT_EQ(decoded.color->GetPixel(1, 1), RGB(0, 0, 0));
  EXPECT_EQ(decoded.color->GetPixel(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(decoded.mask->GetPixel(0, 1), RGB(255, 255, 255));
  EXPECT_EQ(decoded.mask->GetPixel(1, 1), RGB(0, 0, 0));
  for (size_t cut = 0; cut < image.size(); cut += 5) {
    vnp::DecodedImage partial;
    EXPECT_FALSE(vnp::DecodePackedDib(image.data(), cut, true, &partial)) << cut;
  }
  std::vector<BYTE> badIndex = image;
  badIndex[sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD)] = 0x50;  // palette has 2 entries
  vnp::DecodedImage refused;
  EXPECT_FALSE(vnp::DecodePackedDib(badIndex.data(), badIndex.size(), true, &refused));

  const BYTE group[] = {0, 0, 1, 0, 2, 0,                           // header: icon, two entries
                        16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 7, 0,  // 16x16, 32 bits, id 7
                        0, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 9, 0};    // 256x256, 8 bits, id 9
  std::vector<vnp::IconGroupEntry> entries = vnp::ParseIconGroup(group, sizeof(group));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].resourceId, 7);
  EXPECT_EQ(entries[1].width, 256);
  EXPECT_TRUE(vnp::ParseIconGroup(group, sizeof(group) - 1).empty());
}

}  // namespace
