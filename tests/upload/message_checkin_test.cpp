// The check-in settings of a message's commit: the new-version dialog of a changed server
// document (its answers, the options it is given per class family, a dialog that cannot be
// made) and the user's check-in control flags in the check-in of a new item.
#include "tests/messages/commit_fixture.h"
#include "support/ole_holders.h"
#include "vnclient/object_creation.h"
#include "vnclient/version_checkin_script.h"

#include <string>
#include <vector>

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;
using vnclient::sim::VersionCheckinScript;

const std::u16string kSettingsKey = kClientKey + u"\\VNCMS\\Settings";
// This key lies below kSettingsKey, so deleting it as a tree leaves the values of kSettingsKey
// itself in place.
const std::u16string kCheckinUiKey = kClientKey + u"\\VNCMS\\Settings\\CheckinUI";

// Clears the simulated dialog's script and run list on both sides of a test, and takes back the
// registry values the tests write, so no test answers or counts for the next.
class CheckinTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    vnclient::sim::ResetVersionCheckin();
  }
  void TearDown() override {
    vnclient::sim::ResetVersionCheckin();
    // The result is ignored: most tests here never create the key, and deleting a missing one just
    // returns an error. From kSettingsKey a single value is removed instead, since that key is not
    // this fixture's alone.
    RegDeleteTreeW(HKEY_CURRENT_USER, kCheckinUiKey.c_str());
    DeleteValue(kSettingsKey, u"CheckinCtrlFlags");
    CommitTest::TearDown();
  }

  // Stores the bytes with the type and size exactly as given, so the two may disagree, as with a
  // REG_DWORD of two bytes. Missing keys on the path are created.
  static void SetRawValue(const std::u16string& path, const WCHAR* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The sample's document, loaded, with its attachment changed as a write of its data leaves it.
  VNMAPIMessage* ChangedDocument() {
    VNMAPIMessage* document = LoadMessage(ServerFolder(u"Collection-13"), u"Document-100");
    // The flag alone marks the change; no attachment data is written here.
    document->AddStateFlags(kMsgAttachmentChanged);
    return document;
  }


  // Changes the class on the open message without saving it. The access bits are granted first so
  // that SetProps may modify the message.
  static void WriteClass(VNMAPIMessage* message, const char16_t* messageClass) {
    message->Descriptor().SetAccess(1, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE);
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<WCHAR*>(messageClass);
    ASSERT_EQ(static_cast<IMessage*>(message)->SetProps(1, &value, nullptr), S_OK);
  }

  // Counts by handle, so a test can tell one store of the document from none or from a repeated
  // one.
  static size_t StoresOf(const std::string& handle) {
    size_t count = 0;
    for (const auto& record : Stores())
      if (record.handle == handle) ++count;
    return count;
  }
};

TEST_F(CheckinTest, TheNewVersionDialogOfAChangedDocumentDecidesTheCommit) {
  struct Case {
    const char* label;
    // In order: the dialog cannot be created, the status its run returns, its result (0 cancels),
    // the new-version answer, and whether that answer is given at all. {false, 0, 1, 0, true} thus
    // runs, is accepted and declines a new version: S_OK with nothing stored.
    VersionCheckinScript script;
    HRESULT saved;
    bool stored;
    const char16_t* error;  // the last error's text; null: not looked at
  } cases[] = {
      {"new version", {}, S_OK, true, nullptr},
      {"new version, any result but 0", {false, 0, 7, 1, true}, S_OK, true, nullptr},
      {"no new version", {false, 0, 1, 0, true}, S_OK, false, nullptr},
      {"no answer to the new-version question", {false, 0, 1, 0, false}, S_OK, true, nullptr},
      {"cancelled", {false, 0, 0, 1, true}, MAPI_E_USER_CANCEL, false, u"The operation was canceled by the user."},
      {"run failed", {false, static_cast<long>(E_ABORT), 1, 1, true}, E_FAIL, false,
       u"Vantorial Message Store encountered an internal processing error and could not complete the operation."},
      {"dialog missing", {true, 0, 1, 1, true}, MAPI_E_NO_SUPPORT, false,
       u"Vantorial Message Store encountered an internal processing error and could not complete the operation."},
  };
  for (const Case& c : cases) {
    // The rows all save Document-100, so without this the second stored row would count 2 stores
    // instead of 1.
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ResetVersionCheckin();
    vnclient::sim::ScriptVersionCheckin(c.script);
    MessageRef document{ChangedDocument()};
    // The message stays open after the save because its state flags and last error are read below.
    const HRESULT saved = static_cast<IMessage*>(document.p)->SaveChanges(KEEP_OPEN_READWRITE);
    EXPECT_EQ(saved, c.saved) << c.label;
    EXPECT_EQ(StoresOf("Document-100"), c.stored ? 1u : 0u) << c.label;
    if (c.stored) {
      ASSERT_FALSE(Stores().empty()) << c.label;
      EXPECT_EQ(Stores()[0].call, "UpdateWithContent") << c.label;
    }
    // Failed or cancelled, the message keeps its change for a later save.
    EXPECT_EQ((document->GetStateFlags() & kMsgAttachmentChanged) != 0, FAILED(c.saved)) << c.label;
    if (c.error) {
      EXPECT_EQ(ErrorText(document.p, saved), c.error) << c.label;
    }
    // The dialog was told of the server, the document and its content file.
    const auto runs = vnclient::sim::VersionCheckinRuns();
    // A dialog that was never created leaves no run to look at, so runs[0] must not be reached for
    // this row.
    if (c.script.creationFails) {
      EXPECT_TRUE(runs.empty()) << c.label;
      continue;
    }
    // Cancelled and failed runs are recorded too, so this holds for each row that got a dialog.
    ASSERT_EQ(runs.size(), 1u) << c.label;
    EXPECT_EQ(runs[0].itemHandle, "Document-100") << c.label;
    ULONG serverId = 0;
    Server()->GetId(&serverId);
    EXPECT_EQ(runs[0].serverId, serverId) << c.label;
  }
}

TEST_F(CheckinTest, OnlyAChangedDocumentFileAsksForANewVersion) {
  // A renamed document is updated without the dialog; so is a changed mail.
  MessageRef renamed{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  renamed->Descriptor().SetAccess(1, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE);
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<WCHAR*>(u"Handbook, renamed");
  ASSERT_EQ(static_cast<IMessage*>(renamed.p)->SetProps(1, &subject, nullptr), S_OK);
  vnclient::sim::ScriptVersionCheckin({false, 0, 0, 1, true});  // a dialog would cancel
  EXPECT_EQ(static_cast<IMessage*>(renamed.p)->SaveChanges(0), S_OK);
  EXPECT_EQ(StoresOf("Document-100"), 1u);
  EXPECT_TRUE(vnclient::sim::VersionCheckinRuns().empty());

  // An existing item that is no document goes on without asking.
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-14"), u"MailMessage-160")};
  MessageUploader* uploader = UploaderOf(mail.p);
  ASSERT_NE(uploader, nullptr);
  // The cancelling script from above is still in force, so S_OK here also shows that no dialog
  // answered.
  EXPECT_EQ(uploader->RunCheckinDialog(true), S_OK);
  EXPECT_TRUE(vnclient::sim::VersionCheckinRuns().empty());
}

TEST_F(CheckinTest, TheDialogIsGivenTheOptionsOfTheMessagesClassFamily) {
  // The two values share no bit (010101 and 101010), so a wrong pick or a mix of both, 0x3F, would
  // show.
  const DWORD fileOptions = 0x15, mailOptions = 0x2A;
  SetDwordValue(HKEY_CURRENT_USER, kCheckinUiKey, u"Options.FileVersion", fileOptions);
  SetDwordValue(HKEY_CURRENT_USER, kCheckinUiKey, u"Options.MailVersion", mailOptions);
  struct Case {
    // The same document is given a mail or task class, so the class and not the item decides which
    // value is read. Tasks share the mail options.
    const char16_t* messageClass;  // null: the class the document loads with
    DWORD options;
  } cases[] = {{nullptr, fileOptions}, {u"IPM.Note", mailOptions}, {u"IPM.Task", mailOptions}};
  for (const Case& c : cases) {
    vnclient::sim::ResetVersionCheckin();
    MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
    if (c.messageClass) WriteClass(document.p, c.messageClass);
    MessageUploader* uploader = UploaderOf(document.p);
    ASSERT_NE(uploader, nullptr);
    EXPECT_EQ(uploader->RunCheckinDialog(true), S_OK);
    const auto runs = vnclient::sim::VersionCheckinRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].options, c.options) << (c.messageClass ? AnsiOfWide(c.messageClass) : "document");
  }
}

TEST_F(CheckinTest, OptionsOfAnotherTypeOrSizeReadAsNone) {
  // Each form carries the number 0x15, 21 in decimal, so a reader that truncated, widened or
  // parsed it would hand 0x15 to the dialog instead of 0.
  const unsigned long long wide = 0x15;
  const WORD narrow = 0x15;
  const std::u16string text = u"21";
  struct Case {
    const char* label;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"a 64-bit value", REG_QWORD, &wide, sizeof(wide)},
      {"a 16-bit value typed as DWORD", REG_DWORD, &narrow, sizeof(narrow)},
      {"a text", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))},
  };
  for (const Case& c : cases) {
    vnclient::sim::ResetVersionCheckin();
    SetRawValue(kCheckinUiKey, u"Options.FileVersion", c.type, c.data, c.size);
    MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
    MessageUploader* uploader = UploaderOf(document.p);
    ASSERT_NE(uploader, nullptr);
    EXPECT_EQ(uploader->RunCheckinDialog(true), S_OK) << c.label;
    const auto runs = vnclient::sim::VersionCheckinRuns();
    ASSERT_EQ(runs.size(), 1u) << c.label;
    // An unusable value does not stop the dialog: it still runs once, with no options.
    EXPECT_EQ(runs[0].options, 0u) << c.label;
  }
}

TEST_F(CheckinTest, TheCheckinControlFlagsShapeANewItemsCheckin) {
  // These are bits of the flags passed to the new-object call, a separate set from the control
  // value's bits: 0x2 here is interactive, while 0x2 in the control value leaves the preload
  // attribute alone.
  constexpr long kInteractive = 0x2, kNoConfirmations = 0x10, kAttachmentProps = 0x100;
  struct Case {
    // Control bits 0x1 and 0x100 each take a flag away: from the default 0x102 they leave 0x100
    // and 0x2. Bit 0x10 adds one, giving 0x112, and replaces the dialog with the item's own check.
    DWORD ctrl;
    long flags;
    bool dialog;   // the dialog ran (else the item's own check)
    bool preload;  // the preload attribute was left alone
  } cases[] = {
      {0, kInteractive | kAttachmentProps, true, false},
      {0x1, kAttachmentProps, true, false},
      {0x100, kInteractive, true, false},
      {0x2, kInteractive | kAttachmentProps, true, true},
      {0x10, kNoConfirmations | kInteractive | kAttachmentProps, false, true},
  };
  for (const Case& c : cases) {
    // The value is written for 0 as well, which also replaces the previous row's value.
    SetDwordValue(HKEY_CURRENT_USER, kSettingsKey, u"CheckinCtrlFlags", c.ctrl);
    vnclient::sim::ResetObjectCreation();
    vnclient::sim::ScriptNewObject(1);
    vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
    vnclient::sim::ClearStoreRecords();
    // Must outlive the checks below, which read the server item through this message's uploader.
    MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Flags")};
    ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK) << c.ctrl;
    const auto calls = vnclient::sim::NewObjectCalls();
    ASSERT_EQ(calls.size(), 1u) << c.ctrl;
    EXPECT_EQ(calls[0].flags, c.flags) << c.ctrl;
    EXPECT_EQ(vnclient::sim::CheckinDialogRuns().size(), c.dialog ? 1u : 0u) << c.ctrl;
    // Dialog and creation check exclude each other: exactly one of them runs per row.
    EXPECT_EQ(vnclient::sim::CreationChecks().size(), c.dialog ? 0u : 1u) << c.ctrl;
    EXPECT_EQ(Stores().size(), 1u) << c.ctrl;
    // An accepted dialog tells the client not to preload the attachments' properties.
    IItemObj* item = note->ItemData().Uploader() ? note->ItemData().Uploader()->GetServerItem() : nullptr;
    ASSERT_NE(item, nullptr) << c.ctrl;
    OwnedBstr name(u"PreloadAttachProps");
    VARIANT kind;
    VariantInit(&kind);
    V_VT(&kind) = VT_I4;
    // The attribute is asked for by kind, passed as a VT_I4 variant.
    V_I4(&kind) = vnclient::kKindBool;
    OwnedVariant value;
    const HRESULT read = item->GetNamedAttribute(name.Get(), nullptr, kind, value.Out());
    // S_FALSE means the attribute is not there, which differs from one set to false. Both codes
    // count as success, so the exact value is compared.
    if (c.preload) {
      EXPECT_EQ(read, S_FALSE) << c.ctrl;
    } else {
      ASSERT_EQ(read, S_OK) << c.ctrl;
      EXPECT_EQ(V_VT(&value.Get()), VT_BOOL) << c.ctrl;
      EXPECT_EQ(V_BOOL(&value.Get()), VARIANT_FALSE) << c.ctrl;
    }
  }
}

}  // namespace
}  // namespace vntest
