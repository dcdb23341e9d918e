// Saves of new messages whose conversion runs but whose check-in answers "nothing done": what
// the converter left on the message's server item is read back from the item.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/ole_holders.h"
#include "tests/messages/child_values.h"
#include "tests/messages/commit_fixture.h"
#include "tests/upload/item_named_text.h"

namespace vntest {

class ConversionOnlyTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    vnclient::sim::ScriptNewObject(1);
    vnclient::sim::ScriptCheckinDialog({true, 0, {}});
  }

  // A named text the conversion left on the message's server item ("<absent>" without one).
  static std::u16string ItemText(VNMAPIMessage* message, const WCHAR* name) {
    IItemObj* item = message->ItemData().Uploader() ? message->ItemData().Uploader()->GetServerItem() : nullptr;
    if (!item) return u"<no item>";
    return ItemNamedText(item, name);
  }

  // Adds one recipient row per (type, display name).
  static void AddRecipients(IMessage* message, const std::vector<std::pair<LONG, const char16_t*>>& people) {
    LPADRLIST list = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(people.size()), reinterpret_cast<void**>(&list)), S_OK);
    list->cEntries = static_cast<ULONG>(people.size());
    for (size_t i = 0; i < people.size(); ++i) {
      ADRENTRY& entry = list->aEntries[i];
      entry.ulReserved1 = 0;
      entry.cValues = 2;
      MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void**>(&entry.rgPropVals));
      entry.rgPropVals[0].ulPropTag = PR_RECIPIENT_TYPE;
      entry.rgPropVals[0].Value.l = people[i].first;
      entry.rgPropVals[1] = WideValue(PR_DISPLAY_NAME_W, people[i].second);
    }
    EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, list), S_OK);
    for (ULONG i = 0; i < list->cEntries; ++i) MAPIFreeBuffer(list->aEntries[i].rgPropVals);
    MAPIFreeBuffer(list);
  }
};

}  // namespace vntest
