// Body properties made from a body text: the compressed RTF, the plain bodies, typed texts
// in their charsets, and the bodies derived from a stored compressed RTF.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "inbound/body_converters.h"
#include "inbound/body_formats.h"
#include "inbound/body_properties.h"
#include "platform/win32/kernel/utf.h"
#include "storekit/cache/standalone_messages.h"
#include "support/data_folders.h"
#include "support/file_creation_log.h"
#include "support/support_core.h"
#include "tests/support/support_machine_fixture.h"
#include "vnclient/html_converter.h"
#include "vnclient/installation.h"
#include "vnclient/registration.h"
#include "vnclient/rtf_html_converter.h"
#include "tests/common/outside_readers.h"

namespace {

// Checks how body texts become message properties and how a stored compressed RTF is turned back
// into HTML and plain text. The first tests call the property builders directly and compare exact
// values, with this helper unpacking PR_RTF_COMPRESSED so that they can compare readable RTF. The
// DerivedBodiesTest cases need a staged machine with the client installed, COM started and a
// session open, because they reach the client's converters. Some of them plan a converter's answer
// in the simulation just before the call under test, and two run conversions in parallel to show
// that work files are not shared.
std::string Rtf(const SPropValue& value) {
  std::string rtf;
  EXPECT_EQ(S_OK, ReadCompressedRtf(value.Value.bin.lpb, value.Value.bin.cb, &rtf));
  return rtf;
}

TEST(BodyAsRtfTest, FormsAndTargetTags) {
  MAPIPropValues values(8);
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"Hello", u"text/plain"));
  ASSERT_EQ(ULONG(PR_RTF_COMPRESSED), values[0].ulPropTag);
  EXPECT_EQ("{\\rtf1\\ansi\\ansicpg1252\\pard\\plain Hello}", Rtf(values[0]));

  // With PR_BODY_W as target, plain text is stored as it is, without RTF around it.
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"Hello", u"text/plain", PR_BODY_W));
  ASSERT_EQ(ULONG(PR_BODY_W), values[1].ulPropTag);
  EXPECT_EQ(u"Hello", std::u16string(reinterpret_cast<const char16_t*>(values[1].Value.lpszW)));

  // HTML becomes RTF even when a plain body tag is asked for: the content type outweighs the
  // target tag here.
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"<p>x</p>", u"text/html", PR_BODY_A));
  ASSERT_EQ(ULONG(PR_RTF_COMPRESSED), values[2].ulPropTag);
  EXPECT_EQ(std::string(kRtfHtmlHeader) + "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag0 <p>}x{\\*\\htmltag0 </p>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}}", Rtf(values[2]));

  // A tag that is no body tag is refused before anything is added, so the count stays at 3 and the
  // next value lands at index 3.
  EXPECT_EQ(E_INVALIDARG, AddBodyAsRtf(values, u"x", u"text/plain", PR_SUBJECT_W));
  EXPECT_EQ(3u, values.Count());
  // An empty body is still a document.
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"", u"text/html"));
  EXPECT_EQ(std::string(kRtfHtmlHeader) + "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}}", Rtf(values[3]));
}

TEST(BodyAsRtfTest, Utf8HtmlKeepsItsCharacters) {
  MAPIPropValues values(1);
  ASSERT_EQ(S_OK, AddAnsiBodyAsRtf(values, "<p>caf\xC3\xA9</p>", CP_UTF8));
  EXPECT_EQ(std::string(kRtfHtmlHeader) + "{\\*\\htmltag19 <HTML>}{\\*\\htmltag50 <BODY>}{\\*\\htmltag0 <p>}caf{\\uc0\\u233}{\\*\\htmltag0 </p>}{\\*\\htmltag58 </BODY>}{\\*\\htmltag27 </HTML>}}", Rtf(values[0]));
}

// A kept RTF's pictures as the relink needs them: a content-id image and a web image of the
// HTML it encapsulates; an RTF of plain text has none; bytes that are no compressed RTF fail.
TEST(RtfImageSourcesTest, TheEncapsulatedHtmlsPicturesAreListed) {
  MAPIPropValues values(2);
  ASSERT_EQ(S_OK, AddBodyAsRtf(values,
                               u"<p>Plan <img src=\"cid:site-plan.png\" width=\"20\"> and "
                               u"<img src=\"https://intranet.halvik.example/pictures/halvik-logo.png\"></p>",
                               u"text/html"));
  ASSERT_EQ(S_OK, AddBodyAsRtf(values, u"No pictures", u"text/plain"));
  std::vector<HtmlImgSrcToAttachMap> images;
  ASSERT_EQ(S_OK, CollectImageSourcesFromRtf(values[0].Value.bin.lpb, values[0].Value.bin.cb, &images));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].contentId, "site-plan.png");
  EXPECT_EQ(images[1].sourceUrl, "https://intranet.halvik.example/pictures/halvik-logo.png");
  // The image name is the last segment of the URL's path.
  EXPECT_EQ(images[1].imageName, "halvik-logo.png");

  std::vector<HtmlImgSrcToAttachMap> none;
  // S_FALSE is a success code: it separates an RTF without pictures from one that cannot be read,
  // which must give a failing HRESULT.
  EXPECT_EQ(S_FALSE, CollectImageSourcesFromRtf(values[1].Value.bin.lpb, values[1].Value.bin.cb, &none));
  EXPECT_TRUE(none.empty());
  // One byte more than the 16-byte header of compressed RTF, so the length alone does not rule it
  // out; the compression type in bytes 9 to 12 is neither of the two that the format knows.
  const BYTE corrupt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_TRUE(FAILED(CollectImageSourcesFromRtf(corrupt, sizeof corrupt, &none)));
  EXPECT_TRUE(none.empty());
}

// Only HTML is converted, and each closed paragraph adds a CR LF, while tagless text gets none.
// RTF types are not rendered: the source is kept behind a warning. Content types match in any
// case, and a null one in a row is passed as an empty string.
TEST(PlainBodyTest, ContentTypes) {
  struct Row {
    const char16_t* body;
    const char16_t* contentType;
    std::u16string text;
  } rows[] = {
      {u"<p>a</p><p>b</p>", u"text/html", u"a\r\nb\r\n"},
      {u"no tags", u"text/html", u"no tags"},
      {u"{\\rtf1 x}", u"application/rtf", std::u16string(kRtfAsTextWarning) + u"{\\rtf1 x}"},
      {u"{\\rtf1 x}", u"APPLICATION/MSWORD", std::u16string(kRtfAsTextWarning) + u"{\\rtf1 x}"},
      {u"<p>", u"text/plain", u"<p>"},
      {u"", nullptr, u""},
  };
  for (const Row& row : rows) {
    MAPIPropValues values(2);
    ASSERT_EQ(S_OK, AddPlainBody(values, row.body, row.contentType ? row.contentType : u""));
    ASSERT_EQ(ULONG(PR_BODY_W), values[0].ulPropTag);
    EXPECT_EQ(row.text, std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.lpszW)));
    ASSERT_EQ(S_OK, AddPlainBodyA(values, "<p>a</p>", row.contentType ? row.contentType : u""));
    EXPECT_EQ(ULONG(PR_BODY_A), values[1].ulPropTag);
  }
}

TEST(TypedTextTest, Charsets) {
  // In the first row, C3 and A9 narrow to two bytes that are valid UTF-8 and become U+00E9. In the
  // fourth, E9 alone is not valid UTF-8, so the text stays as it is. The last row has the first
  // row's text but names no charset, so its two characters are kept. Characters that code page
  // 1252 lacks turn into question marks in the 8-bit form.
  constexpr const char16_t* kUtf8 = u"text/html; charset=utf-8";
  // The server hands UTF-8 text as its bytes widened one by one (each byte one character);
  // a text with a character beyond one byte, or bytes that are no UTF-8, is text already.
  // 8-bit values are in the system code page (1252 here), as every 8-bit string of a message.
  const struct {
    std::u16string text;
    const char16_t* charset;
    std::u16string wide;  // PT_UNICODE
    std::string narrow;   // PT_STRING8
  } rows[] = {
      {u"caf\u00C3\u00A9", kUtf8, u"caf\u00E9", "caf\xE9"},
      // Bytes 0x80-0x9F widened are no characters of the code page: € is E2 82 AC, – E2 80 93.
      {u"10 \u00E2\u0082\u00AC \u00E2\u0080\u0093 Stra\u00C3\u009Fe", kUtf8, u"10 \u20AC \u2013 Stra\u00DFe",
       "10 \x80 \x96 Stra\xDF" "e"},
      {u"\u65E5\u672C caf\u00E9", kUtf8, u"\u65E5\u672C caf\u00E9", "?? caf\xE9"},
      {u"caf\u00E9", kUtf8, u"caf\u00E9", "caf\xE9"},
      {u"caf\u00E9", u"text/plain", u"caf\u00E9", "caf\xE9"},
      {u"caf\u00C3\u00A9", u"", u"caf\u00C3\u00A9", "caf\xC3\xA9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(row.text));
    MAPIPropValues values(2);
    ASSERT_EQ(S_OK, AddTypedText(values, PR_SUBJECT_W, row.text, row.charset));
    EXPECT_EQ(row.wide, std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.lpszW)));
    ASSERT_EQ(S_OK, AddTypedText(values, PR_SUBJECT_A, row.text, row.charset));
    EXPECT_EQ(row.narrow, std::string(values[1].Value.lpszA));
  }
  MAPIPropValues values(2);
  ASSERT_EQ(S_OK, AddTypedText(values, PR_HTML, u"<p>", u""));
  // PR_HTML is binary, so its length is given by cb: 3 bytes for "<p>", with no terminator
  // counted.
  EXPECT_EQ("<p>", std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb));
  // PR_IMPORTANCE holds a number, not text, so the call is refused and adds nothing.
  EXPECT_EQ(E_INVALIDARG, AddTypedText(values, PR_IMPORTANCE, u"1", u""));
  EXPECT_EQ(1u, values.Count());
}

// PR_RTF_COMPRESSED of an RTF text as it stands.
HRESULT AddCompressedRtfOf(MAPIPropValues& values, const std::string& rtf) {
  AStringRtf body;
  // Setting the text directly skips the encoder, which would escape the braces and backslashes and
  // turn the RTF into visible text.
  body.Text() = rtf;
  body.SetTargetTag(PR_RTF_COMPRESSED);
  HRESULT hr = body.WriteRtfStream({}, {});
  std::vector<BYTE> bytes;
  if (SUCCEEDED(hr)) hr = body.CompressedBytes(&bytes);
  // The callers read the value after bytes is destroyed, so this relies on AddBinary keeping its
  // own copy.
  return FAILED(hr) ? hr : values.AddBinary(PR_RTF_COMPRESSED, bytes.data(), static_cast<ULONG>(bytes.size()));
}

// A machine with the client's installed files and classes (the converter among them).
class DerivedBodiesTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    StageLocations();
    std::string error;
    vnclient::sim::InstallationFolders folders;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(HostPath("Install"), &folders, &error)) << error;
    // Tells the client where its installed files are; the path must match the folder that
    // WriteClientInstallation filled just before.
    vntest::SetStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", u"Data.OLClient",
                   Path(u"Install\\OLClient"));
    // SUCCEEDED rather than S_OK, because COM answers S_FALSE when the thread has already
    // initialised it. Class registration and the session come after it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    ASSERT_EQ(S_OK, session_.Open(nullptr));
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the session closes while COM is still running, and the
    // staged machine goes last.
    session_.Close();
    CoUninitialize();
    vntest::SupportMachineTest::TearDown();
  }
  MAPIMsgSession session_;
};

TEST_F(DerivedBodiesTest, HtmlAndTextOfAStoredRtf) {
  MAPIPropValues rtf(1);
  ASSERT_EQ(S_OK, AddBodyAsRtf(rtf, u"<html><body><p>caf\u00E9 {1}</p></body></html>", u"text/html"));
  MAPIPropValues derived(2);
  ASSERT_EQ(S_OK, DeriveBodiesFromCompressedRtf(derived, &session_, rtf[0].Value.bin.lpb, rtf[0].Value.bin.cb,
                                                PR_BODY_W, PR_HTML));
  // The HTML comes first although the text tag is passed first. It is stored as UTF-8 bytes, hence
  // C3 A9, and the braces that RTF had to escape come back as plain ones.
  ASSERT_EQ(2u, derived.Count());
  EXPECT_EQ(ULONG(PR_HTML), derived[0].ulPropTag);
  EXPECT_EQ("<html><body><p>caf\xC3\xA9 {1}</p></body></html>",
            std::string(reinterpret_cast<const char*>(derived[0].Value.bin.lpb), derived[0].Value.bin.cb));
  EXPECT_EQ(ULONG(PR_BODY_W), derived[1].ulPropTag);
  EXPECT_EQ(u"caf\u00E9 {1}\r\n", std::u16string(reinterpret_cast<const char16_t*>(derived[1].Value.lpszW)));
}

// RTF of its own (fonts, a table, a picture) goes through the client's converter, which
// renders it with pandoc.
TEST_F(DerivedBodiesTest, NativeRtfIsRenderedByTheClientsConverter) {
  VN_REQUIRE_OUTSIDE_READER(std::system("pandoc --version > /dev/null 2>&1") == 0,
                            "pandoc is not installed (deps/debian.txt)");
  // There is no \fromhtml mark, so no encapsulated HTML can be taken out and the text has to be
  // rendered. \'e9 is a byte of code page 1252 and must arrive as the UTF-8 pair C3 A9.
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times;}}"
      "\\f0 Caf\\'e9 {\\b bold} {\\f1 roman}\\par"
      "\\trowd\\cellx1000\\cellx2000 left\\cell right\\cell\\row"
      "{\\pict\\pngblip\\picw1\\pich1 89504e470d0a1a0a}\\par}";
  MAPIPropValues compressed(1);
  ASSERT_EQ(S_OK, AddCompressedRtfOf(compressed, rtf));
  MAPIPropValues derived(1);
  // A text tag of 0 asks for no plain body, so just one value is added.
  ASSERT_EQ(S_OK, DeriveBodiesFromCompressedRtf(derived, &session_, compressed[0].Value.bin.lpb,
                                                compressed[0].Value.bin.cb, 0, PR_HTML));
  ASSERT_EQ(1u, derived.Count());
  const std::string html(reinterpret_cast<const char*>(derived[0].Value.bin.lpb), derived[0].Value.bin.cb);
  // Only fragments are checked, since the markup around them is pandoc's own.
  for (const char* text : {"Caf\xC3\xA9", "<strong>bold</strong>", "roman", "<table", "left", "right"})
    EXPECT_NE(std::string::npos, html.find(text)) << text << " in " << html;
}

// A converter that runs but writes nothing: the client's empty page.
TEST_F(DerivedBodiesTest, NoOutputFileGivesTheEmptyPage) {
  MAPIPropValues compressed(1);
  ASSERT_EQ(S_OK, AddCompressedRtfOf(compressed, "{\\rtf1\\ansi x}"));
  vnclient::sim::PlanRtfHtmlWithoutOutput(1);
  MAPIPropValues derived(1);
  // The call still returns S_OK, so the empty page is the caller's only sign that the converter
  // wrote nothing.
  ASSERT_EQ(S_OK, DeriveBodiesFromCompressedRtf(derived, &session_, compressed[0].Value.bin.lpb,
                                                compressed[0].Value.bin.cb, 0, PR_HTML));
  ASSERT_EQ(1u, derived.Count());
  EXPECT_EQ("<html><body></body></html>\r\n",
            std::string(reinterpret_cast<const char*>(derived[0].Value.bin.lpb), derived[0].Value.bin.cb));
}

// The paths the file-creation log lists.
std::vector<std::u16string> LoggedPaths() {
  const WCHAR* logPath = GetSupportCore().GetPath(GetSupportCore());
  // Held until the function returns, so that no other writer changes the log between loading it
  // and walking its entries.
  FileCreationLogLock lock(logPath);
  CFileLog log(logPath);
  std::vector<std::u16string> paths;
  // A log that is missing or empty gives an empty list, which lets a test take its baseline count
  // before anything has been logged.
  if (!log.Open(CFileLog::OpenMode::kRead) || log.Load() == 0) return paths;
  CFileInfo entry;
  for (size_t cursor = 0; log.NextEntry(&cursor, &entry);) paths.push_back(entry.Path());
  return paths;
}

// Work files are the conversion's own: two at once, in two threads, each get their own HTML;
// each work file is recorded in the file-creation log (so that a clean-up finds it should
// the process end first) and none is left behind.
TEST_F(DerivedBodiesTest, ConversionsAtOnceKeepTheirOwnFiles) {
  VN_REQUIRE_OUTSIDE_READER(std::system("pandoc --version > /dev/null 2>&1") == 0,
                            "pandoc is not installed (deps/debian.txt)");
  // Entries made before the conversions are counted here and skipped below, so that only the new
  // ones are judged.
  const size_t loggedBefore = LoggedPaths().size();
  std::string html[2];
  // Starts as a failure, so a slot that its thread never fills cannot pass for a success.
  HRESULT results[2] = {E_FAIL, E_FAIL};
  std::thread runs[2];
  for (int i = 0; i < 2; ++i)
    runs[i] = std::thread([&, i] {
      // Each thread writes only to its own index, so no lock is needed. The index is captured by
      // value because the loop changes it while the threads run; the checks wait until both are
      // joined.
      bool converted = false;
      results[i] = ConvertRtfToHtml("{\\rtf1\\ansi text" + std::to_string(i) + "}", &html[i], &converted);
    });
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S_OK, results[i]);
    EXPECT_NE(std::string::npos, html[i].find("text" + std::to_string(i))) << html[i];
    // Looks for the other run's text: for i = 0 the HTML must hold "text0" and must not hold
    // "text1".
    EXPECT_EQ(std::string::npos, html[i].find("text" + std::to_string(1 - i))) << html[i];
  }
  const std::vector<std::u16string> logged = LoggedPaths();
  ASSERT_EQ(loggedBefore + 4, logged.size()) << "an input and an output file a conversion";
  // A set drops duplicates, so four names here mean that no two files shared a path, even across
  // the two conversions.
  std::set<std::u16string> workFiles(logged.begin() + static_cast<std::ptrdiff_t>(loggedBefore), logged.end());
  EXPECT_EQ(4u, workFiles.size()) << "work files are unique";
  WCHAR cache[MAX_PATH] = {};
  ASSERT_TRUE(GetCacheMapiFolder(cache)[0]);
  for (const std::u16string& path : workFiles) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, path.rfind(cache, 0)) << "a work file lies in the Cache folder";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str())) << "a work file is left";
  }
}

// The same in two processes of the user at once: each reads its own output.
TEST_F(DerivedBodiesTest, TwoProcessesAtOnceKeepTheirOwnFiles) {
  VN_REQUIRE_OUTSIDE_READER(std::system("pandoc --version > /dev/null 2>&1") == 0,
                            "pandoc is not installed (deps/debian.txt)");
  pid_t children[2] = {};
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      std::string html;
      bool converted = false;
      const HRESULT hr = ConvertRtfToHtml("{\\rtf1\\ansi process" + std::to_string(i) + "}", &html, &converted);
      const bool own = hr == S_OK && converted && html.find("process" + std::to_string(i)) != std::string::npos &&
                       html.find("process" + std::to_string(1 - i)) == std::string::npos;
      // _exit leaves without running the fixture's TearDown or static destructors, which would
      // take down the staged machine that the parent and the other child still use. The exit code
      // carries the result, because a failed expectation in a child would not reach the parent's
      // report.
      _exit(own ? EXIT_SUCCESS : EXIT_FAILURE);
    }
  }
  // Both children are started before either is waited for, so that their conversions can overlap.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit code means something only after a normal exit, so a child killed by a signal also
    // counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) << "a process did not get its own HTML " << status;
  }
}

// Without the own encoder, HTML goes through the client's HTML converter: characters the
// system code page lacks arrive as character references, markup mode 9 refuses is retried
// with mode 10, and a converter that gives no RTF leaves the body text itself.
TEST_F(DerivedBodiesTest, HtmlThroughTheClientsConverter) {
  using vnclient::sim::HtmlConverterStep;
  using vnclient::sim::PlanHtmlConverterAnswer;
  const std::u16string html = u"<p>caf\u00E9 \u20AC \u2603 \U0001F600 {x}\\</p>";
  // U+00E9 and U+20AC exist in code page 1252 and stay as they are. U+2603 becomes 9731, and the
  // surrogate pair of U+1F600 becomes a single reference, 128512.
  const std::u16string asSent = u"<p>caf\u00E9 \u20AC &#9731; &#128512; {x}\\</p>";
  // The count says how many calls get the planned answer. With 1, the attempt in mode 9 is refused
  // and the retry in mode 10 succeeds; with 2, both are refused, and the call fails without adding
  // a value. Refusals at the input or output step are not failures: they leave the body text.
  struct Case {
    const char* name;
    HtmlConverterStep step;
    LONG answer;
    int count;
    HRESULT result;
    bool rtf;  // else the body text itself
  };
  const Case cases[] = {
      {"converted", HtmlConverterStep::kConvert, vnclient::kHtmlDone, 0, S_OK, true},
      {"mode 9 refuses, mode 10 converts", HtmlConverterStep::kConvert, vnclient::kHtmlUnclosedTag, 1, S_OK, true},
      {"mode 9 cannot map, mode 10 converts", HtmlConverterStep::kConvert, vnclient::kHtmlUnmapped, 1, S_OK, true},
      {"both modes refuse", HtmlConverterStep::kConvert, vnclient::kHtmlUnmapped, 2, E_FAIL, false},
      {"input refused", HtmlConverterStep::kSetInput, vnclient::kHtmlNoInput, 1, S_OK, false},
      {"no output", HtmlConverterStep::kGetOutput, vnclient::kHtmlNoOutput, 1, S_OK, false},
      {"no input at output", HtmlConverterStep::kGetOutput, vnclient::kHtmlNoInput, 1, S_OK, false},
      {"an answer it never gives", HtmlConverterStep::kGetOutput, 7, 1, E_UNEXPECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanHtmlConverterAnswer(c.step, c.answer, c.count);
    MAPIPropValues values(1);
    ASSERT_EQ(c.result, AddBodyAsRtf(values, html, u"text/html", 0, nullptr, BodyEncoder::kClientConverter));
    // Clears the plan before the branches below can leave this round, so that an unused answer
    // cannot spill into the next case.
    PlanHtmlConverterAnswer(c.step, vnclient::kHtmlDone, 0);
    if (FAILED(c.result)) {
      EXPECT_EQ(0u, values.Count());
      continue;
    }
    ASSERT_EQ(1u, values.Count());
    ASSERT_EQ(ULONG(PR_RTF_COMPRESSED), values[0].ulPropTag);
    if (!c.rtf) {
      // The property holds the raw UTF-16 text under the RTF tag, so its length in characters is
      // cb divided by 2.
      EXPECT_EQ(html, std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.bin.lpb),
                                     values[0].Value.bin.cb / sizeof(char16_t)));
      continue;
    }
    const std::string rtf = Rtf(values[0]);
    std::u16string back;
    ASSERT_EQ(S_OK, ExtractHtmlFromRtf(rtf, &back)) << rtf;
    // Compared with the text as sent, because the character references are part of the HTML by
    // then and are not turned back into characters.
    EXPECT_EQ(asSent, back) << rtf;
  }
}

TEST_F(DerivedBodiesTest, CorruptRtfGivesNothing) {
  const BYTE corrupt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  std::string out;
  EXPECT_TRUE(FAILED(ReadCompressedRtf(corrupt, sizeof corrupt, &out)));
  MAPIPropValues derived(2);
  EXPECT_TRUE(FAILED(DeriveBodiesFromCompressedRtf(derived, &session_, corrupt, sizeof corrupt, 0, PR_HTML)));
  // Asking for HTML from unreadable bytes must leave the target list untouched, not half filled.
  EXPECT_EQ(0u, derived.Count());
}

}  // namespace
