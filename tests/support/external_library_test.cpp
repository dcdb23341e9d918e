/*
 * Checks the ownership of a dynamically loaded module: one load is matched by one free, whether
 * through Unload, the destructor or a caller that took the handle with Detach. The tests see this
 * from outside by asking the system whether the module is still mapped. The satellite test adds
 * the resource side, where texts come from the loaded module until Unload returns lookups to the
 * core's own handle.
 */
#include "support/external_library.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/user/resources.h"
#include "support/support_core.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The IsLoaded checks hold only while nothing else in the process keeps this module loaded;
// GetModuleHandleW itself adds no reference.
constexpr const WCHAR* kTestModule = u"vntestmodule.dll";

// Whether the module is still mapped: a loaded module answers its export.
bool IsLoaded() { return GetModuleHandleW(kTestModule) != nullptr; }

TEST(ExternalLibraryTest, LoadsOnceAndFreesOnDestruction) {
  {
    ExternalLibrary library(kTestModule);
    ASSERT_EQ(library.Load(), 1);
    HMODULE first = library.GetModule();
    EXPECT_EQ(library.Load(), 1);
    EXPECT_EQ(library.GetModule(), first);
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(reinterpret_cast<void*>(GetProcAddress(first, "VnTestModuleAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // One load means one FreeLibrary unloads it.
    library.Unload();
    EXPECT_FALSE(IsLoaded());
    // Loading again gives the destructor a module to free at the end of the scope.
    EXPECT_EQ(library.Load(), 1);
  }
  EXPECT_FALSE(IsLoaded());
}

TEST(ExternalLibraryTest, AMissingLibraryKeepsItsErrorAndCanBeRetried) {
  ExternalLibrary library(u"nosuchlibrary.dll");
  EXPECT_EQ(library.Load(), 0);
  EXPECT_EQ(library.GetLastLoadError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(library.GetModule(), nullptr);
  EXPECT_EQ(library.Load(), 0);
}

TEST(ExternalLibraryTest, DetachHandsTheModuleOver) {
  HMODULE module = nullptr;
  {
    ExternalLibrary library(kTestModule);
    ASSERT_EQ(library.Load(), 1);
    // Detach clears the object's handle, so its destructor leaves the module mapped and the
    // FreeLibrary below must release it.
    module = library.Detach();
    EXPECT_EQ(library.GetModule(), nullptr);
  }
  EXPECT_TRUE(IsLoaded());
  FreeLibrary(module);
  EXPECT_FALSE(IsLoaded());
}

TEST(ExternalLibraryTest, LongNamesAreCutToTheField) {
  const std::u16string name(400, u'a');
  ExternalLibrary library(name.c_str());
  // The last place in the field is kept for the terminator; a null name becomes an empty string.
  EXPECT_EQ(std::char_traits<char16_t>::length(library.GetFileName()), ExternalLibrary::kFileNameChars - 1);
  ExternalLibrary none(nullptr);
  EXPECT_EQ(none.GetFileName()[0], 0);
}

TEST(SatelliteLibraryTest, UnloadGivesTheTextsBackToTheCoreModule) {
  VnsupCore core;
  HINSTANCE own = GetModuleHandleW(nullptr);
  core.SetModuleHandle(own);
  VnsupSatelliteLibrary satellite(&core, kTestModule);
  ASSERT_EQ(satellite.Load(), 1);
  satellite.SetResourceModule(satellite.GetModule());
  WCHAR text[64];
  ASSERT_GT(LoadStringW(satellite.GetResourceModule(), 1, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"Hello from the test module");
  satellite.Unload();
  EXPECT_EQ(satellite.GetResourceModule(), own);
  EXPECT_EQ(satellite.GetModule(), nullptr);
  EXPECT_FALSE(IsLoaded());
}

}  // namespace
