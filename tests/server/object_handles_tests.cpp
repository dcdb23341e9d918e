/*
 * Checks how object handles are turned from text such as "Collection-42" into a type code and id,
 * and back, for built-in classes and for custom classes described in the registry. The built-in
 * tests are tables of inputs and expected results and need no registry setup. The custom-class
 * tests share one section under the current user: each first writes name-to-number mappings and
 * per-server base classes, then builds handles that look them up. The fixture deletes that section
 * around every test, so no test may rely on mappings left by another.
 */
#include "server/object_handles.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/kernel/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fixture deletes this whole tree, so the two keys below must stay under it or their values
// would leak from one test into the next.
constexpr const WCHAR* kCustomTypesKey = u"Software\\Halvik\\Vantorial Client\\VNSUP\\CustomTypes";
constexpr const WCHAR* kMapsKey = u"Software\\Halvik\\Vantorial Client\\VNSUP\\CustomTypes\\Maps";
constexpr const WCHAR* kClassesKey = u"Software\\Halvik\\Vantorial Client\\VNSUP\\CustomTypes\\Classes";

// Wrapping both sides in a string makes EXPECT_EQ compare characters; two bare WCHAR pointers
// would be compared by address.
std::u16string Text(const WCHAR* text) { return std::u16string(text); }

// The custom-class sections of the client key, written as a server's client would.
class CustomClassRegistry : public ::testing::Test {
 protected:
  // Clears what an interrupted run may have left. The result is ignored because the section
  // normally does not exist yet.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kCustomTypesKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kCustomTypesKey); }

  // The value name is the class name with four hex digits per UTF-16 unit, and the data is its
  // number. The tests expect the type code to be that number plus 32, so 5 gives 37. ASSERT_EQ
  // returns from this helper only; the calling test goes on after a failure.
  static void MapClass(const WCHAR* escapedName, DWORD number) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kMapsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, escapedName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                            sizeof(number)));
    RegCloseKey(key);
  }
  // Writes a mapping of the wrong registry type. With text "7" the data is (1 + 1) * 2 = 4 bytes,
  // the same size as a DWORD, so only the value type tells the two apart.
  static void MapClassAsText(const WCHAR* escapedName, const WCHAR* text) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kMapsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    // The size is in bytes and includes the terminator, as REG_SZ data requires.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, escapedName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                            static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR))));
    RegCloseKey(key);
  }
  // "Classes\<server>\<class>" with the base class name as default value.
  static void DescribeClass(const WCHAR* server, const WCHAR* className, const WCHAR* baseClass) {
    std::u16string path = Text(kClassesKey) + u"\\" + server + u"\\" + className;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    // A null base class creates the key but leaves it without a default value.
    if (baseClass) {
      ASSERT_EQ(ERROR_SUCCESS,
                RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(baseClass),
                               static_cast<DWORD>((wcslen(baseClass) + 1) * sizeof(WCHAR))));
    }
    RegCloseKey(key);
  }
};

// One handle text with everything the parser should read from it. The id is expected even when the
// class is unknown.
struct TextHandleCase {
  const WCHAR* text;
  int typeCode;
  // Signed, so ids above 2147483647 appear negative: 4294967295 is -1 and 3000000000 is
  // -1294967296.
  LONG objectId;
  int isContainer;
};

// The class name must match as a whole but in any letter case: "DOCUMENT-7" is known, while
// "Filex-7" and "Collections-1" are not. "File" and "Document" share one type code. Without a dash
// the whole text is the class name and the id is 0, which is why "Collection 4" is unknown. Id
// digits are read up to the first other character, so "12abc" gives 12 and "abc" gives 0.
TEST(TextHandles, BuiltInClassesTypeIdAndContainer) {
  const TextHandleCase cases[] = {
      {u"VNClient-1", kTypeVNClient, 1, 1},
      {u"Server", kTypeServer, 0, 1},
      {u"Server-3", kTypeServer, 3, 1},
      {u"Collection-42", kTypeCollection, 42, 1},
      {u"Collection", kTypeCollection, 0, 1},
      {u"Collections-1", kTypeUnknown, 1, 0},
      {u"file-7", kTypeDocument, 7, 0},
      {u"DOCUMENT-7", kTypeDocument, 7, 0},
      {u"Filex-7", kTypeUnknown, 7, 0},
      {u"Calendar-9", kTypeCalendar, 9, 1},
      {u"BulletinBoard-5", kTypeBulletinBoard, 5, 1},
      {u"Bulletin-5", kTypeBulletin, 5, 0},
      {u"URL-2", kTypeURL, 2, 0},
      {u"SavedQuery-0", kTypeSavedQuery, 0, 1},
      {u"Event-11", kTypeEvent, 11, 0},
      {u"Rendition-1", kTypeRendition, 1, 0},
      {u"Version-1", kTypeVersion, 1, 0},
      {u"Subscription-1", kTypeSubscription, 1, 0},
      {u"User-8", kTypeUser, 8, 0},
      {u"group-8", kTypeGroup, 8, 1},
      {u"Object-1", kTypeObject, 1, 0},
      {u"ContElem-1", kTypeContElem, 1, 0},
      {u"MailMessage-77", kTypeMailMessage, 77, 0},
      {u"Workspace-4", kTypeWorkspace, 4, 1},
      {u"Wiki-4", kTypeWiki, 4, 1},
      {u"Weblog-4", kTypeWeblog, 4, 1},
      // Ids at the ends of the 32-bit range read back as the same bits.
      {u"Collection-0", kTypeCollection, 0, 1},
      {u"File-4294967295", kTypeDocument, static_cast<LONG>(0xFFFFFFFFu), 0},
      {u"File-3000000000", kTypeDocument, static_cast<LONG>(3000000000u), 0},
      // Malformed texts.
      {u"", kTypeUnknown, 0, 0},
      {u"-5", kTypeUnknown, 5, 0},
      {u"Collection-", kTypeCollection, 0, 1},
      {u"Collection-abc", kTypeCollection, 0, 1},
      {u"Collection-12abc", kTypeCollection, 12, 1},
      {u"Collection 4", kTypeUnknown, 0, 0},
      {u"Server\\Collection-1", kTypeUnknown, 1, 0},
  };
  for (const TextHandleCase& c : cases) {
    VNXITEM_StringHandle handle(c.text);
    // Starts at a value no case expects, so a call that left the id unwritten would fail even
    // where 0 is right.
    LONG id = -99;
    EXPECT_EQ(c.typeCode, handle.GetTypeAndId(&id)) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(c.objectId, id) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(c.isContainer, handle.IsContainerClass()) << std::string(c.text, c.text + wcslen(c.text));
  }
  // A null text behaves like an empty one: unknown class, id 0.
  VNXITEM_StringHandle none(nullptr);
  EXPECT_EQ(kTypeUnknown, none.GetTypeCode());
  EXPECT_EQ(0, none.GetObjectId());
}

// One type code and id with the texts and parents expected for them. The two parent fields are the
// results of GetParentTypeCode with argument 0 and 1.
struct NumericHandleCase {
  int typeCode;
  ULONG objectId;
  const WCHAR* handleText;
  // Also decides the expected return value: "Unknown" stands for a failed lookup, which returns 0
  // but still fills the buffer.
  const WCHAR* displayName;
  int parentFlat;
  int parentNested;
};

// A type without a class name still formats its id, giving "-7". The handle text of kTypeDocument
// is "File", not "Document". The parent can depend on the id: SavedQuery and User report parent 1
// for id 0 and another parent for other ids. It can also depend on the argument, as for Collection
// and Workspace.
TEST(NumericHandles, BuiltInNamesTextsAndParents) {
  const NumericHandleCase cases[] = {
      {kTypeVNClient, 1, u"VNClient-1", u"VNClient", kNoParentTypeCode, kNoParentTypeCode},
      {kTypeServer, 3, u"Server-3", u"Server", 0, 0},
      {kTypeCollection, 42, u"Collection-42", u"Collection", 1, 2},
      {kTypeDocument, 7, u"File-7", u"File", 2, 2},
      {kTypeDocumentContent, 7, u"-7", u"Unknown", 3, 3},
      {kTypeCalendar, 1, u"Calendar-1", u"Calendar", 2, 2},
      {kTypeBulletin, 1, u"Bulletin-1", u"Bulletin", 6, 6},
      {kTypeSavedQuery, 5, u"SavedQuery-5", u"SavedQuery", 2, 2},
      {kTypeSavedQuery, 0, u"SavedQuery-0", u"SavedQuery", 1, 1},
      {kTypeEvent, 1, u"Event-1", u"Event", 5, 5},
      {kTypeRendition, 1, u"Rendition-1", u"Rendition", 12, 12},
      {kTypeVersion, 1, u"Version-1", u"Version", 4, 4},
      {kTypeUser, 2, u"User-2", u"User", 15, 15},
      {kTypeUser, 0, u"User-0", u"User", 1, 1},
      {kTypeGroup, 2, u"Group-2", u"Group", 15, 15},
      {kTypeUnknown, 1, u"-1", u"Unknown", 2, 2},
      {kTypeContElem, 1, u"ContElem-1", u"ContElem", 11, 11},
      {kTypeWorkspace, 1, u"Workspace-1", u"Workspace", 1, 20},
      {25, 1, u"-1", u"Unknown", 2, 2},
      // The class-only id and the ends of the id range.
      {kTypeServer, kClassOnlyObjectId, u"Server", u"Server", 0, 0},
      {kTypeCollection, 0, u"Collection-0", u"Collection", 1, 2},
      {kTypeDocument, 0xFFFFFFFE, u"File-4294967294", u"File", 2, 2},
  };
  for (const NumericHandleCase& c : cases) {
    VNXITEM_NumericHandle handle(c.typeCode, c.objectId);
    WCHAR text[100];
    const int length = handle.FormatHandleText(text, 100);
    EXPECT_EQ(Text(c.handleText), Text(text)) << c.typeCode;
    // The returned length leaves out the terminator.
    EXPECT_EQ(static_cast<int>(wcslen(c.handleText)), length);
    WCHAR display[100];
    EXPECT_EQ(Text(c.displayName) == u"Unknown" ? 0 : 1, handle.GetDisplayName(display, 100));
    EXPECT_EQ(Text(c.displayName), Text(display));
    EXPECT_EQ(c.parentFlat, handle.GetParentTypeCode(0)) << c.typeCode;
    EXPECT_EQ(c.parentNested, handle.GetParentTypeCode(1)) << c.typeCode;
  }
}

TEST(NumericHandles, BuffersAreCutAndTerminated) {
  VNXITEM_NumericHandle handle(kTypeCollection, 42);
  WCHAR small[5] = {u'x', u'x', u'x', u'x', u'x'};
  // Returns the full length of "Collection-42", 10 + 1 + 2 = 13, although only four characters and
  // the terminator fit. A caller can therefore detect a cut, or ask for the length with a null
  // buffer and size 0 as below.
  EXPECT_EQ(13, handle.FormatHandleText(small, 5));
  EXPECT_EQ(Text(u"Coll"), Text(small));
  EXPECT_EQ(13, handle.FormatHandleText(nullptr, 0));
  WCHAR untouched[2] = {u'x', u'x'};
  // With size 0 not even a terminator may be written, yet the return value still reports that the
  // class has a name.
  EXPECT_EQ(1, handle.GetDisplayName(untouched, 0));
  EXPECT_EQ(u'x', untouched[0]);
  VNXITEM_NumericHandle unknown(kTypeUnknown, 1);
  WCHAR display[4];
  // The fallback name is cut like any other: size 4 leaves "Unk" and the terminator.
  EXPECT_EQ(0, unknown.GetDisplayName(display, 4));
  EXPECT_EQ(Text(u"Unk"), Text(display));
  WCHAR parent[20];
  EXPECT_EQ(1, handle.GetParentClassName(parent, 20, 1));
  EXPECT_EQ(Text(u"Collection"), Text(parent));
  EXPECT_EQ(1, handle.GetParentClassName(parent, 20, 0));
  EXPECT_EQ(Text(u"Server"), Text(parent));
}

// Formatting and parsing must stay inverse for each named built-in class, so a name changed on one
// side only fails here.
TEST(NumericHandles, TextsReadBackThroughTextHandles) {
  for (int code = 0; code <= kTypeWeblog; ++code) {
    for (ULONG id : {0u, 1u, 123456u, 0xFFFFFFFEu}) {
      VNXITEM_NumericHandle numeric(code, id);
      // Codes without a name format as "-1" and the like, which cannot lead back to the code.
      if (!*numeric.GetClassName()) continue;
      WCHAR text[100];
      numeric.FormatHandleText(text, 100);
      VNXITEM_StringHandle parsed(text);
      LONG parsedId = 0;
      EXPECT_EQ(code, parsed.GetTypeAndId(&parsedId)) << code;
      // The parser returns a signed id; the cast back to ULONG compares the bits, so 0xFFFFFFFE
      // survives the round trip.
      EXPECT_EQ(id, static_cast<ULONG>(parsedId)) << code;
    }
  }
  // The class-only handle reads back as the class with id 0.
  VNXITEM_NumericHandle classOnly(kTypeCollection, kClassOnlyObjectId);
  WCHAR text[100];
  classOnly.FormatHandleText(text, 100);
  VNXITEM_StringHandle parsed(text);
  EXPECT_EQ(kTypeCollection, parsed.GetTypeCode());
  EXPECT_EQ(0, parsed.GetObjectId());
}

TEST(EscapedNames, EscapeAndUnescape) {
  VNXID_Escaped escaped;
  // Escaping stops at the dash, so a whole handle text can be passed and only its class name is
  // encoded. "F" is 0x46 and becomes "0046".
  escaped.Escape(u"Foo-12");
  EXPECT_EQ(Text(u"0046006F006F"), Text(escaped.GetEscaped()));
  escaped.Escape(u"\u00e9t\u00e9");
  EXPECT_EQ(Text(u"00E9007400E9"), Text(escaped.GetEscaped()));
  std::u16string longName(90, u'A');
  escaped.Escape(longName.c_str());
  // Only the first 80 characters are encoded: 80 * 4 = 320 digits, where all 90 would give 360.
  EXPECT_EQ(320u, wcslen(escaped.GetEscaped()));

  // Decoding accepts hex digits in either case but needs complete groups of four. A failure leaves
  // the result empty rather than keeping the characters decoded so far: "0046006G006F" does not
  // yield "F".
  struct Case {
    const WCHAR* escaped;
    const WCHAR* decoded;
  } cases[] = {
      {u"0046006F006F", u"Foo"}, {u"0046006f006f", u"Foo"}, {u"0046006F006", u""}, {u"0046006G006F", u""},
      {u"0", u""},               {u"", u""},                {u"00E9", u"\u00e9"},
  };
  for (const Case& c : cases) {
    VNXID_Unescaped unescaped;
    // An empty result is expected to go with return value 0, which includes the empty input.
    EXPECT_EQ(*c.decoded ? 1 : 0, unescaped.Unescape(c.escaped));
    EXPECT_EQ(Text(c.decoded), Text(unescaped.GetDecoded()));
  }
}

// Custom names are case-sensitive, unlike built-in ones: "foo" escapes to 0066006F006F, which
// matches no mapped value. Built-in classes are still recognised by the custom handle types.
TEST_F(CustomClassRegistry, MappedClassesBothWays) {
  MapClass(u"0046006F006F", 5);  // Foo
  MapClass(u"0042006100720078", 0);  // Barx: present but not mapped
  MapClassAsText(u"00420061007A", u"7");  // Baz: not a number
  struct Case {
    const WCHAR* text;
    int typeCode;
  } cases[] = {
      {u"Foo-12", 37}, {u"foo-12", kTypeUnknown}, {u"Foo", 37}, {u"Barx-1", kTypeUnknown},
      {u"Baz-1", kTypeUnknown}, {u"Other-1", kTypeUnknown}, {u"Collection-1", kTypeCollection}, {u"", kTypeUnknown},
  };
  for (const Case& c : cases) {
    VNXITEM_StringHandleOfCustomClass handle(c.text);
    EXPECT_EQ(c.typeCode, handle.GetTypeCode()) << std::string(c.text, c.text + wcslen(c.text));
    // Custom classes are never containers.
    EXPECT_EQ(c.typeCode == kTypeCollection ? 1 : 0, handle.IsContainerClass());
  }

  // The reverse direction: code 37 is number 5, and the name comes from the value that holds 5,
  // decoded back to "Foo".
  VNXITEM_NumericHandleOfCustomClass foo(37, 12);
  EXPECT_EQ(Text(u"Foo"), Text(foo.GetClassName()));
  WCHAR text[100];
  EXPECT_EQ(6, foo.FormatHandleText(text, 100));
  EXPECT_EQ(Text(u"Foo-12"), Text(text));
  VNXITEM_NumericHandleOfCustomClass fooClass(37, kClassOnlyObjectId);
  fooClass.FormatHandleText(text, 100);
  EXPECT_EQ(Text(u"Foo"), Text(text));
  EXPECT_EQ(kTypeCollection, foo.GetParentTypeCode(0));
  WCHAR parent[20];
  foo.GetParentClassName(parent, 20, 0);
  EXPECT_EQ(Text(u"Collection"), Text(parent));

  // Code 40 would need a value holding 8, and none was written.
  VNXITEM_NumericHandleOfCustomClass unmapped(40, 1);
  EXPECT_EQ(Text(u""), Text(unmapped.GetClassName()));
  EXPECT_EQ(0, unmapped.GetDisplayName(text, 100));
  EXPECT_EQ(Text(u"Unknown"), Text(text));
  // Built-in codes keep their built-in names.
  VNXITEM_NumericHandleOfCustomClass builtIn(kTypeCalendar, 1);
  EXPECT_EQ(Text(u"Calendar"), Text(builtIn.GetClassName()));
}

// The registry accepts these value names, so the numbers 6 and 7 are present and codes 38 and 39
// do have a matching value. Its name cannot be decoded, and the result must be the same as for an
// unmapped code.
TEST_F(CustomClassRegistry, BadlyEscapedValueNamesGiveNoName) {
  MapClass(u"0046006F006", 6);   // odd length
  MapClass(u"0046006X006F", 7);  // not hexadecimal
  for (int code : {38, 39}) {
    VNXITEM_NumericHandleOfCustomClass handle(code, 1);
    EXPECT_EQ(Text(u""), Text(handle.GetClassName()));
    WCHAR display[20];
    EXPECT_EQ(0, handle.GetDisplayName(display, 20));
    EXPECT_EQ(Text(u"Unknown"), Text(display));
  }
}

// A missing section is an ordinary state, not an error for the caller: lookups give unknown, 0 or
// an empty name, and the registry status remains available from GetLastStatus.
TEST_F(CustomClassRegistry, WithoutTheSectionNothingIsMapped) {
  VNXITEM_StringHandleOfCustomClass handle(u"Foo-1");
  EXPECT_EQ(kTypeUnknown, handle.GetTypeCode());
  EXPECT_EQ(0, handle.GetCustomBaseTypeCode());
  VNXITEM_NumericHandleOfCustomClass numeric(37, 1);
  EXPECT_EQ(Text(u""), Text(numeric.GetClassName()));
  EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), numeric.GetLastStatus());
  EXPECT_EQ(0, ResolveCustomBaseTypeCode(37, u"http://host/vncgi/vn.py/"));
}

// Failed lookups differ by variant. With a server URL, an unmapped class gives 0, while a built-in
// class or one that server does not describe gives kTypeUnknown. Without a URL, a class described
// on no server gives 0, and one whose base is not a built-in name gives kTypeUnknown.
TEST_F(CustomClassRegistry, BaseClassesPerServer) {
  MapClass(u"0046006F006F", 5);          // Foo -> 37
  MapClass(u"004200610072", 6);          // Bar -> 38
  MapClass(u"0051007500780020", 9);      // "Qux " -> 41, described nowhere
  DescribeClass(u"http://alpha/", u"Foo", u"Calendar");
  DescribeClass(u"http://beta/", u"Bar", u"Foo");  // a base that is itself custom
  DescribeClass(u"http://beta/", u"Foo", u"Document");

  // The mapped variant looks under its own server only; the URL is cut before "vncgi/vn.py/".
  VNXITEM_StringHandleOfMappedCustomClass alphaFoo(u"Foo-3", u"http://alpha/vncgi/vn.py/Collection-1");
  EXPECT_EQ(kTypeCalendar, alphaFoo.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfMappedCustomClass betaFoo(u"Foo-3", u"http://beta/vncgi/vn.py/");
  EXPECT_EQ(kTypeDocument, betaFoo.GetCustomBaseTypeCode());
  // Base "Foo" is itself custom and resolves through the mappings to 5 + 32 = 37. The variant
  // without a server, tested below with the same class, does not follow it.
  VNXITEM_StringHandleOfMappedCustomClass betaBar(u"Bar-3", u"http://beta/vncgi/vn.py/");
  EXPECT_EQ(37, betaBar.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfMappedCustomClass alphaBar(u"Bar-3", u"http://alpha/vncgi/vn.py/");
  EXPECT_EQ(kTypeUnknown, alphaBar.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfMappedCustomClass unmapped(u"Nope-3", u"http://alpha/vncgi/vn.py/");
  EXPECT_EQ(0, unmapped.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfMappedCustomClass builtIn(u"Collection-3", u"http://alpha/vncgi/vn.py/");
  EXPECT_EQ(kTypeUnknown, builtIn.GetCustomBaseTypeCode());

  // The unmapped variant takes the first server that describes the class, by built-in name.
  VNXITEM_StringHandleOfCustomClass anyFoo(u"Foo-3");
  // Both servers describe Foo; alpha is reached before beta, so the answer is Calendar and not
  // Document.
  EXPECT_EQ(kTypeCalendar, anyFoo.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfCustomClass anyBar(u"Bar-3");
  EXPECT_EQ(kTypeUnknown, anyBar.GetCustomBaseTypeCode());
  // The space before the dash belongs to the class name, matching the trailing 0020 in the
  // mapping.
  VNXITEM_StringHandleOfCustomClass nowhere(u"Qux -3");
  EXPECT_EQ(0, nowhere.GetCustomBaseTypeCode());

  EXPECT_EQ(kTypeCalendar, ResolveCustomBaseTypeCode(37, u"http://alpha/vncgi/vn.py/"));
  // A URL without the "vncgi/vn.py/" part is used whole as the server key.
  EXPECT_EQ(kTypeDocument, ResolveCustomBaseTypeCode(37, u"http://beta/"));
}

TEST_F(CustomClassRegistry, OverlongServerKeysAreSkippedNotFatal) {
  MapClass(u"0046006F006F", 5);
  // A server key name of 130 characters sorts before the real one and cannot be read into
  // the 128-character buffer: it is passed over.
  DescribeClass((u"a" + std::u16string(129, u'x')).c_str(), u"Foo", u"Wiki");
  // Were the long key read, the result would be Wiki; were the search ended by the failed read,
  // this entry would never be reached.
  DescribeClass(u"http://alpha/", u"Foo", u"Calendar");
  VNXITEM_StringHandleOfCustomClass handle(u"Foo-1");
  EXPECT_EQ(kTypeCalendar, handle.GetCustomBaseTypeCode());
}

TEST_F(CustomClassRegistry, ClassNamesCannotSelectOtherKeys) {
  // A key below a class key, which a backslash in a class name or URL would reach.
  DescribeClass(u"http://alpha/", u"Foo\\Inner", u"Calendar");
  MapClass(u"0046006F006F005C0049006E006E00650072", 8);  // "Foo\Inner" -> 40
  MapClass(u"0049006E006E00650072", 9);                  // "Inner" -> 41
  // The mapping is found because its value name holds only hex digits, so the backslash (005C) has
  // no meaning there. Used as a key path, the same name would reach the Calendar entry, so the
  // base lookup must refuse it.
  VNXITEM_StringHandleOfMappedCustomClass byClass(u"Foo\\Inner-1", u"http://alpha/");
  EXPECT_EQ(40, byClass.GetTypeCode());
  EXPECT_EQ(kTypeUnknown, byClass.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfCustomClass anyServer(u"Foo\\Inner-1");
  EXPECT_EQ(0, anyServer.GetCustomBaseTypeCode());
  VNXITEM_StringHandleOfMappedCustomClass byUrl(u"Inner-1", u"http://alpha/\\Foo");
  EXPECT_EQ(41, byUrl.GetTypeCode());
  EXPECT_EQ(kTypeUnknown, byUrl.GetCustomBaseTypeCode());
}

TEST_F(CustomClassRegistry, OverlongClassKeyPathsFindNothing) {
  MapClass(u"0046006F006F", 5);
  // The server is 7 + 200 + 1 = 208 characters; "vncgi/vn.py/" adds 12, giving the 220 below. The
  // 6 is the whole text "Foo-12", id included. The name is longer than the 128 characters the
  // search over all servers can read, but a lookup with a given URL still finds it.
  const std::u16string server = u"http://" + std::u16string(200, u'h') + u"/";
  DescribeClass(server.c_str(), u"Foo", u"Calendar");
  // 26 + 6 + 220 = 252: within the limit.
  VNXITEM_StringHandleOfMappedCustomClass fits(u"Foo-12", (server + u"vncgi/vn.py/").c_str());
  EXPECT_EQ(kTypeCalendar, fits.GetCustomBaseTypeCode());
  // The whole URL counts, not only the part kept: 26 + 6 + 230 > 254.
  VNXITEM_StringHandleOfMappedCustomClass tooLong(u"Foo-12", (server + u"vncgi/vn.py/0123456789").c_str());
  EXPECT_EQ(kTypeUnknown, tooLong.GetCustomBaseTypeCode());
}

// Being a folder is narrower than being a container: Wiki counts as a container in the handle
// table above but not as a folder here. The function takes narrow text, ignores letter case and
// accepts null.
TEST_F(CustomClassRegistry, FolderClassTextsAndWeblogEntry) {
  MapClass(u"005700650062006C006F00670045006E007400720079", 12);  // WeblogEntry -> 44
  EXPECT_EQ(1, IsFolderClassText("Collection-1"));
  EXPECT_EQ(1, IsFolderClassText("calendar-2"));
  EXPECT_EQ(1, IsFolderClassText("BulletinBoard-3"));
  EXPECT_EQ(1, IsFolderClassText("Workspace-4"));
  EXPECT_EQ(0, IsFolderClassText("Wiki-5"));
  EXPECT_EQ(0, IsFolderClassText("File-6"));
  EXPECT_EQ(0, IsFolderClassText("WeblogEntry-6"));
  EXPECT_EQ(0, IsFolderClassText(""));
  EXPECT_EQ(0, IsFolderClassText(nullptr));
  // The first call must come after MapClass, since its result is kept. A test that called this
  // earlier in the same process, under another mapping, could change what is seen here.
  EXPECT_EQ(44, GetWeblogEntryTypeCode());
  // Kept for the process, even when the mapping changes afterwards.
  RegDeleteTreeW(HKEY_CURRENT_USER, kCustomTypesKey);
  EXPECT_EQ(44, GetWeblogEntryTypeCode());
}

}  // namespace
