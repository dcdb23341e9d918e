// The Stg* functions and the class-identifier helpers.
#include <functional>
#include <memory>
#include <string>

#include "platform/ole/storage_interfaces.h"
#include "platform/storage/compound_files.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/handles.h"
#include "storage/compound_file_reader.h"
#include "storage/docfile_session.h"
#include "storage/docfile_storage.h"
#include "storage/format_constants.h"
#include "storage/medium_stores.h"
#include "storage/storage_modes.h"

using vn::storage::ByteStore;
using vn::storage::DocfileSession;
using vn::storage::DocfileStorage;
using vn::storage::FileByteStore;
using vn::storage::LockBytesStore;
using vn::storage::Node;

namespace {

constexpr uint16_t kVersion3 = vn::storage::format::kMajorVersion3;
constexpr uint16_t kVersion4 = vn::storage::format::kMajorVersion4;
// The two sector sizes VersionFromOptions accepts, one for each major version.
constexpr ULONG kSectorSize3 = 512;
constexpr ULONG kSectorSize4 = 4096;
constexpr DWORD kTempPathChars = MAX_PATH + 1;

// An opening whose share mode lets others write reads from a private snapshot, so that their
// commits cannot pull the bytes from under it.
bool OthersMayWrite(DWORD mode) {
  // A mode with no share bits counts as shared with writers, which matches the default case of
  // FileShareOf.
  DWORD share = mode & vn::storage::kShareMask;
  return share != STGM_SHARE_EXCLUSIVE && share != STGM_SHARE_DENY_WRITE;
}

// STGM_ share values name what others are denied, while CreateFileW takes what they are allowed,
// so each case is the inverse: denying reads leaves FILE_SHARE_WRITE.
DWORD FileShareOf(DWORD mode) {
  switch (mode & vn::storage::kShareMask) {
    case STGM_SHARE_EXCLUSIVE: return 0;
    case STGM_SHARE_DENY_WRITE: return FILE_SHARE_READ;
    case STGM_SHARE_DENY_READ: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

HRESULT OpenFile(const WCHAR* path, DWORD mode, DWORD disposition, std::shared_ptr<FileByteStore>* out) {
  // Read access is requested even for STGM_WRITE, so the store's ReadAt has the access it needs
  // whatever the mode.
  DWORD access = vn::storage::CanWrite(mode) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE file = CreateFileW(path, access, FileShareOf(mode), nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vn::storage::StorageErrorFromWin32(GetLastError());
  *out = std::make_shared<FileByteStore>(file);
  return S_OK;
}

// The name Stat reports for a root on a file: its full path, as given when that fails.
std::u16string FullPathOf(const std::u16string& path) {
  WCHAR full[kTempPathChars] = {};
  DWORD length = GetFullPathNameW(path.c_str(), kTempPathChars, full, nullptr);
  // A length of kTempPathChars or more is the buffer size the call would have needed, not a path
  // it wrote, so it is treated like a failure.
  return length > 0 && length < kTempPathChars ? std::u16string(full, length) : path;
}

// The common end of all four ways to open a root. The session gets the medium and the closing
// callback, builds or loads the tree, and both pass to the root storage. The major version matters
// only when creating; Load is not given it. Roots on an ILockBytes pass an empty name and no
// callback.
HRESULT OpenOnMedium(std::shared_ptr<ByteStore> medium, std::function<void()> on_close, std::u16string name,
                     DWORD mode, bool create, uint16_t major, SNB exclude, IStorage** out) {
  auto session = std::make_shared<DocfileSession>(std::move(medium), std::move(on_close));
  session->SetRootName(std::move(name));
  std::shared_ptr<Node> tree;
  HRESULT hr = create ? session->CreateEmpty(major, OthersMayWrite(mode), &tree)
                      : session->Load(OthersMayWrite(mode), &tree);
  if (FAILED(hr)) return hr;
  return DocfileStorage::OpenRoot(std::move(session), std::move(tree), mode, exclude, out);
}

HRESULT CreateOnFile(const WCHAR* name, DWORD mode, uint16_t major, IStorage** out) {
  // The mode is checked before the file is touched, because opening with CREATE_ALWAYS would
  // already have emptied an existing one.
  HRESULT hr = vn::storage::CheckRootMode(mode, true);
  if (FAILED(hr)) return hr;
  std::u16string path;
  // Without STGM_CREATE an existing file makes CREATE_NEW fail with ERROR_FILE_EXISTS (80), which
  // StorageErrorFromWin32 turns into 0x80030050, STG_E_FILEALREADYEXISTS.
  DWORD disposition = (mode & STGM_CREATE) ? CREATE_ALWAYS : CREATE_NEW;
  if (name == nullptr) {
    // A scratch compound file that goes away with its last reference.
    WCHAR folder[kTempPathChars] = {};
    WCHAR file[kTempPathChars] = {};
    // With 0 as its unique number, GetTempFileNameW picks a free name and creates the file itself.
    // That is why the disposition becomes CREATE_ALWAYS below: CREATE_NEW would fail on the file
    // just made.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, u"STG", 0, file) == 0)
      return vn::storage::StorageErrorFromWin32(GetLastError());
    path = file;
    mode |= STGM_DELETEONRELEASE;
    disposition = CREATE_ALWAYS;
  } else {
    path = name;
  }
  std::shared_ptr<FileByteStore> file;
  if (FAILED(hr = OpenFile(path.c_str(), mode, disposition, &file))) return hr;
  bool delete_on_release = (mode & STGM_DELETEONRELEASE) != 0;
  // The callback shares ownership of the store, so the handle can still be closed when it runs.
  // Close comes before DeleteFileW because the handle was opened without FILE_SHARE_DELETE, and
  // Windows refuses to delete the file while it is open.
  auto on_close = [file, path, delete_on_release] {
    file->Close();
    if (delete_on_release) DeleteFileW(path.c_str());
  };
  hr = OpenOnMedium(file, on_close, FullPathOf(path), mode, true, major, nullptr, out);
  if (FAILED(hr)) {
    // A creation that failed leaves no half-written file behind.
    file->Close();
    DeleteFileW(path.c_str());
  }
  return hr;
}

// Opens an existing file only; a null name is an error here, not a request for a scratch file as
// in CreateOnFile. The argument checks come before the open, so a bad mode is reported even if the
// file does not exist.
HRESULT OpenOnFile(const WCHAR* name, DWORD mode, SNB exclude, IStorage** out) {
  if (name == nullptr) return STG_E_INVALIDNAME;
  HRESULT hr = vn::storage::CheckRootMode(mode, false);
  if (FAILED(hr)) return hr;
  // CheckRootMode lets STGM_CREATE through because creation shares it, so opening has to refuse it
  // here.
  if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  // An exclusion list is accepted only for a transacted root.
  if (exclude != nullptr && !vn::storage::IsTransacted(mode)) return STG_E_INVALIDFUNCTION;
  std::shared_ptr<FileByteStore> file;
  if (FAILED(hr = OpenFile(name, mode, OPEN_EXISTING, &file))) return hr;
  std::u16string path(name);
  bool delete_on_release = (mode & STGM_DELETEONRELEASE) != 0;
  auto on_close = [file, path, delete_on_release] {
    file->Close();
    if (delete_on_release) DeleteFileW(path.c_str());
  };
  hr = OpenOnMedium(file, on_close, FullPathOf(path), mode, false, kVersion3, exclude, out);
  // Unlike a failed creation, this path only releases the handle and does not itself delete the
  // file, which existed before the call.
  if (FAILED(hr)) file->Close();
  return hr;
}

// Picks the format version from the sector size: null options or 512 give version 3, 4096 gives
// version 4, and another size such as 1024 is refused. The structure's own version is checked
// before ulSectorSize is read.
HRESULT VersionFromOptions(const STGOPTIONS* options, uint16_t* major) {
  *major = kVersion3;
  if (options == nullptr) return S_OK;
  if (options->usVersion < 1 || options->usVersion > STGOPTIONS_VERSION) return STG_E_INVALIDPARAMETER;
  if (options->ulSectorSize == kSectorSize3) return S_OK;
  if (options->ulSectorSize != kSectorSize4) return STG_E_INVALIDPARAMETER;
  *major = kVersion4;
  return S_OK;
}

// Consumes the caller's reference. On success QueryInterface has added one for *object, so the
// Release leaves that one to the caller; on failure the Release gives up the storage that was just
// opened.
HRESULT HandOut(IStorage* storage, REFIID riid, void** object) {
  HRESULT hr = storage->QueryInterface(riid, object);
  storage->Release();
  return hr;
}

}  // namespace

HRESULT StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  return CreateOnFile(name, mode, kVersion3, storage);
}

HRESULT StgOpenStorage(const WCHAR* name, IStorage*, DWORD mode, SNB exclude, DWORD, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  return OpenOnFile(name, mode, exclude, storage);
}

HRESULT StgCreateStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD, STGOPTIONS* options, void*,
                           REFIID riid, void** object) {
  // The output is cleared before the other checks, so a caller that gets a failure from them finds
  // null and not a stale pointer.
  if (object == nullptr) return STG_E_INVALIDPOINTER;
  *object = nullptr;
  if (format != STGFMT_DOCFILE && format != STGFMT_STORAGE) return STG_E_INVALIDPARAMETER;
  uint16_t major = kVersion3;
  HRESULT hr = VersionFromOptions(options, &major);
  if (FAILED(hr)) return hr;
  IStorage* storage = nullptr;
  if (FAILED(hr = CreateOnFile(name, mode, major, &storage))) return hr;
  return HandOut(storage, riid, object);
}

HRESULT StgOpenStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD, STGOPTIONS* options, void*,
                         REFIID riid, void** object) {
  if (object == nullptr) return STG_E_INVALIDPOINTER;
  *object = nullptr;
  // STGFMT_ANY is accepted here but not by StgCreateStorageEx, since a creation has to settle on a
  // format.
  if (format != STGFMT_DOCFILE && format != STGFMT_STORAGE && format != STGFMT_ANY) return STG_E_INVALIDPARAMETER;
  // The file's own header decides its sector size; the options are only checked.
  uint16_t ignored = kVersion3;
  HRESULT hr = VersionFromOptions(options, &ignored);
  if (FAILED(hr)) return hr;
  IStorage* storage = nullptr;
  if (FAILED(hr = OpenOnFile(name, mode, nullptr, &storage))) return hr;
  return HandOut(storage, riid, object);
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* lock_bytes, DWORD mode, DWORD, IStorage** storage) {
  if (storage == nullptr || lock_bytes == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  HRESULT hr = vn::storage::CheckRootMode(mode, true);
  if (FAILED(hr)) return hr;
  // The store takes its own reference on lock_bytes and releases it when destroyed, so the early
  // returns below need no cleanup.
  auto medium = std::make_shared<LockBytesStore>(lock_bytes);
  uint64_t size = 0;
  if (FAILED(hr = medium->GetSize(&size))) return hr;
  // An ILockBytes has no name to collide with, so holding any bytes at all stands for an existing
  // file, and STGM_CREATE is what permits replacing it.
  if (size > 0 && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
  // There is no closing callback because the medium belongs to the caller; only the store's
  // reference has to go.
  return OpenOnMedium(medium, nullptr, std::u16string(), mode, true, kVersion3, nullptr, storage);
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* lock_bytes, IStorage*, DWORD mode, SNB exclude, DWORD,
                                   IStorage** storage) {
  if (storage == nullptr || lock_bytes == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  HRESULT hr = vn::storage::CheckRootMode(mode, false);
  if (FAILED(hr)) return hr;
  if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  if (exclude != nullptr && !vn::storage::IsTransacted(mode)) return STG_E_INVALIDFUNCTION;
  auto medium = std::make_shared<LockBytesStore>(lock_bytes);
  return OpenOnMedium(medium, nullptr, std::u16string(), mode, false, kVersion3, exclude, storage);
}

HRESULT StgIsStorageFile(const WCHAR* name) {
  if (name == nullptr) return STG_E_INVALIDNAME;
  // Sharing everything, deletion included, keeps this brief probe from blocking others. It can
  // still fail with a sharing violation if another opening denies reads.
  HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vn::storage::StorageErrorFromWin32(GetLastError());
  // The local store owns the handle and closes it on return, after the signature check has
  // produced its result.
  FileByteStore medium(file);
  return vn::storage::HasCompoundFileSignature(medium);
}

HRESULT StgIsStorageILockBytes(ILockBytes* lock_bytes) {
  if (lock_bytes == nullptr) return STG_E_INVALIDPOINTER;
  LockBytesStore medium(lock_bytes);
  return vn::storage::HasCompoundFileSignature(medium);
}

HRESULT ReadClassStg(IStorage* storage, CLSID* clsid) {
  if (storage == nullptr || clsid == nullptr) return E_INVALIDARG;
  // The class identifier travels in the Stat result; STATFLAG_NONAME means there is no name to
  // free.
  STATSTG stat{};
  HRESULT hr = storage->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *clsid = stat.clsid;
  return S_OK;
}

HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid) {
  if (storage == nullptr) return E_INVALIDARG;
  return storage->SetClass(clsid);
}

// Reads 16 bytes from the stream's current position and leaves the position after them. Data1
// takes bytes 0 to 3, Data2 4 and 5, Data3 6 and 7, and Data4 the last eight.
HRESULT ReadClassStm(IStream* stream, CLSID* clsid) {
  if (stream == nullptr || clsid == nullptr) return E_INVALIDARG;
  uint8_t bytes[sizeof(GUID)];
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, sizeof(bytes), &read);
  if (FAILED(hr)) return hr;
  // A stream that ends early can still return a success code, so the count decides; *clsid is not
  // touched unless all 16 bytes arrived.
  if (read != sizeof(bytes)) return STG_E_READFAULT;
  namespace f = vn::storage::format;
  clsid->Data1 = f::Get32(bytes);
  clsid->Data2 = f::Get16(bytes + 4);
  clsid->Data3 = f::Get16(bytes + 6);
  std::memcpy(clsid->Data4, bytes + 8, 8);
  return S_OK;
}

// Writes the layout ReadClassStm reads, field by field, so the stored bytes do not depend on how
// the structure lies in memory.
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid) {
  if (stream == nullptr) return E_INVALIDARG;
  namespace f = vn::storage::format;
  uint8_t bytes[sizeof(GUID)];
  f::Put32(bytes, clsid.Data1);
  f::Put16(bytes + 4, clsid.Data2);
  f::Put16(bytes + 6, clsid.Data3);
  std::memcpy(bytes + 8, clsid.Data4, 8);
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes, sizeof(bytes), &written);
  if (FAILED(hr)) return hr;
  // A short write with a success code is reported as a full medium.
  return written == sizeof(bytes) ? S_OK : STG_E_MEDIUMFULL;
}
