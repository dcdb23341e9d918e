#include "messages/pages/summary_bodies.h"

#include <cstdio>
#include <cstring>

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

constexpr std::string_view kRtfHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";
constexpr ULONG kStreamPiece = 2048;
constexpr uint64_t kSummaryMaxStreamBytes = 0xFFFFFFFFull;
constexpr ULONG kMaxRtfCopy = 0x7FFF0000;

// RTF text of one character: '\', '{' and '}' escaped, above 127 as \uN with '?' as the
// fallback for readers without Unicode.
void AppendRtfCharacter(std::string& out, char16_t c) {
  switch (c) {
    case u'\\': out += "\\\\"; return;
    case u'{': out += "\\{"; return;
    case u'}': out += "\\}"; return;
    case u'\t': out += "\\tab "; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "\\u%d?", static_cast<int>(static_cast<int16_t>(c)));
  out += text;
}

void AppendRtfText(std::string& out, std::u16string_view text) {
  for (char16_t c : text) AppendRtfCharacter(out, c);
}

// A piece of HTML that RTF readers do not show: tags, entity references, line breaks.
void AppendHtmlTag(std::string& out, std::u16string_view tag) {
  out += "{\\*\\htmltag0 ";
  for (char16_t c : tag) {
    if (c == u'\n') {
      out += "\\par ";
    } else if (c != u'\r') {
      AppendRtfCharacter(out, c);
    }
  }
  out += '}';
}

// The character an entity reference stands for (0 when it is not one of the page's).
char16_t DecodeEntity(std::u16string_view entity) {
  if (entity == u"&amp;") return u'&';
  if (entity == u"&lt;") return u'<';
  if (entity == u"&gt;") return u'>';
  if (entity == u"&quot;") return u'"';
  if (entity == u"&#39;" || entity == u"&apos;") return u'\'';
  if (entity == u"&nbsp;") return 0xA0;
  if (entity.size() > 3 && entity[1] == u'#') {
    unsigned value = 0;
    for (char16_t c : entity.substr(2, entity.size() - 3)) {
      if (c < u'0' || c > u'9' || value > 0xFFFF) return 0;
      value = value * 10 + (c - u'0');
    }
    return value > 0 && value <= 0xFFFF ? static_cast<char16_t>(value) : 0;
  }
  return 0;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// Tags after which the RTF rendering breaks the line.
bool EndsBlock(std::u16string_view tag) {
  for (std::u16string_view block : {u"</p", u"</tr", u"</div", u"</li", u"</h", u"</table", u"<br"})
    if (StartsWithNoCase(tag, block)) return true;
  return false;
}

HRESULT ReadWholeStream(IStream* stream, std::string* bytes) {
  STATSTG stat = {};
  HRESULT result = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(result)) return result;
  if (stat.cbSize.QuadPart >= kSummaryMaxStreamBytes) return E_INVALIDARG;
  LARGE_INTEGER start = {};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  bytes->clear();
  char piece[kStreamPiece];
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
  made->Seek(start, STREAM_SEEK_SET, nullptr);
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
  return FormatNote(IDS_POSTED_FOLDER_LINK, HtmlEscapeText(EncodeOutlookUrl(outlookUrl)));
}

std::u16string MakePostedNoteText(std::u16string_view outlookUrl) { return FormatNote(IDS_POSTED_FOLDER_PATH, outlookUrl); }

std::u16string InsertBodyNote(std::u16string_view html, std::u16string_view note) {
  if (note.empty()) return std::u16string(html);
  for (size_t at = html.find(u'<'); at != std::u16string_view::npos; at = html.find(u'<', at + 1)) {
    const std::u16string_view rest = html.substr(at);
    if (!StartsWithNoCase(rest, u"<body") || (rest.size() > 5 && rest[5] != u'>' && rest[5] > u' ')) continue;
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

std::string EncapsulateHtmlInRtf(std::u16string_view html) {
  std::string out(kRtfHeader);
  size_t at = 0;
  while (at < html.size()) {
    const char16_t c = html[at];
    if (c == u'<') {
      size_t end = html.find(u'>', at);
      end = end == std::u16string_view::npos ? html.size() : end + 1;
      std::u16string_view tag = html.substr(at, end - at);
      // The content of style and script elements is no text to show.
      for (std::u16string_view raw : {u"<style", u"<script"}) {
        if (!StartsWithNoCase(tag, raw)) continue;
        const std::u16string close = u"</" + std::u16string(raw.substr(1));
        size_t closing = end;
        while (closing < html.size() && !StartsWithNoCase(html.substr(closing), close)) ++closing;
        end = closing;
        tag = html.substr(at, end - at);
      }
      AppendHtmlTag(out, tag);
      if (EndsBlock(tag)) out += "\\htmlrtf \\par \\htmlrtf0 ";
      at = end;
    } else if (c == u'&') {
      const size_t end = html.find(u';', at);
      const char16_t decoded = end != std::u16string_view::npos && end - at <= 10 ? DecodeEntity(html.substr(at, end - at + 1)) : 0;
      if (decoded) {
        AppendHtmlTag(out, html.substr(at, end - at + 1));
        out += "\\htmlrtf ";
        AppendRtfCharacter(out, decoded);
        out += "\\htmlrtf0 ";
        at = end + 1;
      } else {
        AppendRtfCharacter(out, c);
        ++at;
      }
    } else if (c == u'\r' || c == u'\n') {
      size_t end = at;
      while (end < html.size() && (html[end] == u'\r' || html[end] == u'\n')) ++end;
      AppendHtmlTag(out, html.substr(at, end - at));
      at = end;
    } else {
      size_t end = at;
      while (end < html.size() && html[end] != u'<' && html[end] != u'&' && html[end] != u'\r' && html[end] != u'\n')
        ++end;
      AppendRtfText(out, html.substr(at, end - at));
      at = end;
    }
  }
  out += "}";
  return out;
}

HRESULT ConvertHtmlToRtfStream(IStream* html, IStream** rtf) {
  if (!html || !rtf) return E_INVALIDARG;
  *rtf = nullptr;
  std::string bytes;
  const HRESULT read = ReadWholeStream(html, &bytes);
  if (FAILED(read)) return read;
  std::u16string text;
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
  result = rtf->CopyTo(uncompressed.get(), limit, nullptr, nullptr);
  if (FAILED(result)) return result;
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
  if (updated) {
    result = message->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(result)) return result;
  }
  return message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(compressed));
}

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
    const UINT codePage = PROP_ID(tag) == kSummaryHtmlId ? kSummaryHtmlCodePage : CP_ACP;
    result = NewBodyTextStream(body, tag, codePage, stream.out());
    if (FAILED(result)) return result;
  }
  return stream->QueryInterface(iid ? *iid : IID_IStream, reinterpret_cast<void**>(out));
}
