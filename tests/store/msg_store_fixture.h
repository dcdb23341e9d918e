// A "VNCMS" store of the sample server 1 ready to log on: the service's profile section
// configured as the add-in configures it (server id, server name, the store's UID), the
// e-mail identity, the client's locations in a scratch folder, a provider made by
// MSProviderInit, and a window of the network-drive program's class in this process that
// records the status notices the store sends.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storekit/provider_object.h"
#include "state/global_options.h"
#include "store/msg_store.h"
#include "provider/provider_entry.h"
#include "store/service_config.h"
#include "store/shared_store_counter.h"
#include "server/entry_ids.h"
#include "server/status_notices.h"
#include "tests/common/scratch_folder.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/provider/service_profile_fixture.h"

namespace vntest {

inline constexpr BYTE kStoreUid[16] = {0x51, 0x0A, 0x7E, 0x01, 0x22, 0x33, 0x44, 0x55,
                                       0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};
inline constexpr ULONG kSampleServerId = 1;

// The status notices the store sends, as the network-drive program's window gets them: the
// message of each notice (after its caption).
class DriveUiRecorder {
 public:
  DriveUiRecorder() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &DriveUiRecorder::Procedure;
    windowClass.lpszClassName = kDriveUiWindowClass;
    RegisterClassExW(&windowClass);
    window_ = CreateWindowExW(0, kDriveUiWindowClass, u"drive", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    Messages().clear();
  }
  ~DriveUiRecorder() {
    if (window_) DestroyWindow(window_);
  }
  DriveUiRecorder(const DriveUiRecorder&) = delete;
  DriveUiRecorder& operator=(const DriveUiRecorder&) = delete;

  static std::vector<std::u16string>& Messages() {
    static std::vector<std::u16string> messages;
    return messages;
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto* bytes = static_cast<const BYTE*>(data->lpData);
    // 24 zero bytes, the caption and the message (UTF-16), each with its zero.
    const auto* caption = reinterpret_cast<const char16_t*>(bytes + kStatusNoticeLeadBytes);
    const char16_t* body = caption + std::char_traits<char16_t>::length(caption) + 1;
    Messages().emplace_back(body);
    return TRUE;
  }
  HWND window_ = nullptr;
};

class MsgStoreTest : public ServiceProfileTest {
 protected:
  void SetUp() override {
    ServiceProfileTest::SetUp();
    ASSERT_TRUE(vncache::StageLocations(scratch_.host()));
    // The stores of this test program count in a block of their own.
    const std::string pid = std::to_string(GetCurrentProcessId());
    SetSharedStoreCounterName(u"provider-tests-" + std::u16string(pid.begin(), pid.end()));
    SetIdentity();
    savedOptions_ = CurrentOptions();
    ConfigureSection(kSampleServerId, u"Sample Server");
    ASSERT_EQ(BuildEntryId(kStorePath, kStoreUid, storeEntryId_), S_OK);
    ULONG version = 0;
    ASSERT_EQ(vncms::MSProviderInit(GetModuleHandleW(nullptr), nullptr, MAPIAllocateBuffer, MAPIAllocateMore,
                                    MAPIFreeBuffer, 0, CURRENT_SPI_VERSION, &version, &provider_),
              S_OK);
  }
  void TearDown() override {
    if (provider_) provider_->Release();
    PublishOptions(savedOptions_);
    SetSharedStoreCounterName({});
    ServiceProfileTest::TearDown();
  }

  void ConfigureSection(ULONG serverId, const WCHAR* serverName) {
    SPropValue uid{};
    uid.ulPropTag = PR_RECORD_KEY;
    uid.Value.bin.cb = sizeof kStoreUid;
    uid.Value.bin.lpb = const_cast<BYTE*>(kStoreUid);
    SetSectionProps({TextValue(PR_SERVICE_NAME_W, u"VNCMS"), LongValue(kPropServerId, static_cast<LONG>(serverId)),
                     TextValue(kPropServerName, serverName), uid});
  }

  // IMSProvider::Logon of the configured store.
  struct Logged {
    HRESULT result = E_FAIL;
    IMSLogon* logon = nullptr;
    IMsgStore* store = nullptr;
    ULONG spoolSize = 0;
    BYTE* spool = nullptr;
    ~Logged() { Reset(); }
    void Reset() {
      if (logon) logon->Release();
      if (store) store->Release();
      MAPIFreeBuffer(spool);
      logon = nullptr;
      store = nullptr;
      spool = nullptr;
    }
    VNMAPIMsgStore* Object() const { return dynamic_cast<VNMAPIMsgStore*>(GetProviderObjectOf(store)); }
    static VNMAPICommon* GetProviderObjectOf(IMsgStore* store) {
      VNMAPICommon* object = GetProviderObject(store);
      if (object) object->Release();  // the store is held by `store`
      return object;
    }
  };
  void Logon(Logged& logged, ULONG flags = MDB_NO_DIALOG, const BYTE* entryId = nullptr, ULONG size = kEntryIdBytes) {
    LPMAPIERROR error = nullptr;
    logged.result = provider_->Logon(support_, 0, nullptr, size,
                                     reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId ? entryId : storeEntryId_)),
                                     flags, nullptr, &logged.spoolSize, &logged.spool, &error, &logged.logon,
                                     &logged.store);
  }
  // The store's logoff as MAPI runs it.
  static void LogOff(Logged& logged) {
    ULONG flags = LOGOFF_ORDERLY;
    if (logged.store) logged.store->StoreLogoff(&flags);
    if (logged.logon) logged.logon->Logoff(&flags);
    logged.Reset();
  }

  // One property of an IMAPIProp (the caller frees it), or null.
  static SPropValue* Prop(IMAPIProp* object, ULONG tag) {
    SPropValue* value = nullptr;
    if (FAILED(HrGetOneProp(object, tag, &value))) return nullptr;
    return value;
  }

  ScratchFolder scratch_{"vnstore"};
  std::shared_ptr<const VNOptionSet> savedOptions_;
  BYTE storeEntryId_[kEntryIdBytes] = {};
  LPMSPROVIDER provider_ = nullptr;
};

// The configured store, logged on for each test and logged off after it.
class LoggedOnStoreTest : public MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    Logon(logged_);
    ASSERT_EQ(logged_.result, S_OK);
  }
  void TearDown() override {
    LogOff(logged_);
    MsgStoreTest::TearDown();
  }
  Logged logged_;
};

}  // namespace vntest
