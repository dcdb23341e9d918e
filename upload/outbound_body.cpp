// The body of an outbound mail: read once from the message in the order Outlook keeps its
// bodies, turned into HTML where possible, and handed to the server item as its content.
#include "upload/outbound_body.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "inbound/body_converters.h"
#include "inbound/body_properties.h"
#include "inbound/record_bodies.h"
#include "platform/ole/memory_streams.h"
#include "support/interface_refs.h"
#include "state/service_settings.h"
#include "storekit/vncms_interfaces.h"
#include "support/message_boxes.h"
#include "support/outlook_automation.h"
#include "support/system_strings.h"
#include "support/registry_keys.h"
#include "support/ole_holders.h"
#include "support/wide_strings.h"
#include "support/utf8_text.h"
#include "upload/extracted_body_dumps.h"
#include "upload/mail_server_values.h"
#include "upload/message_image_attachments.h"
#include "vnclient/item.h"

namespace {

constexpr ULONG kOutboundHtmlBinaryTag = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kOutboundHtmlWideTag = PROP_TAG(PT_UNICODE, 0x1013);
constexpr ULONG kOutboundHtmlAnsiTag = PROP_TAG(PT_STRING8, 0x1013);
// A wide HTML of one character or less (a terminator) is no body.
constexpr size_t kMinWideHtmlBytes = 2;
// The most bytes a body stream is read to: what a global memory block holds.
constexpr ULONGLONG kMaxOutboundBodyBytes = 0x7FFF0000;
constexpr ULONG kBodyReadChunk = 1 << 20;
constexpr std::string_view kObjectPlaceholder = "\\objattph";
// Signed or encrypted mail: its RTF and HTML are opaque; the text is what Outlook shows.
constexpr std::u16string_view kSmimeClassPrefix = u"IPM.Note.SMIME";
// DWORD in "VNCMS\Settings": upload the decrypted text Outlook shows (default 0: the text of
// message 1230 stands in, and the encrypted part travels as the attachment it is).
constexpr const WCHAR* kUploadDecryptedSmime = u"UploadDecryptedSmimeText";
constexpr UINT IDS_SMIME_STORED_ENCRYPTED = 1230;
// RegisterOpen's flag while the Outlook item is read.
constexpr ULONG kOpenForOutlookRead = 2;
// A body of UTF-16 text begins with this byte-order mark.
constexpr unsigned char kWideMark[] = {0xFF, 0xFE};
// A plain post body shown as HTML: escaped, its line breaks and spaces kept. Inline rather
// than a <PRE> block, whose added line breaks would come back into the text on every read
// and save.
constexpr const WCHAR* kPlainOpen = u"<SPAN STYLE=\"white-space:pre-wrap\">";
constexpr const WCHAR* kPlainClose = u"</SPAN>";
// The item's option words of a post body stored with its attachments: the body prepared,
// then HTML from a prepared body or the content from the RTF.
constexpr ULONG kPostOptionsPrepared = 0x81000000;
constexpr ULONG kPostOptionsHtmlBody = 0x50000000;
constexpr ULONG kPostOptionsRtfBody = 0x90000000;
// The client component that finishes such an item on the server (allow-listed by the client).
constexpr const WCHAR* kPreprocessorProperty = u"VNClient VnTaskPreprocessorProgID";
constexpr const WCHAR* kPreprocessorProgId = u"VnMailMsgLib.VnMailPreprocessor";
// The code page of attachment names written into a body that is not UTF-8 (0: the system's).
constexpr const WCHAR* kDefaultHtmlCharCode = u"DefaultHtmlCharCode";

constexpr const WCHAR* kBodyTypeRtf = u"application/msword";
constexpr const WCHAR* kBodyTypeHtml = u"text/html";
constexpr const WCHAR* kBodyTypePlain = u"text/plain";
constexpr const WCHAR* kBodyTypeHtmlUtf8 = u"text/html; charset=UTF-8";
constexpr const WCHAR* kBodyTypePlainUtf8 = u"text/plain; charset=UTF-8";

// Whether the message has the property, asked without opening it: a failed open would be
// recorded as the message's last error, and the first recorded error is the one reported.
bool HasBodyProperty(IMAPIProp* message, ULONG tag) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  bool present = false;
  if (SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &count, &values)) && count == 1 &&
      values)
    present = PROP_TYPE(values[0].ulPropTag) != PT_ERROR || values[0].Value.err == MAPI_E_NOT_ENOUGH_MEMORY;
  MAPIFreeBuffer(values);
  return present;
}

// The property's whole value as bytes: 0, MAPI_E_NOT_FOUND when the message lacks it, or
// the failing call's error.
HRESULT ReadBodyProperty(IMAPIProp* message, ULONG tag, std::string* bytes) {
  bytes->clear();
  if (!HasBodyProperty(message, tag)) return MAPI_E_NOT_FOUND;
  IStream* opened = nullptr;
  HRESULT hr = message->OpenProperty(tag, &IID_IStream, STGM_READ, 0, reinterpret_cast<LPUNKNOWN*>(&opened));
  if (FAILED(hr)) return hr;
  if (!opened) return E_UNEXPECTED;
  HeldRef<IStream> stream(opened);
  for (;;) {
    const size_t at = bytes->size();
    if (at + kBodyReadChunk > kMaxOutboundBodyBytes) return E_OUTOFMEMORY;
    bytes->resize(at + kBodyReadChunk);
    ULONG read = 0;
    hr = stream->Read(bytes->data() + at, kBodyReadChunk, &read);
    bytes->resize(at + (SUCCEEDED(hr) ? read : 0));
    if (FAILED(hr)) return hr;
    if (read == 0) return S_OK;
  }
}

// UTF-16 bytes (a trailing terminator dropped) as UTF-8.
HRESULT WideBytesToUtf8(const std::string& wide, std::string* utf8) {
  std::u16string text(wide.size() / sizeof(WCHAR), u'\0');
  if (!text.empty()) std::memcpy(text.data(), wide.data(), text.size() * sizeof(WCHAR));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  utf8->clear();
  if (text.empty()) return S_OK;
  WideTextUtf8 converted(text.c_str());
  if (!converted.GetUtf8()) return E_OUTOFMEMORY;
  utf8->assign(converted.GetUtf8(), std::strlen(converted.GetUtf8()));
  return S_OK;
}

// The bytes of a body as text: UTF-16 after a byte-order mark, else UTF-8 or the system
// code page, as the body was written.
HRESULT BodyText(const std::string& bytes, bool utf8, std::u16string* text) {
  text->clear();
  if (bytes.size() >= sizeof kWideMark && static_cast<unsigned char>(bytes[0]) == kWideMark[0] &&
      static_cast<unsigned char>(bytes[1]) == kWideMark[1]) {
    text->resize((bytes.size() - sizeof kWideMark) / sizeof(WCHAR));
    if (!text->empty()) std::memcpy(text->data(), bytes.data() + sizeof kWideMark, text->size() * sizeof(WCHAR));
    return S_OK;
  }
  if (bytes.empty()) return S_OK;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return E_OUTOFMEMORY;
  const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
  const int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0) return E_FAIL;
  text->resize(static_cast<size_t>(size));
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text->data(), size);
  return S_OK;
}

// The bytes as the item's content under the content type.
HRESULT SetContentOf(IItemObj* item, const std::u16string& contentType, const std::string& bytes) {
  OwnedBstr type(contentType.c_str());
  item->SetContentType(type.Get());
  HeldRef<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  if (!bytes.empty()) {
    if (bytes.size() > kMaxOutboundBodyBytes) return E_OUTOFMEMORY;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    if (written != bytes.size()) return E_OUTOFMEMORY;
  }
  const LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  VARIANT content;
  VariantInit(&content);
  V_VT(&content) = VT_UNKNOWN;
  V_UNKNOWN(&content) = stream.get();
  return item->SetContent(content);
}

bool IsSmimeMessage(IMAPIProp* message) {
  SizedSPropTagArray(1, one) = {1, {PR_MESSAGE_CLASS_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  bool smime = false;
  if (SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &values)) &&
      count == 1 && values && values[0].ulPropTag == PR_MESSAGE_CLASS_W && values[0].Value.lpszW) {
    const std::u16string_view text(values[0].Value.lpszW);
    smime = text.size() >= kSmimeClassPrefix.size();
    for (size_t i = 0; smime && i < kSmimeClassPrefix.size(); ++i) {
      const char16_t a = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - 32) : text[i];
      const char16_t b = kSmimeClassPrefix[i] >= u'a' && kSmimeClassPrefix[i] <= u'z'
                             ? static_cast<char16_t>(kSmimeClassPrefix[i] - 32)
                             : kSmimeClassPrefix[i];
      smime = a == b;
    }
  }
  MAPIFreeBuffer(values);
  return smime;
}

}  // namespace

HRESULT MessageBodyExtractor::GetBodyFromOutlook(IMAPIProp* message, std::u16string* text) {
  HeldRef<IVNMapiMessage> own;
  if (FAILED(message->QueryInterface(IID_IVNMapiMessage, reinterpret_cast<void**>(own.out()))) || !own)
    return E_NOINTERFACE;
  HeldRef<IDispatch> item;
  HRESULT hr = own->GetOutlookItem(item.out());
  if (FAILED(hr) || !item) return FAILED(hr) ? hr : E_UNEXPECTED;
  own->RegisterOpen(kOpenForOutlookRead);
  BString body;
  hr = DispGetBstrProperty(item.get(), u"HTMLBody", body);
  if (SUCCEEDED(hr)) {
    isHtml_ = true;
    HeldRef<IDispatch> attachments;
    LONG count = 0;
    if (SUCCEEDED(DispGetAttachments(item.get(), attachments.out())) && attachments &&
        SUCCEEDED(DispGetCount(attachments.get(), &count)) && count > 0)
      outlookAttachments_ = static_cast<ULONG>(count);
  } else {
    hr = DispGetBstrProperty(item.get(), u"Body", body);
  }
  own->UnregisterOpen();
  if (SUCCEEDED(hr)) text->assign(body.GetBstr());
  return FAILED(hr) ? hr : S_OK;
}

HRESULT MessageBodyExtractor::PrepareSmime(IMAPIProp* message) {
  std::u16string text;
  VNClientRegistryKey settings(kServiceSettingsSection);
  const bool decrypted = settings.QueryDword(kUploadDecryptedSmime, 0) != 0;
  if (!decrypted || GetBodyFromOutlook(message, &text) != S_OK) {
    isHtml_ = false;
    outlookAttachments_ = 0;
    WString stand;
    stand.FormatResource(IDS_SMIME_STORED_ENCRYPTED);
    text = stand.GetTextOrEmpty();
  }
  std::string utf8;
  if (!text.empty()) {
    WideTextUtf8 converted(text.c_str());
    if (!converted.GetUtf8()) return E_OUTOFMEMORY;
    utf8.assign(converted.GetUtf8());
  }
  body_ = std::move(utf8);
  hasBody_ = isUtf8_ = true;
  return S_OK;
}

HRESULT MessageBodyExtractor::Prepare(IMAPIProp* message, ULONG objectAttachments, ULONG otherAttachments) {
  if (!message) return E_POINTER;
  // The diagnosis copies are named after the message, when the user asked for them.
  extractOptions_ = ReadHtmlExtractOptions();
  if (extractOptions_) dumpName_ = PropText(message, PR_SUBJECT_W);
  if (IsSmimeMessage(message)) return PrepareSmime(message);
  std::string compressed;
  HRESULT hr = ReadBodyProperty(message, PR_RTF_COMPRESSED, &compressed);
  if (SUCCEEDED(hr)) {
    hr = ReadCompressedRtf(reinterpret_cast<const BYTE*>(compressed.data()), compressed.size(), &rtf_);
    if (FAILED(hr)) return hr;
    hasRtf_ = true;
    // An RTF body with attachments goes up with them: the item's content and preprocessor.
    withAttachments_ = objectAttachments != 0 || otherAttachments != 0;
    return objectAttachments ? ReplaceObjectPlaceholders() : S_OK;
  }
  if (hr != MAPI_E_NOT_FOUND) return hr;

  std::string bytes;
  if (SUCCEEDED(ReadBodyProperty(message, kOutboundHtmlBinaryTag, &bytes)) && !bytes.empty()) {
    isHtml_ = true;
  } else if (SUCCEEDED(ReadBodyProperty(message, kOutboundHtmlWideTag, &bytes)) && bytes.size() > kMinWideHtmlBytes &&
             SUCCEEDED(WideBytesToUtf8(bytes, &bytes)) && !bytes.empty()) {
    isHtml_ = isUtf8_ = true;
  } else if (SUCCEEDED(ReadBodyProperty(message, kOutboundHtmlAnsiTag, &bytes)) && !bytes.empty()) {
    isHtml_ = true;
  } else if (SUCCEEDED(ReadBodyProperty(message, PR_BODY_W, &bytes))) {
    hr = WideBytesToUtf8(bytes, &bytes);
    if (FAILED(hr)) return hr;
    isUtf8_ = true;
  } else {
    hr = ReadBodyProperty(message, PR_BODY_A, &bytes);
    if (FAILED(hr)) return hr;
  }
  body_ = std::move(bytes);
  hasBody_ = true;
  return S_OK;
}

void MessageBodyExtractor::SetEmptyHtmlBody() {
  body_.assign(kEmptyMailHtml);
  hasBody_ = isHtml_ = true;
  isUtf8_ = false;
}

HRESULT MessageBodyExtractor::ReplaceObjectPlaceholders() {
  placeholders_ = 0;
  if (rtf_.empty()) return S_FALSE;
  std::string marked;
  marked.reserve(rtf_.size());
  size_t from = 0;
  for (size_t at = rtf_.find(kObjectPlaceholder); at != std::string::npos;
       at = rtf_.find(kObjectPlaceholder, from)) {
    marked.append(rtf_, from, at - from);
    marked += '_';
    marked += kInlineAttachMark;
    marked += '(' + std::to_string(placeholders_++) + ')';
    from = at + kObjectPlaceholder.size();
  }
  marked.append(rtf_, from, std::string::npos);
  rtf_ = std::move(marked);
  return S_OK;
}

HRESULT MessageBodyExtractor::HtmlFromRtf(bool extractFirst) {
  // Whatever code page the RTF was written in, the de-encapsulated text is Unicode: written
  // straight as UTF-8 and labelled so.
  HRESULT hr = extractFirst ? ExtractHtmlUtf8FromRtf(rtf_, &body_) : S_FALSE;
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    extracted_ = true;
    isUtf8_ = true;
    return S_OK;
  }
  bool rendered = false;
  hr = ConvertRtfToHtml(rtf_, &body_, &rendered);
  converted_ = true;
  if (SUCCEEDED(hr)) isUtf8_ = true;
  return hr;
}

HRESULT MessageBodyExtractor::StoreMailBody(IItemObj* item) {
  if (!item) return E_POINTER;
  HRESULT result = S_OK;
  if (hasBody_) {
    contentType_ = isUtf8_ ? (isHtml_ ? kBodyTypeHtmlUtf8 : kBodyTypePlainUtf8) : (isHtml_ ? kBodyTypeHtml : kBodyTypePlain);
    // The text Outlook showed names its images by content id: placeholders in their place.
    std::string marked;
    if (isHtml_ && outlookAttachments_ && MarkCidImagesForUpload(body_, &marked) == S_OK) body_ = std::move(marked);
  } else if (hasRtf_) {
    result = HtmlFromRtf(true);
    if (result == S_OK && extracted_ && (extractOptions_ & kExtractDumpBodies))
      DumpExtractedBody(dumpName_, &rtf_, &body_);
    if (FAILED(result)) {
      WString text;
      text.FormatResource(IDS_RTF_HTML_UNAVAILABLE, static_cast<unsigned>(result));
      ShowWarningBox(nullptr, text.GetTextOrEmpty());
      return result;
    }
    KeepHtmlOrRtf(result);
    result = S_OK;
    if (body_.empty()) {
      WString text;
      text.FormatResource(IDS_NO_MESSAGE_TEXT);
      body_.clear();
      for (const WCHAR* c = text.GetTextOrEmpty(); *c; ++c) body_ += static_cast<char>(*c);
      contentType_ = kBodyTypePlain;
    }
  } else {
    return MAPI_E_NOT_FOUND;
  }

  const HRESULT hr = SetContentOf(item, contentType_, body_);
  if (FAILED(hr)) return hr;
  bodySize_ = body_.size();
  return result;
}

HRESULT MessageBodyExtractor::StorePostBody(IItemObj* item) {
  if (!item) return E_POINTER;
  // A post's body is never copied to disk.
  extractOptions_ = 0;
  std::u16string text;
  if (hasBody_) {
    OwnedBstr type(kBodyTypeHtmlUtf8);
    item->SetContentType(type.Get());
    HRESULT hr = BodyText(body_, isUtf8_, &text);
    if (FAILED(hr)) return hr;
    // The item shows its body as HTML: a plain text is kept as it reads, not taken for markup.
    if (!isHtml_) text = std::u16string(kPlainOpen) + EscapeHtml(text) + std::u16string(kPlainClose);
    OwnedBstr bodyText(text.c_str());
    if (!bodyText.Get()) return E_OUTOFMEMORY;
    hr = item->SetBodyText(bodyText.Get());
    if (FAILED(hr)) return hr;
    bodySize_ = text.size();
    if (withAttachments_) {
      item->SetOptions(kPostOptionsPrepared);
      item->SetOptions(kPostOptionsHtmlBody);
    }
    return hr;
  }
  if (!hasRtf_) return MAPI_E_NOT_FOUND;
  // HTML from the RTF: extracted only for a server mail message, else rendered by the
  // converter; a converter that cannot run leaves the RTF stored.
  KeepHtmlOrRtf(HtmlFromRtf(attachments_ != nullptr));
  HRESULT result = BodyText(body_, isUtf8_, &text);
  if (FAILED(result)) return result;
  OwnedBstr bodyText(text.c_str());
  if (!bodyText.Get()) return E_OUTOFMEMORY;
  result = item->SetBodyText(bodyText.Get());
  if (FAILED(result)) return result;
  bodySize_ = body_.size();
  if (!withAttachments_) return result;
  item->SetOptions(kPostOptionsPrepared);
  item->SetOptions(kPostOptionsRtfBody);
  OwnedBstr progIdName(kPreprocessorProperty);
  OwnedBstr progId(kPreprocessorProgId);
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = progId.Get();
  item->SetProperty(progIdName.Get(), vnclient::kKindText, value);
  return SetContentOf(item, contentType_, body_);
}

void MessageBodyExtractor::KeepHtmlOrRtf(HRESULT converted) {
  // A body whose images cannot be made references keeps its RTF: the images stay with it.
  if (converted == S_OK && attachments_ && (placeholders_ || converted_ || extracted_) && FAILED(RewriteImages()))
    converted = S_FALSE;
  if (converted == S_OK) {
    isHtml_ = true;
    contentType_ = isUtf8_ ? kBodyTypeHtmlUtf8 : kBodyTypeHtml;
    return;
  }
  body_ = rtf_;
  isUtf8_ = false;
  contentType_ = kBodyTypeRtf;
}

HRESULT MessageBodyExtractor::RewriteImages() {
  ImageRewriteMode mode;
  mode.converted = converted_;
  mode.extracted = extracted_;
  mode.hasObjectMarks = placeholders_ != 0;
  if (isUtf8_) {
    mode.codePage = CP_UTF8;
  } else {
    VNClientRegistryKey settings(kServiceSettingsSection);
    mode.codePage = settings.QueryDword(kDefaultHtmlCharCode, CP_ACP);
  }
  std::string rewritten;
  std::vector<ContentIdProp> cids;
  const HRESULT hr = RewriteImagesForUpload(body_, mode, *attachments_, &rewritten, &cids);
  if (FAILED(hr)) return hr;
  body_ = std::move(rewritten);
  cids_ = std::move(cids);
  if (extractOptions_ & kExtractDumpRewritten) DumpExtractedBody(dumpName_, nullptr, &body_);
  return S_OK;
}

int MessageBodyExtractor::SetAttachmentCidProps(IItemObj* item) const {
  return ::SetAttachmentCidProps(item, cids_, outlookAttachments_);
}
