// The naming rules around attachments: server file names, 8.3 names, upload names, the MIME
// type of an extension, the image tests and the temp file paths made from server handles.
#include "messages/attachments/attachment_file_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "support/support_core.h"

namespace {

// Cuts each UTF-16 unit down to one char, which is exact for ASCII only; that is enough for the
// expected names and for failure messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(AttachmentNamesTest, ServerFileNames) {
  const std::u16string longName(120, u'x');
  struct Case {
    LONG number;
    LONG method;
    std::u16string name;
    std::u16string extension;
    // How many characters at the end survive the shortening. With 4 for ".pdf", the prefix
    // "Attach-12_" takes 10 and leaves 66 of the x: 10 + 66 + 4 = 80. Without any tail,
    // "Attach-2_" takes 9 and leaves 71.
    size_t keep;
    std::string expected;
  } cases[] = {
      {3, 1, u"Quarterly report.docx", u".docx", 5, "Attach-3_Quarterly_report.docx"},
      {3, 1, u"Quarterly report.docx", u"", 0, "Attach-3_Quarterly_report_docx"},
      {4, 6, u"", u"", 0, "Attach-4_OLEOBJ_Untitled"},
      {1, 1, u"a:b*c?d<e>|f\"g", u"", 0, "Attach-1_a_b_c_d_e__f_g"},
      {12, 1, longName + u".pdf", u".pdf", 4, "Attach-12_" + std::string(66, 'x') + ".pdf"},
      // Without an extension the kept tail is cut away instead and is sanitised like the rest.
      {2, 1, longName + u"a.b", u"", 3, "Attach-2_" + std::string(68, 'x')},
      {2, 1, longName, u"", 0, "Attach-2_" + std::string(71, 'x')},
  };
  // The extension decides about the last dot: given as ".docx" it stays, left empty the dot
  // becomes an underscore. Forbidden characters are replaced one for one, so ">|" gives two
  // underscores.
  for (const Case& c : cases) {
    const std::u16string made = BuildServerFileName(c.number, c.method, c.name, c.extension, c.keep);
    EXPECT_EQ(Narrow(made), c.expected) << Narrow(c.name);
    EXPECT_LE(made.size(), kServerFileNameChars);
  }
}

// The part before the dot is held to 8 characters by cutting it to 6 and adding the number:
// "Quarte" and "~3", or "A very" and "12", where two digits leave no room for the tilde. A long
// extension alone does not cause shortening.
TEST(AttachmentNamesTest, ShortNames) {
  struct Case {
    std::u16string name;
    LONG number;
    HRESULT result;
    std::string expected;
  } cases[] = {
      {u"report.pdf", 1, S_OK, "report.pdf"},
      {u"A very long name.pdf", 12, S_OK, "A very12.pdf"},
      {u"Quarterly report.docx", 3, S_OK, "Quarte~3.docx"},
      {u"noextensionlongname", 2, S_OK, "noexte~2"},
      {u"short.averylongextension", 2, S_OK, "short.averylongextension"},
      {u"", 1, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    // Starts with a leftover text, so the empty-name case shows that a failure clears the output
    // and does not merely leave it alone.
    std::u16string made = u"stale";
    EXPECT_EQ(MakeShortFileName(c.name, c.number, &made), c.result) << Narrow(c.name);
    EXPECT_EQ(Narrow(made), c.expected) << Narrow(c.name);
  }
}

TEST(AttachmentNamesTest, UploadNamesArePercentEncodedUtf8) {
  std::string out;
  // With no server file name given, one is built from the number and the name. The e with acute,
  // U+00E9, is the two UTF-8 bytes C3 A9 and becomes %C3%A9.
  ASSERT_EQ(EncodeUploadName(u"", 2, u"R\u00e9sum\u00e9.doc", &out), S_OK);
  EXPECT_EQ(out, "Attach-2_R%C3%A9sum%C3%A9.doc");
  // A server file name that is already there wins: neither the 9 nor "ignored" shows up in the
  // result. Space and slash are encoded, while hyphen, underscore and dot stay.
  ASSERT_EQ(EncodeUploadName(u"Attach-5_a b/c.txt", 9, u"ignored", &out), S_OK);
  EXPECT_EQ(out, "Attach-5_a%20b%2Fc.txt");
}

// An image file needs both an image MIME type and an image extension; an image needs only one of
// them. The extension's case does not matter, but "Image/png" with a capital does not count. A dot
// in a folder name starts no extension.
TEST(AttachmentNamesTest, ImageTests) {
  struct Case {
    std::u16string mime;
    std::u16string name;
    bool imageFile;
    bool image;
  } cases[] = {
      {u"image/png", u"a.PNG", true, true},   {u"image/png", u"a.txt", false, true},
      {u"text/plain", u"a.jpeg", false, true}, {u"Image/png", u"a.doc", false, false},
      {u"image/gif", u"dir.x\\noext", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsImageFileOf(c.mime, c.name), c.imageFile) << Narrow(c.mime) << " " << Narrow(c.name);
    EXPECT_EQ(IsImageOf(c.mime, c.name), c.image) << Narrow(c.mime) << " " << Narrow(c.name);
  }
}

// Returns void because ASSERT_EQ leaves the function with a bare return. A failure therefore ends
// this helper but not the calling test.
void WriteString(HKEY root, const WCHAR* path, const WCHAR* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

TEST(AttachmentNamesTest, MimeLookupOrder) {
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  // The extension's own key wins; a value under 9 bytes ("a/b" and its terminator) does not count.
  WriteString(HKEY_CLASSES_ROOT, u".zq1", u"Content Type", u"text/zq-own");
  WriteString(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\text/zq-database", u"Extension", u".zq1");
  // Three characters and the terminator are 4 * 2 = 8 bytes, one too few, so the lookup has to go
  // on to the MIME database.
  WriteString(HKEY_CLASSES_ROOT, u".zq2", u"Content Type", u"a/b");
  // Written in capitals while the path asks for ".zq2", so the database match has to ignore case.
  WriteString(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\text/zq2-database", u"Extension", u".ZQ2");
  // The registry's answer comes before the built-in table's.
  WriteString(HKEY_CLASSES_ROOT, u".pdf", u"Content Type", u"application/x-registry-pdf");
  struct Case {
    const WCHAR* path;
    std::string expected;
  } cases[] = {
      {u"C:\\in\\file.zq1", "text/zq-own"},
      {u"file.zq2", "text/zq2-database"},
      {u"report.pdf", "application/x-registry-pdf"},
      {u"photo.JPG", "image/jpeg"},
      {u"unknown.qqq", ""},
      {u"no-extension", ""},
      {u"dotted.dir\\file", ""},
  };
  // An extension nobody knows, a name without one and a dot in the folder part all give an empty
  // text.
  for (const Case& c : cases) EXPECT_EQ(Narrow(ExtensionMimeLookup(c.path)), c.expected) << Narrow(c.path);
}

// A scratch Cache and Logs location for the item folder Cache\MAPI\MS.
class AttachmentTempPathTest : public ::testing::Test {
 protected:
  // The locations go into the registry first, and LoadLocations comes last: it reads them after
  // the settings and path of an earlier test have been dropped.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnattpath-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, hence the writable buffer and
    // the copy to root_ only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    std::filesystem::create_directories(root_ + "/Cache");
    std::filesystem::create_directories(root_ + "/Logs");
    WriteLocation(u"Cache", root_ + "/Cache");
    WriteLocation(u"Logs", root_ + "/Logs");
    GetSupportCore().ResetSettings();
    GetSupportCore().ClearPath();
    GetSupportCore().LoadLocations();
  }
  // The support core outlives the fixture, so it must forget the scratch folder before the folder
  // is removed.
  void TearDown() override {
    GetSupportCore().ResetSettings();
    GetSupportCore().ClearPath();
    std::filesystem::remove_all(root_);
  }
  // Turns only the separators round; no drive is added. Widening byte by byte holds for ASCII
  // paths.
  static std::u16string Windows(const std::string& path) {
    std::u16string wide(path.begin(), path.end());
    for (WCHAR& c : wide)
      if (c == u'/') c = u'\\';
    return wide;
  }
  void WriteLocation(const WCHAR* name, const std::string& path) {
    WriteString(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\Location\\x64", name, Windows(path));
  }

  std::string root_;
};

TEST_F(AttachmentTempPathTest, HostileHandlesStayInTheItemFolderAndAreLogged) {
  const std::u16string folder = Windows(root_ + "/Cache/MAPI/MS/");
  const std::string longHandle(300, 'h');
  // Climbing paths, wildcards, a device name, a handle of 300 characters and a colon. None is
  // turned down: a usable path must come back for every one.
  const char* handles[] = {"Document-5", "..\\..\\Windows\\evil", "a/b/../c", "*?*", "CON", "..", longHandle.c_str(),
                           "x:y"};
  for (const char* handle : handles) {
    std::u16string path;
    ASSERT_EQ(MakeAttachmentTempPath(handle, 3, &path), S_OK) << handle;
    ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << Narrow(path);
    const std::u16string name = path.substr(folder.size());
    // With the folder prefix checked above, a rest without separators means that the file lies
    // directly in the item folder.
    EXPECT_EQ(name.find_first_of(u"\\/:*?"), std::u16string::npos) << Narrow(name);
    EXPECT_EQ(name.compare(0, 4, u"ATT_"), 0) << Narrow(name);
    // The ending has to survive for the 300-character handle too, so any shortening must take
    // place before it.
    EXPECT_EQ(name.substr(name.size() - 4), u".tmp") << Narrow(name);
    EXPECT_EQ(GetSupportCore().Contains(path.c_str()), S_OK) << Narrow(path);
  }
  std::u16string plain;
  // An ordinary handle is kept as it is, followed by the attachment number.
  ASSERT_EQ(MakeAttachmentTempPath("Document-5", 3, &plain), S_OK);
  EXPECT_EQ(Narrow(plain.substr(folder.size())), "ATT_Document-5_3.tmp");
  // Nothing was made outside the item folder.
  size_t outside = 0;
  // From Cache/MAPI/MS, the handle "..\..\Windows\evil" would lead to Cache/Windows, still below
  // root_, where this walk would find it. Log files are left out because the odd handles are
  // logged.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path.find("/Cache/MAPI/MS/") == std::string::npos &&
        path.find("/Logs/") == std::string::npos)
      ++outside;
  }
  EXPECT_EQ(outside, 0u);
}

}  // namespace
