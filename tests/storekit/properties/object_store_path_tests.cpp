// Object paths both ways: the names derived from a path, the paths built from object keys
// and numbers, and the path field of entry identifiers that any MAPI caller hands in.
#include "storekit/properties/object_store_path.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

std::string Text(const char* text) { return text ? text : "<refused>"; }

struct DerivedCase {
  const char* path;
  const char* objectName;
  const char* parentPath;
  const char* parentObjectName;
  ULONG type;
};

// Every derivation of every kind of path, asked in an order that switches the string part
// between derivations, so a stale derivation shows.
TEST(ObjectStorePathTest, DerivesNamesOfEveryKindOfPath) {
  const DerivedCase cases[] = {
      {"", "objstg.dat", "", "", kObjectTypeStore},
      {"vncms.prp", "vncms.fld", "", "", kObjectTypeStore},
      {"0.fld", "0.fld", "", "", kObjectTypeFolder},
      {"5-0.fld", "5.fld", "0.fld", "0.fld", kObjectTypeFolder},
      {"7-5-0.fld", "7.fld", "5-0.fld", "5.fld", kObjectTypeFolder},
      {"12-5-0.msg", "12.msg", "5-0.fld", "5.fld", kObjectTypeMessage},
      {"13-5-0.ams", "13.ams", "5-0.fld", "5.fld", kObjectTypeAssociatedMessage},
      {"786435-12-5-0.att", "786435.att", "12-5-0.msg", "12.msg", kObjectTypeAttachment},
      {"3-12-5-0.rcp", "3.rcp", "12-5-0.msg", "12.msg", kObjectTypeRecipient},
      // Members of messages above 16 bits name their message: 65548's would be 12's.
      {"786435-65548-5-0.att", "786435-65548.att", "65548-5-0.msg", "65548.msg", kObjectTypeAttachment},
      {"3-65536-5-0.rcp", "3-65536.rcp", "65536-5-0.msg", "65536.msg", kObjectTypeRecipient},
      {"3-65535-5-0.rcp", "3.rcp", "65535-5-0.msg", "65535.msg", kObjectTypeRecipient},
      {"3-.rcp", "3.rcp", "", "", kObjectTypeRecipient},
      {"0-5-0.name.vdm", "0.name.vdm", "5-0.fld", "5.fld", kObjectTypeStore},
      {"abc", "abc.fld", "", "", kObjectTypeStore},
      {"5.MSG", "5.fld", "", "", kObjectTypeStore},
      {"12-5-0.MSG", "12.MSG", "5-0.fld", "5.fld", kObjectTypeStore},
      {"5.msgx", "5.fld", "", "", kObjectTypeStore},
      {"12-.msg", "12.msg", "", "", kObjectTypeMessage},
      {"4294967295-5-0.msg", "4294967295.msg", "5-0.fld", "5.fld", kObjectTypeMessage},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.path);
    MAPIObjectStorePath path(c.path);
    EXPECT_EQ(path.GetObjectType(), c.type);
    EXPECT_EQ(Text(path.MakeParentObjectName()), c.parentObjectName);
    EXPECT_EQ(Text(path.MakeObjectName()), c.objectName);
    EXPECT_EQ(Text(path.MakeParentPath()), c.parentPath);
    EXPECT_EQ(Text(path.MakeObjectName()), c.objectName);
    EXPECT_EQ(Text(path.MakeParentObjectName()), c.parentObjectName);
    const WCHAR* wide = path.GetObjectNameW();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), std::u16string(c.objectName, c.objectName + std::strlen(c.objectName)));
  }
}

TEST(ObjectStorePathTest, KeysBuildPathsWithUnsignedNumbers) {
  struct KeyCase {
    ULONG type;
    ULONG number;
    const char* path;
    const char* objectName;
  };
  const KeyCase cases[] = {
      {kObjectTypeAssociatedMessage, 13, "13-.ams", "13.ams"},
      {kObjectTypeFolder, 7, "7-.fld", "7.fld"},
      {kObjectTypeMessage, 12, "12-.msg", "12.msg"},
      {kObjectTypeAttachment, 786435, "786435-.att", "786435.att"},
      {kObjectTypeRecipient, 0x80000001u, "2147483649-.rcp", "2147483649.rcp"},
      {4, 13, "", "objstg.dat"},
      {kObjectTypeStore, 1, "", "objstg.dat"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.path);
    MAPIObjectStorePath path(static_cast<ULONGLONG>(c.type) << 32 | c.number);
    EXPECT_STREQ(path.GetPath(), c.path);
    EXPECT_EQ(Text(path.MakeObjectName()), c.objectName);
    if (*c.path) {
      EXPECT_EQ(path.GetObjectType(), c.type);
      EXPECT_EQ(LeadingObjectNumber(path.GetPath()), c.number);  // numbers round-trip
    }
  }
}

// A member of a message numbered 65,536 or above: its key carries the message's high bits,
// and the key's path and cache name are its message's, not those of the message sharing its
// low 16 bits. Every other key stays type << 32 | number.
TEST(ObjectStorePathTest, KeysOfMembersOfWideNumberedMessagesNameTheirMessage) {
  struct WideCase {
    const char* objectPath;  // what the object is opened by
    ULONG type;
    ULONG number;
    ULONGLONG key;
    const char* keyPath;
    const char* objectName;
  };
  const WideCase cases[] = {
      {"786435-65548-5-0.att", kObjectTypeAttachment, 786435, (1ull << 48) | (7ull << 32) | 786435, "786435-65548-.att",
       "786435-65548.att"},
      {"786436-4294901772-5-0.rcp", kObjectTypeRecipient, 786436, (0xFFFFull << 48) | (6ull << 32) | 786436,
       "786436-4294901772-.rcp", "786436-4294901772.rcp"},
      {"786435-12-5-0.att", kObjectTypeAttachment, 786435, (7ull << 32) | 786435, "786435-.att", "786435.att"},
      {"65548-5-0.msg", kObjectTypeMessage, 65548, (5ull << 32) | 65548, "65548-.msg", "65548.msg"},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.objectPath);
    MAPIObjectStorePath opened(c.objectPath);
    const ULONGLONG key = MakeObjectKey(c.type, c.number, WideMessageNumberOfMember(c.objectPath));
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(Text(opened.MakeObjectName()), c.objectName);
    MAPIObjectStorePath fromKey(key);
    EXPECT_STREQ(fromKey.GetPath(), c.keyPath);
    EXPECT_EQ(Text(fromKey.MakeObjectName()), c.objectName);  // the same cache object
    EXPECT_EQ(fromKey.GetObjectType(), c.type);
    EXPECT_EQ(WideMessageNumberOfMember(fromKey.GetPath()), WideMessageNumberOfMember(c.objectPath));
  }
  EXPECT_EQ(WideMessageNumberOfMember("786435-65548.att"), 65548u);
  EXPECT_EQ(WideMessageNumberOfMember("65548-5-0.msg"), 0u);  // not a member
  EXPECT_EQ(WideMessageNumberOfMember(nullptr), 0u);
}

TEST(ObjectStorePathTest, LeadingNumbersAreUnsignedAndBounded) {
  EXPECT_EQ(LeadingObjectNumber("12-5-0.msg"), 12u);
  EXPECT_EQ(LeadingObjectNumber("4294967295.att"), 0xFFFFFFFFu);
  EXPECT_EQ(LeadingObjectNumber("4294967296.att"), 0u);  // past 32 bits: no number
  EXPECT_EQ(LeadingObjectNumber("vncms.prp"), 0u);
  EXPECT_EQ(LeadingObjectNumber(nullptr), 0u);
}

TEST(ObjectStorePathTest, SubObjectNumbersKeepTheLow16BitsOfTheMessageNumber) {
  struct Case {
    ULONG message, own, number;
  } const cases[] = {
      {12, 3, 786435u},
      {0xFFFF, 0xFFFF, 0xFFFFFFFFu},
      {0x10000, 1, 1u},               // the message number's high bits are shifted out
      {0x10000 + 12, 3, 786435u},     // the same number as message 12's member 3
      {0xFFFFFFFF, 0x8000, 0xFFFF8000u},
  };
  for (const Case& c : cases) {
    ULONG number = 0;
    ASSERT_EQ(ComposeSubObjectNumber(c.message, c.own, &number), S_OK) << c.message;
    EXPECT_EQ(number, c.number) << c.message;
  }
  // An own number that does not fit 16 bits would change the message part.
  ULONG number = 0;
  EXPECT_EQ(ComposeSubObjectNumber(1, 0x10000, &number), E_HANDLE);
  EXPECT_EQ(ComposeSubObjectNumber(1, 1, nullptr), E_POINTER);
}

std::array<BYTE, kEntryIdBytes> EntryIdWithPath(const char* text, size_t length) {
  std::array<BYTE, kEntryIdBytes> id{};
  std::memset(id.data(), 0x5A, kEntryIdPathOffset);
  std::memcpy(id.data() + kEntryIdPathOffset, text, length);
  return id;
}

TEST(ObjectStorePathTest, EntryIdentifierPathsAreCheckedBeforeUse) {
  struct IdCase {
    std::string field;
    const char* path;  // null: refused
  };
  const std::string longest(kObjectPathMaxChars, '7');
  const IdCase cases[] = {
      {std::string("12-5-0.msg"), "12-5-0.msg"},
      {std::string("vncms.prp"), "vncms.prp"},
      {std::string(), ""},
      {longest + "8", longest.c_str()},  // no terminator: the last byte is taken as one
      {std::string("12-5-0.MSG"), nullptr},
      {std::string("..\\..\\objstg.dat"), nullptr},
      {std::string("a/b.fld"), nullptr},
      {std::string("5.fld:stream"), nullptr},
      {std::string("5\x01.fld"), nullptr},
      {std::string("5 .fld"), nullptr},
      {std::string("\xC3\xA9.fld"), nullptr},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.field);
    const auto id = EntryIdWithPath(c.field.data(), c.field.size());
    MAPIObjectStorePath path(id.data());
    if (!c.path) {
      EXPECT_TRUE(path.IsRefused());
      EXPECT_EQ(path.MakeObjectName(), nullptr);  // never the store's own file
      EXPECT_EQ(path.MakeParentObjectName(), nullptr);
      EXPECT_EQ(path.GetObjectType(), 0u);
    } else {
      EXPECT_FALSE(path.IsRefused());
      EXPECT_STREQ(path.GetPath(), c.path);
    }
  }
  MAPIObjectStorePath none(static_cast<const BYTE*>(nullptr));
  EXPECT_STREQ(none.MakeObjectName(), kStoreCacheFileName);
}

TEST(ObjectStorePathTest, OverlongTextsAreRefused) {
  const std::string longest(kObjectPathMaxChars, '1');
  MAPIObjectStorePath fits(longest.c_str());
  EXPECT_FALSE(fits.IsRefused());
  const std::string overlong = longest + "1.fld";
  MAPIObjectStorePath refused(overlong.c_str());
  EXPECT_TRUE(refused.IsRefused());
  EXPECT_EQ(refused.MakeObjectName(), nullptr);
}

}  // namespace
