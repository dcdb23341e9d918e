/*
 * Holds one malloc'ed byte buffer, or answers a value from the virtual GetData and GetSize while
 * it owns none. New bytes, a support object's UID included, come in through Assign, and Compare
 * reads whichever value is current.
 */
#include "support/binary_data.h"

#include <cstdlib>
#include <cstring>

#include "platform/mapi/base/interfaces.h"
#include "platform/win32/kernel/errors.h"

MyBinaryData::~MyBinaryData() { std::free(bytes_); }

void MyBinaryData::Free() {
  std::free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

HRESULT MyBinaryData::Assign(const BYTE* bytes, ULONG size) {
  if (!bytes && size) return E_POINTER;
  if (size == 0) {
    Free();
    return S_OK;
  }
  // The bytes may be this holder's own (an object given its own key): copied before freed.
  auto* copy = static_cast<BYTE*>(std::malloc(size));
  // The old bytes are still held here, so a failed allocation leaves the value as it was.
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, bytes, size);
  Free();
  bytes_ = copy;
  size_ = size;
  return S_OK;
}

const BYTE* MyBinaryData::GetValueBytes() { return bytes_ ? bytes_ : GetData(); }

ULONG MyBinaryData::GetValueSize() { return bytes_ ? size_ : GetSize(); }

int MyBinaryData::Compare(const BYTE* bytes, ULONG size) {
  const ULONG held = GetValueSize();
  if (size == 0 && held == 0) return 0;
  // Sizes decide first: 16 given bytes against 4 held answer 12, whatever they contain.
  if (size != held) return static_cast<int>(size) - static_cast<int>(held);
  const BYTE* mine = GetValueBytes();
  if (!bytes || !mine) return bytes ? 1 : -1;
  return std::memcmp(bytes, mine, size);
}

HRESULT MyBinaryData::AssignNewUid(IMAPISupport* support) {
  if (!support) return E_INVALIDARG;
  MAPIUID uid = {};
  if (HRESULT hr = support->NewUID(&uid); FAILED(hr)) return hr;
  return Assign(reinterpret_cast<const BYTE*>(&uid), sizeof(uid));
}
