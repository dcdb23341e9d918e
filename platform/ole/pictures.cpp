// Picture objects over bitmaps and icons (OleCreatePictureIndirect): IPicture, and
// IPictureDisp for late-bound callers. SaveAsFile writes a BMP file for a bitmap and an
// ICO file for an icon.
#include "platform/ole/pictures.h"

#include <atomic>
#include <vector>

#include "ole/picture_files.h"
#include "platform/ole/dispatch_helper.h"
#include "platform/win32/gdi/gdi.h"

namespace {

// HIMETRIC units are hundredths of a millimetre, and an inch is 25.4 mm.
constexpr LONG kHimetricPerInch = 2540;
constexpr int kDefaultPixelsPerInch = 96;
constexpr WORD kColourBits = 24;
constexpr WORD kIconColourBits = 32;

// The names late-bound callers may use. Each id here needs its case in Picture::InvokeMember, or
// the name resolves but the call fails.
const vnp::DispatchMember kPictureMembers[] = {
    {u"Handle", DISPID_PICT_HANDLE}, {u"hPal", DISPID_PICT_HPAL},     {u"Type", DISPID_PICT_TYPE},
    {u"Width", DISPID_PICT_WIDTH},   {u"Height", DISPID_PICT_HEIGHT},
};
const vnp::DispatchMembers kPictureTable(kPictureMembers);

// OLE_HANDLE is 32 bits, as GDI handles are on Windows.
OLE_HANDLE ToOleHandle(const void* handle) { return static_cast<OLE_HANDLE>(reinterpret_cast<UINT_PTR>(handle)); }

// Rounds to the nearest unit by adding half the divisor: 100 pixels at 96 per inch give (254000 +
// 48) / 96 = 2646. The product is 64-bit so that large pixel counts do not overflow.
LONG PixelsToHimetric(LONG pixels, int pixelsPerInch) {
  return static_cast<LONG>((static_cast<LONGLONG>(pixels) * kHimetricPerInch + pixelsPerInch / 2) / pixelsPerInch);
}

// The screen's pixels per inch, as pictures measure themselves in HIMETRIC by it.
void ScreenPixelsPerInch(int* x, int* y) {
  HDC screen = GetDC(nullptr);
  *x = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  *y = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // Covers both a missing screen DC and a device that reports nothing, and keeps PixelsToHimetric
  // from dividing by zero.
  if (*x <= 0) *x = kDefaultPixelsPerInch;
  if (*y <= 0) *y = kDefaultPixelsPerInch;
}

bool BitmapSize(HBITMAP bitmap, SIZE* size) {
  BITMAP info{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof(info), &info) == 0) return false;
  size->cx = info.bmWidth;
  size->cy = info.bmHeight;
  // ReadRows and the encoders count on both sides being positive, so an empty bitmap is refused
  // here.
  return size->cx > 0 && size->cy > 0;
}

// The bitmap's pixels as bottom-up DIB rows of bitCount bits.
bool ReadRows(HBITMAP bitmap, const SIZE& size, WORD bitCount, std::vector<BYTE>* rows) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size.cx;
  // A positive height asks GetDIBits for bottom-up rows, the order the file encoders expect.
  info.bmiHeader.biHeight = size.cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitCount;
  info.bmiHeader.biCompression = BI_RGB;
  // GetDIBits pads each row to 32 bits, so the buffer has to allow for it: five pixels at 24 bits
  // take 16 bytes, not 15.
  rows->assign(vnp::DibRowBytes(size.cx, bitCount) * static_cast<ULONGLONG>(size.cy), 0);
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(size.cy), rows->data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  // Fewer lines than asked for count as failure, so a partly read picture is not saved.
  return lines == size.cy;
}

// One object behind two COM interfaces, IPicture and IPictureDisp, with a single reference count
// for both. Handle, type and size are fixed at construction; the DC from SelectPicture and the
// keep-format flag can change later.
class Picture final : public IPicture, public vnp::DispatchImpl<IPictureDisp> {
 public:
  Picture(SHORT type, void* handle, HPALETTE palette, bool own, SIZE pixels)
      : DispatchImpl(kPictureTable), type_(type), handle_(handle), palette_(palette), own_(own), pixels_(pixels) {
    int x = 0, y = 0;
    // The HIMETRIC size is worked out once, at the screen resolution of this moment. The getters
    // and Render use these same stored values, so a size a caller got from get_Width still matches
    // in Render.
    ScreenPixelsPerInch(&x, &y);
    himetric_.cx = PixelsToHimetric(pixels.cx, x);
    himetric_.cy = PixelsToHimetric(pixels.cy, y);
  }
  ~Picture() {
    // A handle that is not owned stays with whoever created it.
    if (!own_ || handle_ == nullptr) return;
    if (type_ == PICTYPE_BITMAP) DeleteObject(handle_);
    if (type_ == PICTYPE_ICON) DestroyIcon(static_cast<HICON>(handle_));
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both bases contain an IUnknown, and COM tells objects apart by that pointer. It must come
    // out the same whichever interface is asked, so it is tied to the IPicture side.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPicture)) {
      *object = static_cast<IPicture*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IPictureDisp)) {
      *object = static_cast<IPictureDisp*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is copied because no member may be read after delete this.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT get_Handle(OLE_HANDLE* handle) override { return Answer(handle, ToOleHandle(handle_)); }
  HRESULT get_hPal(OLE_HANDLE* palette) override { return Answer(palette, ToOleHandle(palette_)); }
  HRESULT get_Type(SHORT* type) override { return Answer(type, type_); }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override { return Answer(width, himetric_.cx); }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override { return Answer(height, himetric_.cy); }

  // Draws the whole bitmap at its own size; this GDI subset has no stretching or icon
  // drawing, so other requests are not supported.
  HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                 OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override {
    if (dc == nullptr) return E_INVALIDARG;
    if (type_ != PICTYPE_BITMAP) return E_NOTIMPL;
    // HIMETRIC heights run upwards, so callers usually pass the source as (height, -height); (0,
    // height) is taken to mean the same upright drawing. For a picture of 2540 by 1270, ySrc and
    // cySrc may be 1270 and -1270, or 0 and 1270.
    const bool whole = xSrc == 0 && cxSrc == himetric_.cx && ((ySrc == himetric_.cy && cySrc == -himetric_.cy) ||
                                                              (ySrc == 0 && cySrc == himetric_.cy));
    // BitBlt copies pixel for pixel, so a target even one pixel off the bitmap's size is turned
    // down rather than cut.
    if (!whole || cx != pixels_.cx || cy != pixels_.cy) return E_NOTIMPL;
    HDC source = CreateCompatibleDC(dc);
    if (source == nullptr) return E_FAIL;
    HGDIOBJ previous = SelectObject(source, handle_);
    const BOOL drawn = BitBlt(dc, x, y, cx, cy, source, 0, 0, SRCCOPY);
    // The DC gets its first bitmap back before it is deleted, so the picture's bitmap is free to
    // be selected elsewhere.
    SelectObject(source, previous);
    DeleteDC(source);
    return drawn ? S_OK : E_FAIL;
  }

  HRESULT set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }  // GDI here has no palettes

  HRESULT get_CurDC(HDC* dc) override { return Answer(dc, currentDc_); }

  // Hands back what a caller needs to undo the selection: the DC the picture was last selected
  // into, null the first time, and the bitmap it pushed out of dcIn. currentDc_ changes only after
  // the selection has worked.
  HRESULT SelectPicture(HDC dcIn, HDC* dcOut, OLE_HANDLE* bitmapOut) override {
    if (type_ != PICTYPE_BITMAP) return E_FAIL;
    if (dcIn == nullptr) return E_INVALIDARG;
    HGDIOBJ previous = SelectObject(dcIn, handle_);
    if (previous == nullptr) return E_FAIL;
    if (dcOut != nullptr) *dcOut = currentDc_;
    if (bitmapOut != nullptr) *bitmapOut = ToOleHandle(previous);
    currentDc_ = dcIn;
    return S_OK;
  }

  HRESULT get_KeepOriginalFormat(BOOL* keep) override { return Answer(keep, keepOriginalFormat_); }
  HRESULT put_KeepOriginalFormat(BOOL keep) override {
    keepOriginalFormat_ = keep;
    return S_OK;
  }
  HRESULT PictureChanged() override { return S_OK; }

  HRESULT SaveAsFile(LPSTREAM stream, BOOL /*saveMemCopy*/, LONG* size) override {
    if (stream == nullptr) return E_POINTER;
    std::vector<BYTE> file;
    // The file is built completely before the stream is touched, so a failure here writes nothing.
    // Types other than bitmap and icon have no file form.
    HRESULT hr = type_ == PICTYPE_BITMAP ? BitmapFile(&file) : type_ == PICTYPE_ICON ? IconFile(&file) : E_UNEXPECTED;
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(file.data(), static_cast<ULONG>(file.size()), &written);
    // A stream may take fewer bytes and still report success; a file cut short is treated as a
    // full medium. *size is set only when the whole file went out.
    if (SUCCEEDED(hr) && written != file.size()) hr = STG_E_MEDIUMFULL;
    if (SUCCEEDED(hr) && size != nullptr) *size = static_cast<LONG>(file.size());
    return hr;
  }

  HRESULT get_Attributes(DWORD* attributes) override {
    // An icon's mask lets the background show through, while a bitmap covers its whole rectangle.
    return Answer(attributes, type_ == PICTYPE_ICON ? PICTURE_TRANSPARENT : 0u);
  }

 private:
  // Shared by the property getters: checks the out pointer and converts the value to the caller's
  // type.
  template <class T, class V>
  static HRESULT Answer(T* out, V value) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
  }

  HRESULT BitmapFile(std::vector<BYTE>* file) const {
    std::vector<BYTE> rows;
    if (!ReadRows(static_cast<HBITMAP>(handle_), pixels_, kColourBits, &rows)) return E_FAIL;
    // The rows were read at exactly this size, so the encoder can refuse only an image too large
    // for the 32-bit size field.
    return vnp::EncodeBmpFile(pixels_.cx, pixels_.cy, rows, file) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT IconFile(std::vector<BYTE>* file) const {
    ICONINFO icon{};
    if (!GetIconInfo(static_cast<HICON>(handle_), &icon)) return E_FAIL;
    std::vector<BYTE> colour, mask;
    // The mask is read at 24 bits although it is stored in the file at 1, because EncodeIcoFile
    // looks for white in three-byte pixels. The mask is not read when the colour rows have failed.
    bool read = ReadRows(icon.hbmColor, pixels_, kIconColourBits, &colour) &&
                ReadRows(icon.hbmMask, pixels_, kColourBits, &mask);
    // GetIconInfo hands out bitmaps the caller deletes.
    if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
    if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
    // Checked after the bitmaps are deleted, so a failed read does not leak them.
    if (!read) return E_FAIL;
    // Refuses icons of more than 256 pixels a side, which an ICO directory entry cannot describe.
    return vnp::EncodeIcoFile(pixels_.cx, pixels_.cy, colour, mask, file) ? S_OK : E_INVALIDARG;
  }

  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    // The properties are read-only to late-bound callers; put requests and method calls end here.
    if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case DISPID_PICT_HANDLE: return call.ReturnLong(static_cast<LONG>(ToOleHandle(handle_)));
      case DISPID_PICT_HPAL: return call.ReturnLong(static_cast<LONG>(ToOleHandle(palette_)));
      case DISPID_PICT_TYPE: {
        // Type is a SHORT in IPicture, so its VARIANT is built by hand as VT_I2 instead of going
        // through ReturnLong.
        VARIANT type;
        VariantInit(&type);
        type.vt = VT_I2;
        type.iVal = type_;
        return call.SetResult(type);
      }
      case DISPID_PICT_WIDTH: return call.ReturnLong(himetric_.cx);
      case DISPID_PICT_HEIGHT: return call.ReturnLong(himetric_.cy);
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  // Starts at 1 for the creator, which OleCreatePictureIndirect gives up once it has queried the
  // requested interface.
  std::atomic<ULONG> references_{1};
  SHORT type_;
  void* handle_;
  HPALETTE palette_;
  bool own_;
  SIZE pixels_;
  SIZE himetric_{};
  // The DC last passed to SelectPicture. It is borrowed from the caller and is not released here.
  HDC currentDc_ = nullptr;
  BOOL keepOriginalFormat_ = FALSE;
};

// The pixel size of the icon's colour bitmap.
bool IconSize(HICON icon, SIZE* size) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return false;
  // Falls back to the mask when the icon has no colour bitmap. Both are copies made by
  // GetIconInfo, so they are deleted below whether or not the size could be read.
  const bool known = BitmapSize(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, size);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return known;
}

}  // namespace

HRESULT OleCreatePictureIndirect(LPPICTDESC description, REFIID riid, BOOL own, LPVOID* picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  Picture* created = nullptr;
  // No description gives a picture without a handle and of zero size; it owns nothing, whatever
  // own says.
  if (description == nullptr) {
    created = new Picture(PICTYPE_UNINITIALIZED, nullptr, nullptr, false, SIZE{0, 0});
  } else {
    // The size field tells which layout the caller filled in; another layout cannot be read
    // through this struct.
    if (description->cbSizeofstruct != sizeof(PICTDESC)) return E_INVALIDARG;
    SIZE pixels{};
    switch (static_cast<SHORT>(description->picType)) {
      case PICTYPE_BITMAP:
        // A refused description leaves the caller's handle alone, because no Picture exists yet to
        // own it.
        if (!BitmapSize(description->bmp.hbitmap, &pixels)) return E_INVALIDARG;
        created = new Picture(PICTYPE_BITMAP, description->bmp.hbitmap, description->bmp.hpal, own != FALSE, pixels);
        break;
      case PICTYPE_ICON:
        if (!IconSize(description->icon.hicon, &pixels)) return E_INVALIDARG;
        created = new Picture(PICTYPE_ICON, description->icon.hicon, nullptr, own != FALSE, pixels);
        break;
      case PICTYPE_NONE:
        created = new Picture(PICTYPE_NONE, nullptr, nullptr, false, SIZE{0, 0});
        break;
      default:
        return E_INVALIDARG;  // no metafiles in this GDI
    }
  }
  HRESULT hr = created->QueryInterface(riid, picture);
  // Gives up the constructor's reference. After success the one from QueryInterface remains with
  // the caller. If riid was not supported this deletes the picture, and the handle with it when
  // own was set.
  created->Release();
  return hr;
}
