/*
 * Converts HTML to RTF and back, and HTML to plain text, handing results out in movable global
 * memory blocks. HtmlToText stands alone; the other methods share state and go in the order
 * SetInput, Convert, GetOutput, where new input invalidates the old output. Convert reports
 * success even when RTF yielded no HTML, and the lack shows only in GetOutput. Each method first
 * asks a mutex-guarded table, shared by all converters, for a planned answer and, given one,
 * returns it before touching its arguments or state.
 */
#include "com/html_converter.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "com/wide_text.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/win32/kernel/global_memory.h"

namespace vnclient::com {
namespace {

constexpr DWORD kMaxConverterInput = 256u << 20;
constexpr std::string_view kFromHtmlWord = "\\fromhtml1";
constexpr std::string_view kEncapsulationHeader = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n";
constexpr std::string_view kEncapsulationTrailer = "}";
constexpr std::string_view kHtmlTagStart = "{\\*\\htmltag64 ";
constexpr std::string_view kHtmlTagEnd = "}";
constexpr std::string_view kHtmlTagLineBreak = "{\\*\\htmltag0 \\par }";
constexpr char kRtfHexDigits[] = "0123456789abcdef";
constexpr BYTE kFirstEightBit = 0x80;

struct PlannedAnswer {
  LONG answer = vnclient::kHtmlDone;
  int count = 0;
};
// The table of planned answers is indexed by the step's value, so a step's value must stay below
// 4.
constexpr size_t kHtmlConverterSteps = 4;
std::mutex htmlPlanMutex;
std::array<PlannedAnswer, kHtmlConverterSteps> htmlPlanned;

// The planned answer of the step's next call, if one is planned.
bool TakePlanned(vnclient::sim::HtmlConverterStep step, LONG* answer) {
  std::lock_guard lock(htmlPlanMutex);
  PlannedAnswer& plan = htmlPlanned[static_cast<size_t>(step)];
  // A count of zero or less means that nothing is planned, and the caller's answer is left as it
  // was.
  if (plan.count <= 0) return false;
  --plan.count;
  *answer = plan.answer;
  return true;
}

// A new movable block holding the bytes (one zero byte more, so that an empty output is a
// block too); null when memory runs out.
HGLOBAL NewOutputBlock(const void* bytes, size_t size) {
  // The block is larger than its data, so GlobalSize does not give the output's length; GetOutput
  // reports that separately.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 1);
  if (!block) return nullptr;
  void* data = GlobalLock(block);
  if (!data) {
    GlobalFree(block);
    return nullptr;
  }
  if (size) std::memcpy(data, bytes, size);
  GlobalUnlock(block);
  return block;
}

// RTF text of HTML bytes: control characters escaped, 8-bit bytes as \'hh; a line break
// (CR LF, LF or CR) becomes `lineBreak`.
void AppendRtfEscaped(std::string_view bytes, std::string_view lineBreak, std::string* rtf) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    // A char may be signed, so the digits are taken from the unsigned byte: 0xE9 gives 14 and 9,
    // written as \'e9.
    const BYTE b = static_cast<BYTE>(c);
    if (c == '\r' || c == '\n') {
      // Steps over the LF of a CR LF pair, which would otherwise count as a second line break.
      if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
      *rtf += lineBreak;
    } else if (c == '\t') {
      *rtf += "\\tab ";
    } else if (c == '\\' || c == '{' || c == '}') {
      *rtf += '\\';
      *rtf += c;
    } else if (b >= kFirstEightBit || b < ' ') {
      *rtf += "\\'";
      *rtf += kRtfHexDigits[b >> 4];
      *rtf += kRtfHexDigits[b & 0xF];
    } else {
      *rtf += c;
    }
  }
}

// Braces and backslashes in the markup are escaped, so that only kHtmlTagEnd closes the group. A
// line break inside becomes a bare \par, since the group is already a tag.
void AppendTagGroup(std::string_view markup, std::string* rtf) {
  *rtf += kHtmlTagStart;
  AppendRtfEscaped(markup, "\\par ", rtf);
  *rtf += kHtmlTagEnd;
}

}  // namespace

LONG EncapsulateHtml(std::string_view html, bool wholeInTags, std::string* rtf) {
  if (!wholeInTags && html.find('\0') != std::string_view::npos) return vnclient::kHtmlUnmapped;
  // The text is built apart from *rtf, which therefore keeps its old value when an unclosed tag
  // ends the work early.
  std::string out;
  out.reserve(kEncapsulationHeader.size() + html.size() + html.size() / 4 + kEncapsulationTrailer.size());
  out += kEncapsulationHeader;
  for (size_t at = 0; at < html.size();) {
    if (html[at] == '<') {
      const size_t close = html.find('>', at);
      if (close == std::string_view::npos && !wholeInTags) return vnclient::kHtmlUnclosedTag;
      const size_t end = close == std::string_view::npos ? html.size() : close + 1;
      AppendTagGroup(html.substr(at, end - at), &out);
      at = end;
      continue;
    }
    // Without a further '<' find returns npos, the largest value, and the minimum is the end of
    // the input. In "<b>a" the tag takes bytes 0 to 2 and the text byte 3.
    const size_t next = std::min(html.find('<', at), html.size());
    const std::string_view text = html.substr(at, next - at);
    if (wholeInTags) {
      AppendTagGroup(text, &out);
    } else {
      AppendRtfEscaped(text, kHtmlTagLineBreak, &out);
    }
    at = next;
  }
  out += kEncapsulationTrailer;
  *rtf = std::move(out);
  return vnclient::kHtmlDone;
}

LONG HtmlConverter::HtmlToText(LPCWSTR html, HGLOBAL* text, DWORD) {
  LONG answer = vnclient::kHtmlDone;
  if (TakePlanned(vnclient::sim::HtmlConverterStep::kHtmlToText, &answer)) return answer;
  if (!text) return vnclient::kHtmlNoOutput;
  *text = nullptr;
  if (!html) return vnclient::kHtmlNoInput;
  try {
    // The output is UTF-16 with its terminator, so two letters take (2 + 1) * 2 = 6 bytes.
    const std::u16string plain = vnp::mapi::PlainTextFromHtml(html);
    *text = NewOutputBlock(plain.c_str(), (plain.size() + 1) * sizeof(char16_t));
  } catch (const std::bad_alloc&) {
    return vnclient::kHtmlNoOutput;
  }
  return *text ? vnclient::kHtmlDone : vnclient::kHtmlNoOutput;
}

LONG HtmlConverter::SetInput(HGLOBAL block, DWORD bytes) {
  LONG answer = vnclient::kHtmlDone;
  if (TakePlanned(vnclient::sim::HtmlConverterStep::kSetInput, &answer)) return answer;
  // Cleared before the checks, so a refused block leaves no earlier input to convert by mistake.
  hasInput_ = hasOutput_ = false;
  // The count may not exceed the block's real size, which keeps the copy below inside it. The
  // block is copied and unlocked but not freed, so it stays the caller's.
  if (!block || bytes > kMaxConverterInput || bytes > GlobalSize(block)) return vnclient::kHtmlNoInput;
  const char* data = static_cast<const char*>(GlobalLock(block));
  if (!data) return vnclient::kHtmlNoInput;
  try {
    input_.assign(data, bytes);
  } catch (const std::bad_alloc&) {
    GlobalUnlock(block);
    return vnclient::kHtmlNoInput;
  }
  GlobalUnlock(block);
  // The count may include the text's terminating zeros.
  while (!input_.empty() && input_.back() == '\0') input_.pop_back();
  hasInput_ = true;
  return vnclient::kHtmlDone;
}

LONG HtmlConverter::GetOutput(HGLOBAL* block, DWORD* bytes) {
  LONG answer = vnclient::kHtmlDone;
  if (TakePlanned(vnclient::sim::HtmlConverterStep::kGetOutput, &answer)) return answer;
  if (!block || !bytes) return vnclient::kHtmlNoOutput;
  *block = nullptr;
  *bytes = 0;
  if (!hasInput_) return vnclient::kHtmlNoInput;
  // The limit of twice 256 MiB also keeps the size within the DWORD written below.
  if (!hasOutput_ || output_.size() > kMaxConverterInput * 2ull) return vnclient::kHtmlNoOutput;
  *block = NewOutputBlock(output_.data(), output_.size());
  if (!*block) return vnclient::kHtmlNoOutput;
  *bytes = static_cast<DWORD>(output_.size());
  return vnclient::kHtmlDone;
}

LONG HtmlConverter::Convert(DWORD mode, DWORD flags) {
  LONG answer = vnclient::kHtmlDone;
  if (TakePlanned(vnclient::sim::HtmlConverterStep::kConvert, &answer)) return answer;
  if (!hasInput_) return vnclient::kHtmlNoInput;
  hasOutput_ = false;
  output_.clear();
  try {
    if (mode == vnclient::kHtmlModeRtfToHtml) {
      // The caller's offset must name the header's "\fromhtml1"; other RTF gives no output.
      const size_t offset = flags >> vnclient::kHtmlOffsetShift;
      // The word must begin one byte after the offset: in kEncapsulationHeader it begins at byte
      // 23, so the offset is 22. The minimum keeps substr from throwing for an offset past the
      // end.
      if ((flags & vnclient::kHtmlOffsetGiven) &&
          std::string_view(input_).substr(std::min(input_.size(), offset + 1), kFromHtmlWord.size()) != kFromHtmlWord)
        return vnclient::kHtmlDone;
      // Written as UTF-8 in the reader's one pass: no UTF-16 copy of a large body between.
      hasOutput_ = vnp::mapi::HtmlUtf8FromRtf(reinterpret_cast<const BYTE*>(input_.data()), input_.size(), &output_);
      return vnclient::kHtmlDone;
    }
    if (mode == vnclient::kHtmlModeHtmlToRtf || mode == vnclient::kHtmlModeHtmlAsTags) {
      answer = EncapsulateHtml(input_, mode == vnclient::kHtmlModeHtmlAsTags, &output_);
      hasOutput_ = answer == vnclient::kHtmlDone;
      return answer;
    }
  } catch (const std::bad_alloc&) {
    return vnclient::kHtmlNoOutput;
  }
  // The old output is already gone by now, so an unknown mode leaves nothing to fetch.
  return vnclient::kHtmlNoOutput;  // no such mode
}

}  // namespace vnclient::com

namespace vnclient::sim {
void PlanHtmlConverterAnswer(HtmlConverterStep step, LONG answer, int count) {
  std::lock_guard lock(com::htmlPlanMutex);
  // Replaces an earlier plan for the step rather than adding to it; a count of 0 cancels it.
  com::htmlPlanned[static_cast<size_t>(step)] = {answer, count};
}
}  // namespace vnclient::sim
