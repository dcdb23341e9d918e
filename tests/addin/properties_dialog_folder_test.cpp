// ShowFolderProperties over a provider folder whose server handle and server id a test sets:
// what it answers and which messages it shows on the way to the dialog.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/properties_dialog.h"
#include "addin/service_sync.h"
#include "fake_outlook.h"
#include "mapi_stubs.h"
#include "platform/testing/ui_responder.h"
#include "vnclient/registration.h"

namespace {

// A provider folder that answers its server handle text and server id, each or an error.
class FakeProviderFolder final : public addintest::ProviderFolderStubs<addintest::MapiPropStubs<IVNMapiFolder>> {
 public:
  // An empty optional stands for a property the folder lacks; GetProps then answers an error value
  // for it.
  FakeProviderFolder(std::optional<std::u16string> handle, std::optional<LONG> serverId)
      : handle_(std::move(handle)), serverId_(serverId) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // One pointer serves all four accepted ids, and any other id leaves the caller's pointer null.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMAPIFolder) &&
        !IsEqualIID(riid, IID_IVNMapiFolder)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IVNMapiFolder*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    *count = 0;
    *values = nullptr;
    // A request for anything but exactly one property is refused, so the code below reads only
    // aulPropTag[0].
    if (tags == nullptr || tags->cValues != 1) return MAPI_E_NO_SUPPORT;
    const ULONG tag = tags->aulPropTag[0];
    LPSPropValue value = nullptr;
    // The size counts the terminator: "Collection-15" is 13 characters, so 14 * 2 = 28 bytes
    // follow the value.
    const size_t textBytes = handle_ ? (handle_->size() + 1) * sizeof(char16_t) : 0;
    // The value and its text share one allocation, so the caller frees both with a single
    // MAPIFreeBuffer.
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) + textBytes), reinterpret_cast<void**>(&value))))
      return E_OUTOFMEMORY;
    *value = {};
    // The answer starts as "not found", in MAPI's form of a PT_ERROR type with the requested id,
    // and is overwritten below only when the test supplied that property.
    value->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    value->Value.err = MAPI_E_NOT_FOUND;
    if (tag == kFolderServerHandleTag && handle_) {
      auto* text = reinterpret_cast<char16_t*>(value + 1);
      std::char_traits<char16_t>::copy(text, handle_->c_str(), handle_->size() + 1);
      value->ulPropTag = tag;
      value->Value.lpszW = text;
    } else if (tag == PR_VNCMS_SERVER_ID && serverId_) {
      value->ulPropTag = tag;
      value->Value.l = *serverId_;
    }
    *count = 1;
    *values = value;
    // MAPI_W_ERRORS_RETURNED is a success code, so FAILED does not catch it; a caller has to look
    // at the returned property's type to see that the value is missing.
    return PROP_TYPE(value->ulPropTag) == PT_ERROR ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

 private:
  std::optional<std::u16string> handle_;
  std::optional<LONG> serverId_;
};

constexpr DISPID kOutlookFolderMapiObject = 1;
constexpr vnp::DispatchMember kOutlookFolderMembers[] = {{u"MAPIOBJECT", kOutlookFolderMapiObject}};
const vnp::DispatchMembers kOutlookFolderTable(kOutlookFolderMembers);

constexpr LONG kSampleServerId = 1;
constexpr LONG kUnmappedServerId = 77;
constexpr const char16_t* kCaption = u"Integración de Outlook y Vantorial Drive";
constexpr const char16_t* kNotServerObjectText = u"No se ofrece compatibilidad con objetos que no sean de Vantorial.";
constexpr const char16_t* kPropertiesFailedText =
    u"No se han podido mostrar las propiedades del objeto debido a un error.";

class FolderPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    previousInstance_ = AddinInstance();
    module_ = LoadLibraryW(u"VNOLAddin.dll");
    ASSERT_NE(module_, nullptr);
    // The add-in takes its resources from this instance, so it must be set before a test shows a
    // message or the dialog.
    SetAddinInstance(module_);
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
  }
  void TearDown() override {
    // The previous instance is put back before the library is freed, so AddinInstance does not go
    // on naming an unloaded module.
    vnp::testing::InstallUiResponder(nullptr);
    SetAddinInstance(previousInstance_);
    if (module_ != nullptr) FreeLibrary(module_);
    CoUninitialize();
  }

  // ShowFolderProperties on an Outlook folder whose MAPIOBJECT is `mapiObject`.
  HRESULT ShowFor(IUnknown* mapiObject) {
    // The table has a single member, so the handler ignores the DISPID. With a null `mapiObject`
    // the property is still answered, but as the number 0 instead of an object.
    addintest::FakeObject folder(kOutlookFolderTable, [&](DISPID, vnp::DispatchCall& call) {
      return mapiObject != nullptr ? call.ReturnUnknown(mapiObject) : call.ReturnLong(0);
    });
    return ShowFolderProperties(&folder);
  }

  // Besides collecting the texts, this checks the caption, the buttons and the missing owner of
  // each box. Those checks are not fatal, so the full list still reaches the caller for
  // comparison.
  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const vnp::testing::MessageBoxRequest& box : responder_->Boxes()) {
      EXPECT_EQ(kCaption, box.caption);
      EXPECT_EQ(static_cast<UINT>(MB_OK), box.type);
      EXPECT_EQ(nullptr, box.owner);
      texts.push_back(box.text);
    }
    return texts;
  }

  HINSTANCE previousInstance_ = nullptr;
  HMODULE module_ = nullptr;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
};

struct FolderCase {
  const char* name;
  std::optional<std::u16string> handle;
  std::optional<LONG> serverId;
  bool failed;  // the result is a failure
  // Left empty when a case only requires some failure and does not pin the code.
  std::optional<HRESULT> result;
  std::vector<std::u16string> boxes;
  size_t dialogs;
};

TEST_F(FolderPropertiesTest, AnswersAndMessagesFollowWhatTheFolderAndTheServerMapGive) {
  // The first three cases stop silently, before a server is looked up. The next two show two boxes
  // in order, the specific reason and then the general failure. Only the last one reaches the
  // dialog.
  const FolderCase cases[] = {
      {"server id 0", u"Collection-15", 0, true, E_UNEXPECTED, {}, 0},
      {"no handle text", std::nullopt, kSampleServerId, true, MAPI_E_NOT_FOUND, {}, 0},
      {"no server id", u"Collection-15", std::nullopt, true, MAPI_E_NOT_FOUND, {}, 0},
      {"a server the map does not have", u"Collection-15", kUnmappedServerId, true, std::nullopt,
       {kNotServerObjectText, kPropertiesFailedText}, 0},
      {"an item of a class the server does not know", u"Nonesuch-99", kSampleServerId, true, E_INVALIDARG,
       {kNotServerObjectText, kPropertiesFailedText}, 0},
      {"a server item", u"Collection-15", kSampleServerId, false, S_OK, {}, 1},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh responder for each case keeps boxes and dialogs from adding up, and drops a scripted
    // IDCANCEL that the previous case did not use.
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    responder_->DriveNextDialog({IDCANCEL});
    FakeProviderFolder folder(c.handle, c.serverId);
    const HRESULT hr = ShowFor(static_cast<IVNMapiFolder*>(&folder));
    EXPECT_EQ(c.failed, FAILED(hr)) << std::hex << hr;
    if (c.result) {
      EXPECT_EQ(*c.result, hr);
    }
    EXPECT_EQ(c.boxes, BoxTexts());
    // This must be fatal, because the next check indexes the first dialog.
    ASSERT_EQ(c.dialogs, responder_->Dialogs().size());
    if (c.dialogs != 0) {
      EXPECT_EQ(kPropertiesDialogId, responder_->Dialogs()[0].templateId);
    }
    // The folder lives on the stack with its own count of 1; a higher number would mean that
    // ShowFolderProperties kept a reference to an object about to disappear.
    EXPECT_EQ(1u, folder.References()) << "every reference given back";
  }
}

TEST_F(FolderPropertiesTest, AFolderOutsideTheProviderIsRefusedWithoutAMessage) {
  EXPECT_EQ(E_POINTER, ShowFor(nullptr)) << "no MAPI object";
  addintest::FakeObject notAFolder(kOutlookFolderTable, [](DISPID, vnp::DispatchCall& call) { return call.ReturnLong(0); });
  EXPECT_EQ(E_POINTER, ShowFor(&notAFolder)) << "a MAPI object that is no provider folder";
  EXPECT_TRUE(responder_->Boxes().empty());
  EXPECT_TRUE(responder_->Dialogs().empty());
}

TEST(PixelsToHimetricTest, AMappingModeIsConvertedThroughHimetricAndRestored) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ASSERT_GT(dpi, 0);
  // The modes use different units: pixels, 1/1440 inch and 0.1 mm. A conversion that depended on
  // the mode left in the device context would give different extents here.
  for (int mode : {MM_TEXT, MM_TWIPS, MM_LOMETRIC}) {
    SCOPED_TRACE(mode);
    SetMapMode(screen, mode);
    // One inch by two inches of the screen, whatever the device context's mode.
    const SIZEL extent = PixelsToHimetric(screen, dpi, 2 * dpi);
    // At 96 dpi, for example, 96 pixels become 2540 units of 0.01 mm and 192 pixels become 5080.
    EXPECT_EQ(kHimetricPerInch, extent.cx);
    EXPECT_EQ(2 * kHimetricPerInch, extent.cy);
    EXPECT_EQ(mode, GetMapMode(screen));
  }
  SetMapMode(screen, MM_TEXT);
  ReleaseDC(nullptr, screen);
}

}  // namespace
