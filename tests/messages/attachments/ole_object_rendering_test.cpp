// OLE attachments drawn as BMP pictures: sizes from the object's extent at the screen's
// pixels per inch, the blank static metafile drawn at the fixed size, nothing written when
// there is nothing to draw, every GDI object given back, and the BMP read by PIL.
#include "messages/attachments/ole_object_rendering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ole.h"
#include "platform/storage.h"
#include "platform/testing/display.h"
#include "tests/common/embedded_objects.h"
#include "tests/messages/outside_bmp_reader.h"
#include "tests/common/outside_readers.h"

namespace {

using vntest::Dib24;
using vntest::EmbeddedObjectStorage;
using vntest::Metafile;
using vntest::MetafileRecord;
using vntest::PresentationStream;

// A class that is neither CLSID_StaticDib nor CLSID_StaticMetafile, for the cases where the fixed
// size must not be applied.
constexpr CLSID kOtherClass = {0x5A1E4002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
// The 14-byte file header plus the 40-byte info header; the tests expect the pixel rows to start
// right after them.
constexpr size_t kBmpHeaderBytes = 54;

// Width and height stay 0 unless Picture() recognised the bytes as a BMP. At() checks no bounds,
// so a test must assert the dimensions before it asks for pixels.
struct Bmp {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> bytes;
  // Rows are stored bottom-up, 24 bits a pixel, padded to 4 bytes.
  COLORREF At(LONG x, LONG y) const {
    // Rounds the row up to a multiple of 4 bytes: a width of 2 gives 6 bytes of pixels and a row
    // of 8, while a width of 96 gives exactly 288.
    const size_t row = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    // y counts from the top, so height - 1 - y flips it to the stored order: y = 0 reads the last
    // row in the file. The bytes of a pixel lie blue, green, red, hence the reversed indexes
    // passed to RGB.
    const BYTE* pixel = bytes.data() + kBmpHeaderBytes + (height - 1 - y) * row + x * 3;
    return RGB(pixel[2], pixel[1], pixel[0]);
  }
};

// Reads a little-endian 32-bit value. The top byte is widened to DWORD before its shift because a
// byte of 0x80 or more shifted by 24 would not fit a signed int. The caller makes sure that four
// bytes exist at the offset.
DWORD Dword(const std::vector<BYTE>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
}

// What the stream holds from its current position.
std::vector<BYTE> Remaining(IStream* stream) {
  std::vector<BYTE> bytes;
  BYTE chunk[4096];
  // The end of the stream can be reported with a success code, so the loop also stops on a read of
  // zero bytes.
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &read)) && read > 0) bytes.insert(bytes.end(), chunk, chunk + read);
  return bytes;
}

// The count covers the whole process, so it is only meaningful as a difference between two
// moments, which is how SetUp and TearDown use it.
DWORD LiveGdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }

class OleObjectRenderingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vnp::testing::GetDisplaySettings();
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // Taken after the stream exists and compared in TearDown before it is released, so both counts
    // see the same surroundings and a difference comes from the test itself.
    gdiBefore_ = LiveGdiObjects();
  }
  void TearDown() override {
    // EXPECT rather than ASSERT, so that a leak still lets the stream be released and the display
    // settings be restored.
    EXPECT_EQ(LiveGdiObjects(), gdiBefore_) << "a GDI object was left behind";
    stream->Release();
    vnp::testing::SetDisplaySettings(saved_);
  }
  // Starts from the current settings so that only the two densities change. The ASSERT returns
  // from this helper alone; the calling test goes on after a failure.
  static void SetDpi(int across, int down) {
    vnp::testing::DisplaySettings display = vnp::testing::GetDisplaySettings();
    display.logPixelsX = across;
    display.logPixelsY = down;
    ASSERT_TRUE(vnp::testing::SetDisplaySettings(display));
  }
  // Builds a storage for the object, renders it into the shared stream and releases the storage
  // whatever the result. ASSERT cannot be used in a function that returns a value, hence the
  // EXPECT followed by E_FAIL. flags may be null, which several tests rely on.
  HRESULT Render(const CLSID& clsid, const std::vector<std::string>& presentations, DWORD* flags) {
    IStorage* storage = EmbeddedObjectStorage(clsid, presentations);
    EXPECT_NE(storage, nullptr);
    if (!storage) return E_FAIL;
    const HRESULT result = RenderStorageToPicture(storage, stream, flags);
    storage->Release();
    return result;
  }
  // The picture written, read from the stream's current position (its start after a rendering).
  Bmp Picture() {
    Bmp bmp;
    bmp.bytes = Remaining(stream);
    if (bmp.bytes.size() < kBmpHeaderBytes || bmp.bytes[0] != 'B' || bmp.bytes[1] != 'M') return bmp;
    // Offsets 18 and 22 are the width and height fields of the info header, which follows the
    // 14-byte file header.
    bmp.width = static_cast<LONG>(Dword(bmp.bytes, 18));
    bmp.height = static_cast<LONG>(Dword(bmp.bytes, 22));
    return bmp;
  }
  // Measures without moving the position. STATFLAG_NONAME keeps Stat from allocating a name that
  // would have to be freed here.
  ULONGLONG StreamSize() {
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize.QuadPart;
  }

  IStream* stream = nullptr;

 private:
  vnp::testing::DisplaySettings saved_;
  DWORD gdiBefore_ = 0;
};

// An inch is 2540 HIMETRIC, so 2540 at 96 dpi gives 96 pixels. The case with 96 across and 120
// down would fail if the two axes were swapped.
TEST_F(OleObjectRenderingTest, UnitsFollowTheScreensPixelsPerInchOnEachAxis) {
  struct Case {
    int dpiX, dpiY;
    SIZEL himetric;
    SIZE pixels;         // HimetricToPixels of himetric
    SIZEL backFromPixels;  // PixelsToHimetric of pixels
  } cases[] = {
      {96, 96, {2540, 1270}, {96, 48}, {2540, 1270}},
      {120, 120, {2540, 1270}, {120, 60}, {2540, 1270}},
      {96, 120, {2540, 2540}, {96, 120}, {2540, 2540}},
      // Rounding to the nearest pixel: 13 HIMETRIC are 0.49 pixel at 96, 14 are 0.53.
      {96, 96, {13, 14}, {0, 1}, {0, 26}},
      {120, 120, {3334, 2667}, {158, 126}, {3344, 2667}},
      {96, 96, {3334, 3333}, {126, 126}, {3334, 3334}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpiX << "x" << c.dpiY << " dpi, " << c.himetric.cx << "x" << c.himetric.cy);
    SetDpi(c.dpiX, c.dpiY);
    SIZE pixels{};
    HimetricToPixels(c.himetric, &pixels);
    EXPECT_EQ(pixels.cx, c.pixels.cx);
    EXPECT_EQ(pixels.cy, c.pixels.cy);
    SIZEL back{};
    // Converts the rounded pixels, not the original extent, so the loss shows: 14 HIMETRIC become
    // 1 pixel, and 1 pixel at 96 dpi is 26.46, rounded to 26.
    PixelsToHimetric(pixels, &back);
    EXPECT_EQ(back.cx, c.backFromPixels.cx);
    EXPECT_EQ(back.cy, c.backFromPixels.cy);
  }
}

TEST_F(OleObjectRenderingTest, ACachedDibBecomesABmpOfTheExtentsPixelSize) {
  // Left half red, right half blue, stretched over the picture.
  const std::string presentation = PresentationStream(CF_DIB, DVASPECT_CONTENT, 2540, 1270, Dib24(2, 1, {kRed, kBlue}));
  struct Case {
    int dpi;
    LONG width, height;
  } cases[] = {{96, 96, 48}, {120, 120, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi");
    SetDpi(c.dpi, c.dpi);
    // Picture() left the position at the end of the previous BMP and SetSize does not move it, so
    // the stream is both emptied and rewound before the next rendering.
    ULARGE_INTEGER empty{};
    ASSERT_EQ(stream->SetSize(empty), S_OK);
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    DWORD flags = RENDER_BLANK_METAFILE_AT_FIXED_SIZE;
    ASSERT_EQ(Render(CLSID_StaticDib, {presentation}, &flags), S_OK);
    EXPECT_EQ(flags, RENDER_BLANK_METAFILE_AT_FIXED_SIZE);  // its own size was used
    const Bmp bmp = Picture();
    ASSERT_EQ(bmp.width, c.width);
    ASSERT_EQ(bmp.height, c.height);
    // At 96 dpi this is 54 + 288 * 48 = 13878 bytes: headers and padded rows, with nothing after
    // them.
    ASSERT_EQ(bmp.bytes.size(), kBmpHeaderBytes + static_cast<size_t>((c.width * 3 + 3) / 4 * 4 * c.height));
    // The top and bottom rows are probed at both edges and on either side of the seam; for a width
    // of 96 the seam lies between x = 47 and x = 48.
    for (LONG y : {LONG{0}, c.height - 1}) {
      EXPECT_EQ(bmp.At(0, y), kRed);
      EXPECT_EQ(bmp.At(c.width / 2 - 1, y), kRed);
      EXPECT_EQ(bmp.At(c.width / 2, y), kBlue);
      EXPECT_EQ(bmp.At(c.width - 1, y), kBlue);
    }
  }
}

TEST_F(OleObjectRenderingTest, ABlankStaticMetafileIsDrawnWhiteAtTheFixedSizeOnlyWhenAllowed) {
  const std::string blank = PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 0, 0, Metafile({}));
  // Null flags and flags of 0 both withhold the permission, so both must be refused.
  EXPECT_EQ(Render(CLSID_StaticMetafile, {blank}, nullptr), OLE_E_BLANK);
  DWORD flags = 0;
  EXPECT_EQ(Render(CLSID_StaticMetafile, {blank}, &flags), OLE_E_BLANK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(StreamSize(), 0u);

  flags = RENDER_BLANK_METAFILE_AT_FIXED_SIZE;
  ASSERT_EQ(Render(CLSID_StaticMetafile, {blank}, &flags), S_OK);
  // The permission bit stays set and the used bit is added to it.
  EXPECT_EQ(flags, RENDER_BLANK_METAFILE_AT_FIXED_SIZE | RENDER_USED_FIXED_SIZE);
  const Bmp bmp = Picture();
  ASSERT_EQ(bmp.width, kFixedPictureSide);
  ASSERT_EQ(bmp.height, kFixedPictureSide);
  for (LONG y = 0; y < bmp.height; ++y) {
    // ASSERT stops at the first wrong pixel instead of reporting thousands of them.
    for (LONG x = 0; x < bmp.width; ++x) ASSERT_EQ(bmp.At(x, y), kWhite) << x << "," << y;
  }
}

TEST_F(OleObjectRenderingTest, NothingIsWrittenWhenThereIsNothingToDraw) {
  // A valid picture whose extent is zero, so only the missing size can be the reason for the
  // refusal.
  const std::string zeroExtentDib = PresentationStream(CF_DIB, DVASPECT_CONTENT, 0, 0, Dib24(1, 1, {kRed}));
  const std::string drawingMetafile = PresentationStream(
      CF_METAFILEPICT, DVASPECT_CONTENT, 2540, 2540, Metafile({MetafileRecord(vntest::kMetaRectangle, {9, 9, 0, 0})}));
  struct Case {
    const char* name;
    CLSID clsid;
    std::vector<std::string> presentations;
    HRESULT result;
    // The used bit tells that the fixed size was chosen, not that drawing succeeded: the static
    // metafile without a presentation sets it and still fails.
    DWORD flagsAfter;
  } cases[] = {
      {"another class with zero extent", kOtherClass, {zeroExtentDib}, OLE_E_BLANK, RENDER_BLANK_METAFILE_AT_FIXED_SIZE},
      {"another class with no presentation", kOtherClass, {}, OLE_E_BLANK, RENDER_BLANK_METAFILE_AT_FIXED_SIZE},
      // Allowed the fixed size, but the cache holds nothing to draw there either.
      {"a static metafile with no presentation",
       CLSID_StaticMetafile,
       {},
       OLE_E_BLANK,
       RENDER_BLANK_METAFILE_AT_FIXED_SIZE | RENDER_USED_FIXED_SIZE},
      {"a metafile this GDI cannot play", CLSID_StaticMetafile, {drawingMetafile}, VIEW_E_DRAW,
       RENDER_BLANK_METAFILE_AT_FIXED_SIZE},
      {"a damaged presentation", kOtherClass, {zeroExtentDib.substr(0, 20)}, STG_E_DOCFILECORRUPT,
       RENDER_BLANK_METAFILE_AT_FIXED_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD flags = RENDER_BLANK_METAFILE_AT_FIXED_SIZE;
    EXPECT_EQ(Render(c.clsid, c.presentations, &flags), c.result);
    EXPECT_EQ(flags, c.flagsAfter);
    // The stream is not reset between cases, so a case that writes something also fails the ones
    // after it.
    EXPECT_EQ(StreamSize(), 0u);
  }
}

// The object's own program is never run: its class, registered, is never created.
class RecordingFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Constant counts, because the factory is a local variable and must not delete itself.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }  // lives on the test's stack
  HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
    // Counted before the refusal, so even a failed attempt to create the object is noticed.
    ++created;
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  int created = 0;
};

TEST_F(OleObjectRenderingTest, TheObjectsOwnClassIsNeverCreated) {
  // S_OK also asserts that COM was not yet initialised on this thread; a repeated call would
  // return S_FALSE.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  RecordingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kOtherClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  DWORD flags = RENDER_BLANK_METAFILE_AT_FIXED_SIZE;
  // Both outcomes are tried, nothing to draw and a cached picture, since either could tempt the
  // renderer to start the object.
  EXPECT_EQ(Render(kOtherClass, {}, &flags), OLE_E_BLANK);
  EXPECT_EQ(Render(kOtherClass, {PresentationStream(CF_DIB, DVASPECT_CONTENT, 100, 100, Dib24(1, 1, {kRed}))}, &flags),
            S_OK);
  EXPECT_EQ(factory.created, 0);
  // The registration refers to the local factory, so it is revoked before the factory goes out of
  // scope and before COM is shut down.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  CoUninitialize();
}

TEST_F(OleObjectRenderingTest, PilReadsThePictureAsTheBmpItIs) {
  SetDpi(96, 96);
  ASSERT_EQ(Render(CLSID_StaticDib,
                   {PresentationStream(CF_DIB, DVASPECT_CONTENT, 2540, 1270, Dib24(2, 1, {kRed, kBlue}))}, nullptr),
            S_OK);
  const Bmp bmp = Picture();
  // An independent reader checks the file, so a mistake shared by the writer and At() would not go
  // unnoticed. The two points are opposite corners of the 96x48 picture, one in each colour.
  const vntest::OutsideBmpReading reading =
      vntest::ReadBmpWithPil(std::string(bmp.bytes.begin(), bmp.bytes.end()), {{0, 0}, {95, 47}});
  VN_REQUIRE_OUTSIDE_READER(!reading.readerMissing, "python3-pil is not installed");
  EXPECT_EQ(reading.exitStatus, 0) << reading.description;
  EXPECT_EQ(reading.description, "BMP RGB 96 48 (255, 0, 0) (0, 0, 255)\n");
}

TEST(MyOleClientSite, SlotsAnswerAsAMinimalSite) {
  IOleClientSite* site = new MyOleClientSite;
  // Points at itself merely to be non-null, so the later comparison with nullptr proves that the
  // slot cleared it. The container below and the pointer in the refused QueryInterface work the
  // same way.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(&moniker);
  IOleContainer* container = reinterpret_cast<IOleContainer*>(&container);
  // The slots are called while the array is being initialised, in the order listed; the loop
  // afterwards only compares the stored results.
  struct Case {
    const char* slot;
    HRESULT result;
    HRESULT expected;
  } cases[] = {
      {"SaveObject", site->SaveObject(), S_OK},
      {"GetMoniker", site->GetMoniker(0, 0, &moniker), E_NOTIMPL},
      {"GetContainer", site->GetContainer(&container), E_NOINTERFACE},
      {"ShowObject", site->ShowObject(), S_OK},
      {"OnShowWindow", site->OnShowWindow(TRUE), S_OK},
      {"RequestNewObjectLayout", site->RequestNewObjectLayout(), E_NOTIMPL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.slot;
  EXPECT_EQ(moniker, nullptr);
  EXPECT_EQ(container, nullptr);

  void* same = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IOleClientSite, &same), S_OK);
  EXPECT_EQ(same, site);
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, &same), S_OK);
  EXPECT_EQ(same, site);
  void* other = &other;
  EXPECT_EQ(site->QueryInterface(IID_IOleObject, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Three references now: the two answers and the creator's; the last Release deletes it.
  EXPECT_EQ(site->AddRef(), 4u);
  EXPECT_EQ(site->Release(), 3u);
  EXPECT_EQ(site->Release(), 2u);
  EXPECT_EQ(site->Release(), 1u);
  EXPECT_EQ(site->Release(), 0u);  // the leak check sees whether it was freed
}

}  // namespace
