// Reading and writing one object's properties on its storage: the property stream with the
// header of the object's kind, fixed values inline and the other values in their own
// streams. Also the small stream helpers the rest of the library shares.
#pragma once

#include <string>
#include <vector>

#include "mapi/msg/msg_values.h"
#include "platform/ole/storage_interfaces.h"

namespace vn::msg {

enum class ObjectKind { kTopMessage, kEmbeddedMessage, kAttachment, kRecipient };

struct SubObjectCounts {
  ULONG nextRecipientId = 0;
  ULONG nextAttachmentId = 0;
  ULONG recipientCount = 0;
  ULONG attachmentCount = 0;
};

ULONG HeaderSize(ObjectKind kind);

// Reads the property stream and the value streams. MAPI_E_CORRUPT_DATA for a missing or
// malformed property stream, a missing value stream, or values of impossible sizes.
// Properties of types the layout does not define are skipped.
HRESULT ReadObjectProperties(IStorage* storage, ObjectKind kind, MsgPropertySet* properties, SubObjectCounts* counts);
// Replaces the object's property stream and value streams (sub-storages stay). Empty
// strings are not written: the layout has no form for them.
HRESULT WriteObjectProperties(IStorage* storage, ObjectKind kind, const MsgPropertySet& properties,
                              const SubObjectCounts& counts);

// Whole streams. ReadStream caps the size it accepts at maxSize (MAPI_E_CORRUPT_DATA above).
HRESULT ReadStream(IStorage* storage, const std::u16string& name, size_t maxSize, Bytes* bytes);
HRESULT WriteStream(IStorage* storage, const std::u16string& name, const BYTE* data, size_t size);
// Names of the storage's elements of one type (STGTY_STREAM or STGTY_STORAGE).
HRESULT ListElements(IStorage* storage, DWORD type, std::vector<std::u16string>* names);
// Whether the storage holds no element at all.
HRESULT IsStorageEmpty(IStorage* storage, bool* empty);
// Access bits (STGM_READ / STGM_WRITE / STGM_READWRITE) of an opened storage.
DWORD StorageAccess(IStorage* storage);

// Little-endian fields.
ULONG ReadUlong(const BYTE* at);
void PutUlong(BYTE* at, ULONG value);

}  // namespace vn::msg
