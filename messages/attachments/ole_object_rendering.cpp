/*
 * Loads the OLE object held in a storage, draws it into an off-screen bitmap and writes that
 * bitmap to a stream as a picture. RenderStorageToPicture drives one OleObjectRenderer through
 * Load and then SaveAsPicture, which calls Draw. The extent in HIMETRIC and the size in pixels are
 * kept as a pair: whichever is set first, the other is converted from it by the screen's
 * resolution. When loading reports a blank object, a static metafile may go through a second path
 * that sets a fixed size before saving.
 */
#include "messages/attachments/ole_object_rendering.h"

#include <algorithm>

#include "platform/ole/errors.h"
#include "platform/ole/pictures.h"
#include "platform/storage/compound_files.h"
#include "platform/win32/gdi/gdi.h"
#include "platform/win32/kernel/errors.h"

namespace {

// HIMETRIC counts hundredths of a millimetre, and an inch is 25.4 mm.
constexpr LONGLONG kHimetricPerInch = 2540;
constexpr int kStandardPixelsPerInch = 96;  // when the screen cannot be asked

// An error code of 0 would convert to S_OK, so E_FAIL stands in to keep a failure a failure.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The screen's logical pixels per inch across and down.
void ScreenPixelsPerInch(LONGLONG* across, LONGLONG* down) {
  HDC screen = GetDC(nullptr);
  *across = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  *down = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  if (*across <= 0) *across = kStandardPixelsPerInch;
  if (*down <= 0) *down = kStandardPixelsPerInch;
}

// Extents come from the object's own storage: computed in 64 bits and kept within a LONG.
LONG ClampToLong(LONGLONG value) { return static_cast<LONG>(std::clamp<LONGLONG>(value, INT32_MIN, INT32_MAX)); }

// Half the divisor is added to round to the nearest pixel: 1000 HIMETRIC at 96 dpi gives (96000 +
// 1270) / 2540 = 38.
LONG ToPixels(LONG himetric, LONGLONG dpi) { return ClampToLong((dpi * himetric + kHimetricPerInch / 2) / kHimetricPerInch); }

// At 96 dpi, 126 pixels give (320040 + 48) / 96 = 3334.
LONG ToHimetric(LONG pixels, LONGLONG dpi) { return ClampToLong((pixels * kHimetricPerInch + dpi / 2) / dpi); }

}  // namespace

HRESULT MyOleClientSite::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
    *object = static_cast<IOleClientSite*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MyOleClientSite::AddRef() { return static_cast<ULONG>(++references_); }

ULONG MyOleClientSite::Release() {
  // The count is kept in a local because the member is gone once the object deletes itself.
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT MyOleClientSite::SaveObject() { return S_OK; }

HRESULT MyOleClientSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT MyOleClientSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

HRESULT MyOleClientSite::ShowObject() { return S_OK; }

HRESULT MyOleClientSite::OnShowWindow(BOOL) { return S_OK; }

HRESULT MyOleClientSite::RequestNewObjectLayout() { return E_NOTIMPL; }

void HimetricToPixels(const SIZEL& extent, SIZE* size) {
  LONGLONG across = 0, down = 0;
  ScreenPixelsPerInch(&across, &down);
  size->cx = ToPixels(extent.cx, across);
  size->cy = ToPixels(extent.cy, down);
}

void PixelsToHimetric(const SIZE& size, SIZEL* extent) {
  LONGLONG across = 0, down = 0;
  ScreenPixelsPerInch(&across, &down);
  extent->cx = ToHimetric(size.cx, across);
  extent->cy = ToHimetric(size.cy, down);
}

// The site starts with one reference, which belongs to the renderer until its destructor.
OleObjectRenderer::OleObjectRenderer() : site_(new MyOleClientSite) {}

OleObjectRenderer::~OleObjectRenderer() {
  if (object_) object_->Release();
  site_->Release();
}

HRESULT OleObjectRenderer::Load(IStorage* storage) {
  HRESULT result = OleLoad(storage, IID_IOleObject, site_, reinterpret_cast<void**>(&object_));
  if (FAILED(result)) return result;
  result = object_->GetExtent(DVASPECT_CONTENT, &extent_);
  if (SUCCEEDED(result)) HimetricToPixels(extent_, &size_);
  // The extent starts at zero, so a GetExtent that fails without filling it also counts as blank.
  // The object stays loaded, which is what lets the caller set a fixed size and still draw.
  return extent_.cx == 0 || extent_.cy == 0 ? OLE_E_BLANK : result;
}

void OleObjectRenderer::SetFixedSize() {
  size_ = SIZE{kFixedPictureSide, kFixedPictureSide};
  PixelsToHimetric(size_, &extent_);
}

HRESULT OleObjectRenderer::Draw(HDC dc) {
  if (!object_) return E_UNEXPECTED;
  IViewObject2* view = nullptr;
  const HRESULT result = object_->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(&view));
  if (FAILED(result)) return result;
  // The query only tests that the object can draw itself; object_ holds its own reference for
  // OleDraw.
  view->Release();
  RECT bounds{0, 0, size_.cx, size_.cy};
  FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  return OleDraw(object_, DVASPECT_CONTENT, dc, &bounds);
}

HRESULT OleObjectRenderer::SaveAsPicture(IStream* stream) {
  // A small extent can round to no pixels: 13 HIMETRIC at 96 dpi gives 2518 / 2540 = 0.
  if (size_.cx == 0 || size_.cy == 0) return OLE_E_BLANK;
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HDC memory = screen ? CreateCompatibleDC(screen) : nullptr;
  // The bitmap is matched to the screen because a new memory DC holds a monochrome one.
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, size_.cx, size_.cy) : nullptr;
  HRESULT result = bitmap ? S_OK : LastErrorResult();
  HGDIOBJ previous = nullptr;
  if (SUCCEEDED(result)) {
    previous = SelectObject(memory, bitmap);
    result = Draw(memory);
  }
  if (SUCCEEDED(result)) {
    PICTDESC description{};
    description.cbSizeofstruct = sizeof(PICTDESC);
    description.picType = PICTYPE_BITMAP;
    description.bmp.hbitmap = bitmap;
    description.bmp.hpal = nullptr;
    IPicture* picture = nullptr;
    // FALSE leaves the bitmap owned here, so releasing the picture does not delete it.
    result = OleCreatePictureIndirect(&description, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture));
    if (SUCCEEDED(result)) {
      LONG written = 0;
      result = picture->SaveAsFile(stream, TRUE, &written);
      picture->Release();
    }
    if (SUCCEEDED(result)) result = stream->Commit(STGC_DEFAULT);
    if (SUCCEEDED(result)) {
      LARGE_INTEGER start{};
      result = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
  }
  // A bitmap cannot be deleted while selected into a DC, so the previous one goes back first.
  if (previous) SelectObject(memory, previous);
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  if (screen) DeleteDC(screen);
  return result;
}

HRESULT RenderStorageToPicture(IStorage* storage, IStream* stream, DWORD* flags) {
  OleObjectRenderer renderer;
  const HRESULT loaded = renderer.Load(storage);
  if (SUCCEEDED(loaded)) return renderer.SaveAsPicture(stream);
  if (loaded != OLE_E_BLANK) return loaded;
  // A static metafile without extent may still be drawn, at the fixed size, when allowed.
  CLSID clsid{};
  if (!flags || !(*flags & RENDER_BLANK_METAFILE_AT_FIXED_SIZE) || FAILED(ReadClassStg(storage, &clsid)) ||
      !IsEqualCLSID(clsid, CLSID_StaticMetafile)) {
    return OLE_E_BLANK;
  }
  *flags |= RENDER_USED_FIXED_SIZE;
  renderer.SetFixedSize();
  return renderer.SaveAsPicture(stream);
}
