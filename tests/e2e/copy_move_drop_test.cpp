// A drag-and-drop of mail into a collection as the add-in announces it: the check-in control
// word's request bit and the announced count set through VNCMS32's exports, then Outlook's
// CreateMessage (or CreateFolder) and SaveChanges for each item through the MAPI runtime. A
// check-in of several mails asks the user once (1192), shows one "BulkAdd" check-in dialog
// whose template the later mails take, and creates each item on the server; a dropped
// folder asks 1240, runs with 0x800000 and ends the run when its container, the announced
// item, is made; a background upload asks nothing and runs with 0x4000000; a declined
// check-in creates nothing; each stored mail is one announced item, and the last ends the run.
#include "copy_move_fixture.h"

#include <string>
#include <vector>

#include "vnclient/object_creation.h"

namespace {

using rttest::Ref;
using namespace storetest;

constexpr ULONG kAskCheckin = 0x4;
constexpr ULONG kAskUpload = 0x2;
constexpr ULONG kCheckinRunning = 0x800000;
constexpr ULONG kUploadRunning = 0x4000000;
// The creation service's kind for the one check-in of several announced items.
constexpr LONG kNewObjectBulk = 4;

class CopyMoveDropTest : public CopyMoveTest {
 protected:
  void SetUp() override {
    CopyMoveTest::SetUp();
    // "Policies" has no access list naming the user: the store's check is switched off.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD off = 0;
    RegSetValueExW(key, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegCloseKey(key);
    setParams_ = reinterpret_cast<SetParams>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_SetCheckinControlParams")));
    getFlags_ = reinterpret_cast<GetFlags>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_GetCheckinControlFlags")));
    ASSERT_NE(setParams_, nullptr);
    ASSERT_NE(getFlags_, nullptr);
  }
  void TearDown() override {
    if (setParams_) setParams_(0, 0, nullptr);
    CopyMoveTest::TearDown();
  }
  ULONG Word() {
    ULONG word = 0;
    getFlags_(&word);
    return word;
  }
  // One dropped mail: created, filled and saved as Outlook saves it.
  HRESULT DropMail(IMAPIFolder* folder, const char16_t* subject) {
    Ref<IMessage> message;
    const HRESULT created = folder->CreateMessage(nullptr, 0, message.out());
    if (FAILED(created)) return created;
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(subject);
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<WCHAR*>(u"Dropped from the inbox.");
    EXPECT_EQ(message->SetProps(3, values, nullptr), S_OK);
    wordAfterCreate_ = Word();
    return message->SaveChanges(KEEP_OPEN_READWRITE);
  }
  std::vector<std::string> CreatedTitles() const {
    std::vector<std::string> titles;
    for (const auto& record : vnclient::sim::StoreRecords())
      if (record.call.rfind("Create", 0) == 0 && record.succeeded) titles.push_back(record.title);
    return titles;
  }

  using SetParams = LONG (*)(ULONG, LONG, IUnknown*);
  using GetFlags = LONG (*)(ULONG*);
  SetParams setParams_ = nullptr;
  GetFlags getFlags_ = nullptr;
  ULONG wordAfterCreate_ = 0;
};

TEST_F(CopyMoveDropTest, DroppedMailIsCheckedInAfterOneQuestionAndADroppedFolderEndsTheRun) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  setParams_(kAskCheckin, 2, nullptr);
  responder_->AnswerNextBox(IDYES);
  ASSERT_EQ(DropMail(policies, u"Visitor badges"), S_OK);
  EXPECT_EQ(wordAfterCreate_ & (kAskCheckin | kCheckinRunning), kCheckinRunning) << "the request became a run";
  ASSERT_EQ(DropMail(policies, u"Parking"), S_OK);
  ASSERT_EQ(responder_->Boxes().size(), 1u) << "one question for the drop";
  EXPECT_NE(responder_->Boxes()[0].text.find(u"move the mail message(s) to Vantorial"), std::u16string::npos);
  EXPECT_EQ(CreatedTitles(), (std::vector<std::string>{"Visitor badges", "Parking"}));

  // A folder dropped alone: its container, made through the check-in dialog, is the one
  // announced item, and the run ends with it.
  setParams_(kAskCheckin, 1, nullptr);
  responder_->AnswerNextBox(IDYES);
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
  Ref<IMAPIFolder> dropped;
  ASSERT_EQ(policies->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Minutes")),
                                   nullptr, nullptr, MAPI_UNICODE, dropped.out()),
            S_OK);
  EXPECT_EQ(Word() & kCheckinRunning, kCheckinRunning);
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  EXPECT_NE(responder_->Boxes()[1].text.find(u"move the folder(s) to Vantorial"), std::u16string::npos);
  ASSERT_EQ(dropped->SaveChanges(0), S_OK);
  EXPECT_EQ(Word() & kCheckinRunning, 0u) << "the last announced item ends the run";
  // The two announced mails went through one "BulkAdd" dialog, whose template the second
  // took without asking the client again; the folder, the one item of its drop, asked alone.
  const auto runs = vnclient::sim::CheckinDialogRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].operation, "BulkAdd");
  EXPECT_EQ(runs[1].operation, "NewObject");
  const auto asked = vnclient::sim::NewObjectCalls();
  ASSERT_EQ(asked.size(), 2u) << "the second mail took the template";
  EXPECT_EQ(asked[0].kind, kNewObjectBulk);
  EXPECT_EQ(asked[1].kind, vnclient::kNewObjectContainer);
}

TEST_F(CopyMoveDropTest, ABackgroundUploadAsksNothingAndADeclinedCheckinCreatesNothing) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  setParams_(kAskCheckin, 1, nullptr);
  responder_->AnswerNextBox(IDNO);
  Ref<IMessage> declined;
  EXPECT_EQ(policies->CreateMessage(nullptr, 0, declined.out()), MAPI_E_USER_CANCEL);
  EXPECT_EQ(declined.p, nullptr);
  EXPECT_EQ(Word() & (kAskCheckin | kCheckinRunning), 0u);

  setParams_(kAskUpload, 1, nullptr);
  Ref<IMessage> queued;
  ASSERT_EQ(policies->CreateMessage(nullptr, 0, queued.out()), S_OK);
  EXPECT_EQ(Word() & (kAskUpload | kUploadRunning), kUploadRunning);
  EXPECT_EQ(responder_->Boxes().size(), 1u) << "only the declined check-in asked";
}

// Each dropped mail is one announced item: the run goes on while items are announced and
// ends with the last one stored, so a message made in the folder afterwards is no item of
// that drop (it used to stay in the background upload the drop had started).
TEST_F(CopyMoveDropTest, EachStoredMailLowersTheAnnouncedCountAndTheLastEndsTheRun) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  struct Case {
    const char* drop;
    ULONG ask;
    ULONG running;
  };
  for (const Case& c : {Case{"a check-in", kAskCheckin, kCheckinRunning}, Case{"a background upload", kAskUpload,
                                                                             kUploadRunning}}) {
    SCOPED_TRACE(c.drop);
    vnclient::sim::ClearStoreRecords();
    setParams_(c.ask, 2, nullptr);
    responder_->AnswerNextBox(IDYES);
    ASSERT_EQ(DropMail(policies, u"Visitor badges"), S_OK);
    EXPECT_EQ(Word() & c.running, c.running) << "one announced item is still to come";
    ASSERT_EQ(DropMail(policies, u"Parking"), S_OK);
    EXPECT_EQ(wordAfterCreate_ & c.running, c.running) << "the second mail belongs to the run";
    EXPECT_EQ(Word() & (kCheckinRunning | kUploadRunning), 0u) << "the last announced item ends the run";

    // Outlook's own new message in the folder afterwards starts no run.
    Ref<IMessage> later;
    ASSERT_EQ(policies->CreateMessage(nullptr, 0, later.out()), S_OK);
    EXPECT_EQ(Word() & (kCheckinRunning | kUploadRunning), 0u);
  }
}

}  // namespace
