// The store's way into Outlook's object model: the Application object it holds for its
// owner thread (Outlook's objects belong to Outlook's user-interface thread, so other threads
// get one of their own), the Outlook folder of a provider folder, and the parts of the
// "outlook://" address of a folder.
#pragma once

#include <string>

#include "platform/ole.h"

class OutlookAppLink {
 public:
  explicit OutlookAppLink(DWORD ownerThread) : ownerThread_(ownerThread) {}
  ~OutlookAppLink();
  OutlookAppLink(const OutlookAppLink&) = delete;
  OutlookAppLink& operator=(const OutlookAppLink&) = delete;

  // Releases the held Application and keeps the object's IDispatch: the QueryInterface
  // result, or 1 (S_FALSE) without an object, which leaves the link empty.
  HRESULT SetOutlookApplication(IUnknown* application);
  // An AddRef'd Application (or null): on the owner thread the held one, created and kept
  // when there is none; on any other thread a new one.
  HRESULT GetApplication(IDispatch** application);
  // The Application registered for the calling thread when there is one; else the running
  // Outlook's (GetActiveObject), else a new one (CoCreateInstance, CLSCTX_ALL).
  static HRESULT CreateApplication(IDispatch** application);
  // NameSpace("MAPI").GetFolderFromID(folder, store): E_POINTER without an Application,
  // E_UNEXPECTED when the name space fails, E_FAIL when the folder does.
  HRESULT GetOutlookFolder(const WCHAR* folderEntryIdHex, const WCHAR* storeEntryIdHex, IDispatch** folder);

 private:
  DWORD ownerThread_;
  IDispatch* application_ = nullptr;
};

// Appends a part of an "outlook://" address and its "/": a part holding '/' is written
// percent-encoded (as UTF-8), any other as it stands.
void AppendUrlPathPart(std::u16string& url, const WCHAR* part);
