// Writes the sample server's attachment files that only the project's own storage code can
// make (see README.md): two embedded objects as compound files and a stored message.
#include <cstdio>
#include <string>

#include "mapi/standalone_messages.h"
#include "platform/ole.h"
#include "platform/storage.h"
#include "tests/common/embedded_objects.h"
#include "win32/kernel/path_names.h"

namespace {

using vntest::Dib24;
using vntest::EmbeddedObjectStorage;
using vntest::Metafile;
using vntest::PresentationStream;

constexpr COLORREF kBar = RGB(31, 119, 180);
constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr LONG kChartWidthHimetric = 5080;   // 2 inches
constexpr LONG kChartHeightHimetric = 2540;  // 1 inch

// A small bar chart, top row first: bars of rising height on white.
std::string ChartDib() {
  constexpr LONG kWidth = 8, kHeight = 4;
  std::vector<COLORREF> pixels;
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) pixels.push_back((x % 2 == 0 && x / 2 >= kHeight - 1 - y) ? kBar : kPaper);
  return Dib24(kWidth, kHeight, pixels);
}

// The object's storage written as a compound file at the path.
bool WriteObjectFile(const std::u16string& path, IStorage* object) {
  IStorage* file = nullptr;
  HRESULT result = StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &file);
  if (SUCCEEDED(result)) result = object->CopyTo(0, nullptr, nullptr, file);
  if (SUCCEEDED(result)) result = file->Commit(STGC_DEFAULT);
  if (file) file->Release();
  object->Release();
  return SUCCEEDED(result);
}

bool WriteMessageFile(const std::u16string& path) {
  MAPIMsgSession session;
  if (FAILED(session.Open(nullptr))) return false;
  IMessage* message = nullptr;
  HRESULT result = session.CreateMessageFile(path.c_str(), &message);
  if (SUCCEEDED(result)) {
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(u"Site visit on Thursday");
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<WCHAR*>(u"The site visit at the Bräunerhof is on Thursday at 10:00.\r\n");
    result = message->SetProps(3, values, nullptr);
    if (SUCCEEDED(result)) result = message->SaveChanges(0);
    message->Release();
  }
  session.Close();
  return SUCCEEDED(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vnsamplefiles <output folder>\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, 0))) return 1;
  const std::u16string folder = vnp::HostToWindowsPath(argv[1]) + u"\\";
  bool written = WriteObjectFile(folder + u"Budget chart.ole",
                                 EmbeddedObjectStorage(CLSID_StaticDib, {PresentationStream(CF_DIB, DVASPECT_CONTENT,
                                                                                             kChartWidthHimetric,
                                                                                             kChartHeightHimetric,
                                                                                             ChartDib())}));
  // A picture whose metafile draws nothing and names no extent: drawn at the fixed size.
  written = written && WriteObjectFile(folder + u"Blank drawing.ole",
                                       EmbeddedObjectStorage(CLSID_StaticMetafile,
                                                             {PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 0,
                                                                                 0, Metafile({}))}));
  written = written && WriteMessageFile(folder + u"Site visit.msg");
  CoUninitialize();
  if (!written) {
    std::fprintf(stderr, "vnsamplefiles: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
