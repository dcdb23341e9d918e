// The "outlook://" address of an item's folder: the store's short display name, the
// containers from the top down and the item last, parts holding '/' percent-encoded.
#include <memory>
#include <string>
#include <vector>

#include "store/outlook_folder_url.h"
#include "store/service_config.h"
#include "store/session_profile.h"
#include "tests/provider/service_profile_fixture.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace vntest {
namespace {

class OutlookFolderUrlTest : public ServiceProfileTest {
 protected:
  std::unique_ptr<ServiceConfig> Config(const WCHAR* serverName) {
    SessionProfile profile(nullptr, support_);
    EXPECT_EQ(profile.OpenProviderSectionOfStore(providerAdmin_), S_OK);
    ServiceConfig* config = nullptr;
    EXPECT_TRUE(SUCCEEDED(profile.ReadConfig(&config, MAPI_UNICODE)));
    const SPropValue server[] = {LongValue(kPropServerId, 2), TextValue(kPropServerName, serverName)};
    EXPECT_EQ(config->ApplyConfigProps(2, server, false), S_OK);
    return std::unique_ptr<ServiceConfig>(config);
  }

  // A lineage result: the item first, then its containers from the top down.
  static IItemCollection* Lineage(const std::vector<std::u16string>& names) {
    // The reference returned here belongs to the caller, while each item's local one is released
    // once the item has been added.
    IItemCollection* lineage = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                               reinterpret_cast<void**>(&lineage)),
              S_OK);
    for (const std::u16string& name : names) {
      IItemObj* item = nullptr;
      EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                 reinterpret_cast<void**>(&item)),
                S_OK);
      BSTR text = SysAllocString(name.c_str());
      item->SetDisplayName(text);
      SysFreeString(text);
      VARIANT none;
      VariantInit(&none);
      lineage->Add(item, none, none);
      item->Release();
    }
    return lineage;
  }
};

TEST_F(OutlookFolderUrlTest, StoreNameThenContainersFromTheTopThenTheItem) {
  struct Case {
    const WCHAR* serverName;
    std::vector<std::u16string> lineage;
    std::u16string url;
  };
  // The first lineage name ends the address: Minutes, Projects, Reports gives
  // Projects/Reports/Minutes/. Encoding is decided part by part, so the slash in Sales/Marketing
  // turns the spaces of the whole store name into %20, while a part without a slash keeps its
  // spaces, as in Archive Server.
  const Case cases[] = {
      {u"Archive Server", {u"Minutes", u"Projects", u"Reports"},
       u"outlook://Vantorial - Archive Server/Projects/Reports/Minutes/"},
      {u"Archive Server", {u"Minutes"}, u"outlook://Vantorial - Archive Server/Minutes/"},
      {u"Sales/Marketing", {u"Q1/Q2 plan", u"Shared"},
       u"outlook://Vantorial%20-%20Sales%2FMarketing/Shared/Q1%2FQ2%20plan/"},
  };
  for (const Case& c : cases) {
    auto config = Config(c.serverName);
    IItemCollection* lineage = Lineage(c.lineage);
    std::u16string url;
    EXPECT_EQ(BuildOutlookFolderUrl(config.get(), lineage, &url), S_OK);
    EXPECT_EQ(url, c.url);
    lineage->Release();
  }
}

TEST_F(OutlookFolderUrlTest, AnEmptyLineageGivesNoAddress) {
  auto config = Config(u"Archive Server");
  IItemCollection* lineage = Lineage({});
  // The preset text shows that a failed build leaves the caller's string alone rather than
  // clearing it.
  std::u16string url = u"unchanged";
  EXPECT_EQ(BuildOutlookFolderUrl(config.get(), lineage, &url), E_FAIL);
  EXPECT_EQ(url, u"unchanged");
  lineage->Release();
}

}  // namespace
}  // namespace vntest
