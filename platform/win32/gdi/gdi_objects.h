// The GDI object table: device contexts, bitmaps with their pixels, brushes, icons. One
// lock guards the table and every object in it; drawing is short.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/testing/display.h"
#include "platform/win32/gdi/gdi.h"

namespace vnp {

// Pixels in memory: rows of bitsPerPixel (1, 16 as 5-5-5, 24 or 32 as blue-green-red).
class Surface {
 public:
  // Null when the sizes are out of range (the caller reports the error).
  static std::unique_ptr<Surface> Make(int width, int height, int bitsPerPixel, bool dibLayout, bool topDown);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  size_t Stride() const { return stride_; }
  bool IsDib() const { return dib_; }
  bool IsTopDown() const { return topDown_; }
  BYTE* Bits() { return bits_.data(); }
  size_t ByteSize() const { return bits_.size(); }
  // Row y counted from the top of the picture.
  BYTE* Row(int y) { return bits_.data() + static_cast<size_t>(topDown_ ? y : height_ - 1 - y) * stride_; }

  COLORREF GetPixel(int x, int y);
  void SetPixel(int x, int y, COLORREF color);

 private:
  Surface() = default;
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  size_t stride_ = 0;
  bool dib_ = false;
  bool topDown_ = true;
  std::vector<BYTE> bits_;
};

enum class GdiKind { kDeviceContext, kBitmap, kBrush, kIcon };

struct GdiObject {
  explicit GdiObject(GdiKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const GdiKind kind;
  HGDIOBJ handle = nullptr;  // set when inserted into the table
  bool stock = false;
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(GdiKind::kBitmap) {}
  std::unique_ptr<Surface> surface;
  HDC selectedInto = nullptr;
};

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(GdiKind::kBrush) {}
  COLORREF color = 0;
  bool hollow = false;
};

struct IconObject : GdiObject {
  IconObject() : GdiObject(GdiKind::kIcon) {}
  std::shared_ptr<BitmapObject> color;  // 32 bits per pixel
  std::shared_ptr<BitmapObject> mask;   // 1 bit per pixel, 1 = transparent
  bool isIcon = true;
  POINT hotspot{};
  bool shared = false;  // system and LR_SHARED images: DestroyIcon leaves them
};

struct DeviceContext : GdiObject {
  DeviceContext() : GdiObject(GdiKind::kDeviceContext) {}
  bool memory = false;  // a memory context draws into its selected bitmap
  std::shared_ptr<BitmapObject> bitmap;
  std::shared_ptr<BrushObject> brush;
  int mapMode = MM_TEXT;
  testing::DisplaySettings display;
};

std::mutex& GdiMutex();
// Under GdiMutex.
HGDIOBJ InsertGdiObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> FindGdiObject(HGDIOBJ handle);
bool RemoveGdiObject(HGDIOBJ handle);
// The objects a program made and has not deleted (stock objects are not counted).
size_t LiveGdiObjectCount();

template <class T>
std::shared_ptr<T> FindGdiObjectAs(HGDIOBJ handle, GdiKind kind) {
  std::shared_ptr<GdiObject> object = FindGdiObject(handle);
  return object && object->kind == kind ? std::static_pointer_cast<T>(object) : nullptr;
}

// A bitmap object over a new surface; null when the sizes are out of range.
std::shared_ptr<BitmapObject> MakeBitmap(int width, int height, int bitsPerPixel, bool dibLayout, bool topDown);

}  // namespace vnp
