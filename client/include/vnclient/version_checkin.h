// The new-version dialog of an existing document: told the server object, the item, the
// local file of its content and the user's dialog options, Run shows it and reports a
// result (0: cancelled). Its second interface tells whether the user asked for a new
// version of the document.
#pragma once

#include "platform/ole.h"

struct IItemObj;

constexpr CLSID CLSID_VersionCheckinDialog = {0x13350477, 0x5C23, 0x4A28, {0x92, 0x25, 0xB9, 0x5B, 0xF5, 0x41, 0x44, 0x62}};
constexpr IID IID_IVersionCheckinDialog = {0xEBC25C77, 0x075C, 0x11D5, {0xBF, 0xD9, 0x00, 0x10, 0x4B, 0x93, 0xDD, 0xDF}};
constexpr IID IID_IVersionCheckinChoice = {0xC63F9327, 0x8AE7, 0x4BC6, {0x96, 0x20, 0xD4, 0x63, 0x9D, 0x47, 0x38, 0xB3}};

namespace vnclient {

// Run's result when the user cancelled.
constexpr LONG kVersionCheckinCancelled = 0;

}  // namespace vnclient

struct IVersionCheckinDialog : public IDispatch {
  // The server object (IServerObject) the item belongs to.
  virtual HRESULT STDMETHODCALLTYPE SetServerObject(IUnknown* server) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(IItemObj* item) = 0;
  // The local file holding the content to check in ("" when there is none).
  virtual HRESULT STDMETHODCALLTYPE SetFilePath(BSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(ULONG options) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(LONG* result) = 0;
};

struct IVersionCheckinChoice : public IUnknown {
  // Non-zero: the user asked for a new version.
  virtual HRESULT STDMETHODCALLTYPE GetNewVersion(LONG* newVersion) = 0;
};
