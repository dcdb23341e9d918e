/*
 * Answers for an embedded object from the presentations cached in its storage, without running the
 * object's program. LoadDefaultHandler reads the class id and the presentations first and then
 * builds a reference-counted handler over them. The handler does not change that list afterwards,
 * so extent and drawing requests simply look up the first presentation of the requested aspect.
 * What changes during its life is the reference count and the client site, on which it holds a
 * reference.
 */
#include "ole/default_handler.h"

#include <atomic>
#include <utility>
#include <vector>

#include "ole/presentation_streams.h"
#include "platform/ole/errors.h"
#include "platform/storage/compound_files.h"
#include "platform/win32/gdi/gdi.h"
#include "win32/gdi/dib_images.h"

namespace vnp {
namespace {

// Both interfaces derive from IUnknown, and the single set of QueryInterface, AddRef and Release
// overrides serves both, with one shared count. The destructor is private because the object must
// live on the heap and end through Release.
class DefaultHandler final : public IOleObject, public IViewObject2 {
 public:
  DefaultHandler(const CLSID& clsid, std::vector<Presentation> presentations)
      : clsid_(clsid), presentations_(std::move(presentations)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered with the IOleObject pointer whichever interface is asked, since COM
    // compares IUnknown pointers to decide whether two interfaces belong to one object. The cast
    // also picks one of the two IUnknown bases.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleObject)) {
      *object = static_cast<IOleObject*>(this);
    } else if (IsEqualIID(riid, IID_IViewObject) || IsEqualIID(riid, IID_IViewObject2)) {
      *object = static_cast<IViewObject2*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the member no longer exists after delete this.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleObject: what needs the object's program running answers OLE_E_NOTRUNNING.
  HRESULT SetClientSite(IOleClientSite* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its last reference in between.
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** site) override {
    if (site == nullptr) return E_POINTER;
    *site = site_;
    // The caller receives its own reference and must release it. With no site set, the result is
    // null and still S_OK.
    if (site_ != nullptr) site_->AddRef();
    return S_OK;
  }
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD) override { return S_OK; }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override { return NoObject(moniker, E_NOTIMPL); }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return OLE_E_NOTRUNNING; }
  HRESULT GetClipboardData(DWORD, IDataObject** data) override { return NoObject(data, OLE_E_NOTRUNNING); }
  HRESULT DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return OLE_E_NOTRUNNING; }
  HRESULT EnumVerbs(IEnumOLEVERB** verbs) override { return NoObject(verbs, OLE_E_NOTRUNNING); }
  HRESULT Update() override { return OLE_E_NOTRUNNING; }
  HRESULT IsUpToDate() override { return OLE_E_NOTRUNNING; }
  HRESULT GetUserClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  HRESULT GetUserType(DWORD, LPOLESTR* userType) override { return NoObject(userType, OLE_E_NOTRUNNING); }
  HRESULT SetExtent(DWORD, SIZEL*) override { return OLE_E_NOTRUNNING; }
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override { return CachedExtent(aspect, size); }
  HRESULT Advise(IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
  HRESULT EnumAdvise(IEnumSTATDATA** advise) override { return NoObject(advise, OLE_E_ADVISENOTSUPPORTED); }
  HRESULT GetMiscStatus(DWORD, DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = 0;
    return S_OK;
  }
  HRESULT SetColorScheme(LOGPALETTE*) override { return OLE_E_NOTRUNNING; }

  // IViewObject2: drawing from the cache.
  HRESULT Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
               BOOL (*)(ULONG_PTR), ULONG_PTR) override {
    if (dc == nullptr || bounds == nullptr) return E_INVALIDARG;
    // An empty or inverted rectangle is refused before the cache lookup, so this error wins over
    // OLE_E_BLANK.
    if (bounds->right <= bounds->left || bounds->bottom <= bounds->top) return OLE_E_INVALIDRECT;
    const Presentation* presentation = Cached(aspect);
    if (presentation == nullptr) return OLE_E_BLANK;
    switch (presentation->clipboardFormat) {
      case CF_DIB:
      case CF_BITMAP:  // kept in the cache as a DIB
        return DrawDib(presentation->data, dc, *bounds);
      case CF_METAFILEPICT:
        // This GDI plays no metafile records: only a metafile that draws nothing is drawn.
        return InspectMetafile(presentation->data.data(), presentation->data.size()) ==
                       MetafileContent::kNothingDrawn
                   ? S_OK
                   : VIEW_E_DRAW;
      default:
        return VIEW_E_DRAW;
    }
  }
  HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colours) override {
    return NoObject(colours, S_FALSE);  // no palettes here
  }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD, DWORD, IAdviseSink*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT GetAdvise(DWORD*, DWORD*, IAdviseSink** sink) override { return NoObject(sink, E_NOTIMPL); }
  HRESULT GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override { return CachedExtent(aspect, size); }

 private:
  ~DefaultHandler() {
    // Gives back the reference that SetClientSite took.
    if (site_ != nullptr) site_->Release();
  }

  // Nulls the out pointer, if there is one, before returning the fixed code, as COM expects of
  // interface results that are not delivered.
  template <class T>
  static HRESULT NoObject(T** out, HRESULT result) {
    if (out != nullptr) *out = nullptr;
    return result;
  }

  // The first cached view of the aspect, in the order of the streams' numbers.
  const Presentation* Cached(DWORD aspect) const {
    for (const Presentation& presentation : presentations_) {
      // The pointer stays valid for the handler's lifetime because the vector is not modified
      // after construction.
      if (presentation.aspect == aspect) return &presentation;
    }
    return nullptr;
  }

  // Shared by the GetExtent of both interfaces. The size is written only when a presentation of
  // that aspect exists.
  HRESULT CachedExtent(DWORD aspect, SIZEL* size) const {
    if (size == nullptr) return E_POINTER;
    const Presentation* presentation = Cached(aspect);
    if (presentation == nullptr) return OLE_E_BLANK;
    size->cx = presentation->width;
    size->cy = presentation->height;
    return S_OK;
  }

  static HRESULT DrawDib(const std::vector<BYTE>& dib, HDC dc, const RECTL& bounds) {
    size_t pixelOffset = 0;
    // The header is read through the cast below only after this call has accepted the bytes and
    // given the offset of the pixels.
    if (!PackedDibPixelOffset(dib.data(), dib.size(), &pixelOffset)) return VIEW_E_DRAW;
    // A vector's bytes are aligned for any structure.
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    // A negative biHeight marks a top-down DIB, while the source height passed on must be
    // positive: -200 becomes 200. The header itself keeps its sign, which tells GDI the row order.
    const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    const int drawn = StretchDIBits(dc, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                                    0, 0, info->bmiHeader.biWidth, height, dib.data() + pixelOffset, info,
                                    DIB_RGB_COLORS, SRCCOPY);
    // StretchDIBits returns the number of scan lines copied, and 0 means failure.
    return drawn != 0 ? S_OK : VIEW_E_DRAW;
  }

  // Starts at 1 for the creator, which LoadDefaultHandler gives up with its final Release.
  std::atomic<ULONG> references_{1};
  CLSID clsid_;
  std::vector<Presentation> presentations_;
  IOleClientSite* site_ = nullptr;
};

}  // namespace

HRESULT LoadDefaultHandler(IStorage* storage, REFIID riid, IOleClientSite* site, void** object) {
  CLSID clsid{};
  // Either read can fail, and its error is returned before a handler exists, so there is nothing
  // to undo.
  HRESULT hr = ReadClassStg(storage, &clsid);
  if (FAILED(hr)) return hr;
  std::vector<Presentation> presentations;
  hr = ReadPresentations(storage, &presentations);
  if (FAILED(hr)) return hr;
  auto* handler = new DefaultHandler(clsid, std::move(presentations));
  if (site != nullptr) handler->SetClientSite(site);
  hr = handler->QueryInterface(riid, object);
  // Drops the creation reference. On success the count goes 1, 2, 1 and the caller holds the last
  // one; if QueryInterface refuses riid, it goes from 1 to 0 and the handler is deleted, which
  // also releases the site.
  handler->Release();
  return hr;
}

}  // namespace vnp
