// Compound files: creating and opening root storages on files and on lock bytes, and the
// class-identifier helpers. Storages and streams behave as IStorage and IStream document.
#pragma once

#include "platform/ole/storage_interfaces.h"

// StgCreateStorageEx / StgOpenStorageEx formats.
constexpr DWORD STGFMT_STORAGE = 0;
constexpr DWORD STGFMT_NATIVE = 1;
constexpr DWORD STGFMT_FILE = 3;
constexpr DWORD STGFMT_ANY = 4;
constexpr DWORD STGFMT_DOCFILE = 5;

// STGOPTIONS.usVersion: 1 has the sector size, 2 adds the template file (unused here).
constexpr USHORT STGOPTIONS_VERSION = 2;

struct STGOPTIONS {
  USHORT usVersion;
  USHORT reserved;
  ULONG ulSectorSize;  // 512 (format version 3) or 4096 (format version 4)
  const WCHAR* pwcsTemplateFile;
};

// Creates a compound file. A null name creates a temporary file that is deleted on
// release (STGM_DELETEONRELEASE is implied). STGM_CREATE replaces an existing file;
// STGM_FAILIFTHERE gives STG_E_FILEALREADYEXISTS.
HRESULT StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** storage);
// Opens a compound file. STG_E_FILENOTFOUND when the file is missing,
// STG_E_FILEALREADYEXISTS when it exists but is not a compound file, STG_E_SHAREVIOLATION
// or STG_E_LOCKVIOLATION when another opening (in this or another process) denies the mode.
HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** storage);
// format must be STGFMT_DOCFILE (STGFMT_STORAGE and STGFMT_ANY are taken as compound files
// too); options may be null (512-byte sectors) and choose the sector size; riid is
// IID_IStorage.
HRESULT StgCreateStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD attributes, STGOPTIONS* options,
                           void* securityDescriptor, REFIID riid, void** object);
HRESULT StgOpenStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD attributes, STGOPTIONS* options,
                         void* securityDescriptor, REFIID riid, void** object);

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* lockBytes, DWORD mode, DWORD reserved, IStorage** storage);
HRESULT StgOpenStorageOnILockBytes(ILockBytes* lockBytes, IStorage* priority, DWORD mode, SNB exclude,
                                   DWORD reserved, IStorage** storage);

// S_OK when the file or the lock bytes hold a compound file, S_FALSE when not.
HRESULT StgIsStorageFile(const WCHAR* name);
HRESULT StgIsStorageILockBytes(ILockBytes* lockBytes);

// The class identifier of a storage (its root entry) and of a stream (16 bytes at its
// current position, as WriteClassStm put it there).
HRESULT ReadClassStg(IStorage* storage, CLSID* clsid);
HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid);
HRESULT ReadClassStm(IStream* stream, CLSID* clsid);
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid);
