// The add-in's small shared services: the plain-file test its tools and help file go
// through, and the order in which an Outlook item is asked for its provider message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "addin/outlook_helpers.h"
#include "addin/plain_files.h"
#include "tests/common/scratch_folder.h"
#include "vnoutlook/object_model_ids.h"

namespace {

TEST(PlainFiles, OnlyAnExistingFileThatIsNoFolderCounts) {
  vntest::ScratchFolder scratch("addin-plain");
  std::filesystem::create_directories(scratch.hostPath("tools/.hidden"));
  std::ofstream(scratch.hostPath("tools/PstToVN.exe")) << "tool";
  std::ofstream(scratch.hostPath("tools/VnToLfs.exe")) << "tool";
  struct Case {
    std::u16string path;
    bool plainFile;
  };
  const Case cases[] = {
      {scratch(u"tools\\PstToVN.exe"), true},
      {scratch(u"tools\\Missing.exe"), false},
      {scratch(u"tools"), false},
      {scratch(u"tools\\.hidden"), false},  // a folder, whatever its name
      {scratch(u"tools\\*.exe"), false},    // matching files exist, yet a wildcard is no file
      {scratch(u"tools\\PstToVN.ex?"), false},
      {u"\\", false},
      {u"C:\\", false},
      {u"\\\\server\\", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExistingPlainFile(c.path.c_str()), c.plainFile) << std::string(c.path.begin(), c.path.end());
  }
  EXPECT_FALSE(IsExistingPlainFile(nullptr));
}

// An Outlook item answering some of the typed item interfaces, recording which were asked;
// none yields a MAPI object unless it answers the interface.
class TypedItem final : public IDispatch {
 public:
  explicit TypedItem(std::vector<IID> answers) : answers_(std::move(answers)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    if (!IsEqualIID(riid, IID_IMessage) && !IsEqualIID(riid, IID_IVNMapiMessage)) asked.push_back(riid);
    for (const IID& answer : answers_) {
      if (IsEqualIID(answer, riid)) {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    *ids = 1;
    return S_OK;
  }
  // MAPIOBJECT: an object that is no MAPI message.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    result->vt = VT_UNKNOWN;
    result->punkVal = static_cast<IDispatch*>(this);
    return S_OK;
  }
  std::vector<IID> asked;

 private:
  std::vector<IID> answers_;
};

TEST(ProviderMessages, TheItemIsAskedForItsTypedInterfacesInOrder) {
  using namespace vnoutlook;
  struct Case {
    const WCHAR* messageClass;
    std::vector<IID> answers;
    std::vector<IID> asked;
    HRESULT expected;
  };
  const Case cases[] = {
      // A discussion post: neither mail nor document, found as a post.
      {nullptr, {IID_PostItem}, {IID_MailItem, IID_DocumentItem, IID_PostItem}, E_UNEXPECTED},
      {nullptr, {}, {IID_MailItem, IID_DocumentItem, IID_PostItem, IID_AppointmentItem}, MAPI_E_NOT_FOUND},
      {nullptr, {IID_MailItem, IID_PostItem}, {IID_MailItem}, E_UNEXPECTED},
      {u"IPM.Document", {IID_MailItem, IID_PostItem}, {IID_DocumentItem}, MAPI_E_NOT_FOUND},
      {u"IPM.Note", {IID_PostItem, IID_DocumentItem}, {IID_MailItem}, MAPI_E_NOT_FOUND},
  };
  for (const Case& c : cases) {
    TypedItem item(c.answers);
    IVNMapiMessage* message = reinterpret_cast<IVNMapiMessage*>(0x1);
    // E_UNEXPECTED: the item's MAPI object was reached, and is no MAPI message.
    EXPECT_EQ(GetVnMapiMessage(&item, nullptr, &message, c.messageClass), c.expected);
    EXPECT_EQ(message, nullptr);
    ASSERT_EQ(item.asked.size(), c.asked.size());
    for (size_t i = 0; i < c.asked.size(); ++i) EXPECT_TRUE(IsEqualIID(item.asked[i], c.asked[i])) << i;
  }
}

TEST(ProviderMessages, WithoutAnApplicationThereIsNoExplorer) {
  IDispatch* explorer = reinterpret_cast<IDispatch*>(0x1);
  EXPECT_EQ(GetActiveExplorer(nullptr, &explorer), kNoOutlookObject);
  EXPECT_EQ(explorer, nullptr);
  IDispatch* inspectors = reinterpret_cast<IDispatch*>(0x1);
  EXPECT_EQ(GetInspectors(nullptr, &inspectors), kNoOutlookObject);
  EXPECT_EQ(inspectors, nullptr);
}

}  // namespace
