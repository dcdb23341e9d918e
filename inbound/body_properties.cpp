/*
 * Turns body text of several content types into message properties, and compressed RTF back into
 * HTML, plain text or image references. The adders move between 8-bit and UTF-16 text with Widen
 * and Narrow, build RTF through AStringRtf, and append to the caller's MAPIPropValues. In the
 * other direction ReadCompressedRtf decompresses for both the image collector and the HTML half of
 * DeriveBodiesFromCompressedRtf, while the plain half lets MAPI do the work on a message in
 * memory. S_FALSE carries meaning between these steps (no RTF made, no HTML inside), so such
 * results are compared exactly rather than tested with FAILED alone.
 */
#include "inbound/body_properties.h"

#include "inbound/body_converters.h"
#include "inbound/body_formats.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/codepages.h"
#include "storekit/cache/standalone_messages.h"
#include "support/interface_refs.h"
#include "support/text_checks.h"

namespace {

// The piece size for reads after the first, and for the first one too when no usable size is
// stated: 1 MiB.
constexpr ULONG kRtfChunk = 1 << 20;
constexpr ULONGLONG kMaxReserve = 1ULL << 31;  // a stated size beyond this is not trusted for a reservation

bool StartsNoCase(std::u16string_view text, std::u16string_view lower) { return HtmlStartsWithNoCase(text, lower); }

// Matches by prefix, so a type with parameters behind it, such as "application/rtf;
// charset=utf-8", still counts.
bool IsRtfOrWord(std::u16string_view contentType) {
  return StartsNoCase(contentType, u"application/msword") || StartsNoCase(contentType, u"application/rtf");
}

// Asks for the length first, then converts into a string of exactly that size. Empty input returns
// early because the API answers 0 for it, which would read as a failure here. The count is
// explicit, so the input needs no terminator and none is counted: the UTF-8 bytes C3 A9 give a
// length of 1.
HRESULT Widen(std::string_view bytes, UINT codePage, std::u16string* wide) {
  wide->clear();
  if (bytes.empty()) return S_OK;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return E_INVALIDARG;
  const int count = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(codePage, 0, bytes.data(), count, nullptr, 0);
  if (length <= 0) return E_FAIL;
  wide->resize(static_cast<size_t>(length));
  MultiByteToWideChar(codePage, 0, bytes.data(), count, reinterpret_cast<LPWSTR>(wide->data()), length);
  return S_OK;
}

HRESULT Narrow(std::u16string_view wide, UINT codePage, std::string* bytes) {
  bytes->clear();
  if (wide.empty()) return S_OK;
  // The API counts its output in an int; a quarter of that range leaves room for four bytes per
  // UTF-16 unit.
  if (wide.size() > static_cast<size_t>(INT32_MAX) / 4) return E_INVALIDARG;
  const int count = static_cast<int>(wide.size());
  // The two null arguments at the end accept the default substitute for characters the code page
  // lacks, without a report of it. CP_UTF8 allows nothing but null there.
  const int length = WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWSTR>(wide.data()), count, nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return E_FAIL;
  bytes->resize(static_cast<size_t>(length));
  WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWSTR>(wide.data()), count, bytes->data(), length, nullptr,
                      nullptr);
  return S_OK;
}

// The bytes of a text that carries UTF-8 bytes widened one by one: false when a character
// is beyond one byte or the bytes are no UTF-8 (the text is decoded already).
bool WidenedUtf8Bytes(std::u16string_view text, std::string* bytes) {
  constexpr char16_t kLastByte = 0xFF;
  bytes->clear();
  bytes->reserve(text.size());
  for (char16_t c : text) {
    if (c > kLastByte) return false;
    bytes->push_back(static_cast<char>(c));
  }
  // The cast holds because DecodedTypedText has already turned away texts longer than INT32_MAX.
  const int count = static_cast<int>(bytes->size());
  // The empty text is let through separately, since the API answers 0 for it just as for bad
  // bytes. With the strict flag, U+00C3 U+00A9 gives the bytes C3 A9, which pass and later decode
  // to one character; a lone U+00E9 gives E9, which does not pass, so that text stays as it
  // stands.
  return count == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes->data(), count, nullptr, 0) > 0;
}

// The text of a typed value: widened UTF-8 bytes decoded when the charset says UTF-8.
HRESULT DecodedTypedText(std::u16string_view text, bool utf8, std::u16string* decoded) {
  std::string bytes;
  if (!utf8 || text.size() > static_cast<size_t>(INT32_MAX) || !WidenedUtf8Bytes(text, &bytes)) {
    decoded->assign(text);
    return S_OK;
  }
  return Widen(bytes, CP_UTF8, decoded);
}

// The compressed bytes of an encoded body under its target tag.
HRESULT AddCompressed(MAPIPropValues& values, const AStringRtf& rtf) {
  std::vector<BYTE> bytes;
  const HRESULT hr = rtf.CompressedBytes(&bytes);
  if (FAILED(hr)) return hr;
  return values.AddBinary(rtf.TargetTag(), bytes.data(), static_cast<ULONG>(bytes.size()));
}

HRESULT AddWide(MAPIPropValues& values, ULONG tag, const std::u16string& text) {
  return values.AddStringW(tag, reinterpret_cast<const WCHAR*>(text.c_str()));
}
// AddStringW gets a pointer and no length, and a view need not end in a null, so the text is
// copied to gain a terminator.
HRESULT AddWide(MAPIPropValues& values, ULONG tag, std::u16string_view text) {
  return AddWide(values, tag, std::u16string(text));
}

// Guards the adders against allocation failures of the standard containers.
template <typename Body>
HRESULT Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Other exceptions are not caught here and pass on to the caller.
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT AddBodyAsRtf(MAPIPropValues& values, std::u16string_view body, std::u16string_view contentType,
                     ULONG targetTag, std::vector<HtmlImgSrcToAttachMap>* images, BodyEncoder encoder) {
  return Guarded([&] {
    AStringRtf rtf;
    // The converter gets the body alone: contentType, targetTag and images play no part on that
    // path.
    const HRESULT hr = encoder == BodyEncoder::kOwn ? rtf.BuildFromText(body, contentType, targetTag, images)
                                                    : rtf.BuildFromHtmlViaConverter(body);
    // Both S_OK and S_FALSE are successes, so a SUCCEEDED test could not tell them apart: the
    // first means there is RTF to compress, the second that the body goes in as text under the tag
    // the encoder settled on.
    if (hr == S_OK) return AddCompressed(values, rtf);
    if (hr == S_FALSE) return AddWide(values, rtf.TargetTag(), body);
    return hr;
  });
}

HRESULT AddBodyAsRtfA(MAPIPropValues& values, std::string_view body, std::u16string_view contentType) {
  return Guarded([&] {
    std::u16string wide;
    const HRESULT hr = Widen(body, CP_ACP, &wide);
    return FAILED(hr) ? hr : AddBodyAsRtf(values, wide, contentType);
  });
}

HRESULT AddAnsiBodyAsRtf(MAPIPropValues& values, std::string_view html, UINT codePage) {
  return Guarded([&] {
    AStringRtf rtf;
    rtf.SetTargetTag(PR_RTF_COMPRESSED);
    // The bytes go to the encoder with their code page, without a UTF-16 copy made here. The
    // document is completed before the stream is written, and AddCompressed fetches the bytes
    // last.
    HRESULT hr = rtf.EncodeAnsiText(html, codePage);
    if (FAILED(hr)) return hr;
    rtf.EnsureHtmlDocument();
    hr = rtf.WriteRtfStream(kRtfHtmlHeader, kRtfTrailer);
    return FAILED(hr) ? hr : AddCompressed(values, rtf);
  });
}

HRESULT AddPlainBody(MAPIPropValues& values, std::u16string_view body, std::u16string_view contentType) {
  return Guarded([&] {
    if (IsHtmlContentType(contentType)) {
      std::u16string text;
      // A failed conversion leaves the body empty rather than failing the property.
      if (FAILED(ConvertHtmlToPlainText(body, &text, true))) text.clear();
      return AddWide(values, PR_BODY_W, text);
    }
    if (IsRtfOrWord(contentType)) return AddWide(values, PR_BODY_W, std::u16string(kRtfAsTextWarning) + std::u16string(body));
    return AddWide(values, PR_BODY_W, body);
  });
}

HRESULT AddPlainBodyA(MAPIPropValues& values, std::string_view body, std::u16string_view contentType) {
  return Guarded([&] {
    std::u16string wide;
    // The HTML conversion works on UTF-16, so the body is widened, changed as its content type
    // asks, and narrowed again at the end. Characters the conversion yields that the system code
    // page lacks are substituted in that last step.
    HRESULT hr = Widen(body, CP_ACP, &wide);
    if (FAILED(hr)) return hr;
    if (IsHtmlContentType(contentType)) {
      std::u16string text;
      if (FAILED(ConvertHtmlToPlainText(wide, &text, true))) text.clear();
      wide = text;
    } else if (IsRtfOrWord(contentType)) {
      wide = std::u16string(kRtfAsTextWarning) + wide;
    }
    std::string narrow;
    hr = Narrow(wide, CP_ACP, &narrow);
    if (FAILED(hr)) return hr;
    return values.AddStringA(PR_BODY_A, narrow.c_str());
  });
}

HRESULT AddTypedText(MAPIPropValues& values, ULONG tag, std::u16string_view text, std::u16string_view charset) {
  return Guarded([&]() -> HRESULT {
    // IsUtf8Charset takes a bare pointer, so the view is copied to be sure of a terminator.
    const std::u16string terminated(charset);
    const bool utf8 = IsUtf8Charset(reinterpret_cast<const WCHAR*>(terminated.c_str())) != 0;
    std::string bytes;
    // Only the type half of the tag chooses the branch. The binary branch passes a length, so
    // embedded nulls survive there; the string branches pass a terminated pointer.
    switch (PROP_TYPE(tag)) {
      case PT_BINARY: {
        const HRESULT hr = Narrow(text, CP_ACP, &bytes);
        if (FAILED(hr)) return hr;
        return values.AddBinary(tag, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
      }
      // 8-bit values are in the system code page, as every 8-bit string a message answers.
      case PT_STRING8: {
        std::u16string decoded;
        HRESULT hr = DecodedTypedText(text, utf8, &decoded);
        // Decoding has to come before narrowing: with a UTF-8 charset, U+00C3 U+00A9 first becomes
        // U+00E9 and then, under code page 1252, the single byte E9.
        if (SUCCEEDED(hr)) hr = Narrow(decoded, CP_ACP, &bytes);
        if (FAILED(hr)) return hr;
        return values.AddStringA(tag, bytes.c_str());
      }
      case PT_UNICODE: {
        std::u16string decoded;
        const HRESULT hr = DecodedTypedText(text, utf8, &decoded);
        if (FAILED(hr)) return hr;
        return AddWide(values, tag, decoded);
      }
      default:
        return E_INVALIDARG;
    }
  });
}

HRESULT ReadCompressedRtf(const BYTE* compressed, size_t size, std::string* rtf) {
  if (!compressed || !rtf) return E_POINTER;
  if (size > ULONG_MAX) return E_INVALIDARG;
  return Guarded([&] {
    HeldRef<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(compressed, static_cast<ULONG>(size), &written);
    if (FAILED(hr)) return hr;
    // A stream in memory that takes fewer bytes than it was given has run out of room.
    if (written != size) return E_OUTOFMEMORY;
    const LARGE_INTEGER start{};
    // Writing left the position at the end; the wrapper reads from where the stream stands, so it
    // has to go back to the header.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    HeldRef<IStream> plain;
    hr = WrapCompressedRTFStream(stream.get(), 0, plain.out());
    if (FAILED(hr)) return hr;
    // Read straight into the string, sized once by what the wrapper holds (its RAWSIZE) and
    // one byte more, so that the first read that comes short ends it: a large body is neither
    // copied while the string grows nor zero-filled beyond its length.
    STATSTG stat{};
    size_t piece = kRtfChunk;
    // With a stated size of 5000 the piece is 5001, the read brings 5000, and the loop ends after
    // one pass. The limit keeps the piece at no more than 2^31, which fits the ULONG that Read
    // takes.
    if (SUCCEEDED(plain->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < kMaxReserve)
      piece = static_cast<size_t>(stat.cbSize.QuadPart) + 1;
    for (;;) {
      const size_t at = rtf->size();
      rtf->resize(at + piece);
      ULONG read = 0;
      hr = plain->Read(rtf->data() + at, static_cast<ULONG>(piece), &read);
      // Cuts the string back to what arrived. Text that was there before the call is kept, and a
      // failed read adds nothing, though earlier pieces stay.
      rtf->resize(at + (SUCCEEDED(hr) && read <= piece ? read : 0));
      if (FAILED(hr)) return hr;
      if (read > piece) return STG_E_READFAULT;
      if (read < piece) return S_OK;
      // A full piece means the stream holds more than it stated, so reading goes on in fixed
      // pieces.
      piece = kRtfChunk;
    }
  });
}

HRESULT CollectImageSourcesFromRtf(const BYTE* compressed, size_t size, std::vector<HtmlImgSrcToAttachMap>* images) {
  if (!images) return E_POINTER;
  return Guarded([&] {
    std::string rtf;
    HRESULT hr = ReadCompressedRtf(compressed, size, &rtf);
    if (FAILED(hr)) return hr;
    std::string html;
    hr = ExtractHtmlUtf8FromRtf(rtf, &html);
    // S_FALSE (RTF without HTML inside) leaves here as well, before the parser sees an empty text.
    if (hr != S_OK) return hr;
    return ParseHtmlImageMap(html, images);
  });
}

HRESULT DeriveBodiesFromCompressedRtf(MAPIPropValues& values, MAPIMsgSession* session, const BYTE* compressed,
                                      size_t size, ULONG plainTag, ULONG htmlTag) {
  if (!compressed) return E_POINTER;
  // Stands as the answer when neither tag is asked for.
  HRESULT result = S_FALSE;
  if (htmlTag) {
    // A failure in here ends only the HTML half; when a plain body is wanted too, the code below
    // still runs and overwrites this result.
    result = Guarded([&] {
      std::string rtf;
      HRESULT hr = ReadCompressedRtf(compressed, size, &rtf);
      if (FAILED(hr)) return hr;
      // PR_HTML's bytes are UTF-8, which every HTML reader takes: written straight from the
      // RTF, with no UTF-16 copy of a large body between.
      const bool wide = PROP_TYPE(htmlTag) == PT_UNICODE;
      std::u16string html;
      std::string bytes;
      hr = wide ? ExtractHtmlFromRtf(rtf, &html) : ExtractHtmlUtf8FromRtf(rtf, &bytes);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) {
        // RTF of its own: the client's converter renders it (UTF-8 HTML).
        bool converted = false;
        hr = ConvertRtfToHtml(rtf, &bytes, &converted);
        if (FAILED(hr)) return hr;
        if (wide) {
          hr = Widen(bytes, CP_UTF8, &html);
          return FAILED(hr) ? hr : AddWide(values, htmlTag, html);
        }
      } else if (wide) {
        return AddWide(values, htmlTag, html);
      }
      // Reached with UTF-8 bytes from either source, the extraction or the converter; both wide
      // cases have returned above.
      return values.AddBinary(htmlTag, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
    });
  }
  if (plainTag) {
    // The session is needed for the plain body alone, so it is checked only now, when the HTML may
    // already have been added to the values.
    if (!session) return E_INVALIDARG;
    if (size > ULONG_MAX) return E_INVALIDARG;
    HeldRef<IMessage> message;
    result = session->CreateMessageOnMemory(message.out());
    if (FAILED(result)) return result;
    HeldRef<IStream> property;
    result = message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                   reinterpret_cast<LPUNKNOWN*>(property.out()));
    if (FAILED(result)) return result;
    ULONG written = 0;
    result = property->Write(compressed, static_cast<ULONG>(size), &written);
    if (FAILED(result)) return result;
    if (written != size) return E_OUTOFMEMORY;
    // The stream is committed and released before RTFSync, so that the synchronisation finds the
    // finished property and no open stream on it.
    result = property->Commit(STGC_DEFAULT);
    if (FAILED(result)) return result;
    property.reset();
    BOOL updated = FALSE;
    // This flag names the RTF as the side that changed, which makes MAPI write the plain body from
    // it.
    result = RTFSync(message.get(), RTF_SYNC_RTF_CHANGED, &updated);
    if (FAILED(result)) return result;
    result = message->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(result)) return result;
    HeldRef<IStream> plain;
    // Read as a stream because GetProps may refuse a long body.
    result = message->OpenProperty(plainTag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(plain.out()));
    if (FAILED(result)) return result;
    result = values.AddFromStream(plainTag, plain.get());
  }
  return result;
}
