// The check-in wizard's caption from the client's form pages: the title tags in either case,
// blanks trimmed and tabs kept, references decoded through the client's escape table (or
// the one built-in row), titles without references read as UTF-8, UTF-16 pages read as their
// ANSI twins, and the failures that make the monitor fall back to the default caption.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "addin/checkin_caption.h"
#include "addin/editor_processes.h"
#include "support/client_data_location.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/installation.h"

namespace {

constexpr char kFormsFolder[] = "Scripts/Forms/VnWebCheckinUI";
constexpr char kEscapeTable[] =
    "<table>\n<tr>\t<td>&#243;</td>\t<td>&amp;#243;</td>\t<td>&amp;oacute;</td></tr>\n"
    "<tr>\t<td>&#38;</td>\t<td>&amp;#38;</td>\t<td>&amp;amp;</td></tr>\n</table>\n";

class CheckinCaptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch_.hostPath(kFormsFolder) + "/DocVersionCheckin");
    SetDataLocation(scratch_.windows());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientLocationKey); }

  static void SetDataLocation(const std::u16string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, kClientDataLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  void Write(const std::string& relative, const std::string& bytes) {
    std::ofstream(scratch_.hostPath(relative), std::ios::binary) << bytes;
  }
  void WritePages(const std::string& first, const std::string& second) {
    Write(std::string(kFormsFolder) + "/DocVersionCheckin.htm", first);
    Write(std::string(kFormsFolder) + "/DocVersionCheckin/wizard1.htm", second);
  }
  // The caption, or "<failed 0x...>".
  static std::u16string Caption() {
    HvnCheckinDialogCaption caption;
    const HRESULT hr = caption.Load(kCheckinFirstPage, kCheckinSecondPage);
    if (FAILED(hr)) {
      char text[32];
      std::snprintf(text, sizeof text, "<failed 0x%08X>", static_cast<unsigned>(hr));
      return std::u16string(text, text + std::strlen(text));
    }
    return caption.GetTextOrEmpty();
  }

  vntest::ScratchFolder scratch_{"addin-caption"};
};

// UTF-16 little-endian with its byte-order mark, of a text of ASCII and Latin-1 bytes.
std::string Utf16Page(const std::string& latin1) {
  std::string bytes = "\xFF\xFE";
  for (char c : latin1) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

TEST_F(CheckinCaptionTest, TitlesAreJoinedAndDecoded) {
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    bool table;  // the client's escape table is installed
    std::u16string caption;
  };
  const Case cases[] = {
      {"a named reference the table lists", "<TITLE>Nueva versi&oacute;n</TITLE>", "<TITLE>Comentario</TITLE>", true,
       u"Nueva versi\u00F3n - Comentario"},
      {"the table's numeric form of it", "<TITLE>versi&#243;n</TITLE>", "<TITLE>B</TITLE>", true, u"versi\u00F3n - B"},
      {"the built-in row only knows the u with diaeresis", "<TITLE>versi&oacute;n</TITLE>", "<TITLE>B</TITLE>", false,
       u""},
      {"the built-in row", "<TITLE>Gr&uuml;n</TITLE>", "<TITLE>B</TITLE>", false, u"Gr\u00FCn - B"},
      {"an unknown reference empties the caption", "<TITLE>A &bogus; B</TITLE>", "<TITLE>C</TITLE>", true, u""},
      {"references read the other text as ANSI", "<TITLE>\xE9t &amp; x</TITLE>", "<TITLE>\xE9</TITLE>", true,
       u"\u00E9t & x - \u00E9"},
      {"a name runs to the next ';'", "<TITLE>&oacute&amp;</TITLE>", "<TITLE>B</TITLE>", true, u""},
      {"no reference: UTF-8", "<TITLE>Versi\xC3\xB3n</TITLE>", "<TITLE>Comentario</TITLE>", true,
       u"Versi\u00F3n - Comentario"},
      {"an '&' without ';' is kept", "<TITLE>A & B</TITLE>", "<TITLE>C</TITLE>", true, u"A & B - C"},
      {"lower-case tags", "<html><title>Nueva</title></html>", "<title>Comentario</title>", true,
       u"Nueva - Comentario"},
      {"blanks trimmed, tabs kept", "<TITLE>   \tA B\t  </TITLE>", "<TITLE>  C  </TITLE>", true, u"\tA B\t - C"},
      {"a blank title", "<TITLE>   </TITLE>", "<TITLE>C</TITLE>", true, u" - C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(scratch_.hostPath("HTMLEscapeCharacterList.htm"));
    if (c.table) Write("HTMLEscapeCharacterList.htm", kEscapeTable);
    WritePages(c.first, c.second);
    EXPECT_EQ(Caption(), c.caption);
  }
}

// A page and the escape table saved as UTF-16 with a byte-order mark read as their ANSI twins.
TEST_F(CheckinCaptionTest, AUtf16PageReadsAsItsAnsiTwin) {
  const std::string first = "<TITLE> Revisi&oacute;n \xE9 </TITLE>";
  const std::string second = "<title>Comentario</title>";
  Write("HTMLEscapeCharacterList.htm", kEscapeTable);
  WritePages(first, second);
  const std::u16string ansi = Caption();
  EXPECT_EQ(ansi, u"Revisi\u00F3n \u00E9 - Comentario");
  WritePages(Utf16Page(first), Utf16Page(second));
  Write("HTMLEscapeCharacterList.htm", Utf16Page(kEscapeTable));
  EXPECT_EQ(Caption(), ansi);
}

// What makes the monitor use the default caption.
TEST_F(CheckinCaptionTest, AFailedReadGivesItsResult) {
  struct Case {
    const char* what;
    std::string first;  // empty: no first page
    std::string second;
    std::u16string caption;
  };
  const std::string big = "<TITLE>A</TITLE>" + std::string(kMaxInstallationTextBytes, ' ');
  const Case cases[] = {
      {"no title", "<TITLE>A", "<TITLE>B</TITLE>", u"<failed 0x80004005>"},
      {"the second page has none", "<TITLE>A</TITLE>", "<p>B</p>", u"<failed 0x80004005>"},
      {"no first page", "", "<TITLE>B</TITLE>", u"<failed 0x80070002>"},
      {"a page above the size cap", big, "<TITLE>B</TITLE>", u"<failed 0x8007000E>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePages(c.first, c.second);
    if (c.first.empty()) std::filesystem::remove(scratch_.hostPath(kFormsFolder) + "/DocVersionCheckin.htm");
    EXPECT_EQ(Caption(), c.caption);
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientLocationKey);
  WritePages("<TITLE>A</TITLE>", "<TITLE>B</TITLE>");
  EXPECT_EQ(Caption(), u"<failed 0x80070057>") << "no Data location";
}

}  // namespace

namespace {

// The client's installation as the project writes it: its form pages (one UTF-16) and its
// escape table make the caption the installation names.
TEST(InstalledCheckinForms, MakeTheInstallationsCaption) {
  vntest::ScratchFolder scratch{"addin-installed-forms"};
  vnclient::sim::InstallationFolders folders;
  std::string error;
  ASSERT_TRUE(vnclient::sim::WriteClientInstallation(scratch.host(), &folders, &error)) << error;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string images = vnp::HostToWindowsPath(folders.images);
  RegSetValueExW(key, kClientDataLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(images.c_str()),
                 static_cast<DWORD>((images.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  HvnCheckinDialogCaption caption;
  EXPECT_EQ(caption.Load(kCheckinFirstPage, kCheckinSecondPage), S_OK);
  EXPECT_EQ(std::u16string(caption.GetTextOrEmpty()), vnclient::sim::kInstalledCheckinCaption);
  EXPECT_EQ(CheckinWizardCaption(), vnclient::sim::kInstalledCheckinCaption);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientLocationKey);
}

}  // namespace
