// A byte-buffer holder whose kinds may answer bytes they do not own (through GetData and
// GetSize) while they own none.
#pragma once

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

struct IMAPISupport;

class MyBinaryData {
 public:
  MyBinaryData() = default;
  MyBinaryData(const MyBinaryData&) = delete;
  MyBinaryData& operator=(const MyBinaryData&) = delete;
  virtual ~MyBinaryData();

  // The bytes answered while the holder owns none; the base answers null and 0.
  virtual const BYTE* GetData() { return nullptr; }
  virtual ULONG GetSize() { return 0; }

  // Frees the owned bytes and copies the given ones: S_OK; E_OUTOFMEMORY (the holder then
  // owns nothing); E_POINTER for null bytes with a non-zero size.
  HRESULT Assign(const BYTE* bytes, ULONG size);
  void Free();
  // 0 when both are empty; the size difference (given minus held) when the sizes differ;
  // else the byte order of the given bytes against the held value.
  int Compare(const BYTE* bytes, ULONG size);
  // Replaces the held bytes by a new 16-byte UID from the support object: S_OK, the
  // support object's failure, or E_OUTOFMEMORY.
  HRESULT AssignNewUid(IMAPISupport* support);

  // The holder's value: its owned bytes when it has any, else GetData and GetSize.
  const BYTE* GetValueBytes();
  ULONG GetValueSize();

  const BYTE* GetOwnedBytes() const { return bytes_; }
  ULONG GetOwnedSize() const { return size_; }

 protected:
  BYTE* bytes_ = nullptr;
  ULONG size_ = 0;
};

// The holder of PT_BINARY property values.
class MAPIBinary : public MyBinaryData {};
