// IItemCollection: an ordered list of items with a cursor (result sets, children, containers,
// versions, access lists). Created by class identifier it is an empty result set that can be
// loaded from a result-set file or filled with Add. It also answers IPersistStream, whose
// Save and Load move the same result-set form through a stream.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IItemObj;

namespace vnclient {

// Load flags.
constexpr ULONG kLoadSearchResults = 0x40000000;  // a search's result file
constexpr ULONG kLoadLineage = 416;               // a lineage query's result file

// Add flags (VT_I4).
constexpr LONG kAddReference = static_cast<LONG>(0x80000000);  // keep a reference, no copy

}  // namespace vnclient

struct IItemCollection : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
  // Reads a result-set file written by a query; *status 0 when it was read whole.
  virtual HRESULT STDMETHODCALLTYPE Load(ULONG flags, BSTR path, LONG* status) = 0;
  // Writes the items as a result-set file.
  virtual HRESULT STDMETHODCALLTYPE Save(BSTR path, LONG* status) = 0;
  // VARIANT_TRUE when Next has handed out the last item (or the list is empty).
  virtual HRESULT STDMETHODCALLTYPE AtEnd(VARIANT_BOOL* atEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE Next(VARIANT_BOOL* atEnd, IItemObj** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset(VARIANT_BOOL* atEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE Add(IItemObj* item, VARIANT flags, VARIANT extra) = 0;
  // A new sub-item (attachment children), to be filled and then stored with the parent.
  virtual HRESULT STDMETHODCALLTYPE AddNew(IItemObj** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(IItemObj* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(ULONG options) = 0;
};
