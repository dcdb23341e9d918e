/*
 * Obtains Outlook's Application object and reaches folders through it. GetApplication keeps the
 * object in application_ on the owner thread; a call from another thread goes straight to
 * CreateApplication and leaves application_ untouched. GetOutlookFolder borrows an Application
 * from GetApplication for the length of one call. AppendUrlPathPart shares none of this state and
 * only builds text.
 */
#include "store/outlook_app_link.h"

#include <cstdlib>
#include <vector>

#include "platform/win32/kernel/threads.h"
#include "state/lib_control_data.h"
#include "support/interface_refs.h"
#include "support/outlook_automation.h"
#include "support/system_strings.h"
#include "support/text_encodings.h"
#include "support/utf8_text.h"

namespace {

constexpr const WCHAR* kOutlookApplicationProgId = u"Outlook.Application";

}  // namespace

OutlookAppLink::~OutlookAppLink() { SafeRelease(application_); }

HRESULT OutlookAppLink::SetOutlookApplication(IUnknown* application) {
  return ::SetOutlookApplication(&application_, application);
}

HRESULT OutlookAppLink::CreateApplication(IDispatch** application) {
  if (!application) return E_POINTER;
  *application = nullptr;
  if (SUCCEEDED(GetRegisteredApplication(application)) && *application) return S_OK;
  CLSID clsid{};
  const HRESULT found = CLSIDFromString(kOutlookApplicationProgId, &clsid);
  if (FAILED(found)) return found;
  IUnknown* running = nullptr;
  // GetActiveObject yields only an IUnknown, so IDispatch has to be asked for separately. The
  // IUnknown reference is dropped whichever way that goes, and a refusal falls through to creating
  // an instance.
  if (SUCCEEDED(GetActiveObject(clsid, nullptr, &running)) && running) {
    const HRESULT asked = running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(application));
    running->Release();
    if (SUCCEEDED(asked) && *application) return S_OK;
    *application = nullptr;
  }
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(application));
}

HRESULT OutlookAppLink::GetApplication(IDispatch** application) {
  if (!application) return E_POINTER;
  *application = nullptr;
  if (GetCurrentThreadId() != ownerThread_) return CreateApplication(application);
  if (!application_) {
    const HRESULT created = CreateApplication(&application_);
    if (FAILED(created)) return created;
  }
  // The link keeps its own reference, so the caller gets a second one and must release it.
  if (application_) {
    application_->AddRef();
    *application = application_;
  }
  return S_OK;
}

HRESULT OutlookAppLink::GetOutlookFolder(const WCHAR* folderEntryIdHex, const WCHAR* storeEntryIdHex,
                                         IDispatch** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  IDispatch* application = nullptr;
  GetApplication(&application);
  if (!application) return E_POINTER;
  BString mapi;
  BString folderId;
  BString storeId;
  IDispatch* nameSpace = nullptr;
  HRESULT result = S_OK;
  if (!mapi.Assign(u"MAPI") || FAILED(DispGetNameSpace(application, mapi.GetBstr(), &nameSpace)) || !nameSpace) {
    result = E_UNEXPECTED;
  } else if (!folderId.Assign(folderEntryIdHex) || !storeId.Assign(storeEntryIdHex) ||
             FAILED(DispCallWithTwoBstr(nameSpace, u"GetFolderFromID", folderId.GetBstr(), storeId.GetBstr(), folder)) ||
             !*folder) {
    result = E_FAIL;
  }
  // The name space is still null when the first condition failed, so this goes through
  // SafeRelease, while the application is known to be set.
  SafeRelease(nameSpace);
  application->Release();
  return result;
}

void AppendUrlPathPart(std::u16string& url, const WCHAR* part) {
  const std::u16string text = part ? part : u"";
  if (text.find(u'/') == std::u16string::npos) {
    url += text;
  } else {
    WideTextUtf8 utf8(text.c_str());
    size_t length = 0;
    // This call has no buffer and only measures; the second one writes. The extra byte holds the
    // NUL at which the copying loop stops.
    UrlEscape(utf8.GetUtf8() ? utf8.GetUtf8() : "", nullptr, 0, &length);
    std::vector<char> escaped(length + 1);
    UrlEscape(utf8.GetUtf8() ? utf8.GetUtf8() : "", escaped.data(), escaped.size(), nullptr);
    // The escaped text is ASCII.
    for (size_t i = 0; escaped[i]; ++i) url += static_cast<char16_t>(static_cast<unsigned char>(escaped[i]));
  }
  url += u'/';
}
