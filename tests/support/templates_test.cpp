// Template files (ANSI and UTF-16 with a byte-order mark), the template folder, and every
// placeholder form including file references that prefer a sub-folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/joined_text.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/handles.h"
#include "platform/win32/kernel/threads.h"
#include "support/narrow_strings.h"
#include "support/templates.h"
#include "support_machine_fixture.h"

namespace {

// A fresh folder under the temporary folder; what it made is removed afterwards.
class TemplateFolder {
 public:
  TemplateFolder() {
    WCHAR temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    static int serial = 0;
    std::string name = "vntemplates-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    root_ = std::u16string(temp);
    if (!root_.empty() && root_.back() != u'\\') root_ += u'\\';
    root_ += std::u16string(name.begin(), name.end());
    MakeFolder(root_);
  }
  ~TemplateFolder() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) DeleteFileW(it->c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  }
  const std::u16string& root() const { return root_; }
  std::u16string Path(const std::u16string& relative) const { return root_ + u"\\" + relative; }
  void MakeSubFolder(const std::u16string& relative) { MakeFolder(Path(relative)); }
  void Write(const std::u16string& relative, const std::vector<unsigned char>& bytes) {
    const std::u16string path = Path(relative);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(bytes.size(), written);
    files_.push_back(path);
  }

 private:
  void MakeFolder(const std::u16string& path) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    folders_.push_back(path);
  }
  std::u16string root_;
  std::vector<std::u16string> files_, folders_;
};

std::vector<unsigned char> FileBytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(AString& text) { return std::string(text.GetText(), text.GetStoredLength()); }
std::string Narrow(const std::u16string& wide) { return std::string(wide.begin(), wide.end()); }

TEST(TemplateFiles, LoadAnsiAndUtf16Files) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"UTF-16 with a mark becomes ANSI", {0xFF, 0xFE, 0x41, 0x00, 0x62, 0x00}, "Ab"},
      {"UTF-16 outside ASCII maps to 1252", {0xFF, 0xFE, 0xE9, 0x00, 0xAC, 0x20}, "\xE9\x80"},
      {"UTF-16 without a mark stays byte for byte", {0x41, 0x00, 0x62, 0x00}, std::string("A\0b\0", 4)},
      {"the mark alone is an empty text", {0xFF, 0xFE}, ""},
      {"8-bit text stays", FileBytes("<p>caf\xE9</p>"), "<p>caf\xE9</p>"},
      {"a single FF byte stays", {0xFF}, "\xFF"},
  };
  TemplateFolder folder;
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = vntest::JoinedText(u"t", std::u16string(1, static_cast<char16_t>(u'0' + serial++)), u".htm");
    folder.Write(name, c.bytes);
    AString text;
    ASSERT_EQ(S_OK, text.ReadTextFile(folder.Path(name).c_str()));
    EXPECT_EQ(c.expected, Text(text));
  }
}

TEST(TemplateFiles, EmptyFileLoadsEmptyAndMissingFileFails) {
  TemplateFolder folder;
  folder.Write(u"empty.htm", {});
  AString text;
  text.Assign("old");
  ASSERT_EQ(S_OK, text.ReadTextFile(folder.Path(u"empty.htm").c_str()));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(S_FALSE, text.ReplaceAll("__X__", "v", TemplateValue::Markup));

  text.Assign("old");
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), text.ReadFile(folder.Path(u"none.htm").c_str()));
  EXPECT_EQ(nullptr, text.GetText());
}

// LoadTemplate on a staged machine: the client's "Data.VNClient" value, else the Data
// location with the language folder of the resource language.
class TemplateFolderTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    StageLocations();
  }
  void TearDown() override {
    GetSupportCore().SetLanguageId(0);
    vntest::SupportMachineTest::TearDown();
  }
  void WriteHostFile(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = HostPath(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Load(const std::u16string& relative, HRESULT expected = S_OK) {
    AString text;
    EXPECT_EQ(expected, text.LoadTemplate(relative.c_str()));
    return text.GetText() ? Text(text) : "<none>";
  }
};

TEST_F(TemplateFolderTest, ReadsUnderTheLanguageFolderOfTheDataLocation) {
  WriteHostFile("Data/0409/OLClient/SummaryFile.htm", "<html>__VNServerMapId__</html>");
  WriteHostFile("Data/OLClient/SummaryFile.htm", "neutral");
  GetSupportCore().SetLanguageId(0x0409);
  AString text;
  ASSERT_EQ(S_OK, text.LoadTemplate(u"OLClient\\SummaryFile.htm"));
  EXPECT_EQ(S_OK, text.ReplaceServerMapId(7));
  EXPECT_EQ("<html>7</html>", Text(text));

  GetSupportCore().SetLanguageId(0);
  EXPECT_EQ("neutral", Load(u"OLClient\\SummaryFile.htm"));
  GetSupportCore().SetLanguageId(0x0C0A);
  EXPECT_EQ("<none>", Load(u"OLClient\\SummaryFile.htm", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
}

TEST_F(TemplateFolderTest, TheClientValueWinsOverTheDataLocation) {
  WriteHostFile("Client/OLClient/t.htm", "client");
  WriteHostFile("Data/0409/OLClient/t.htm", "data");
  GetSupportCore().SetLanguageId(0x0409);
  for (const std::u16string& value : {Path(u"Client"), Path(u"Client\\")}) {
    vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\Location", kTemplateFolderValue, value);
    EXPECT_EQ("client", Load(u"OLClient\\t.htm"));
  }
  // An empty value counts as none.
  vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\Location", kTemplateFolderValue, u"");
  EXPECT_EQ("data", Load(u"OLClient\\t.htm"));
}

TEST_F(TemplateFolderTest, AnOverLongPathIsRefusedAndTheTextFreed) {
  AString text;
  text.Assign("old");
  const std::u16string longName(MAX_PATH, u'n');
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), text.LoadTemplate(longName.c_str()));
  EXPECT_EQ(nullptr, text.GetText());
}

TEST(TemplatePlaceholders, ReplaceAllTextMarkupUrlAndNull) {
  struct Case {
    const char* what;
    const char* templateText;
    const char* value;
    TemplateValue kind;
    HRESULT result;
    const char* expected;
  };
  const Case cases[] = {
      {"every place, markup", "[__V__|__V__]", "a b", TemplateValue::Markup, S_OK, "[a b|a b]"},
      {"every place, encoded", "[__V__|__V__]", "a b", TemplateValue::UrlPart, S_OK, "[a%20b|a%20b]"},
      {"reserved bytes encoded", "__V__", "a b/c~-._\xE9", TemplateValue::UrlPart, S_OK, "a%20b%2Fc~-._%E9"},
      {"null value removes", "x__V__y", nullptr, TemplateValue::Text, S_OK, "xy"},
      {"value holding the placeholder is not replaced again", "__V__", "(__V__)", TemplateValue::Markup, S_OK,
       "(__V__)"},
      {"markup goes in as it is", "<b>__V__</b>", "<i>&", TemplateValue::Markup, S_OK, "<b><i>&</b>"},
      {"text cannot open markup", "<b>__V__</b>", "<script>x</script> & co", TemplateValue::Text, S_OK,
       "<b>&lt;script&gt;x&lt;/script&gt; &amp; co</b>"},
      {"text cannot leave an attribute", "<a title=\"__V__\" alt='__V__'>", "\"x' onmouseover=y",
       TemplateValue::Text, S_OK,
       "<a title=\"&quot;x&#39; onmouseover=y\" alt='&quot;x&#39; onmouseover=y'>"},
      {"a text that looks escaped is still text", "__V__", "&amp;", TemplateValue::Text, S_OK, "&amp;amp;"},
      {"no placeholder", "plain", "v", TemplateValue::Text, S_FALSE, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AString text;
    text.Assign(c.templateText);
    EXPECT_EQ(c.result, text.ReplaceAll("__V__", c.value, c.kind));
    EXPECT_EQ(c.expected, Text(text));
  }
}

TEST(TemplatePlaceholders, WideValuesGoInAsUtf8) {
  AString text;
  text.Assign("<p>__N__</p>");
  EXPECT_EQ(S_OK, text.ReplaceAllWide("__N__", u"caf\u00e9 <\u20ac>", TemplateValue::Text));
  EXPECT_EQ("<p>caf\xC3\xA9 &lt;\xE2\x82\xAC&gt;</p>", Text(text));
  text.Assign("<p>__N__</p>");
  EXPECT_EQ(S_OK, text.ReplaceAllWide("__N__", u"<a href=\"x\">\u00e9</a>", TemplateValue::Markup));
  EXPECT_EQ("<p><a href=\"x\">\xC3\xA9</a></p>", Text(text));
  text.Assign("<p>__N__</p>");
  EXPECT_EQ(S_OK, text.ReplaceAllWide("__N__", nullptr, TemplateValue::Text));
  EXPECT_EQ("<p></p>", Text(text));
  EXPECT_EQ(1, text.Contains("<p>"));
  EXPECT_EQ(0, text.Contains("__N__"));
}

TEST(TemplatePlaceholders, FilePlaceholdersPreferTheSubFolderWhenTheFileExists) {
  TemplateFolder base;
  base.MakeSubFolder(u"images");
  base.MakeSubFolder(u"images\\s");
  base.Write(u"images\\s\\logo.gif", FileBytes("GIF"));
  base.MakeSubFolder(u"images\\s\\dir.gif");
  const std::string baseFolder = Narrow(base.root()) + "\\";
  struct Case {
    const char* what;
    const char* templateText;
    HRESULT result;
    const char* expected;
  };
  const Case cases[] = {
      {"existing file in the sub-folder", "<img src=\"__VnSiteImage(logo.gif)__\">", S_OK,
       "<img src=\"images\\s\\logo.gif\">"},
      {"missing file falls back", "<img src=\"__VnSiteImage(other.gif)__\">", S_OK, "<img src=\"images\\other.gif\">"},
      {"a folder is no file", "__VnSiteImage(dir.gif)__", S_OK, "images\\dir.gif"},
      {"several, left to right", "a__VnSiteImage(logo.gif)__b__VnSiteImage(x.gif)__c", S_OK,
       "aimages\\s\\logo.gifbimages\\x.gifc"},
      {"prefix without an end is dropped", "a__VnSiteImage(logo.gif b", S_OK, "alogo.gif b"},
      {"no prefix", "plain", S_FALSE, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AString text;
    text.Assign(c.templateText);
    EXPECT_EQ(c.result, text.ReplaceFilePlaceholders("__VnSiteImage(", "images", baseFolder.c_str(), "s\\"));
    EXPECT_EQ(c.expected, Text(text));
  }
  AString text;
  text.Assign("__VnSiteImage(logo.gif)__");
  const std::u16string wideBase = base.root() + u"\\";
  EXPECT_EQ(S_OK, text.ReplaceFilePlaceholdersW("__VnSiteImage(", "images", wideBase.c_str(), "s\\"));
  EXPECT_EQ("images\\s\\logo.gif", Text(text));
}

}  // namespace
