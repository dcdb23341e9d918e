// RTF to plain text (with HTML de-encapsulation) and plain text to RTF.
#include "platform/mapi/rtf/rtf_text.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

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

class RtfReader {
 public:
  RtfReader(const BYTE* rtf, size_t size) : rtf_(rtf), size_(size) {}

  // With `keepHtml` a \fromhtml1 document gives its HTML rather than the HTML's text.
  std::u16string Run(bool keepHtml = false) {
    // Every character read comes from at least one byte.
    out_.reserve(size_);
    while (pos_ < size_) {
      const BYTE ch = rtf_[pos_++];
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
    return fromHtml_ && !keepHtml ? PlainTextFromHtml(out_) : out_;
  }

  bool FromHtml() const { return fromHtml_; }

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

  void TextByte(BYTE ch) {
    if (skipAfterUnicode_ > 0) {
      --skipAfterUnicode_;
      return;
    }
    if (Emitting()) bytes_.push_back(static_cast<char>(ch));
  }

  void Emit(std::u16string_view text) {
    if (!Emitting()) return;
    FlushBytes();
    out_.append(text);
  }

  void FlushBytes() {
    if (bytes_.empty()) return;
    const int count = static_cast<int>(bytes_.size());
    int wide = MultiByteToWideChar(codePage_, 0, bytes_.data(), count, nullptr, 0);
    if (wide <= 0) {
      // An unknown code page: fall back to the default one rather than lose the text.
      wide = MultiByteToWideChar(kDefaultCodePage, 0, bytes_.data(), count, nullptr, 0);
      codePage_ = kDefaultCodePage;
    }
    if (wide > 0) {
      const size_t at = out_.size();
      out_.resize(at + static_cast<size_t>(wide));
      MultiByteToWideChar(codePage_, 0, bytes_.data(), count, reinterpret_cast<LPWSTR>(&out_[at]), wide);
    }
    bytes_.clear();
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
    if (word == "htmlrtf") {
      FlushBytes();
      state_.htmlRtfOnly = !hasParameter || parameter != 0;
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
      FlushBytes();
      codePage_ = static_cast<UINT>(parameter);
      return;
    }
    if (word == "ansi" || word == "mac" || word == "pc" || word == "pca") {
      FlushBytes();
      codePage_ = word == "ansi" ? kDefaultCodePage : word == "mac" ? kMacCodePage : word == "pc" ? kPcCodePage : kPcaCodePage;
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
  UINT codePage_ = kDefaultCodePage;
  std::string bytes_;
  std::u16string out_;
};

}  // namespace

std::u16string PlainTextFromRtf(const BYTE* rtf, size_t size) {
  if (rtf == nullptr) return {};
  return RtfReader(rtf, size).Run();
}

bool HtmlFromRtf(const BYTE* rtf, size_t size, std::u16string* html) {
  if (rtf == nullptr || html == nullptr) return false;
  RtfReader reader(rtf, size);
  std::u16string out = reader.Run(true);
  if (!reader.FromHtml()) return false;
  *html = std::move(out);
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
