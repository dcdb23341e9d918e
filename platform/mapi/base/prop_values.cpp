// Sizing, copying, relocating and finding property values; named-property names; freeing
// rows and address lists.
#include <cstdint>
#include <cstring>

#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/helpers.h"

namespace {

// Measures MAPI property values and copies them so that an array and its strings, binaries and
// multi-values lie in one block. Copying takes two passes: DataSize checks a value and adds up its
// data, then CopyValue walks the same types and takes the pieces from a BumpArena, which keeps no
// end of its own. The two must therefore change together. The other functions move pointers to a
// new base, find a property by tag, compare named-property names and free row sets and address
// lists.
constexpr size_t kDataAlignment = 8;  // every chunk of copied data starts 8-byte aligned

// Rounds up to the next multiple of 8: 0 stays 0, 1 and 8 give 8, 9 gives 16. The mask works only
// while kDataAlignment is a power of two.
size_t AlignUp(size_t cb) { return (cb + kDataAlignment - 1) & ~(kDataAlignment - 1); }

size_t WideBytes(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return (length + 1) * sizeof(WCHAR);
}

size_t NarrowBytes(const CHAR* text) { return std::strlen(text) + 1; }

// Element size of the fixed-size multi-valued types; 0 for the others.
size_t FixedElementSize(ULONG mvType) {
  switch (mvType) {
    case PT_MV_I2: return sizeof(SHORT);
    case PT_MV_LONG: return sizeof(LONG);
    case PT_MV_R4: return sizeof(float);
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME: return sizeof(double);
    case PT_MV_CURRENCY: return sizeof(CURRENCY);
    case PT_MV_I8: return sizeof(LARGE_INTEGER);
    case PT_MV_SYSTIME: return sizeof(FILETIME);
    case PT_MV_CLSID: return sizeof(GUID);
    default: return 0;
  }
}

bool IsScalarType(ULONG type) {
  // PT_CLSID is absent although its size is fixed, because its value is a pointer to a GUID stored
  // elsewhere. A type listed here is copied by plain assignment and skipped by DataSize and
  // ScRelocProps, so it must hold no pointer that needs copying.
  switch (type) {
    case PT_UNSPECIFIED:
    case PT_NULL:
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_OBJECT:
    case PT_I8:
    case PT_SYSTIME: return true;
    default: return false;
  }
}

// Every multi-valued member is {ULONG cValues; T* lp}: read and write it without caring
// which member it is (copied bytewise, so no type punning).
struct MultiValue {
  ULONG cValues;
  void* lp;
};
static_assert(sizeof(MultiValue) == sizeof(SBinaryArray) && offsetof(SBinaryArray, lpbin) == offsetof(MultiValue, lp));
MultiValue MultiOf(const SPropValue& value) {
  MultiValue multi;
  std::memcpy(&multi, &value.Value, sizeof(multi));
  return multi;
}
void SetMultiData(SPropValue& value, void* data) {
  std::memcpy(reinterpret_cast<BYTE*>(&value.Value) + offsetof(MultiValue, lp), &data, sizeof(data));
}

// Bytes of out-of-line data one value needs, each chunk aligned; false for a bad value.
bool DataSize(const SPropValue& value, size_t* cb) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  *cb = 0;
  if (IsScalarType(type)) return true;
  switch (type) {
    case PT_STRING8:
      if (value.Value.lpszA == nullptr) return false;
      *cb = AlignUp(NarrowBytes(value.Value.lpszA));
      return true;
    case PT_UNICODE:
      if (value.Value.lpszW == nullptr) return false;
      *cb = AlignUp(WideBytes(value.Value.lpszW));
      return true;
    case PT_BINARY:
      if (value.Value.bin.cb != 0 && value.Value.bin.lpb == nullptr) return false;
      *cb = AlignUp(value.Value.bin.cb);
      return true;
    case PT_CLSID:
      if (value.Value.lpguid == nullptr) return false;
      *cb = AlignUp(sizeof(GUID));
      return true;
    default: break;
  }
  const MultiValue multi = MultiOf(value);
  if (multi.cValues != 0 && multi.lp == nullptr) return false;
  // Fixed-size elements form a single chunk, so the rounding happens once: three PT_MV_I2 values
  // take 6 bytes, rounded to 8.
  if (size_t element = FixedElementSize(type)) {
    *cb = AlignUp(element * multi.cValues);
    return true;
  }
  size_t total = 0;
  switch (type) {
    case PT_MV_STRING8:
      // The pointer array is one chunk and each string is rounded on its own. With 8-byte
      // pointers, "ab" and "c" need 16 + 8 + 8 = 32 bytes.
      total = AlignUp(sizeof(LPSTR) * multi.cValues);
      for (ULONG i = 0; i < multi.cValues; ++i) {
        if (value.Value.MVszA.lppszA[i] == nullptr) return false;
        total += AlignUp(NarrowBytes(value.Value.MVszA.lppszA[i]));
      }
      break;
    case PT_MV_UNICODE:
      total = AlignUp(sizeof(LPWSTR) * multi.cValues);
      for (ULONG i = 0; i < multi.cValues; ++i) {
        if (value.Value.MVszW.lppszW[i] == nullptr) return false;
        total += AlignUp(WideBytes(value.Value.MVszW.lppszW[i]));
      }
      break;
    case PT_MV_BINARY:
      total = AlignUp(sizeof(SBinary) * multi.cValues);
      for (ULONG i = 0; i < multi.cValues; ++i) {
        const SBinary& bin = value.Value.MVbin.lpbin[i];
        if (bin.cb != 0 && bin.lpb == nullptr) return false;
        total += AlignUp(bin.cb);
      }
      break;
    // An unknown type is refused, since the pointers it may hold cannot be found; ArraySize then
    // fails the whole array.
    default: return false;
  }
  *cb = total;
  return true;
}

// Hands out aligned pieces of a block sized by DataSize.
class BumpArena {
 public:
  explicit BumpArena(BYTE* next) : next_(next) {}
  void* Take(size_t cb) {
    void* piece = next_;
    // Advances by the rounded size, as DataSize counted it. A size of 0 returns the current
    // position without moving, so the next piece gets the same address.
    next_ += AlignUp(cb);
    return piece;
  }
  BYTE* Next() const { return next_; }

 private:
  BYTE* next_;
};

// Copies src (validated by DataSize) into dst, with its data taken from the arena.
void CopyValue(SPropValue& dst, const SPropValue& src, BumpArena& arena) {
  // The assignment brings over the tag, inline values, lengths and counts; the cases below then
  // replace each pointer that still leads into the source.
  dst = src;
  const ULONG type = PROP_TYPE(src.ulPropTag);
  if (IsScalarType(type)) return;
  switch (type) {
    case PT_STRING8: {
      size_t cb = NarrowBytes(src.Value.lpszA);
      dst.Value.lpszA = static_cast<LPSTR>(std::memcpy(arena.Take(cb), src.Value.lpszA, cb));
      return;
    }
    case PT_UNICODE: {
      size_t cb = WideBytes(src.Value.lpszW);
      dst.Value.lpszW = static_cast<LPWSTR>(std::memcpy(arena.Take(cb), src.Value.lpszW, cb));
      return;
    }
    case PT_BINARY:
      dst.Value.bin.lpb = static_cast<LPBYTE>(arena.Take(src.Value.bin.cb));
      // memcpy must not get a null pointer even for 0 bytes, and an empty binary may have one.
      if (src.Value.bin.cb != 0) std::memcpy(dst.Value.bin.lpb, src.Value.bin.lpb, src.Value.bin.cb);
      return;
    case PT_CLSID:
      dst.Value.lpguid = static_cast<LPGUID>(std::memcpy(arena.Take(sizeof(GUID)), src.Value.lpguid, sizeof(GUID)));
      return;
    default: break;
  }
  const MultiValue source = MultiOf(src);
  const ULONG count = source.cValues;
  if (size_t element = FixedElementSize(type)) {
    void* data = arena.Take(element * count);
    if (count != 0) std::memcpy(data, source.lp, element * count);
    SetMultiData(dst, data);
    return;
  }
  switch (type) {
    case PT_MV_STRING8: {
      auto* strings = static_cast<LPSTR*>(arena.Take(sizeof(LPSTR) * count));
      for (ULONG i = 0; i < count; ++i) {
        size_t cb = NarrowBytes(src.Value.MVszA.lppszA[i]);
        strings[i] = static_cast<LPSTR>(std::memcpy(arena.Take(cb), src.Value.MVszA.lppszA[i], cb));
      }
      dst.Value.MVszA.lppszA = strings;
      return;
    }
    case PT_MV_UNICODE: {
      auto* strings = static_cast<LPWSTR*>(arena.Take(sizeof(LPWSTR) * count));
      for (ULONG i = 0; i < count; ++i) {
        size_t cb = WideBytes(src.Value.MVszW.lppszW[i]);
        strings[i] = static_cast<LPWSTR>(std::memcpy(arena.Take(cb), src.Value.MVszW.lppszW[i], cb));
      }
      dst.Value.MVszW.lppszW = strings;
      return;
    }
    case PT_MV_BINARY: {
      auto* bins = static_cast<SBinary*>(arena.Take(sizeof(SBinary) * count));
      for (ULONG i = 0; i < count; ++i) {
        const SBinary& from = src.Value.MVbin.lpbin[i];
        bins[i].cb = from.cb;
        bins[i].lpb = static_cast<LPBYTE>(arena.Take(from.cb));
        if (from.cb != 0) std::memcpy(bins[i].lpb, from.lpb, from.cb);
      }
      dst.Value.MVbin.lpbin = bins;
      return;
    }
    default: return;
  }
}

// Total bytes of an array and its data, or false when a value is bad or it exceeds ULONG.
bool ArraySize(int cValues, const SPropValue* values, size_t* cb) {
  if (cValues < 0 || (cValues > 0 && values == nullptr)) return false;
  size_t total = AlignUp(sizeof(SPropValue) * static_cast<size_t>(cValues));
  for (int i = 0; i < cValues; ++i) {
    size_t data = 0;
    if (!DataSize(values[i], &data)) return false;
    total += data;
  }
  // Callers report the size as a ULONG, so a larger total is refused instead of being cut off by
  // their casts.
  if (total > 0xFFFFFFFFu) return false;
  *cb = total;
  return true;
}

// Lays out the SPropValue array at the start of the block and the data behind it. The block must
// hold the bytes ArraySize gave for the same values, and the size written to lpcb is that same
// number. With a 24-byte SPropValue, a PT_LONG and a PT_STRING8 "abc" take 48 + 8 = 56 bytes.
void CopyArray(int cValues, const SPropValue* values, BYTE* block, ULONG* lpcb) {
  auto* copies = reinterpret_cast<SPropValue*>(block);
  BumpArena arena(block + AlignUp(sizeof(SPropValue) * static_cast<size_t>(cValues)));
  for (int i = 0; i < cValues; ++i) CopyValue(copies[i], values[i], arena);
  if (lpcb != nullptr) *lpcb = static_cast<ULONG>(arena.Next() - block);
}

// Shifts a pointer by the distance between the bases, keeping its offset: 0x1018 moves from base
// 0x1000 to base 0x5000 as 0x5018. Null stays null. Unsigned arithmetic wraps, so a lower new base
// works too.
template <typename T>
void Rebase(T*& pointer, uintptr_t oldBase, uintptr_t newBase) {
  if (pointer != nullptr) pointer = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pointer) - oldBase + newBase);
}

}  // namespace

// Gives the plain size of one value's data, without the rounding and pointer arrays that DataSize
// counts: a PT_STRING8 "abc" is 4 here and 8 there. A null string counts 0 instead of being an
// error.
extern "C" ULONG UlPropSize(LPSPropValue lpSPropValue) {
  if (lpSPropValue == nullptr) return 0;
  const SPropValue& value = *lpSPropValue;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2: return sizeof(SHORT);
    case PT_LONG:
    case PT_NULL:
    case PT_OBJECT: return sizeof(LONG);
    case PT_ERROR: return sizeof(SCODE);
    case PT_BOOLEAN: return sizeof(USHORT);
    case PT_R4: return sizeof(float);
    case PT_DOUBLE:
    case PT_APPTIME: return sizeof(double);
    case PT_CURRENCY: return sizeof(CURRENCY);
    case PT_I8: return sizeof(LARGE_INTEGER);
    case PT_SYSTIME: return sizeof(FILETIME);
    case PT_CLSID: return sizeof(GUID);
    case PT_STRING8: return value.Value.lpszA ? static_cast<ULONG>(NarrowBytes(value.Value.lpszA)) : 0;
    case PT_UNICODE: return value.Value.lpszW ? static_cast<ULONG>(WideBytes(value.Value.lpszW)) : 0;
    case PT_BINARY: return value.Value.bin.cb;
    default: break;
  }
  const ULONG type = PROP_TYPE(value.ulPropTag);
  const MultiValue multi = MultiOf(value);
  if (multi.lp == nullptr) return 0;
  if (size_t element = FixedElementSize(type)) return static_cast<ULONG>(element * multi.cValues);
  size_t total = 0;
  for (ULONG i = 0; i < multi.cValues; ++i) {
    if (type == PT_MV_STRING8 && value.Value.MVszA.lppszA[i]) total += NarrowBytes(value.Value.MVszA.lppszA[i]);
    if (type == PT_MV_UNICODE && value.Value.MVszW.lppszW[i]) total += WideBytes(value.Value.MVszW.lppszW[i]);
    if (type == PT_MV_BINARY) total += value.Value.MVbin.lpbin[i].cb;
  }
  return static_cast<ULONG>(total);
}

// Copies one value, with its data in a single allocation linked to lpvObject, to be freed together
// with that object. The value is checked and the memory obtained before the destination is
// touched, so a failure leaves it unchanged.
extern "C" SCODE PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                              ALLOCATEMORE* lpfAllocMore, LPVOID lpvObject) {
  if (lpSPropValueDest == nullptr || lpSPropValueSrc == nullptr || lpfAllocMore == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  size_t cb = 0;
  if (!DataSize(*lpSPropValueSrc, &cb) || cb > 0xFFFFFFFFu) return MAPI_E_INVALID_PARAMETER;
  BYTE* data = nullptr;
  // Scalars and empty binaries need no memory. The arena then starts at null, and CopyValue copies
  // no bytes through it.
  if (cb != 0) {
    SCODE sc = lpfAllocMore(static_cast<ULONG>(cb), lpvObject, reinterpret_cast<LPVOID*>(&data));
    if (FAILED(sc)) return sc;
  }
  BumpArena arena(data);
  CopyValue(*lpSPropValueDest, *lpSPropValueSrc, arena);
  return S_OK;
}

extern "C" SCODE ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG* lpcb) {
  size_t cb = 0;
  if (!ArraySize(cValues, lpPropArray, &cb)) return MAPI_E_INVALID_PARAMETER;
  if (lpcb != nullptr) *lpcb = static_cast<ULONG>(cb);
  return S_OK;
}

// The caller must provide at least the bytes ScCountProps gives for the same values. The copies
// point into that block, so they are valid only as long as it is.
extern "C" SCODE ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG* lpcb) {
  size_t cb = 0;
  if (lpvDst == nullptr || !ArraySize(cValues, lpPropArray, &cb)) return MAPI_E_INVALID_PARAMETER;
  CopyArray(cValues, lpPropArray, static_cast<BYTE*>(lpvDst), lpcb);
  return S_OK;
}

// Makes the copy in one block from lpAllocateBuffer, so freeing the returned array frees its
// strings and binaries too.
extern "C" SCODE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                              LPSPropValue* lppPropArray) {
  if (lppPropArray == nullptr || lpAllocateBuffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppPropArray = nullptr;
  size_t cb = 0;
  if (!ArraySize(cValues, lpPropArray, &cb)) return MAPI_E_INVALID_PARAMETER;
  LPVOID block = nullptr;
  SCODE sc = lpAllocateBuffer(static_cast<ULONG>(cb), &block);
  if (FAILED(sc)) return sc;
  CopyArray(cValues, lpPropArray, static_cast<BYTE*>(block), nullptr);
  *lppPropArray = static_cast<LPSPropValue>(block);
  return S_OK;
}

// Adjusts the pointers after the bytes have been moved. The data must already be at the new base,
// because the elements of a multi-valued property are reached through the array pointer just
// rebased, and the optional count reads the strings there.
extern "C" SCODE ScRelocProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvBaseOld, LPVOID lpvBaseNew,
                              ULONG* lpcb) {
  if (cValues < 0 || (cValues > 0 && lpPropArray == nullptr)) return MAPI_E_INVALID_PARAMETER;
  const auto oldBase = reinterpret_cast<uintptr_t>(lpvBaseOld);
  const auto newBase = reinterpret_cast<uintptr_t>(lpvBaseNew);
  for (int i = 0; i < cValues; ++i) {
    SPropValue& value = lpPropArray[i];
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (IsScalarType(type)) continue;
    switch (type) {
      case PT_STRING8: Rebase(value.Value.lpszA, oldBase, newBase); continue;
      case PT_UNICODE: Rebase(value.Value.lpszW, oldBase, newBase); continue;
      case PT_BINARY: Rebase(value.Value.bin.lpb, oldBase, newBase); continue;
      case PT_CLSID: Rebase(value.Value.lpguid, oldBase, newBase); continue;
      default: break;
    }
    // Checked before this value is changed, as the union of an unknown type may not hold a count
    // and a pointer.
    if (FixedElementSize(type) == 0 && type != PT_MV_STRING8 && type != PT_MV_UNICODE && type != PT_MV_BINARY)
      return MAPI_E_INVALID_PARAMETER;
    MultiValue multi = MultiOf(value);
    Rebase(multi.lp, oldBase, newBase);
    SetMultiData(value, multi.lp);
    for (ULONG k = 0; k < multi.cValues; ++k) {
      if (type == PT_MV_STRING8) Rebase(value.Value.MVszA.lppszA[k], oldBase, newBase);
      if (type == PT_MV_UNICODE) Rebase(value.Value.MVszW.lppszW[k], oldBase, newBase);
      if (type == PT_MV_BINARY) Rebase(value.Value.MVbin.lpbin[k].lpb, oldBase, newBase);
    }
  }
  return lpcb != nullptr ? ScCountProps(cValues, lpPropArray, lpcb) : S_OK;
}

// Returns the first match as a pointer into the array, or null. The type must match as well, so
// asking for the PT_UNICODE form misses a PT_STRING8 one; PT_UNSPECIFIED matches the id with any
// type.
extern "C" LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag) {
  if (lpPropArray == nullptr) return nullptr;
  const bool idOnly = PROP_TYPE(ulPropTag) == PT_UNSPECIFIED;
  for (ULONG i = 0; i < cValues; ++i) {
    ULONG tag = lpPropArray[i].ulPropTag;
    if (tag == ulPropTag || (idOnly && PROP_ID(tag) == PROP_ID(ulPropTag))) return &lpPropArray[i];
  }
  return nullptr;
}

// Two null names are equal, while a null and a real one are not. Kind and GUID are compared before
// the id or string, and two missing GUIDs count as the same. Strings are compared by code unit, so
// case matters.
extern "C" BOOL FEqualNames(LPMAPINAMEID lpName1, LPMAPINAMEID lpName2) {
  if (lpName1 == nullptr || lpName2 == nullptr) return lpName1 == lpName2;
  if (lpName1->ulKind != lpName2->ulKind) return FALSE;
  if ((lpName1->lpguid == nullptr) != (lpName2->lpguid == nullptr)) return FALSE;
  if (lpName1->lpguid != nullptr && !IsEqualGUID(*lpName1->lpguid, *lpName2->lpguid)) return FALSE;
  if (lpName1->ulKind == MNID_ID) return lpName1->Kind.lID == lpName2->Kind.lID;
  const WCHAR* a = lpName1->Kind.lpwstrName;
  const WCHAR* b = lpName2->Kind.lpwstrName;
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// Each row's property array is a separate allocation and must go before the set that holds its
// pointer.
extern "C" void FreeProws(LPSRowSet lpRows) {
  if (lpRows == nullptr) return;
  for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
  MAPIFreeBuffer(lpRows);
}

extern "C" void FreePadrlist(LPADRLIST lpAdrlist) {
  if (lpAdrlist == nullptr) return;
  for (ULONG i = 0; i < lpAdrlist->cEntries; ++i) MAPIFreeBuffer(lpAdrlist->aEntries[i].rgPropVals);
  MAPIFreeBuffer(lpAdrlist);
}
