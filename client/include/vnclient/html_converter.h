// The client's HTML converter: HTML to RTF that encapsulates it (modes 9 and 10), that RTF
// back to its HTML (mode 8) and HTML to the text a reader sees. Input and output travel in
// global memory blocks; the caller frees an output block. Its operations answer small
// numbers, not HRESULTs: 0 done, or one of the answers below.
#pragma once

#include "platform/ole.h"

constexpr CLSID CLSID_HtmlConverter = {0xA0483515, 0xB250, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
constexpr IID IID_IHtmlConverter = {0xA0483515, 0xB251, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

namespace vnclient {

// Convert modes.
inline constexpr DWORD kHtmlModeRtfToHtml = 8;   // encapsulating RTF (UTF-8 HTML out)
inline constexpr DWORD kHtmlModeHtmlToRtf = 9;   // 8-bit HTML of the system code page: tags as tag groups
inline constexpr DWORD kHtmlModeHtmlAsTags = 10;  // the same HTML kept whole in tag groups (no RTF text)
// Mode 8's flags: bit 0 says the high word is the offset of "\fromhtml1" after the first '{'.
inline constexpr DWORD kHtmlOffsetGiven = 0x1;
inline constexpr int kHtmlOffsetShift = 16;
// Modes 9 and 10: the flags callers pass (a whole RTF document is asked for).
inline constexpr DWORD kHtmlWholeDocument = 0x3;
// HtmlToText's flags of the reader's text.
inline constexpr DWORD kHtmlReaderText = 0x80;

// Answers.
inline constexpr LONG kHtmlDone = 0;
inline constexpr LONG kHtmlNoInput = 9;       // no (usable) input was set
inline constexpr LONG kHtmlNoOutput = 12;     // the conversion made no output
inline constexpr LONG kHtmlUnclosedTag = 13;  // mode 9 cannot split the markup: retry with mode 10
inline constexpr LONG kHtmlUnmapped = 14;     // mode 9 cannot map the input: retry with mode 10

}  // namespace vnclient

struct IHtmlConverter : public IUnknown {
  // The reader's text of a zero-terminated HTML text as a zero-terminated UTF-16 text in a new
  // block.
  virtual LONG STDMETHODCALLTYPE HtmlToText(LPCWSTR html, HGLOBAL* text, DWORD flags) = 0;
  // Copies `bytes` bytes of the block as the next conversion's input.
  virtual LONG STDMETHODCALLTYPE SetInput(HGLOBAL block, DWORD bytes) = 0;
  // The last conversion's output in a new block and its byte count.
  virtual LONG STDMETHODCALLTYPE GetOutput(HGLOBAL* block, DWORD* bytes) = 0;
  virtual LONG STDMETHODCALLTYPE Convert(DWORD mode, DWORD flags) = 0;
};

namespace vnclient::sim {
// The operations whose answers a test can plan.
enum class HtmlConverterStep { kSetInput, kConvert, kGetOutput, kHtmlToText };
// The next `count` calls of the step answer `answer` without doing anything.
void PlanHtmlConverterAnswer(HtmlConverterStep step, LONG answer, int count);
}  // namespace vnclient::sim
