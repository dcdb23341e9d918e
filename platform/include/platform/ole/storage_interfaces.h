// The structured-storage interfaces (ISequentialStream, IStream, ILockBytes, IStorage,
// IEnumSTATSTG), STATSTG, the STGM_/STGC_/STGTY_/STATFLAG_/LOCK_ constants and the
// STG_E_/STG_S_ results, with their published values and layouts.
#pragma once

#include "platform/ole/unknown.h"

// Defines the contract between code that keeps data in structured storage and the objects that
// implement it. An IStorage works like a directory: it creates or opens named streams and nested
// storages, and IEnumSTATSTG lists them as STATSTG records. ILockBytes is the flat byte array that
// a whole storage file can be laid on. The order of the virtual methods is the binary interface,
// so adding or moving one shifts the slots that callers use.
constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
constexpr IID IID_ILockBytes = vnp::StandardGuid(0x0000000A);
constexpr IID IID_IStorage = vnp::StandardGuid(0x0000000B);
constexpr IID IID_IStream = vnp::StandardGuid(0x0000000C);
constexpr IID IID_IEnumSTATSTG = vnp::StandardGuid(0x0000000D);

// Access.
constexpr DWORD STGM_READ = 0x00000000;
// The access values form a two-bit number rather than separate flags: read-write is 2, not 1 | 2.
// Mask with 3 and compare, since STGM_READ is 0 and a bit test cannot find it.
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
// Sharing.
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
// Sharing is a field as well: 0x30 contains the bits of both 0x20 and 0x10. Compare mode & 0x70
// with a constant; testing for STGM_SHARE_EXCLUSIVE with & alone would also match
// STGM_SHARE_DENY_READ.
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
// Mode.
constexpr DWORD STGM_DIRECT = 0x00000000;
// Changes stay pending until Commit and are dropped by Revert or by a release without Commit.
// Direct mode is the zero default, so the absence of this bit selects it.
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
// Creation.
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
// Replaces an existing element of the same name. Without this bit the mode is STGM_FAILIFTHERE,
// which is 0, and creation gives STG_E_FILEALREADYEXISTS instead.
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

// Commit.
constexpr DWORD STGC_DEFAULT = 0;
// The nonzero commit flags are separate bits and can be combined with |.
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;
constexpr DWORD STGC_CONSOLIDATE = 8;

// Stat.
constexpr DWORD STATFLAG_DEFAULT = 0;
// Leaves pwcsName out of the STATSTG, which saves the allocation and leaves the caller nothing to
// free.
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STATFLAG_NOOPEN = 2;

// STATSTG.type.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

// IStream::Seek origins.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

// LockRegion types.
constexpr DWORD LOCK_WRITE = 1;
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;

// IStorage::MoveElementTo.
constexpr DWORD STGMOVE_MOVE = 0;
constexpr DWORD STGMOVE_COPY = 1;
constexpr DWORD STGMOVE_SHALLOWCOPY = 2;

// Facility 3. Up to 0x70 the low word repeats the Win32 error number: 0x80030005 is error 5,
// access denied, and 0x80030070 is error 112, disk full. The codes from 0xFB on are particular to
// storage.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = static_cast<HRESULT>(0x80030013u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FDu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100u);
constexpr HRESULT STG_E_NOTCURRENT = static_cast<HRESULT>(0x80030101u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104u);
constexpr HRESULT STG_E_OLDDLL = static_cast<HRESULT>(0x80030105u);
constexpr HRESULT STG_E_SHAREREQUIRED = static_cast<HRESULT>(0x80030106u);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = static_cast<HRESULT>(0x80030107u);
constexpr HRESULT STG_E_EXTANTMARSHALLINGS = static_cast<HRESULT>(0x80030108u);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);
constexpr HRESULT STG_E_BADBASEADDRESS = static_cast<HRESULT>(0x80030110u);
constexpr HRESULT STG_E_DOCFILETOOLARGE = static_cast<HRESULT>(0x80030111u);
constexpr HRESULT STG_E_NOTSIMPLEFORMAT = static_cast<HRESULT>(0x80030112u);
constexpr HRESULT STG_E_INCOMPLETE = static_cast<HRESULT>(0x80030201u);
constexpr HRESULT STG_E_TERMINATED = static_cast<HRESULT>(0x80030202u);
// A success code (top bit clear), so FAILED does not catch it.
constexpr HRESULT STG_S_CONVERTED = static_cast<HRESULT>(0x00030200u);

// 80 bytes on x64. pwcsName is allocated with CoTaskMemAlloc and freed by the caller.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};
// Traces the x64 layout: an 8-byte pointer and a 4-byte type end at 12, and 4 bytes of padding
// align cbSize at 16. Three 8-byte times fill 24 to 48, two DWORDs reach 56, the 16-byte clsid
// reaches 72 and two more DWORDs end at 80.
static_assert(sizeof(STATSTG) == 80 && offsetof(STATSTG, cbSize) == 16 && offsetof(STATSTG, grfMode) == 48 &&
              offsetof(STATSTG, clsid) == 56 && offsetof(STATSTG, grfStateBits) == 72);

// A null-terminated array of element names to exclude.
typedef LPOLESTR* SNB;

struct ISequentialStream : IUnknown {
  // Reaching the end is not an error: fewer bytes than asked for may come with S_OK or S_FALSE, so
  // the caller must go by the count in read.
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
  // move is signed, so it can step back from the current position or the end; from STREAM_SEEK_SET
  // it is taken as unsigned. A zero move from STREAM_SEEK_CUR reports the position.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  // Copies from this stream's current position to the target's, and advances both.
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD commitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;
  // The copy shares the bytes but has its own seek position, which starts at that of the original.
  virtual HRESULT Clone(IStream** copy) = 0;
};
typedef IStream* LPSTREAM;

// Has no seek position: each read and write carries its own offset, so calls do not depend on the
// ones before.
struct ILockBytes : IUnknown {
  virtual HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;
};
typedef ILockBytes* LPLOCKBYTES;

struct IEnumSTATSTG : IUnknown {
  // Gives S_FALSE when fewer than count elements were left; fetched tells how many are filled. The
  // caller frees the pwcsName of each of those.
  virtual HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** copy) = 0;
};
typedef IEnumSTATSTG* LPENUMSTATSTG;

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                IStorage** storage) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                              IStorage** storage) = 0;
  virtual HRESULT CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB excludeNames, IStorage* target) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) = 0;
  // In a nested transacted storage this passes the changes to the parent only; they reach the file
  // once every transacted level above has committed too.
  virtual HRESULT Commit(DWORD commitFlags) = 0;
  // Elements opened from this storage become unusable and answer STG_E_REVERTED, so they must be
  // released and opened again.
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** enumerator) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* name) = 0;
  virtual HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  // A null time leaves that time of the element as it was.
  virtual HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                                  const FILETIME* modified) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  // Changes just the bits set in mask: with old bits 0x5, stateBits 0x2 and mask 0x3 the result is
  // 0x6.
  virtual HRESULT SetStateBits(DWORD stateBits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;
};
typedef IStorage* LPSTORAGE;
