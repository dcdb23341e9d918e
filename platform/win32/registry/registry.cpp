// The registry functions over the store: key handles with their rights, the predefined
// roots, the merged HKEY_CLASSES_ROOT view, and Windows' rules for names, sizes and types.
#include "platform/win32/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/case_fold.h"
#include "win32/registry/registry_store.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;  // one registry view here
constexpr uintptr_t kFirstKeyHandle = 0x10000;
constexpr uintptr_t kKeyHandleStep = 4;
constexpr char16_t kClassesPath[] = u"Software\\Classes";

// An open key: a key row, or a path below Software\Classes for the merged classes view.
struct OpenKey {
  int64_t key = 0;
  bool classesView = false;
  std::vector<std::u16string> classesPath;
  REGSAM access = 0;
  uint64_t generation = 0;
};

// The entries of a key an enumeration walks through by index, read once and kept with the
// handle while the registry stays as it was: reading the whole list again for each index
// made enumerating a key quadratic.
// A walk that goes on from the index it asked last trusts the other processes' part of the
// stamp it began with, so that it asks the database nothing at each step; a walk that begins
// again, asks out of order or asks past the end sees every commit made since. An entry's
// data asked by the same index right after a query of its size is part of the walk (so a walk
// that stopped at a size query and begins again by asking that entry's data reads the list
// it left; the walk after it sees the change).
struct EnumWalk {
  bool have = false;  // the list is read and `stamp` is what it was read under
  RegistryStamp stamp;
  uint64_t next = 0;        // the index that goes on from the last one asked
  bool sizeAsked = false;   // the last call asked an entry's size only, and got it

  // The stamp the list is checked against at `index`; false when it cannot be read.
  bool StampAt(DWORD index, bool sizeOnly, RegistryStamp* present) const {
    const bool dataAfterSize = sizeAsked && !sizeOnly && static_cast<uint64_t>(index) + 1 == next;
    const bool continues = have && (index == next || dataAfterSize);
    if (continues) {
      *present = RegistryStore::Instance().LocalStamp(stamp);
      return true;
    }
    // A list may hold volatile keys another process changes.
    return RegistryStore::Instance().ReadStamp(present, true);
  }
  void Asked(DWORD index, bool sizeOnly, size_t entries) {
    next = static_cast<uint64_t>(index) + 1;
    sizeAsked = sizeOnly && index < entries;
  }
};

struct EnumLists {
  EnumWalk keyWalk;
  std::vector<RegistryKeyRow> keys;
  EnumWalk valueWalk;
  std::vector<RegistryValueRow> values;
};

struct KeyTable {
  std::unordered_map<uintptr_t, OpenKey> keys;
  std::unordered_map<uintptr_t, EnumLists> lists;  // by handle, dropped when it closes
  uintptr_t next = kFirstKeyHandle;
};

KeyTable& Keys() {
  static KeyTable* table = new KeyTable;  // guarded by the store's mutex
  return *table;
}

RegistryStore& Store() { return RegistryStore::Instance(); }

REGSAM MapAccess(REGSAM desired) {
  REGSAM access = desired & ~(kViewFlags | kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
  if (desired & (kGenericRead | kGenericExecute)) access |= KEY_READ;
  if (desired & kGenericWrite) access |= KEY_WRITE;
  if (desired & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
  return access;
}

// The open key a handle names: a predefined root, or an entry of the table.
DWORD Lookup(HKEY handle, OpenKey* out) {
  RegistryStore& store = Store();
  if (handle == HKEY_CLASSES_ROOT) {
    *out = OpenKey{0, true, {}, KEY_ALL_ACCESS, store.generation()};
    return ERROR_SUCCESS;
  }
  RegistryHive hive;
  if (handle == HKEY_LOCAL_MACHINE) {
    hive = RegistryHive::LocalMachine;
  } else if (handle == HKEY_CURRENT_USER) {
    hive = RegistryHive::CurrentUser;
  } else if (handle == HKEY_USERS) {
    hive = RegistryHive::Users;
  } else {
    auto it = Keys().keys.find(reinterpret_cast<uintptr_t>(handle));
    if (it == Keys().keys.end() || it->second.generation != store.generation()) return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
  }
  *out = OpenKey{store.HiveRoot(hive), false, {}, KEY_ALL_ACCESS, store.generation()};
  return ERROR_SUCCESS;
}

bool IsPredefined(HKEY handle) {
  return handle == HKEY_CLASSES_ROOT || handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER ||
         handle == HKEY_USERS;
}

HKEY InsertKey(const OpenKey& key) {
  KeyTable& table = Keys();
  uintptr_t value = table.next;
  while (table.keys.count(value) != 0) value += kKeyHandleStep;
  table.next = value + kKeyHandleStep;
  table.keys.emplace(value, key);
  return reinterpret_cast<HKEY>(value);
}

std::u16string_view NameOf(LPCWSTR name) {
  return name == nullptr ? std::u16string_view() : std::u16string_view(name, WideLength(name));
}

// Splits a sub-key path: components of at most 255 characters, no empty ones (a trailing
// '\' is allowed).
DWORD SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>* parts) {
  parts->clear();
  std::u16string_view path = NameOf(subKey);
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > REG_MAX_KEY_NAME_LENGTH) return ERROR_INVALID_PARAMETER;
    parts->emplace_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

std::vector<std::u16string> ClassesPrefix() {
  std::vector<std::u16string> parts;
  SplitSubKey(kClassesPath, &parts);
  return parts;
}

// The two keys behind a classes-view path; either may be missing (0).
struct ClassesKeys {
  int64_t user = 0;
  int64_t machine = 0;
  int64_t preferred() const { return user != 0 ? user : machine; }
};

DWORD FindClasses(const std::vector<std::u16string>& path, ClassesKeys* keys) {
  RegistryStore& store = Store();
  std::vector<std::u16string> full = ClassesPrefix();
  full.insert(full.end(), path.begin(), path.end());
  *keys = ClassesKeys{};
  DWORD error = store.FindPath(store.HiveRoot(RegistryHive::CurrentUser), full, &keys->user);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  error = store.FindPath(store.HiveRoot(RegistryHive::LocalMachine), full, &keys->machine);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  return keys->preferred() != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Classes-view paths resolved earlier, kept while the registry stays as it was: every call
// through a classes-view handle (each value read, each COM class looked up) walked its path
// down from both hives' roots again, a dozen look-ups where one reading of the stamp does.
struct KeptClasses {
  RegistryStamp stamp;
  DWORD error = ERROR_SUCCESS;
  ClassesKeys keys;
};
// Past this many paths the kept ones are dropped and kept anew.
constexpr size_t kMaxKeptClassesPaths = 256;

std::unordered_map<std::u16string, KeptClasses>& KeptClassesPaths() {
  static auto* kept = new std::unordered_map<std::u16string, KeptClasses>;  // guarded by the store's mutex
  return *kept;
}

// The path's parts folded, each ended by a backslash, which no key name holds.
std::u16string KeptClassesName(const std::vector<std::u16string>& path) {
  std::u16string name;
  for (const std::u16string& part : path) {
    name += FoldCase(part);
    name += u'\\';
  }
  return name;
}

DWORD ResolveClasses(const std::vector<std::u16string>& path, ClassesKeys* keys) {
  RegistryStore& store = Store();
  // A key may be volatile (the classes of either side too), so another process's commits of
  // volatile keys count. Inside a write transaction rows change under the same stamp.
  RegistryStamp present;
  if (store.Writing() || !store.ReadStamp(&present, true)) return FindClasses(path, keys);
  auto& kept = KeptClassesPaths();
  std::u16string name = KeptClassesName(path);
  if (auto it = kept.find(name); it != kept.end() && it->second.stamp == present) {
    *keys = it->second.keys;
    return it->second.error;
  }
  const DWORD error = FindClasses(path, keys);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  if (kept.size() >= kMaxKeptClassesPaths) kept.clear();
  kept[std::move(name)] = KeptClasses{present, error, *keys};
  return error;
}

// The key row that holds an open key's values (for the classes view: the user's key when
// there is one). ERROR_KEY_DELETED when the key is gone.
DWORD ValueKey(const OpenKey& open, int64_t* key) {
  if (open.classesView) {
    ClassesKeys keys;
    DWORD error = ResolveClasses(open.classesPath, &keys);
    if (error == ERROR_FILE_NOT_FOUND) return open.classesPath.empty() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    *key = keys.preferred();
    return error;
  }
  if (!Store().KeyExists(open.key)) return ERROR_KEY_DELETED;
  *key = open.key;
  return ERROR_SUCCESS;
}

// Looks a handle up and checks that it was opened with the rights a call needs.
DWORD LookupWithAccess(HKEY handle, REGSAM needed, OpenKey* open) {
  DWORD error = Lookup(handle, open);
  if (error == ERROR_SUCCESS && (open->access & needed) != needed) error = ERROR_ACCESS_DENIED;
  return error;
}

// LookupWithAccess, then the key row that holds the handle's values (0: none, at the
// root of an empty classes view).
DWORD LookupValueKey(HKEY handle, REGSAM needed, int64_t* holder) {
  OpenKey open;
  DWORD error = LookupWithAccess(handle, needed, &open);
  *holder = 0;
  return error == ERROR_SUCCESS ? ValueKey(open, holder) : error;
}

// Sub-keys of an open key (the union of both sides for the classes view), by folded name.
DWORD SubKeys(const OpenKey& open, std::vector<RegistryKeyRow>* children) {
  RegistryStore& store = Store();
  if (!open.classesView) {
    if (!store.KeyExists(open.key)) return ERROR_KEY_DELETED;
    return store.Children(open.key, children);
  }
  ClassesKeys keys;
  DWORD error = ResolveClasses(open.classesPath, &keys);
  children->clear();
  if (error == ERROR_FILE_NOT_FOUND) return open.classesPath.empty() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  if (error != ERROR_SUCCESS) return error;
  std::vector<RegistryKeyRow> user, machine;
  if (keys.user != 0 && (error = store.Children(keys.user, &user)) != ERROR_SUCCESS) return error;
  if (keys.machine != 0 && (error = store.Children(keys.machine, &machine)) != ERROR_SUCCESS) return error;
  std::vector<std::pair<std::u16string, RegistryKeyRow>> merged;
  for (auto* side : {&user, &machine}) {
    for (RegistryKeyRow& row : *side) {
      std::u16string folded = FoldCase(row.name);
      bool seen = std::any_of(merged.begin(), merged.end(), [&](const auto& entry) { return entry.first == folded; });
      if (!seen) merged.emplace_back(std::move(folded), std::move(row));
    }
  }
  std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : merged) children->push_back(std::move(entry.second));
  return ERROR_SUCCESS;
}

// The sub-keys of an open key for an enumeration, from the handle's kept list when nothing
// changed since it was read.
DWORD EnumSubKeys(HKEY handle, const OpenKey& open, DWORD index, const std::vector<RegistryKeyRow>** children) {
  EnumLists& lists = Keys().lists[reinterpret_cast<uintptr_t>(handle)];
  EnumWalk& walk = lists.keyWalk;
  RegistryStamp stamp;
  const bool stamped = walk.StampAt(index, false, &stamp);
  if (!(stamped && walk.have && walk.stamp == stamp)) {
    walk.have = false;
    DWORD error = SubKeys(open, &lists.keys);
    if (error != ERROR_SUCCESS) return error;
    walk.have = stamped;
    walk.stamp = stamp;
  }
  walk.Asked(index, false, lists.keys.size());
  *children = &lists.keys;
  return ERROR_SUCCESS;
}

// The values of a handle's key for an enumeration, kept the same way; `sizeOnly` when the
// caller asks no data.
DWORD EnumValues(HKEY handle, DWORD index, bool sizeOnly, const std::vector<RegistryValueRow>** values) {
  OpenKey open;
  DWORD error = LookupWithAccess(handle, KEY_QUERY_VALUE, &open);
  if (error != ERROR_SUCCESS) return error;
  EnumLists& lists = Keys().lists[reinterpret_cast<uintptr_t>(handle)];
  EnumWalk& walk = lists.valueWalk;
  RegistryStamp stamp;
  const bool stamped = walk.StampAt(index, sizeOnly, &stamp);
  // An unchanged stamp also says that the key is still there.
  if (!(stamped && walk.have && walk.stamp == stamp)) {
    walk.have = false;
    lists.values.clear();
    int64_t holder = 0;
    if ((error = ValueKey(open, &holder)) != ERROR_SUCCESS) return error;
    if (holder != 0 && (error = Store().Values(holder, &lists.values)) != ERROR_SUCCESS) return error;
    walk.have = stamped;
    walk.stamp = stamp;
  }
  walk.Asked(index, sizeOnly, lists.values.size());
  *values = &lists.values;
  return ERROR_SUCCESS;
}

// Follows the path's parts from `start` as far as they exist: *found is the number found,
// *last the deepest key reached.
DWORD WalkExisting(int64_t start, const std::vector<std::u16string>& parts, int64_t* last, size_t* found) {
  RegistryStore& store = Store();
  *last = start;
  for (*found = 0; *found < parts.size(); ++*found) {
    DWORD error = store.FindChild(*last, parts[*found], last);
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

// Opens (or with `create`, creates) a sub-key below an open key; the keys it creates are
// volatile with `isVolatile`.
DWORD OpenOrCreate(const OpenKey& parent, LPCWSTR subKey, LPCWSTR keyClass, REGSAM desired, bool create,
                   bool isVolatile, OpenKey* result, DWORD* disposition) {
  std::vector<std::u16string> parts;
  DWORD error = SplitSubKey(subKey, &parts);
  if (error != ERROR_SUCCESS) return error;
  RegistryStore& store = Store();
  *result = OpenKey{0, parent.classesView, {}, MapAccess(desired), store.generation()};
  if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
  int64_t start = parent.key;
  if (parent.classesView) {
    result->classesPath = parent.classesPath;
    result->classesPath.insert(result->classesPath.end(), parts.begin(), parts.end());
    if (result->classesPath.empty()) return ERROR_SUCCESS;  // the view's root is always there
    ClassesKeys keys;
    error = ResolveClasses(result->classesPath, &keys);
    if (error != ERROR_FILE_NOT_FOUND || !create) return error;
    // New keys go below the user's side when the parent is there, else the machine's; at
    // the root of the view always the machine's, as Windows does.
    ClassesKeys parentKeys;
    error = ResolveClasses(parent.classesPath, &parentKeys);
    if (error != ERROR_SUCCESS && !(error == ERROR_FILE_NOT_FOUND && parent.classesPath.empty())) {
      return error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : error;
    }
    std::vector<std::u16string> full = ClassesPrefix();
    full.insert(full.end(), result->classesPath.begin(), result->classesPath.end());
    parts = std::move(full);
    bool userSide = parentKeys.user != 0 && !parent.classesPath.empty();
    start = store.HiveRoot(userSide ? RegistryHive::CurrentUser : RegistryHive::LocalMachine);
  } else if (!store.KeyExists(start)) {
    return ERROR_KEY_DELETED;
  }
  int64_t current = start;
  size_t found = 0;
  error = WalkExisting(start, parts, &current, &found);
  if (error != ERROR_SUCCESS) return error;
  if (found == parts.size()) {
    result->key = current;
    return ERROR_SUCCESS;
  }
  if (!create) return ERROR_FILE_NOT_FOUND;
  if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  RegistryStore::WriteTransaction transaction(store);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  // Another process may have created (or deleted) part of the path since the look-up above:
  // look again inside the write transaction, which no other writer can enter.
  if (!store.KeyExists(start)) return ERROR_KEY_DELETED;
  error = WalkExisting(start, parts, &current, &found);
  if (error != ERROR_SUCCESS) return error;
  // Another process may have made the whole path meanwhile: a key that is there is opened
  // whatever the options say.
  if (found < parts.size() && !isVolatile && IsVolatileKey(current)) return ERROR_CHILD_MUST_BE_VOLATILE;
  bool createdAny = false;
  for (size_t i = found; i < parts.size(); ++i) {
    std::u16string_view className = i + 1 == parts.size() ? NameOf(keyClass) : std::u16string_view();
    bool created = false;
    error = store.CreateChild(current, parts[i], className, isVolatile, &current, &created);
    if (error != ERROR_SUCCESS) return error;
    createdAny = createdAny || created;
  }
  error = transaction.Commit();
  if (error != ERROR_SUCCESS) return error;
  result->key = current;
  if (disposition && createdAny) *disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

// The key a delete names: the sub-key of an open key, on the user's side of the classes
// view when it is there.
DWORD KeyToDelete(const OpenKey& parent, LPCWSTR subKey, int64_t* key) {
  OpenKey target;
  DWORD error = OpenOrCreate(parent, subKey, nullptr, 0, false, false, &target, nullptr);
  if (error != ERROR_SUCCESS) return error;
  if (!target.classesView) {
    *key = target.key;
    return ERROR_SUCCESS;
  }
  ClassesKeys keys;
  error = ResolveClasses(target.classesPath, &keys);
  *key = keys.preferred();
  return error;
}

bool IsRootKey(int64_t key) {
  RegistryStore& store = Store();
  return key == store.HiveRoot(RegistryHive::LocalMachine) || key == store.HiveRoot(RegistryHive::CurrentUser) ||
         key == store.HiveRoot(RegistryHive::Users);
}

DWORD DeleteKeyRows(int64_t key, bool keepKey) {
  RegistryStore& store = Store();
  if (!keepKey && IsRootKey(key)) return ERROR_ACCESS_DENIED;
  RegistryKeyRow row;
  DWORD error = store.ReadKey(key, &row);
  if (error != ERROR_SUCCESS) return error;
  RegistryStore::WriteTransaction transaction(store);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  error = store.DeleteSubtree(key, keepKey);
  return error != ERROR_SUCCESS ? error : transaction.Commit();
}

// Copies a name and its terminator into a buffer of *length characters; on success
// *length becomes the name's length.
DWORD CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD length) {
  if (name.size() >= *length) return ERROR_MORE_DATA;
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value data the Windows way: a size query without a buffer, ERROR_MORE_DATA with
// the size needed when the buffer is too small.
DWORD CopyData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size) {
  if (buffer != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (buffer != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) memcpy(buffer, data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The RRF_RT_* bit of a value type; 0 for types RegGetValueW cannot ask for.
DWORD RestrictionBitOf(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

std::u16string TextOf(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / sizeof(WCHAR), 0);
  if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
  size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

std::vector<BYTE> BytesOf(std::u16string_view text) {
  std::vector<BYTE> data((text.size() + 1) * sizeof(WCHAR), 0);
  if (!text.empty()) memcpy(data.data(), text.data(), text.size() * sizeof(WCHAR));
  return data;
}

// RegGetValueW's shaping of a value: type restriction, expansion, terminator.
DWORD ShapeForGetValue(DWORD flags, RegistryValueRow* value) {
  bool expands = value->type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND);
  DWORD bit = expands ? RRF_RT_REG_SZ : RestrictionBitOf(value->type);
  if ((bit & flags) == 0) return ERROR_UNSUPPORTED_TYPE;
  DWORD restriction = flags & RRF_RT_ANY;
  if ((value->type == REG_DWORD && value->data.size() != sizeof(DWORD)) ||
      (value->type == REG_QWORD && value->data.size() != sizeof(ULONGLONG)) ||
      (value->type == REG_BINARY && restriction == RRF_RT_DWORD && value->data.size() != sizeof(DWORD)) ||
      (value->type == REG_BINARY && restriction == RRF_RT_QWORD && value->data.size() != sizeof(ULONGLONG))) {
    return ERROR_DATATYPE_MISMATCH;
  }
  if (expands) {
    std::u16string source = TextOf(value->data);
    DWORD needed = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
    std::u16string expanded(needed, 0);
    ExpandEnvironmentStringsW(source.c_str(), expanded.data(), needed);
    expanded.resize(needed > 0 ? needed - 1 : 0);
    value->data = BytesOf(expanded);
    value->type = REG_SZ;
  } else if (IsStringType(value->type)) {
    // The caller always gets a terminated string, even of data stored without one.
    if (value->data.size() % sizeof(WCHAR) != 0) value->data.push_back(0);
    size_t size = value->data.size();
    bool terminated = size >= sizeof(WCHAR) && value->data[size - 1] == 0 && value->data[size - 2] == 0;
    if (!terminated) value->data.insert(value->data.end(), sizeof(WCHAR), 0);
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace vnp

using vnp::OpenKey;
using vnp::RegistryStore;

bool vnp::ReadRegistryStamp(RegistryStamp* stamp) {
  if (stamp == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(Store().mutex());
  RegistryStore::ReadScope reads(Store());
  return Store().ReadStamp(stamp, false);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  OpenKey parent, opened;
  DWORD error = vnp::Lookup(key, &parent);
  if (error == ERROR_SUCCESS) error = vnp::OpenOrCreate(parent, subKey, nullptr, desired, false, false, &opened, nullptr);
  if (error == ERROR_SUCCESS) *result = vnp::InsertKey(opened);
  return static_cast<LSTATUS>(error);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        SECURITY_ATTRIBUTES* /*security*/, PHKEY result, LPDWORD disposition) {
  if (result == nullptr || reserved != 0 || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  OpenKey parent, opened;
  DWORD error = vnp::Lookup(key, &parent);
  // Options name how new keys are kept; a key that is there already stays as it is.
  const bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
  if (error == ERROR_SUCCESS) {
    error = vnp::OpenOrCreate(parent, subKey, keyClass, desired, true, isVolatile, &opened, disposition);
  }
  if (error == ERROR_SUCCESS) *result = vnp::InsertKey(opened);
  return static_cast<LSTATUS>(error);
}

LSTATUS RegCloseKey(HKEY key) {
  if (vnp::IsPredefined(key)) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  vnp::Keys().lists.erase(reinterpret_cast<uintptr_t>(key));
  return vnp::Keys().keys.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  int64_t holder = 0;
  DWORD error = vnp::LookupValueKey(key, KEY_QUERY_VALUE, &holder);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  vnp::RegistryValueRow value;
  error = holder == 0 ? ERROR_FILE_NOT_FOUND : vnp::Store().ReadValue(holder, vnp::NameOf(valueName), &value);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (type != nullptr) *type = value.type;
  return static_cast<LSTATUS>(vnp::CopyData(value.data, data, dataSize));
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD dataSize) {
  if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  if ((flags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;
  DWORD bufferSize = dataSize != nullptr ? *dataSize : 0;
  auto fail = [&](DWORD error) {
    if ((flags & RRF_ZEROONFAILURE) && data != nullptr && bufferSize > 0) memset(data, 0, bufferSize);
    return static_cast<LSTATUS>(error);
  };
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  HKEY holder = key;
  if (subKey != nullptr && *subKey != 0) {
    LSTATUS opened = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &holder);
    if (opened != ERROR_SUCCESS) return fail(static_cast<DWORD>(opened));
  }
  int64_t valueKey = 0;
  DWORD error = vnp::LookupValueKey(holder, KEY_QUERY_VALUE, &valueKey);
  if (holder != key) RegCloseKey(holder);
  vnp::RegistryValueRow value;
  if (error == ERROR_SUCCESS) {
    error = valueKey == 0 ? ERROR_FILE_NOT_FOUND : vnp::Store().ReadValue(valueKey, vnp::NameOf(valueName), &value);
  }
  if (error == ERROR_SUCCESS) error = vnp::ShapeForGetValue(flags, &value);
  if (error != ERROR_SUCCESS) return fail(error);
  if (type != nullptr) *type = value.type;
  error = vnp::CopyData(value.data, static_cast<LPBYTE>(data), dataSize);
  return error == ERROR_SUCCESS ? ERROR_SUCCESS : fail(error);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
  if (reserved != 0 || (data == nullptr && dataSize > 0)) return ERROR_INVALID_PARAMETER;
  std::u16string_view name = vnp::NameOf(valueName);
  if (name.size() > REG_MAX_VALUE_NAME_LENGTH) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  int64_t holder = 0;
  DWORD error = vnp::LookupValueKey(key, KEY_SET_VALUE, &holder);
  if (error == ERROR_SUCCESS && holder == 0) error = ERROR_ACCESS_DENIED;  // the empty classes root
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  // A value set to what it holds already is left alone: a start that registers what is
  // registered then writes nothing and commits nothing to disk.
  vnp::RegistryValueRow present;
  if (vnp::Store().ReadValue(holder, name, &present) == ERROR_SUCCESS && present.type == type &&
      present.data.size() == dataSize && (dataSize == 0 || std::memcmp(present.data.data(), data, dataSize) == 0)) {
    return ERROR_SUCCESS;
  }
  RegistryStore::WriteTransaction transaction(vnp::Store());
  if (transaction.status() != ERROR_SUCCESS) return static_cast<LSTATUS>(transaction.status());
  error = vnp::Store().WriteValue(holder, name, type, data, dataSize);
  if (error == ERROR_SUCCESS) error = transaction.Commit();
  return static_cast<LSTATUS>(error);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  int64_t holder = 0;
  DWORD error = vnp::LookupValueKey(key, KEY_SET_VALUE, &holder);
  if (error == ERROR_SUCCESS && holder == 0) error = ERROR_FILE_NOT_FOUND;
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  RegistryStore::WriteTransaction transaction(vnp::Store());
  if (transaction.status() != ERROR_SUCCESS) return static_cast<LSTATUS>(transaction.status());
  error = vnp::Store().DeleteValue(holder, vnp::NameOf(valueName));
  if (error == ERROR_SUCCESS) error = transaction.Commit();
  return static_cast<LSTATUS>(error);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  OpenKey parent;
  DWORD error = vnp::Lookup(key, &parent);
  int64_t target = 0;
  if (error == ERROR_SUCCESS) error = vnp::KeyToDelete(parent, subKey, &target);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  std::vector<vnp::RegistryKeyRow> children;
  error = vnp::Store().Children(target, &children);
  if (error == ERROR_SUCCESS && !children.empty()) error = ERROR_ACCESS_DENIED;  // only leaf keys
  if (error == ERROR_SUCCESS) error = vnp::DeleteKeyRows(target, false);
  return static_cast<LSTATUS>(error);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  OpenKey parent;
  DWORD error = vnp::Lookup(key, &parent);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  bool ownContents = subKey == nullptr || *subKey == 0;
  constexpr REGSAM kNeeded = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS;
  if (ownContents && (parent.access & kNeeded) != kNeeded) return ERROR_ACCESS_DENIED;
  int64_t target = 0;
  error = vnp::KeyToDelete(parent, subKey, &target);
  if (error == ERROR_SUCCESS) error = vnp::DeleteKeyRows(target, ownContents);
  return static_cast<LSTATUS>(error);
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteTreeW(key, subKey); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime) {
  if (name == nullptr || nameLength == nullptr || reserved != nullptr || (keyClass != nullptr && classLength == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  OpenKey open;
  DWORD error = vnp::LookupWithAccess(key, KEY_ENUMERATE_SUB_KEYS, &open);
  const std::vector<vnp::RegistryKeyRow>* children = nullptr;
  if (error == ERROR_SUCCESS) error = vnp::EnumSubKeys(key, open, index, &children);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (index >= children->size()) return ERROR_NO_MORE_ITEMS;
  const vnp::RegistryKeyRow& child = (*children)[index];
  if (child.name.size() >= *nameLength || (keyClass != nullptr && child.keyClass.size() >= *classLength)) {
    return ERROR_MORE_DATA;
  }
  vnp::CopyName(child.name, name, nameLength);
  if (keyClass != nullptr) vnp::CopyName(child.keyClass, keyClass, classLength);
  if (lastWriteTime != nullptr) *lastWriteTime = child.written;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (valueName == nullptr || valueNameLength == nullptr || reserved != nullptr ||
      (data != nullptr && dataSize == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  const std::vector<vnp::RegistryValueRow>* values = nullptr;
  DWORD error = vnp::EnumValues(key, index, data == nullptr, &values);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (index >= values->size()) return ERROR_NO_MORE_ITEMS;
  const vnp::RegistryValueRow& value = (*values)[index];
  if (value.name.size() >= *valueNameLength) return ERROR_MORE_DATA;
  error = vnp::CopyData(value.data, data, dataSize);
  if (type != nullptr) *type = value.type;
  vnp::CopyName(value.name, valueName, valueNameLength);
  return static_cast<LSTATUS>(error);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime) {
  if (reserved != nullptr || (keyClass != nullptr && classLength == nullptr)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(vnp::Store().mutex());
  RegistryStore::ReadScope reads(vnp::Store());
  OpenKey open;
  DWORD error = vnp::LookupWithAccess(key, KEY_QUERY_VALUE, &open);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  int64_t holder = 0;
  error = vnp::ValueKey(open, &holder);
  vnp::RegistryKeyRow row;
  std::vector<vnp::RegistryKeyRow> children;
  std::vector<vnp::RegistryValueRow> valueRows;
  if (error == ERROR_SUCCESS && holder != 0) error = vnp::Store().ReadKey(holder, &row);
  if (error == ERROR_SUCCESS) error = vnp::SubKeys(open, &children);
  if (error == ERROR_SUCCESS && holder != 0) error = vnp::Store().Values(holder, &valueRows);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (keyClass != nullptr) {
    if (row.keyClass.size() >= *classLength) {
      *classLength = static_cast<DWORD>(row.keyClass.size());
      return ERROR_MORE_DATA;
    }
    vnp::CopyName(row.keyClass, keyClass, classLength);
  } else if (classLength != nullptr) {
    *classLength = static_cast<DWORD>(row.keyClass.size());
  }
  DWORD longestName = 0, longestClass = 0, longestValueName = 0, largestValue = 0;
  for (const vnp::RegistryKeyRow& child : children) {
    longestName = std::max(longestName, static_cast<DWORD>(child.name.size()));
    longestClass = std::max(longestClass, static_cast<DWORD>(child.keyClass.size()));
  }
  for (const vnp::RegistryValueRow& value : valueRows) {
    longestValueName = std::max(longestValueName, static_cast<DWORD>(value.name.size()));
    largestValue = std::max(largestValue, static_cast<DWORD>(value.data.size()));
  }
  if (subKeys != nullptr) *subKeys = static_cast<DWORD>(children.size());
  if (maxSubKeyLength != nullptr) *maxSubKeyLength = longestName;
  if (maxClassLength != nullptr) *maxClassLength = longestClass;
  if (values != nullptr) *values = static_cast<DWORD>(valueRows.size());
  if (maxValueNameLength != nullptr) *maxValueNameLength = longestValueName;
  if (maxValueLength != nullptr) *maxValueLength = largestValue;
  if (securityDescriptorSize != nullptr) *securityDescriptorSize = 0;
  if (lastWriteTime != nullptr) *lastWriteTime = row.written;
  return ERROR_SUCCESS;
}
