/*
 * Reads strings by id with LoadStringW from a test module and from the program itself. The fixture
 * loads the module before each of its tests and frees it afterwards; the last test does this
 * itself to use the handle after the release. Returned lengths count UTF-16 units without the
 * terminator.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

const std::u16string kHello = u"Hello from the test module";

class StringTables : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"vntestmodule.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(StringTables, CopiesAtMostSizeLessOneAndTerminates) {
  struct Case {
    int size;
    int copied;
  };
  // The text has 26 units, so 27 is the smallest size that holds it whole. Size 26 drops the last
  // letter and size 1 leaves just the terminator.
  const Case cases[] = {{64, 26}, {27, 26}, {26, 25}, {5, 4}, {2, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WCHAR buffer[80];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(LoadStringW(module_, 1, buffer, c.size), c.copied);
    EXPECT_EQ(std::u16string(buffer), kHello.substr(0, c.copied));
    EXPECT_EQ(buffer[c.size], u'#');  // nothing past the caller's size
  }
}

TEST_F(StringTables, SizeZeroGivesAReadOnlyPointerIntoTheModule) {
  const WCHAR* text = nullptr;
  // With size 0 the buffer argument is taken as the address of a pointer to fill in. The text
  // there need not be terminated, hence the explicit length below.
  EXPECT_EQ(LoadStringW(module_, 1, reinterpret_cast<LPWSTR>(&text), 0), 26);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 26), kHello);
}

TEST_F(StringTables, MissingAndEmptyStringsGiveZero) {
  WCHAR buffer[8] = {u'k', 0};
  for (UINT id : {2u, 3u, 16u, 5000u, 0x10000u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LoadStringW(module_, id, buffer, 8), 0);
  }
  EXPECT_EQ(LoadStringW(module_, 1, nullptr, 8), 0);
}

TEST_F(StringTables, TextsKeepEscapesAndCharactersBeyondTheBasicPlane) {
  WCHAR buffer[64];
  ASSERT_GT(LoadStringW(module_, 17, buffer, 64), 0);
  EXPECT_EQ(std::u16string(buffer), u"Second block, \"quoted\"\tand tabbed");
  // Twelve units for eleven characters, since the last one needs a surrogate pair.
  EXPECT_EQ(LoadStringW(module_, 100, buffer, 64), 12);
  EXPECT_EQ(std::u16string(buffer), u"Ünïcödé ✓ 𝄞");
}

TEST_F(StringTables, EachModuleHasItsOwnTable) {
  WCHAR buffer[64];
  EXPECT_EQ(LoadStringW(nullptr, 5, buffer, 64), 22);  // the program's own table
  EXPECT_EQ(std::u16string(buffer), u"The program's own text");
  EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 1, buffer, 64), 0);
  EXPECT_EQ(LoadStringW(module_, 5, buffer, 64), 0);
}

TEST(StringTablesUnloaded, AFreedModuleHasNoStringsLeft) {
  HMODULE module = LoadLibraryW(u"vntestmodule.dll");
  ASSERT_NE(module, nullptr);
  FreeLibrary(module);
  WCHAR buffer[64];
  EXPECT_EQ(LoadStringW(module, 1, buffer, 64), 0);
}

}  // namespace
