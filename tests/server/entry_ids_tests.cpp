// Entry identifiers of every object kind: built, parsed back and compared; identifiers that
// callers pass in (wrapped, short, hostile); attachment and recipient numbers at the limits;
// the view-definition file name, which any MAPI caller chooses.
#include "server/entry_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "server/object_numbers.h"
#include "support/data_folders.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::PathOf;

constexpr BYTE kUid[kEntryIdUidBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<BYTE> EntryIdOf(const char* path) {
  std::vector<BYTE> id(kEntryIdBytes);
  EXPECT_EQ(BuildEntryId(path, kUid, id.data()), S_OK);
  return id;
}

// Each path goes through BuildEntryId and is read back in two ways: by PathOf as plain text and by
// MAPIObjectStorePath as parsed parts. The record number is the first number of the path, so
// "12-5-0.msg" gives 12, while the store's path has no number and gives 0.
TEST(EntryIdTest, LayoutOfEveryObjectKindAndItsPathReadBack) {
  struct Case {
    const char* path;
    ULONG type;
    ULONG record;
    const char* parent;
  };
  // A parent path drops the child's first number and takes the extension of the containing kind:
  // "13-5-0.ams" lies in "5-0.fld", "786435-12-5-0.att" in "12-5-0.msg". The attachment's number
  // is 12 * 65536 + 3 = 786435, so its upper half repeats the message number. A null parent skips
  // the check.
  const Case cases[] = {
      {"vncms.prp", kObjectTypeStore, 0, nullptr},
      {"0.fld", kObjectTypeFolder, 0, ""},
      {"5-0.fld", kObjectTypeFolder, 5, "0.fld"},
      {"12-5-0.msg", kObjectTypeMessage, 12, "5-0.fld"},
      {"13-5-0.ams", kObjectTypeAssociatedMessage, 13, "5-0.fld"},
      {"786435-12-5-0.att", kObjectTypeAttachment, 786435, "12-5-0.msg"},
      {"786436-12-5-0.rcp", kObjectTypeRecipient, 786436, "12-5-0.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<BYTE> id = EntryIdOf(c.path);
    ULONG flags = 0xFFFFFFFF;
    std::memcpy(&flags, id.data(), sizeof(flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(std::memcmp(id.data() + kEntryIdUidOffset, kUid, sizeof(kUid)), 0);
    EXPECT_EQ(EntryIdKind(id.data()), kEntryIdKindProvider);
    EXPECT_EQ(PathOf(id.data()), c.path);
    EXPECT_EQ(RecordNumberOfEntryId(id.data()), c.record);
    MAPIObjectStorePath path(id.data());
    EXPECT_EQ(path.GetObjectType(), c.type);
    if (c.parent) {
      EXPECT_EQ(std::string(path.MakeParentPath()), c.parent);
    }
    // The rest of the path field stays zero, so equal objects compare equal byte for byte.
    for (size_t i = kEntryIdPathOffset + std::strlen(c.path); i < kEntryIdBytes; ++i) ASSERT_EQ(id[i], 0) << i;
    EXPECT_EQ(id, EntryIdOf(c.path));
    EXPECT_NE(id, EntryIdOf("6-0.fld"));
  }
}

TEST(EntryIdTest, PathsAreLowerCasedAndLimitedTo127Characters) {
  EXPECT_EQ(PathOf(EntryIdOf("5-0.FLD").data()), "5-0.fld");
  // Filled with 0xEE so that a zeroed buffer can't supply a terminator that BuildEntryId forgot;
  // PathOf would then run on past the longest path.
  std::vector<BYTE> id(kEntryIdBytes, 0xEE);
  const std::string longest(kObjectPathMaxChars, '1');
  ASSERT_EQ(BuildEntryId(longest.c_str(), kUid, id.data()), S_OK);
  EXPECT_EQ(PathOf(id.data()), longest);
  const std::string tooLong(kObjectPathMaxChars + 1, '1');
  // Made dirty again before the refusal. A path of 128 characters returns E_HANDLE, yet the buffer
  // must come back with its kind set and an empty path, not with what was there before.
  std::fill(id.begin(), id.end(), 0xEE);
  EXPECT_EQ(BuildEntryId(tooLong.c_str(), kUid, id.data()), E_HANDLE);
  EXPECT_EQ(EntryIdKind(id.data()), kEntryIdKindProvider);
  EXPECT_EQ(PathOf(id.data()), "");
}

// A child path is the number, a hyphen and the parent's path. A passed extension replaces the
// parent's, a null one keeps it: 9 below "5-0.fld" gives "9-5-0.fld", 12 with ".msg" gives
// "12-5-0.msg".
TEST(EntryIdTest, ChildPathsOfFoldersMessagesAndViews) {
  char path[kObjectPathBytes];
  ASSERT_EQ(ComposeChildPath(9, "5-0.fld", nullptr, path), S_OK);
  EXPECT_STREQ(path, "9-5-0.fld");
  ASSERT_EQ(ComposeChildPath(12, "5-0.fld", ".msg", path), S_OK);
  EXPECT_STREQ(path, "12-5-0.msg");
  ASSERT_EQ(ComposeChildPath(4294967295u, "5-0.fld", ".ams", path), S_OK);
  EXPECT_STREQ(path, "4294967295-5-0.ams");
  EXPECT_EQ(ComposeChildPath(1, "nodot", ".msg", path), E_HANDLE);
  // A folder whose child path would have 128 characters.
  const std::string deep = std::string(kObjectPathMaxChars - 5, '7') + ".fld";
  // 122 sevens and ".fld" make 126 characters, and "1-" brings them to 128, one more than allowed.
  // The buffer still holds an earlier path, so the empty string checked next shows that a failure
  // clears it.
  EXPECT_EQ(ComposeChildPath(1, deep.c_str(), nullptr, path), E_HANDLE);
  EXPECT_STREQ(path, "");
  // One character less fits exactly; so does the longest number with an extension in place
  // of the stem's.
  const std::string fitting = std::string(kObjectPathMaxChars - 6, '7') + ".fld";
  ASSERT_EQ(ComposeChildPath(1, fitting.c_str(), nullptr, path), S_OK);
  EXPECT_EQ(path, "1-" + fitting);
  const std::string longest = std::string(kObjectPathMaxChars - 15, '7') + ".fld";
  ASSERT_EQ(ComposeChildPath(4294967295u, longest.c_str(), ".msg", path), S_OK);
  EXPECT_EQ(path, "4294967295-" + std::string(kObjectPathMaxChars - 15, '7') + ".msg");
  EXPECT_EQ(ComposeChildPath(4294967295u, ("7" + longest).c_str(), ".msg", path), E_HANDLE);
  ASSERT_EQ(ComposeViewDefinitionPath("5-0.fld", "col", path), S_OK);
  EXPECT_STREQ(path, "0-5-0.col.vdm");
}

// The cache name the round trip gives: the child's path, its identifier, the name read back
// from that identifier (E_INVALIDARG where the reading refuses the path).
HRESULT RoundTripObjectName(ULONG number, const char* folderPath, const char* extension, std::string* name) {
  char path[kObjectPathBytes];
  if (HRESULT hr = ComposeChildPath(number, folderPath, extension, path); FAILED(hr)) return hr;
  std::vector<BYTE> id(kEntryIdBytes);
  if (HRESULT hr = BuildEntryId(path, kUid, id.data()); FAILED(hr)) return hr;
  MAPIObjectStorePath read(id.data());
  const char* made = read.MakeObjectName();
  if (!made) return E_INVALIDARG;
  *name = made;
  return S_OK;
}

// ChildObjectNamer has to agree with RoundTripObjectName in result and text, refusals included;
// otherwise one child would get two names, depending on the way taken.
TEST(EntryIdTest, ChildNamesWrittenDirectlyAreTheRoundTripsNames) {
  struct Case {
    const char* what;
    ULONG number;
    const char* folderPath;
    const char* extension;
    HRESULT result;
    const char* name;  // null: no name
  };
  // 124 characters, and "99999-" adds 6, which is over the limit of 127. Name must refuse such a
  // path even though the name alone, "99999.msg", would be short.
  const std::string longStem = std::string(120, '7') + ".fld";
  const std::string fitsMessage = std::string(kObjectPathMaxChars - 15, '7') + ".fld";  // 127 with 10 digits
  const std::string oneOver = "7" + fitsMessage;
  const std::string fitsFolder = std::string(kObjectPathMaxChars - 6, '7') + ".fld";  // 127 with "1-"
  // The upper half of a member's number holds only the low 16 bits of its message number. Messages
  // 12 and 65548 (65536 + 12) both lead to 786435 for member 3, so below a message above 65535 the
  // name carries the message number too: "786435-65548.rcp". A message number that doesn't fit in
  // 32 bits adds nothing, as "1.att" shows.
  const Case cases[] = {
      {"message 0", 0, "5-0.fld", ".msg", S_OK, "0.msg"},
      {"message 12", 12, "5-0.fld", ".msg", S_OK, "12.msg"},
      {"below a deep folder", 12, "9-7-5-0.fld", ".msg", S_OK, "12.msg"},
      {"associated message", 13, "5-0.fld", ".ams", S_OK, "13.ams"},
      {"subfolder", 9, "5-0.fld", nullptr, S_OK, "9.fld"},
      {"subfolder of the root", 1, "0.fld", nullptr, S_OK, "1.fld"},
      {"a folder path with a long extension", 9, "5-0.abcdefghijklmnop", nullptr, S_OK, "9.abcdefghijklmnop"},
      {"a stem with a second dot", 12, "5-0.col.fld", ".msg", S_OK, "12.col.msg"},
      {"a folder path without a dot", 7, "abc", nullptr, S_OK, "7"},
      {"upper case is lowered", 7, "5-0.FLD", nullptr, S_OK, "7.fld"},
      {"attachment of message 12", 786435, "12-5-0.msg", ".att", S_OK, "786435.att"},
      {"recipient of message 65535", 4294967295u, "65535-5-0.msg", ".rcp", S_OK, "4294967295.rcp"},
      {"attachment of message 65536 keeps it", 1, "65536-5-0.msg", ".att", S_OK, "1-65536.att"},
      {"recipient of message 65548 keeps it", 786435, "65548-5-0.msg", ".rcp", S_OK, "786435-65548.rcp"},
      {"member of a message beyond 32 bits", 1, "99999999999-5-0.msg", ".att", S_OK, "1.att"},
      {"the longest path", 4294967295u, fitsMessage.c_str(), ".msg", S_OK, "4294967295.msg"},
      {"the longest folder path", 1, fitsFolder.c_str(), nullptr, S_OK, "1.fld"},
      {"one character over", 4294967295u, oneOver.c_str(), ".msg", E_HANDLE, nullptr},
      {"a long stem with a long number", 99999, longStem.c_str(), ".msg", E_HANDLE, nullptr},
      {"a folder path without an extension", 1, "nodot", ".msg", E_HANDLE, nullptr},
      {"a character the identifier refuses", 12, "5-0 x.fld", ".msg", E_INVALIDARG, nullptr},
      {"a separator in the folder path", 12, "5-0/..fld", nullptr, E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string roundTrip;
    ASSERT_EQ(RoundTripObjectName(c.number, c.folderPath, c.extension, &roundTrip), c.result);
    char name[kObjectPathBytes];
    ASSERT_EQ(ChildObjectNamer(c.folderPath, c.extension).Name(c.number, name), c.result);
    if (!c.name) continue;
    EXPECT_EQ(roundTrip, c.name);
    EXPECT_STREQ(name, c.name);
  }
  // Every digit count, each on both sides of its boundary, by namers kept across numbers as a
  // sync keeps its folder's, and by one for the members of a message of that number (wide
  // from 65,536 on).
  const std::pair<const char*, const char*> kept[] = {{"5-0.fld", ".msg"}, {"5-0.fld", ".ams"}, {"5-0.fld", nullptr}};
  const ChildObjectNamer keptNamers[] = {{kept[0].first, kept[0].second},
                                         {kept[1].first, kept[1].second},
                                         {kept[2].first, kept[2].second}};
  // Counted in 64 bits: after 1000000000 the bound becomes 10000000000 and ends the loop, while a
  // ULONG would wrap round and never exceed the limit. For bound 10 the three numbers are 9, 10
  // and 99; for the last bound the third is capped at 4294967295.
  for (ULONGLONG bound = 1; bound <= 0xFFFFFFFFull; bound *= 10) {
    for (const ULONGLONG wide : {bound - 1, bound, std::min<ULONGLONG>(bound * 10 - 1, 0xFFFFFFFFull)}) {
      const ULONG number = static_cast<ULONG>(wide);
      SCOPED_TRACE(number);
      char name[kObjectPathBytes];
      std::string roundTrip;
      for (size_t i = 0; i < std::size(kept); ++i) {
        ASSERT_EQ(RoundTripObjectName(number, kept[i].first, kept[i].second, &roundTrip), S_OK);
        ASSERT_EQ(keptNamers[i].Name(number, name), S_OK);
        EXPECT_EQ(name, roundTrip);
      }
      // The same number serves as message and as member, so from 65536 on the name takes its
      // longer form: 100000 gives "100000-100000.att".
      const std::string messagePath = std::to_string(number) + "-5-0.msg";
      ASSERT_EQ(RoundTripObjectName(number, messagePath.c_str(), ".att", &roundTrip), S_OK);
      ASSERT_EQ(ChildObjectNamer(messagePath.c_str(), ".att").Name(number, name), S_OK);
      EXPECT_EQ(name, roundTrip);
    }
  }
}

// BuildChildEntryId puts the low 16 bits of the message number above the child's own 16 bits:
// message 65548 keeps 12, and 12 * 65536 + 3 = 786435. The full message number still follows in
// the path, which keeps 65548 apart from 12.
TEST(EntryIdTest, AttachmentAndRecipientNumbersAreComposedIn32Bits) {
  struct Case {
    const char* what;
    const char* messagePath;
    ULONG own;
    ULONG type;
    HRESULT result;
    const char* path;
  };
  const Case cases[] = {
      {"attachment 3 of message 12", "12-5-0.msg", 3, kObjectTypeAttachment, S_OK, "786435-12-5-0.att"},
      {"recipient 1 of message 12", "12-5-0.msg", 1, kObjectTypeRecipient, S_OK, "786433-12-5-0.rcp"},
      {"the largest message number", "65535-5-0.msg", 0xFFFF, kObjectTypeAttachment, S_OK, "4294967295-65535-5-0.att"},
      {"message 65536 keeps its low 16 bits", "65536-5-0.msg", 1, kObjectTypeAttachment, S_OK, "1-65536-5-0.att"},
      {"message 65548 numbers as message 12", "65548-5-0.msg", 3, kObjectTypeRecipient, S_OK, "786435-65548-5-0.rcp"},
      {"a message number beyond 32 bits", "99999999999-5-0.msg", 1, kObjectTypeRecipient, E_HANDLE, nullptr},
      {"a path without an extension", "12", 1, kObjectTypeAttachment, E_HANDLE, nullptr},
      {"a path without a number", "x-5-0.msg", 1, kObjectTypeAttachment, E_HANDLE, nullptr},
      {"a folder is no child kind", "12-5-0.msg", 1, kObjectTypeFolder, E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> id(kEntryIdBytes);
    EXPECT_EQ(BuildChildEntryId(kUid, c.own, c.type, c.messagePath, id.data()), c.result);
    if (c.path) {
      EXPECT_EQ(PathOf(id.data()), c.path);
      EXPECT_EQ(RecordNumberOfEntryId(id.data()) & 0xFFFF, c.own);
    }
  }
}

// In a ProviderEntryId, bytes and length describe the part of the caller's buffer that counts, and
// copy is a zero-padded block of fixed size. One view is reused throughout, so each Set must also
// wipe what the one before left in copy.
TEST(EntryIdTest, CallerIdentifiersWrappedShortAndLong) {
  const std::vector<BYTE> own = EntryIdOf("12-5-0.msg");
  // Wrapped: 48 bytes of someone's header, then the provider's identifier.
  std::vector<BYTE> wrapped(48, 0x5A);
  wrapped.insert(wrapped.end(), own.begin(), own.end());
  ProviderEntryId view;
  // 48 + 152 = 200 bytes. The last 152 carry the provider's kind, so length shrinks to 152 and
  // bytes moves 48 forward within the caller's own memory, which must stay alive as long as bytes
  // is used.
  view.Set(static_cast<ULONG>(wrapped.size()), wrapped.data());
  EXPECT_EQ(view.length, kEntryIdBytes);
  EXPECT_EQ(view.bytes, wrapped.data() + 48);
  EXPECT_EQ(std::memcmp(view.copy, own.data(), kEntryIdBytes), 0);

  // 200 bytes whose last 152 have another kind: 152 zero bytes and the caller's length.
  std::vector<BYTE> foreign(200, 0x33);
  // Same length as the wrapped identifier above, so only the kind field tells the two apart.
  view.Set(static_cast<ULONG>(foreign.size()), foreign.data());
  EXPECT_EQ(view.length, 200u);
  EXPECT_EQ(view.bytes, foreign.data());
  EXPECT_EQ(std::vector<BYTE>(view.copy, view.copy + kEntryIdBytes), std::vector<BYTE>(kEntryIdBytes, 0));

  // Short: copied into the start, the rest zero.
  view.Set(24, own.data());
  EXPECT_EQ(view.length, 24u);
  EXPECT_EQ(std::memcmp(view.copy, own.data(), 24), 0);
  EXPECT_EQ(view.copy[kEntryIdPathOffset], 0);
  view.Set(kEntryIdBytes, own.data());
  EXPECT_EQ(std::memcmp(view.copy, own.data(), kEntryIdBytes), 0);
  view.Set(0, nullptr);
  EXPECT_EQ(view.length, 0u);
}

TEST(EntryIdTest, HostilePathsAreRefusedWhenRead) {
  for (const char* hostile : {"..\\..\\x.fld", "5-0.fld/../a", "C:x.msg", "a b.msg"}) {
    SCOPED_TRACE(hostile);
    std::vector<BYTE> id(kEntryIdBytes, 0);
    std::memcpy(id.data() + kEntryIdPathOffset, hostile, std::strlen(hostile));
    MAPIObjectStorePath path(id.data());
    EXPECT_TRUE(path.IsRefused());
    // 0 is also the number of the store and the root folder, so the number alone doesn't reveal a
    // refusal; IsRefused does.
    EXPECT_EQ(RecordNumberOfEntryId(id.data()), 0u);
  }
  // A path field without a terminator is read within its 128 bytes.
  std::vector<BYTE> full(kEntryIdBytes, '7');
  MAPIObjectStorePath path(full.data());
  // All 128 bytes of the field are sevens; 127 are taken, and GetPath still returns a terminated
  // string.
  EXPECT_EQ(std::strlen(path.GetPath()), kObjectPathMaxChars);
}

// Gives the view functions a data folder: the registry value names it, and the view files lie in
// its MAPIView subfolder. HostPath is the form the test's own file calls use, Path the form the
// tested code reads.
class ViewDefinitionTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    std::filesystem::create_directories(HostPath("Data/MAPIView"));
    vntest::SetStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", u"Data.OLClient",
                           Path(u"Data"));
  }
  // Writes the text without BuildEntryId, so nothing is lower-cased or refused and the kind stays
  // zero. The path must be shorter than 128 characters, because the zero fill has to supply the
  // terminator.
  std::vector<BYTE> RawEntryId(const char* path) {
    std::vector<BYTE> id(kEntryIdBytes, 0);
    std::memcpy(id.data() + kEntryIdPathOffset, path, std::strlen(path));
    return id;
  }
};

TEST_F(ViewDefinitionTest, FileNamesComeFromThePartAfterTheFirstDot) {
  WCHAR file[kPathChars];
  ASSERT_EQ(GetViewDefinitionFile(RawEntryId("0-5-0.col.vdm").data(), file), S_OK);
  EXPECT_EQ(std::u16string(file), Path(u"Data\\MAPIView\\col.vdm"));
  EXPECT_EQ(GetViewDefinitionFile(RawEntryId("0-5-0").data(), file), E_UNEXPECTED);
}

TEST_F(ViewDefinitionTest, NamesThatCouldLeaveTheViewFolderAreRefused) {
  WCHAR file[kPathChars];
  // The part after the first dot is joined to the view folder's path, so parent steps, drives,
  // shares and separators could lead elsewhere. An empty name and names with an underscore or a
  // hyphen are refused as well, so the rule is stricter than keeping out path characters.
  for (const char* hostile : {"0-5-0...vdm", "0-5-0.a..b", "0-5-0.", "0-5-0..", "0-5-0.x_y.vdm", "0-5-0.a-b",
                              "0-5-0.c:\\x", "0-5-0.\\\\server\\share", "0-5-0./etc/passwd"}) {
    SCOPED_TRACE(hostile);
    EXPECT_TRUE(FAILED(GetViewDefinitionFile(RawEntryId(hostile).data(), file)));
    // The buffer is shared by all rounds and emptied on refusal, so a caller that overlooks the
    // error finds no path to open.
    EXPECT_EQ(file[0], 0);
  }
}

TEST_F(ViewDefinitionTest, IdentifierOnlyWhileTheFileExists) {
  vntest::FakeDescriptorStore store;
  BYTE* id = nullptr;
  // 0x80070002 is ERROR_FILE_NOT_FOUND as an HRESULT. The out pointer stays null, so there is
  // nothing to free.
  EXPECT_EQ(GetViewDefinitionEntryId(&store, "5-0.fld", "col", nullptr, &id), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(id, nullptr);
  std::ofstream(HostPath("Data/MAPIView/col.vdm")) << "view";
  ASSERT_EQ(GetViewDefinitionEntryId(&store, "5-0.FLD", "col", nullptr, &id), S_OK);
  EXPECT_EQ(PathOf(id), "0-5-0.col.vdm");
  EXPECT_EQ(std::memcmp(id + kEntryIdUidOffset, store.uid, sizeof(store.uid)), 0);
  MAPIFreeBuffer(id);
  EXPECT_EQ(GetViewDefinitionEntryId(&store, "5-0.fld", "task", nullptr, &id), static_cast<HRESULT>(0x80070002u));
}

TEST_F(ViewDefinitionTest, MissingLocationIsTheRegistryError) {
  // Takes away the key that SetUp wrote. The result is the same HRESULT, 0x80070002, as for a
  // missing view file, so a caller can't tell the two apart by the code.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location");
  WCHAR file[kPathChars];
  EXPECT_EQ(GetViewDefinitionFile(RawEntryId("0-5-0.col.vdm").data(), file), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
