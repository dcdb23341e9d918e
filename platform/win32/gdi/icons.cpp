// Icons, cursors and bitmaps loaded from a module's resources, and the system's own.
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/resources.h"
#include "win32/gdi/dib_images.h"
#include "win32/gdi/gdi_objects.h"
#include "win32/user/module_resource_data.h"

namespace vnp {
namespace {

// The values of RT_BITMAP, RT_ICON and RT_GROUP_ICON. A bitmap is found with one lookup; an icon
// takes two, first the group by the caller's name, then the image by the id the chosen group entry
// gives.
constexpr WORD kResourceBitmap = 2;
constexpr WORD kResourceIcon = 3;
constexpr WORD kResourceGroupIcon = 14;
constexpr int kSystemIconSize = 32;  // SM_CXICON, SM_CYICON
constexpr ULONG_PTR kIdiApplication = 32512;
constexpr ULONG_PTR kFirstCursorId = 32512;  // IDC_ARROW
constexpr ULONG_PTR kLastCursorId = 32650;   // IDC_APPSTARTING
constexpr COLORREF kGlyphFrame = RGB(0, 0, 128);
constexpr COLORREF kGlyphFace = RGB(255, 255, 255);

// The system's shared icons and cursors by id, made on first use. Under GdiMutex.
// Keyed by id and kind: icon and cursor ids overlap (IDI_APPLICATION and IDC_ARROW are both 32512).
std::map<std::pair<ULONG_PTR, bool>, HICON>& SystemImages() {
  // Allocated once and not deleted, so no static destructor removes the map while other code may
  // still ask for an image during exit.
  static auto* images = new std::map<std::pair<ULONG_PTR, bool>, HICON>;
  return *images;
}

// Takes over the surface. The result has no handle yet: LoadModuleBitmap inserts it as a GDI
// object, while InsertIcon keeps it as a part of the icon.
std::shared_ptr<BitmapObject> WrapSurface(std::unique_ptr<Surface> surface) {
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->surface = std::move(surface);
  return bitmap;
}

// Under GdiMutex.
HICON InsertIcon(DecodedImage image, bool isIcon, bool shared) {
  auto icon = std::make_shared<IconObject>();
  icon->color = WrapSurface(std::move(image.color));
  icon->mask = WrapSurface(std::move(image.mask));
  icon->isIcon = isIcon;
  icon->shared = shared;
  // A cursor gets the middle of its image as hotspot, (16, 16) for 32 by 32. Icons leave the field
  // alone, since GetIconInfo works out their centre itself.
  if (!isIcon) icon->hotspot = POINT{icon->color->surface->Width() / 2, icon->color->surface->Height() / 2};
  return static_cast<HICON>(InsertGdiObject(std::move(icon)));
}

// A plain glyph: a framed square, fully opaque. The system's pictures only need to exist
// and to be told apart by handle.
HICON SystemImage(ULONG_PTR id, bool isIcon) {
  // Looking up, creating and recording happen under one hold of the caller's lock; otherwise two
  // threads could each make a handle for the same id.
  auto& images = SystemImages();
  auto it = images.find({id, isIcon});
  if (it != images.end()) return it->second;
  DecodedImage image;
  image.color = Surface::Make(kSystemIconSize, kSystemIconSize, 32, true, true);
  image.mask = Surface::Make(kSystemIconSize, kSystemIconSize, 1, true, true);
  for (int y = 0; y < kSystemIconSize; ++y) {
    for (int x = 0; x < kSystemIconSize; ++x) {
      // The outermost pixels, where x or y is 0 or 31, form the frame; the 30 by 30 pixels inside
      // are the face.
      bool edge = x == 0 || y == 0 || x == kSystemIconSize - 1 || y == kSystemIconSize - 1;
      image.color->SetPixel(x, y, edge ? kGlyphFrame : kGlyphFace);
    }
  }
  // Marked shared so that DestroyIcon leaves the object in place; the handle stored in the map
  // would otherwise go stale for the next caller.
  HICON handle = InsertIcon(std::move(image), isIcon, true);
  images.emplace(std::pair{id, isIcon}, handle);
  return handle;
}

// Picks the group entry nearest the wanted size, the deepest colour among equals.
const IconGroupEntry* BestEntry(const std::vector<IconGroupEntry>& entries, int width, int height) {
  const IconGroupEntry* best = nullptr;
  long bestDistance = 0;
  for (const IconGroupEntry& entry : entries) {
    // Differences in width and height are added. For a wanted 32 by 32, entries of 16 by 16 and 48
    // by 48 both score 32, so the higher bitCount decides; if that is equal too, the earlier entry
    // stays.
    long distance = std::labs(static_cast<long>(entry.width) - width) + std::labs(static_cast<long>(entry.height) - height);
    if (best == nullptr || distance < bestDistance || (distance == bestDistance && entry.bitCount > best->bitCount)) {
      best = &entry;
      bestDistance = distance;
    }
  }
  // Null when the group has no entries. The pointer leads into the caller's vector, so it is good
  // only as long as that vector lives unchanged.
  return best;
}

// Finds the group, picks an entry, then finds and decodes its image. Each failure sets the last
// error and returns null before anything enters the handle table. The caller must not hold
// GdiMutex, because it is taken here.
HICON LoadModuleIcon(HINSTANCE instance, LPCWSTR name, int width, int height, bool isIcon, bool shared) {
  const void* group = nullptr;
  DWORD groupSize = 0;
  DWORD error = FindModuleResourceData(instance, kResourceGroupIcon, name, &group, &groupSize);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  std::vector<IconGroupEntry> entries = ParseIconGroup(static_cast<const BYTE*>(group), groupSize);
  const IconGroupEntry* entry = BestEntry(entries, width, height);
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const void* bits = nullptr;
  DWORD size = 0;
  error = FindModuleResourceData(instance, kResourceIcon, MAKEINTRESOURCEW(entry->resourceId), &bits, &size);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  DecodedImage image;
  if (!DecodePackedDib(static_cast<const BYTE*>(bits), size, true, &image)) {
    SetLastError(ERROR_INVALID_DATA);  // PNG-compressed images are not read here
    return nullptr;
  }
  // Locked only now, so that the resource search and the decoding do not hold up other GDI calls.
  std::lock_guard<std::mutex> lock(GdiMutex());
  return InsertIcon(std::move(image), isIcon, shared);
}

HBITMAP LoadModuleBitmap(HINSTANCE instance, LPCWSTR name) {
  const void* bits = nullptr;
  DWORD size = 0;
  DWORD error = FindModuleResourceData(instance, kResourceBitmap, name, &bits, &size);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  DecodedImage image;
  if (!DecodePackedDib(static_cast<const BYTE*>(bits), size, false, &image)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(GdiMutex());
  // Only the colour surface goes into the bitmap; the mask plays no part here, unlike in
  // InsertIcon.
  return static_cast<HBITMAP>(InsertGdiObject(WrapSurface(std::move(image.color))));
}

std::shared_ptr<BitmapObject> CopyBitmap(const BitmapObject& source) {
  const Surface& from = *source.surface;
  std::shared_ptr<BitmapObject> copy =
      MakeBitmap(from.Width(), from.Height(), from.BitsPerPixel(), from.IsDib(), from.IsTopDown());
  // The copy was made with the same size, depth and row order, so the bytes can be moved as one
  // block. A null copy is passed on, and GetIconInfo reports it as lack of memory.
  if (copy) std::memcpy(copy->surface->Bits(), const_cast<Surface&>(from).Bits(), from.ByteSize());
  return copy;
}

}  // namespace
}  // namespace vnp

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (instance == nullptr) {
    // The name is tested for being an integer id first, because otherwise it points to a string
    // and its numeric value means nothing. IDI_APPLICATION is the one system icon accepted.
    if (!IS_INTRESOURCE(name) || reinterpret_cast<ULONG_PTR>(name) != vnp::kIdiApplication) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // SystemImage expects the lock to be held, whereas LoadModuleIcon below takes it itself; a
    // std::mutex must not be locked twice by one thread, so the lock stays inside this branch.
    std::lock_guard<std::mutex> lock(vnp::GdiMutex());
    return vnp::SystemImage(vnp::kIdiApplication, true);
  }
  // Icons loaded by LoadIconW are shared: DestroyIcon need not, and does not, free them.
  return vnp::LoadModuleIcon(instance, name, vnp::kSystemIconSize, vnp::kSystemIconSize, true, true);
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags) {
  if (name == nullptr || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool shared = (flags & LR_SHARED) != 0;
  switch (type) {
    case IMAGE_BITMAP:
      return vnp::LoadModuleBitmap(instance, name);
    case IMAGE_ICON:
    case IMAGE_CURSOR: {
      // System images come in one size, so width and height are not used. LoadIconW and
      // LoadCursorW check the id and do their own locking.
      if (instance == nullptr) {
        if (type == IMAGE_ICON) return LoadIconW(nullptr, name);
        return LoadCursorW(nullptr, name);
      }
      // Zero asks for the default of 32, separately for each direction: width 0 and height 48 look
      // for 32 by 48.
      int cx = width != 0 ? width : vnp::kSystemIconSize;
      int cy = height != 0 ? height : vnp::kSystemIconSize;
      return vnp::LoadModuleIcon(instance, name, cx, cy, type == IMAGE_ICON, shared);
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL GetIconInfo(HICON handle, PICONINFO info) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<vnp::IconObject> icon = vnp::FindGdiObjectAs<vnp::IconObject>(handle, vnp::GdiKind::kIcon);
  if (!icon || info == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The caller owns the copies and deletes them with DeleteObject.
  std::shared_ptr<vnp::BitmapObject> color = vnp::CopyBitmap(*icon->color);
  std::shared_ptr<vnp::BitmapObject> mask = vnp::CopyBitmap(*icon->mask);
  // Both copies must exist before either gets a handle, so a failure leaves nothing in the table
  // and the caller's structure untouched.
  if (!color || !mask) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  info->fIcon = icon->isIcon ? TRUE : FALSE;
  info->xHotspot = static_cast<DWORD>(icon->isIcon ? icon->color->surface->Width() / 2 : icon->hotspot.x);
  info->yHotspot = static_cast<DWORD>(icon->isIcon ? icon->color->surface->Height() / 2 : icon->hotspot.y);
  info->hbmColor = static_cast<HBITMAP>(vnp::InsertGdiObject(std::move(color)));
  info->hbmMask = static_cast<HBITMAP>(vnp::InsertGdiObject(std::move(mask)));
  return TRUE;
}

BOOL DestroyIcon(HICON handle) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  std::shared_ptr<vnp::IconObject> icon = vnp::FindGdiObjectAs<vnp::IconObject>(handle, vnp::GdiKind::kIcon);
  if (!icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A shared icon stays in the table, yet the call still reports success.
  if (!icon->shared) vnp::RemoveGdiObject(handle);
  return TRUE;
}

namespace {
// Just the handle value, which does not keep the cursor object alive. Null means that no cursor is
// set.
HCURSOR g_currentCursor = nullptr;  // under GdiMutex
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance != nullptr) {
    return vnp::LoadModuleIcon(instance, name, vnp::kSystemIconSize, vnp::kSystemIconSize, false, true);
  }
  ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  // Both ends of the range are included, and each id inside it gets an image and handle of its own
  // from SystemImage, whether or not Windows names a cursor for it.
  if (!IS_INTRESOURCE(name) || id < vnp::kFirstCursorId || id > vnp::kLastCursorId) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return vnp::SystemImage(id, false);
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  // Null is accepted and clears the cursor. A null result can thus mean either a bad handle, with
  // the last error set, or that no cursor was set before.
  if (cursor != nullptr && !vnp::FindGdiObjectAs<vnp::IconObject>(cursor, vnp::GdiKind::kIcon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HCURSOR previous = g_currentCursor;
  g_currentCursor = cursor;
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> lock(vnp::GdiMutex());
  return g_currentCursor;
}
