// A request another client program records for the add-in, answered through VNCMS32 loaded by
// full path and its own MAPI logon to the default profile: the folder's server handle lands
// in the request's key; a request without its store identifier gets the provider's refusal.
#include "store_logon_fixture.h"

#include <string>
#include <vector>

#include "addin/exec_result_request.h"
#include "support/registry_keys.h"
#include "tests/common/hex_text.h"

namespace {

using rttest::Ref;
using namespace storetest;

// Stored in the RES value it reads back as a DWORD, so -202 is compared there as 0xFFFFFF36.
constexpr LONG kBadIdentifier = -202;
constexpr LONG kNoticeValue = 0x0200000A;
constexpr const WCHAR* kRequestText = u"VnRequest:subtree";

// Key 6 under ExecResult is shared by recording, answering and reading, so a test handles one
// request at a time.
class RecordedRequestTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function; without this check the
    // profile calls would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
  }
  void TearDown() override {
    VNClientRegistryKey parent(u"VNCMS\\ExecResult");
    parent.DeleteSubKey(u"6");
    StoreLogonTest::TearDown();
  }

  // Deleting the key first drops the answer to an earlier request. Otherwise the second half of
  // the test could read the first answer's "Workspace-10" as its own Handle.
  void Record(const std::u16string& storeHex, const std::u16string& entryHex) {
    {
      VNClientRegistryKey parent(u"VNCMS\\ExecResult");
      parent.DeleteSubKey(u"6");
    }
    VNClientRegistryKey key(u"VNCMS\\ExecResult\\6");
    key.WriteString(nullptr, kRequestText);
    // An empty text leaves StoreId out altogether instead of writing an empty value.
    if (!storeHex.empty()) key.WriteString(u"StoreId", storeHex.c_str());
    key.WriteString(u"EntryId", entryHex.c_str());
    key.SetDword(u"Options", kRequestRefreshFolder);
    key.SetDword(u"Time", kRequestWaiting);
  }
  std::u16string ReadText(const WCHAR* name) {
    VNClientRegistryKey key(u"VNCMS\\ExecResult\\6");
    // The zeroed buffer makes the result an empty string when the query writes nothing.
    WCHAR text[kRequestTextChars] = {};
    key.QueryString(name, text, kRequestTextChars);
    return text;
  }
  DWORD ReadDword(const WCHAR* name) {
    VNClientRegistryKey key(u"VNCMS\\ExecResult\\6");
    // The fallback is neither 0 nor an expected answer, so a missing RES or HR can't pass for
    // success.
    return key.QueryDword(name, 0xDEADBEEF);
  }
};

TEST_F(RecordedRequestTest, FolderRequestIsAnsweredWithTheFoldersServerHandle) {
  std::u16string storeHex, subtreeHex;
  {
    Ref<IMAPISession> session;
    Logon(session);
    const std::vector<std::vector<BYTE>> stores = StoreIds(session.p);
    ASSERT_EQ(stores.size(), 1u);
    storeHex = vntest::UpperHex(stores[0]);
    Ref<IMsgStore> store;
    OpenStore(session.p, stores[0], store);
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    // The identifier is copied into text before MAPIFreeBuffer releases the memory it points into.
    subtreeHex = vntest::UpperHex(
        std::vector<BYTE>(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb));
    MAPIFreeBuffer(subtreeId);
    // The store is released while its session is still logged on; only the two texts outlive this
    // block.
    store.reset();
    session->Logoff(0, 0, 0);
  }

  Record(storeHex, subtreeHex);
  EXPECT_EQ(0, HandleExecResultRequest(kFolderRequest, kNoticeValue, kRequestText));
  EXPECT_EQ(0u, ReadDword(u"RES"));
  EXPECT_EQ(u"Workspace-10", ReadText(u"Handle")) << "the subtree stands for the server's root container";
  EXPECT_EQ(0u, ReadDword(u"HR")) << "the refresh asked for by the options succeeded";
  EXPECT_EQ(static_cast<DWORD>(kNoticeValue), ReadDword(u"ServerId"));

  // The same request without its store: the provider refuses the identifier.
  Record(u"", subtreeHex);
  EXPECT_EQ(kBadIdentifier, HandleExecResultRequest(kFolderRequest, kNoticeValue, kRequestText));
  EXPECT_EQ(static_cast<DWORD>(kBadIdentifier), ReadDword(u"RES"));
  EXPECT_EQ(u"", ReadText(u"Handle"));
  // A refused request must also leave the waiting state, as an answered one does.
  EXPECT_NE(kRequestWaiting, ReadDword(u"Time"));
}

}  // namespace
