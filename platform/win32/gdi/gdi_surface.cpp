// Pixels in memory and the GDI object table.
#include <limits>
#include <unordered_map>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/handles.h"
#include "win32/gdi/gdi_objects.h"

namespace vnp {
namespace {

// Larger pictures than any the system draws are refused rather than allocated.
constexpr size_t kMaxSurfaceBytes = 256u * 1024 * 1024;
// 131068 pixels. Sides this small also keep the bit count of a row far from overflowing in
// Surface::Make.
constexpr int kMaxDimension = 0x7FFF * 4;
constexpr uintptr_t kFirstGdiHandle = 0x30000;
constexpr uintptr_t kGdiHandleStep = 4;
// 16-bit pixels are 5-5-5.
constexpr int kFiveBitMask = 0x1F;

// Owns one reference to each inserted object. The next value only grows, so the handle of a
// deleted object is not given to a new one.
struct GdiTable {
  std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
  uintptr_t next = kFirstGdiHandle;
};

GdiTable& GdiObjectTable() {
  static auto* table = new GdiTable;  // lives until exit
  return *table;
}

// Repeats the top bits in the low ones so the range is filled: 31 becomes 255, 16 becomes 132, and
// 0 stays 0.
BYTE Expand5(int value) { return static_cast<BYTE>((value << 3) | (value >> 2)); }

}  // namespace

std::unique_ptr<Surface> Surface::Make(int width, int height, int bitsPerPixel, bool dibLayout, bool topDown) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
  if (bitsPerPixel != 1 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
  // DIB rows end on a 4-byte boundary, device-dependent bitmap rows on a 2-byte one.
  size_t alignBits = dibLayout ? 32 : 16;
  // A 10-pixel row at 1 bit takes 4 bytes in a DIB and 2 bytes otherwise.
  size_t stride = (static_cast<size_t>(width) * bitsPerPixel + alignBits - 1) / alignBits * (alignBits / 8);
  // Divides instead of multiplying, so the test itself cannot overflow. At 32 bits, the widest row
  // allows 512 rows.
  if (stride > kMaxSurfaceBytes / static_cast<size_t>(height)) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Surface> surface(new Surface);
  surface->width_ = width;
  surface->height_ = height;
  surface->bitsPerPixel_ = bitsPerPixel;
  surface->stride_ = stride;
  surface->dib_ = dibLayout;
  surface->topDown_ = topDown;
  // Zeroed pixels read back as black. The vector is not resized afterwards, which keeps pointers
  // from Bits() valid.
  surface->bits_.assign(stride * static_cast<size_t>(height), 0);
  return surface;
}

// Does no range check; callers must clip x and y first.
COLORREF Surface::GetPixel(int x, int y) {
  const BYTE* row = Row(y);
  switch (bitsPerPixel_) {
    case 1:
      // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1.
      return (row[x / 8] & (0x80 >> (x % 8))) ? RGB(255, 255, 255) : RGB(0, 0, 0);
    case 16: {
      int value = row[2 * x] | (row[2 * x + 1] << 8);
      return RGB(Expand5((value >> 10) & kFiveBitMask), Expand5((value >> 5) & kFiveBitMask),
                 Expand5(value & kFiveBitMask));
    }
    default: {
      const BYTE* pixel = row + static_cast<size_t>(x) * (bitsPerPixel_ / 8);
      return RGB(pixel[2], pixel[1], pixel[0]);
    }
  }
}

// Needs x and y in range. Shallow surfaces lose detail: at 16 bits a red of 200 is stored as 25
// and read back as 206.
void Surface::SetPixel(int x, int y, COLORREF color) {
  BYTE* row = Row(y);
  switch (bitsPerPixel_) {
    case 1: {
      // Monochrome keeps white for light colours and black for dark ones.
      int luminance = (GetRValue(color) * 30 + GetGValue(color) * 59 + GetBValue(color) * 11) / 100;
      BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
      // Pure green weighs 150 and turns white; pure red weighs 76 and turns black.
      if (luminance >= 128) {
        row[x / 8] |= bit;
      } else {
        row[x / 8] &= static_cast<BYTE>(~bit);
      }
      break;
    }
    case 16: {
      int value = ((GetRValue(color) >> 3) << 10) | ((GetGValue(color) >> 3) << 5) | (GetBValue(color) >> 3);
      row[2 * x] = static_cast<BYTE>(value & 0xFF);
      row[2 * x + 1] = static_cast<BYTE>(value >> 8);
      break;
    }
    default: {
      BYTE* pixel = row + static_cast<size_t>(x) * (bitsPerPixel_ / 8);
      pixel[0] = GetBValue(color);
      pixel[1] = GetGValue(color);
      pixel[2] = GetRValue(color);
      if (bitsPerPixel_ == 32) pixel[3] = 0;
      break;
    }
  }
}

// Never destroyed, so it can still be locked during exit. It is not recursive.
std::mutex& GdiMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Stores the handle in the object too, which is how SelectObject can return the previous
// selection.
HGDIOBJ InsertGdiObject(std::shared_ptr<GdiObject> object) {
  GdiTable& table = GdiObjectTable();
  uintptr_t value = table.next;
  table.next += kGdiHandleStep;
  object->handle = reinterpret_cast<HGDIOBJ>(value);
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HGDIOBJ>(value);
}

// Sets no error; callers do. A null handle finds nothing, since handles start at kFirstGdiHandle.
std::shared_ptr<GdiObject> FindGdiObject(HGDIOBJ handle) {
  auto& objects = GdiObjectTable().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == objects.end() ? nullptr : it->second;
}

// Drops the table's reference only; the object lives while something else still holds it.
bool RemoveGdiObject(HGDIOBJ handle) {
  return GdiObjectTable().objects.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

// Counts device contexts as well as bitmaps, brushes and icons in the table. The caller holds
// GdiMutex.
size_t LiveGdiObjectCount() {
  size_t count = 0;
  for (const auto& entry : GdiObjectTable().objects) count += entry.second->stock ? 0 : 1;
  return count;
}

// The result is not in the table and has a null handle until it is passed to InsertGdiObject, so
// no lock is needed.
std::shared_ptr<BitmapObject> MakeBitmap(int width, int height, int bitsPerPixel, bool dibLayout, bool topDown) {
  std::unique_ptr<Surface> surface = Surface::Make(width, height, bitsPerPixel, dibLayout, topDown);
  if (!surface) return nullptr;
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->surface = std::move(surface);
  return bitmap;
}

}  // namespace vnp

DWORD GetGuiResources(HANDLE process, DWORD flags) {
  // Only this process's GDI objects are counted here.
  if (process != GetCurrentProcess() || flags != GR_GDIOBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return static_cast<DWORD>(vnp::LiveGdiObjectCount());
}
