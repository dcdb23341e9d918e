// Stored name maps as the cache keeps them (a PT_MV_BINARY property stream record): every
// element is read; an element that reads is encoded again and must read back the same.
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/stored_name_map.h"
#include "platform/mapi/base/buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  SPropValue* value = nullptr;
  if (ParsePropValueRecord(data, static_cast<ULONG>(size), &value) != S_OK) {
    MAPIFreeBuffer(value);
    return 0;
  }
  if (PROP_TYPE(value->ulPropTag) == PT_MV_BINARY) {
    for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
      StoredName entry;
      if (!ReadStoredName(value->Value.MVbin.lpbin[i], entry)) continue;
      MAPINAMEID name = {};
      name.lpguid = &entry.set;
      name.ulKind = entry.kind;
      if (entry.kind == MNID_ID) name.Kind.lID = static_cast<LONG>(entry.number);
      else name.Kind.lpwstrName = entry.name.data();
      std::vector<BYTE> element;
      if (!EncodeStoredName(name, entry.id, element)) continue;  // over-long names are not written
      StoredName again;
      SBinary encoded = {static_cast<ULONG>(element.size()), element.data()};
      if (!ReadStoredName(encoded, again) || again.id != entry.id || again.kind != entry.kind ||
          again.name != entry.name || (entry.kind == MNID_ID && again.number != entry.number))
        abort();
    }
  }
  MAPIFreeBuffer(value);
  return 0;
}
