/*
 * Encodes plain text or HTML as RTF, held as a text buffer and, on request, as a compressed
 * stream. The encoder walks its input once: at each position TagAt tries to write markup, and
 * Character writes one character when that fails. AStringRtf owns the buffer the encoder fills;
 * EnsureHtmlDocument may then frame it, and WriteRtfStream sends it with header and trailer
 * through the compressing wrapper. The order matters: the frame check reads encoded text, and the
 * stream is a snapshot that later buffer changes don't reach.
 */
#include "inbound/body_formats.h"

#include <charconv>

#include "inbound/inline_images.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/codepages.h"
#include "support/interface_refs.h"

namespace {

// CompressedBytes applies the same limit to its single read, so both sizes fit a ULONG.
constexpr ULONG kMaxRtfCopy = 0x7FFF0000;  // the most one stream write takes
constexpr size_t kUtf8Lead = 0xE2;  // the first byte of the punctuation marks repaired below

// The \*\htmltag numbers of the groups written in place of HTML tags.
enum HtmlTagGroup : int {
  kGroupDoctype = 18,
  kGroupHtml = 19,
  kGroupHtmlEnd = 27,
  kGroupHead = 34,
  kGroupHeadEnd = 41,
  kGroupBody = 50,
  kGroupBodyEnd = 58,
  kGroupP = 121,
  kGroupPEnd = 122,
  kGroupFont = 123,
  kGroupMetaLink = 161,
  kGroupAnyTag = 0,
  kGroupOther = 241,
  kGroupOtherEnd = 249,
};

constexpr std::string_view kRunStart = "{\\uc0";
constexpr std::string_view kRunEnd = "}";
// The space at the end delimits the control word and is swallowed by readers; without it a
// following letter would become part of the word.
constexpr std::string_view kLineBreak = "\\par ";
constexpr std::string_view kTab = "\\tab ";
// A line end of HTML text: readers drop raw line ends, so it goes as markup.
constexpr std::string_view kHtmlLineBreak = "{\\*\\htmltag0 \\par }";

// UTF-8 punctuation read as Windows-1252 text (E2 80 xx): the third character and what the
// three bytes meant.
struct MisreadPunctuation {
  char16_t third;
  char16_t meant;
};
constexpr MisreadPunctuation kMisreadPunctuation[] = {
    {0x0153, 0x201C}, {0x009D, 0x201D}, {0x02DC, 0x2018}, {0x2122, 0x2019}, {0x00A6, 0x2026}};
constexpr char16_t kMisreadEuroSign = 0x20AC;  // 0x80 read as Windows-1252
constexpr char16_t kMisreadNbspLead = 0xC2;
constexpr char16_t kNbsp = 0xA0;

// Folds A to Z and leaves other code units alone, so the result doesn't depend on a locale.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Writes the encoded form of a text. One pass; the buffer grows as needed.
class RtfBodyEncoder {
 public:
  // Keeps a view of the text and a reference to the output, so both must outlive the encoder.
  RtfBodyEncoder(std::u16string_view text, bool textMode, std::string& out)
      : text_(text), textMode_(textMode), out_(out) {}

  // TagAt returns true after moving pos_ past what it wrote, and false with pos_ unchanged.
  // Character then consumes at least one code unit, so the loop always advances.
  void Run() {
    out_.clear();
    // Tags and escapes rarely more than double the text.
    out_.reserve(2 * text_.size() + 64);
    while (pos_ < text_.size()) {
      if (TagAt()) continue;
      Character();
    }
    // A run lies inside the groups and isn't counted in openGroups_, so it has to be closed before
    // them.
    CloseRun();
    // Groups still waiting for their end are closed, so the RTF stays balanced.
    while (openGroups_ > 0) {
      out_ += '}';
      --openGroups_;
    }
  }

 private:
  bool Match(std::u16string_view lowerPrefix) const {
    return HtmlStartsWithNoCase(text_.substr(pos_), lowerPrefix);
  }

  // Drops the blanks and control bytes at the end of the output (never the first byte).
  void Trim() {
    if (!textMode_) return;  // HTML keeps its white space: it may be inside <pre>
    // Output that consists of blanks alone stays as it is, because the scan stops at the first
    // byte and that byte is blank too.
    size_t end = out_.size();
    while (end > 1 && static_cast<unsigned char>(out_[end - 1]) <= 0x20) --end;
    if (end > 1 || (end == 1 && static_cast<unsigned char>(out_[0]) > 0x20)) out_.resize(end);
  }

  // "{\*\htmltagN " and the recognised text, as it stands in the input.
  void OpenGroup(int number, std::u16string_view lowerPrefix) {
    // The run goes first: its brace must close before the new group opens, or the group would nest
    // inside the run.
    CloseRun();
    Trim();
    out_ += "{\\*\\htmltag";
    AppendNumber(number);
    out_ += ' ';
    // The matched prefix is ASCII, so narrowing loses nothing, and copying from the input keeps
    // its case.
    for (size_t i = 0; i < lowerPrefix.size(); ++i) out_ += static_cast<char>(text_[pos_ + i]);
    pos_ += lowerPrefix.size();
    ++openGroups_;
  }
  void WholeGroup(int number, std::u16string_view lowerPrefix) {
    OpenGroup(number, lowerPrefix);
    CloseGroup();
  }
  // Does nothing when no group is open, so a stray end can't put an unmatched brace into the
  // output.
  void CloseGroup() {
    if (openGroups_ == 0) return;
    out_ += '}';
    --openGroups_;
  }
  // The '>' (or "-->") that ends a waiting start tag.
  void EndTag(std::u16string_view end) {
    // An attribute with characters above 127 may have left a run open; its brace has to come
    // before the '>' and the group's own brace.
    CloseRun();
    for (size_t i = 0; i < end.size(); ++i) out_ += static_cast<char>(text_[pos_ + i]);
    pos_ += end.size();
    CloseGroup();
  }

  void AppendNumber(long value) {
    // Enough for the values passed here: group numbers and signed 16-bit numbers, at most six
    // characters such as -32768.
    char digits[16];
    const auto done = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, done.ptr);
  }

  // One recognised tag or tag end at the position: written, true.
  bool TagAt() {
    const char16_t c = text_[pos_];
    // A tag start, a tag end or the "-->" of a comment can begin only with these three characters.
    // The others can at most open the group for style content, and StyleText returns false so that
    // Character still writes the character itself.
    if (c != u'<' && c != u'>' && c != u'-') return StyleText();
    const bool gt = c == u'>';
    // AnyTag opens its group when no other tag waits for its end, so this '>' is matched to it
    // before the named tags are tried.
    if (gt && anyTagWaits_) {
      EndTag(u">");
      anyTagWaits_ = false;
      return true;
    }
    // 1, 2: the document's start.
    if (!htmlSeen_) {
      if (!doctypeOpen_ && Match(u"<!doctype")) {
        OpenGroup(kGroupDoctype, u"<!doctype");
        doctypeOpen_ = true;
        return true;
      }
      if (gt && doctypeOpen_) {
        EndTag(u">");
        doctypeOpen_ = false;
        return true;
      }
      if (Match(u"<html")) {
        OpenGroup(kGroupHtml, u"<html");
        // A start tag is written in two steps: the group opens with the name, the attributes pass
        // through Character, and the next '>' closes the group. <html lang="en"> becomes
        // {\*\htmltag19 <html lang="en">}. The other start tags below work the same way through
        // their own Waits flags.
        htmlSeen_ = htmlWaits_ = true;
        return true;
      }
    }
    if (gt && htmlWaits_) {
      EndTag(u">");
      htmlWaits_ = false;
      return true;
    }
    // 3, 4, 5.
    if (htmlSeen_ && !htmlClosed_ && Match(u"</html>")) {
      WholeGroup(kGroupHtmlEnd, u"</html>");
      htmlClosed_ = true;
      return true;
    }
    if (!headSeen_ && Match(u"<head")) {
      OpenGroup(kGroupHead, u"<head");
      headSeen_ = headWaits_ = true;
      return true;
    }
    if (gt && headWaits_) {
      EndTag(u">");
      headWaits_ = false;
      return true;
    }
    if (headSeen_ && !headClosed_ && Match(u"</head>")) {
      WholeGroup(kGroupHeadEnd, u"</head>");
      headClosed_ = true;
      return true;
    }
    if (!bodySeen_ && Match(u"<body")) {
      OpenGroup(kGroupBody, u"<body");
      bodySeen_ = bodyWaits_ = true;
      return true;
    }
    if (gt && bodyWaits_) {
      EndTag(u">");
      bodyWaits_ = false;
      return true;
    }
    // 6: inside the body.
    if (bodySeen_ && !bodyClosed_ && BodyTag(gt)) return true;
    // 7, 8: comments.
    if (!commentOpen_ && Match(u"<!--")) {
      OpenGroup(kGroupOther, u"<!--");
      commentOpen_ = true;
      return true;
    }
    // The tests after this one are skipped inside a comment, so a '<' that reaches this point goes
    // out as a character within the comment's single group.
    if (commentOpen_) {
      if (Match(u"-->")) {
        EndTag(u"-->");
        commentOpen_ = false;
        return true;
      }
      return false;
    }
    // After </body> the paragraph, font, meta, link, title and style rules no longer apply;
    // remaining tags get the general number 0.
    if (bodyClosed_) return AnyTag();
    // 9, 10, 11.
    if (HeadTag(gt)) return true;
    // Has to run before AnyTag: it raises openGroups_ and sets styleTextOpen_ together, and AnyTag
    // compares the two.
    StyleText();
    return AnyTag();
  }

  // Any other tag is markup too: text outside \*\htmltag groups is character data to readers.
  bool AnyTag() {
    // The one group allowed to be open is the one around style content; any other means a tag or
    // comment is still being written. A '<' counts as markup only before a letter, '/', '!' or
    // '?', so "a < b" and a '<' at the very end stay text.
    if (text_[pos_] != u'<' || pos_ + 1 >= text_.size() || openGroups_ != (styleTextOpen_ ? 1u : 0u)) return false;
    const char16_t next = text_[pos_ + 1];
    const bool name = (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z');
    if (!name && next != u'/' && next != u'!' && next != u'?') return false;
    OpenGroup(kGroupAnyTag, u"<");
    anyTagWaits_ = true;
    return true;
  }

  // Handles paragraph and font tags between <body and </body>. With the body open, <p>Hi</p>
  // becomes {\*\htmltag121 <p>}Hi{\*\htmltag122 </p>}; before any body tag the same input gets
  // number 0 from AnyTag for both tags.
  bool BodyTag(bool gt) {
    if (Match(u"</body>")) {
      WholeGroup(kGroupBodyEnd, u"</body>");
      bodyClosed_ = true;
      return true;
    }
    // This is a prefix test, so <pre also matches and gets the paragraph number; its remaining
    // letters follow as characters and the tag text stays whole.
    if (!pOpen_ && Match(u"<p")) {
      OpenGroup(kGroupP, u"<p");
      pOpen_ = pWaits_ = true;
      pClosed_ = false;
      return true;
    }
    if (gt && pWaits_) {
      EndTag(u">");
      // pOpen_ is cleared at the '>' already, not at </p>, so paragraphs without an end tag are
      // still recognised one after another.
      pWaits_ = pOpen_ = false;
      return true;
    }
    if (!pWaits_ && !pClosed_ && Match(u"</p>")) {
      WholeGroup(kGroupPEnd, u"</p>");
      pClosed_ = true;
      return true;
    }
    // One font element is tracked at a time. In <font><font>x</font></font> the outer start and
    // the first </font> get 123, while the inner start and the last </font> fall through to AnyTag
    // and get 0. The tag text is kept either way.
    if (!fontOpen_ && Match(u"<font")) {
      OpenGroup(kGroupFont, u"<font");
      fontOpen_ = fontWaits_ = true;
      fontClosed_ = false;
      return true;
    }
    if (gt && fontWaits_) {
      EndTag(u">");
      fontWaits_ = false;
      return true;
    }
    if (fontOpen_ && !fontWaits_ && !fontClosed_ && Match(u"</font>")) {
      WholeGroup(kGroupFont, u"</font>");
      fontOpen_ = false;
      fontClosed_ = true;
      return true;
    }
    return false;
  }

  bool HeadTag(bool gt) {
    for (std::u16string_view start : {u"<meta", u"<link"}) {
      // A reference, so the code below sets and clears the flag of whichever of the two tags this
      // turn handles.
      bool& waits = start == u"<meta" ? metaWaits_ : linkWaits_;
      if (!waits && Match(start)) {
        OpenGroup(kGroupMetaLink, start);
        waits = true;
        return true;
      }
      if (gt && waits) {
        EndTag(u">");
        waits = false;
        return true;
      }
    }
    // A title is looked for once the head has been seen, and only the first one gets these
    // numbers; later ones go to AnyTag.
    if (headSeen_) {
      if (!titleSeen_ && Match(u"<title")) {
        OpenGroup(kGroupOther, u"<title");
        titleSeen_ = titleWaits_ = true;
        return true;
      }
      if (gt && titleWaits_) {
        EndTag(u">");
        titleWaits_ = titleClosed_ = false;
        return true;
      }
      if (titleSeen_ && !titleClosed_ && Match(u"</title>")) {
        WholeGroup(kGroupOtherEnd, u"</title>");
        titleClosed_ = true;
        return true;
      }
    }
    if (!styleOpen_ && Match(u"<style")) {
      OpenGroup(kGroupOther, u"<style");
      styleOpen_ = styleWaits_ = true;
      styleClosed_ = false;
      return true;
    }
    if (gt && styleWaits_) {
      EndTag(u">");
      styleWaits_ = false;
      return true;
    }
    if (styleOpen_ && !styleClosed_ && !styleWaits_ && Match(u"</style>")) {
      // The content group must end before the end tag's own group begins. <style>p{}</style>
      // becomes {\*\htmltag241 <style>}{\*\htmltag241 p\{\}}{\*\htmltag249 </style>}. An empty
      // style element has no content group to close.
      if (styleTextOpen_) {
        CloseRun();
        CloseGroup();
        styleTextOpen_ = false;
      }
      WholeGroup(kGroupOtherEnd, u"</style>");
      styleOpen_ = false;
      styleClosed_ = true;
      return true;
    }
    return false;
  }

  // The first visible character of a style element's content opens a group for the content.
  bool StyleText() {
    // Blanks before the content stay outside the group. Content that starts with "<!--" doesn't
    // get here first: TagAt has already opened the comment's group for it.
    if (styleOpen_ && !styleWaits_ && !styleClosed_ && !styleTextOpen_ && !commentOpen_ && text_[pos_] > u' ') {
      CloseRun();
      Trim();
      out_ += "{\\*\\htmltag";
      AppendNumber(kGroupOther);
      out_ += ' ';
      ++openGroups_;
      styleTextOpen_ = true;
    }
    return false;
  }

  void OpenRun() {
    if (runOpen_) return;
    if (textMode_) {
      // Trailing blanks shrink to one in front of the run.
      size_t end = out_.size();
      while (end > 1 && static_cast<unsigned char>(out_[end - 1]) <= 0x20) --end;
      if (end < out_.size() && (end > 1 || static_cast<unsigned char>(out_[0]) > 0x20)) out_.resize(end + 1);
    }
    out_ += kRunStart;
    runOpen_ = true;
  }
  void CloseRun() {
    if (!runOpen_) return;
    out_ += kRunEnd;
    runOpen_ = false;
  }
  void Unicode(char16_t c) {
    OpenRun();
    out_ += "\\u";
    // RTF's \uN takes a signed 16-bit number.
    AppendNumber(static_cast<int16_t>(c));
  }

  // The repaired character of UTF-8 bytes misread as Windows-1252 at the position, with the
  // number of code units it replaces; 0 when there is none.
  char16_t Misread(size_t* length) const {
    const char16_t c = text_[pos_];
    if (c == kMisreadNbspLead && pos_ + 1 < text_.size() && text_[pos_ + 1] == kNbsp) {
      *length = 2;
      return kNbsp;
    }
    if (c == kUtf8Lead && pos_ + 2 < text_.size() && text_[pos_ + 1] == kMisreadEuroSign) {
      for (const MisreadPunctuation& mark : kMisreadPunctuation)
        if (text_[pos_ + 2] == mark.third) {
          *length = 3;
          return mark.meant;
        }
    }
    return 0;
  }

  void Character() {
    const char16_t c = text_[pos_];
    if (c >= 0x80) {
      size_t length = 1;
      const char16_t repaired = Misread(&length);
      Unicode(repaired ? repaired : c);
      pos_ += length;
      return;
    }
    ++pos_;
    CloseRun();
    // Inside a comment a bare \par is enough, since the comment's group already marks it as
    // markup; elsewhere in HTML the line end needs a group of its own.
    const bool lines = textMode_ || commentOpen_;
    switch (c) {
      // Dropped so that a CR LF pair gives one line break; the '\n' writes it.
      case u'\r': return;
      case u'\n':
        if (lines) {
          // In text mode "a \n\nb" becomes "a\par\par b": the blank before the first line end
          // goes, and so does the delimiter space of the first \par, which the next backslash
          // makes unnecessary.
          Trim();
          out_ += kLineBreak;
        } else {
          out_ += kHtmlLineBreak;
        }
        return;
      case u'\t':
        if (lines) {
          Trim();
          out_ += kTab;
        } else {
          out_ += '\t';
        }
        return;
      case u'\\':
      case u'{':
      case u'}':
        // These three are RTF syntax; unescaped, a brace from the text would upset the group
        // balance that openGroups_ keeps.
        out_ += '\\';
        out_ += static_cast<char>(c);
        return;
      default:
        out_ += static_cast<char>(c);
        return;
    }
  }

  std::u16string_view text_;
  bool textMode_;
  std::string& out_;
  size_t pos_ = 0;
  // Counts the groups opened by OpenGroup and StyleText. Runs and the self-contained line break
  // group are left out, as they close themselves.
  size_t openGroups_ = 0;
  bool runOpen_ = false;
  // Seen stays set once the start tag was found, Waits is true from the tag's name to its '>', and
  // Closed is set by the end tag. With Seen set, a second <html is handled as an ordinary tag.
  bool htmlSeen_ = false, htmlClosed_ = false, htmlWaits_ = false;
  bool headSeen_ = false, headClosed_ = false, headWaits_ = false;
  bool bodySeen_ = false, bodyClosed_ = false, bodyWaits_ = false;
  bool doctypeOpen_ = false;
  bool anyTagWaits_ = false;
  bool commentOpen_ = false;
  bool metaWaits_ = false, linkWaits_ = false;
  bool styleOpen_ = false, styleClosed_ = false, styleWaits_ = false, styleTextOpen_ = false;
  bool titleSeen_ = false, titleClosed_ = false, titleWaits_ = false;
  bool pOpen_ = false, pClosed_ = false, pWaits_ = false;
  bool fontOpen_ = false, fontClosed_ = false, fontWaits_ = false;
};

bool ContainsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t at = 0; at + lower.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < lower.size() && static_cast<char>(AsciiLower(static_cast<unsigned char>(text[at + i]))) == lower[i]) ++i;
    if (i == lower.size()) return true;
  }
  return false;
}

// Whether the text holds "<name" or "< name", without case.
bool HasTag(std::string_view text, std::string_view name) {
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    size_t from = at + 1;
    if (from < text.size() && text[from] == ' ') ++from;
    // The slice is no longer than the name, so this compares at one place instead of searching on.
    // It is a prefix test, and an end tag doesn't match because of its '/'.
    if (ContainsNoCase(text.substr(from, name.size()), name)) return true;
  }
  return false;
}

HRESULT WriteAll(IStream* stream, std::string_view bytes) {
  // An empty piece, such as an empty buffer, is a success without a stream call.
  if (bytes.empty()) return S_OK;
  if (bytes.size() > kMaxRtfCopy) return E_INVALIDARG;
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A short write without an error code is reported as lack of memory, which WriteRtfStream passes
  // on unchanged.
  return written == bytes.size() ? S_OK : E_OUTOFMEMORY;
}

HRESULT Rewind(IStream* stream) {
  const LARGE_INTEGER start{};
  return stream->Seek(start, STREAM_SEEK_SET, nullptr);
}

}  // namespace

// Only the text is folded, so a prefix containing a capital letter would never match.
bool HtmlStartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (AsciiLower(text[i]) != lowerPrefix[i]) return false;
  return true;
}

bool IsHtmlContentType(std::u16string_view contentType) { return HtmlStartsWithNoCase(contentType, u"text/html"); }

std::string EncapsulateHtmlInRtf(std::u16string_view html) {
  AStringRtf rtf;
  // A failed encoding gives an empty string, which callers can tell from a real result because
  // that holds at least the header and trailer.
  if (FAILED(rtf.EncodeToRtf(html, false))) return {};
  rtf.EnsureHtmlDocument();
  std::string out(kRtfHtmlHeader);
  out += rtf.Text();
  out += kRtfTrailer;
  return out;
}

AStringRtf::~AStringRtf() { ReleaseStreams(); }

// Also resets the size, so after a failed WriteRtfStream the object reports no stream instead of
// the previous one. A pointer obtained from CompressedStream doesn't hold a reference of its own
// and ends here.
void AStringRtf::ReleaseStreams() {
  if (compressed_) compressed_->Release();
  compressed_ = nullptr;
  compressedSize_ = 0;
}

HRESULT AStringRtf::BuildFromText(std::u16string_view text, std::u16string_view contentType, ULONG targetTag,
                                  std::vector<HtmlImgSrcToAttachMap>* images) {
  contentType_.assign(contentType);
  if (!IsHtmlContentType(contentType)) {
    if (targetTag == 0) targetTag = PR_RTF_COMPRESSED;
    targetTag_ = targetTag;
    // Returns before encoding, so the buffer and any earlier stream stay unchanged; only the
    // content type and target tag are updated.
    if (targetTag == PR_BODY_A || targetTag == PR_BODY_W) return S_FALSE;
    if (targetTag != PR_RTF_COMPRESSED) return E_INVALIDARG;
    HRESULT hr = EncodeToRtf(text, true);
    if (FAILED(hr)) return hr;
    return WriteRtfStream(kRtfPlainTextHeader, kRtfTrailer);
  }
  targetTag_ = PR_RTF_COMPRESSED;
  HRESULT hr = EncodeToRtf(text, false);
  if (FAILED(hr)) return hr;
  EnsureHtmlDocument();
  if (images) {
    // Reads the encoded and framed buffer, not the HTML passed in, so it has to follow both steps
    // above. An error here leaves the stream unwritten.
    hr = ParseHtmlImageMap(text_, images);
    if (FAILED(hr)) return hr;
  }
  return WriteRtfStream(kRtfHtmlHeader, kRtfTrailer);
}

HRESULT AStringRtf::EncodeToRtf(std::u16string_view text, bool textMode) {
  try {
    // Replaces the former content of text_, as the encoder clears its output first.
    RtfBodyEncoder(text, textMode, text_).Run();
  } catch (const std::bad_alloc&) {
    text_.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT AStringRtf::EncodeAnsiText(std::string_view bytes, UINT codePage) {
  std::u16string wide;
  // MultiByteToWideChar fails on a zero length, so empty input skips it and is encoded as an empty
  // text.
  if (!bytes.empty()) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return E_INVALIDARG;
    const int count = static_cast<int>(bytes.size());
    // The first call only measures. codePage is then the page that worked, and the converting call
    // below must use the same one for the length to fit.
    int length = MultiByteToWideChar(codePage, 0, bytes.data(), count, nullptr, 0);
    if (length <= 0) {
      // An unknown code page: the Windows one rather than losing the text.
      codePage = CP_ACP;
      length = MultiByteToWideChar(codePage, 0, bytes.data(), count, nullptr, 0);
    }
    if (length <= 0) return E_FAIL;
    try {
      wide.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    MultiByteToWideChar(codePage, 0, bytes.data(), count, reinterpret_cast<LPWSTR>(wide.data()), length);
  }
  return EncodeToRtf(wide, false);
}

void AStringRtf::EnsureHtmlDocument() {
  // The frame is markup, as the encoder writes tags.
  static constexpr std::string_view kHtmlStart = "{\\*\\htmltag19 <HTML>}";
  static constexpr std::string_view kBodyStart = "{\\*\\htmltag50 <BODY>}";
  static constexpr std::string_view kBodyEnd = "{\\*\\htmltag58 </BODY>}";
  static constexpr std::string_view kHtmlEnd = "{\\*\\htmltag27 </HTML>}";
  // Looks in the encoded buffer, where the encoder leaves '<' and the tag name side by side. A
  // fragment without either tag gets both pairs; one with a body tag gets only the html pair, so
  // the body isn't doubled.
  if (HasTag(text_, "html")) return;
  const bool body = HasTag(text_, "body");
  std::string framed;
  framed.reserve(text_.size() + kHtmlStart.size() + kBodyStart.size() + kBodyEnd.size() + kHtmlEnd.size());
  framed += kHtmlStart;
  if (!body) framed += kBodyStart;
  framed += text_;
  if (!body) framed += kBodyEnd;
  framed += kHtmlEnd;
  text_.swap(framed);
}

HRESULT AStringRtf::WriteRtfStream(std::string_view header, std::string_view trailer) {
  ReleaseStreams();
  // The RTF goes straight into MAPI's compressing wrapper: no second copy of a large body.
  HeldRef<IStream> compressed;
  // TRUE makes the stream free its memory when the last reference is released, so there is no
  // separate handle to look after.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, compressed.out());
  if (FAILED(hr)) return hr;
  HeldRef<IStream> wrapper;
  hr = WrapCompressedRTFStream(compressed.get(), MAPI_MODIFY, wrapper.out());
  if (FAILED(hr)) return hr;
  // Sized once: growing by the pieces would copy a large body into fresh memory again.
  ULARGE_INTEGER total{};
  total.QuadPart = header.size() + text_.size() + trailer.size();
  hr = wrapper->SetSize(total);
  // Callers see two kinds of failure from the writing steps: out of memory, or E_FAIL for the
  // rest.
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
  for (std::string_view piece : {header, std::string_view(text_), trailer}) {
    hr = WriteAll(wrapper.get(), piece);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
  }
  // The wrapper is committed first, because that completes the compressed data in the stream
  // beneath it; the size read below would otherwise be too early.
  if (FAILED(wrapper->Commit(STGC_DEFAULT)) || FAILED(compressed->Commit(STGC_DEFAULT))) return E_FAIL;
  ULARGE_INTEGER size{};
  const LARGE_INTEGER none{};
  if (FAILED(compressed->Seek(none, STREAM_SEEK_END, &size)) || FAILED(Rewind(compressed.get()))) return E_FAIL;
  // The member takes over the reference only after every step has succeeded, so a stream that is
  // present is complete and stands at its start.
  compressed_ = compressed.release();
  compressedSize_ = size.QuadPart;
  return S_OK;
}

HRESULT AStringRtf::CompressedBytes(std::vector<BYTE>* bytes) const {
  // Without a successful WriteRtfStream there is no stream, and this is an error rather than an
  // empty result.
  if (!bytes || !compressed_) return E_POINTER;
  if (compressedSize_ > kMaxRtfCopy) return E_INVALIDARG;
  try {
    bytes->resize(static_cast<size_t>(compressedSize_));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  ULONG read = 0;
  HRESULT hr = Rewind(compressed_);
  if (SUCCEEDED(hr) && !bytes->empty()) hr = compressed_->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
  // The position is shared with whoever uses CompressedStream, so it goes back to the start even
  // when the read failed.
  Rewind(compressed_);
  if (FAILED(hr)) return hr;
  // On a failure the vector already has its new size, so its content counts only when this returns
  // S_OK.
  return read == bytes->size() ? S_OK : E_FAIL;
}
