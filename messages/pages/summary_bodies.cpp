/*
 * Produces the body of an item's summary in the form a MAPI property tag asks for: plain text,
 * HTML or compressed RTF. BuildSummaryBodyStream has BuildSummaryBodyText make the page with its
 * note, then puts the text into a stream directly or, for RTF, sends it through a temporary
 * message so that MAPI does the compression. Streams made from bytes come from NewStreamWith and
 * start at position 0. The note helpers and the HTML to RTF conversion can also be called by
 * themselves.
 */
#include "messages/pages/summary_bodies.h"

#include <cstdio>
#include <cstring>

#include "inbound/body_formats.h"
#include "storekit/cache/standalone_messages.h"
#include "messages/pages/page_values_html.h"
#include "messages/pages/summary_pages.h"
#include "messages/pages/summary_strings.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/codepages.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"

namespace {

constexpr ULONG kStreamPiece = 2048;
// Sizes from this value on are refused, so an accepted size fits the ULONG that IStream::Write
// takes.
constexpr uint64_t kSummaryMaxStreamBytes = 0xFFFFFFFFull;
constexpr ULONG kMaxRtfCopy = 0x7FFF0000;

HRESULT ReadWholeStream(IStream* stream, std::string* bytes) {
  STATSTG stat = {};
  HRESULT result = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(result)) return result;
  if (stat.cbSize.QuadPart >= kSummaryMaxStreamBytes) return E_INVALIDARG;
  LARGE_INTEGER start = {};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  bytes->clear();
  char piece[kStreamPiece];
  // Reads until a call brings no bytes, whatever size Stat gave: 5000 bytes can come as 2048, 2048
  // and 904. An S_FALSE at the end does not count as a failure.
  for (;;) {
    ULONG read = 0;
    result = stream->Read(piece, sizeof piece, &read);
    if (FAILED(result)) return result;
    if (read == 0) break;
    bytes->append(piece, read);
  }
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return S_OK;
}

HRESULT NewStreamWith(const void* data, size_t size, IStream** stream) {
  *stream = nullptr;
  if (size >= kSummaryMaxStreamBytes) return E_UNEXPECTED;
  HeldRef<IStream> made;
  HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, made.out());
  if (FAILED(result)) return result;
  ULONG written = 0;
  if (size > 0) {
    result = made->Write(data, static_cast<ULONG>(size), &written);
    if (FAILED(result)) return result;
    if (written != size) return E_FAIL;
  }
  result = made->Commit(STGC_DEFAULT);
  if (FAILED(result)) return result;
  LARGE_INTEGER start = {};
  // Writing leaves the position at the end, where a reader would get nothing.
  made->Seek(start, STREAM_SEEK_SET, nullptr);
  // The caller gets a reference of its own and has to release it.
  made->AddRef();
  *stream = made.get();
  return S_OK;
}

std::u16string FormatNote(UINT id, std::u16string_view argument) {
  WString text;
  const std::u16string value(argument);
  if (!text.FormatResource(id, value.c_str())) return {};
  return text.GetTextOrEmpty();
}

// Percent-encodes what is not the URL's own syntax; existing %XX escapes stay.
std::u16string EncodeOutlookUrl(std::u16string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto isHex = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); };
  std::u16string out;
  // Encoding works on UTF-8 bytes, so U+00E9 becomes %C3%A9 and a blank %20. A percent sign stays
  // when two hex digits follow and otherwise becomes %25; a question mark or an ampersand is
  // encoded too.
  const std::string utf8 = WideToUtf8(url);
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    const bool escape = c == '%' && i + 2 < utf8.size() && isHex(static_cast<char16_t>(utf8[i + 1])) &&
                        isHex(static_cast<char16_t>(utf8[i + 2]));
    if (plain || escape) {
      out += static_cast<char16_t>(c);
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[c >> 4]);
      out += static_cast<char16_t>(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::u16string MakePostedNoteHtml(std::u16string_view outlookUrl) {
  // Percent-encoding has to come first: after HTML escaping it would encode the ampersands of the
  // character references.
  return FormatNote(IDS_POSTED_FOLDER_LINK, HtmlEscapeText(EncodeOutlookUrl(outlookUrl)));
}

std::u16string MakePostedNoteText(std::u16string_view outlookUrl) { return FormatNote(IDS_POSTED_FOLDER_PATH, outlookUrl); }

// Puts the note right after the body start tag, or before the whole text when no complete one is
// found. The note goes in as it stands, so for an HTML page it must already be markup; an empty
// note leaves the page unchanged.
std::u16string InsertBodyNote(std::u16string_view html, std::u16string_view note) {
  if (note.empty()) return std::u16string(html);
  for (size_t at = html.find(u'<'); at != std::u16string_view::npos; at = html.find(u'<', at + 1)) {
    const std::u16string_view rest = html.substr(at);
    // The name must be followed by '>', a blank or a control character such as a line break, so a
    // longer name that begins with "body" is passed over.
    if (!HtmlStartsWithNoCase(rest, u"<body") || (rest.size() > 5 && rest[5] != u'>' && rest[5] > u' ')) continue;
    const size_t end = html.find(u'>', at);
    if (end == std::u16string_view::npos) break;
    std::u16string out(html.substr(0, end + 1));
    out += u"\r\n";
    out += note;
    out += html.substr(end + 1);
    return out;
  }
  return std::u16string(note) + std::u16string(html);
}


HRESULT ConvertHtmlToRtfStream(IStream* html, IStream** rtf) {
  if (!html || !rtf) return E_INVALIDARG;
  *rtf = nullptr;
  std::string bytes;
  const HRESULT read = ReadWholeStream(html, &bytes);
  if (FAILED(read)) return read;
  std::u16string text;
  // The mark FF FE means UTF-16; other bytes are read as UTF-8. An odd last byte is dropped: 7
  // bytes give (7 - 2) / 2 = 2 units.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text.resize((bytes.size() - 2) / 2);
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
  } else {
    text = Utf8ToWide(bytes);
  }
  const std::string encapsulated = EncapsulateHtmlInRtf(text);
  return NewStreamWith(encapsulated.data(), encapsulated.size(), rtf);
}

namespace {

// The RTF into the message's PR_RTF_COMPRESSED through MAPI's compressing wrapper.
HRESULT WriteRtfProperty(IMessage* message, IStream* rtf) {
  HeldRef<IStream> property;
  HRESULT result = message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                         reinterpret_cast<LPUNKNOWN*>(property.out()));
  if (FAILED(result)) return result;
  HeldRef<IStream> uncompressed;
  result = WrapCompressedRTFStream(property.get(), MAPI_MODIFY, uncompressed.out());
  if (FAILED(result)) return result;
  ULARGE_INTEGER limit = {};
  limit.QuadPart = kMaxRtfCopy;
  // Copies from the stream's current position, so the caller has to hand over the RTF stream at
  // its start.
  result = rtf->CopyTo(uncompressed.get(), limit, nullptr, nullptr);
  if (FAILED(result)) return result;
  // The wrapper is committed before the property stream beneath it, so that the compressed data
  // has been passed down when the property itself is committed.
  result = uncompressed->Commit(STGC_DEFAULT);
  if (FAILED(result)) return result;
  return property->Commit(STGC_DEFAULT);
}

}  // namespace

HRESULT WriteCompressedRtfBody(IMessage* message, IStream* rtf, IStream** compressed) {
  if (!message || !rtf || !compressed) return E_INVALIDARG;
  *compressed = nullptr;
  HRESULT result = WriteRtfProperty(message, rtf);
  if (FAILED(result)) return result;
  BOOL updated = FALSE;
  result = RTFSync(message, RTF_SYNC_RTF_CHANGED, &updated);
  if (FAILED(result)) return result;
  // RTFSync reports whether it changed the message; such a change needs SaveChanges, and
  // KEEP_OPEN_READWRITE keeps the message usable for the OpenProperty below.
  if (updated) {
    result = message->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(result)) return result;
  }
  return message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(compressed));
}

// The tag's type chooses the form: PT_UNICODE gives the UTF-16 bytes, 3 units making 6 bytes;
// otherwise CP_UTF8 gives UTF-8 and another code page value the ANSI conversion. No terminating
// zero is added.
HRESULT NewBodyTextStream(std::u16string_view text, ULONG tag, UINT narrowCodePage, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  if (PROP_TYPE(tag) == PT_UNICODE) return NewStreamWith(text.data(), text.size() * sizeof(char16_t), stream);
  std::string narrow;
  if (narrowCodePage == CP_UTF8) {
    narrow = WideToUtf8(text);
  } else if (!text.empty()) {
    WString wide;
    if (!wide.AssignN(text.data(), static_cast<int64_t>(text.size()))) return E_OUTOFMEMORY;
    narrow = wide.GetAnsi();
  }
  return NewStreamWith(narrow.data(), narrow.size(), stream);
}

HRESULT BuildSummaryBodyText(IItemObj* item, LONG typeCode, ULONG tag, std::u16string_view note, int versionFlag,
                             std::u16string* body) {
  if (!item || !body) return E_INVALIDARG;
  const SummaryKind kind = SummaryKindOf(typeCode);
  std::u16string page;
  // Compares the property id without the type, so the PT_STRING8 and PT_UNICODE forms of the tag
  // both get the text page. Other ids get the HTML page, from which the RTF is made too.
  if (PROP_ID(tag) == kSummaryBodyId) {
    const HRESULT built = BuildSummaryText(kind, item, &page);
    if (FAILED(built)) return built;
    *body = std::u16string(note) + page;
    return S_OK;
  }
  // The HTML builders' result does not count: whatever they wrote is the page.
  BuildSummaryHtml(kind, item, &page, versionFlag);
  *body = InsertBodyNote(page, note);
  return S_OK;
}

HRESULT BuildSummaryBodyStream(IItemObj* item, LONG typeCode, ULONG tag, std::u16string_view note, int versionFlag,
                               MAPIMsgSession* session, LPCIID iid, LPUNKNOWN* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::u16string body;
  HRESULT result = BuildSummaryBodyText(item, typeCode, tag, note, versionFlag, &body);
  if (FAILED(result)) return result;
  HeldRef<IStream> stream;
  if (PROP_ID(tag) == PROP_ID(PR_RTF_COMPRESSED)) {
    if (!session) return E_INVALIDARG;
    HeldRef<IMessage> temporary;
    result = session->CreateMessageOnMemory(temporary.out());
    if (FAILED(result)) return result;
    const std::string rtf = EncapsulateHtmlInRtf(body);
    HeldRef<IStream> rtfStream;
    result = NewStreamWith(rtf.data(), rtf.size(), rtfStream.out());
    if (FAILED(result)) return result;
    result = WriteCompressedRtfBody(temporary.get(), rtfStream.get(), stream.out());
    if (FAILED(result)) return result;
    LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
  } else {
    // The code page matters just when the tag's type is not PT_UNICODE.
    const UINT codePage = PROP_ID(tag) == kSummaryHtmlId ? kSummaryHtmlCodePage : CP_ACP;
    result = NewBodyTextStream(body, tag, codePage, stream.out());
    if (FAILED(result)) return result;
  }
  // QueryInterface gives the caller its own reference, to IStream when no iid is passed; an
  // interface the stream lacks shows up as a failure here, after the body has been built.
  return stream->QueryInterface(iid ? *iid : IID_IStream, reinterpret_cast<void**>(out));
}
