// The selection helpers: which selected item's provider message is answered and with what,
// which client items the list collects, what a reload asks the item for, and that every
// Outlook and provider object gets its references back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addin/selected_items.h"
#include "fake_provider_objects.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

using addintest::FakeOutlookItem;
using addintest::FakeProviderMessage;
using addintest::FakeSelectionOutlook;

// Puts fake Outlook items into a fake selection and compares what the helpers hand out with the
// objects behind them. A client item sits inside a provider message, and that message inside an
// Outlook item, so a lookup has to go through all the layers. Tests fill the items of outlook_,
// may name one call that fails, and read from asked which positions were visited. The helpers hand
// out references, which a test must release, because TearDown expects the count of every fake to
// be back at one. Client items are compared by handle; a handle that can't be read counts as empty
// text.
std::u16string HandleOf(IItemObj* item) {
  BSTR handle = nullptr;
  if (FAILED(item->GetHandle(&handle))) return u"";
  std::u16string text = handle != nullptr ? handle : u"";
  SysFreeString(handle);
  return text;
}

// Two client items behind two provider messages, a document and a mail; a mail held outside
// the provider; each reachable as an Outlook item of its kind.
class SelectedItemsTest : public ::testing::Test {
 protected:
  // The layers are built from the inside out, since each fake receives a pointer to the one below
  // it. The assertions come before the fakes, so no message is built around a null item.
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    documentItem_ = addintest::NewClientItem(u"Document-5");
    mailItem_ = addintest::NewClientItem(u"MailMessage-9");
    ASSERT_NE(nullptr, documentItem_);
    ASSERT_NE(nullptr, mailItem_);
    document_ = std::make_unique<FakeProviderMessage>(documentItem_);
    mail_ = std::make_unique<FakeProviderMessage>(mailItem_);
    // The cast passes the message as its IVNMapiMessage interface, the same pointer the tests
    // later expect back from the lookup.
    outlookDocument_ = std::make_unique<FakeOutlookItem>(vnoutlook::IID_DocumentItem,
                                                         static_cast<IVNMapiMessage*>(document_.get()));
    outlookMail_ = std::make_unique<FakeOutlookItem>(vnoutlook::IID_MailItem, static_cast<IVNMapiMessage*>(mail_.get()));
    // A mailbox mail: its MAPI object is no message the provider can open.
    outlookForeign_ = std::make_unique<FakeOutlookItem>(vnoutlook::IID_MailItem, nullptr);
  }
  // A setup that stopped early leaves document_ null; in that case there are no fakes to check and
  // just COM is closed.
  void TearDown() override {
    // Whatever a helper took, it gave back.
    if (document_ == nullptr) return CoUninitialize();
    // The objects have different types, so each is cast to the shared counting base to fit into
    // one list.
    for (const addintest::CountedObject* object :
         {static_cast<const addintest::CountedObject*>(document_.get()), static_cast<const addintest::CountedObject*>(mail_.get()),
          static_cast<const addintest::CountedObject*>(outlookDocument_.get()),
          static_cast<const addintest::CountedObject*>(outlookMail_.get()),
          static_cast<const addintest::CountedObject*>(outlookForeign_.get()),
          static_cast<const addintest::CountedObject*>(&outlook_)}) {
      // One is the count a fake has while no helper holds it. A higher number means a reference
      // was kept, a lower one that too many were released.
      EXPECT_EQ(1u, object->References());
    }
    if (documentItem_ != nullptr) documentItem_->Release();
    if (mailItem_ != nullptr) mailItem_->Release();
    // Injected failures live in the simulation and not in the fixture, so they are cleared here to
    // keep them out of the next test.
    vnclient::sim::ClearFailures();
    CoUninitialize();
  }

  IItemObj* documentItem_ = nullptr;
  IItemObj* mailItem_ = nullptr;
  std::unique_ptr<FakeProviderMessage> document_;
  std::unique_ptr<FakeProviderMessage> mail_;
  std::unique_ptr<FakeOutlookItem> outlookDocument_;
  std::unique_ptr<FakeOutlookItem> outlookMail_;
  std::unique_ptr<FakeOutlookItem> outlookForeign_;
  FakeSelectionOutlook outlook_;
};

TEST_F(SelectedItemsTest, TheFirstSelectedProviderMessageOfTheClassIsAnsweredWithItsOutlookItem) {
  enum Which { kNone, kDocument, kMail };
  struct Case {
    const char* name;
    std::vector<Which> selection;  // kNone: the mailbox mail
    // Null accepts a provider message of any class.
    const WCHAR* messageClass;
    HRESULT expected;
    // Here kNone means that no message is expected, unlike in the selection, where it puts in the
    // mailbox mail.
    Which found;
    std::vector<LONG> asked;  // the walk stops at the item found
  };
  // Positions count from 1, as in Outlook's collections. In "documents only skip a provider mail"
  // the mail at 1 is asked and passed over and the document at 2 is taken, so asked is {1, 2}. In
  // the case before it the mail at 1 fits at once, and position 2 is not touched.
  const Case cases[] = {
      {"nothing selected", {}, nullptr, kNothingSelected, kNone, {}},
      {"a document after a mailbox mail", {kNone, kDocument, kMail}, nullptr, S_OK, kDocument, {1, 2}},
      {"any class takes the first", {kMail, kDocument}, nullptr, S_OK, kMail, {1}},
      {"documents only skip a provider mail", {kMail, kDocument}, u"IPM.Document", S_OK, kDocument, {1, 2}},
      {"another class asks for the mail item", {kDocument, kMail}, u"IPM.Note", S_OK, kMail, {1, 2}},
      {"only a mailbox mail", {kNone}, nullptr, MAPI_E_NOT_FOUND, kNone, {1}},
      {"a provider mail where documents are asked", {kMail}, u"IPM.Document", MAPI_E_NOT_FOUND, kNone, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outlook_.items.clear();
    // The fake goes on recording across calls, so the list is emptied to show this case alone.
    outlook_.asked.clear();
    for (Which which : c.selection) {
      outlook_.items.push_back(which == kDocument ? outlookDocument_.get()
                               : which == kMail   ? outlookMail_.get()
                                                  : outlookForeign_.get());
    }
    // The outputs start as an invalid non-null pointer. A helper that returns without setting them
    // to null on failure is caught by the comparisons below.
    IVNMapiMessage* message = reinterpret_cast<IVNMapiMessage*>(0x1);
    IDispatch* item = reinterpret_cast<IDispatch*>(0x1);
    EXPECT_EQ(c.expected, GetSelectedVnMessage(&outlook_, c.messageClass, &message, &item));
    EXPECT_EQ(c.asked, outlook_.asked);
    IVNMapiMessage* const expectedMessage = c.found == kDocument ? document_.get() : c.found == kMail ? mail_.get() : nullptr;
    IDispatch* const expectedItem =
        c.found == kDocument ? outlookDocument_.get() : c.found == kMail ? outlookMail_.get() : nullptr;
    EXPECT_EQ(expectedMessage, message);
    EXPECT_EQ(expectedItem, item);
    // Both results carry a reference for the caller; keeping one would make the count in TearDown
    // fail.
    if (message != nullptr) message->Release();
    if (item != nullptr) item->Release();
  }
}

TEST_F(SelectedItemsTest, WithoutOutlookOrWhenOutlookFailsNothingIsAnswered) {
  outlook_.items = {outlookDocument_.get()};
  struct Case {
    const char* name;
    IDispatch* application;
    // Names the one call the fake refuses; 0 lets all calls succeed.
    DISPID failing;
    HRESULT expected;
  };
  // The cases follow the chain from the application to a single item, one failing link at a time.
  // Outlook's own error must come through unchanged, while a missing application counts as nothing
  // selected.
  const Case cases[] = {
      {"no Application", nullptr, 0, kNothingSelected},
      {"ActiveExplorer fails", &outlook_, addintest::kSelActiveExplorer, E_FAIL},
      {"Selection fails", &outlook_, addintest::kSelSelection, E_FAIL},
      {"Count fails", &outlook_, addintest::kSelCount, E_FAIL},
      {"Item fails", &outlook_, addintest::kSelItem, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outlook_.failing = c.failing;
    IVNMapiMessage* message = reinterpret_cast<IVNMapiMessage*>(0x1);
    // The Outlook item is left out here, so this also covers callers that want just the message.
    EXPECT_EQ(c.expected, GetSelectedVnMessage(c.application, nullptr, &message));
    EXPECT_EQ(nullptr, message);
    IItemCollection* list = reinterpret_cast<IItemCollection*>(0x1);
    // The list helper walks the same chain and must give the same codes, with no list handed out.
    EXPECT_EQ(c.expected, CollectSelectedItemObjects(c.application, &list));
    EXPECT_EQ(nullptr, list);
  }
  outlook_.failing = 0;
}

TEST_F(SelectedItemsTest, TheListHoldsEveryProviderItemAndTheAnswerIsTheLastItemsLookup) {
  struct Case {
    const char* name;
    std::vector<IDispatch*> selection;
    HRESULT expected;
    std::vector<std::u16string> handles;  // the list handed out (only with 0)
  };
  // The mailbox mail in the middle is skipped and does no harm, because the provider mail after it
  // decides the answer. When the mailbox mail comes last, the answer is MAPI_E_NOT_FOUND and no
  // list is handed out, although Document-5 was found before it.
  const Case cases[] = {
      {"document, mailbox mail, provider mail",
       {outlookDocument_.get(), outlookForeign_.get(), outlookMail_.get()},
       S_OK,
       {u"Document-5", u"MailMessage-9"}},
      {"the last one is a mailbox mail", {outlookDocument_.get(), outlookForeign_.get()}, MAPI_E_NOT_FOUND, {}},
      {"nothing selected", {}, kNothingSelected, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outlook_.items = c.selection;
    IItemCollection* list = nullptr;
    EXPECT_EQ(c.expected, CollectSelectedItemObjects(&outlook_, &list));
    std::vector<std::u16string> handles;
    if (list != nullptr) {
      VARIANT_BOOL atEnd = VARIANT_FALSE;
      // Reset reports through atEnd whether there is anything to read, so an empty list skips the
      // loop.
      list->Reset(&atEnd);
      while (atEnd == VARIANT_FALSE) {
        IItemObj* item = nullptr;
        // Leaving on a failure keeps the loop from running on when Next doesn't update atEnd.
        if (FAILED(list->Next(&atEnd, &item)) || item == nullptr) break;
        handles.push_back(HandleOf(item));
        item->Release();
      }
      list->Release();
    }
    // Compares order as well as content: the handles must follow the selection.
    EXPECT_EQ(c.handles, handles);
  }
}

TEST_F(SelectedItemsTest, AReloadAddsTheFetchFlagsSetsBothMasksAndAnswersTheFetch) {
  EXPECT_EQ(E_POINTER, ReloadItemFromServer(nullptr));
  constexpr ULONG kEarlierFlags = 0x2;
  // A flag set beforehand shows whether the reload adds its own flags or replaces what was there.
  ASSERT_EQ(S_OK, documentItem_->SetFetchFlags(kEarlierFlags));
  // The fetch is made to fail so that its outcome is visible in the answer: a failed fetch comes
  // back as S_FALSE. That is a success code in COM, so a caller testing with FAILED would not
  // notice it.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kFetch, vnclient::sim::Failure::Status(-300));
  EXPECT_EQ(S_FALSE, ReloadItemFromServer(documentItem_));
  ULONG flags = 0;
  ULONG mask = 0;
  ULONG mask2 = 0;
  documentItem_->GetFetchFlags(&flags);
  documentItem_->GetPropertyMask(&mask);
  documentItem_->GetPropertyMask2(&mask2);
  // 0x2 combined with 0x810001 gives 0x810003. The flags are still on the item after the failed
  // fetch.
  EXPECT_EQ(kEarlierFlags | 0x810001u, flags);
  // All bits are set except 0x20.
  EXPECT_EQ(0xFFFFFFDFu, mask);
  // The second mask leaves out 0x70000000 and 0x800; all other bits are set.
  EXPECT_EQ(0x8FFFF7FFu, mask2);
}

}  // namespace
