/*
 * Plays the new-version dialog from a script. The script sits in process-wide state and each new
 * dialog takes its own copy; the setters gather what the caller passes, and Run appends that to
 * the shared run list before giving the scripted answer. One mutex guards both script and list,
 * the list is read back as a copy, and a reset clears both.
 */
#include "com/version_checkin.h"

#include <mutex>

#include "com/com_object.h"
#include "com/wide_text.h"
#include "vnclient/item.h"
#include "vnclient/server.h"
#include "vnclient/version_checkin.h"
#include "vnclient/version_checkin_script.h"

namespace vnclient::com {
namespace {

struct VersionCheckinState {
  std::mutex mutex;
  sim::VersionCheckinScript script;
  std::vector<sim::VersionCheckinRun> runs;
};

// Hands out the state unlocked: callers take the mutex themselves, and since it is not recursive,
// no holder may call another function that locks it.
VersionCheckinState& SharedVersionCheckinState() {
  static auto* state = new VersionCheckinState;  // lives for the process, as the runtime does
  return *state;
}

class VersionCheckinDialog
    : public ComObject<VersionCheckinDialog, IVersionCheckinDialog, IVersionCheckinChoice> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IVersionCheckinDialog;
  template <class I>
  static const IID& IidOf() {
    return IID_IVersionCheckinChoice;
  }
  explicit VersionCheckinDialog(const sim::VersionCheckinScript& script) : script_(script) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // A script can withhold the choice interface; the out pointer is nulled, as COM requires on
    // failure.
    if (!script_.choiceInterface && IsEqualIID(riid, IID_IVersionCheckinChoice)) {
      if (object) *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, object);
  }

  HRESULT SetServerObject(IUnknown* server) override {
    // Cleared first, so a null server or one without IServerObject records 0, not an earlier id.
    told_.serverId = 0;
    Ref<IServerObject> object;
    if (server && SUCCEEDED(server->QueryInterface(IID_IServerObject, reinterpret_cast<void**>(object.put()))) &&
        object) {
      ULONG id = 0;
      object->GetId(&id);
      told_.serverId = id;
    }
    return S_OK;
  }
  HRESULT SetItem(IItemObj* item) override {
    told_.itemHandle.clear();
    // Stays null without an item; SysFreeString accepts null, so one call covers both paths.
    BSTR handle = nullptr;
    if (item && SUCCEEDED(item->GetHandle(&handle))) told_.itemHandle = Utf8(handle);
    SysFreeString(handle);
    return S_OK;
  }
  HRESULT SetFilePath(BSTR path) override {
    told_.filePath = Utf8(path);
    return S_OK;
  }
  HRESULT SetOptions(ULONG options) override {
    told_.options = options;
    return S_OK;
  }
  HRESULT Run(LONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    {
      std::lock_guard lock(SharedVersionCheckinState().mutex);
      // Recorded before the scripted failure is checked, so failed runs are listed too; told_ is
      // copied, so later setter calls leave the entry unchanged.
      SharedVersionCheckinState().runs.push_back(told_);
    }
    if (script_.runFailure != 0) return static_cast<HRESULT>(script_.runFailure);
    *result = static_cast<LONG>(script_.result);
    return S_OK;
  }

  HRESULT GetNewVersion(LONG* newVersion) override {
    if (!newVersion) return E_POINTER;
    *newVersion = static_cast<LONG>(script_.newVersion);
    return S_OK;
  }

 private:
  const sim::VersionCheckinScript script_;
  sim::VersionCheckinRun told_;
};

}  // namespace

IUnknown* NewVersionCheckinDialog() {
  sim::VersionCheckinScript script;
  {
    std::lock_guard lock(SharedVersionCheckinState().mutex);
    // The copy fixes the dialog's answers at creation; later scripting or a reset affects only
    // dialogs made afterwards.
    script = SharedVersionCheckinState().script;
  }
  if (script.creationFails) return nullptr;
  return VersionCheckinDialog::New(script);
}

}  // namespace vnclient::com

namespace vnclient::sim {

void ScriptVersionCheckin(const VersionCheckinScript& script) {
  std::lock_guard lock(com::SharedVersionCheckinState().mutex);
  com::SharedVersionCheckinState().script = script;
}

std::vector<VersionCheckinRun> VersionCheckinRuns() {
  std::lock_guard lock(com::SharedVersionCheckinState().mutex);
  return com::SharedVersionCheckinState().runs;
}

void ResetVersionCheckin() {
  std::lock_guard lock(com::SharedVersionCheckinState().mutex);
  com::SharedVersionCheckinState().script = {};
  com::SharedVersionCheckinState().runs.clear();
}

}  // namespace vnclient::sim
