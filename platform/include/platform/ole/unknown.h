// IUnknown and the interfaces every COM object and server leans on: IClassFactory, IMalloc,
// IEnumUnknown, with their published interface identifiers.
#pragma once

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/kernel/types.h"

namespace vnp {
// The published identifiers of the form {XXXXXXXX-0000-0000-C000-000000000046} (OLE, MAPI)
// differ only in their first field.
constexpr GUID StandardGuid(DWORD data1) {
  return GUID{data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}
}  // namespace vnp

constexpr IID IID_IUnknown = vnp::StandardGuid(0x00000000);
constexpr IID IID_IClassFactory = vnp::StandardGuid(0x00000001);
constexpr IID IID_IMalloc = vnp::StandardGuid(0x00000002);
constexpr IID IID_IEnumUnknown = vnp::StandardGuid(0x00000100);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

struct IMalloc : IUnknown {
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void* Realloc(void* block, SIZE_T size) = 0;
  virtual void Free(void* block) = 0;
  virtual SIZE_T GetSize(void* block) = 0;
  virtual int DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;
};
typedef IMalloc* LPMALLOC;

struct IEnumUnknown : IUnknown {
  virtual HRESULT Next(ULONG count, IUnknown** elements, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumUnknown** copy) = 0;
};
typedef IEnumUnknown* LPENUMUNKNOWN;
