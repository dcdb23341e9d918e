// OleLoad's default handler: answers for any class from the storage's cached presentations,
// never creating the class itself, and draws what this GDI can draw.
#include <gtest/gtest.h>

#include <vector>

#include "com_test_objects.h"
#include "platform/ole.h"
#include "platform/storage.h"
#include "tests/common/embedded_objects.h"

namespace {

using vntest::Dib24;
using vntest::EmbeddedObjectStorage;
using vntest::Metafile;
using vntest::MetafileRecord;
using vntest::PresentationStream;

// Only the first test registers a factory for this class. The others load objects of it with
// nothing registered, which works because the cached presentations are enough.
constexpr CLSID kServerClass = {0x5A1E4001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// The object's own class: counts every attempt to create it.
class CountingFactory final : public ole_test::TestObject<IClassFactory> {
 public:
  CountingFactory() : TestObject(IID_IClassFactory) {}
  HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
    // Counted before the refusal, so an attempt that fails is still seen by the test.
    ++created;
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  int created = 0;
};

// 2 x 2: red, blue over green, black.
std::string SquareDib() { return Dib24(2, 2, {kRed, kBlue, kGreen, kBlack}); }

// The status goes out through result and the object is returned. The pointer starts null so that a
// test of a failed load can check that nothing was handed back.
IOleObject* Load(IStorage* storage, HRESULT* result) {
  IOleObject* object = nullptr;
  *result = OleLoad(storage, IID_IOleObject, nullptr, reinterpret_cast<void**>(&object));
  return object;
}

// A 32-bit memory bitmap filled white, selected into its own context.
struct Canvas {
  Canvas(int width, int height) {
    dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    // Made compatible with the screen rather than with dc: a new memory context holds a 1 x 1
    // monochrome bitmap, and a bitmap compatible with that would be monochrome too.
    bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    previous = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() {
    // GDI does not delete a bitmap properly while it is selected into a context, so the original
    // one goes back in first.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
};

TEST(OleObjects, LoadAnswersFromTheCacheAndNeverCreatesTheObjectsClass) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  auto* factory = new CountingFactory;
  DWORD cookie = 0;
  // Registration makes the class creatable, so the zero count at the end means that loading did
  // not ask for the object, not that it could not find the class.
  ASSERT_EQ(CoRegisterClassObject(kServerClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  IStorage* storage =
      EmbeddedObjectStorage(kServerClass, {PresentationStream(CF_DIB, DVASPECT_CONTENT, 2540, 1270, SquareDib())});
  ASSERT_NE(storage, nullptr);
  HRESULT loaded = E_FAIL;
  IOleObject* object = Load(storage, &loaded);
  ASSERT_EQ(loaded, S_OK);
  CLSID clsid{};
  ASSERT_EQ(object->GetUserClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kServerClass));
  SIZEL extent{};
  // Extents are in hundredths of a millimetre: 2540 x 1270 is one inch by half an inch, exactly as
  // given to the presentation stream.
  ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(extent.cx, 2540);
  EXPECT_EQ(extent.cy, 1270);
  // Only a content view was cached, so the icon aspect has no size to report.
  EXPECT_EQ(object->GetExtent(DVASPECT_ICON, &extent), OLE_E_BLANK);
  // Whatever would need the object's program is refused rather than started.
  EXPECT_EQ(object->DoVerb(OLEIVERB_PRIMARY, nullptr, nullptr, 0, nullptr, nullptr), OLE_E_NOTRUNNING);
  EXPECT_EQ(object->Update(), OLE_E_NOTRUNNING);
  IViewObject2* view = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(&view)), S_OK);
  // The same extent must come through the view interface; -1 asks for the whole object.
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 2540);
  view->Release();
  object->Release();
  // Read after the object's last release here, so the count covers loading, queries, refused verbs
  // and teardown.
  EXPECT_EQ(factory->created, 0);
  // The registration is revoked while COM is still initialised; only then does the test drop its
  // own reference to the factory.
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  factory->Release();
  storage->Release();
  void* none = nullptr;
  EXPECT_EQ(OleLoad(nullptr, IID_IUnknown, nullptr, &none), E_INVALIDARG);
  CoUninitialize();
}

TEST(OleObjects, DrawStretchesTheCachedDibIntoTheBounds) {
  IStorage* storage =
      EmbeddedObjectStorage(kServerClass, {PresentationStream(CF_DIB, DVASPECT_CONTENT, 100, 100, SquareDib())});
  ASSERT_NE(storage, nullptr);
  HRESULT loaded = E_FAIL;
  IOleObject* object = Load(storage, &loaded);
  ASSERT_EQ(loaded, S_OK);
  Canvas canvas(6, 6);
  // Right and bottom are exclusive, so the target is 4 x 4 with a one-pixel border left around it.
  RECT bounds{1, 1, 5, 5};  // each DIB pixel becomes 2 x 2
  ASSERT_EQ(OleDraw(object, DVASPECT_CONTENT, canvas.dc, &bounds), S_OK);
  // ~0u marks pixels outside the bounds, which must stay white. RGB() leaves the top byte zero, so
  // the marker cannot equal a real colour. Pixel (3,2) maps to DIB column (3-1)/2 = 1 and row
  // (2-1)/2 = 0, which is blue.
  const COLORREF expected[6][6] = {
      {~0u, ~0u, ~0u, ~0u, ~0u, ~0u},          {~0u, kRed, kRed, kBlue, kBlue, ~0u},
      {~0u, kRed, kRed, kBlue, kBlue, ~0u},    {~0u, kGreen, kGreen, kBlack, kBlack, ~0u},
      {~0u, kGreen, kGreen, kBlack, kBlack, ~0u}, {~0u, ~0u, ~0u, ~0u, ~0u, ~0u},
  };
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      const COLORREF want = expected[y][x] == ~0u ? RGB(255, 255, 255) : expected[y][x];
      EXPECT_EQ(GetPixel(canvas.dc, x, y), want) << x << "," << y;
    }
  }
  // Left equals right, so the rectangle has no width although it is 3 high.
  RECT empty{2, 2, 2, 5};
  EXPECT_EQ(OleDraw(object, DVASPECT_CONTENT, canvas.dc, &empty), OLE_E_INVALIDRECT);
  object->Release();
  storage->Release();
}

TEST(OleObjects, DrawsOnlyWhatTheCacheHoldsAndThisGdiCanDraw) {
  // Setting the window extent makes no marks, so playing this metafile can succeed with nothing
  // painted. The rectangle in the next one would have to be painted, and drawing must report that
  // failure instead of claiming success.
  const std::string blankMetafile = Metafile({MetafileRecord(vntest::kMetaSetWindowExt, {100, 100})});
  const std::string drawingMetafile = Metafile({MetafileRecord(vntest::kMetaRectangle, {10, 10, 0, 0})});
  std::string truncatedDib = SquareDib();
  // Drops only the last byte of the pixel rows. The stream around it stays well formed, so the
  // load succeeds and the shortage counts only when drawing.
  truncatedDib.resize(truncatedDib.size() - 1);
  // Extent and draw have separate results because a cached view can report its size and still not
  // be drawable, as in the last four rows. Loading must succeed for every row, even with nothing
  // cached.
  struct Case {
    const char* name;
    std::vector<std::string> presentations;
    HRESULT extent;
    HRESULT draw;
  } cases[] = {
      {"nothing cached", {}, OLE_E_BLANK, OLE_E_BLANK},
      {"only an icon view", {PresentationStream(CF_DIB, DVASPECT_ICON, 10, 10, SquareDib())}, OLE_E_BLANK, OLE_E_BLANK},
      {"a metafile that draws nothing",
       {PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 10, 10, blankMetafile)},
       S_OK,
       S_OK},
      {"a metafile that draws",
       {PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 10, 10, drawingMetafile)},
       S_OK,
       VIEW_E_DRAW},
      {"a damaged metafile",
       {PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 10, 10, blankMetafile.substr(0, 20))},
       S_OK,
       VIEW_E_DRAW},
      {"a DIB short of its rows",
       {PresentationStream(CF_DIB, DVASPECT_CONTENT, 10, 10, truncatedDib)},
       S_OK,
       VIEW_E_DRAW},
      {"an enhanced metafile", {PresentationStream(14, DVASPECT_CONTENT, 10, 10, "EMF")}, S_OK, VIEW_E_DRAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IStorage* storage = EmbeddedObjectStorage(kServerClass, c.presentations);
    ASSERT_NE(storage, nullptr);
    HRESULT loaded = E_FAIL;
    IOleObject* object = Load(storage, &loaded);
    ASSERT_EQ(loaded, S_OK);
    SIZEL extent{};
    EXPECT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), c.extent);
    // A new white canvas for each case keeps marks from one row from being mistaken for another's.
    Canvas canvas(3, 3);
    RECT bounds{0, 0, 3, 3};
    EXPECT_EQ(OleDraw(object, DVASPECT_CONTENT, canvas.dc, &bounds), c.draw);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(255, 255, 255));  // nothing drawn
    object->Release();
    storage->Release();
  }
}

TEST(OleObjects, AMalformedPresentationStreamFailsTheLoad) {
  const std::string good = PresentationStream(CF_DIB, DVASPECT_CONTENT, 10, 10, SquareDib());
  std::string longerData = good;
  longerData[36] = static_cast<char>(0xFF);  // the data size now runs past the stream
  std::string noTargetDeviceSize = good;
  // Offset 8 holds a size that includes its own four bytes, so 4 is the smallest consistent value.
  noTargetDeviceSize[8] = 3;  // less than the field itself
  std::string namedFormatTooLong;
  // These four bytes are the whole stream: a length with none of the name it announces.
  vntest::PutLe(namedFormatTooLong, 0x7FFFFFFF, 4);
  // Each row breaks the stream's own structure at a different point. The 30-byte header, for
  // instance, ends before the data size at offset 36.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"data beyond the stream", longerData},
      {"target device size below 4", noTargetDeviceSize},
      {"format name beyond the stream", namedFormatTooLong},
      {"header cut short", good.substr(0, 30)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IStorage* storage = EmbeddedObjectStorage(kServerClass, {c.bytes});
    ASSERT_NE(storage, nullptr);
    HRESULT loaded = E_FAIL;
    IOleObject* object = Load(storage, &loaded);
    // Damage to the stream's framing fails the load itself, unlike damaged picture data inside a
    // sound stream, which loads and fails only when drawn.
    EXPECT_EQ(loaded, STG_E_DOCFILECORRUPT);
    EXPECT_EQ(object, nullptr);
    storage->Release();
  }
}

}  // namespace
