/*
 * Keeps the items in one map by id, with two derived indexes beside it: children by container and
 * sub-items by the item they belong to. A change by the current user runs under the recursive lock
 * in fixed steps: find the item, check kind, rights and lock, BeginChange, edit the maps and
 * Store, EndChange, then Notify. The indexes must be edited together with an item's parents and
 * subItemOf, since nothing recomputes them until Reset or a failed EndChange. Private helpers take
 * no lock themselves and rely on the caller holding it. Pointers from Find hold only while the
 * item stays in the map.
 */
#include "model/server_model.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "vnclient/status.h"

namespace vnclient::model {
namespace {

OpResult HttpFailure(int httpStatus) { return {kStatusHttpFailure, httpStatus, 0}; }
OpResult NotKept() { return HttpFailure(kHttpInsufficientStorage); }

using ItemMap = std::unordered_map<uint32_t, ServerItem>;
using LinkMap = std::unordered_map<uint32_t, std::vector<uint32_t>>;

// Indexes items by id with their containers' children and owners' sub-items (in id order);
// false when ids repeat or exceed the range.
bool IndexItems(std::vector<ServerItem>& list, ItemMap& items, LinkMap& children, LinkMap& subItems,
                uint32_t& lastId) {
  // Works on the caller's own maps, so a false halfway leaves the model as it was, though the list
  // has then been partly moved from. Ids alone are checked: a parent that no item has still gets a
  // child list.
  lastId = 0;
  // Sorting first is what makes the child and sub-item lists come out in ascending id order.
  std::sort(list.begin(), list.end(), [](const ServerItem& a, const ServerItem& b) { return a.id < b.id; });
  for (auto& item : list) {
    if (item.id == 0 || item.id > kMaxObjectId || items.count(item.id)) return false;
    lastId = std::max(lastId, item.id);
    if (item.subItemOf) subItems[item.subItemOf].push_back(item.id);
    for (uint32_t parent : item.parents) children[parent].push_back(item.id);
    // Copied out before the move, so the key does not depend on an item being moved from in the
    // same call.
    const uint32_t id = item.id;
    items.emplace(id, std::move(item));
  }
  return true;
}

}  // namespace

ServerInfo ServerModel::Info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

// currentUser decides whose rights the next operation is checked against, and root which item
// Remove refuses.
void ServerModel::SetInfo(const ServerInfo& info) {
  std::lock_guard lock(mutex_);
  info_ = info;
}

ClassTable ServerModel::Classes() const {
  std::lock_guard lock(mutex_);
  return classes_;
}

void ServerModel::SetClasses(const ClassTable& classes) {
  std::lock_guard lock(mutex_);
  classes_ = classes;
}

// Indexing runs on local maps before the lock is taken, so readers are not held up and a refused
// load changes nothing. The next new id follows the highest one loaded: with ids 3, 10 and 7,
// lastId_ becomes 10 and NewId gives 11.
bool ServerModel::Reset(ModelContents contents) {
  ItemMap items;
  LinkMap children, subItems;
  uint32_t lastId = 0;
  if (!IndexItems(contents.items, items, children, subItems, lastId)) return false;
  std::lock_guard lock(mutex_);
  info_ = std::move(contents.info);
  classes_ = std::move(contents.classes);
  items_ = std::move(items);
  children_ = std::move(children);
  subItems_ = std::move(subItems);
  lastId_ = lastId;
  return true;
}

// Ids() locks the mutex a second time, which works only because it is recursive. Holding it over
// both steps also means at() finds each id listed.
ModelContents ServerModel::Snapshot() const {
  std::lock_guard lock(mutex_);
  ModelContents contents{info_, classes_, {}};
  contents.items.reserve(items_.size());
  for (uint32_t id : Ids()) contents.items.push_back(items_.at(id));
  return contents;
}

// Raises lastId_ to the inserted id when that is higher, so NewId cannot hand it out again;
// inserting 5 when lastId_ is 9 leaves it at 9.
bool ServerModel::Insert(ServerItem item) {
  std::lock_guard lock(mutex_);
  if (item.id == 0 || item.id > kMaxObjectId || items_.count(item.id)) return false;
  const uint32_t id = item.id;
  lastId_ = std::max(lastId_, id);
  if (item.subItemOf) subItems_[item.subItemOf].push_back(id);
  for (uint32_t parent : item.parents) children_[parent].push_back(id);
  items_.emplace(id, std::move(item));
  return true;
}

size_t ServerModel::Size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<uint32_t> ServerModel::Ids() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> ids;
  ids.reserve(items_.size());
  for (const auto& [id, item] : items_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Takes no lock: the caller holds it, and must drop the pointer once the item is erased or
// EndChange has replaced the map.
ServerItem* ServerModel::Find(uint32_t id) {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

const ServerItem* ServerModel::Find(uint32_t id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

std::optional<ServerItem> ServerModel::Get(uint32_t id) const {
  std::lock_guard lock(mutex_);
  if (const auto* item = Find(id)) return *item;
  return std::nullopt;
}

// The id alone is not enough: the class name must also resolve to the item's class code, so a
// handle with the right number and another class finds nothing.
const ServerItem* ServerModel::FindByHandle(std::string_view handle) const {
  auto parsed = ParseHandle(handle);
  if (!parsed) return nullptr;
  const auto* item = Find(parsed->id);
  if (!item) return nullptr;
  const auto code = classes_.CodeOf(parsed->className);
  return code && *code == item->classCode ? item : nullptr;
}

std::optional<ServerItem> ServerModel::GetByHandle(std::string_view handle) const {
  std::lock_guard lock(mutex_);
  if (const auto* item = FindByHandle(handle)) return *item;
  return std::nullopt;
}

// Returns a reference to the model's own list, valid only while the view holds the lock. The
// static empty list gives unknown containers something to refer to without adding an entry to the
// map.
const std::vector<uint32_t>& ServerModel::ReadView::Children(uint32_t container) const {
  static const std::vector<uint32_t> kNone;
  auto it = model_.children_.find(container);
  return it == model_.children_.end() ? kNone : it->second;
}

// The namespace qualifier is needed because this method's name hides the free function.
void ServerModel::ReadView::AppendHandle(std::string& out, const ServerItem& item) const {
  model::AppendHandle(out, model_.classes_.NameViewOf(item.classCode), item.id);
}

std::string ServerModel::HandleOfLocked(const ServerItem& item) const {
  return FormatHandle(classes_.NameOf(item.classCode), item.id);
}

// Uses only the item's class code and id, so it also works for a copy whose item has since been
// removed.
std::string ServerModel::HandleOf(const ServerItem& item) const {
  std::lock_guard lock(mutex_);
  return HandleOfLocked(item);
}

std::string ServerModel::HandleOf(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto* item = Find(id);
  return item ? HandleOfLocked(*item) : std::string();
}

std::string ServerModel::ClassNameOf(uint16_t code) const {
  std::lock_guard lock(mutex_);
  return classes_.NameOf(code);
}

std::string ServerModel::NameOf(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto* item = Find(id);
  return item ? item->name : std::string();
}

std::vector<uint32_t> ServerModel::Children(uint32_t container) const {
  std::lock_guard lock(mutex_);
  auto it = children_.find(container);
  return it == children_.end() ? std::vector<uint32_t>() : it->second;
}

std::vector<uint32_t> ServerModel::SubItems(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = subItems_.find(id);
  return it == subItems_.end() ? std::vector<uint32_t>() : it->second;
}

// Climbs from home container to home container and reverses at the end: for item 9 in 5, itself in
// 2, the chain grows as 5, 2 and is returned as 2, 5. Other containers of the item are ignored,
// and a sub-item without parents gives an empty chain.
std::vector<uint32_t> ServerModel::Lineage(uint32_t id) const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> chain;
  const ServerItem* item = Find(id);
  // Bounded by the number of items, so a cycle in a damaged model cannot loop forever.
  while (item && item->HomeContainer() && chain.size() <= items_.size()) {
    const uint32_t parent = item->HomeContainer();
    // A container seen before means a cycle; stopping here keeps each container in the chain once.
    if (std::find(chain.begin(), chain.end(), parent) != chain.end()) break;
    chain.push_back(parent);
    item = Find(parent);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Searches with an explicit stack rather than recursion. Members are compared with the user before
// they are pushed; users that land on the stack are dropped by the class check when popped.
bool ServerModel::InGroup(uint32_t user, uint32_t group) const {
  // Groups may hold groups, in cycles too: each group is searched once.
  std::vector<uint32_t> pending{group};
  std::unordered_set<uint32_t> searched;
  while (!pending.empty()) {
    const uint32_t next = pending.back();
    pending.pop_back();
    if (!searched.insert(next).second) continue;
    const ServerItem* g = Find(next);
    if (!g || g->classCode != kClassGroup) continue;
    for (uint32_t member : g->members) {
      if (member == user) return true;
      pending.push_back(member);
    }
  }
  return false;
}

// Climbs from the item until an owner or an access list decides. An unknown item, a missing
// container on the way or a cycle ends in 0, no rights. The caller holds the lock.
uint32_t ServerModel::RightsLocked(uint32_t user, uint32_t id) const {
  const ServerItem* item = Find(id);
  for (size_t depth = 0; item && depth <= items_.size(); ++depth) {
    // Tested at each level, so the owner of a container has all rights on items that inherit from
    // it. User 0 is excluded because 0 also marks an item without an owner.
    if (item->owner == user && user != 0) return kRightsAll;
    // The nearest list that is not empty settles the matter, even when it grants this user
    // nothing; containers further up are not asked. Matching entries add up: read (0x1) for the
    // user and write (0x2) for a group of theirs give 0x3.
    if (!item->acl.empty()) {
      uint32_t rights = 0;
      for (const auto& entry : item->acl)
        if (entry.principal == user || InGroup(user, entry.principal)) rights |= entry.rights;
      return rights;
    }
    // A sub-item follows the item it belongs to before any container, so an attachment without a
    // list has its document's rights.
    if (item->subItemOf) {
      item = Find(item->subItemOf);
    } else if (item->HomeContainer()) {
      item = Find(item->HomeContainer());
    } else {
      return kRightsAll;  // the top of the tree without a list is open to everybody
    }
  }
  return 0;
}

uint32_t ServerModel::RightsOf(uint32_t user, uint32_t id) const {
  std::lock_guard lock(mutex_);
  return RightsLocked(user, id);
}

OpResult ServerModel::Denied() const { return HttpFailure(kHttpForbidden); }

// Listeners run at once, on the calling thread and with the lock held; the recursive mutex lets
// them read the model from there. Callers notify only after EndChange has succeeded, so a change
// that was undone is not announced. containerHandle stays empty when the container is 0 or
// unknown.
void ServerModel::Notify(ChangeKind kind, uint32_t container, const ServerItem& item) {
  if (listeners_.empty()) return;
  ChangeEvent event;
  event.kind = kind;
  event.container = container;
  event.object = item.id;
  event.objectClass = item.classCode;
  event.objectHandle = HandleOfLocked(item);
  if (const auto* c = Find(container)) event.containerHandle = HandleOfLocked(*c);
  for (const auto& listener : listeners_) listener(event);
}

// Belongs between BeginChange and EndChange, so that the write is kept or dropped with the rest of
// its change.
void ServerModel::Store(const ServerItem& item) {
  if (store_) store_->SaveItem(item);
}

// Depth is counted only while a store is attached, so the store must stay the same until the
// matching EndChange.
void ServerModel::BeginChange() {
  if (store_ && changeDepth_++ == 0) store_->Begin();
}

bool ServerModel::EndChange() {
  // True without a store, for an inner change, and when the store kept the writes. With two
  // changes open the first EndChange takes the depth from 2 to 1 and returns true without ending
  // anything; the outer one gets the real answer.
  if (!store_ || --changeDepth_ > 0 || store_->End()) return true;
  // What the caller is told failed must not show now nor reappear with a later write of the
  // same item: the model goes back to what the store holds.
  std::vector<ServerItem> kept;
  ItemMap items;
  LinkMap children, subItems;
  uint32_t lastId = 0;
  // The maps are replaced only when the kept items could be read and indexed. After that, pointers
  // and references into items_ are dead, which is why callers return NotKept() at once. Info and
  // classes need no restoring, as these changes do not touch them.
  if (store_->KeptItems(kept) && IndexItems(kept, items, children, subItems, lastId)) {
    items_ = std::move(items);
    children_ = std::move(children);
    subItems_ = std::move(subItems);
    lastId_ = lastId;
  }
  return false;
}

// Returns 0 when the range is used up, which callers must check, since 0 means no item. Removing
// the highest item does not lower lastId_, so its number is not given out again by the next call.
uint32_t ServerModel::NewId() {
  if (lastId_ >= kMaxObjectId) return 0;
  return ++lastId_;
}

// Edits the child index only; the caller sets the child's parents to match.
void ServerModel::Link(uint32_t child, uint32_t container) { children_[container].push_back(child); }

void ServerModel::Unlink(uint32_t child, uint32_t container) {
  auto it = children_.find(container);
  if (it == children_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), child), list.end());
}

// A draft with subItemOf set becomes a sub-item of that item, and the container argument is then
// ignored. Checks come before NewId and BeginChange, so a refused draft uses up no id and opens no
// change.
OpResult ServerModel::Create(ServerItem draft, uint32_t container) {
  std::lock_guard lock(mutex_);
  const uint32_t user = info_.currentUser;
  const bool subItem = draft.subItemOf != 0;
  const uint32_t target = subItem ? draft.subItemOf : container;
  const ServerItem* parent = Find(target);
  if (!parent) return HttpFailure(kHttpNotFound);
  // A bulletin may also go under a bulletin: a reply under the topic it answers.
  const bool reply = !subItem && classes_.BaseOf(parent->classCode) == kClassBulletin &&
                     classes_.BaseOf(draft.classCode) == kClassBulletin;
  // Sub-items may hang on an item of any class. Otherwise a bulletin under a bulletin passes as a
  // reply, while a document under a bulletin answers 409.
  if (!subItem && !reply && !ClassTable::IsContainerCode(classes_.BaseOf(parent->classCode)))
    return HttpFailure(kHttpConflict);
  if (!(RightsLocked(user, target) & kRightWrite)) return Denied();
  // Handles are built from the class name, so a class code without one is refused.
  if (classes_.NameOf(draft.classCode).empty()) return {kStatusBadRequest, 0, 0};
  const uint32_t id = NewId();
  if (id == 0) return {kStatusAborted, 0, 0};
  BeginChange();
  const UnixTime now = Now();
  draft.id = id;
  draft.owner = user;
  draft.modifier = user;
  if (draft.created == kNoDate) draft.created = now;
  draft.modified = now;
  // Parents brought along in the draft are discarded. A sub-item ends up with none, which keeps it
  // out of Children and leaves RightsLocked to climb through subItemOf.
  draft.parents.clear();
  if (!subItem) draft.parents.push_back(container);
  draft.lockOwner = 0;
  draft.versions.clear();
  if (subItem)
    subItems_[target].push_back(id);
  else
    Link(id, container);
  const auto& stored = items_.emplace(id, std::move(draft)).first->second;
  Store(stored);
  if (!EndChange()) return NotKept();
  parent = Find(target);  // the insertion may have moved it
  // For a sub-item the event names the item it was added to, shown in that item's home container,
  // and not the sub-item itself.
  Notify(ChangeKind::kAdded, subItem ? parent->HomeContainer() : container, subItem ? *parent : stored);
  return {kStatusOk, 0, id};
}

// Overwrites the editable fields as a block, so the caller should start from a copy got by Get: a
// field left empty is emptied here. Owner, parents, content, versions, members and lock are not
// taken from the argument.
OpResult ServerModel::Update(const ServerItem& changed) {
  std::lock_guard lock(mutex_);
  ServerItem* item = Find(changed.id);
  if (!item) return HttpFailure(kHttpNotFound);
  const uint32_t user = info_.currentUser;
  if (!(RightsLocked(user, item->id) & kRightWrite)) return Denied();
  if (item->lockOwner && item->lockOwner != user) return HttpFailure(kHttpLocked);
  // Compared before the name is overwritten; it picks the kind of notice at the end.
  const bool renamed = item->name != changed.name;
  BeginChange();
  item->name = changed.name;
  item->summary = changed.summary;
  item->description = changed.description;
  item->body = changed.body;
  item->url = changed.url;
  item->expires = changed.expires;
  item->link = changed.link;
  if (changed.created != kNoDate) item->created = changed.created;
  item->properties = changed.properties;
  item->customProperties = changed.customProperties;
  item->attributes = changed.attributes;
  // Without the admin right the list is left as it was and the rest of the update still goes
  // through.
  if (RightsLocked(user, item->id) & kRightAdmin) item->acl = changed.acl;
  item->modified = Now();
  item->modifier = user;
  Store(*item);
  if (!EndChange()) return NotKept();
  Notify(renamed ? ChangeKind::kRenamed : ChangeKind::kModified, item->HomeContainer(), *item);
  return {kStatusOk, 0, item->id};
}

OpResult ServerModel::SetContent(uint32_t id, Bytes content, const std::string& contentType,
                                 const std::string& fileName, bool newVersion, const std::string& comment) {
  std::lock_guard lock(mutex_);
  ServerItem* item = Find(id);
  if (!item) return HttpFailure(kHttpNotFound);
  const uint32_t user = info_.currentUser;
  if (!(RightsLocked(user, id) & kRightWrite)) return Denied();
  if (item->lockOwner && item->lockOwner != user) return HttpFailure(kHttpLocked);
  const UnixTime now = Now();
  BeginChange();
  // Keeps the outgoing state as a version. Its date and author come from modified and modifier, so
  // this must run before they are overwritten below. With two older versions present the new entry
  // gets number 3; first content makes no version, as there is nothing to keep. Only the pointer
  // to the bytes is copied.
  if (newVersion && item->content) {
    Version old;
    old.number = static_cast<uint32_t>(item->versions.size() + 1);
    old.created = item->modified;
    old.author = item->modifier;
    old.comment = item->versionComment;
    old.contentType = item->contentType;
    old.fileName = item->fileName;
    old.content = item->content;
    item->versions.push_back(std::move(old));
  }
  item->content = std::move(content);
  // An empty type or file name means keep the present one, whereas the comment is replaced even by
  // an empty one.
  if (!contentType.empty()) item->contentType = contentType;
  if (!fileName.empty()) item->fileName = fileName;
  item->versionComment = comment;
  item->modified = now;
  item->modifier = user;
  Store(*item);
  if (!EndChange()) return NotKept();
  Notify(ChangeKind::kContent, item->HomeContainer(), *item);
  return {kStatusOk, 0, id};
}

// Copies an item with its sub-items and, for a container, the tree below it, and returns the new
// id or 0 when none is left. Copies belong to the current user, start unlocked and without older
// versions, and share content bytes with the source. The caller opens the change and has ruled out
// a target inside the source.
uint32_t ServerModel::CopyLocked(const ServerItem& source, uint32_t container, UnixTime now) {
  const uint32_t id = NewId();
  if (id == 0) return 0;
  ServerItem copy = source;
  copy.id = id;
  copy.parents = {container};
  copy.owner = info_.currentUser;
  copy.modifier = info_.currentUser;
  copy.created = now;
  copy.modified = now;
  copy.lockOwner = 0;
  copy.lockTime = kNoDate;
  copy.versions.clear();
  // A sub-item copied into a container becomes an item of its own there.
  copy.subItemOf = 0;
  Link(id, container);
  const ServerItem& stored = items_.emplace(id, std::move(copy)).first->second;
  Store(stored);
  // Sub-items and a container's children come along.
  for (uint32_t sub : std::vector<uint32_t>(subItems_[source.id])) {
    const ServerItem* s = Find(sub);
    if (!s) continue;
    const uint32_t subId = NewId();
    if (subId == 0) break;
    ServerItem subCopy = *s;
    subCopy.id = subId;
    subCopy.subItemOf = id;
    subItems_[id].push_back(subId);
    Store(items_.emplace(subId, std::move(subCopy)).first->second);
  }
  if (ClassTable::IsContainerCode(classes_.BaseOf(source.classCode))) {
    // Walks a copy of the list because the recursive calls add to children_ meanwhile.
    for (uint32_t child : std::vector<uint32_t>(children_[source.id])) {
      const ServerItem* c = Find(child);
      // Only children at home here are copied; an item that merely also appears in this container
      // is passed over.
      if (c && c->HomeContainer() == source.id) CopyLocked(ServerItem(*c), id, now);
    }
  }
  return id;
}

// Needs read on the source and write on the target. The whole tree is written as one change, and
// only its top item is announced.
OpResult ServerModel::CopyInto(uint32_t id, uint32_t container) {
  std::lock_guard lock(mutex_);
  const ServerItem* source = Find(id);
  const ServerItem* target = Find(container);
  if (!source || !target) return HttpFailure(kHttpNotFound);
  if (!ClassTable::IsContainerCode(classes_.BaseOf(target->classCode))) return HttpFailure(kHttpConflict);
  const uint32_t user = info_.currentUser;
  if (!(RightsLocked(user, id) & kRightRead) || !(RightsLocked(user, container) & kRightWrite)) return Denied();
  // Copying a container below itself would keep finding its own new copies. With 7 inside 3,
  // Lineage(7) contains 3, so copying 3 into 7 answers 409. Lineage leaves out the container
  // itself, hence the separate test after the loop.
  for (uint32_t above : Lineage(container))
    if (above == id) return HttpFailure(kHttpConflict);
  if (container == id) return HttpFailure(kHttpConflict);
  BeginChange();
  const uint32_t copy = CopyLocked(ServerItem(*source), container, Now());
  if (!EndChange()) return NotKept();
  // Tested only after EndChange, so that BeginChange has its counterpart on this path too.
  if (copy == 0) return {kStatusAborted, 0, 0};
  Notify(ChangeKind::kAdded, container, *Find(copy));
  return {kStatusOk, 0, copy};
}

OpResult ServerModel::MoveInto(uint32_t id, uint32_t from, uint32_t container) {
  std::lock_guard lock(mutex_);
  ServerItem* item = Find(id);
  const ServerItem* target = Find(container);
  if (!item || !target) return HttpFailure(kHttpNotFound);
  if (!ClassTable::IsContainerCode(classes_.BaseOf(target->classCode))) return HttpFailure(kHttpConflict);
  // 0 stands for the home container. An item without parents, such as a sub-item, then finds no
  // slot and answers 409.
  if (from == 0) from = item->HomeContainer();
  // The slot is later overwritten in place, so the position among the parents is kept: moving {4,
  // 9} from 4 to 6 gives {6, 9} and a new home, moving from 9 to 6 gives {4, 6} and the home stays
  // 4.
  auto slot = std::find(item->parents.begin(), item->parents.end(), from);
  if (slot == item->parents.end()) return HttpFailure(kHttpConflict);
  const uint32_t user = info_.currentUser;
  // Moving takes the item away from one place, so it needs delete on the item besides write on the
  // target.
  if (!(RightsLocked(user, id) & kRightDelete) || !(RightsLocked(user, container) & kRightWrite)) return Denied();
  if (item->lockOwner && item->lockOwner != user) return HttpFailure(kHttpLocked);
  if (container == id) return HttpFailure(kHttpConflict);
  for (uint32_t above : Lineage(container))
    if (above == id) return HttpFailure(kHttpConflict);
  // An item already in the target would be listed there twice.
  if (std::find(item->parents.begin(), item->parents.end(), container) != item->parents.end())
    return HttpFailure(kHttpConflict);
  BeginChange();
  *slot = container;
  Unlink(id, from);
  Link(id, container);
  item->modified = Now();
  item->modifier = user;
  Store(*item);
  if (!EndChange()) return NotKept();
  // A move is told as a removal and an addition, one for each container, after the item carries
  // its new parents.
  Notify(ChangeKind::kRemoved, from, *item);
  Notify(ChangeKind::kAdded, container, *item);
  return {kStatusOk, 0, id};
}

// Removes an item with what has its home in it and its sub-items, adding each to the list after
// those below it: folder 3 with document 5 and its attachment 8 gives 8, 5, 3. Runs inside the
// caller's change.
void ServerModel::RemoveLocked(uint32_t id, std::vector<std::pair<uint32_t, ServerItem>>& removed) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  // Taken out of the map before the recursion, so a cycle that leads back here finds nothing and
  // ends.
  ServerItem item = std::move(it->second);
  items_.erase(it);
  // Walks a copy because removing a child unlinks it from this very list.
  for (uint32_t child : std::vector<uint32_t>(children_[id])) {
    const ServerItem* c = Find(child);
    if (!c) continue;
    if (c->HomeContainer() == id) {
      RemoveLocked(child, removed);
    } else {  // a shortcut elsewhere: only the link goes
      ServerItem* linked = Find(child);
      linked->parents.erase(std::remove(linked->parents.begin(), linked->parents.end(), id), linked->parents.end());
      Store(*linked);
    }
  }
  children_.erase(id);
  for (uint32_t sub : std::vector<uint32_t>(subItems_[id])) RemoveLocked(sub, removed);
  // Erased only after the sub-items are gone: each one looks up this list with operator[], which
  // would create the entry again.
  subItems_.erase(id);
  for (uint32_t parent : item.parents) Unlink(id, parent);
  if (item.subItemOf) {
    auto& list = subItems_[item.subItemOf];
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
  }
  if (store_) store_->RemoveItem(id);
  // Nothing may keep pointing at the removed object (a reply at its topic, a group at a user).
  for (auto& [otherId, other] : items_) {
    // Comparing sizes before and after shows whether an entry was dropped, so only items that did
    // change are written.
    bool changed = false;
    if (other.link == id) other.link = 0, changed = true;
    const size_t members = other.members.size(), acl = other.acl.size();
    other.members.erase(std::remove(other.members.begin(), other.members.end(), id), other.members.end());
    other.acl.erase(std::remove_if(other.acl.begin(), other.acl.end(),
                                   [id](const AccessEntry& e) { return e.principal == id; }),
                    other.acl.end());
    changed = changed || members != other.members.size() || acl != other.acl.size();
    if (changed) Store(other);
  }
  removed.emplace_back(id, std::move(item));
}

OpResult ServerModel::Remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  const ServerItem* item = Find(id);
  if (!item) return HttpFailure(kHttpNotFound);
  const uint32_t user = info_.currentUser;
  if (!(RightsLocked(user, id) & kRightDelete)) return Denied();
  if (item->lockOwner && item->lockOwner != user) return HttpFailure(kHttpLocked);
  // The root is refused whatever rights the user has.
  if (id == info_.root) return Denied();
  // Copied now because RemoveLocked destroys the item they are read from.
  const std::vector<uint32_t> parents = item->parents;
  const uint32_t owner = item->subItemOf;
  std::vector<std::pair<uint32_t, ServerItem>> removed;
  BeginChange();
  RemoveLocked(id, removed);
  if (!EndChange()) return NotKept();
  if (removed.empty()) return HttpFailure(kHttpNotFound);
  const ServerItem& gone = removed.back().second;  // the item itself is removed last
  // One notice for each container the item appeared in; things removed along with it get none of
  // their own.
  for (uint32_t parent : parents) Notify(ChangeKind::kRemoved, parent, gone);
  // Losing a sub-item is shown as a modification of the item it belonged to.
  if (owner)
    if (const ServerItem* o = Find(owner)) Notify(ChangeKind::kModified, o->HomeContainer(), *o);
  return {kStatusOk, 0, id};
}

// Checks no rights and notifies no listener. False means an unknown item or a change the store did
// not keep. An empty list makes the item inherit its rights again.
bool ServerModel::SetAccessList(uint32_t id, std::vector<AccessEntry> acl) {
  std::lock_guard lock(mutex_);
  ServerItem* item = Find(id);
  if (!item) return false;
  // Granting what is granted already writes nothing: a setup run at every start commits
  // (and syncs) nothing when its rights are in place.
  if (item->acl == acl) return true;
  BeginChange();
  item->acl = std::move(acl);
  Store(*item);
  return EndChange();
}

bool ServerModel::SetMembers(uint32_t group, std::vector<uint32_t> members) {
  std::lock_guard lock(mutex_);
  ServerItem* item = Find(group);
  // The class must be exactly the group class, the same test InGroup applies. Members are stored
  // as given; groups that contain each other are harmless to InGroup.
  if (!item || item->classCode != kClassGroup) return false;
  BeginChange();
  item->members = std::move(members);
  Store(*item);
  return EndChange();
}

// Sets or releases the lock, according to the flag. Someone else's lock gives way only to a user
// with the admin right, who may release it or take it over; with write alone the answer is 423.
// The modified date is left alone.
OpResult ServerModel::Lock(uint32_t id, bool lock) {
  std::lock_guard guard(mutex_);
  ServerItem* item = Find(id);
  if (!item) return HttpFailure(kHttpNotFound);
  const uint32_t user = info_.currentUser;
  if (!(RightsLocked(user, id) & kRightWrite)) return Denied();
  if (item->lockOwner && item->lockOwner != user && !(RightsLocked(user, id) & kRightAdmin))
    return HttpFailure(kHttpLocked);
  BeginChange();
  item->lockOwner = lock ? user : 0;
  item->lockTime = lock ? Now() : kNoDate;
  Store(*item);
  if (!EndChange()) return NotKept();
  Notify(ChangeKind::kModified, item->HomeContainer(), *item);
  return {kStatusOk, 0, id};
}

// Listeners cannot be taken out again, so whatever one refers to must live as long as the model
// sends changes.
void ServerModel::AddChangeListener(ChangeListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

// The model does not own the store, which must outlive its use here; null detaches it. Items
// already present are not written on attaching, only later changes are.
void ServerModel::SetStore(ModelStore* store) {
  std::lock_guard lock(mutex_);
  store_ = store;
}

}  // namespace vnclient::model
