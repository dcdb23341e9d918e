// Failures on demand, the folder picker's script and the record of displayed folders and items.
#include <map>
#include <mutex>
#include <optional>

#include "object_model/simulation_state.h"
#include "vnoutlook/simulation.h"

namespace vnoutlook {
namespace {

// Only a positive count runs out; with zero or a negative one the failure stays until it is
// replaced or reset.
struct PlannedFailure {
  HRESULT failure = S_OK;
  int times = -1;
};

// One lock guards all the fields, and each function below takes it once for its whole access.
struct Simulation {
  std::mutex lock;
  std::map<std::u16string, PlannedFailure> failures;  // by "object.member", lower case
  std::optional<sim::DisplayedFolder> picked;
  std::vector<sim::DisplayedFolder> displayed;
  std::vector<sim::DisplayedItem> displayedItems;
};

// Allocated once and never deleted, so the state can still be used while other static objects are
// destroyed at exit.
Simulation& State() {
  static auto* state = new Simulation;
  return *state;
}

// Member names are matched as late binding matches them: without regard to (ASCII) case.
std::u16string MemberKey(const std::u16string& object, const std::u16string& member) {
  std::u16string key = object + u"." + member;
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}

}  // namespace

namespace sim {

void FailMember(const std::u16string& object, const std::u16string& member, HRESULT failure, int times) {
  std::lock_guard<std::mutex> guard(State().lock);
  // A new plan replaces the earlier one for the same member, including the uses it had left.
  State().failures[MemberKey(object, member)] = PlannedFailure{failure, times};
}

void ScriptPickedFolder(const std::u16string& entryIdHex, const std::u16string& storeIdHex) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().picked = DisplayedFolder{entryIdHex, storeIdHex};
}

void ScriptPickFolderCancelled() {
  std::lock_guard<std::mutex> guard(State().lock);
  // An empty script means that the user cancels, which is also the state at the start and after
  // Reset.
  State().picked.reset();
}

std::vector<DisplayedFolder> DisplayedFolders() {
  std::lock_guard<std::mutex> guard(State().lock);
  // The copy is made while the lock is held, so the caller's list does not change with later
  // displays.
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
}

}  // namespace sim

namespace sim_state {

// Uses up one turn of the plan: with times 2, the first call leaves 1, the second returns the
// failure and erases the plan, and the third gets S_OK.
HRESULT TakeMemberFailure(const char16_t* object, const char16_t* member) {
  if (object == nullptr || member == nullptr) return S_OK;
  std::lock_guard<std::mutex> guard(State().lock);
  const auto found = State().failures.find(MemberKey(object, member));
  if (found == State().failures.end()) return S_OK;
  // Copied out first, since erasing the entry invalidates the iterator.
  const HRESULT failure = found->second.failure;
  if (found->second.times > 0 && --found->second.times == 0) State().failures.erase(found);
  return failure;
}

bool PickedFolder(std::u16string* entryIdHex, std::u16string* storeIdHex) {
  std::lock_guard<std::mutex> guard(State().lock);
  // Reading does not use up the script, so later picks get the same folder until it is changed.
  if (!State().picked) return false;
  *entryIdHex = State().picked->entryIdHex;
  *storeIdHex = State().picked->storeIdHex;
  return true;
}

void RecordDisplay(ShownKind kind, const std::u16string& entryIdHex, const std::u16string& storeIdHex) {
  // Handed on before the lock is taken: RecordItemDisplay locks the same mutex, which is not
  // recursive, so holding it here would deadlock.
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

}  // namespace sim_state
}  // namespace vnoutlook
