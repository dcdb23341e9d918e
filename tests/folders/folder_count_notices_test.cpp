// A folder's counts announced to the store's advise sinks: a changed subfolder or content
// count is written to the folder's cached object and announced only when that write worked;
// a folder whose cached object is gone keeps quiet.
#include "folders/folder_item_data.h"
#include "storekit/cache/store_cache_root.h"
#include "tests/folders/folder_fixture.h"

#include <sstream>

namespace vntest {
namespace {

TEST_F(FolderTest, CountsAreAnnouncedOnlyAfterTheirWriteWorked) {
  struct Case {
    const char* count;
    bool cacheObjectGone;
  } cases[] = {{"subfolders", false}, {"subfolders", true}, {"contents", false}, {"contents", true}};
  int made = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.count) + (c.cacheObjectGone ? ", cached object gone" : "");
    const std::u16string name = u"Counted " + std::u16string(1, static_cast<char16_t>(u'A' + made++));
    FolderRef folder{MakeChild(RootFolder(), name.c_str())};
    ASSERT_NE(folder.p, nullptr) << label;
    FolderItemData& data = folder->ItemData();
    // A new folder is made with subfolders: its last one going turns PR_SUBFOLDERS off.
    data.SetSubfolderCount(1);
    data.SetContentCount(0);
    if (c.cacheObjectGone) {
      ASSERT_EQ(Store()->GetCacheStore()->GetCacheRoot()->DeleteObject(folder->Descriptor().EntryId(), 0, nullptr),
                S_OK)
          << label;
    }
    store_->notices.clear();
    const bool subfolders = std::string(c.count) == "subfolders";
    const HRESULT written = subfolders ? data.AdjustSubfolderCount(-1) : data.AdjustContentCount(1, TRUE);
    if (subfolders) {
      EXPECT_EQ(FAILED(written), c.cacheObjectGone) << label;
    }
    std::ostringstream expected;
    expected << folder->GetObjectPath() << ' ' << fnevObjectModified << ' '
             << (subfolders ? ULONG{PR_SUBFOLDERS} : ULONG{PR_CONTENT_COUNT});
    EXPECT_EQ(store_->notices, c.cacheObjectGone ? std::vector<std::string>{} : std::vector<std::string>{expected.str()})
        << label;
  }
}

}  // namespace
}  // namespace vntest
