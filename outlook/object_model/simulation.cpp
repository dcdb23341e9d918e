// Failures on demand, the folder picker's script and the record of displayed folders and items.
#include <map>
#include <mutex>
#include <optional>

#include "object_model/simulation_state.h"
#include "object_model/ui_call_timer.h"
#include "vnoutlook/simulation.h"
#include "platform/win32.h"

namespace vnoutlook {
namespace {

struct PlannedFailure {
  HRESULT failure = S_OK;
  int times = -1;
};

struct Simulation {
  std::mutex lock;
  std::map<std::u16string, PlannedFailure> failures;  // by "object.member", lower case
  std::optional<sim::DisplayedFolder> picked;
  std::vector<sim::DisplayedFolder> displayed;
  std::vector<sim::DisplayedItem> displayedItems;
  std::vector<std::u16string> journal;
  std::optional<unsigned> typedItems;
  DWORD uiThread = 0;
};

Simulation& State() {
  static auto* state = new Simulation;
  return *state;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// Member names are matched as late binding matches them: without regard to (ASCII) case.
std::u16string MemberKey(const std::u16string& object, const std::u16string& member) {
  return Lower(object + u"." + member);
}

}  // namespace

namespace sim {

void FailMember(const std::u16string& object, const std::u16string& member, HRESULT failure, int times) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().failures[MemberKey(object, member)] = PlannedFailure{failure, times};
}

void ScriptPickedFolder(const std::u16string& entryIdHex, const std::u16string& storeIdHex) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().picked = DisplayedFolder{entryIdHex, storeIdHex};
}

void ScriptPickFolderCancelled() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().picked.reset();
}

std::vector<DisplayedFolder> DisplayedFolders() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().displayed;
}

std::vector<DisplayedItem> DisplayedItems() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().displayedItems;
}

void Reset() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().failures.clear();
  State().picked.reset();
  State().displayed.clear();
  State().displayedItems.clear();
  State().journal.clear();
  State().typedItems.reset();
}

std::vector<std::u16string> Journal() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().journal;
}

void ClearJournal() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().journal.clear();
}

void SetTypedItemInterfaces(unsigned typedItems) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().typedItems = typedItems;
}

void TypedItemInterfacesByClass() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().typedItems.reset();
}

}  // namespace sim

namespace sim_state {

HRESULT TakeMemberFailure(const char16_t* object, const char16_t* member) {
  if (object == nullptr || member == nullptr) return S_OK;
  std::lock_guard<std::mutex> guard(State().lock);
  const auto found = State().failures.find(MemberKey(object, member));
  if (found == State().failures.end()) return S_OK;
  const HRESULT failure = found->second.failure;
  if (found->second.times > 0 && --found->second.times == 0) State().failures.erase(found);
  return failure;
}

bool PickedFolder(std::u16string* entryIdHex, std::u16string* storeIdHex) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!State().picked) return false;
  *entryIdHex = State().picked->entryIdHex;
  *storeIdHex = State().picked->storeIdHex;
  return true;
}

void RecordDisplay(ShownKind kind, const std::u16string& entryIdHex, const std::u16string& storeIdHex) {
  if (kind == ShownKind::kItem) {
    sim::DisplayedItem shown;
    shown.entryIdHex = entryIdHex;
    shown.storeIdHex = storeIdHex;
    return RecordItemDisplay(std::move(shown));
  }
  std::lock_guard<std::mutex> guard(State().lock);
  State().displayed.push_back(sim::DisplayedFolder{entryIdHex, storeIdHex});
}

void RecordItemDisplay(sim::DisplayedItem shown) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().displayedItems.push_back(std::move(shown));
}

void SetUiThread(DWORD threadId) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().uiThread = threadId;
}

bool OnUiThread() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().uiThread == 0 || State().uiThread == GetCurrentThreadId();
}

void RecordCall(const char16_t* object, const char16_t* member) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().journal.push_back(u"call " + std::u16string(object) + u"." + std::u16string(member != nullptr ? member : u"?"));
}

void RecordEvent(const char16_t* object, DISPID member) {
  std::u16string entry = WithHexNumber(u"event " + std::u16string(object), static_cast<unsigned>(member));
  std::lock_guard<std::mutex> guard(State().lock);
  State().journal.push_back(std::move(entry));
}

void RecordMapiCall(const std::u16string& call) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().journal.push_back(u"mapi " + call);
}

unsigned TypedItemInterfaces(const std::u16string& messageClass) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().typedItems) return *State().typedItems;
  }
  const auto startsWith = [&](const std::u16string& prefix) {
    if (messageClass.size() < prefix.size()) return false;
    return Lower(messageClass.substr(0, prefix.size())) == Lower(prefix) &&
           (messageClass.size() == prefix.size() || messageClass[prefix.size()] == u'.');
  };
  if (startsWith(u"IPM.Document")) return sim::kDocumentItem;
  if (startsWith(u"IPM.Post")) return sim::kPostItem;
  if (startsWith(u"IPM.Appointment")) return sim::kAppointmentItem;
  return sim::kMailItem;
}

}  // namespace sim_state
}  // namespace vnoutlook
