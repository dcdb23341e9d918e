// The content loader's list of named-property tags saved through an item target: into the
// item's open record (handed over with the record, replacing the list the record held) or,
// without a record, straight to the item; with the store's name map where the server keeps it.
#include <string>

#include "inbound/item_prop_target.h"
#include "inbound/message_content_loader.h"
#include "server/server_prop_names.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/upload/item_named_text.h"
#include "upload/named_prop_upload.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// The sample mail's server item lists these tags before the save.
constexpr const char16_t* kListBefore = u"0x8514000B,0x85100003";
constexpr ULONG kAddedTag = 0x8004001F;
constexpr const char16_t* kMapName = u"zpv_0x660D1102";

class NamedTagListTargetTest : public ServerMessageTest {
 protected:
  static bool ItemHas(IItemObj* item, const WCHAR* name) {
    OwnedBstr property(name);
    OwnedVariant value;
    return item->GetProperty(property.Get(), vnclient::kKindBinary, value.Out()) == S_OK;
  }
};

TEST_F(NamedTagListTargetTest, TheListAndNameMapGoWhereTheTargetWrites) {
  struct Case {
    const char* shown;
    bool record;
    ULONG serverVersion;
    const char16_t* list;
    bool map;
  } cases[] = {
      {"into the record", true, 0x50000, u"8514000b, 85100003, 8004001f, 660d1102", true},
      {"through the item", false, 0x50000, u"8514000b, 85100003, 8004001f, 660d1102", true},
      {"an older server: no map", true, 0x40000, u"8514000b, 85100003, 8004001f", false},
  };
  static const BYTE kMap[] = {0x01, 0x02, 0x03, 0x04};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
    ASSERT_NE(mail.p, nullptr);
    HeldRef<IItemObj> item{OpenItem(u"MailMessage-170")};
    ASSERT_NE(item.get(), nullptr);
    ASSERT_EQ(ItemNamedText(item.get(), kServerNameTagList), kListBefore);
    ASSERT_FALSE(ItemHas(item.get(), kMapName));

    PropertyBag cached;
    SPropValue map{};
    map.ulPropTag = kPropNameIdMap;
    SBinary piece{sizeof kMap, const_cast<BYTE*>(kMap)};
    map.Value.MVbin.cValues = 1;
    map.Value.MVbin.lpbin = &piece;
    ASSERT_EQ(cached.SetProps(1, &map, nullptr), S_OK);

    MessageContentLoader& loader = mail.p->ItemData().Loader();
    loader.MergeNamedTags({kAddedTag});
    ItemPropTarget target(item.get());
    if (c.record) {
      ASSERT_EQ(target.OpenRecord(), S_OK);
    }
    EXPECT_EQ(loader.SaveNamedPropTagsToTarget(target, &cached, c.serverVersion, true), S_OK);
    if (c.record) {
      // Nothing reaches the item before the record is handed over whole.
      EXPECT_EQ(ItemNamedText(item.get(), kServerNameTagList), kListBefore);
      EXPECT_FALSE(ItemHas(item.get(), kMapName));
      ASSERT_EQ(target.WriteRecord(), S_OK);
    }
    EXPECT_EQ(ItemNamedText(item.get(), kServerNameTagList), c.list);
    EXPECT_EQ(ItemHas(item.get(), kMapName), c.map);
    // Written once: a second save with nothing added writes no list.
    ItemPropTarget again(item.get());
    EXPECT_EQ(loader.SaveNamedPropTagsToTarget(again, nullptr, c.serverVersion, false), S_FALSE);
  }
}

TEST_F(NamedTagListTargetTest, ATargetWithoutItemIsRefused) {
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
  ASSERT_NE(mail.p, nullptr);
  ItemPropTarget target(nullptr);
  mail.p->ItemData().Loader().MergeNamedTags({kAddedTag});
  EXPECT_EQ(mail.p->ItemData().Loader().SaveNamedPropTagsToTarget(target, nullptr, 0x50000, false), E_INVALIDARG);
}

}  // namespace
}  // namespace vntest
