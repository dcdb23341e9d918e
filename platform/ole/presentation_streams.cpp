/*
 * Turns an object's storage into a list of cached views and tells whether a metafile among them
 * would draw. ReadPresentations gathers the matching stream names, sorts them, then loads each
 * stream whole and hands its bytes to ParsePresentationStream, which walks the fields in stream
 * order. InspectMetafile stands apart: it takes bytes the caller already holds and walks their
 * records to the end record. Both parsers go through a ByteReader, and a field that doesn't fit
 * ends the parse as malformed.
 */
#include "ole/presentation_streams.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/ole/com.h"
#include "win32/kernel/byte_reader.h"

namespace vnp {
namespace {

// The clipboard-format field: 0 for none, one of these markers before a standard format,
// else the length of a format name that follows.
constexpr DWORD kNoFormat = 0;
constexpr DWORD kStandardFormatMarker = 0xFFFFFFFF;
constexpr DWORD kStandardFormatMarkerAlternate = 0xFFFFFFFE;
constexpr DWORD kNoTargetDeviceSize = 4;  // the size field counts itself
constexpr char16_t kPresentationPrefix[] = u"\x0002OlePres";
// std::size counts the terminating zero, so 9 becomes 8: the control character and the seven
// letters.
constexpr size_t kPresentationPrefixLength = std::size(kPresentationPrefix) - 1;
constexpr size_t kPresentationDigits = 3;
// Views larger than any picture the system draws are refused rather than read.
constexpr ULONGLONG kMaxPresentationBytes = 64u * 1024 * 1024;

// Windows metafile layout.
constexpr DWORD kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableHeaderBytes = 22;
constexpr WORD kMemoryMetafile = 1;
constexpr WORD kDiskMetafile = 2;
constexpr WORD kHeaderWords = 9;
constexpr WORD kMetafileVersion1 = 0x0100;
constexpr WORD kMetafileVersion3 = 0x0300;
constexpr size_t kRecordHeaderBytes = 6;  // size in 16-bit words, then the function
// The size and function fields alone fill three words. A smaller count would make the subtraction
// of kRecordHeaderBytes in InspectMetafile wrap round to a huge skip.
constexpr DWORD kMinRecordWords = 3;
constexpr WORD kEndOfFile = 0x0000;

// Records that change state or make, select and delete objects, and draw nothing.
constexpr WORD kStateRecords[] = {
    0x001E,  // SAVEDC
    0x0102,  // SETBKMODE
    0x0103,  // SETMAPMODE
    0x0104,  // SETROP2
    0x0105,  // SETRELABS
    0x0106,  // SETPOLYFILLMODE
    0x0107,  // SETSTRETCHBLTMODE
    0x0108,  // SETTEXTCHAREXTRA
    0x0127,  // RESTOREDC
    0x012C,  // SELECTCLIPREGION
    0x012D,  // SELECTOBJECT
    0x012E,  // SETTEXTALIGN
    0x0149,  // SETLAYOUT
    0x01F0,  // DELETEOBJECT
    0x0201,  // SETBKCOLOR
    0x0209,  // SETTEXTCOLOR
    0x020A,  // SETTEXTJUSTIFICATION
    0x020B,  // SETWINDOWORG
    0x020C,  // SETWINDOWEXT
    0x020D,  // SETVIEWPORTORG
    0x020E,  // SETVIEWPORTEXT
    0x020F,  // OFFSETWINDOWORG
    0x0211,  // OFFSETVIEWPORTORG
    0x0214,  // MOVETO
    0x0220,  // OFFSETCLIPRGN
    0x0231,  // SETMAPPERFLAGS
    0x02FA,  // CREATEPENINDIRECT
    0x02FB,  // CREATEFONTINDIRECT
    0x02FC,  // CREATEBRUSHINDIRECT
    0x0410,  // SCALEWINDOWEXT
    0x0412,  // SCALEVIEWPORTEXT
    0x0415,  // EXCLUDECLIPRECT
    0x0416,  // INTERSECTCLIPRECT
};

bool IsPresentationStreamName(const OLECHAR* name) {
  if (name == nullptr) return false;
  const std::u16string text(name);
  // The exact length, 8 + 3 = 11, is tested first, so the digit test below covers exactly three
  // characters and a longer name with the same start is refused.
  if (text.size() != kPresentationPrefixLength + kPresentationDigits ||
      text.compare(0, kPresentationPrefixLength, kPresentationPrefix) != 0) {
    return false;
  }
  return std::all_of(text.begin() + kPresentationPrefixLength, text.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

HRESULT ReadWholeStream(IStorage* storage, const OLECHAR* name, std::vector<BYTE>* bytes) {
  IStream* stream = nullptr;
  HRESULT hr = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  // The size is checked before the buffer is allocated, so an oversized stream costs no memory.
  // The limit also keeps the later narrowing to ULONG from losing bits.
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart > kMaxPresentationBytes) hr = STG_E_INSUFFICIENTMEMORY;
  ULONG read = 0;
  if (SUCCEEDED(hr)) {
    bytes->assign(static_cast<size_t>(stat.cbSize.QuadPart), 0);
    // An empty stream is not read and counts as success here; ParsePresentationStream then refuses
    // it because it has no marker.
    hr = bytes->empty() ? S_OK : stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
  }
  // Read can succeed with fewer bytes than asked for, which would leave zeros at the end of the
  // buffer that look like data.
  if (SUCCEEDED(hr) && read != bytes->size()) hr = STG_E_READFAULT;
  stream->Release();
  return hr;
}

}  // namespace

bool ParsePresentationStream(const BYTE* bytes, size_t size, Presentation* presentation) {
  if (bytes == nullptr) return false;
  ByteReader in(bytes, size);
  DWORD marker = 0;
  if (!in.Read(&marker)) return false;
  presentation->clipboardFormat = 0;
  // Both markers are tested before the value is used as a length, since either would otherwise be
  // taken for a name of about four billion bytes.
  if (marker == kStandardFormatMarker || marker == kStandardFormatMarkerAlternate) {
    if (!in.Read(&presentation->clipboardFormat)) return false;
  } else if (marker != kNoFormat && !in.Skip(marker)) {
    return false;  // a named format's text runs past the stream
  }
  DWORD targetDeviceSize = 0;
  // The size includes its own four bytes, already consumed: 4 means no device data and skips
  // nothing, 20 skips 16 more. Anything below 4 would make the subtraction wrap.
  if (!in.Read(&targetDeviceSize) || targetDeviceSize < kNoTargetDeviceSize ||
      !in.Skip(targetDeviceSize - kNoTargetDeviceSize)) {
    return false;
  }
  // These three fields are read only to move past them, because the extent and the data size
  // follow at fixed distances. The data size is compared with what is left before anything is
  // copied; bytes after the data are ignored.
  DWORD index = 0, adviseFlags = 0, reserved = 0, dataSize = 0;
  if (!in.Read(&presentation->aspect) || !in.Read(&index) || !in.Read(&adviseFlags) || !in.Read(&reserved) ||
      !in.Read(&presentation->width) || !in.Read(&presentation->height) || !in.Read(&dataSize) ||
      dataSize > in.Left()) {
    return false;
  }
  presentation->data.assign(in.Here(), in.Here() + dataSize);
  return true;
}

HRESULT ReadPresentations(IStorage* storage, std::vector<Presentation>* presentations) {
  presentations->clear();
  IEnumSTATSTG* elements = nullptr;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  // Names are collected first and the streams opened only after the enumerator is released.
  std::vector<std::u16string> names;
  STATSTG element{};
  while (elements->Next(1, &element, nullptr) == S_OK) {
    if (element.type == STGTY_STREAM && IsPresentationStreamName(element.pwcsName)) names.emplace_back(element.pwcsName);
    // The enumerator allocates each name for its caller, so it is freed for skipped elements too,
    // after the copy into names.
    CoTaskMemFree(element.pwcsName);
  }
  elements->Release();
  // The names differ only in three digits of fixed width, so text order is number order: 002 comes
  // before 010.
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) {
    std::vector<BYTE> bytes;
    hr = ReadWholeStream(storage, name.c_str(), &bytes);
    // One bad stream ends the whole read. The views parsed before it stay in the output, so
    // callers must look at the result before using the list.
    if (FAILED(hr)) return hr;
    Presentation presentation;
    if (!ParsePresentationStream(bytes.data(), bytes.size(), &presentation)) return STG_E_DOCFILECORRUPT;
    presentations->push_back(std::move(presentation));
  }
  return S_OK;
}

MetafileContent InspectMetafile(const BYTE* bytes, size_t size) {
  if (bytes == nullptr) return MetafileContent::kMalformed;
  ByteReader in(bytes, size);
  DWORD key = 0;
  if (in.Read(&key) && key == kPlaceableKey) {
    in = ByteReader(bytes, size);
    // The placeable header comes before the ordinary one and is passed over unread. Without its
    // key the reader starts again at byte 0, because the four bytes just read belong to the
    // ordinary header.
    if (!in.Skip(kPlaceableHeaderBytes)) return MetafileContent::kMalformed;
  } else {
    in = ByteReader(bytes, size);
  }
  // Together the fields take 18 bytes, the nine words that headerWords must state. The totals and
  // counts are read but not compared with the records, so the end record alone decides where the
  // metafile stops.
  WORD type = 0, headerWords = 0, version = 0, objects = 0, members = 0;
  DWORD totalWords = 0, maxRecord = 0;
  if (!in.Read(&type) || !in.Read(&headerWords) || !in.Read(&version) || !in.Read(&totalWords) ||
      !in.Read(&objects) || !in.Read(&maxRecord) || !in.Read(&members) ||
      (type != kMemoryMetafile && type != kDiskMetafile) || headerWords != kHeaderWords ||
      (version != kMetafileVersion1 && version != kMetafileVersion3)) {
    return MetafileContent::kMalformed;
  }
  bool draws = false;
  for (;;) {
    DWORD words = 0;
    WORD function = 0;
    // The size counts the record's own header: 5 words are 10 bytes, of which 6 are read already
    // and 4 are skipped.
    if (!in.Read(&words) || !in.Read(&function) || words < kMinRecordWords ||
        !in.Skip(static_cast<size_t>(words) * 2 - kRecordHeaderBytes)) {
      return MetafileContent::kMalformed;
    }
    if (function == kEndOfFile) break;
    // The walk goes on after the first drawing record, so a later broken record or a missing end
    // record still makes the result kMalformed.
    if (std::find(std::begin(kStateRecords), std::end(kStateRecords), function) == std::end(kStateRecords)) draws = true;
  }
  return draws ? MetafileContent::kDrawing : MetafileContent::kNothingDrawn;
}

}  // namespace vnp
