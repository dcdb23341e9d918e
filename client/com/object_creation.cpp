/*
 * Plays an object-creation service and its check-in dialog from a script kept in one process-wide
 * state. A program asks the service for an answer or a dialog, fills the dialog's settings and
 * data objects, and runs it; the run is recorded and, if the script accepts, the scripted name and
 * expiry are written to the items. The sim functions set the script, read the records and reset
 * both. One mutex guards the state, and calls into items are made without holding it.
 */
#include "com/object_creation.h"

#include <mutex>
#include <optional>

#include "com/com_object.h"
#include "com/wide_text.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/simulation.h"

namespace vnclient::com {
namespace {

// The failures, answers and dialog are the script; the three lists are the records. The starting
// values here are repeated in ResetObjectCreation, and the two have to stay in step.
struct CreationState {
  std::mutex mutex;
  HRESULT serviceFailure = S_OK;
  HRESULT dialogFailure = S_OK;
  LONG newObjectAnswer = 1;
  LONG creationCheck = 0;
  sim::CheckinDialogScript dialog;
  std::vector<sim::NewObjectCall> newObjectCalls;
  std::vector<sim::CheckinDialogRun> runs;
  std::vector<std::vector<long>> creationChecks;
};

CreationState& SharedCreationState() {
  static auto* state = new CreationState;  // lives for the process, as the runtime does
  return *state;
}

// The first item of a result object (an item collection), with a reference; null when none.
IItemObj* FirstItemOf(IUnknown* result) {
  if (!result) return nullptr;
  Ref<IItemCollection> list;
  if (FAILED(result->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(list.put())))) return nullptr;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // The caller may have left the collection partway, so it is rewound first. The same call tells
  // whether it is empty.
  list->Reset(&atEnd);
  IItemObj* item = nullptr;
  if (atEnd != VARIANT_FALSE || list->Next(&atEnd, &item) != S_OK) return nullptr;
  // The reference from Next passes to the caller; both callers here put it in a Ref.
  return item;
}

// Gives an empty text for a null item or a failing GetHandle, so a dialog run without a parent can
// still be recorded. The string from GetHandle is freed here.
std::string HandleOf(IItemObj* item) {
  BSTR handle = nullptr;
  if (!item || FAILED(item->GetHandle(&handle))) return {};
  std::string text = Utf8(handle);
  SysFreeString(handle);
  return text;
}

// The fields are public because the dialog host reads them directly when it runs.
class DialogSettings : public ComObject<DialogSettings, IDialogSettings> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IDialogSettings;
  HRESULT SetOwnerWindow(HWND owner) override {
    owner_ = owner;
    return S_OK;
  }
  HRESULT SetContextName(BSTR context) override {
    context_ = Utf8(context);
    return S_OK;
  }
  HWND owner_ = nullptr;
  std::string context_;
};

// Holds a reference to the parent and to the result, so both outlive the caller's own references
// until the dialog runs.
class DialogData : public ComObject<DialogData, IDialogData> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IDialogData;
  HRESULT SetParentItem(IItemObj* parent) override {
    parent_ = Ref<IItemObj>::AddRefOf(parent);
    return S_OK;
  }
  HRESULT SetResultObject(IUnknown* result) override {
    result_ = Ref<IUnknown>::AddRefOf(result);
    return S_OK;
  }
  Ref<IItemObj> parent_;
  Ref<IUnknown> result_;
};

class CheckinDialogHost : public ComObject<CheckinDialogHost, ICheckinDialogHost> {
 public:
  static constexpr const IID& kPrimaryIid = IID_ICheckinDialogHost;
  CheckinDialogHost() : settings_(new DialogSettings), data_(new DialogData) {}
  explicit CheckinDialogHost(std::string operation) : CheckinDialogHost() { operation_ = std::move(operation); }

  // Hands out the same settings object on each call, so what a program sets through it is what Run
  // reads. GetData does likewise.
  HRESULT GetSettings(IDialogSettings** settings) override {
    return HandOut(static_cast<IDialogSettings*>(settings_.get()), settings);
  }
  HRESULT GetData(IDialogData** data) override { return HandOut(static_cast<IDialogData*>(data_.get()), data); }

  HRESULT Run(VARIANT* result) override {
    if (!result) return E_POINTER;
    // The result starts out empty and stays so when the script has no result, which the caller
    // sees as S_OK with VT_EMPTY.
    VariantInit(result);
    Ref<IItemObj> created(FirstItemOf(data_->result_.get()));
    sim::CheckinDialogRun run;
    run.operation = operation_;
    run.owner = reinterpret_cast<uintptr_t>(settings_->owner_);
    run.context = settings_->context_;
    run.parentHandle = HandleOf(data_->parent_.get());
    run.hasCreatedItem = static_cast<bool>(created);
    sim::CheckinDialogScript script;
    {
      std::lock_guard lock(SharedCreationState().mutex);
      // Recorded before the script is looked at, so a run without a result, or one that is not
      // accepted, counts as well.
      SharedCreationState().runs.push_back(run);
      // Copied under the lock, so that the item calls below run without it and a script set
      // meanwhile affects only later runs.
      script = SharedCreationState().dialog;
    }
    if (!script.hasResult) return S_OK;
    // Any other scripted result is passed back to the caller but leaves the items as they were.
    const bool accepted = script.result == kCheckinAccepted || script.result == kCheckinAcceptedAndOpened;
    // The name goes to the first item only, while the expiry below goes to the whole list. An
    // empty name or an expiry of 0 means leave it unchanged.
    if (accepted && created && !script.name.empty()) {
      BSTR name = NewBstr(script.name);
      created->SetDisplayName(name);
      SysFreeString(name);
    }
    if (accepted && script.expires != 0) SetExpiryOfAll(data_->result_.get(), script.expires);
    V_VT(result) = VT_I4;
    result->lVal = script.result;
    return S_OK;
  }

 private:
  // The expiry the user entered applies to every item of the dialog's list.
  static void SetExpiryOfAll(IUnknown* result, double expires) {
    Ref<IItemCollection> list;
    // A missing result, or one that is not a collection, is passed over without an error.
    if (!result || FAILED(result->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(list.put())))) return;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    list->Reset(&atEnd);
    IItemObj* item = nullptr;
    // The end flag is tested before each Next and not after it, so an item that comes together
    // with a raised flag is still given its expiry.
    while (atEnd == VARIANT_FALSE && list->Next(&atEnd, &item) == S_OK && item) {
      item->SetExpiryDate(expires);
      item->Release();
      // Cleared so that a Next which succeeds without giving an item ends the loop instead of
      // reusing a released pointer.
      item = nullptr;
    }
  }

  Ref<DialogSettings> settings_;
  Ref<DialogData> data_;
  std::string operation_;
};

class ObjectCreationService : public ComObject<ObjectCreationService, IObjectCreationService> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IObjectCreationService;

  HRESULT NewObject(VARIANT result, LONG kind, LONG flags, LONG* answer) override {
    if (!answer) return E_POINTER;
    // The type has to be exactly VT_DISPATCH; a VT_UNKNOWN or by-reference variant is refused, and
    // the call is not recorded.
    if (V_VT(&result) != VT_DISPATCH || !result.pdispVal) return E_INVALIDARG;
    Ref<IItemObj> created(FirstItemOf(result.pdispVal));
    std::lock_guard lock(SharedCreationState().mutex);
    // The last value says whether an item was found. A result that is no collection, or an empty
    // one, is recorded as false and still gets the scripted answer.
    SharedCreationState().newObjectCalls.push_back({kind, flags, static_cast<bool>(created)});
    *answer = SharedCreationState().newObjectAnswer;
    return S_OK;
  }

  HRESULT GetDialog(BSTR operation, ICheckinDialogHost** dialog) override {
    if (!dialog) return E_POINTER;
    *dialog = nullptr;
    {
      std::lock_guard lock(SharedCreationState().mutex);
      // Tested before the operation's name, so a planned failure also hides a name that would have
      // been refused.
      if (FAILED(SharedCreationState().dialogFailure)) return SharedCreationState().dialogFailure;
    }
    // A new item's check-in, a new document's, and the one check-in of the items of a
    // drag-and-drop that settles them all.
    const std::string name = Utf8(operation);
    // The match is exact, so "newobject" is refused.
    if (name != "NewObject" && name != "DocCheckin" && name != "BulkAdd") return E_INVALIDARG;
    *dialog = CheckinDialogHost::New(name);
    return S_OK;
  }
};

}  // namespace

IObjectCreationService* NewObjectCreationService() {
  {
    std::lock_guard lock(SharedCreationState().mutex);
    // The return type has no room for an error code, so the planned one shows only as null. A
    // success code such as S_FALSE does not count as a failure.
    if (FAILED(SharedCreationState().serviceFailure)) return nullptr;
  }
  return ObjectCreationService::New();
}

// Records the values first and then gives the scripted answer, which does not depend on them.
LONG CreationCheckAnswer(const std::vector<long>& values) {
  std::lock_guard lock(SharedCreationState().mutex);
  SharedCreationState().creationChecks.push_back(values);
  return SharedCreationState().creationCheck;
}

}  // namespace vnclient::com

namespace vnclient::sim {

// The answer holds for later NewObject calls until it is scripted again or reset; it is not used
// up by a call.
void ScriptNewObject(long answer) {
  std::lock_guard lock(com::SharedCreationState().mutex);
  com::SharedCreationState().newObjectAnswer = static_cast<LONG>(answer);
}

void ScriptCreationCheck(long answer) {
  std::lock_guard lock(com::SharedCreationState().mutex);
  com::SharedCreationState().creationCheck = static_cast<LONG>(answer);
}

// Replaces the whole script. A dialog already handed out follows the new one too, because the
// script is read when the dialog runs.
void ScriptCheckinDialog(const CheckinDialogScript& script) {
  std::lock_guard lock(com::SharedCreationState().mutex);
  com::SharedCreationState().dialog = script;
}

// Both are set at once, so S_OK has to be passed for the one that should work. The first makes the
// service null, the second makes its GetDialog fail.
void FailCreationService(long serviceFailure, long dialogFailure) {
  std::lock_guard lock(com::SharedCreationState().mutex);
  com::SharedCreationState().serviceFailure = static_cast<HRESULT>(serviceFailure);
  com::SharedCreationState().dialogFailure = static_cast<HRESULT>(dialogFailure);
}

// Returns a copy made under the lock, so later calls do not change what the caller holds. The two
// functions below do the same.
std::vector<NewObjectCall> NewObjectCalls() {
  std::lock_guard lock(com::SharedCreationState().mutex);
  return com::SharedCreationState().newObjectCalls;
}

std::vector<CheckinDialogRun> CheckinDialogRuns() {
  std::lock_guard lock(com::SharedCreationState().mutex);
  return com::SharedCreationState().runs;
}

std::vector<std::vector<long>> CreationChecks() {
  std::lock_guard lock(com::SharedCreationState().mutex);
  return com::SharedCreationState().creationChecks;
}

// Clears the script and the records under one lock, so no call sees half of the reset. Dialogs
// already handed out keep their settings and data, but run with the default script.
void ResetObjectCreation() {
  std::lock_guard lock(com::SharedCreationState().mutex);
  auto& state = com::SharedCreationState();
  state.serviceFailure = S_OK;
  state.dialogFailure = S_OK;
  state.newObjectAnswer = 1;
  state.creationCheck = 0;
  state.dialog = {};
  state.newObjectCalls.clear();
  state.runs.clear();
  state.creationChecks.clear();
}

}  // namespace vnclient::sim
