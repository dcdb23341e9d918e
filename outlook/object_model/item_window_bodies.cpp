// The object model's Body, HTMLBody and RTFBody of an item shown in its window, made from
// the three body properties as Outlook makes them: each from its own property when there is
// one, else from the compressed RTF.
#include <string>

#include "object_model/host_core.h"
#include "object_model/item_window.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/codepages.h"

namespace vnoutlook {
namespace {

constexpr ULONG kRtfPiece = 4096;
constexpr ULONG kTagInternetCodePage = PROP_TAG(PT_LONG, 0x3FDE);  // PR_INTERNET_CPID

// The decompressed RTF of compressed bytes; empty when they are none.
std::string Decompressed(const std::string& compressed) {
  if (compressed.empty() || compressed.size() > ULONG_MAX) return {};
  Held<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return {};
  ULONG written = 0;
  if (FAILED(stream.p->Write(compressed.data(), static_cast<ULONG>(compressed.size()), &written))) return {};
  const LARGE_INTEGER start{};
  stream.p->Seek(start, STREAM_SEEK_SET, nullptr);
  Held<IStream> plain;
  if (FAILED(WrapCompressedRTFStream(stream.p, 0, plain.out()))) return {};
  std::string rtf;
  char piece[kRtfPiece];
  ULONG read = 0;
  while (SUCCEEDED(plain.p->Read(piece, kRtfPiece, &read)) && read != 0) rtf.append(piece, read);
  return rtf;
}

std::u16string Decoded(const std::string& bytes, UINT codePage) {
  if (bytes.empty() || bytes.size() > INT32_MAX) return {};
  const int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return {};
  std::u16string text(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<LPWSTR>(text.data()),
                      length);
  return text;
}

UINT InternetCodePage(IMessage* message) {
  LPSPropValue value = nullptr;
  UINT codePage = CP_UTF8;
  if (HrGetOneProp(message, kTagInternetCodePage, &value) == S_OK && value->Value.l > 0)
    codePage = static_cast<UINT>(value->Value.l);
  MAPIFreeBuffer(value);
  return codePage;
}

}  // namespace

void ReadShownBodies(IMessage* message, sim::DisplayedItem* shown) {
  if (message == nullptr || shown == nullptr) return;
  shown->rtfBody = Decompressed(shown->compressedRtf);
  const BYTE* rtf = reinterpret_cast<const BYTE*>(shown->rtfBody.data());
  if (!shown->html.empty()) {
    shown->htmlBody = Decoded(shown->html, InternetCodePage(message));
  } else if (!shown->rtfBody.empty()) {
    vnp::mapi::HtmlFromRtf(rtf, shown->rtfBody.size(), &shown->htmlBody);
  }
  shown->itemBody = !shown->body.empty() || shown->rtfBody.empty()
                        ? shown->body
                        : vnp::mapi::PlainTextFromRtf(rtf, shown->rtfBody.size());
}

}  // namespace vnoutlook
