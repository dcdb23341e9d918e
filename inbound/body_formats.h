// AStringRtf: a body turned into RTF and then into compressed RTF (PR_RTF_COMPRESSED). Plain
// text becomes a minimal RTF document; HTML becomes RTF that encapsulates it (the
// "\fromhtml1" form, from which readers restore the HTML). Every body the provider hands to
// Outlook as RTF is encoded here.
//
// The HTML form writes the tags readers know as \*\htmltag groups and everything else as
// text, line ends as \par markup; characters above 127 go in groups "{\uc0\uN...}" (the \uc0 keeps readers from
// eating the character after each \uN as its fallback). Open groups are closed at the end,
// so the output is always balanced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi.h"

struct HtmlImgSrcToAttachMap;

// Header and trailer of the two forms.
inline constexpr std::string_view kRtfPlainTextHeader = "{\\rtf1\\ansi\\ansicpg1252\\pard\\plain ";
inline constexpr std::string_view kRtfHtmlHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";
inline constexpr std::string_view kRtfTrailer = "}";
inline constexpr std::string_view kHtmlContentType = "text/html";

// Whether text starts with the lower-case prefix (ASCII letters compared without case).
bool HtmlStartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix);
// Whether a content type is "text/html" (by prefix, without case).
bool IsHtmlContentType(std::u16string_view contentType);

// The whole RTF document that encapsulates the HTML (header, encoded text, trailer).
std::string EncapsulateHtmlInRtf(std::u16string_view html);

class AStringRtf {
 public:
  AStringRtf() = default;
  ~AStringRtf();
  AStringRtf(const AStringRtf&) = delete;
  AStringRtf& operator=(const AStringRtf&) = delete;

  // Encodes the body and writes both streams. 0; 1 when the caller is to store the text
  // itself (a plain body asked for under PR_BODY_A or PR_BODY_W); E_INVALIDARG for a target
  // tag that is neither PR_RTF_COMPRESSED nor a body text tag. An HTML body always targets
  // PR_RTF_COMPRESSED. `images`, when given, receives the inline image references.
  HRESULT BuildFromText(std::u16string_view text, std::u16string_view contentType, ULONG targetTag,
                        std::vector<HtmlImgSrcToAttachMap>* images);
  // Fills the buffer with the client's HTML converter's RTF of the HTML and writes the
  // streams (the converter delivers a whole document). Characters the system code page
  // lacks go to the converter as character references. 0; 1 when the converter cannot be
  // used or gives no RTF; E_FAIL when it fails; E_UNEXPECTED for an answer it should not give.
  // Defined with the converter calls (body_converters.cpp).
  HRESULT BuildFromHtmlViaConverter(std::u16string_view html);
  // Encodes a wide text into the buffer: text mode (plain text) or HTML mode.
  HRESULT EncodeToRtf(std::u16string_view text, bool textMode);
  // Encodes 8-bit HTML of the given code page (UTF-8 included): decoded first, so that each
  // character becomes one \uN, then encoded as HTML.
  HRESULT EncodeAnsiText(std::string_view bytes, UINT codePage);
  // Frames the buffer as an HTML document when it has no html tag.
  void EnsureHtmlDocument();
  // Header, buffer and trailer through MAPI's compressing wrapper into the compressed stream.
  // 0 or the failing call's error.
  HRESULT WriteRtfStream(std::string_view header, std::string_view trailer);

  std::string& Text() { return text_; }
  const std::string& Text() const { return text_; }
  ULONG TargetTag() const { return targetTag_; }
  void SetTargetTag(ULONG tag) { targetTag_ = tag; }
  const std::u16string& ContentType() const { return contentType_; }
  // The stream WriteRtfStream made (null before), positioned at its start.
  IStream* CompressedStream() const { return compressed_; }
  ULONGLONG CompressedSize() const { return compressedSize_; }
  // The compressed bytes (the property value).
  HRESULT CompressedBytes(std::vector<BYTE>* bytes) const;

 private:
  void ReleaseStreams();

  std::string text_;
  IStream* compressed_ = nullptr;
  ULONGLONG compressedSize_ = 0;
  std::u16string contentType_;
  ULONG targetTag_ = 0;
};
