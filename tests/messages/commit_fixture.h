// New and changed messages of server folders saved through the message commit, with what the
// simulated client's server received and what the folder broadcast.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "folders/edit/folder_checkin.h"
#include "messages/message_save.h"
#include "messages/new_message.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "upload/messages_in_queue.h"
#include "tests/upload/work_folder.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/support/support_machine_fixture.h"
#include "server/object_handles.h"
#include "server/creation_types.h"
#include "upload/message_uploader.h"
#include "vnclient/item_requests.h"
#include "vnclient/simulation.h"
#include "vnclient/store_records.h"

namespace vntest {

struct Broadcast {
  ULONG flags;
  bool withSource;
};

// A background upload running with the announced number of items, for the scope.
class BackgroundUpload {
 public:
  explicit BackgroundUpload(LONG announced) {
    SetCheckinControlBits(kCheckinUploadRunning | kCheckinDialogRunning);
    GlobalOptions.CheckinControlValue = announced;
  }
  ~BackgroundUpload() {
    ClearCheckinControlBits(kCheckinUploadRunning | kCheckinDialogRunning);
    GlobalOptions.CheckinControlValue = 0;
  }
};

// The server-side copies the client made into the container of the handle.
inline size_t CopiesInto(const std::string& target) {
  size_t copies = 0;
  for (const auto& record : vnclient::sim::StoreRecords())
    if (record.call == "CopyInto" && record.targetHandle == target) ++copies;
  return copies;
}

class CommitTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    EnsureWorkFolder();  // a queued save writes its backup there
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ResetObjectCreation();
    vnclient::sim::ScriptNewObject(0);  // no check-in dialog unless a test asks for one
    Broadcasts().clear();
    previous_ = SetCommitBroadcastReceiver(&Record);
  }
  void TearDown() override {
    SetCommitBroadcastReceiver(previous_);
    vnclient::sim::ResetObjectCreation();
    vnclient::sim::ClearFailures();
    // What a test left in the upload queue goes: unless the test started the queue, no worker
    // uploads it, and the logoff would wait out its limit for it.
    GetUploadQueue().Stop(0, nullptr);
    ServerMessageTest::TearDown();
  }

  static std::vector<Broadcast>& Broadcasts() {
    static std::vector<Broadcast> sent;
    return sent;
  }
  static void Record(VNMAPIFolder*, VNMAPIMessage*, ULONG flags, IItemObj* source) {
    Broadcasts().push_back({flags, source != nullptr});
  }

  void SetOptionWord3(ULONG set, ULONG clear) {
    auto options = std::make_shared<VNOptionSet>(*CurrentOptions());
    options->OptionWord3 = (options->OptionWord3 & ~clear) | set;
    PublishOptions(options);
  }
  void SetOptionWord4(ULONG set) {
    auto options = std::make_shared<VNOptionSet>(*CurrentOptions());
    options->OptionWord4 |= set;
    PublishOptions(options);
  }

  // A new message of the folder with its class and subject written (and a body when given):
  // one CreateMessage makes, or (plain) one made otherwise; both track their writes.
  enum class Kind { kCreated, kCreatedForBackground, kPlain };
  VNMAPIMessage* NewMessage(VNMAPIFolder* folder, const char16_t* messageClass, const char16_t* subject,
                            const char16_t* body = nullptr, Kind kind = Kind::kCreated) {
    VNMAPIMessage* message = kind == Kind::kPlain ? new VNMAPIMessage(folder)
                                                  : new VNMAPIMessageNew(folder, kind == Kind::kCreatedForBackground);
    EXPECT_EQ(message->CreateCacheEntry(), S_OK);
    std::vector<SPropValue> values;
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<WCHAR*>(messageClass);
    values.push_back(value);
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<WCHAR*>(subject);
    values.push_back(value);
    if (body) {
      value.ulPropTag = PR_BODY_W;
      value.Value.lpszW = const_cast<WCHAR*>(body);
      values.push_back(value);
    }
    // A new appointment has its start and end, as Outlook writes them (2024-03-18 09:00 to
    // 10:00 UTC); its upload refuses one without.
    if (std::u16string_view(messageClass).starts_with(u"IPM.Appointment")) {
      value.ulPropTag = 0x820D0040;
      value.Value.ft = {0xA8402800, 0x01DA7912};
      values.push_back(value);
      value.ulPropTag = 0x820E0040;
      value.Value.ft = {0x0A049000, 0x01DA791B};
      values.push_back(value);
    }
    EXPECT_EQ(static_cast<IMessage*>(message)->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr),
              S_OK);
    return message;
  }

  // The message's uploader with its server item, as a commit has them.
  static MessageUploader* UploaderOf(VNMAPIMessage* message) {
    message->ItemData().EnsureUploader();
    // The process's uploads make every message's uploader.
    auto* uploader = static_cast<MessageUploader*>(message->ItemData().Uploader());
    EXPECT_NE(uploader, nullptr);
    if (uploader) {
      EXPECT_EQ(uploader->FetchServerItem(), S_OK);
    }
    return uploader;
  }

  // The class code the message's server item carries now.
  static LONG ItemClassOf(VNMAPIMessage* message) {
    MessageUpload* uploader = message->ItemData().Uploader();
    LONG code = -1;
    if (uploader && uploader->GetServerItem()) uploader->GetServerItem()->GetClassCode(&code);
    return code;
  }

  // The message's last error text for a result ("" when none is described).
  static std::u16string ErrorText(VNMAPIMessage* message, HRESULT result) {
    LPMAPIERROR error = nullptr;
    if (static_cast<IMessage*>(message)->GetLastError(result, MAPI_UNICODE, &error) != S_OK || !error) return u"";
    std::u16string text = error->lpszError ? reinterpret_cast<const char16_t*>(error->lpszError) : u"";
    MAPIFreeBuffer(error);
    return text;
  }

  static std::vector<vnclient::sim::StoreRecord> Stores() { return vnclient::sim::StoreRecords(); }

  // The section of creation-type assignments of a server class.
  static std::u16string AssignmentSection(int typeCode) {
    VNXITEM_NumericHandleOfCustomClass handle(typeCode, kClassOnlyObjectId);
    return kClientKey + u"\\" + kCreationTypeAssignmentsSection + handle.GetClassName();
  }

  CommitBroadcastReceiver previous_ = nullptr;
};

}  // namespace vntest
