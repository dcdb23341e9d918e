#include "support/binary_data.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel/errors.h"

MyBinaryData::~MyBinaryData() { std::free(bytes_); }

void MyBinaryData::Free() {
  std::free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

HRESULT MyBinaryData::Assign(const BYTE* bytes, ULONG size) {
  if (!bytes && size) return E_POINTER;
  Free();
  if (size == 0) return S_OK;
  auto* copy = static_cast<BYTE*>(std::malloc(size));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, bytes, size);
  bytes_ = copy;
  size_ = size;
  return S_OK;
}

const BYTE* MyBinaryData::GetValueBytes() { return bytes_ ? bytes_ : GetData(); }

ULONG MyBinaryData::GetValueSize() { return bytes_ ? size_ : GetSize(); }
