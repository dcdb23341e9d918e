/*
 * Exercises the path from recorded Work and Cache locations to the folders, names, log entries and
 * clean-ups built on them. Locations are read from the registry into the shared support core; the
 * folder functions join their fixed subfolders to them, and the file functions add a neutralised
 * name and, for some kinds, an entry in the creation log. The clean-ups later go by that log or by
 * a guarded walk of a tree. Tests call the code with Windows spellings from Path() and check the
 * result on the host through HostPath(). A test that changes a location calls LoadLocations()
 * before using it.
 */
#include "support/data_folders.h"

#include "platform/mapi/base/errors.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "support/file_creation_log.h"
#include "support/filename_strings.h"
#include "support/narrow_strings.h"
#include "hostile_tree.h"
#include "support_machine_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Serves unchanged as a folder name, so its files are expected under Work\MAPI\{1a2b}.
constexpr const WCHAR* kStoreKey = u"{1a2b}";

// The first call, without a buffer, measures and the second fills. A result of 0, as for empty
// text, gives an empty string.
std::string Utf8(const std::u16string& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

// The inverse of Utf8(). Running a name through both shows whether it was cut inside a surrogate
// pair, because a lone half does not survive the conversion to UTF-8 and back.
std::u16string FromUtf8(const std::string& bytes) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), units);
  return out;
}

// Sets the base fixture up before staging the locations, and clears the core's path before the
// base fixture is torn down. The helpers give each file in two spellings, one for the host and one
// for the code under test.
class DataFoldersTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    StageLocations();
  }
  void TearDown() override {
    GetSupportCore().ClearPath();
    vntest::SupportMachineTest::TearDown();
  }
  // Makes the parent folders and a file of one byte on the host, then returns the same file in its
  // Windows spelling. Tests rely on that size: one of them expects exactly 1.
  std::u16string Touch(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(HostPath(relative)).parent_path());
    std::ofstream(HostPath(relative)) << "x";
    std::u16string path = Path(vntest::Wide(relative));
    for (WCHAR& c : path) {
      if (c == u'/') c = u'\\';
    }
    return path;
  }
  // Follows links, so it answers for a link's target. Tests that care about the link itself use
  // is_symlink or symlink_status instead.
  bool Exists(const std::string& relative) const { return std::filesystem::exists(HostPath(relative)); }
  // Ends in a backslash, so a name can be appended directly and size() is the index where the name
  // starts.
  std::u16string ItemFolder() const { return Path(u"Cache\\MAPI\\MS\\"); }
  bool Logged(const WCHAR* path) { return GetSupportCore().Contains(path) == S_OK; }
};

TEST(PathTests, RootsWildcardsAndExistence) {
  struct Case {
    const char16_t* path;
    int root;
  };
  // The closing backslash decides: "C:\" and "\\server\" are roots, while "C:" is not. Going one
  // level further down, to a share or a plain folder, is no root either.
  for (const Case& c : {Case{u"\\", 1}, Case{u"C:\\", 1}, Case{u"\\\\server\\", 1}, Case{u"C:", 0},
                        Case{u"\\\\server\\share\\", 0}, Case{u"\\\\srv", 0}, Case{u"\\a\\", 0}}) {
    EXPECT_EQ(IsRootPath(c.path), c.root) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
  }
  // Only the last component counts: the star in "a*b" is in a folder part and gives 0, the
  // question mark in "c?" gives 1.
  EXPECT_EQ(HasWildcard(u"\\a*b\\c"), 0);
  EXPECT_EQ(HasWildcard(u"\\a\\c?"), 1);
  EXPECT_EQ(DirectoryExists(u"\\tmp\\*"), 0);
}

TEST_F(DataFoldersTest, ExistenceOfFilesAndFolders) {
  const std::u16string file = Touch("f/a.txt");
  EXPECT_EQ(FileExists(file.c_str()), 1);
  EXPECT_EQ(DirectoryExists(file.c_str()), 0);
  EXPECT_EQ(DirectoryExists(Path(u"f").c_str()), 1);
  EXPECT_EQ(FileExists(Path(u"f").c_str()), 0);
  EXPECT_EQ(FileExists(Path(u"f\\missing").c_str()), 0);
  // The high half starts at 7 so that the 0 expected below proves it was written, not merely left
  // alone.
  DWORD low = 0, high = 7;
  EXPECT_EQ(GetFileSize64(file.c_str(), &low, &high), S_OK);
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetFileSize64(Path(u"f\\missing").c_str(), &low, &high), MAPI_E_NOT_FOUND);
}

TEST_F(DataFoldersTest, FolderLayoutUnderWorkAndCache) {
  WCHAR buffer[kPathChars];
  // The last argument decides whether the folder is made. With 0 the path is only composed, which
  // the missing folder two lines below confirms; with 1 the store's folder and its parents appear.
  EXPECT_EQ(GetWorkMapiFolder(nullptr, buffer, 0), 0u);
  EXPECT_EQ(std::u16string(buffer), Path(u"Work\\MAPI"));
  EXPECT_FALSE(Exists("Work/MAPI"));
  EXPECT_EQ(GetStoreLocalFolder(kStoreKey, buffer, 1), 0u);
  EXPECT_EQ(std::u16string(buffer), Path(u"Work\\MAPI\\{1a2b}"));
  EXPECT_TRUE(Exists("Work/MAPI/{1a2b}"));
  // A key has to be one plain component. A parent reference or a separator is refused, as either
  // would move the folder away from its place under Work\MAPI.
  EXPECT_EQ(GetStoreLocalFolder(u"..", buffer, 1), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(GetStoreLocalFolder(u"a\\b", buffer, 1), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(std::u16string(GetCacheMapiFolder(buffer)), Path(u"Cache\\MAPI"));
  EXPECT_EQ(CreateCacheMapiFolder(), S_OK);
  // Repeating the call is reported as a failed HRESULT, so a caller for whom an existing folder is
  // fine has to let this code pass.
  EXPECT_EQ(CreateCacheMapiFolder(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
}

// A Cache location with no room for "\MAPI" gives no folder: nothing is made or cleaned one
// level too high, in the location itself.
TEST_F(DataFoldersTest, ACacheLocationWithoutRoomForMapiGivesNoFolder) {
  // The location comes to exactly kPathChars - 3 characters. It fits a buffer with its closing
  // zero, but the five characters of "\MAPI" would take it to kPathChars + 2.
  const std::u16string longCache = Path(u"Cache\\") + std::u16string(kPathChars - 3 - Path(u"Cache\\").size(), u'c');
  vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\Location\\x64", u"Cache", longCache);
  GetSupportCore().LoadLocations();
  // Makes sure the long location was loaded whole; otherwise the empty folder below could stem
  // from a location that was never read.
  ASSERT_EQ(std::u16string(GetSupportCore().GetCacheLocation()), longCache);
  WCHAR buffer[kPathChars];
  EXPECT_EQ(std::u16string(GetCacheMapiFolder(buffer)), u"");
  EXPECT_TRUE(FAILED(CreateCacheMapiFolder()));
  WCHAR path[kPathChars];
  EXPECT_TRUE(FAILED(MakeItemFilePath(u"x", u".msg", path, 0, 0, ITEM_FILE_MODE_LOGGED)));
  EXPECT_FALSE(Exists("Cache/" + std::string(longCache.size() - Path(u"Cache\\").size(), 'c')));
}

// With no Work or Cache location recorded there is no data folder: nothing is made under the
// process's current directory (a relative "MAPI\\MS" would put item files wherever it runs).
TEST_F(DataFoldersTest, WithoutRecordedLocationsNoFolderIsGivenOrMade) {
  // An empty text stands for a location that is not recorded, as the two checks after the reload
  // confirm.
  for (const char16_t* name : {u"Work", u"Cache"})
    vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\Location\\x64", name, u"");
  GetSupportCore().LoadLocations();
  ASSERT_EQ(std::u16string(GetSupportCore().GetCacheLocation()), u"");
  ASSERT_EQ(std::u16string(GetSupportCore().GetWorkLocation()), u"");
  const std::filesystem::path before = std::filesystem::current_path();
  // An empty folder becomes the current directory for the calls below, so a single entry in it
  // afterwards gives away a path that was built as a relative one.
  const std::filesystem::path scratch = std::filesystem::path(HostPath("cwd"));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  WCHAR buffer[kPathChars];
  EXPECT_EQ(std::u16string(GetCacheMapiFolder(buffer)), u"");
  EXPECT_NE(GetWorkMapiFolder(nullptr, buffer, 1), 0u);
  EXPECT_NE(GetStoreLocalFolder(kStoreKey, buffer, 1), 0u);
  EXPECT_TRUE(FAILED(CreateCacheMapiFolder()));
  WCHAR path[kPathChars];
  EXPECT_TRUE(FAILED(MakeItemFilePath(u"Invoice", u".pdf", path, 0, 1, ITEM_FILE_MODE_LOGGED)));
  const bool madeSomething = std::filesystem::directory_iterator(scratch) != std::filesystem::directory_iterator();
  // The current directory belongs to the whole process, so it is put back before the check and
  // later tests start from where they expect.
  std::filesystem::current_path(before);
  EXPECT_FALSE(madeSomething) << "a folder was made under the current directory";
}

TEST_F(DataFoldersTest, ItemFileNamesAreCutCleanedAndLogged) {
  WCHAR path[kPathChars];
  // The fifth argument asks for cleaning, which also turns blanks into underscores. The colon and
  // the blank after "Re" each become one, hence "Re__Budget".
  ASSERT_EQ(MakeItemFilePath(u"Re: Budget 2017?", u".msg", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
  EXPECT_EQ(std::u16string(path), ItemFolder() + u"Re__Budget_2017_.msg");
  EXPECT_TRUE(Logged(path));
  ASSERT_EQ(MakeItemFilePath(u"", u".eml", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
  EXPECT_EQ(std::u16string(path), ItemFolder() + u"No_Subject.eml");
  const std::u16string longSubject(300, u's');
  ASSERT_EQ(MakeItemFilePath(longSubject.c_str(), u".msg", path, 0, 0, ITEM_FILE_MODE_LOGGED), S_OK);
  // The limit holds for the whole path and not for the name alone: 300 characters of subject are
  // cut until folder, name and extension together fill it exactly.
  EXPECT_EQ(std::char_traits<char16_t>::length(path), static_cast<size_t>(kItemPathLimit));
  // A null extension is an error, unlike an empty one, which another test passes successfully.
  EXPECT_EQ(MakeItemFilePath(u"x", nullptr, path, 0, 0, ITEM_FILE_MODE_LOGGED), E_INVALIDARG);
}

TEST_F(DataFoldersTest, NamesFromOutsideStayOneSafeComponentWithoutTheCleanFlag) {
  struct Case {
    const char16_t* subject;
    const char16_t* name;
  };
  // Separators, the colon and the tab each become an underscore, and so do a dot and a blank at
  // the end. A device name loses its first letter, also when an extension follows: "lpt1.txt"
  // gives "_pt1.txt". A lone ".." is replaced altogether, while the dots in ".._.._evil" may stay
  // because without separators they are ordinary characters of one component.
  for (const Case& c : {Case{u"..\\..\\evil", u".._.._evil"}, Case{u"a/b:c", u"a_b_c"}, Case{u"..", u"__"},
                        Case{u"CON", u"_ON"}, Case{u"lpt1.txt", u"_pt1.txt"}, Case{u"trailing. ", u"trailing__"},
                        Case{u"tab\there", u"tab_here"}}) {
    WCHAR path[kPathChars];
    ASSERT_EQ(MakeItemFilePath(c.subject, u".msg", path, 0, 0, ITEM_FILE_MODE_LOGGED), S_OK);
    EXPECT_EQ(std::u16string(path), ItemFolder() + c.name + u".msg");
  }
}

// A name from a non-Latin subject is cut at the host's limit of 255 bytes (UTF-8), on a
// character boundary, so the logged path can be created; an extension or a store key that
// Windows would change or refuse is neutralised or refused as a subject is.
TEST_F(DataFoldersTest, NamesFitTheHostAndExtensionsAndStoreKeysStayPlain) {
  struct Subject {
    std::u16string text;
    std::u16string extension;
    bool tick;
  };
  // 84 characters take 252 bytes, and ".msg" makes 256: one byte over, so at least one whole
  // character has to go. Counted in UTF-16 units the name is just 88 long, so a limit on units
  // alone would miss it.
  const std::u16string cjk(84, u'\u6587');                          // three bytes each
  std::u16string emoji;
  // 70 pairs take 280 bytes in 140 units. A cut at an arbitrary unit or byte could leave half a
  // pair behind.
  for (int i = 0; i < 70; ++i) emoji += u"\U0001F600";              // a surrogate pair, four bytes
  // The tick cases also put a suffix over the end of the name, which must not split a pair either.
  // In the last one, the leading "x" shifts the character boundaries by a byte and the extension
  // takes 5 bytes for its 3 characters, so the total before the cut is 1 + 252 + 5 = 258.
  for (const Subject& c : {Subject{cjk, u".msg", false}, Subject{emoji, u".msg", false}, Subject{emoji, u".tmp", true},
                           Subject{u"x" + cjk, u".\u00e9\u00e9", true}}) {
    WCHAR path[kPathChars];
    ASSERT_EQ(MakeItemFilePath(c.text.c_str(), c.extension.c_str(), path, c.tick, 0, ITEM_FILE_MODE_LOGGED), S_OK);
    const std::u16string name = std::u16string(path).substr(ItemFolder().size());
    const std::string bytes = Utf8(name);
    EXPECT_LE(bytes.size(), 255u);
    EXPECT_GT(bytes.size(), 200u);  // cut at the limit, not far below it
    EXPECT_EQ(FromUtf8(bytes), name);  // no half of a surrogate pair
    EXPECT_EQ(name.substr(name.size() - c.extension.size()), c.extension);
    // CREATE_NEW succeeds only if the host accepts the name and no such file exists, so this also
    // shows that MakeItemFilePath hands out a path without making the file.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
    EXPECT_TRUE(Logged(path));
  }

  struct Extension {
    const char16_t* extension;
    const char16_t* name;
  };
  // An extension keeps its leading dot only when something usable follows: ".a?b" becomes ".a_b",
  // but a lone "." would be a trailing dot, which Windows drops, and becomes "_".
  for (const Extension& c : {Extension{u".", u"subj_"}, Extension{u":x", u"subj_x"}, Extension{u"*", u"subj_"},
                             Extension{u". ", u"subj__"}, Extension{u".a?b", u"subj.a_b"}}) {
    WCHAR path[kPathChars];
    ASSERT_EQ(MakeItemFilePath(u"subj", c.extension, path, 0, 0, ITEM_FILE_MODE_LOGGED), S_OK);
    EXPECT_EQ(std::u16string(path), ItemFolder() + c.name);
  }

  // Where a subject is repaired, a store key is refused: trailing dots and blanks, a colon, a
  // wildcard and a control character all give ERROR_INVALID_NAME.
  for (const char16_t* key : {u"...", u".. ", u"x.", u"x ", u"a:b", u"a*", u"\t"}) {
    WCHAR buffer[kPathChars];
    EXPECT_EQ(GetStoreLocalFolder(key, buffer, 1), static_cast<DWORD>(ERROR_INVALID_NAME))
        << Utf8(key);
  }
  // Although the calls asked for the folder to be made, none of the refused keys left one behind.
  // The iterator throws on a missing folder, so Work\MAPI itself has to exist here.
  EXPECT_EQ(std::filesystem::directory_iterator(HostPath("Work/MAPI")) == std::filesystem::directory_iterator(), true);
}

// The suffix starts with "~" and is written over the end of the stem, so a name of 20 characters
// remains 20 long and still begins with "abc". The stem "ab" is shorter than the suffix and is
// left unchanged.
TEST_F(DataFoldersTest, TickSuffixOverwritesTheEndOnlyWhenShorter) {
  WCHAR path[kPathChars];
  ASSERT_EQ(MakeItemFilePath(u"abcdefghijklmnop", u".tmp", path, 1, 0, ITEM_FILE_MODE_LOGGED), S_OK);
  const std::u16string name = std::u16string(path).substr(ItemFolder().size());
  EXPECT_EQ(name.size(), std::u16string(u"abcdefghijklmnop.tmp").size());
  EXPECT_EQ(name.substr(0, 3), u"abc");
  EXPECT_NE(name.find(u'~'), std::u16string::npos);
  ASSERT_EQ(MakeItemFilePath(u"ab", u".tmp", path, 1, 0, ITEM_FILE_MODE_LOGGED), S_OK);
  EXPECT_EQ(std::u16string(path), ItemFolder() + u"ab.tmp");
}

TEST_F(DataFoldersTest, BackupNamesCarryTheTimeAndAreNotLogged) {
  WCHAR path[kPathChars];
  ASSERT_EQ(MakeItemFilePath(u"Hello World", u".msg", path, 0, 1, ITEM_FILE_MODE_BACKUP), S_OK);
  const std::u16string folder = Path(u"Work\\MAPI\\Backup\\");
  ASSERT_EQ(std::u16string(path).substr(0, folder.size()), folder);
  const std::u16string name = std::u16string(path).substr(folder.size());
  // VNX_MMDD_HHMMSS_mmm_Hello_World.msg once cleaned ('-' became '_').
  ASSERT_EQ(name.size(), std::u16string(u"VNX_1202_140307_045_Hello_World.msg").size());
  // The prefix has a fixed width: 4 for "VNX_", 5 for the date, 7 for the time and 4 for the
  // milliseconds, 20 in all. So index 8 is the separator after the date and the subject starts at
  // 20.
  EXPECT_EQ(name.substr(0, 4), u"VNX_");
  EXPECT_EQ(name[8], u'_');
  EXPECT_EQ(name.substr(20), u"Hello_World.msg");
  EXPECT_FALSE(Logged(path));
  ASSERT_EQ(MakeItemFilePath(u"Hi", u".msg", path, 0, 0, ITEM_FILE_MODE_BACKUP), S_OK);
  // Without the clean flag the same separator remains a hyphen, which shows that cleaning covers
  // the time stamp as well as the subject.
  EXPECT_EQ(std::u16string(path)[folder.size() + 8], u'-');
}

// The location is 241 characters long, and the 9 of "\MAPI\MS\" bring the folder part to 250. An
// empty extension leaves room for two characters of "xyz", so the path ends at 252; a one-letter
// name with ".msg" would need 255.
TEST_F(DataFoldersTest, AFolderTooLongForTheNameIsRefused) {
  // Cache + "\\MAPI\\MS\\" makes a folder part of 250 characters: no room is left for ".msg".
  const std::u16string cache = Path() + u"\\" + std::u16string(250 - 9 - Path().size() - 1, u'c');
  // Made on the host: CreateDirectoryW itself stops at 248 characters, as on Windows.
  std::filesystem::create_directories(HostPath(std::string(cache.size() - Path().size() - 1, 'c') + "/MAPI/MS"));
  vntest::SetStringValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\Location\\x64", u"Cache", cache);
  GetSupportCore().LoadLocations();
  WCHAR path[kPathChars];
  EXPECT_EQ(MakeItemFilePath(u"x", u".msg", path, 0, 0, ITEM_FILE_MODE_LOGGED), STG_E_INVALIDNAME);
  EXPECT_EQ(MakeItemFilePath(u"xyz", u"", path, 0, 0, ITEM_FILE_MODE_LOGGED), S_OK);  // room for two
  EXPECT_EQ(std::char_traits<char16_t>::length(path), 252u);
}

TEST_F(DataFoldersTest, StoreFilesAreReservedOnceAndNamedByObject) {
  WCHAR path[kPathChars];
  // Reserving only names and logs the file. The entry is made while the file does not exist yet; a
  // file already there, like old.dat below, gets none.
  ASSERT_EQ(ReserveStoreFilePath(kStoreKey, "objstg.dat", path), S_OK);
  EXPECT_EQ(std::u16string(path), Path(u"Work\\MAPI\\{1a2b}\\objstg.dat"));
  EXPECT_TRUE(Logged(path));
  const std::u16string existing = Touch("Work/MAPI/{1a2b}/old.dat");
  ASSERT_EQ(ReserveStoreFilePath(kStoreKey, "old.dat", path), S_OK);
  EXPECT_FALSE(Logged(existing.c_str()));
  // The name is checked as one component of limited length, and a bad one is refused instead of
  // being repaired or cut.
  EXPECT_EQ(ReserveStoreFilePath(kStoreKey, "..\\escape", path), E_INVALIDARG);
  EXPECT_EQ(ReserveStoreFilePath(kStoreKey, std::string(300, 'n').c_str(), path), E_INVALIDARG);

  struct Case {
    const char16_t* id;
    DWORD value;
    const char16_t* name;
  };
  // The name is "dir_", the id, the value in upper-case hexadecimal and the extension, so 0x1F
  // appears as "1F". A backslash in the id becomes an underscore, which keeps the result inside
  // the store's folder.
  for (const Case& c : {Case{u"12", 5, u"dir_12_5.xstg"}, Case{u"0", 0x1F, u"dir_0_1F.xstg"},
                        Case{u"abc", 3, u"dir_abc_3.xstg"}, Case{u"..\\x", 3, u"dir_.._x_3.xstg"}}) {
    WString* made = nullptr;
    ASSERT_EQ(MakeItemFolderPath(kStoreKey, c.id, u".xstg", c.value, &made), S_OK);
    // The returned string belongs to the caller, so it is owned here at once and freed at the end
    // of each round.
    std::unique_ptr<WString> owned(made);
    EXPECT_EQ(std::u16string(made->GetText()), Path(u"Work\\MAPI\\{1a2b}\\") + c.name);
  }
}

// Every logon reserves its store's files again, and a directory's mirror is written only when
// its content changes: reserving a path that is still not made adds no line to the log.
TEST_F(DataFoldersTest, AStoreFileReservedAgainIsLoggedOnce) {
  // Reads the log back from its file with a separate parser instead of asking the core, and
  // compares paths without regard to case. A log that cannot be opened or loaded counts as 0 and
  // so fails the expected 1.
  auto entries = [](const WCHAR* path) {
    CFileLog parsed(GetSupportCore().GetPath(GetSupportCore()));
    int count = 0;
    if (!parsed.Open(CFileLog::OpenMode::kRead) || !parsed.Load()) return count;
    size_t cursor = 0;
    CFileInfo entry;
    while (parsed.NextEntry(&cursor, &entry)) count += _wcsicmp(entry.Path().c_str(), path) == 0 ? 1 : 0;
    return count;
  };
  WCHAR path[kPathChars];
  // Nothing is reset between rounds and the file is never made, so six reservations in a row have
  // to leave a single line.
  for (int logon = 0; logon < 3; ++logon) {
    ASSERT_EQ(ReserveStoreFilePath(kStoreKey, "dir_1_45.xstrm", path), S_OK);
    ASSERT_EQ(ReserveStoreFilePath(kStoreKey, "dir_1_45.xstrm", path), S_OK);
    EXPECT_EQ(entries(path), 1) << "logon " << logon;
  }
  WString* made = nullptr;
  // Id "1" with value 0x45 composes the very name reserved above, "dir_1_45.xstrm". The second way
  // of reaching the path must find the existing entry too.
  ASSERT_EQ(MakeItemFolderPath(kStoreKey, u"1", u".xstrm", 0x45, &made), S_OK);
  std::unique_ptr<WString> owned(made);
  EXPECT_EQ(std::u16string(made->GetText()), std::u16string(path));
  EXPECT_EQ(entries(path), 1);
  // Another store file is still logged on its own.
  WCHAR other[kPathChars];
  ASSERT_EQ(ReserveStoreFilePath(kStoreKey, "dir_2_3.xstrm", other), S_OK);
  EXPECT_EQ(entries(other), 1);
  EXPECT_EQ(entries(path), 1);
}

// A reservation of a file that is there skips its folders' look-ups; one whose file or folders
// are missing (another process cleaned the store up) makes the folders again and logs the file.
TEST_F(DataFoldersTest, AReservationMakesTheStoreFoldersOnlyWhereItsFileIsMissing) {
  struct Case {
    const char* name;     // the reserved file, each case its own so that the log tells them apart
    const char* present;  // made on the host first, relative to the data folder ('/' ends a folder)
    bool logged;
  };
  // A folder bearing the file's name does not count as the file, so the fourth case is still
  // logged. The last case finds the file under another case, as Windows would, and logs nothing.
  const Case cases[] = {
      {"dir_1_3.xstg", nullptr, true},
      {"dir_2_3.xstg", "Work/MAPI/", true},
      {"dir_3_3.xstg", "Work/MAPI/{1a2b}/", true},
      {"dir_4_3.xstg", "Work/MAPI/{1a2b}/dir_4_3.xstg/", true},
      {"dir_5_3.xstg", "Work/MAPI/{1a2b}/dir_5_3.xstg", false},
      {"dir_6_3.xstg", "Work/MAPI/{1a2b}/DIR_6_3.XSTG", false},
  };
  for (const Case& c : cases) {
    // Each case starts without any store folder. The log is not emptied along with it.
    std::filesystem::remove_all(HostPath("Work/MAPI"));
    if (c.present) {
      const std::string present(c.present);
      if (present.back() == '/') {
        std::filesystem::create_directories(HostPath(present));
      } else {
        Touch(present);
      }
    }
    WCHAR path[kPathChars] = u"stale";
    ASSERT_EQ(ReserveStoreFilePath(kStoreKey, c.name, path), S_OK) << c.name;
    // The path keeps the spelling that was asked for, even in the last case, where the host holds
    // the name in capitals.
    EXPECT_EQ(std::u16string(path), Path(u"Work\\MAPI\\{1a2b}\\") + FromUtf8(c.name)) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("Work/MAPI/{1a2b}"))) << c.name;
    EXPECT_EQ(Logged(path), c.logged) << c.name;
  }
}

TEST_F(DataFoldersTest, TemporaryFilesAreCreatedLoggedAndDiscarded) {
  WCHAR path[kPathChars];
  // Unlike the reserving functions, this one makes the file itself. The name starts with "VNC" in
  // the item folder.
  ASSERT_EQ(MakeTempFileInCache(path), S_OK);
  EXPECT_EQ(std::u16string(path).substr(0, ItemFolder().size() + 3), ItemFolder() + u"VNC");
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(Logged(path));
  {
    TempFile temp;
    // Once the path is set, the object is responsible for the file, which is gone after the scope
    // ends.
    ASSERT_EQ(temp.SetPath(path), 1);
  }
  EXPECT_FALSE(FileExists(path));
}

TEST_F(DataFoldersTest, ATemporaryFileThatCannotBeMadeFailsWithAnEmptyPath) {
  // A file where the item folder belongs: neither the folder nor a file in it can be made.
  Touch("Cache/MAPI/MS");
  WCHAR path[kPathChars];
  // A known non-zero first character shows that the failing call itself empties the path.
  path[0] = u'x';
  const HRESULT made = MakeTempFileInCache(path);
  EXPECT_TRUE(FAILED(made)) << std::hex << made;
  EXPECT_EQ(path[0], 0);
  // The one entry is the file staged above as "MS", so no temporary file was put one level higher
  // as a substitute.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(HostPath("Cache/MAPI")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DataFoldersTest, ReplaceExtensionKeepsTheFolderPart) {
  struct Case {
    const char* path;
    const char* result;
  };
  // Only a dot after the last backslash starts an extension: the one in "a.b" is ignored, and the
  // result gains ".txt" instead. With several dots only the last part is replaced, so "x.tar.gz"
  // becomes "x.tar.txt".
  for (const Case& c : {Case{"C:\\a.b\\c", "C:\\a.b\\c.txt"}, Case{"C:\\a.b\\c.doc", "C:\\a.b\\c.txt"},
                        Case{"name", "name.txt"}, Case{"x.tar.gz", "x.tar.txt"}}) {
    AString path;
    path.Assign(c.path);
    EXPECT_STREQ(ReplaceExtensionA(path, ".txt"), c.result);
  }
}

TEST_F(DataFoldersTest, WriteFileReplacesTheFile) {
  const std::u16string file = Touch("w/out.txt");
  AString text;
  text.Assign("hello");
  EXPECT_EQ(text.WriteFile(file.c_str()), S_OK);
  EXPECT_EQ(std::filesystem::file_size(HostPath("w/out.txt")), 5u);
  AString empty;
  // Writing an empty text still truncates the file, taking it from 5 bytes to 0; it must not be
  // skipped as having nothing to write.
  EXPECT_EQ(empty.WriteFile(file.c_str()), S_OK);
  EXPECT_EQ(std::filesystem::file_size(HostPath("w/out.txt")), 0u);
  // Every byte of the text is written, also past a zero.
  AString binary;
  // The length is passed explicitly, since a count up to the first zero would keep just 1 of the 3
  // bytes.
  binary.Append("a\0b", 3);
  EXPECT_EQ(binary.WriteFile(file.c_str()), S_OK);
  EXPECT_EQ(std::filesystem::file_size(HostPath("w/out.txt")), 3u);
  // A missing folder is reported and not made.
  EXPECT_EQ(text.WriteFile(Path(u"missing\\out.txt").c_str()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

// The clean-up takes a plain function, which cannot carry state of its own, so the calls are
// counted in a global that is set back to 0 for each case.
int g_attachmentCleanups = 0;
void CountAttachmentCleanup() { ++g_attachmentCleanups; }

TEST_F(DataFoldersTest, CleanLocalFilesUnderEachDelFlagsValue) {
  struct Case {
    DWORD flags;
    bool itemFileGone;
    bool storeFileGone;
  };
  // The two bits act independently: 0x8000 removes the logged file in the item folder and 0x1 the
  // one in the store's folder. With 0 both files stay. All three files are staged anew for each
  // case.
  for (const Case& c : {Case{0x8001, true, true}, Case{0x8000, true, false}, Case{0x1, false, true}, Case{0, false, false}}) {
    const std::u16string item = Touch("Cache/MAPI/MS/item.msg");
    const std::u16string store = Touch("Work/MAPI/{1a2b}/MS/store.msg");
    const std::u16string unlogged = Touch("Cache/MAPI/MS/unlogged.msg");
    GetSupportCore().Append(item.c_str(), u"VNCMS", 0);
    GetSupportCore().Append(store.c_str(), u"VNCMS.Webview", 0);
    g_attachmentCleanups = 0;
    CleanLocalFiles(kStoreKey, c.flags, CountAttachmentCleanup);
    EXPECT_EQ(!Exists("Cache/MAPI/MS/item.msg"), c.itemFileGone) << c.flags;
    EXPECT_EQ(!Exists("Work/MAPI/{1a2b}/MS/store.msg"), c.storeFileGone) << c.flags;
    EXPECT_TRUE(Exists("Cache/MAPI/MS/unlogged.msg"));
    EXPECT_TRUE(Exists("Cache/MAPI/MS"));  // folders stay
    // The attachment callback goes with the item files: it runs once when that flag is set and not
    // at all for the store's folder alone.
    EXPECT_EQ(g_attachmentCleanups, (c.flags & DELFLAGS_ITEM_FILES) ? 1 : 0);
  }
}

TEST_F(DataFoldersTest, GuardedTreeDeleteStaysInsideItsLocations) {
  Touch("Work/MAPI/S/a/b/file.txt");
  Touch("Work/MAPI/S/top.txt");
  std::filesystem::create_directories(HostPath("Work/MAPI/S/empty"));
  Touch("outside/keep.txt");
  std::filesystem::create_directory_symlink(HostPath("outside"), HostPath("Work/MAPI/S/link"));
  GuardedTreeDelete guard(GetSupportCore());
  LONG failures = 0;
  const std::u16string root = Path(u"Work\\MAPI");
  // With a last argument of 0 only folders that are already empty are removed; with 1, further
  // down, files go too and then the folders they leave empty.
  EXPECT_EQ(guard.DeleteTree(Path(u"Work\\MAPI\\S").c_str(), root.c_str(), &failures, 0), 1);
  EXPECT_FALSE(Exists("Work/MAPI/S/empty"));
  EXPECT_TRUE(Exists("Work/MAPI/S/a/b/file.txt"));  // files and the folders holding them stay
  EXPECT_EQ(guard.DeleteTree(Path(u"Work\\MAPI\\S").c_str(), root.c_str(), &failures, 1), 1);
  EXPECT_FALSE(Exists("Work/MAPI/S/a"));
  EXPECT_FALSE(Exists("Work/MAPI/S/top.txt"));
  EXPECT_TRUE(Exists("outside/keep.txt"));  // the link was not followed
  EXPECT_TRUE(std::filesystem::is_symlink(HostPath("Work/MAPI/S/link")));
  // Outside Work and Cache, or outside the root folder, nothing is touched.
  Touch("Logs/x/y.txt");
  // The folder lies within the root passed here, yet it is refused because that root is neither
  // under Work nor under Cache. Both conditions have to hold: the next case is under Work but
  // outside the root.
  EXPECT_EQ(guard.DeleteTree(Path(u"Logs").c_str(), Path(u"Logs").c_str(), &failures, 1), 0);
  EXPECT_TRUE(Exists("Logs/x/y.txt"));
  Touch("Work/other/z.txt");
  EXPECT_EQ(guard.DeleteTree(Path(u"Work\\other").c_str(), root.c_str(), &failures, 1), 0);
  EXPECT_TRUE(Exists("Work/other/z.txt"));
  // The name is judged as well as the folder: ".." is refused even where the folder is the root
  // itself.
  EXPECT_EQ(guard.CheckPath(Path(u"Work\\MAPI").c_str(), u"..", root.c_str()), 0);
}

// The clean-ups of a store never leave their folders: links in the middle or at the end of a
// logged path, trailing dots and blanks, case twins and a real folder "d " whose Windows
// spelling names a link all leave the outside folder as it was.
TEST_F(DataFoldersTest, CleanUpsNeverLeaveTheirFoldersThroughLinksOrOtherSpellings) {
  // Each tree gets its own outside folder, so that a change can be traced to the clean-up of the
  // items or to that of the store.
  const vntest::HostileTree items(HostPath("Cache/MAPI/MS"), Path(u"Cache\\MAPI\\MS"), HostPath("outside"));
  const vntest::HostileTree store(HostPath("Work/MAPI/{1a2b}/MS"), Path(u"Work\\MAPI\\{1a2b}\\MS"),
                                  HostPath("outside2"));
  // These two ordinary files must disappear. Without them the test would also pass if the clean-up
  // did nothing at all.
  const std::u16string item = Touch("Cache/MAPI/MS/SUB/item.msg");
  const std::u16string storeFile = Touch("Work/MAPI/{1a2b}/MS/SUB/store.msg");
  GetSupportCore().Append(item.c_str(), u"VNCMS", 0);
  GetSupportCore().Append(storeFile.c_str(), u"VNCMS", 0);
  for (const vntest::HostileTree* tree : {&items, &store}) {
    // The awkward spellings are entered in the log like real item files, so the clean-up meets
    // each of them as a path it is asked to delete.
    for (const std::u16string& path : tree->Paths()) GetSupportCore().Append(path.c_str(), u"VNCMS", 0);
  }
  // Taken after everything is staged and before the first clean-up, as the state that both ways of
  // deleting have to preserve.
  const std::string itemsOutside = items.OutsideState();
  const std::string storeOutside = store.OutsideState();
  CleanLocalFiles(kStoreKey, DELFLAGS_ITEM_FILES | DELFLAGS_STORE_FOLDER, nullptr);
  EXPECT_EQ(items.OutsideState(), itemsOutside);
  EXPECT_EQ(store.OutsideState(), storeOutside);
  EXPECT_FALSE(Exists("Cache/MAPI/MS/SUB/item.msg"));
  EXPECT_FALSE(Exists("Work/MAPI/{1a2b}/MS/SUB/store.msg"));

  GuardedTreeDelete guard(GetSupportCore());
  LONG failures = 0;
  guard.DeleteTree(Path(u"Work\\MAPI\\{1a2b}").c_str(), Path(u"Work\\MAPI").c_str(), &failures, 1);
  EXPECT_EQ(store.OutsideState(), storeOutside);
  EXPECT_GT(failures, 0);  // the links and the folders holding them stay
  EXPECT_TRUE(std::filesystem::is_symlink(HostPath("Work/MAPI/{1a2b}/MS/d")));
  // symlink_status looks at the link itself, so a link counts as present whatever has become of
  // its target.
  for (const char* name : {"SUB", "rolink", "filelink"}) {
    // A real folder is emptied and removed; links are left where they are.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(HostPath(std::string("Work/MAPI/{1a2b}/MS/") + name))),
              std::string(name) != "SUB")
        << name;
  }
}

// Under the usual umask every folder and file the system makes for a user's mail is the
// user's alone.
TEST_F(DataFoldersTest, FoldersAndFilesMadeForTheUserArePrivate) {
  // On its own this mask would give folders 755 and files 644, so the 700 and 600 expected below
  // can only come from the code that makes them.
  const mode_t saved = umask(022);
  WCHAR path[kPathChars];
  ASSERT_EQ(MakeTempFileInCache(path), S_OK);
  ASSERT_EQ(GetStoreLocalFolder(kStoreKey, path, 1), 0u);
  ASSERT_EQ(MakeItemFilePath(u"subject", u".msg", path, 0, 0, ITEM_FILE_MODE_BACKUP), S_OK);
  // MakeItemFilePath makes the backup folder but no file, so one is created here to see which
  // permissions CreateFileW gives it.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // The mask applies to the whole process and is put back before the checks.
  umask(saved);
  for (const char* folder : {"Cache/MAPI", "Cache/MAPI/MS", "Work/MAPI", "Work/MAPI/{1a2b}", "Work/MAPI/Backup"}) {
    EXPECT_EQ(std::filesystem::status(HostPath(folder)).permissions(), std::filesystem::perms::owner_all) << folder;
  }
  for (const auto& entry : std::filesystem::directory_iterator(HostPath("Cache/MAPI/MS"))) {
    EXPECT_EQ(entry.status().permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  for (const auto& entry : std::filesystem::directory_iterator(HostPath("Work/MAPI/Backup"))) {
    EXPECT_EQ(entry.status().permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST_F(DataFoldersTest, DirectoryTreesAndTheTraceFolder) {
  TFilenameString tree;
  tree.Assign(Path(u"t\\a\\b").c_str());
  // Makes every missing level, here "t", "a" and "b", in one call.
  EXPECT_EQ(tree.CreateDirectoryTree(), 1);
  EXPECT_TRUE(std::filesystem::is_directory(HostPath("t/a/b")));
  EXPECT_EQ(tree.IsExistingDirectory(), 1);
  tree.Assign((Path(u"t\\a") + u"\\").c_str());
  // A closing backslash does not keep an existing folder from being recognised.
  EXPECT_EQ(tree.IsExistingDirectory(), 1);
  TFilenameString temp;
  EXPECT_EQ(temp.SetToTempPath(), 1);
  TLogFilenameString trace;
  // Makes the whole chain of trace folders below Logs and leaves the string holding the full path
  // with the file name added.
  EXPECT_EQ(trace.SetToTraceFolder(u"dump.txt"), 1);
  EXPECT_EQ(std::u16string(trace.GetText()), Path(u"Logs\\CallTrace\\VNCMS\\MessageProcess\\dump.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(HostPath("Logs/CallTrace/VNCMS/MessageProcess")));
}

}  // namespace
