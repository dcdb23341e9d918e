// RTF to plain text (with HTML de-encapsulation) and plain text to RTF.
#include "platform/mapi/rtf/rtf_text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "mapi/rtf/rtf_text_output.h"
#include "platform/win32/kernel/codepages.h"

namespace vnp::mapi {
namespace {

constexpr UINT kDefaultCodePage = 1252;
constexpr UINT kMacCodePage = 10000;
constexpr UINT kPcCodePage = 437;
constexpr UINT kPcaCodePage = 850;
constexpr int kMaxGroupDepth = 1024;   // deeper nesting is flattened, not followed
constexpr size_t kMaxControlWord = 32;  // RTF limits control words to 32 letters
constexpr long kMaxParameter = 1L << 30;

// Destinations whose content is not body text.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
    "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "themedata", "colorschememapping",
    "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl", "generator",
    "pgdsctbl", "filetbl", "revtbl", "mmathPr", "listtext", "pntext", "pntxtb", "pntxta", "private"};

struct SymbolWord {
  std::string_view word;
  char16_t text;
};
constexpr SymbolWord kSymbolWords[] = {
    {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022}, {"lquote", 0x2018}, {"rquote", 0x2019},
    {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005}};

struct GroupState {
  bool skip = false;
  bool htmlTag = false;   // inside \*\htmltag: HTML markup of an encapsulated document
  bool htmlRtfOnly = false;  // between \htmlrtf and \htmlrtf0: RTF-only rendering
  int unicodeSkip = 1;    // \ucN
};

// Bytes that end a run of plain text: the reader's own, and those that need the code page.
struct RunStops {
  std::array<bool, 256> stop{};
  constexpr RunStops() {
    for (size_t b = 0x80; b < stop.size(); ++b) stop[b] = true;
    for (const char c : {'\0', '{', '}', '\\', '\r', '\n'}) stop[static_cast<BYTE>(c)] = true;
  }
};
constexpr RunStops kRunStops;

// Reads the document once, front to back, into its output (rtf_text_output.h): runs of
// ASCII text are copied whole, other bytes decoded through the document's code page.
template <class Output>
class RtfReader {
 public:
  RtfReader(const BYTE* rtf, size_t size) : rtf_(rtf), size_(size) {}

  void Run() {
    // Every character read comes from at least one byte.
    out_.Reserve(size_);
    while (pos_ < size_) {
      const BYTE ch = rtf_[pos_];
      if (!kRunStops.stop[ch]) {
        size_t end = pos_ + 1;
        while (end < size_ && !kRunStops.stop[rtf_[end]]) ++end;
        AsciiRun(pos_, end);
        pos_ = end;
        continue;
      }
      ++pos_;
      switch (ch) {
        case '{': OpenGroup(); break;
        case '}': CloseGroup(); break;
        case '\\': ControlSequence(); break;
        case '\r':
        case '\n': break;
        default: TextByte(ch); break;
      }
    }
    FlushBytes();
  }

  bool FromHtml() const { return fromHtml_; }
  Output& Out() { return out_; }

 private:
  void OpenGroup() {
    FlushBytes();
    stack_.push_back(state_);
    if (stack_.size() > kMaxGroupDepth) stack_.erase(stack_.begin());
    pendingIgnorable_ = false;
  }

  void CloseGroup() {
    FlushBytes();
    if (stack_.empty()) return;
    state_ = stack_.back();
    stack_.pop_back();
  }

  // Whether text at this point belongs to the output.
  bool Emitting() const {
    if (state_.skip) return false;
    if (!fromHtml_) return true;
    return state_.htmlTag || !state_.htmlRtfOnly;
  }

  // Bytes 1-127 other than the reader's own, from `start` to `end`.
  void AsciiRun(size_t start, size_t end) {
    if (skipAfterUnicode_ > 0) {
      const size_t skipped = std::min(static_cast<size_t>(skipAfterUnicode_), end - start);
      skipAfterUnicode_ -= static_cast<int>(skipped);
      start += skipped;
    }
    if (start == end || !Emitting()) return;
    // A single-byte page never leaves bytes pending; a multi-byte one may still be waiting
    // for the rest of a character, which these bytes may be.
    if (codePage_.SingleByte() && !codePage_.AsciiTransparent()) {
      for (size_t at = start; at < end; ++at) out_.Unit(codePage_.Unit(rtf_[at]));
    } else if (bytes_.empty() && codePage_.AsciiTransparent()) {
      out_.Ascii(rtf_ + start, end - start);
    } else {
      bytes_.append(reinterpret_cast<const char*>(rtf_ + start), end - start);
    }
  }

  void TextByte(BYTE ch) {
    if (skipAfterUnicode_ > 0) {
      --skipAfterUnicode_;
      return;
    }
    if (!Emitting()) return;
    if (codePage_.SingleByte())
      out_.Unit(codePage_.Unit(ch));
    else
      bytes_.push_back(static_cast<char>(ch));
  }

  void Emit(std::u16string_view text) {
    if (!Emitting()) return;
    FlushBytes();
    out_.Units(text);
  }

  void FlushBytes() {
    if (bytes_.empty()) return;
    codePage_.Decode(bytes_.data(), bytes_.size(), &decoded_);
    out_.Units(decoded_);
    bytes_.clear();
  }

  void SelectCodePage(UINT codePage) {
    FlushBytes();
    codePage_.Select(codePage);
  }

  static int HexValue(BYTE ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  }

  void ControlSequence() {
    if (pos_ >= size_) return;
    const BYTE ch = rtf_[pos_];
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      ControlWord();
      return;
    }
    ++pos_;
    switch (ch) {
      case '\'': {
        if (pos_ + 2 > size_) return;
        const int high = HexValue(rtf_[pos_]);
        const int low = HexValue(rtf_[pos_ + 1]);
        pos_ += 2;
        if (high >= 0 && low >= 0) TextByte(static_cast<BYTE>(high * 16 + low));
        return;
      }
      case '*': pendingIgnorable_ = true; return;
      case '\\':
      case '{':
      case '}': TextByte(ch); return;
      case '~': CountedSymbol(u"\u00A0"); return;
      case '_': CountedSymbol(u"-"); return;
      case '-': return;  // optional hyphen
      case '\r':
      case '\n': CountedSymbol(u"\r\n"); return;
      case '\t': CountedSymbol(u"\t"); return;
      default: return;
    }
  }

  // A symbol that \uN's fallback count treats as one character.
  void CountedSymbol(std::u16string_view text) {
    if (skipAfterUnicode_ > 0) {
      --skipAfterUnicode_;
      return;
    }
    Emit(text);
  }

  void ControlWord() {
    const size_t start = pos_;
    while (pos_ < size_ && pos_ - start < kMaxControlWord &&
           ((rtf_[pos_] >= 'a' && rtf_[pos_] <= 'z') || (rtf_[pos_] >= 'A' && rtf_[pos_] <= 'Z')))
      ++pos_;
    const std::string_view word(reinterpret_cast<const char*>(rtf_ + start), pos_ - start);
    bool hasParameter = false;
    bool negative = false;
    long parameter = 0;
    if (pos_ < size_ && rtf_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    while (pos_ < size_ && rtf_[pos_] >= '0' && rtf_[pos_] <= '9') {
      hasParameter = true;
      if (parameter < kMaxParameter) parameter = parameter * 10 + (rtf_[pos_] - '0');
      ++pos_;
    }
    if (negative) parameter = -parameter;
    if (pos_ < size_ && rtf_[pos_] == ' ') ++pos_;
    Apply(word, hasParameter, parameter);
  }

  void StartDestination(bool skip) {
    FlushBytes();
    if (skip) state_.skip = true;
    pendingIgnorable_ = false;
  }

  void Apply(std::string_view word, bool hasParameter, long parameter) {
    const bool ignorable = pendingIgnorable_;
    pendingIgnorable_ = false;
    // Encapsulated HTML's own word first: it is most of a large body's words.
    if (!ignorable && word == "htmlrtf") {
      FlushBytes();
      state_.htmlRtfOnly = !hasParameter || parameter != 0;
      return;
    }
    if (word == "htmltag" && fromHtml_ && ignorable) {
      FlushBytes();
      state_.htmlTag = true;
      return;
    }
    if (ignorable) {
      // Encapsulated HTML keeps its markup in \*\htmltag; every other \* destination is skipped.
      StartDestination(true);
      return;
    }
    for (std::string_view skipped : kSkippedDestinations)
      if (word == skipped) {
        StartDestination(true);
        return;
      }
    if (word == "bin") {
      // Binary data: skip it whole (bounded by what is left).
      const size_t count = hasParameter && parameter > 0 ? static_cast<size_t>(parameter) : 0;
      pos_ += count < size_ - pos_ ? count : size_ - pos_;
      return;
    }
    if (word == "fromhtml") {
      fromHtml_ = !hasParameter || parameter != 0;
      return;
    }
    if (word == "uc") {
      if (hasParameter && parameter >= 0 && parameter < 16) state_.unicodeSkip = static_cast<int>(parameter);
      return;
    }
    if (word == "u" && hasParameter) {
      if (skipAfterUnicode_ > 0) skipAfterUnicode_ = 0;
      const char16_t unit = static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter);
      Emit(std::u16string_view(&unit, 1));
      skipAfterUnicode_ = state_.unicodeSkip;
      return;
    }
    if (word == "ansicpg" && hasParameter && parameter > 0) {
      SelectCodePage(static_cast<UINT>(parameter));
      return;
    }
    if (word == "ansi" || word == "mac" || word == "pc" || word == "pca") {
      SelectCodePage(word == "ansi" ? kDefaultCodePage
                     : word == "mac" ? kMacCodePage
                     : word == "pc"  ? kPcCodePage
                                     : kPcaCodePage);
      return;
    }
    if (word == "par" || word == "line" || word == "row" || word == "page" || word == "sect") {
      CountedSymbol(fromHtml_ && !state_.htmlTag ? u"\n" : u"\r\n");
      return;
    }
    if (word == "tab" || word == "cell") {
      CountedSymbol(u"\t");
      return;
    }
    for (const SymbolWord& symbol : kSymbolWords)
      if (word == symbol.word) {
        CountedSymbol(std::u16string_view(&symbol.text, 1));
        return;
      }
    // Any other control word formats text; it counts as a fallback character after \uN.
    if (skipAfterUnicode_ > 0) --skipAfterUnicode_;
  }

  const BYTE* rtf_;
  size_t size_;
  size_t pos_ = 0;
  GroupState state_;
  std::vector<GroupState> stack_;
  bool pendingIgnorable_ = false;
  bool fromHtml_ = false;
  int skipAfterUnicode_ = 0;
  rtf_text::CodePageDecoder codePage_;
  std::string bytes_;             // bytes of a multi-byte page waiting for the rest of a run
  std::u16string decoded_;        // their decoding, reused
  Output out_;
};

}  // namespace

std::u16string PlainTextFromRtf(const BYTE* rtf, size_t size) {
  if (rtf == nullptr) return {};
  RtfReader<rtf_text::Utf16Output> reader(rtf, size);
  reader.Run();
  std::u16string text = reader.Out().Take();
  return reader.FromHtml() ? PlainTextFromHtml(text) : text;
}

bool HtmlFromRtf(const BYTE* rtf, size_t size, std::u16string* html) {
  if (rtf == nullptr || html == nullptr) return false;
  // Counted first, then written into text of that length: the reader's bound of a unit per
  // byte would reserve about twice the HTML of a large body, in memory fresh each time.
  RtfReader<rtf_text::Utf16Count> counter(rtf, size);
  counter.Run();
  if (!counter.FromHtml()) return false;
  RtfReader<rtf_text::Utf16Output> reader(rtf, size);
  reader.Out().ReserveExactly(counter.Out().Count());
  reader.Run();
  if (!reader.FromHtml()) return false;
  *html = reader.Out().Take();
  return true;
}

bool HtmlUtf8FromRtf(const BYTE* rtf, size_t size, std::string* html) {
  if (rtf == nullptr || html == nullptr) return false;
  RtfReader<rtf_text::Utf8Output> reader(rtf, size);
  reader.Run();
  if (!reader.FromHtml()) return false;
  *html = reader.Out().Take();
  return true;
}

std::vector<BYTE> RtfFromPlainText(const std::u16string& text) {
  static const char kProlog[] = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
  std::string rtf(kProlog);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i];
    if (ch == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      rtf += "\\par\r\n";
    } else if (ch == u'\n') {
      rtf += "\\par\r\n";
    } else if (ch == u'\t') {
      rtf += "\\tab ";
    } else if (ch == u'\\' || ch == u'{' || ch == u'}') {
      rtf += '\\';
      rtf += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x80) {
      rtf += static_cast<char>(ch);
    } else {
      // \uN takes a signed 16-bit value; '?' is the fallback for readers without Unicode.
      rtf += "\\u" + std::to_string(static_cast<int>(static_cast<int16_t>(ch))) + "?";
    }
  }
  rtf += "}";
  return std::vector<BYTE>(rtf.begin(), rtf.end());
}

}  // namespace vnp::mapi
