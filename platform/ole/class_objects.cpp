// Class objects: the process class table (CoRegisterClassObject), the layer's own classes,
// then the registry; CoCreateInstance on top.
#include <mutex>
#include <vector>

#include "ole/apartments.h"
#include "ole/server_libraries.h"
#include "ole/system_classes.h"
#include "platform/ole/com.h"

namespace {

struct RegisteredClass {
  DWORD cookie;
  CLSID clsid;
  IUnknown* classObject;  // one reference held
  DWORD clsContext;
  DWORD flags;
  bool used;  // REGCLS_SINGLEUSE: hidden once handed out
};

// The mutex guards both the entries and the cookie counter.
struct ClassTable {
  std::mutex mutex;
  std::vector<RegisteredClass> entries;
  DWORD nextCookie = 1;
};

ClassTable& RegisteredClasses() {
  static auto* table = new ClassTable;  // usable by objects released during exit
  return *table;
}

constexpr DWORD kServerContexts = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// The registered class object for the contexts asked, AddRef'd, or null.
IUnknown* FindRegisteredClass(REFCLSID clsid, DWORD clsContext) {
  ClassTable& table = RegisteredClasses();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (RegisteredClass& entry : table.entries) {
    // One shared context bit is enough for a match. Entries are tried in order of registration, so
    // the earliest usable one wins.
    if (!IsEqualCLSID(entry.clsid, clsid) || (entry.clsContext & clsContext) == 0) continue;
    if ((entry.flags & REGCLS_SUSPENDED) != 0) continue;
    // REGCLS_SINGLEUSE is zero in COM, so it can't be tested as a bit. Marking the entry under the
    // lock keeps two threads from both receiving it.
    if (entry.flags == REGCLS_SINGLEUSE) {
      if (entry.used) continue;
      entry.used = true;
    }
    // Counted while the lock is held; otherwise a concurrent CoRevokeClassObject could drop the
    // last reference first.
    entry.classObject->AddRef();
    return entry.classObject;
  }
  return nullptr;
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext, DWORD flags,
                              LPDWORD cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if (classObject == nullptr) return E_INVALIDARG;
  if (!vnp::IsComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
  // The table's own reference, given back by CoRevokeClassObject.
  classObject->AddRef();
  ClassTable& table = RegisteredClasses();
  std::lock_guard<std::mutex> lock(table.mutex);
  *cookie = table.nextCookie++;
  // After cookie 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, so 0 keeps meaning "not
  // registered".
  if (table.nextCookie == 0) table.nextCookie = 1;
  table.entries.push_back({*cookie, clsid, classObject, clsContext, flags, false});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* classObject = nullptr;
  {
    ClassTable& table = RegisteredClasses();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.begin();
    while (it != table.entries.end() && it->cookie != cookie) ++it;
    // Also the answer for a cookie that was already revoked.
    if (it == table.entries.end()) return CO_E_OBJNOTREG;
    classObject = it->classObject;
    table.entries.erase(it);
  }
  classObject->Release();  // outside the lock: the release may run a destructor
  return S_OK;
}

// Searches the process table first, then the layer's own classes, then the registry. Only "class
// not registered" from the layer's classes lets the search go on.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID /*serverInfo*/, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (!vnp::IsComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
  if ((clsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  if (IUnknown* classObject = FindRegisteredClass(clsid, clsContext)) {
    // A registered object settles the search even if it lacks `riid`. The caller's reference comes
    // from QueryInterface, so the one from the lookup is released.
    HRESULT hr = classObject->QueryInterface(riid, object);
    classObject->Release();
    return hr;
  }
  if ((clsContext & kServerContexts) == 0) return REGDB_E_CLASSNOTREG;
  if ((clsContext & CLSCTX_INPROC_SERVER) != 0) {
    const HRESULT hr = vnp::GetSystemClassObject(clsid, riid, object);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  return vnp::GetRegisteredClassObject(clsid, clsContext & kServerContexts, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  // Clears whatever a failing factory may have left, so callers see null on every failure past the
  // first check.
  if (FAILED(hr)) *object = nullptr;
  return hr;
}
