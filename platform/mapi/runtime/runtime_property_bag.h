// Property values held in memory by the runtime's own property objects (profile sections,
// one-off mail users), and the IMAPIProp behaviour they share: reading with MAPI's
// missing-value and string-width rules, writing and deleting by property id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mapi.h"

namespace vn::mapirt {

struct MapiFreeDeleter {
  void operator()(void* block) const { MAPIFreeBuffer(block); }
};
template <class T>
using MapiPtr = std::unique_ptr<T, MapiFreeDeleter>;

// One value and its data in one MAPI block; null when the value cannot be copied.
MapiPtr<SPropValue> DuplicateValue(const SPropValue& value);

class PropertyBag {
 public:
  // Keyed by property id: a value with another type replaces the one held.
  HRESULT Set(const SPropValue& value);
  bool Remove(ULONG propId);
  const SPropValue* Find(ULONG propId) const;
  std::vector<ULONG> Tags() const;
  void Clear() { values_.clear(); }

  // GetProps semantics: null tags read every value; a missing one, or one whose type
  // differs (strings convert between widths unless keepStoredStrings), is PT_ERROR with
  // MAPI_E_NOT_FOUND and the answer is MAPI_W_ERRORS_RETURNED.
  HRESULT Read(LPSPropTagArray tags, ULONG flags, bool keepStoredStrings, ULONG* count, LPSPropValue* values) const;
  HRESULT List(LPSPropTagArray* tags) const;

 private:
  std::map<ULONG, MapiPtr<SPropValue>> values_;
};

// A problem array for the given problems, or null when there are none.
HRESULT MakeProblemArray(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out);

}  // namespace vn::mapirt
