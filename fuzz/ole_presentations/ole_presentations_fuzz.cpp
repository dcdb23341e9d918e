// Presentation bytes come from embedded objects in outside mail: every reader must refuse
// damage without reading past the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ole/presentation_streams.h"
#include "platform/win32/gdi/gdi.h"
#include "win32/gdi/dib_images.h"

namespace {

// Draws a packed DIB the way the default handler does, into a small bitmap.
void DrawDib(const std::vector<BYTE>& dib) {
  size_t pixelOffset = 0;
  if (!vnp::PackedDibPixelOffset(dib.data(), dib.size(), &pixelOffset)) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  ReleaseDC(nullptr, screen);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
  const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  StretchDIBits(dc, 0, 0, 8, 8, 0, 0, info->bmiHeader.biWidth, height, dib.data() + pixelOffset, info,
                DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<BYTE> bytes(data + 1, data + size);
  switch (data[0] % 3) {
    case 0: {
      vnp::Presentation presentation;
      if (vnp::ParsePresentationStream(bytes.data(), bytes.size(), &presentation)) {
        vnp::InspectMetafile(presentation.data.data(), presentation.data.size());
        DrawDib(presentation.data);
      }
      break;
    }
    case 1:
      vnp::InspectMetafile(bytes.data(), bytes.size());
      break;
    default:
      DrawDib(bytes);
      break;
  }
  return 0;
}
