// The running object table, keyed by class identifier (RegisterActiveObject and kin).
#include <mutex>
#include <vector>

#include "platform/ole/com.h"

namespace {

struct RunningObject {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
  bool strong;  // holds a reference
};

struct RunningObjectTable {
  std::mutex mutex;
  std::vector<RunningObject> entries;
  DWORD nextCookie = 1;
};

RunningObjectTable& RunningTable() {
  static auto* table = new RunningObjectTable;  // outlives objects revoked at exit
  return *table;
}

}  // namespace

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  const bool strong = (flags & ACTIVEOBJECT_WEAK) == 0;
  if (strong) object->AddRef();
  RunningObjectTable& table = RunningTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  bool already = false;
  for (const RunningObject& entry : table.entries) already = already || IsEqualCLSID(entry.clsid, clsid);
  *cookie = table.nextCookie++;
  if (table.nextCookie == 0) table.nextCookie = 1;
  table.entries.push_back({*cookie, clsid, object, strong});
  // A second registration of a class succeeds with a warning; the first stays the active one.
  return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT RevokeActiveObject(DWORD cookie, LPVOID /*reserved*/) {
  RunningObject removed{};
  {
    RunningObjectTable& table = RunningTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.begin();
    while (it != table.entries.end() && it->cookie != cookie) ++it;
    if (it == table.entries.end()) return E_INVALIDARG;
    removed = *it;
    table.entries.erase(it);
  }
  // Released outside the lock: the object's destructor may use the table.
  if (removed.strong) removed.object->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, LPVOID /*reserved*/, IUnknown** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  RunningObjectTable& table = RunningTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The first registration of the class is the running one.
  for (const RunningObject& entry : table.entries) {
    if (IsEqualCLSID(entry.clsid, clsid)) {
      entry.object->AddRef();
      *object = entry.object;
      return S_OK;
    }
  }
  return MK_E_UNAVAILABLE;
}
