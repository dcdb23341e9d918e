// The options of the local cache's compound files follow the Windows version, and the
// compound-file functions take them.
#include <gtest/gtest.h>

#include "platform/storage.h"
#include "state/global_options.h"

namespace {

// Packs the numbers the way GetVersion does, major in the low byte and minor in the next, so
// Version(6, 1) is 6 + 256 = 262.
DWORD Version(BYTE major, BYTE minor) { return static_cast<DWORD>(major) | static_cast<DWORD>(minor) << 8; }

TEST(StorageOptionsTest, SectorSizeAndVersionFollowWindows) {
  struct Case {
    DWORD version;
    USHORT usVersion;
    ULONG sectorSize;
  };
  // Windows 5.0 is the odd row: it shares the 4096-byte sectors of the later versions but gets
  // structure version 1.
  for (const Case& c : {Case{Version(10, 0), 2, 4096}, Case{Version(6, 1), 2, 4096}, Case{Version(5, 0), 1, 4096},
                        Case{Version(5, 1), 2, 4096}, Case{Version(5, 2), 2, 4096}, Case{Version(4, 0), 0, 512}}) {
    ChooseStorageOptions(c.version);
    EXPECT_EQ(GlobalOptions.StorageOptions.usVersion, c.usVersion) << c.version;
    EXPECT_EQ(GlobalOptions.StorageOptions.ulSectorSize, c.sectorSize) << c.version;
    EXPECT_EQ(GlobalOptions.StorageOptions.pwcsTemplateFile, nullptr);
  }
  // The loop ends on the options for 4.0, so they are chosen again for the running system before a
  // file is created with them.
  ChooseStorageOptions(GetVersion());
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateStorageEx(nullptr, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, STGFMT_DOCFILE, 0,
                               &GlobalOptions.StorageOptions, nullptr, IID_IStorage, reinterpret_cast<void**>(&storage)),
            S_OK);
  storage->Release();
}

}  // namespace
