// Outlook's events as the add-in handles them: the selection kept for the ribbon, the
// document sink's guards of attachments and editing, the preview rules, the class of a reply
// to a bulletin, and the folder context menu's button, over a small connectable Outlook.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/attachment_preview.h"
#include "addin/command_extension.h"
#include "addin/outlook_event_handlers.h"
#include "addin/selected_items.h"
#include "fake_outlook.h"
#include "fake_provider_objects.h"
#include "platform/testing/mapi_runtime.h"
#include "platform/testing/ui_responder.h"
#include "support/drive_ui_notice.h"
#include "support/registry_keys.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace {

using addintest::FakeProviderMessage;

TEST(PreviewRules, ExtensionsMatchExactlyUnlessTheEntryHasAWildcard) {
  struct Case {
    std::u16string list;
    std::u16string extension;
    bool listed;
  };
  // Entries are separated by ';'. An entry without a wildcard must equal the extension exactly. In
  // a wildcard entry a word that is just '*' stands for one word of the extension and the number
  // of words must agree: "* *" takes ".tar gz", two words, but not ".gz", one word.
  const Case cases[] = {
      {kDefaultPreviewExtensions, u".pdf", true},
      {kDefaultPreviewExtensions, u".PDF", false},  // exact case, as configured
      {kDefaultPreviewExtensions, u".pptx", true},
      {kDefaultPreviewExtensions, u".exe", false},
      {u".txt; .pdf", u".pdf", true},   // blanks after ';' are skipped
      {u" .txt;.pdf", u".txt", false},  // but not before the first entry
      {u"*", u".EXE", true},
      {u".txt;*", u".anything", true},
      {u"* *", u".tar gz", true},      // word by word
      {u"* *", u".gz", false},         // the number of words differs
      {u"*.PDF", u".pdf", false},      // a word with '*' in it is no wildcard
      {u".TAR *", u".tar gz", true},   // words without regard to case
      {u"", u".txt", false},
      {u";;", u".txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.listed, IsPreviewableExtension(c.list, c.extension))
        << std::string(c.list.begin(), c.list.end()) << " / " << std::string(c.extension.begin(), c.extension.end());
  }
}

// A missing key or value is no error here, so this can run before a test to clear leftovers as
// well as after it.
void RemoveSettings(std::initializer_list<const WCHAR*> names) {
  VNClientRegistryKey settings(kClientSettingsSection);
  if (settings.Open() != ERROR_SUCCESS) return;
  for (const WCHAR* name : names) RegDeleteValueW(settings.GetOpenKey(), name);
}

// The client settings section's values for the preview, set and removed around each case.
// The drive's notice takes 255 units of caption and message: a longer refusal keeps its end,
// where the file and the reason stand, behind "...".
TEST(PreviewRules, TheRefusalIsCutToWhatTheDrivesNoticeTakes) {
  // 55 units of caption leave 255 - 55 = 200 for the message.
  const std::u16string caption(55, u'c');
  // File and reason stand at the end of a refusal, so this part has to survive a cut made at the
  // front.
  const std::u16string tail = u"Archivo: a.pdf\nRaz\u00f3n: r";
  // In the second row 201 units are one too many, so "..." and the last 197 make 200. In the
  // third, 255 - 252 leaves 3, room for the dots alone, and nothing is told. In the fourth the
  // last 197 units would begin with the second half of the surrogate pair; it is dropped, leaving
  // 196.
  struct Case {
    std::u16string message;
    std::u16string caption;
    std::u16string told;
  } cases[] = {
      {std::u16string(200, u'm'), caption, std::u16string(200, u'm')},  // 510 bytes: whole
      {std::u16string(201 - tail.size(), u'm') + tail, caption, u"..." + std::u16string(197 - tail.size(), u'm') + tail},
      {u"short", std::u16string(252, u'c'), u""},  // no room beside the caption
      {u"xyz" + std::u16string(1, char16_t{0xD83D}) + std::u16string(1, char16_t{0xDE00}) + std::u16string(196, u'm'),
       caption, u"..." + std::u16string(196, u'm')},  // the cut falls inside a pair: the pair goes
  };
  for (const Case& c : cases) {
    const std::u16string told = FitDriveNoticeMessage(c.message, c.caption);
    EXPECT_EQ(told, c.told) << c.message.size();
    // Counted in bytes, two per unit: 200 + 55 units are 510.
    EXPECT_LE((told.size() + c.caption.size()) * sizeof(char16_t), kStatusNoticeMaxTextBytes);
  }
}

class PreviewSettingsTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a value set by one test cannot change what the next one
  // reads as the default.
  void TearDown() override { Remove(); }
  void SetLimit(DWORD limit) { settings_.SetDword(kPreviewMaxFileSizeValue, limit); }
  void SetExtensions(const std::u16string& list) { settings_.WriteString(kPreviewExtensionsValue, list.c_str()); }
  void Remove() { RemoveSettings({kPreviewMaxFileSizeValue, kPreviewExtensionsValue}); }
  VNClientRegistryKey settings_{kClientSettingsSection};
};

TEST_F(PreviewSettingsTest, TheDefaultLimitAdmitsThirtyMegabytesExactly) {
  Remove();
  struct Case {
    const char* name;
    std::u16string path;
    LONG size;
    UINT reason;
  };
  // The default limit is 30 * 1024 * 1024 = 31457280 bytes, and a file of exactly that size
  // passes. Size -1, unknown, passes as well. The extension is compared with its case, so .PDF is
  // refused as a type even at 10 bytes.
  const Case cases[] = {
      {"at the limit", u"C:\\work\\Handbook.pdf", 31457280, 0},
      {"one byte more", u"C:\\work\\Handbook.pdf", 31457281, kFileTooLargeReasonId},
      {"unknown size", u"C:\\work\\Handbook.pdf", -1, 0},
      {"capital extension", u"C:\\work\\Handbook.PDF", 10, kUnknownFileTypeReasonId},
      {"no extension", u"C:\\work\\Handbook", 10, kUnknownFileTypeReasonId},
      {"no file", u"", 10, kUnknownFileTypeReasonId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each row, so that no row is answered from the limit an earlier one read.
    std::atomic<DWORD> cache{0};
    // Starts at 1, which is neither of the values expected below, so a limit that was not written
    // would show.
    DWORD limit = 1;
    EXPECT_EQ(c.reason, PreviewRefusal(c.path, c.size, ReadPreviewExtensions(), cache, &limit));
    // A refusal for the type answers limit 0; otherwise the limit in force is answered, whether
    // the size passed or not.
    EXPECT_EQ(c.reason == kUnknownFileTypeReasonId ? 0u : kDefaultPreviewMaxFileSize, limit);
  }
}

TEST_F(PreviewSettingsTest, ALimitOfZeroRefusesAnyContentAndIsReadAgainEachTime) {
  SetLimit(0);
  // 0 in the cache means that no limit is kept yet. A configured limit of 0 looks the same, which
  // is why it is read again on each call.
  std::atomic<DWORD> cache{0};
  DWORD limit = 1;
  EXPECT_EQ(kFileTooLargeReasonId, PreviewRefusal(u"a.txt", 1, kDefaultPreviewExtensions, cache, &limit));
  EXPECT_EQ(0u, limit);
  // Size 0 is not above limit 0, so an empty file passes where one byte is refused.
  EXPECT_EQ(0u, PreviewRefusal(u"a.txt", 0, kDefaultPreviewExtensions, cache, &limit));
  // Once a non-zero limit is read it is kept, whatever the setting says later.
  SetLimit(100);
  EXPECT_EQ(kFileTooLargeReasonId, PreviewRefusal(u"a.txt", 101, kDefaultPreviewExtensions, cache, &limit));
  EXPECT_EQ(100u, limit);
  SetLimit(1000);
  // The setting of 1000 would admit 101 bytes; the refusal shows that the kept limit of 100 is
  // still the one compared.
  EXPECT_EQ(kFileTooLargeReasonId, PreviewRefusal(u"a.txt", 101, kDefaultPreviewExtensions, cache, &limit));
  EXPECT_EQ(100u, cache.load());
}

TEST_F(PreviewSettingsTest, TheListIsReadBoundedAndOnlyAMissingValueGivesTheDefault) {
  // A value left in the registry would hide the default the next line expects.
  Remove();
  EXPECT_EQ(kDefaultPreviewExtensions, ReadPreviewExtensions());
  SetExtensions(u".txt;*");
  EXPECT_EQ(u".txt;*", ReadPreviewExtensions());
  // A list of exactly kPreviewExtensionsChars units is still read whole; the two units added below
  // push it over the bound.
  const std::u16string longest(kPreviewExtensionsChars, u'x');
  SetExtensions(longest);
  EXPECT_EQ(longest, ReadPreviewExtensions());
  SetExtensions(longest + u";*");  // too long to read: nothing is listed
  // Empty and not the default: a list that is too long is different from a missing one, and with
  // it no extension is previewable.
  EXPECT_EQ(u"", ReadPreviewExtensions());
}

TEST(EventFlags, CancelIsWrittenThroughTheBooleanReference) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT variantCancel;
  VariantInit(&variantCancel);
  VARIANT arguments[3];  // DISPPARAMS order: the last argument first
  arguments[0].vt = VT_BOOL | VT_BYREF;
  arguments[0].pboolVal = &cancel;
  arguments[1].vt = VT_VARIANT | VT_BYREF;
  arguments[1].pvarVal = &variantCancel;
  arguments[2].vt = VT_I4;
  arguments[2].lVal = 0;
  const DISPPARAMS params{arguments, nullptr, 3, 0};
  // The index counts from the event's first argument while the array runs backwards: with three
  // arguments, index 2 is arguments[3 - 1 - 2], the first slot.
  EXPECT_TRUE(SetEventFlag(params, 2));
  EXPECT_EQ(VARIANT_TRUE, cancel);
  EXPECT_TRUE(SetEventFlag(params, 1));
  // Through a VARIANT reference the type has to be written along with the value, because the
  // variant was still VT_EMPTY.
  EXPECT_EQ(VT_BOOL, variantCancel.vt);
  EXPECT_EQ(VARIANT_TRUE, variantCancel.boolVal);
  EXPECT_FALSE(SetEventFlag(params, 0));  // a value, no reference
  // Index 3 lies past the three arguments and must be refused before the array is read.
  EXPECT_FALSE(SetEventFlag(params, 3));  // no such argument
  // The class is a fixed prefix followed by the bulletin's handle.
  EXPECT_EQ(u"IPM.Post.VNDiscussion.Bulletin-7", DiscussionMessageClass(u"Bulletin-7"));
}

// One member table for every object of the small Outlook below.
enum : DISPID {
  kEvMapiObject = 1,
  kEvMessageClass,
  kEvVersion,
  kEvActiveExplorer,
  kEvSelection,
  kEvCount,
  kEvItem,
  kEvInspectors,
  kEvCurrentItem,
  kEvControls,
  kEvAdd,
  kEvCaption,
  kEvEnabled,
  kEvBeginGroup,
};
constexpr vnp::DispatchMember kEvMembers[] = {
    {u"MAPIOBJECT", kEvMapiObject}, {u"MessageClass", kEvMessageClass}, {u"Version", kEvVersion},
    {u"ActiveExplorer", kEvActiveExplorer}, {u"Selection", kEvSelection}, {u"Count", kEvCount},
    {u"Item", kEvItem}, {u"Inspectors", kEvInspectors}, {u"CurrentItem", kEvCurrentItem},
    {u"Controls", kEvControls}, {u"Add", kEvAdd}, {u"Caption", kEvCaption},
    {u"Enabled", kEvEnabled}, {u"BeginGroup", kEvBeginGroup}};
// Since all objects share this table, a name can be found on an object that has no such member; it
// is then the object's handler that answers DISP_E_MEMBERNOTFOUND.
const vnp::DispatchMembers kEvTable(kEvMembers);

// A connectable Outlook object answering one typed interface besides IDispatch; its members
// answered by a callback.
class EvObject final : public addintest::FakeSource {
 public:
  using Handler = std::function<HRESULT(DISPID, vnp::DispatchCall&)>;
  // `events` is the event interface that sinks may connect to, and `typed` the one extra interface
  // by which the add-in can tell a document from a post or a mail. IID_NULL is passed for an
  // object without one.
  EvObject(REFIID events, const IID& typed, Handler handler)
      : FakeSource(kEvTable, events), typed_(typed), handler_(std::move(handler)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The typed interface is answered with the plain IDispatch pointer, so its members can be
    // reached only by Invoke and not through a typed vtable.
    if (object != nullptr && IsEqualIID(riid, typed_)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return FakeSource::QueryInterface(riid, object);
  }

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override { return handler_(member, call); }

 private:
  // A copy, so the object does not depend on the lifetime of the IID passed in.
  IID typed_;
  Handler handler_;
};


// The add-in connected to an Outlook whose selection, inspectors and context menu the tests
// set up; the selected server items are client items of the sample server.
class OutlookEventsTest : public ::testing::Test {
 protected:
  // COM and the client classes come first, then the module for the strings, then the items and
  // Outlook objects, and the add-in last. An assertion that fails midway skips the test body but
  // not TearDown, which therefore checks its pointers for null.
  void SetUp() override {
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    // The add-in's strings come from its module, as in Outlook.
    previousInstance_ = AddinInstance();
    strings_ = LoadLibraryW(u"VNOLAddin.dll");
    ASSERT_NE(nullptr, strings_);
    SetAddinInstance(strings_);
    vnp::testing::SetMapiLogonResult(MAPI_E_LOGON_FAILED);  // no provider library here
    // Message boxes go to this responder, so a box is recorded and answered without anyone having
    // to click.
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    document_ = Item(u"Document-100");
    locked_ = Item(u"Document-102");
    bulletin_ = Item(u"Bulletin-7");
    documentMessage_ = std::make_unique<FakeProviderMessage>(document_);
    lockedMessage_ = std::make_unique<FakeProviderMessage>(locked_);
    bulletinMessage_ = std::make_unique<FakeProviderMessage>(bulletin_);
    // One object plays application, explorer and selection, so the chain ActiveExplorer,
    // Selection, Count or Item ends at selection_. The handler reads the fixture's fields when
    // called, so a test can change them after the add-in is connected.
    application_ = new EvObject(vnoutlook::DIID_ApplicationEvents, IID_NULL, [this](DISPID member, vnp::DispatchCall& call) {
      switch (member) {
        case kEvVersion:
          return call.ReturnString(version_.c_str());
        case kEvCount:
          return call.ReturnLong(static_cast<LONG>(selection_.size()));
        case kEvItem: {
          LONG index = 0;
          call.GetLong(0, &index);
          // Outlook's collections count from 1: with two items selected, 1 and 2 are valid while 0
          // and 3 are refused.
          if (index < 1 || static_cast<size_t>(index) > selection_.size()) return DISP_E_BADINDEX;
          return call.ReturnDispatch(selection_[static_cast<size_t>(index) - 1]);
        }
        case kEvInspectors:
          return call.ReturnDispatch(inspectors_);
        default:  // ActiveExplorer, Selection: the same object
          return call.ReturnDispatch(application_);
      }
    });
    inspectors_ = new EvObject(vnoutlook::DIID_InspectorsEvents, IID_NULL,
                               [](DISPID, vnp::DispatchCall&) { return DISP_E_MEMBERNOTFOUND; });
    ASSERT_EQ(S_OK, CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin_)));
    // The same object under its class type, without a reference of its own; only addin_ is
    // released.
    extension_ = static_cast<CCommandExtension*>(addin_);
  }
  // The add-in is disconnected first, while the Outlook objects and items it may hold sinks or
  // references on are still there.
  void TearDown() override {
    if (addin_ != nullptr) {
      addin_->OnDisconnection(ext_dm_HostShutdown, nullptr);
      addin_->Release();
    }
    for (EvObject* object : outlookItems_) object->Release();
    if (inspectors_ != nullptr) inspectors_->Release();
    if (application_ != nullptr) application_->Release();
    for (IItemObj* item : {document_, locked_, bulletin_}) {
      if (item != nullptr) item->Release();
    }
    vnp::testing::InstallUiResponder(previousResponder_);
    vnp::testing::SetMapiLogonResult(S_OK);
    // The earlier instance is put back before the module is freed, so the add-in's instance does
    // not refer to an unloaded module.
    SetAddinInstance(previousInstance_);
    if (strings_ != nullptr) FreeLibrary(strings_);
    RemoveSettings({kModeFlagsValue});
    // COM is closed last, after the objects above have been released.
    CoUninitialize();
  }

  // The item comes with a reference that the caller owns; the fixture returns its three in
  // TearDown.
  static IItemObj* Item(const WCHAR* handle) { return addintest::SampleServerItem(handle); }

  // An Outlook item of the typed interface whose MAPI object is `message` (none: a mailbox
  // item); its MessageClass puts are recorded.
  EvObject* OutlookItem(const IID& typed, IUnknown* message) {
    auto* item = new EvObject(vnoutlook::DIID_ItemEvents10, typed, [this, message](DISPID member, vnp::DispatchCall& call) {
      // The failing MAPIOBJECT is what makes an item without a message an ordinary mailbox item
      // for the add-in.
      if (member == kEvMapiObject) return message != nullptr ? call.ReturnUnknown(message) : DISP_E_MEMBERNOTFOUND;
      if (member == kEvMessageClass && call.IsPropertyPut()) {
        VARIANT value;
        VariantInit(&value);
        call.GetPutValue(VT_BSTR, &value);
        // The variant starts empty, so a put value that could not be read as a string is not
        // recorded.
        if (value.vt == VT_BSTR) writtenClasses_.emplace_back(value.bstrVal);
        VariantClear(&value);
        return S_OK;
      }
      return DISP_E_MEMBERNOTFOUND;
    });
    // The list holds the only reference from creation and TearDown releases it. Tests use the
    // returned pointer as borrowed and must not release it.
    outlookItems_.push_back(item);
    return item;
  }

  // A new add-in object in place of the one that ran.
  void Renew() {
    // The same steps as in TearDown: the old object has to let go of its sinks on the shared
    // Outlook objects before a new one connects to them.
    if (addin_ != nullptr) {
      addin_->OnDisconnection(ext_dm_HostShutdown, nullptr);
      addin_->Release();
    }
    // An ASSERT leaves only this function, so callers wrap Renew in ASSERT_NO_FATAL_FAILURE to
    // stop their own test as well.
    ASSERT_EQ(S_OK, CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin_)));
    extension_ = static_cast<CCommandExtension*>(addin_);
  }
  void Start(const char16_t* version = u"16.0.0.1000", DWORD modeFlags = 0) {
    // Version and mode flags are in place before OnConnection, so the add-in finds this test's
    // values however early it reads them.
    version_ = version;
    VNClientRegistryKey(kClientSettingsSection).SetDword(kModeFlagsValue, modeFlags);
    ASSERT_EQ(S_OK, addin_->OnConnection(application_, ext_cm_Startup, nullptr, nullptr));
    ASSERT_EQ(S_OK, addin_->OnStartupComplete(nullptr));
    IDispatch* callbacks = nullptr;
    addin_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&callbacks));
    static_cast<CCommandExtension*>(addin_)->OnLoad(&ribbon_);
    callbacks->Release();
  }
  void Select(std::vector<IDispatch*> items) {
    selection_ = std::move(items);
    // Cleared first, so that `invalidated` afterwards holds only what this change caused.
    ribbon_.invalidated.clear();
    // Called directly and not through an Outlook event. The items stay borrowed: selection_ takes
    // no references.
    extension_->OnSelectionChange();
  }
  ItemEventHandler* DocumentSink() const {
    EventSinkBase* sink = extension_->ItemSink();
    // The cast is valid only for a sink of the document kind, so Kind is checked first. No sink
    // and a sink of another kind both give null.
    return sink != nullptr && sink->Kind() == SinkKind::kItemDocument ? static_cast<ItemEventHandler*>(sink) : nullptr;
  }

  HINSTANCE previousInstance_ = nullptr;
  HMODULE strings_ = nullptr;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  IItemObj* document_ = nullptr;
  IItemObj* locked_ = nullptr;
  IItemObj* bulletin_ = nullptr;
  // The Outlook items keep bare pointers to these messages. As members they are destroyed only
  // after TearDown has released those items.
  std::unique_ptr<FakeProviderMessage> documentMessage_;
  std::unique_ptr<FakeProviderMessage> lockedMessage_;
  std::unique_ptr<FakeProviderMessage> bulletinMessage_;
  EvObject* application_ = nullptr;
  EvObject* inspectors_ = nullptr;
  std::vector<EvObject*> outlookItems_;
  std::vector<IDispatch*> selection_;
  std::vector<std::u16string> writtenClasses_;
  std::u16string version_;
  addintest::FakeRibbon ribbon_;
  _IDTExtensibility2* addin_ = nullptr;
  CCommandExtension* extension_ = nullptr;
};

// Fires an event whose last argument is Cancel, after an object argument when withObject, as
// Outlook does; answers what the handlers left in Cancel.
VARIANT_BOOL FireWithCancel(addintest::FakeSource* source, DISPID event, IDispatch* object = nullptr,
                            bool withObject = true) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT arguments[2];
  arguments[0].vt = VT_DISPATCH;
  arguments[0].pdispVal = object;
  // Without an object, Cancel is the only argument and takes slot 0, replacing the type and
  // pointer set just above. The array is in event order, Cancel last, unlike the DISPPARAMS arrays
  // in this file.
  VARIANT& cancelArgument = arguments[withObject ? 1 : 0];
  cancelArgument.vt = VT_BOOL | VT_BYREF;
  cancelArgument.pboolVal = &cancel;
  EXPECT_EQ(S_OK, source->Fire(event, arguments, withObject ? 2 : 1));
  return cancel;
}

// Taken from the add-in's own list, so the tests expect each control invalidated once and in that
// order.
const std::vector<std::u16string> kFiveControls(std::begin(kSelectionControls), std::end(kSelectionControls));

TEST_F(OutlookEventsTest, ASelectionKeepsItsServerItemWithTheSinkOfItsKind) {
  Start();
  EvObject* document = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(documentMessage_.get()));
  EvObject* bulletin = OutlookItem(vnoutlook::IID_PostItem, static_cast<IVNMapiMessage*>(bulletinMessage_.get()));
  EvObject* mailboxMail = OutlookItem(vnoutlook::IID_MailItem, nullptr);
  struct Case {
    const char* name;
    std::vector<IDispatch*> selection;
    IItemObj* selected;
    EvObject* watched;
    bool hasSink;
    SinkKind kind;
  };
  // The rows run on one connected add-in, so each also checks that the selection before it was let
  // go. The last two rows leave neither an item nor a sink.
  const Case cases[] = {
      {"document", {document}, document_, document, true, SinkKind::kItemDocument},
      {"bulletin", {bulletin}, bulletin_, bulletin, true, SinkKind::kItemBulletinTopic},
      {"mailbox mail", {mailboxMail}, nullptr, nullptr, false, SinkKind::kItem},
      {"nothing", {}, nullptr, nullptr, false, SinkKind::kItem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ULONG flags = 0;
    // Cleared before selecting, so reload flags found afterwards were set by this selection.
    document_->SetFetchFlags(0);
    Select(c.selection);
    EXPECT_EQ(c.selected, extension_->SelectedItem());
    ASSERT_EQ(c.hasSink, extension_->ItemSink() != nullptr);
    if (c.hasSink) {
      EXPECT_EQ(c.kind, extension_->ItemSink()->Kind());
    }
    // Only the watched item may have a sink: one left on the previous selection would show here as
    // a 1 where 0 is expected.
    for (EvObject* item : {document, bulletin, mailboxMail}) EXPECT_EQ(item == c.watched ? 1u : 0u, item->Sinks());
    // A selected document is read from the server again for the lock controls.
    document_->GetFetchFlags(&flags);
    // The flags have to contain all bits of kReloadFetchFlags, not just some, and only when the
    // document is the selected item.
    EXPECT_EQ(c.selected == document_, (flags & kReloadFetchFlags) == kReloadFetchFlags);
    EXPECT_EQ(kFiveControls, ribbon_.invalidated);
  }
}

TEST_F(OutlookEventsTest, WithoutAMonitorASelectionChangeShowsNoMessage) {
  Start();
  Select({});
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST_F(OutlookEventsTest, AnAttachmentOfAnUnlistedTypeIsNotWrittenForPreview) {
  Start();
  // Without stored values the default list applies. It has .pdf in small letters only, so .PDF and
  // a name without extension are the two cancelled rows.
  RemoveSettings({kPreviewExtensionsValue, kPreviewMaxFileSizeValue});
  EvObject* document = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(documentMessage_.get()));
  struct Case {
    const WCHAR* file;
    bool cancelled;
  };
  for (const Case& c : {Case{u"C:\\cache\\Employee handbook.pdf", false}, Case{u"C:\\cache\\Employee handbook.PDF", true},
                        Case{u"C:\\cache\\Employee handbook", true}}) {
    SCOPED_TRACE(std::string(c.file, c.file + std::char_traits<char16_t>::length(c.file)));
    BSTR file = SysAllocString(c.file);
    document_->SetContentFile(file);
    SysFreeString(file);
    // Selected again after the file name is changed, so that the event meets a sink attached for
    // the current row.
    Select({document});
    EXPECT_EQ(c.cancelled ? VARIANT_TRUE : VARIANT_FALSE, FireWithCancel(document, kBeforeAttachmentWriteToTempFileEvent));
    EXPECT_TRUE(responder_->Boxes().empty()) << "a refusal goes to the drive's window only";
  }
}

TEST_F(OutlookEventsTest, DocumentEventsGuardAttachmentsAndDropTheSinkAfterWriting) {
  Start();
  EvObject* document = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(documentMessage_.get()));
  struct Case {
    const char* name;
    DISPID event;
    bool withAttachment;  // Cancel follows the attachment
    bool locked;
    bool cancelled;
    bool dropped;
  };
  // With the file locked by the user, saving an attachment goes ahead; unlocked it is cancelled,
  // and the sink stays in both cases. Checking names drops the sink either way but cancels only
  // when unlocked. Writing drops it without cancelling.
  const Case cases[] = {
      {"check names, unlocked", kBeforeCheckNamesEvent, false, false, true, true},
      {"check names, locked", kBeforeCheckNamesEvent, false, true, false, true},
      {"save attachment, unlocked", kBeforeAttachmentSaveEvent, true, false, true, false},
      {"save attachment, locked", kBeforeAttachmentSaveEvent, true, true, false, false},
      {"preview", kBeforeAttachmentPreviewEvent, true, false, false, false},
      {"after write", kAfterWriteEvent, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Selected anew for each row, since an earlier row may have dropped the sink and with it the
    // lock state and preview flag.
    Select({document});
    ItemEventHandler* sink = DocumentSink();
    ASSERT_NE(nullptr, sink);
    // Set by hand after the selection, so the row decides the lock state and not the sample item.
    sink->locked = c.locked;
    EXPECT_EQ(c.cancelled ? VARIANT_TRUE : VARIANT_FALSE, FireWithCancel(document, c.event, nullptr, c.withAttachment));
    EXPECT_EQ(c.dropped, extension_->ItemSink() == nullptr);
    EXPECT_EQ(c.dropped ? 0u : 1u, document->Sinks());
    if (c.event == kBeforeAttachmentPreviewEvent) {
      // The preview event is not refused; it leaves a mark on the sink, which a later attachment
      // read uses to skip its question.
      EXPECT_TRUE(DocumentSink()->preview);
    }
  }
}

TEST_F(OutlookEventsTest, OpeningAnUnlockedDocumentsAttachmentAsksFirst) {
  EvObject* document = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(documentMessage_.get()));
  EvObject* locked = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(lockedMessage_.get()));
  struct Case {
    const char* name;
    const char16_t* version;
    DWORD modeFlags;
    EvObject* selected;
    bool preview;
    int answer;  // 0: no box expected
    const char16_t* boxStart;
    bool cancelled;
  };
  // A box is expected only when the mode flag is on, the document is not locked and no preview is
  // running; the last three rows each break one of these conditions. Version 12.0 gets a different
  // ending of the same sentence, which is why the expected start is longer there.
  const Case cases[] = {
      {"OK", u"16.0", kModeConfirmUnlockedEdit, document, false, IDOK, u"El archivo que va a abrir no está bloqueado. Si desea editar el archivo, asegúrese de que marca", false},
      {"Cancel", u"16.0", kModeConfirmUnlockedEdit, document, false, IDCANCEL, u"El archivo", true},
      {"old Outlook", u"12.0", kModeConfirmUnlockedEdit, document, false, IDOK, u"El archivo que va a abrir no está bloqueado. Si desea editar el archivo, asegúrese de que elige", false},
      {"locked", u"16.0", kModeConfirmUnlockedEdit, locked, false, 0, nullptr, false},
      {"previewing", u"16.0", kModeConfirmUnlockedEdit, document, true, 0, nullptr, false},
      {"without the mode flag", u"16.0", 0, document, false, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new add-in for each row, so that version and mode flags are taken in by a fresh
    // connection.
    ASSERT_NO_FATAL_FAILURE(Renew());
    Start(c.version, c.modeFlags);
    // A new responder for each row, so Boxes() counts only this row's boxes. The one from before
    // the test is still held in previousResponder_ for TearDown.
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    // Has to be queued before the event is fired, because the box is answered while Fire is still
    // running.
    if (c.answer != 0) responder_->AnswerNextBox(c.answer);
    Select({c.selected});
    ItemEventHandler* sink = DocumentSink();
    ASSERT_NE(nullptr, sink);
    // Stands in for an attachment preview event that came before the read.
    sink->preview = c.preview;
    const VARIANT_BOOL cancel = FireWithCancel(c.selected, kBeforeAttachmentReadEvent);
    const auto boxes = responder_->Boxes();
    ASSERT_EQ(c.answer != 0 ? 1u : 0u, boxes.size());
    if (!boxes.empty()) {
      // rfind with position 0 can match only at the beginning, so this tests that the text starts
      // with boxStart.
      EXPECT_EQ(0u, boxes[0].text.rfind(c.boxStart, 0));
      EXPECT_EQ(static_cast<UINT>(MB_OKCANCEL), boxes[0].type);
      EXPECT_EQ(u"Integración de Outlook y Vantorial Drive", boxes[0].caption);
    }
    EXPECT_EQ(c.cancelled ? VARIANT_TRUE : VARIANT_FALSE, cancel);
    // The sink learns the lock state during the read event itself, and only if the check ran; it
    // ends true in the "locked" row alone.
    EXPECT_EQ(c.selected == locked && c.modeFlags != 0 && !c.preview, DocumentSink()->locked);
  }
}

TEST_F(OutlookEventsTest, AReplyToABulletinIsClassedAsItsDiscussionPost) {
  Start();
  EvObject* bulletin = OutlookItem(vnoutlook::IID_PostItem, static_cast<IVNMapiMessage*>(bulletinMessage_.get()));
  EvObject* reply = OutlookItem(vnoutlook::IID_PostItem, nullptr);
  // An inspector needs only CurrentItem here: that is how the add-in gets from the new window to
  // the reply shown in it.
  EvObject* inspector = new EvObject(IID_NULL, IID_NULL, [reply](DISPID member, vnp::DispatchCall& call) {
    return member == kEvCurrentItem ? call.ReturnDispatch(reply) : DISP_E_MEMBERNOTFOUND;
  });
  outlookItems_.push_back(inspector);
  Select({bulletin});
  // The reply event itself changes nothing on the reply. It makes the add-in remember the bulletin
  // and watch the inspectors for the window that is about to open.
  EXPECT_EQ(VARIANT_FALSE, FireWithCancel(bulletin, kItemReplyEvent, reply));
  ASSERT_NE(nullptr, extension_->InspectorsSink());
  EXPECT_EQ(1u, inspectors_->Sinks());

  VARIANT inspectorArgument;
  inspectorArgument.vt = VT_DISPATCH;
  inspectorArgument.pdispVal = inspector;
  inspectors_->Fire(kNewInspectorEvent, &inspectorArgument, 1);
  EXPECT_EQ(nullptr, extension_->InspectorsSink()->RememberedBulletin()) << "each inspector consumes the bulletin";
  // The new inspector has led the add-in to its current item, which now carries the sink that
  // waits for the write.
  EXPECT_EQ(1u, reply->Sinks());
  // A second inspector gets nothing.
  inspectors_->Fire(kNewInspectorEvent, &inspectorArgument, 1);
  // Still one sink: the remembered bulletin was used up by the first inspector, so the second has
  // nothing to attach.
  EXPECT_EQ(1u, reply->Sinks());

  // The write event carries only Cancel. The class is put on the reply at this moment, built from
  // the handle of the bulletin answered.
  EXPECT_EQ(VARIANT_FALSE, FireWithCancel(reply, kReplyWriteEvent, nullptr, false));
  EXPECT_EQ(std::vector<std::u16string>{u"IPM.Post.VNDiscussion.Bulletin-7"}, writtenClasses_);
  EXPECT_EQ(0u, reply->Sinks()) << "the reply sink lets go once the post is written";
  int held = 0;
  // The array may keep its capacity after a sink is gone, so the entries that are not null are
  // counted and not the slots.
  for (int i = 0; i < extension_->ReplySinks().GetCapacity(); ++i) held += extension_->ReplySinks().GetAt(i) != nullptr;
  EXPECT_EQ(0, held);
}

TEST_F(OutlookEventsTest, AReplyToADocumentOrWithoutInspectorsIsNotFollowed) {
  Start();
  EvObject* document = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(documentMessage_.get()));
  EvObject* reply = OutlookItem(vnoutlook::IID_PostItem, nullptr);
  Select({document});
  // A document's reply event reaches the handler only through a topic sink: call it directly.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT arguments[2];  // DISPPARAMS order: Cancel, then the response
  arguments[0].vt = VT_BOOL | VT_BYREF;
  arguments[0].pboolVal = &cancel;
  arguments[1].vt = VT_DISPATCH;
  arguments[1].pdispVal = reply;
  const DISPPARAMS params{arguments, nullptr, 2, 0};
  // With a document selected the handler must neither watch the inspectors nor touch Cancel.
  extension_->OnBulletinTopicReply(params);
  EXPECT_EQ(nullptr, extension_->InspectorsSink());
  EXPECT_EQ(VARIANT_FALSE, cancel);

  // A bulletin whose Outlook gives no inspectors to watch: a beep, and the reply is cancelled.
  EvObject* bulletin = OutlookItem(vnoutlook::IID_PostItem, static_cast<IVNMapiMessage*>(bulletinMessage_.get()));
  Select({bulletin});
  // The inspectors object still exists but accepts no sinks, so following the reply fails at the
  // connection step.
  inspectors_->connectable = false;
  EXPECT_EQ(VARIANT_TRUE, FireWithCancel(bulletin, kItemReplyEvent, reply));
  EXPECT_EQ(nullptr, extension_->InspectorsSink());
  // Exactly one beep, of type 0.
  EXPECT_EQ(std::vector<UINT>{0}, responder_->Beeps());
}

// A provider folder that counts the property reads the properties dialog starts with.
class ReadCountingFolder final : public addintest::FolderStubs {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // All four interfaces are answered with one IVNMapiFolder pointer, the one the add-in would
    // find behind a server folder's MAPIOBJECT.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMAPIFolder) &&
        !IsEqualIID(riid, IID_IVNMapiFolder)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IVNMapiFolder*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override {
    // The read is counted although it fails: a higher count is all the test needs to know that a
    // click reached this folder.
    ++reads;
    return MAPI_E_NOT_FOUND;
  }
  int reads = 0;
};

TEST_F(OutlookEventsTest, ServerFoldersGetThePropertiesButtonFromVersionFourteen) {
  ReadCountingFolder providerFolder;
  EvObject* serverFolder = OutlookItem(IID_NULL, static_cast<IVNMapiFolder*>(&providerFolder));
  EvObject* mailboxFolder = OutlookItem(IID_NULL, nullptr);
  // Kept in the order of the calls, because the test checks which property is set first, second
  // and third.
  std::vector<std::pair<DISPID, std::u16string>> puts;
  EvObject* button = new EvObject(vnoutlook::DIID_CommandBarButtonEvents, IID_NULL,
                                  [&puts](DISPID member, vnp::DispatchCall& call) {
                                    VARIANT value;
                                    VariantInit(&value);
                                    call.GetPutValue(VT_BSTR, &value);
                                    // The member is recorded even if its value is no string; only
                                    // the members are compared below.
                                    puts.emplace_back(member, value.vt == VT_BSTR ? value.bstrVal : u"");
                                    VariantClear(&value);
                                    return S_OK;
                                  });
  outlookItems_.push_back(button);
  int added = 0;
  // The lambda refers to commandBar itself by reference. That works because the variable has its
  // value by the time a member is called.
  EvObject* commandBar = new EvObject(IID_NULL, IID_NULL, [&](DISPID member, vnp::DispatchCall& call) {
    if (member == kEvAdd) {
      ++added;
      LONG type = 0;
      call.GetLong(0, &type);
      EXPECT_EQ(kCommandBarButtonType, type);
    }
    // Add returns the button and any other member the bar itself, so the bar also serves as its
    // own Controls collection.
    return call.ReturnDispatch(member == kEvAdd ? static_cast<IDispatch*>(button) : commandBar);
  });
  outlookItems_.push_back(commandBar);
  struct Case {
    const char* name;
    const char16_t* version;
    EvObject* folder;
    bool button;
  };
  const Case cases[] = {{"server folder", u"16.0", serverFolder, true},
                        {"server folder, Outlook 12", u"12.0", serverFolder, false},
                        {"mailbox folder", u"16.0", mailboxFolder, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Renew());
    Start(c.version);
    // Bar and button are shared by all rows, so their records are emptied before each event.
    added = 0;
    puts.clear();
    VARIANT arguments[2];
    arguments[0].vt = VT_DISPATCH;
    arguments[0].pdispVal = commandBar;
    arguments[1].vt = VT_DISPATCH;
    arguments[1].pdispVal = c.folder;
    // The event passes the command bar first and the folder second. A button is added only if the
    // folder has a MAPI object and the version is new enough; each of the other two rows fails one
    // of these.
    application_->Fire(kFolderContextMenuDisplayEvent, arguments, 2);
    EXPECT_EQ(c.button ? 1 : 0, added);
    EXPECT_EQ(c.button, extension_->ContextButton(kPropertiesButtonSlot) != nullptr);
    EXPECT_EQ(c.button ? 1u : 0u, button->Sinks());
    if (c.button) {
      // ASSERT, since the three lines below index the puts.
      ASSERT_EQ(3u, puts.size());
      EXPECT_EQ(kEvCaption, puts[0].first);
      EXPECT_EQ(kEvEnabled, puts[1].first);
      EXPECT_EQ(kEvBeginGroup, puts[2].first);
      // The button remembers the folder the menu was opened on, so the click event does not need
      // to name it.
      EXPECT_EQ(c.folder, extension_->ContextButton(kPropertiesButtonSlot)->Folder());
      // A click cancels Outlook's own action.
      VARIANT_BOOL cancelDefault = VARIANT_FALSE;
      VARIANT click[2];
      click[0].vt = VT_DISPATCH;
      click[0].pdispVal = button;
      click[1].vt = VT_BOOL | VT_BYREF;
      click[1].pboolVal = &cancelDefault;
      // Taken just before the click, so reads made while the menu was being built do not count.
      const int readsBefore = providerFolder.reads;
      button->Fire(kButtonClickEvent, click, 2);
      EXPECT_EQ(VARIANT_TRUE, cancelDefault);
      EXPECT_LT(readsBefore, providerFolder.reads) << "the click opens the folder's properties";
    }
    // Closing the menu ends the button's life in the add-in: slot and sink are gone, and the next
    // row starts without them. Rows without a button check that closing does no harm.
    application_->Fire(kContextMenuCloseEvent, nullptr, 0);
    EXPECT_EQ(nullptr, extension_->ContextButton(kPropertiesButtonSlot));
    EXPECT_EQ(0u, button->Sinks());
  }
}

TEST_F(OutlookEventsTest, FolderSwitchAndQuitLetTheSelectionGo) {
  Start();
  EvObject* document = OutlookItem(vnoutlook::IID_DocumentItem, static_cast<IVNMapiMessage*>(documentMessage_.get()));
  Select({document});
  ASSERT_NE(nullptr, extension_->SelectedItem());
  // The first of two ways to drop a selection, called directly. The item, its handler and the sink
  // on the Outlook object all have to go.
  extension_->ReleaseSelectionHandlers();
  EXPECT_EQ(nullptr, extension_->SelectedItem());
  EXPECT_EQ(nullptr, extension_->ItemSink());
  EXPECT_EQ(0u, document->Sinks());
  // Selected again, so that the quit event has something to let go.
  Select({document});
  // Quit arrives as an event without arguments, before the add-in is disconnected in TearDown, so
  // the selection has to be released here already.
  application_->Fire(kApplicationQuitEvent, nullptr, 0);
  EXPECT_EQ(nullptr, extension_->SelectedItem());
  EXPECT_EQ(0u, document->Sinks());
}

}  // namespace
