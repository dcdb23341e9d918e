/*
 * Draws the folder-list icons in code instead of loading them: a filled square in the colour of
 * the item kind, with a border and, for the mapped variant, a mark in the corner. One table links
 * base class, icon kind and colour; IconKindOfClass searches it by class, and NewIconPicture
 * searches it by kind, paints a 32-bit bitmap and wraps it in an OLE picture object.
 */
#include "com/item_icons.h"

#include <array>

#include "model/classes.h"
#include "vnclient/item.h"

namespace vnclient::com {
namespace {

constexpr int kLargeSide = 32;
constexpr int kSmallSide = 16;
constexpr WORD kPixelBits = 32;
// The mapped-object mark: a square in the lower right corner, a quarter of the side.
constexpr int kMarkDivisor = 4;
constexpr COLORREF kMarkColour = 0x000000FF;
constexpr COLORREF kBorderColour = 0x00404040;

struct KindOfClass {
  uint16_t baseClass;
  LONG kind;
  COLORREF colour;  // 0x00BBGGRR
};
constexpr std::array<KindOfClass, 7> kKinds{{
    {model::kClassCollection, kIconCollection, 0x0040C0F0},
    {model::kClassWorkspace, kIconWorkspace, 0x00C08040},
    {model::kClassCalendar, kIconCalendar, 0x004080F0},
    {model::kClassBulletinBoard, kIconBulletinBoard, 0x0060B060},
    {model::kClassSavedQuery, kIconSavedQuery, 0x00B060B0},
    {model::kClassWiki, kIconWiki, 0x00B0B040},
    {model::kClassWeblog, kIconWeblog, 0x004040B0},
}};

const KindOfClass* FindKind(LONG kind) {
  for (const KindOfClass& entry : kKinds)
    if (entry.kind == kind) return &entry;
  return nullptr;
}

// Red and blue change places and green stays: 0x0040C0F0 becomes 0x00F0C040.
uint32_t Pixel(COLORREF colour) {  // COLORREF is 0x00BBGGRR, a 32-bit DIB pixel 0x00RRGGBB
  return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

}  // namespace

LONG IconKindOfClass(uint16_t baseClass) {
  for (const KindOfClass& entry : kKinds)
    if (entry.baseClass == baseClass) return entry.kind;
  return kIconNone;
}

HRESULT NewIconPicture(LONG kind, LONG variant, LONG form, IUnknown** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  // Form and variant are tested before the kind, so a bad one is an error even for a kind that has
  // no icon.
  if (form != kIconFormLarge && form != kIconFormSmall) return E_INVALIDARG;
  if (variant != kIconVariantPlain && variant != kIconVariantMapped) return E_INVALIDARG;
  const KindOfClass* entry = FindKind(kind);
  if (entry == nullptr) return S_FALSE;
  const int side = form == kIconFormLarge ? kLargeSide : kSmallSide;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = side;
  info.bmiHeader.biHeight = -side;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = kPixelBits;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return E_OUTOFMEMORY;
  }
  auto* pixels = static_cast<uint32_t*>(bits);
  // For side 32 the mark covers pixels 24 to 31 in both directions, for side 16 pixels 12 to 15.
  // It is painted after the border and so covers the border in that corner.
  const int markFrom = side - side / kMarkDivisor;
  const bool mapped = variant == kIconVariantMapped;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      COLORREF colour = entry->colour;
      if (x == 0 || y == 0 || x == side - 1 || y == side - 1) colour = kBorderColour;
      if (mapped && x >= markFrom && y >= markFrom) colour = kMarkColour;
      // Rows of 32-bit pixels need no padding, so the index is simply y * side + x.
      pixels[y * side + x] = Pixel(colour);
    }
  }

  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_BITMAP;
  description.bmp.hbitmap = bitmap;
  // TRUE hands the bitmap to the picture, which deletes it with itself; only when the call fails
  // is it still ours to delete.
  const HRESULT hr = OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(picture));
  if (FAILED(hr)) {
    DeleteObject(bitmap);
    *picture = nullptr;
  }
  return hr;
}

}  // namespace vnclient::com
