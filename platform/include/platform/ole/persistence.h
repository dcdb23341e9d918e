// Persistence interfaces: objects that save to and load from streams and storages.
#pragma once

#include "platform/ole/storage_interfaces.h"

// Declares how an object names its class and then restores or stores its state through a stream or
// a storage. A container saves the class id with the data, creates that class later and hands it
// the data through Load.
constexpr IID IID_IPersist = vnp::StandardGuid(0x0000010C);
constexpr IID IID_IPersistStream = vnp::StandardGuid(0x00000109);
constexpr IID IID_IPersistStorage = vnp::StandardGuid(0x0000010A);
constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IPersistStream : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};
typedef IPersistStream* LPPERSISTSTREAM;

// Not derived from IPersistStream although the first slots match, so an object must answer each
// interface id itself. A new object gets either InitNew or Load, not both.
struct IPersistStreamInit : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT InitNew() = 0;
};

struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
  // Ends the no-write period that Save or HandsOffStorage begins; a non-null storage replaces the
  // one the object held.
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;
};
