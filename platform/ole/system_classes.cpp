/*
 * Keeps a process-wide table that pairs a CLSID with a maker function. Constructing a SystemClass
 * adds a row, and GetSystemClassObject finds the row and lets its maker answer.
 */
#include "ole/system_classes.h"

#include <mutex>
#include <vector>

#include "platform/ole/com.h"

namespace vnp {
namespace {

struct SystemClassEntry {
  CLSID clsid;
  SystemClassObjectMaker maker;
};

struct SystemClassTable {
  std::mutex mutex;
  std::vector<SystemClassEntry> entries;
};

// Filled while the library's static objects are built, before any caller runs.
SystemClassTable& SystemClasses() {
  // Built on first use, so a static SystemClass can register whatever the initialization order.
  static auto* table = new SystemClassTable;
  return *table;
}

}  // namespace

SystemClass::SystemClass(const CLSID& clsid, SystemClassObjectMaker maker) {
  SystemClassTable& table = SystemClasses();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries.push_back({clsid, maker});
}

HRESULT GetSystemClassObject(REFCLSID clsid, REFIID riid, void** object) {
  SystemClassObjectMaker maker = nullptr;
  {
    SystemClassTable& table = SystemClasses();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const SystemClassEntry& entry : table.entries) {
      if (IsEqualCLSID(entry.clsid, clsid)) maker = entry.maker;
    }
  }
  // Called after the lock is released, so a maker may look up another class without deadlocking.
  return maker ? maker(riid, object) : REGDB_E_CLASSNOTREG;
}

}  // namespace vnp
