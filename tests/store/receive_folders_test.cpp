// The receive-folder file: the bytes of a new file, which entry answers a class, removing and
// appending, long classes, malformed files, what SetReceiveFolder keeps, the table of the
// entries in force, and the retry of a
// sharing violation that only the logon makes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage.h"
#include "store/receive_folders.h"
#include "server/entry_ids.h"
#include "tests/common/scratch_folder.h"
#include "tests/server/fake_descriptor_store.h"

namespace {

// Tests the receive-folder settings from both sides: through their calls, and through the raw
// bytes of the stream in a compound file. U32 and Entry compose bytes independently of the
// settings, WriteStream plants them and StreamBytes reads them back, while Set and Get go through
// the MAPI-style calls with entry identifiers of the fake store. OpenOrCreateAt has to name the
// file first, and a reset made through it stays pending until Settle. Both stream helpers close
// the file again, because it is opened exclusively and a handle left open would make the next
// access fail.
std::string U32(ULONG value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// The leading size counts what follows it, not its own four bytes: two size fields make 8, then
// each string with its NUL. Entry("IPM", "1-0.fld") stores 8 + 4 + 8 = 20 and is 24 bytes long,
// with the class at offset 8, the folder's size at 12 and the folder at 16; the tests patch bytes
// at these offsets.
std::string Entry(const std::string& className, const std::string& folder) {
  const std::string classBytes = className + '\0';
  const std::string folderBytes = folder + '\0';
  return U32(static_cast<ULONG>(8 + classBytes.size() + folderBytes.size())) +
         U32(static_cast<ULONG>(classBytes.size())) + classBytes + U32(static_cast<ULONG>(folderBytes.size())) +
         folderBytes;
}

class ReceiveFoldersTest : public ::testing::Test {
 protected:
  std::u16string Path() const { return scratch_(u"recfldr.stg"); }

  // The stream's bytes as the file holds them.
  std::string StreamBytes() {
    IStorage* storage = nullptr;
    EXPECT_EQ(StgOpenStorage(Path().c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &storage), S_OK);
    if (!storage) return {};
    IStream* stream = nullptr;
    EXPECT_EQ(storage->OpenStream(kReceiveFolderStreamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream),
              S_OK);
    std::string bytes;
    if (stream) {
      char chunk[256];
      ULONG read = 0;
      while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) bytes.append(chunk, read);
      stream->Release();
    }
    storage->Release();
    return bytes;
  }

  // A file whose stream holds exactly the bytes.
  void WriteStream(const std::string& bytes) {
    IStorage* storage = nullptr;
    // STGM_CREATE replaces the file the test had before, so no entry of its earlier content
    // remains. A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(StgCreateDocfile(Path().c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage),
              S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(kReceiveFolderStreamName, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                    0, &stream),
              S_OK);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    stream->Release();
    storage->Commit(STGC_DEFAULT);
    storage->Release();
  }

  std::array<BYTE, kEntryIdBytes> IdOf(const char* path) {
    std::array<BYTE, kEntryIdBytes> id{};
    EXPECT_EQ(BuildEntryId(path, store_.uid, id.data()), S_OK);
    return id;
  }

  HRESULT Set(const char* className, const char* path) {
    auto id = IdOf(path);
    return settings_.SetReceiveFolder(const_cast<LPSTR>(className), 0, kEntryIdBytes,
                                      reinterpret_cast<LPENTRYID>(id.data()));
  }

  // The folder path and explicit class GetReceiveFolder answers.
  HRESULT Get(const char* className, std::string* path, std::string* explicitClass, ULONG flags = 0) {
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    LPSTR found = nullptr;
    // A failure returns at once and leaves the caller's strings as they were, so a test must check
    // the result before it looks at them. On success the identifier and the class are two separate
    // buffers, each freed on its own.
    const HRESULT result = settings_.GetReceiveFolder(const_cast<LPSTR>(className), flags, &cb, &id, &found);
    if (FAILED(result)) return result;
    EXPECT_EQ(cb, kEntryIdBytes);
    EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(id) + kEntryIdUidOffset, store_.uid, kEntryIdUidBytes), 0);
    *path = reinterpret_cast<const char*>(id) + kEntryIdPathOffset;
    if (flags & MAPI_UNICODE) {
      std::u16string wide(reinterpret_cast<const char16_t*>(found));
      *explicitClass = std::string(wide.begin(), wide.end());
    } else {
      *explicitClass = found;
    }
    MAPIFreeBuffer(id);
    MAPIFreeBuffer(found);
    return S_OK;
  }

  vntest::ScratchFolder scratch_{"recfldr"};
  // Declared before settings_, which is given its address: members are built in this order and
  // destroyed in reverse, so the store outlives its user. Its uid is also what identifiers are
  // built with and checked against.
  vntest::FakeDescriptorStore store_;
  ReceiveFolderSettings settings_{&store_};
};

TEST_F(ReceiveFoldersTest, NewFileHoldsTheDefaultEntryAndAnswersTheRoot) {
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  // One entry, 23 bytes in all: the count 1, the entry size 15 = 8 + 1 + 6, an empty class of one
  // NUL byte, and the six bytes of "0.fld" with its NUL.
  const std::string expected = U32(1) + U32(15) + U32(1) + std::string(1, '\0') + U32(6) + std::string("0.fld\0", 6);
  EXPECT_EQ(StreamBytes(), expected);

  std::string path, found;
  ASSERT_EQ(Get("IPM.Note", &path, &found), S_OK);
  EXPECT_EQ(path, "0.fld");
  EXPECT_EQ(found, "");
  // An existing file is kept as it is; createNew starts it again.
  ASSERT_EQ(Set("IPM.Note", "5-0.fld"), S_OK);
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  ASSERT_EQ(Get("IPM.Note", &path, &found), S_OK);
  EXPECT_EQ(path, "5-0.fld");
  // Started again, the settings answer the default entry at once; the file takes it when
  // the reset settles.
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 1), S_OK);
  ASSERT_EQ(Get("IPM.Note", &path, &found), S_OK);
  EXPECT_EQ(path, "0.fld");
  ASSERT_EQ(settings_.Settle(), S_OK);
  EXPECT_EQ(StreamBytes(), expected);
}

TEST_F(ReceiveFoldersTest, WhatTheFileHoldsAlreadyIsNotWrittenAgain) {
  const std::string host = scratch_.hostPath("recfldr.stg");
  // Set back to an old time, so that a write within the same clock tick still shows.
  const auto age = [&] {
    // One fixed second in the past, 1000000000, serves as the mark; a different modification time
    // afterwards means that the file was written.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old, 0), 0);
  };
  const auto modified = [&] {
    struct stat info {};
    EXPECT_EQ(stat(host.c_str(), &info), 0);
    return info.st_mtim.tv_sec;
  };
  // As a logon leaves it: started again, then the Inbox made the default folder.
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 1), S_OK);
  ASSERT_EQ(Set("", "5.fld"), S_OK);
  ASSERT_EQ(settings_.Settle(), S_OK);
  const std::string logonResult = StreamBytes();
  // The first 4 + 19 = 23 bytes are the count and the default entry of the reset. Setting the
  // empty class appends a second entry behind it instead of overwriting the folder in place.
  EXPECT_EQ(logonResult.substr(4 + Entry("", "0.fld").size()), Entry("", "5.fld"));
  age();

  struct Case {
    const char* name;
    std::function<void()> steps;
    bool written;
    const char* defaultFolder;
  };
  // A reset followed by 5.fld arrives at the bytes the file holds already, so neither step may
  // write on the way: writing the default first and 5.fld after it would give the same bytes but a
  // new time. With 6.fld, or with no setting at all, the result differs and must have reached the
  // file when Settle returns.
  const Case cases[] = {
      {"the same logon again",
       [&] {
         ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 1), S_OK);
         ASSERT_EQ(Set("", "5.fld"), S_OK);
         ASSERT_EQ(settings_.Settle(), S_OK);
       },
       false, "5.fld"},
      {"the folder a class names already", [&] { ASSERT_EQ(Set("", "5.fld"), S_OK); }, false, "5.fld"},
      {"a logon whose Inbox moved",
       [&] {
         ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 1), S_OK);
         ASSERT_EQ(Set("", "6.fld"), S_OK);
         ASSERT_EQ(settings_.Settle(), S_OK);
       },
       true, "6.fld"},
      {"a reset no setting followed",
       [&] {
         ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 1), S_OK);
         ASSERT_EQ(settings_.Settle(), S_OK);
       },
       true, "0.fld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the logon's bytes, whatever the one before left. Rewriting them stamps
    // a new time, so the ageing comes after it and directly before the steps.
    WriteStream(logonResult);
    ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
    age();
    c.steps();
    EXPECT_EQ(modified() != 1000000000, c.written);
    EXPECT_EQ(StreamBytes() == logonResult, !c.written);
    std::string path, found;
    ASSERT_EQ(Get("IPM.Note", &path, &found), S_OK);
    EXPECT_EQ(path, c.defaultFolder);
  }
}

TEST_F(ReceiveFoldersTest, TheEntryWhoseComponentsAllLeadTheClassWins) {
  // Two entries name IPM, and IPM.NOTE stands before the longer IPM.NOTE.A, so order in the file
  // and length of match can be told apart: the longest match wins wherever it stands, and between
  // equal classes the earlier entry does, 2-0.fld rather than 4-0.fld.
  WriteStream(U32(6) + Entry("", "0.fld") + Entry("IPM.NOTE", "1-0.fld") + Entry("IPM", "2-0.fld") +
              Entry("IPM.NOTE.A", "3-0.fld") + Entry("IPM", "4-0.fld") + Entry("IPM.POST.LONGER.THAN", "6-0.fld"));
  settings_.OpenOrCreateAt(Path().c_str(), 0);
  struct Case {
    const char* request;
    const char* folder;
    const char* entryClass;
  };
  const Case cases[] = {
      {"IPM.NOTE", "1-0.fld", "IPM.NOTE"},
      {"IPM.NOTE.B", "1-0.fld", "IPM.NOTE"},    // IPM.NOTE.A does not lead IPM.NOTE.B
      {"IPM.NOTE.A", "3-0.fld", "IPM.NOTE.A"},  // the longest match
      {"IPM.NOTE.A.X", "3-0.fld", "IPM.NOTE.A"},
      {"IPM.NOTEX", "2-0.fld", "IPM"},  // components compare whole
      {"IPM.POST", "2-0.fld", "IPM"},   // an entry longer than the class never matches; the earlier IPM wins
      {"IPM", "2-0.fld", "IPM"},
      {"REPORT.IPM.NOTE", "0.fld", ""},  // the default last
      {"", "0.fld", ""},
  };
  for (const Case& c : cases) {
    ReceiveFolderEntry entry;
    ASSERT_EQ(settings_.FindReceiveFolder(c.request, &entry), S_OK) << c.request;
    EXPECT_EQ(entry.folderPath, c.folder) << c.request;
    EXPECT_EQ(entry.className, c.entryClass) << c.request;
  }
  // Without the default entry an unmatched class finds nothing.
  WriteStream(U32(1) + Entry("IPM.NOTE", "1-0.fld"));
  ReceiveFolderEntry entry;
  EXPECT_EQ(settings_.FindReceiveFolder("IPM.POST", &entry), MAPI_E_NOT_FOUND);
}

TEST_F(ReceiveFoldersTest, SettingAClassAgainMarksTheOldEntryRemovedAndAppends) {
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  ASSERT_EQ(Set("IPM.Note", "7-0.fld"), S_OK);
  std::string path, found;
  ASSERT_EQ(Get("IPM.Note.Phone", &path, &found), S_OK);
  EXPECT_EQ(path, "7-0.fld");
  EXPECT_EQ(found, "IPM.NOTE");
  // The wide form answers the class as UTF-16.
  ASSERT_EQ(Get(reinterpret_cast<const char*>(u"IPM.Note"), &path, &found, MAPI_UNICODE), S_OK);
  EXPECT_EQ(found, "IPM.NOTE");

  // Classes are folded to upper case, so ipm.note replaces the entry that IPM.Note made instead of
  // standing beside it.
  ASSERT_EQ(Set("ipm.note", "8-0.fld"), S_OK);
  const std::string bytes = StreamBytes();
  ULONG count = 0;
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(count, 3u);
  const std::string first = Entry("IPM.NOTE", "7-0.fld");
  // The old entry begins after the count and the 19-byte default entry, at 4 + 19 = 23, and its
  // class size lies at 27. Removal zeroes that field: from offset 31 on, the old class and folder
  // bytes are still there, followed by the new entry. So the count is 3 although two entries are
  // in force.
  const size_t at = 4 + Entry("", "0.fld").size();
  ULONG classSize = 1;
  std::memcpy(&classSize, bytes.data() + at + 4, 4);
  EXPECT_EQ(classSize, 0u);
  EXPECT_EQ(bytes.substr(at + 8), first.substr(8) + Entry("IPM.NOTE", "8-0.fld"));
  ASSERT_EQ(Get("IPM.NOTE", &path, &found), S_OK);
  EXPECT_EQ(path, "8-0.fld");
}

TEST_F(ReceiveFoldersTest, ClassesAreCutTo79Characters) {
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  // Of the 9 + 91 = 100 characters 79 are kept, 80 bytes with the NUL. The request below has 79 +
  // 3 characters and must be cut in the same way before it is compared; otherwise its last
  // component would end in yyy and not match whole.
  const std::string longClass = "IPM.NOTE." + std::string(91, 'x');
  ASSERT_EQ(longClass.size(), 100u);
  ASSERT_EQ(Set(longClass.c_str(), "9-0.fld"), S_OK);
  std::string path, found;
  ASSERT_EQ(Get((longClass.substr(0, 79) + "yyy").c_str(), &path, &found), S_OK);
  EXPECT_EQ(path, "9-0.fld");
  std::string upper = longClass.substr(0, 79);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(found, upper);
}

TEST_F(ReceiveFoldersTest, MalformedFilesAreCorrupt) {
  const std::string good = Entry("IPM", "1-0.fld");
  // A class must hold exactly one NUL, as its last byte. In the 24-byte entry, offset 9 is the P
  // of IPM and offset 11 the NUL that ends it, so the two patches break one half of the rule each.
  std::string nulInside = Entry("IPM", "1-0.fld");
  nulInside[9] = '\0';  // "I\0M\0"
  std::string noNul = Entry("IPM", "1-0.fld");
  noNul[11] = 'X';
  const std::string longClass = Entry(std::string(80, 'A'), "1-0.fld");  // 81 bytes with its NUL
  const std::string cases[] = {
      std::string("\x01\x00", 2),                                     // no whole count
      U32(2) + good,                                                 // the count promises more
      U32(1) + U32(500) + good.substr(4),                            // an entry past the stream
      U32(1) + good.substr(0, 4) + U32(200) + good.substr(8),        // a class past its entry
      U32(1) + nulInside,                                            //
      U32(1) + noNul,                                                //
      U32(1) + longClass,                                            //
      U32(1) + U32(2) + U32(0),                                      // a removed entry smaller than its field
      U32(1) + good.substr(0, 12) + U32(99) + good.substr(16),      // a folder past its entry
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteStream(cases[i]);
    settings_.OpenOrCreateAt(Path().c_str(), 0);
    ReceiveFolderEntry entry;
    // Looking up and setting must both refuse: an entry appended behind sizes that cannot be
    // followed could not be found again.
    EXPECT_EQ(settings_.FindReceiveFolder("IPM.NOTE", &entry), MAPI_E_CORRUPT_DATA) << "case " << i;
    EXPECT_EQ(settings_.SetEntry("IPM", "2-0.fld"), MAPI_E_CORRUPT_DATA) << "case " << i;
  }
  // A removed entry's class bytes are skipped by its size alone.
  WriteStream(U32(2) + good.substr(0, 4) + U32(0) + good.substr(8) + Entry("IPM", "3-0.fld"));
  // The first entry's size still says 20, so the next one begins at 4 + 24 = 28. Walking it by the
  // zeroed class size would take the text "IPM" for the folder's size.
  ReceiveFolderEntry entry;
  ASSERT_EQ(settings_.FindReceiveFolder("IPM.NOTE", &entry), S_OK);
  EXPECT_EQ(entry.folderPath, "3-0.fld");
}

TEST_F(ReceiveFoldersTest, SetReceiveFolderKeepsOnlyAFolderOfThisStore) {
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  auto good = IdOf("4-0.fld");
  auto otherUid = good;
  otherUid[kEntryIdUidOffset] ^= 0xFF;
  auto kindTwo = good;
  kindTwo[kEntryIdKindOffset] = 2;
  auto unterminated = good;
  // Filled to the last byte, the path has no NUL inside the identifier; reading it as a string
  // would run past the end.
  std::memset(unterminated.data() + kEntryIdPathOffset, 'a', kEntryIdBytes - kEntryIdPathOffset);
  auto emptyPath = good;
  emptyPath[kEntryIdPathOffset] = 0;
  struct Case {
    const char* what;
    LPSTR className;
    ULONG cb;
    BYTE* id;
    HRESULT expected;
  };
  char note[] = "IPM.Note";
  char empty[] = "";
  // Without an identifier the answer depends on the class: null or empty gives E_FAIL, a named
  // class MAPI_E_INVALID_ENTRYID. In the 64-byte case the buffer itself is whole and only the
  // stated length is wrong.
  const Case cases[] = {
      {"no identifier, no class", nullptr, 0, nullptr, E_FAIL},
      {"no identifier, empty class", empty, 0, nullptr, E_FAIL},
      {"no identifier", note, 0, nullptr, MAPI_E_INVALID_ENTRYID},
      {"64 bytes", note, 64, good.data(), MAPI_E_INVALID_ENTRYID},
      {"another store", note, kEntryIdBytes, otherUid.data(), MAPI_E_INVALID_ENTRYID},
      {"kind 2", note, kEntryIdBytes, kindTwo.data(), MAPI_E_INVALID_ENTRYID},
      {"no NUL", note, kEntryIdBytes, unterminated.data(), MAPI_E_INVALID_ENTRYID},
      {"empty path", note, kEntryIdBytes, emptyPath.data(), MAPI_E_INVALID_ENTRYID},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings_.SetReceiveFolder(c.className, 0, c.cb, reinterpret_cast<LPENTRYID>(c.id)), c.expected)
        << c.what;
  // Nothing was written.
  EXPECT_EQ(StreamBytes().substr(0, 4), U32(1));
  // A null class means IPM.Note.
  EXPECT_EQ(settings_.SetReceiveFolder(nullptr, 0, kEntryIdBytes, reinterpret_cast<LPENTRYID>(good.data())), S_OK);
  std::string path, found;
  ASSERT_EQ(Get(nullptr, &path, &found), S_OK);
  EXPECT_EQ(path, "4-0.fld");
  EXPECT_EQ(found, "IPM.NOTE");
}

TEST_F(ReceiveFoldersTest, OnlyTheLogonWaitsForAFileInUse) {
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  IStorage* holder = nullptr;
  ASSERT_EQ(StgOpenStorage(Path().c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &holder), S_OK);
  ReceiveFolderEntry entry;
  EXPECT_EQ(settings_.FindReceiveFolder("IPM", &entry), STG_E_SHAREVIOLATION);
  EXPECT_EQ(settings_.SetEntry("IPM", "2-0.fld"), STG_E_SHAREVIOLATION);

  // The logon's check retries while the other holder lets go within the retries.
  std::thread release([holder] {
    // The retries of the opening below have to outlast these 1500 ms, or it fails with the sharing
    // violation.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder->Release();
  });
  ReceiveFolderSettings atLogon(&store_);
  // EXPECT rather than ASSERT: leaving the test before the join would destroy a thread object that
  // is still joinable, which ends the process.
  EXPECT_EQ(atLogon.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  release.join();
  EXPECT_EQ(atLogon.FindReceiveFolder("IPM", &entry), S_OK);
}

// The table lists every entry in force once, in the file's order, each row naming its class
// and the identifier of its folder; both widths of the class.
TEST_F(ReceiveFoldersTest, TheTableListsEveryEntryInForceWithItsFolder) {
  // The settings leave four entries in the file: the default, the removed 4-0.fld, 5-0.fld and
  // 6-0.fld. The table shows three of them, and IPM.NOTE comes last because its replacement was
  // appended.
  ASSERT_EQ(settings_.OpenOrCreateAt(Path().c_str(), 0), S_OK);
  ASSERT_EQ(Set("IPM.Note", "4-0.fld"), S_OK);
  ASSERT_EQ(Set("IPM.Post", "5-0.fld"), S_OK);
  ASSERT_EQ(Set("IPM.Note", "6-0.fld"), S_OK);  // replaces the first
  for (const ULONG flags : {0u, static_cast<ULONG>(MAPI_UNICODE)}) {
    SCOPED_TRACE(flags);
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(settings_.GetReceiveFolderTable(flags, &table), S_OK);
    ASSERT_NE(table, nullptr);
    const ULONG classTag = flags ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A;
    // The first tag is only a placeholder for the width under test. Rows answer in the order of
    // the requested tags, which the fixed indices below rely on.
    SizedSPropTagArray(4, columns) = {4, {PR_MESSAGE_CLASS_A, PR_ENTRYID, PR_RECORD_KEY, PR_INSTANCE_KEY}};
    columns.aulPropTag[0] = classTag;
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    std::vector<std::string> seen;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue* row = rows->aRow[i].lpProps;
      ASSERT_EQ(row[0].ulPropTag, classTag);
      std::string className;
      if (flags) {
        const std::u16string wide(reinterpret_cast<const char16_t*>(row[0].Value.lpszW));
        className.assign(wide.begin(), wide.end());
      } else {
        className = row[0].Value.lpszA;
      }
      ASSERT_EQ(row[1].ulPropTag, PR_ENTRYID);
      ASSERT_EQ(row[1].Value.bin.cb, kEntryIdBytes);
      EXPECT_EQ(std::memcmp(row[1].Value.bin.lpb + kEntryIdUidOffset, store_.uid, kEntryIdUidBytes), 0);
      ASSERT_EQ(row[2].ulPropTag, PR_RECORD_KEY);
      EXPECT_EQ(std::memcmp(row[2].Value.bin.lpb, row[1].Value.bin.lpb, kEntryIdBytes), 0);
      EXPECT_EQ(row[3].ulPropTag, PR_INSTANCE_KEY);
      seen.push_back(className + " " + reinterpret_cast<const char*>(row[1].Value.bin.lpb + kEntryIdPathOffset));
    }
    FreeProws(rows);
    table->Release();
    EXPECT_EQ(seen, (std::vector<std::string>{" 0.fld", "IPM.POST 5-0.fld", "IPM.NOTE 6-0.fld"}));
  }
  // A start value other than null shows that the failing call itself sets the output to null.
  LPMAPITABLE none = reinterpret_cast<LPMAPITABLE>(1);
  ReceiveFolderSettings unopened(&store_);
  EXPECT_EQ(unopened.GetReceiveFolderTable(0, &none), E_UNEXPECTED);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
