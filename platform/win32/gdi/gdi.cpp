// Device contexts, bitmaps, brushes, drawing and mapping modes.
#include <algorithm>
#include <cstring>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/text.h"
#include "win32/gdi/dib_images.h"
#include "win32/gdi/gdi_objects.h"

namespace vnp {
namespace {

// Implements the Windows calls for device contexts, bitmaps, brushes, copying and mapping modes
// over pixels in memory. A drawing call takes GdiMutex, turns handles into objects through the
// shared table, converts logical coordinates with the context's mapping mode, and works on the
// Surface that DrawingSurface picks: a memory context's selected bitmap, or the one screen that
// display contexts share. State() holds the display settings, stock brushes, default bitmap and
// screen; a context copies the settings when it is made and converts with that copy. GdiMutex is a
// plain std::mutex, so code that holds it must not call a function that locks it again.
constexpr size_t kStockBrushCount = 6;
// In the order of the stock object numbers, WHITE_BRUSH (0) to NULL_BRUSH (5), because
// GetStockObject uses the number as an index. The last colour is never painted: that brush is
// hollow and FillRect returns before drawing.
constexpr COLORREF kStockBrushColors[kStockBrushCount] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                                          RGB(64, 64, 64),    RGB(0, 0, 0),       RGB(0, 0, 0)};
constexpr double kMillimetresPerInch = 25.4;
// The largest DIB header (BITMAPV5HEADER) and picture side StretchDIBits reads.
constexpr DWORD kMaxDibHeaderBytes = 124;
// Bounds the copy PackDib makes: at 32 bits per pixel the rows come to at most 4096 * 4 * 4096
// bytes, 64 MiB.
constexpr LONG kMaxDibSide = 4096;

// One instance, made by State() and guarded by GdiMutex. The display settings here are the ones
// new contexts copy, and the size and depth the screen must have.
struct GdiState {
  testing::DisplaySettings display;
  HGDIOBJ stockBrushes[kStockBrushCount] = {};
  std::shared_ptr<BitmapObject> defaultBitmap;  // the 1x1 monochrome bitmap of a new memory context
  std::shared_ptr<BitmapObject> screen;         // what display contexts draw on, made on first use
};

// Under GdiMutex.
GdiState& State() {
  // Built on the first call and never freed, so it stays usable during static destruction at exit.
  // Building it inserts into the object table, which does no locking itself, so the caller must
  // already hold GdiMutex.
  static GdiState* state = [] {
    auto* made = new GdiState;
    for (size_t i = 0; i < kStockBrushCount; ++i) {
      auto brush = std::make_shared<BrushObject>();
      brush->stock = true;
      brush->color = kStockBrushColors[i];
      brush->hollow = static_cast<int>(i) == NULL_BRUSH;
      made->stockBrushes[i] = InsertGdiObject(std::move(brush));
    }
    made->defaultBitmap = MakeBitmap(1, 1, 1, false, true);
    // Marks it as shared: many memory contexts may hold it at once, DeleteObject leaves it alone,
    // and LiveGdiObjectCount skips it.
    made->defaultBitmap->stock = true;
    InsertGdiObject(made->defaultBitmap);  // SelectObject hands its handle back
    return made;
  }();
  return *state;
}

// The bitmap a context draws on: its selected bitmap, or the screen for a display context.
Surface* DrawingSurface(DeviceContext& dc) {
  // A memory context never falls through to the screen; without a bitmap it has no surface, and
  // callers must handle null.
  if (dc.memory) return dc.bitmap ? dc.bitmap->surface.get() : nullptr;
  GdiState& state = State();
  const testing::DisplaySettings& display = state.display;
  // The screen is remade when the settings no longer match it, so a change of size or depth takes
  // effect at the next drawing call. The new one starts zeroed and the old pixels are gone. If
  // MakeBitmap refuses the size, the screen stays null and the next call tries again.
  if (!state.screen || state.screen->surface->Width() != display.width ||
      state.screen->surface->Height() != display.height || state.screen->surface->BitsPerPixel() != display.bitsPerPixel) {
    state.screen = MakeBitmap(display.width, display.height, display.bitsPerPixel, false, true);
  }
  return state.screen ? state.screen->surface.get() : nullptr;
}

// Sets ERROR_INVALID_HANDLE itself, so callers can simply return their failure value. The shared
// pointer keeps the context alive while the caller uses it.
std::shared_ptr<DeviceContext> FindDc(HDC handle) {
  std::shared_ptr<DeviceContext> dc = FindGdiObjectAs<DeviceContext>(handle, GdiKind::kDeviceContext);
  if (!dc) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

// Needs GdiMutex held. With memory left false and no bitmap, DrawingSurface sends drawing to the
// screen.
HDC MakeDisplayDc() {
  auto dc = std::make_shared<DeviceContext>();
  dc->display = State().display;
  return static_cast<HDC>(InsertGdiObject(std::move(dc)));
}

// The DIB a caller passes as header and separate pixels, joined into one packed DIB of the
// size its header describes (the caller vouches for that many bytes, as GDI's callers do).
bool PackDib(const BITMAPINFO& info, const void* bits, std::vector<BYTE>* packed) {
  const BITMAPINFOHEADER& header = info.bmiHeader;
  const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // These limits come before the copies below because the sizes to read are computed from the
  // header. A depth that passes here can still be refused by DecodePackedDib.
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > kMaxDibHeaderBytes || header.biWidth <= 0 ||
      header.biWidth > kMaxDibSide || height <= 0 || height > kMaxDibSide || header.biBitCount == 0 ||
      header.biBitCount > 32) {
    return false;
  }
  size_t colours = 0;
  if (header.biBitCount <= 8) {
    // A biClrUsed of 0 means the full table for the depth: 16 entries at 4 bits, 256 at 8 bits.
    // More entries than the depth can index are refused.
    colours = header.biClrUsed != 0 ? header.biClrUsed : (size_t{1} << header.biBitCount);
    if (colours > (size_t{1} << header.biBitCount)) return false;
  }
  // Rows are padded to 4 bytes: 10 pixels at 1 bit give (10 + 31) / 32 * 4 = 4 bytes, and 5 pixels
  // at 24 bits give 16.
  const size_t rowBytes = (static_cast<size_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
  // Uses biSize rather than sizeof, since longer headers push the table back. A 40-byte header
  // with 16 colours takes 40 + 64 = 104 bytes.
  const size_t tableBytes = header.biSize + colours * sizeof(RGBQUAD);
  const auto* table = reinterpret_cast<const BYTE*>(&info);
  const auto* pixels = static_cast<const BYTE*>(bits);
  // Header and colour table lie next to each other in the caller's memory, so one copy takes both;
  // the rows must follow directly to make a packed DIB.
  packed->assign(table, table + tableBytes);
  packed->insert(packed->end(), pixels, pixels + rowBytes * static_cast<size_t>(height));
  return true;
}

// Logical units per inch of the metric and English mapping modes; 0 for the modes that map
// one logical unit to one pixel.
LONG UnitsPerInch(int mapMode) {
  // The values are the logical units in an inch: MM_LOMETRIC counts tenths of a millimetre, so
  // 25.4 mm make 254, and MM_TWIPS counts 1440 to the inch.
  switch (mapMode) {
    case MM_LOMETRIC:
      return 254;
    case MM_HIMETRIC:
      return 2540;
    case MM_LOENGLISH:
      return 100;
    case MM_HIENGLISH:
      return 1000;
    case MM_TWIPS:
      return 1440;
    default:
      return 0;
  }
}

// value * multiplier / divisor, rounded half away from zero.
LONG ScaleRounded(LONG value, LONG multiplier, LONG divisor) {
  // The product is formed in 64 bits so it cannot overflow. Half the divisor is added away from
  // zero because integer division truncates: 150 / 100 gives 2 and -150 / 100 gives -2. The
  // divisor must be positive.
  long long product = static_cast<long long>(value) * multiplier;
  long long half = divisor / 2;
  long long result = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
  return static_cast<LONG>(std::clamp<long long>(result, INT32_MIN, INT32_MAX));
}

// At 96 pixels per inch in MM_LOENGLISH, the logical point (100, -50) becomes (96, 48). The scale
// comes from the context's own copy of the settings, not the current ones.
POINT ToDevice(const DeviceContext& dc, POINT logical) {
  LONG perInch = UnitsPerInch(dc.mapMode);
  if (perInch == 0) return logical;
  // The metric and English modes count y upwards.
  return POINT{ScaleRounded(logical.x, dc.display.logPixelsX, perInch),
               ScaleRounded(-logical.y, dc.display.logPixelsY, perInch)};
}

// The reverse of ToDevice, but rounding means a round trip may not return the same value: in
// MM_LOENGLISH at 96 pixels per inch, 12 units become 12 pixels, which become 13 units. The pixels
// per inch are divisors here and must not be 0.
POINT ToLogical(const DeviceContext& dc, POINT device) {
  LONG perInch = UnitsPerInch(dc.mapMode);
  if (perInch == 0) return device;
  return POINT{ScaleRounded(device.x, perInch, dc.display.logPixelsX),
               -ScaleRounded(device.y, perInch, dc.display.logPixelsY)};
}

// Sorts the corners after converting them. Where y counts upwards the logical top can become the
// larger device y, and callers loop from top to bottom expecting top <= bottom.
RECT ToDeviceRect(const DeviceContext& dc, const RECT& logical) {
  POINT a = ToDevice(dc, POINT{logical.left, logical.top});
  POINT b = ToDevice(dc, POINT{logical.right, logical.bottom});
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The pixels per inch must be positive because ToLogical and GetDeviceCaps divide by them. The
// size and depth are later used to make the screen bitmap.
bool ValidDisplay(const testing::DisplaySettings& settings) {
  bool depthOk = settings.bitsPerPixel == 16 || settings.bitsPerPixel == 24 || settings.bitsPerPixel == 32;
  return depthOk && settings.width > 0 && settings.height > 0 && settings.logPixelsX > 0 && settings.logPixelsY > 0;
}

}  // namespace

namespace testing {

// Refused settings leave the old ones in force. Contexts that already exist keep the copy they
// were made with, while the screen itself is remade by DrawingSurface when it is next needed.
bool SetDisplaySettings(const DisplaySettings& settings) {
  if (!ValidDisplay(settings)) return false;
  std::lock_guard<std::mutex> lock(GdiMutex());
  State().display = settings;
  return true;
}

DisplaySettings GetDisplaySettings() {
  std::lock_guard<std::mutex> lock(GdiMutex());
  return State().display;
}

}  // namespace testing
}  // namespace vnp

using vnp::BitmapObject;
using vnp::BrushObject;
using vnp::DeviceContext;
using vnp::GdiKind;

// The driver name is compared without regard to case; the other arguments are ignored. The caller
// frees the context with DeleteDC.
HDC CreateDCW(LPCWSTR driver, LPCWSTR /*device*/, LPCWSTR /*port*/, const DEVMODEW* /*mode*/) {
  // Only the screen is a device here; no printer drivers.
  if (driver == nullptr || _wcsicmp(driver, u"DISPLAY") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return vnp::MakeDisplayDc();
}

// The window is only checked, not remembered: the context covers the whole screen and its origin
// is the screen's corner. A null window is accepted. Each successful call inserts a new context,
// so it must be paired with ReleaseDC.
HDC GetDC(HWND window) {
  if (window != nullptr && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return vnp::MakeDisplayDc();
}

// GetDC makes a fresh context per call, so releasing one means deleting it. No lock is taken here
// because DeleteDC takes it, and a second lock on the same thread would deadlock.
int ReleaseDC(HWND /*window*/, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

// Copies the settings of the given context, even if the display has changed since it was made; a
// null handle takes the current settings.
HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  auto made = std::make_shared<DeviceContext>();
  made->display = vnp::State().display;
  if (dc != nullptr) {
    std::shared_ptr<DeviceContext> source = vnp::FindDc(dc);
    if (!source) return nullptr;
    made->display = source->display;
  }
  made->memory = true;
  // A new memory context starts with the shared 1x1 bitmap, so drawing hits a single pixel until a
  // real bitmap is selected. CreateCompatibleBitmap compares against this same pointer.
  made->bitmap = vnp::State().defaultBitmap;
  made->brush = std::static_pointer_cast<BrushObject>(vnp::FindGdiObject(vnp::State().stockBrushes[WHITE_BRUSH]));
  return static_cast<HDC>(vnp::InsertGdiObject(std::move(made)));
}

BOOL DeleteDC(HDC handle) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc) return FALSE;
  // Frees the bitmap for another context or for DeleteObject, which refuses one that is still
  // selected. The bitmap itself is not deleted.
  if (dc->bitmap && dc->bitmap->selectedInto == handle) dc->bitmap->selectedInto = nullptr;
  vnp::RemoveGdiObject(handle);
  return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc) return 0;
  const vnp::testing::DisplaySettings& display = dc->display;
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZSIZE:
      // Derived from pixels and pixels per inch, rounded by adding 0.5: 1024 pixels at 96 per inch
      // are 270.9 mm, reported as 271.
      return static_cast<int>(display.width * vnp::kMillimetresPerInch / display.logPixelsX + 0.5);
    case VERTSIZE:
      return static_cast<int>(display.height * vnp::kMillimetresPerInch / display.logPixelsY + 0.5);
    case HORZRES:
      return display.width;
    case VERTRES:
      return display.height;
    case BITSPIXEL:
      return display.bitsPerPixel;
    case PLANES:
      return 1;
    case LOGPIXELSX:
      return display.logPixelsX;
    case LOGPIXELSY:
      return display.logPixelsY;
    default:
      return 0;
  }
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc) return nullptr;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A memory context still holding its default bitmap makes monochrome bitmaps, as on
  // Windows; a zero size gives a 1x1 monochrome bitmap.
  int bitsPerPixel = dc->display.bitsPerPixel;
  if ((dc->memory && dc->bitmap == vnp::State().defaultBitmap) || width == 0 || height == 0) bitsPerPixel = 1;
  if (width == 0 || height == 0) width = height = 1;
  // Not laid out as a DIB, so rows end on 2-byte boundaries and GetObjectW reports no pixel
  // pointer.
  std::shared_ptr<BitmapObject> bitmap = vnp::MakeBitmap(width, height, bitsPerPixel, false, true);
  if (!bitmap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HBITMAP>(vnp::InsertGdiObject(std::move(bitmap)));
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD /*offset*/) {
  // Cleared first, so a caller sees null after any failure below.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (section != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);  // pixels in a file mapping are not made here
    return nullptr;
  }
  const BITMAPINFOHEADER& header = info->bmiHeader;
  bool topDown = header.biHeight < 0;
  // Widened before negating, since the negation of the smallest LONG does not fit in 32 bits; the
  // check that follows refuses that height.
  long long height = topDown ? -static_cast<long long>(header.biHeight) : header.biHeight;
  if (height > INT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<BitmapObject> bitmap =
      vnp::MakeBitmap(header.biWidth, static_cast<int>(height), header.biBitCount, true, topDown);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Points into the surface's own storage, so it is good only while the bitmap lives. In a
  // bottom-up DIB the first bytes are the bottom row. No lock is needed yet, because the bitmap
  // has no handle.
  if (bits != nullptr) *bits = bitmap->surface->Bits();
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return static_cast<HBITMAP>(vnp::InsertGdiObject(std::move(bitmap)));
}

// Returns the same handle on every call for a given number. Callers need not delete it, and
// DeleteObject on it succeeds without doing anything.
HGDIOBJ GetStockObject(int object) {
  if (object < 0 || object >= static_cast<int>(vnp::kStockBrushCount)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return vnp::State().stockBrushes[object];
}

// Returns the handle of the object replaced, which callers keep to put back later. The context
// holds a shared pointer to its selection, separate from the table's.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  std::shared_ptr<vnp::GdiObject> selected = vnp::FindGdiObject(object);
  if (!dc || !selected) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  switch (selected->kind) {
    case GdiKind::kBitmap: {
      auto bitmap = std::static_pointer_cast<BitmapObject>(selected);
      // A bitmap goes into one memory context at a time, and only into a memory context.
      if (!dc->memory || (bitmap->selectedInto != nullptr && bitmap->selectedInto != handle && !bitmap->stock)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      std::shared_ptr<BitmapObject> previous = dc->bitmap;
      // Cleared before the new owner is set: when the same bitmap is selected again, previous and
      // bitmap are one object, and the other order would leave it marked as free.
      if (previous && previous->selectedInto == handle) previous->selectedInto = nullptr;
      dc->bitmap = bitmap;
      // The default bitmap has no single owner, so none is recorded for it.
      if (!bitmap->stock) bitmap->selectedInto = handle;
      return previous ? previous->handle : nullptr;
    }
    case GdiKind::kBrush: {
      std::shared_ptr<BrushObject> previous = dc->brush;
      dc->brush = std::static_pointer_cast<BrushObject>(selected);
      return previous ? previous->handle : nullptr;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Removes the table's reference only. A brush that a context still holds lives on through that
// context, though its handle is no longer found.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<vnp::GdiObject> found = vnp::FindGdiObject(object);
  if (!found || found->kind == GdiKind::kDeviceContext) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (found->stock) return TRUE;
  if (found->kind == GdiKind::kBitmap && std::static_pointer_cast<BitmapObject>(found)->selectedInto != nullptr) {
    return FALSE;  // still selected into a device context
  }
  vnp::RemoveGdiObject(object);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<BitmapObject> bitmap = vnp::FindGdiObjectAs<BitmapObject>(object, GdiKind::kBitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // With no buffer the call reports the size needed.
  if (buffer == nullptr) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  vnp::Surface& surface = *bitmap->surface;
  BITMAP info{};
  info.bmWidth = surface.Width();
  info.bmHeight = surface.Height();
  info.bmWidthBytes = static_cast<LONG>(surface.Stride());
  info.bmPlanes = 1;
  info.bmBitsPixel = static_cast<WORD>(surface.BitsPerPixel());
  // Only DIB sections expose their pixels; for others the caller has to copy them with GetDIBits.
  info.bmBits = surface.IsDib() ? surface.Bits() : nullptr;
  std::memcpy(buffer, &info, sizeof(info));
  return sizeof(BITMAP);
}

// With a null buffer it only fills in the header and returns the height; otherwise it copies rows
// as 24 or 32 bits per pixel and returns how many were written.
int GetDIBits(HDC dc, HBITMAP handle, UINT startScan, UINT scanLines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<BitmapObject> bitmap = vnp::FindGdiObjectAs<BitmapObject>(handle, GdiKind::kBitmap);
  if (!vnp::FindDc(dc) || !bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (info == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  vnp::Surface& surface = *bitmap->surface;
  BITMAPINFOHEADER& header = info->bmiHeader;
  // A depth of 0 in a query asks for the bitmap's own depth.
  if (bits == nullptr && header.biBitCount == 0) header.biBitCount = static_cast<WORD>(surface.BitsPerPixel());
  // Pixels are written only at 24 or 32 bits. A query may also name 1 or 16, the other depths a
  // surface can have.
  if ((header.biBitCount != 24 && header.biBitCount != 32) || header.biCompression != BI_RGB) {
    if (bits != nullptr || (header.biBitCount != 1 && header.biBitCount != 16)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // The sign of the caller's height chooses the row order and is kept when the header is filled
  // in.
  bool topDown = header.biHeight < 0;
  header.biWidth = surface.Width();
  header.biHeight = topDown ? -surface.Height() : surface.Height();
  header.biPlanes = 1;
  header.biCompression = BI_RGB;
  size_t stride = (static_cast<size_t>(surface.Width()) * header.biBitCount + 31) / 32 * 4;
  header.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(surface.Height()));
  if (bits == nullptr) return surface.Height();
  int height = surface.Height();
  if (startScan >= static_cast<UINT>(height)) return 0;
  // Stops at the last row: for a height of 100, a start of 90 and 20 lines asked for, 10 are
  // copied. The check before it keeps the unsigned subtraction from wrapping.
  UINT lines = std::min<UINT>(scanLines, static_cast<UINT>(height) - startScan);
  int bytesPerPixel = header.biBitCount / 8;
  auto* out = static_cast<BYTE*>(bits);
  for (UINT line = 0; line < lines; ++line) {
    // Scan lines count from the first row of the DIB's own order.
    int scan = static_cast<int>(startScan + line);
    // In a bottom-up DIB scan 0 is the bottom row, so with a height of 100 it reads y = 99.
    int y = topDown ? scan : height - 1 - scan;
    // The buffer begins with row startScan, not with row 0 of the picture.
    BYTE* row = out + stride * line;
    // Zeroes the padding at the row's end and the fourth byte of 32-bit pixels, which the loop
    // does not write.
    std::memset(row, 0, stride);
    for (int x = 0; x < surface.Width(); ++x) {
      COLORREF color = surface.GetPixel(x, y);
      BYTE* pixel = row + static_cast<size_t>(x) * bytesPerPixel;
      pixel[0] = GetBValue(color);
      pixel[1] = GetGValue(color);
      pixel[2] = GetRValue(color);
    }
  }
  return static_cast<int>(lines);
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  std::shared_ptr<BrushObject> brush = vnp::FindGdiObjectAs<BrushObject>(brushHandle, GdiKind::kBrush);
  if (!dc || !brush || rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  vnp::Surface* surface = vnp::DrawingSurface(*dc);
  if (surface == nullptr) return 0;
  // Painting nothing with a hollow brush counts as success.
  if (brush->hollow) return 1;
  RECT device = vnp::ToDeviceRect(*dc, *rect);
  // The right and bottom edges are outside the rectangle.
  LONG left = std::max<LONG>(device.left, 0);
  LONG top = std::max<LONG>(device.top, 0);
  LONG right = std::min<LONG>(device.right, surface->Width());
  LONG bottom = std::min<LONG>(device.bottom, surface->Height());
  for (LONG y = top; y < bottom; ++y) {
    // Uses the brush passed in, not the one selected into the context. The clipping above matters
    // because SetPixel does no range check.
    for (LONG x = left; x < right; ++x) surface->SetPixel(x, y, brush->color);
  }
  return 1;
}

COLORREF GetPixel(HDC handle, int x, int y) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc) return CLR_INVALID;
  vnp::Surface* surface = vnp::DrawingSurface(*dc);
  POINT device = vnp::ToDevice(*dc, POINT{x, y});
  // The point is tested after conversion, since Surface::GetPixel does not check its range.
  if (surface == nullptr || device.x < 0 || device.y < 0 || device.x >= surface->Width() || device.y >= surface->Height()) {
    return CLR_INVALID;
  }
  return surface->GetPixel(device.x, device.y);
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only copies are drawn here
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> to = vnp::FindDc(destination);
  std::shared_ptr<DeviceContext> from = vnp::FindDc(source);
  if (!to || !from) return FALSE;
  vnp::Surface* target = vnp::DrawingSurface(*to);
  vnp::Surface* origin = vnp::DrawingSurface(*from);
  if (target == nullptr || origin == nullptr) return FALSE;
  RECT toRect = vnp::ToDeviceRect(*to, RECT{x, y, x + width, y + height});
  POINT fromPoint = vnp::ToDevice(*from, POINT{sourceX, sourceY});
  // The size comes from the destination's mapping mode and is used for the source too, so pixels
  // are copied one to one and never stretched.
  LONG cx = toRect.right - toRect.left;
  LONG cy = toRect.bottom - toRect.top;
  // Read everything first: source and destination may be the same bitmap.
  std::vector<COLORREF> pixels(static_cast<size_t>(cx) * static_cast<size_t>(cy), CLR_INVALID);
  for (LONG row = 0; row < cy; ++row) {
    for (LONG column = 0; column < cx; ++column) {
      LONG sx = fromPoint.x + column;
      LONG sy = fromPoint.y + row;
      if (sx >= 0 && sy >= 0 && sx < origin->Width() && sy < origin->Height()) {
        // Source points outside the surface keep the CLR_INVALID they were filled with, which no
        // real pixel equals because RGB leaves the top byte 0.
        pixels[static_cast<size_t>(row) * cx + column] = origin->GetPixel(sx, sy);
      }
    }
  }
  for (LONG row = 0; row < cy; ++row) {
    for (LONG column = 0; column < cx; ++column) {
      LONG dx = toRect.left + column;
      LONG dy = toRect.top + row;
      COLORREF color = pixels[static_cast<size_t>(row) * cx + column];
      // Skips the marked pixels, so the destination keeps what it had there, and clips to the
      // target.
      if (color != CLR_INVALID && dx >= 0 && dy >= 0 && dx < target->Width() && dy < target->Height()) {
        target->SetPixel(dx, dy, color);
      }
    }
  }
  return TRUE;
}

// Copies and decodes the picture before taking the lock, then draws it by picking the nearest
// source pixel. The source rectangle must lie wholly inside the picture, while the destination is
// clipped.
int StretchDIBits(HDC handle, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  std::vector<BYTE> packed;
  vnp::DecodedImage image;
  if (rop != SRCCOPY || usage != DIB_RGB_COLORS || info == nullptr || bits == nullptr || destWidth <= 0 ||
      destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || !vnp::PackDib(*info, bits, &packed) ||
      !vnp::DecodePackedDib(packed.data(), packed.size(), false, &image)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  vnp::Surface& source = *image.color;  // top-down
  // The source rectangle counts rows from the DIB's first row: the bottom one unless top-down.
  const long long top = info->bmiHeader.biHeight < 0 ? ySrc : static_cast<long long>(source.Height()) - ySrc - srcHeight;
  // The sums are made in 64 bits so large arguments cannot wrap past the check. For a bottom-up
  // picture 10 rows high, ySrc 2 and srcHeight 3 give top = 5, rows 5 to 7 from the top.
  if (xSrc < 0 || top < 0 || static_cast<long long>(xSrc) + srcWidth > source.Width() ||
      top + srcHeight > source.Height()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc) return 0;
  vnp::Surface* target = vnp::DrawingSurface(*dc);
  if (target == nullptr) return 0;
  const RECT device = vnp::ToDeviceRect(*dc, RECT{xDest, yDest, xDest + destWidth, yDest + destHeight});
  const long long cx = device.right - device.left;
  const long long cy = device.bottom - device.top;
  for (long long row = 0; row < cy; ++row) {
    const long long dy = device.top + row;
    if (dy < 0 || dy >= target->Height()) continue;
    // Stretching 2 rows to 4 reads rows 0, 0, 1, 1. As row < cy, the result stays below top +
    // srcHeight, and a rectangle that scales to no height never reaches this division.
    const int sy = static_cast<int>(top + row * srcHeight / cy);
    for (long long column = 0; column < cx; ++column) {
      const long long dx = device.left + column;
      if (dx < 0 || dx >= target->Width()) continue;
      const int sx = static_cast<int>(xSrc + column * srcWidth / cx);
      target->SetPixel(static_cast<int>(dx), static_cast<int>(dy), source.GetPixel(sx, sy));
    }
  }
  // The number of source rows, whatever was clipped away.
  return srcHeight;
}

// Affects later conversions only; nothing already drawn moves. Returns the previous mode, and 0
// can mean failure because the modes start at MM_TEXT, which is 1.
int SetMapMode(HDC handle, int mode) {
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc) return 0;
  int previous = dc->mapMode;
  dc->mapMode = mode;
  return previous;
}

// Returns 0, which is no valid mode, for a bad handle.
int GetMapMode(HDC handle) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  return dc ? dc->mapMode : 0;
}

// Converts the points in place. A null array is accepted only with a count of 0.
BOOL DPtoLP(HDC handle, LPPOINT points, int count) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc || (points == nullptr && count > 0) || count < 0) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = vnp::ToLogical(*dc, points[i]);
  return TRUE;
}

// The counterpart of DPtoLP, with the same rules for the array and count; it uses the conversion
// that drawing uses.
BOOL LPtoDP(HDC handle, LPPOINT points, int count) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<DeviceContext> dc = vnp::FindDc(handle);
  if (!dc || (points == nullptr && count > 0) || count < 0) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = vnp::ToDevice(*dc, points[i]);
  return TRUE;
}
