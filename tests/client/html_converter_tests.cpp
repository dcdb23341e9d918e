// The client's HTML converter: HTML into RTF that encapsulates it and back, HTML to text, and
// the answers its callers act on (9 and 12: no conversion; 13 and 14: retry with mode 10).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "com/html_converter.h"
#include "com/wide_text.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/global_memory.h"

namespace vnclient::testing {
namespace {

using com::Ref;
using sim::HtmlConverterStep;

std::string TakeBlock(HGLOBAL block, size_t bytes) {
  const char* data = static_cast<const char*>(GlobalLock(block));
  std::string out = data ? std::string(data, bytes) : std::string();
  GlobalUnlock(block);
  GlobalFree(block);
  return out;
}

class HtmlConverterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto step : {HtmlConverterStep::kSetInput, HtmlConverterStep::kConvert, HtmlConverterStep::kGetOutput,
                      HtmlConverterStep::kHtmlToText})
      sim::PlanHtmlConverterAnswer(step, kHtmlDone, 0);
  }

  // Sets the bytes as input, with a terminating zero as the callers count it.
  LONG SetInput(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size() + 1);
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    const LONG answer = converter_->SetInput(block, static_cast<DWORD>(bytes.size() + 1));
    GlobalFree(block);
    return answer;
  }
  // The output, or the answer of GetOutput as its text in `answer`.
  std::string Output(LONG* answer) {
    HGLOBAL block = nullptr;
    DWORD bytes = 0;
    *answer = converter_->GetOutput(&block, &bytes);
    if (*answer != kHtmlDone) {
      EXPECT_EQ(block, nullptr);
      return {};
    }
    return TakeBlock(block, bytes);
  }
  std::string Converted(const std::string& input, DWORD mode, DWORD flags) {
    EXPECT_EQ(SetInput(input), kHtmlDone);
    EXPECT_EQ(converter_->Convert(mode, flags), kHtmlDone);
    LONG answer = kHtmlDone;
    std::string out = Output(&answer);
    EXPECT_EQ(answer, kHtmlDone);
    return out;
  }

  Ref<IHtmlConverter> converter_{com::HtmlConverter::New()};
};

std::u16string FromCodePage1252(const std::string& bytes) {
  std::u16string wide(bytes.size(), u'\0');
  const int n = MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// Modes 9 and 10 encapsulate 8-bit HTML so that a reader of the RTF gets it back byte for
// byte; mode 8 gives it back as UTF-8 over the offset a caller found.
TEST_F(HtmlConverterTest, HtmlComesBackThroughBothEncodingModesAndMode8) {
  const std::string cases[] = {
      "<html><body><p>plain</p></body></html>",
      "<p>caf\xE9 \x80 na\xEFve</p>",                            // 8-bit bytes of code page 1252
      "<p>{braces} and \\back\\slashes</p>",                     // RTF's own characters in text
      "<a title=\"{x}\\y\">z</a>",                               // and in a tag
      "<pre>line one\r\nline two\r\n\tindented</pre>",          // line ends and tabs
      "text before a tag in the last six<br>",                   // a tag at the very end
      "no markup at all",
      "",
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html);
    for (DWORD mode : {kHtmlModeHtmlToRtf, kHtmlModeHtmlAsTags}) {
      const std::string rtf = Converted(html, mode, kHtmlWholeDocument);
      ASSERT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ", 0), 0u) << rtf;
      std::u16string back;
      ASSERT_TRUE(vnp::mapi::HtmlFromRtf(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size(), &back)) << rtf;
      EXPECT_EQ(back, FromCodePage1252(html)) << rtf;
      const size_t offset = rtf.find("\\fromhtml1") - 1;
      EXPECT_EQ(Converted(rtf, kHtmlModeRtfToHtml, static_cast<DWORD>(offset << kHtmlOffsetShift) | kHtmlOffsetGiven),
                com::Utf8(FromCodePage1252(html)));
    }
  }
}

// Mode 9 splits markup into tags and so refuses markup it cannot split; mode 10 keeps it
// whole. What is no encapsulated HTML, or no input, gives no output.
TEST_F(HtmlConverterTest, AnswersTellTheCallerWhatToDo) {
  struct Case {
    const char* name;
    std::string input;
    DWORD mode;
    DWORD flags;
    LONG convert;
    LONG getOutput;
  };
  const std::string encapsulated = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag64 <p>}x}";
  const Case cases[] = {
      {"unclosed tag in mode 9", "<p>a <b", kHtmlModeHtmlToRtf, kHtmlWholeDocument, kHtmlUnclosedTag, kHtmlNoOutput},
      {"unclosed tag in mode 10", "<p>a <b", kHtmlModeHtmlAsTags, kHtmlWholeDocument, kHtmlDone, kHtmlDone},
      {"zero byte in mode 9", std::string("<p>a\0b</p>x", 11), kHtmlModeHtmlToRtf, kHtmlWholeDocument, kHtmlUnmapped,
       kHtmlNoOutput},
      {"zero byte in mode 10", std::string("<p>a\0b</p>x", 11), kHtmlModeHtmlAsTags, kHtmlWholeDocument, kHtmlDone,
       kHtmlDone},
      {"plain RTF in mode 8", "{\\rtf1\\ansi hello}", kHtmlModeRtfToHtml, 0, kHtmlDone, kHtmlNoOutput},
      {"encapsulated RTF, right offset", encapsulated, kHtmlModeRtfToHtml, (22u << kHtmlOffsetShift) | kHtmlOffsetGiven,
       kHtmlDone, kHtmlDone},
      {"encapsulated RTF, wrong offset", encapsulated, kHtmlModeRtfToHtml, (5u << kHtmlOffsetShift) | kHtmlOffsetGiven,
       kHtmlDone, kHtmlNoOutput},
      {"unknown mode", "<p>x</p>", 11, 0, kHtmlNoOutput, kHtmlNoOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetInput(c.input), kHtmlDone);
    EXPECT_EQ(converter_->Convert(c.mode, c.flags), c.convert);
    LONG answer = kHtmlDone;
    const std::string out = Output(&answer);
    EXPECT_EQ(answer, c.getOutput);
    EXPECT_EQ(out.empty(), c.getOutput != kHtmlDone);
  }
  Ref<IHtmlConverter> fresh(com::HtmlConverter::New());
  EXPECT_EQ(fresh->Convert(kHtmlModeHtmlToRtf, kHtmlWholeDocument), kHtmlNoInput);
  HGLOBAL block = nullptr;
  DWORD bytes = 0;
  EXPECT_EQ(fresh->GetOutput(&block, &bytes), kHtmlNoInput);
  EXPECT_EQ(fresh->SetInput(nullptr, 1), kHtmlNoInput);
}

// A test can make any step answer what a broken or older converter would, for as many
// calls as it plans; then the converter works again.
TEST_F(HtmlConverterTest, PlannedAnswersLastForTheirCount) {
  sim::PlanHtmlConverterAnswer(HtmlConverterStep::kConvert, kHtmlUnmapped, 2);
  ASSERT_EQ(SetInput("<p>x</p>"), kHtmlDone);
  EXPECT_EQ(converter_->Convert(kHtmlModeHtmlToRtf, kHtmlWholeDocument), kHtmlUnmapped);
  EXPECT_EQ(converter_->Convert(kHtmlModeHtmlAsTags, kHtmlWholeDocument), kHtmlUnmapped);
  EXPECT_EQ(converter_->Convert(kHtmlModeHtmlToRtf, kHtmlWholeDocument), kHtmlDone);
  sim::PlanHtmlConverterAnswer(HtmlConverterStep::kGetOutput, kHtmlNoInput, 1);
  LONG answer = kHtmlDone;
  Output(&answer);
  EXPECT_EQ(answer, kHtmlNoInput);
  const std::string rtf = Output(&answer);
  EXPECT_EQ(answer, kHtmlDone);
  EXPECT_NE(rtf.find("<p>"), std::string::npos);
}

TEST_F(HtmlConverterTest, HtmlToTextGivesAZeroTerminatedReaderText) {
  HGLOBAL block = nullptr;
  ASSERT_EQ(converter_->HtmlToText(u"<p>a &amp; b</p><p>c\u00e9</p><script>x()</script>", &block, kHtmlReaderText),
            kHtmlDone);
  const SIZE_T size = GlobalSize(block);
  ASSERT_GE(size, sizeof(char16_t));
  std::u16string text(static_cast<const char16_t*>(GlobalLock(block)));
  EXPECT_EQ(text.size() + 1, size / sizeof(char16_t));
  GlobalUnlock(block);
  GlobalFree(block);
  EXPECT_NE(text.find(u"a & b"), std::u16string::npos) << com::Utf8(text);
  EXPECT_NE(text.find(u"c\u00e9"), std::u16string::npos) << com::Utf8(text);
  EXPECT_EQ(text.find(u'<'), std::u16string::npos) << com::Utf8(text);
  EXPECT_EQ(converter_->HtmlToText(nullptr, &block, kHtmlReaderText), kHtmlNoInput);
}

}  // namespace
}  // namespace vnclient::testing
