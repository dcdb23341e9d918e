/*
 * Checks which files the attachment clean-up removes from the cache's MAPI/MS folder. The test
 * fills a scratch folder, enters it as the Cache location in the registry and loads the locations,
 * which must happen before the first deletion. It then deletes for one handle and afterwards for
 * all, looking at the files in between.
 */
#include "messages/attachments/attachment_temp_files.h"

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "support/support_core.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(AttachmentTempFilesTest, DeletesOnlyAttachmentTemporaryFiles) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vnatt-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string cache = pattern + "/Cache";
  std::filesystem::create_directories(cache + "/MAPI/MS");
  // Two files of m1, one of m2, and two that miss either the prefix or the ending.
  for (const char* name : {"ATT_m1_a.tmp", "ATT_m1_b.tmp", "ATT_m2_a.tmp", "other.tmp", "ATT_m1.msg"}) {
    std::ofstream(cache + "/MAPI/MS/" + name) << "x";
  }
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  std::u16string cacheWindows(cache.begin(), cache.end());
  for (WCHAR& c : cacheWindows) {
    if (c == u'/') c = u'\\';
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\Location\\x64", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"Cache", 0, REG_SZ, reinterpret_cast<const BYTE*>(cacheWindows.c_str()),
                 static_cast<DWORD>((cacheWindows.size() + 1) * 2));
  RegCloseKey(key);
  GetSupportCore().LoadLocations();
  auto exists = [&](const char* name) { return std::filesystem::exists(cache + "/MAPI/MS/" + name); };
  // A handle with a path in it must delete nothing, not even the files of the m1 it ends in.
  DeleteAttachmentTempFiles(u"..\\m1");
  EXPECT_TRUE(exists("ATT_m1_a.tmp"));
  DeleteAttachmentTempFiles(u"m1");
  EXPECT_FALSE(exists("ATT_m1_a.tmp"));
  EXPECT_FALSE(exists("ATT_m1_b.tmp"));
  EXPECT_TRUE(exists("ATT_m2_a.tmp"));
  // Takes the m2 file that the call for m1 had to leave.
  DeleteAllAttachmentTempFiles();
  EXPECT_FALSE(exists("ATT_m2_a.tmp"));
  EXPECT_TRUE(exists("other.tmp"));
  EXPECT_TRUE(exists("ATT_m1.msg"));
  // Drops the settings that point to the scratch folder before it disappears.
  GetSupportCore().ResetSettings();
  std::filesystem::remove_all(pattern);
}

}  // namespace
