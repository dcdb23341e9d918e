// SAFEARRAY. The descriptor, its bounds and the element type live in one block: a 16-byte
// header whose last 4 bytes hold the VARTYPE (FADF_HAVEVARTYPE, as on Windows), then the
// descriptor. Elements live in their own zeroed block. Indices are checked on every access.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ole/variant_types.h"
#include "platform/ole/dispatch.h"
#include "platform/ole/safearray.h"

namespace {

// Callers hold a pointer 16 bytes into the allocated block, so the descriptor must be freed
// through ArrayHeaderOf and never directly.
constexpr size_t kArrayHeaderBytes = 16;
constexpr size_t kVartypeOffset = kArrayHeaderBytes - 4;
// The dimension count is a USHORT; more than this makes no sense for an automation array.
constexpr UINT kMaxDimensions = 64;

BYTE* ArrayHeaderOf(SAFEARRAY* array) { return reinterpret_cast<BYTE*>(array) - kArrayHeaderBytes; }

// Reads memory in front of the descriptor, so it holds only for arrays made by CreateArray, which
// puts the type there.
VARTYPE StoredVartype(SAFEARRAY* array) {
  DWORD stored;
  std::memcpy(&stored, ArrayHeaderOf(array) + kVartypeOffset, sizeof(stored));
  return static_cast<VARTYPE>(stored);
}

USHORT FeaturesFor(VARTYPE type) {
  switch (type) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// The number of elements, or false when it overflows.
bool ElementCount(SAFEARRAY* array, size_t* count) {
  size_t total = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const size_t n = array->rgsabound[i].cElements;
    // Dividing first finds the overflow before it happens. A zero bound skips the division and
    // makes the total 0, after which no later bound can overflow it.
    if (n != 0 && total > std::numeric_limits<size_t>::max() / n) return false;
    total *= n;
  }
  *count = total;
  return true;
}

// Frees what one element owns.
void ReleaseElement(VARTYPE type, void* element) {
  // Elements are raw bytes, so pointers are copied out before use. Null strings and null
  // interfaces are accepted, which lets zeroed slots pass through here.
  if (type == VT_BSTR) {
    BSTR text;
    std::memcpy(&text, element, sizeof(text));
    SysFreeString(text);
  } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
    IUnknown* object;
    std::memcpy(&object, element, sizeof(object));
    if (object != nullptr) object->Release();
  } else if (type == VT_VARIANT) {
    VariantClear(static_cast<VARIANT*>(element));
  }
}

// Frees what the elements own and zeroes them.
void ClearElements(SAFEARRAY* array, VARTYPE type) {
  size_t count = 0;
  if (array->pvData == nullptr || !ElementCount(array, &count)) return;
  BYTE* data = static_cast<BYTE*>(array->pvData);
  for (size_t i = 0; i < count; ++i) ReleaseElement(type, data + i * array->cbElements);
  // Zeros read as null pointers and as VT_EMPTY, so the slots no longer refer to what was just
  // released.
  std::memset(data, 0, count * array->cbElements);
}

// Copies one element value into an element slot (or out of one), owning a copy.
HRESULT CopyElement(VARTYPE type, void* target, const void* source, ULONG size) {
  // Whatever the target held is overwritten without being released, so a caller replacing a live
  // element must deal with the old value itself.
  if (type == VT_BSTR) {
    BSTR text;
    std::memcpy(&text, source, sizeof(text));
    BSTR copy = nullptr;
    if (text != nullptr) {
      // Copying by byte length keeps embedded zeros and odd lengths. A null string stays null and
      // is not mistaken for a failed allocation.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    std::memcpy(target, &copy, sizeof(copy));
  } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
    IUnknown* object;
    std::memcpy(&object, source, sizeof(object));
    if (object != nullptr) object->AddRef();
    std::memcpy(target, &object, sizeof(object));
  } else if (type == VT_VARIANT) {
    auto* value = static_cast<VARIANT*>(target);
    VariantInit(value);
    return VariantCopy(value, static_cast<const VARIANT*>(source));
  } else {
    std::memcpy(target, source, size);
  }
  return S_OK;
}

SAFEARRAY* CreateArray(VARTYPE type, UINT dimensions, const SAFEARRAYBOUND* boundsLeftFirst) {
  const ULONG elementSize = vnp::ArrayElementSize(type);
  // An element size of 0 stands for a type that can't be stored in an array. The dimension limit
  // also keeps the count within USHORT and within the fixed bounds buffer of SafeArrayCopy.
  if (elementSize == 0 || dimensions == 0 || dimensions > kMaxDimensions || boundsLeftFirst == nullptr) {
    return nullptr;
  }
  const size_t descriptorBytes = offsetof(SAFEARRAY, rgsabound) + dimensions * sizeof(SAFEARRAYBOUND);
  // The zeroed block starts the array with no locks and no data pointer.
  auto* block = static_cast<BYTE*>(std::calloc(1, kArrayHeaderBytes + descriptorBytes));
  if (block == nullptr) return nullptr;
  const DWORD storedType = type;
  std::memcpy(block + kVartypeOffset, &storedType, sizeof(storedType));
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kArrayHeaderBytes);
  array->cDims = static_cast<USHORT>(dimensions);
  array->fFeatures = FeaturesFor(type);
  array->cbElements = elementSize;
  // Stored rightmost first, as Windows keeps them.
  for (UINT i = 0; i < dimensions; ++i) array->rgsabound[i] = boundsLeftFirst[dimensions - 1 - i];
  size_t count = 0;
  // Both the element count and its product with the element size must fit in size_t, so later
  // offset arithmetic on a valid index can't wrap.
  if (!ElementCount(array, &count) || count > std::numeric_limits<size_t>::max() / elementSize) {
    std::free(block);
    return nullptr;
  }
  // An array without elements still gets room for one, so a null pvData here means only that the
  // allocation failed.
  array->pvData = std::calloc(count == 0 ? 1 : count, elementSize);
  if (array->pvData == nullptr) {
    std::free(block);
    return nullptr;
  }
  return array;
}

// The element at indices (leftmost dimension first; the first index varies fastest).
HRESULT ElementAddress(SAFEARRAY* array, const LONG* indices, void** element) {
  // For bounds of 2 and 3 elements starting at 0, indices (1, 2) give 1 * 1 + 2 * 2 = 5. The
  // stride grows by each dimension's length once that dimension has been added.
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  size_t offset = 0;
  size_t stride = 1;
  for (USHORT dimension = 0; dimension < array->cDims; ++dimension) {
    // Indices come leftmost first while the bounds are stored rightmost first, so dimension 0
    // reads the last bound.
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - dimension];
    // The difference is taken in 64 bits because an index near the top of LONG minus a negative
    // lower bound would overflow 32. A dimension with no elements refuses every index.
    const int64_t relative = static_cast<int64_t>(indices[dimension]) - bound.lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(bound.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<size_t>(relative) * stride;
    stride *= bound.cElements;
  }
  *element = static_cast<BYTE*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds) {
  return CreateArray(type, dimensions, bounds);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements) {
  // The element count comes first in SAFEARRAYBOUND, the reverse of this function's parameter
  // order.
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return CreateArray(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // A locked array is left wholly intact, so the caller can unlock it and try again.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // The elements go first, since releasing them needs both the data block and the type stored in
  // the header; the block holding the descriptor goes last.
  ClearElements(array, StoredVartype(array));
  std::free(array->pvData);
  std::free(ArrayHeaderOf(array));
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  const VARTYPE type = StoredVartype(source);
  SAFEARRAYBOUND bounds[kMaxDimensions];
  // Turns the stored order back to leftmost first, because CreateArray reverses what it is given.
  // Passing rgsabound directly would swap the dimensions of the copy.
  for (USHORT i = 0; i < source->cDims; ++i) bounds[i] = source->rgsabound[source->cDims - 1 - i];
  SAFEARRAY* result = CreateArray(type, source->cDims, bounds);
  if (result == nullptr) return E_OUTOFMEMORY;
  size_t count = 0;
  // The result needs no check: CreateArray has just accepted the same bounds.
  ElementCount(source, &count);
  const BYTE* from = static_cast<const BYTE*>(source->pvData);
  BYTE* to = static_cast<BYTE*>(result->pvData);
  // Both arrays have the same bounds and element size, so slots correspond one to one and no index
  // arithmetic is needed.
  for (size_t i = 0; i < count; ++i) {
    HRESULT hr = CopyElement(type, to + i * result->cbElements, from + i * source->cbElements, source->cbElements);
    if (FAILED(hr)) {
      // Slots not yet reached are still zero from the allocation, so destroying the partial copy
      // releases only what was copied.
      SafeArrayDestroy(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // Wrapping to 0 would make a locked array look unlocked and let SafeArrayDestroy free it.
  if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // On success the lock stays held until SafeArrayUnaccessData, and SafeArrayDestroy refuses the
  // array in the meantime.
  HRESULT hr = SafeArrayLock(array);
  *data = SUCCEEDED(hr) ? array->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  *type = StoredVartype(array);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1 at the left: of three, dimension 1 is rgsabound[2] and dimension 3 is
  // rgsabound[0].
  if (dimension == 0 || dimension > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dimension].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension == 0 || dimension > array->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 1 with 5 elements gives 5, and an empty dimension
  // starting at 0 gives -1.
  const SAFEARRAYBOUND& range = array->rgsabound[array->cDims - dimension];
  *bound = static_cast<LONG>(static_cast<int64_t>(range.lLbound) + range.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element) {
  if (element == nullptr) return E_INVALIDARG;
  *element = nullptr;
  // The address points into the array's own data and no lock is taken, so it lasts only as long as
  // the array. On failure the result stays null.
  return ElementAddress(array, indices, element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  const VARTYPE type = StoredVartype(array);
  // Interfaces and BSTRs are passed as the pointer itself; everything else by address.
  const bool byPointerValue = type == VT_BSTR || type == VT_UNKNOWN || type == VT_DISPATCH;
  // For strings and interfaces null is a valid value that empties the slot; for other types there
  // would be nothing to read.
  if (value == nullptr && !byPointerValue) return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = ElementAddress(array, indices, &element);
  if (FAILED(hr)) return hr;
  // Releasing the old element can run an object's own code, and the lock keeps that code from
  // destroying this array midway.
  hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  if (byPointerValue) {
    // The old pointer is released only after the new one is stored and owned. Putting back the
    // object already in the slot would otherwise drop what may be its last reference before taking
    // a new one.
    BYTE previous[sizeof(void*)];
    std::memcpy(previous, element, sizeof(void*));
    hr = CopyElement(type, element, &value, sizeof(void*));
    if (SUCCEEDED(hr)) ReleaseElement(type, previous);
  } else if (type == VT_VARIANT) {
    // Copying into a temporary first leaves the slot unchanged if the copy fails, and works even
    // when value is the slot itself. The memcpy then hands ownership to the slot, so the temporary
    // must not be cleared.
    VARIANT copy;
    VariantInit(&copy);
    hr = VariantCopy(&copy, static_cast<const VARIANT*>(value));
    if (SUCCEEDED(hr)) {
      ReleaseElement(type, element);
      std::memcpy(element, &copy, sizeof(VARIANT));
    }
  } else {
    std::memcpy(element, value, array->cbElements);
  }
  SafeArrayUnlock(array);
  return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = ElementAddress(array, indices, &element);
  if (FAILED(hr)) return hr;
  hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  // The caller receives its own copy and must free the string, release the interface or clear the
  // VARIANT. Here value is the address of a variable even for strings and interfaces, unlike in
  // SafeArrayPutElement, and its earlier contents are overwritten without being released.
  hr = CopyElement(StoredVartype(array), value, element, array->cbElements);
  SafeArrayUnlock(array);
  return hr;
}
