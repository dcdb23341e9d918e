// CStreamOnFile: an IStream whose content is a whole file held in movable global memory.
// Opening reads the file and closes it again; reads and writes work on the memory copy;
// closing after a Commit replaces the file with the content, through a file written aside,
// so the old file stays whole until the new content is safely on disk; a file that holds the
// content already is left as it is.
#pragma once

#include "storekit/cache/property_views.h"
#include "platform/ole/storage_interfaces.h"
#include "support/com_object_base.h"

// The stream itself; IID_InnerStream (the property views') gives the memory stream inside it.
inline constexpr IID IID_StreamOnFile = {0x334BE765, 0xA333, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x91}};

inline constexpr DWORD STREAM_ON_FILE_READ = 1;
inline constexpr DWORD STREAM_ON_FILE_WRITE = 2;

// The IStream identity is answered by IsInterface: interface identifiers have internal linkage,
// so they cannot be template arguments of a class other files see.
class CStreamOnFile : public MyIUnknownImpl<IStream> {
 public:
  CStreamOnFile() = default;

  // A new, empty stream for a file to be written (mode 0: read and write). An existing
  // file of that name is kept until Close writes the new content.
  virtual HRESULT Create(const WCHAR* path, DWORD mode);
  // A stream over the file's current content (mode 0: read).
  virtual HRESULT Open(const WCHAR* path, DWORD mode);
  // Writes back when a Commit asked for it, releases the memory and forgets the path; the
  // result of the write-back (S_OK when none was due).
  virtual HRESULT Close();
  virtual HRESULT CommitToFile(DWORD flags);
  // Rewrites the file now when a Commit asked for it, keeping the stream open; the result of
  // the write-back (S_OK when none was due).
  HRESULT WriteBackNow();
  // A movable block with a copy of the content from the current position (owned by the
  // caller; of size 0 for no content); dirty data is committed first.
  HRESULT GetContentAsGlobal(HGLOBAL* out);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  // Any move landing within the 32-bit content, back from the current position or the end
  // included; E_INVALIDARG for one landing before the start or beyond 4 GiB.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** copy) override;

 protected:
  ~CStreamOnFile() override;
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  HRESULT Name(const WCHAR* path, DWORD mode);
  HRESULT WriteBack();

  IStream* memory_ = nullptr;
  LONG commitCount_ = 0;
  DWORD mode_ = 0;
  DWORD dirty_ = 0;
  WCHAR* path_ = nullptr;
};
