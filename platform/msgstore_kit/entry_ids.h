// A kit store's entry identifiers: 4 flag bytes (zero), the store's 16-byte UID, then the
// object's kind and number, 4 bytes each in the machine's order. The store's own identifier
// has kind kKindStore and number 0; the runtime wraps it before handing it out.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/mapi.h"

namespace msgstorekit {

using Bytes = std::vector<BYTE>;

constexpr ULONG kKindStore = 0;
constexpr ULONG kKindFolder = 1;
constexpr ULONG kKindMessage = 2;
constexpr size_t kUidOffset = 4;
constexpr size_t kKindOffset = 20;
constexpr size_t kNumberOffset = 24;
constexpr size_t kEntryIdSize = 28;

// Inline: the tests that read a kit provider's identifiers use them without the library.
inline Bytes MakeEntryId(const MAPIUID& store, ULONG kind, ULONG number) {
  Bytes id(kEntryIdSize, 0);
  std::memcpy(id.data() + kUidOffset, store.ab, sizeof store.ab);
  std::memcpy(id.data() + kKindOffset, &kind, sizeof kind);
  std::memcpy(id.data() + kNumberOffset, &number, sizeof number);
  return id;
}

// False for anything that is not a kit store's identifier.
inline bool ParseEntryId(ULONG cb, const void* id, MAPIUID* store, ULONG* kind, ULONG* number) {
  if (id == nullptr || cb != kEntryIdSize) return false;
  const BYTE* bytes = static_cast<const BYTE*>(id);
  std::memcpy(store->ab, bytes + kUidOffset, sizeof store->ab);
  std::memcpy(kind, bytes + kKindOffset, sizeof *kind);
  std::memcpy(number, bytes + kNumberOffset, sizeof *number);
  return *kind <= kKindMessage;
}

// The bytes as a binary property value; they must outlive the value.
inline SBinary BinaryOf(const Bytes& bytes) {
  return SBinary{static_cast<ULONG>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

}  // namespace msgstorekit
