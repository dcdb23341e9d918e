// The object-creation service of the server object and its check-in dialog for a new
// container, as the provider drives them: NewObject with the result object holding the new
// item, the creation check, the dialog's settings and data, and Run answering the scripted
// results with the name the user gave.
#include <string>
#include <vector>

#include "mapped_server_fixture.h"
#include "vnclient/item_collection.h"
#include "vnclient/object_creation.h"

namespace vnclient::testing {
namespace {

// Sets up what the provider has in hand when it creates a container: a new item named "New folder"
// and a result collection that refers to it. Tests script the simulated service, call it through
// the server object, and then compare the answers with the calls the simulation recorded. Scripts
// and records live outside the fixture, so they are reset both before and after each test.
class ObjectCreation : public MappedServerFixture {
 protected:
  void SetUp() override {
    MappedServerFixture::SetUp();
    sim::ResetObjectCreation();
    ASSERT_EQ(server_->NewItem(Bstr("Collection"), created_.put()), S_OK);
    ASSERT_EQ(created_->SetDisplayName(Bstr("New folder")), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                               reinterpret_cast<void**>(result_.put())),
              S_OK);
    // The dialog is given only the collection, while the tests read the new name through created_.
    // The entry therefore has to refer to this same item.
    ASSERT_EQ(result_->Add(created_.get(), Long(kAddReference), NoValue()), S_OK);
  }
  void TearDown() override {
    // The references are dropped before the base fixture tears down the server they came from.
    created_ = Ref<IItemObj>();
    result_ = Ref<IItemCollection>();
    sim::ResetObjectCreation();
    MappedServerFixture::TearDown();
  }

  Ref<IObjectCreationService> Service() {
    Ref<IObjectCreationService> service;
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_EQ(server_->GetCreationService(service.put()), S_OK);
    return service;
  }

  // The dialog filled in as the provider fills it, run once.
  HRESULT RunDialog(VARIANT* result) {
    Ref<ICheckinDialogHost> dialog;
    HRESULT hr = Service()->GetDialog(Bstr("NewObject"), dialog.put());
    // A refused dialog ends here, before Run, so result stays untouched and no run is recorded.
    if (FAILED(hr)) return hr;
    Ref<IDialogSettings> settings;
    Ref<IDialogData> data;
    EXPECT_EQ(dialog->GetSettings(settings.put()), S_OK);
    EXPECT_EQ(dialog->GetData(data.put()), S_OK);
    // The handle is only a marker that is compared later with the recorded owner. No such window
    // is created.
    settings->SetOwnerWindow(reinterpret_cast<HWND>(0x1234));
    settings->SetContextName(Bstr("VNCMS.RunVnCheckinDialog"));
    Ref<IItemObj> parent;
    EXPECT_EQ(server_->OpenItem(Bstr("Collection-13"), parent.put()), S_OK);
    data->SetParentItem(parent.get());
    data->SetResultObject(result_.get());
    return dialog->Run(result);
  }

  std::string CreatedName() {
    BSTR name = nullptr;
    created_->GetDisplayName(&name);
    return Take(name);
  }

  Ref<IItemObj> created_;
  Ref<IItemCollection> result_;
};

TEST_F(ObjectCreation, NewObjectSeesTheResultObjectAndAnswersAsScripted) {
  VARIANT result;
  VariantInit(&result);
  V_VT(&result) = VT_DISPATCH;
  // The variant borrows the pointer without AddRef. It must not be passed to VariantClear, which
  // would release a reference that result_ still owns.
  result.pdispVal = result_.get();
  // Starting from a value that no script uses shows that the call itself wrote the answer.
  LONG answer = -5;
  ASSERT_EQ(Service()->NewObject(result, kNewObjectContainer, kNewObjectInteractive, &answer), S_OK);
  EXPECT_EQ(answer, 1) << "by default the caller goes on";
  sim::ScriptNewObject(0);
  ASSERT_EQ(Service()->NewObject(result, kNewObjectContainer, kNewObjectInteractive | kNewObjectNoConfirmations,
                                 &answer),
            S_OK);
  EXPECT_EQ(answer, 0);
  const auto calls = sim::NewObjectCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, kNewObjectContainer);
  EXPECT_EQ(calls[0].flags, kNewObjectInteractive);
  EXPECT_EQ(calls[1].flags, kNewObjectInteractive | kNewObjectNoConfirmations);
  EXPECT_TRUE(calls[0].hasCreatedItem);

  // A variant holding a number carries no result object, so the call is refused as an invalid
  // argument.
  VARIANT notAnObject = Long(3);
  EXPECT_EQ(Service()->NewObject(notAnObject, kNewObjectContainer, 0, &answer), E_INVALIDARG);
}

TEST_F(ObjectCreation, TheCreationCheckRecordsItsValuesAndAnswersAsScripted) {
  LONG answer = -1;
  ASSERT_EQ(created_->CheckCreation(kCreationCheckContainer, 0, 0, 0, 0, &answer), S_OK);
  EXPECT_EQ(answer, 0);
  sim::ScriptCreationCheck(7);
  ASSERT_EQ(created_->CheckCreation(kCreationCheckContainer, 0, 0, 0, 0, &answer), S_OK);
  EXPECT_EQ(answer, 7);
  // Each row is one call: the kind, which is 1 for a container, then the four zeros passed in.
  // Scripting 7 changes the answer and not what is recorded.
  EXPECT_EQ(sim::CreationChecks(), (std::vector<std::vector<long>>{{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
}

TEST_F(ObjectCreation, TheDialogRecordsItsSettingsAndDataAndAnswersEachScriptedResult) {
  struct Case {
    bool hasResult;
    long result;
    VARTYPE type;
    const char* nameAfter;
  };
  // Only the two accepted results rename the item. The unlisted code 9 is handed back as it is,
  // and without a scripted result Run still succeeds but leaves the variant empty.
  const Case cases[] = {
      {true, kCheckinAccepted, VT_I4, "Quarterly reports"},
      {true, kCheckinAcceptedAndOpened, VT_I4, "Quarterly reports"},
      {true, kCheckinCancelled, VT_I4, "New folder"},
      {true, kCheckinNothingDone, VT_I4, "New folder"},
      {true, 9, VT_I4, "New folder"},
      {false, 0, VT_EMPTY, "New folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The name is put back each round. Otherwise the name left by an accepted case would still be
    // there when the cancelled case is checked.
    created_->SetDisplayName(Bstr("New folder"));
    sim::ScriptCheckinDialog({c.hasResult, c.result, "Quarterly reports"});
    VARIANT result;
    ASSERT_EQ(RunDialog(&result), S_OK);
    EXPECT_EQ(V_VT(&result), c.type);
    // lVal has a meaning only when the variant holds a VT_I4, so the empty case stops at the type.
    if (c.type == VT_I4) {
      EXPECT_EQ(result.lVal, c.result);
    }
    EXPECT_EQ(CreatedName(), c.nameAfter) << "only an accepted dialog names the object";
  }
  const auto runs = sim::CheckinDialogRuns();
  // Every Run is recorded, whatever its result, so there is one record for each case.
  ASSERT_EQ(runs.size(), std::size(cases));
  EXPECT_EQ(runs[0].owner, uintptr_t{0x1234});
  EXPECT_EQ(runs[0].context, "VNCMS.RunVnCheckinDialog");
  EXPECT_EQ(runs[0].parentHandle, "Collection-13");
  EXPECT_TRUE(runs[0].hasCreatedItem);
}

TEST_F(ObjectCreation, AServiceOrDialogPlannedToFailIsNotHandedOut) {
  sim::FailCreationService(E_ACCESSDENIED, 0);
  Ref<IObjectCreationService> service;
  EXPECT_EQ(server_->GetCreationService(service.put()), E_ACCESSDENIED);
  EXPECT_FALSE(service);

  // The first argument plans the failure of the service and the second that of the dialog; 0 means
  // no failure. Here the service is handed out again and GetDialog is what fails.
  sim::FailCreationService(0, E_NOTIMPL);
  VARIANT result;
  EXPECT_EQ(RunDialog(&result), E_NOTIMPL);
  EXPECT_TRUE(sim::CheckinDialogRuns().empty());

  // Both plans are cleared, so the refusal below comes from the dialog's name.
  sim::FailCreationService(0, 0);
  Ref<ICheckinDialogHost> other;
  EXPECT_EQ(Service()->GetDialog(Bstr("Delete"), other.put()), E_INVALIDARG) << "only the check-ins have a dialog";
  EXPECT_EQ(Service()->GetDialog(Bstr("DocCheckin"), other.put()), S_OK) << "a new document's check-in";
  EXPECT_TRUE(other);
}

}  // namespace
}  // namespace vnclient::testing
