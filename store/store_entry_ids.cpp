/*
 * Reads identifiers in place and builds notification keys from a path or a UID. PathLength
 * subtracts the path offset from the size without a check, so its callers first let only the two
 * accepted sizes through. A comparison turns each side into a ComparedId, whose pointers borrow
 * the caller's buffers, and then orders the two. Both key builders end in AllocKey, which copies
 * the bytes into a block the caller owns.
 */
#include "store/store_entry_ids.h"

#include <cstring>

#include "storekit/properties/object_store_path.h"
#include "server/entry_ids.h"

namespace {

bool IsAcceptedSize(ULONG cb) { return cb == kEntryIdBytes || cb == kOldEntryIdBytes; }

// The path inside an identifier, never read past its end: the bytes up to the NUL or the end.
size_t PathLength(ULONG cb, const BYTE* entryId) {
  return strnlen(reinterpret_cast<const char*>(entryId + kEntryIdPathOffset), cb - kEntryIdPathOffset);
}

// A UID and a path as compared: roots read as their store's empty path.
struct ComparedId {
  const BYTE* uid = nullptr;
  const char* path = "";
  size_t pathLength = 0;
};

// An identifier without bytes borrows the store's UID and fails only when there is none. For a
// root the path keeps its empty default, so "0.fld" and "" compare equal under one UID.
bool ReadCompared(ULONG cb, const BYTE* entryId, const BYTE* storeUid, ComparedId* out) {
  if (cb == 0 || entryId == nullptr) {
    out->uid = storeUid;
    return storeUid != nullptr;
  }
  if (!IsAcceptedSize(cb)) return false;
  out->uid = entryId + kEntryIdUidOffset;
  if (IsRootOrEmpty(cb, entryId)) return true;
  out->path = reinterpret_cast<const char*>(entryId + kEntryIdPathOffset);
  out->pathLength = PathLength(cb, entryId);
  return true;
}

int Sign(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

HRESULT AllocKey(const void* bytes, ULONG size, LPALLOCATEBUFFER allocate, LPNOTIFKEY* key) {
  *key = nullptr;
  if (allocate == nullptr) return E_UNEXPECTED;
  void* block = nullptr;
  // CbNewNOTIFKEY adds the header to the payload size, while cb below holds the payload alone.
  const HRESULT result = allocate(static_cast<ULONG>(CbNewNOTIFKEY(size)), &block);
  if (FAILED(result)) return result;
  LPNOTIFKEY made = static_cast<LPNOTIFKEY>(block);
  made->cb = size;
  std::memcpy(made->ab, bytes, size);
  *key = made;
  return S_OK;
}

}  // namespace

bool IsProviderStoreEntryId(ULONG cb, const BYTE* entryId) {
  return entryId != nullptr && IsAcceptedSize(cb) && entryId[kEntryIdKindOffset] == kEntryIdKindProvider;
}

bool IsRootOrEmpty(ULONG cb, const BYTE* entryId) {
  if (cb == 0 || entryId == nullptr) return true;
  if (!IsProviderStoreEntryId(cb, entryId)) return false;
  const char* path = reinterpret_cast<const char*>(entryId + kEntryIdPathOffset);
  const size_t length = PathLength(cb, entryId);
  if (length == 0) return true;
  // The dash test comes first: "Bulletin-12" is an object although it starts with no digit. Then
  // "5.fld" is an object by its first digit, and "0.fld" is a root.
  if (std::memchr(path, '-', length) != nullptr) return false;
  return !(path[0] >= '1' && path[0] <= '9');
}

int CompareProviderEntryIds(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, const BYTE* storeUid) {
  ComparedId first;
  ComparedId second;
  // -1 also stands for an unreadable side, whichever side it is, so it doesn't prove an order.
  if (!ReadCompared(cb1, id1, storeUid, &first) || !ReadCompared(cb2, id2, storeUid, &second)) return -1;
  if (const int uid = std::memcmp(first.uid, second.uid, kEntryIdUidBytes); uid != 0) return Sign(uid);
  const size_t shorter = first.pathLength < second.pathLength ? first.pathLength : second.pathLength;
  if (const int bytes = std::memcmp(first.path, second.path, shorter); bytes != 0) return Sign(bytes);
  // With equal leading bytes the shorter path sorts first: "1.fl" before "1.fld".
  if (first.pathLength == second.pathLength) return 0;
  return first.pathLength < second.pathLength ? -1 : 1;
}

HRESULT BuildPathNotifyKey(const char* path, LPALLOCATEBUFFER allocate, LPNOTIFKEY* key) {
  if (path == nullptr) return E_INVALIDARG;
  // The NUL counts as key content: "5.fld" gives a key of 6 bytes.
  return AllocKey(path, static_cast<ULONG>(std::strlen(path) + 1), allocate, key);
}

HRESULT BuildUidNotifyKey(const BYTE* uid, LPALLOCATEBUFFER allocate, LPNOTIFKEY* key) {
  if (uid == nullptr) return E_INVALIDARG;
  return AllocKey(uid, static_cast<ULONG>(kEntryIdUidBytes), allocate, key);
}
