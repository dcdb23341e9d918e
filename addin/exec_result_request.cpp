/*
 * Answers a request that another program left in the registry by opening the named folder or
 * message through the provider and writing back its handle text. The entry point loads the
 * provider, checks that the request is waiting and belongs to this notice, reads its identifiers
 * and marks it taken. AnswerFolder or AnswerItem then does the opening, and the results go into
 * the same key. The Time value carries the request's state, so the order in which it is written
 * matters.
 */
#include "addin/exec_result_request.h"

#include <ctime>
#include <string>

#include "addin/command_extension.h"
#include "addin/provider_exports.h"
#include "platform/ole.h"
#include "storekit/vncms_interfaces.h"
#include "support/external_library.h"
#include "support/registry_keys.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

constexpr LONG kOpenMessage = 0;  // ItemObjFromEntryId: not a folder

// The answer's values.
constexpr const WCHAR* kTimeValue = u"Time";
constexpr const WCHAR* kOptionsValue = u"Options";
constexpr const WCHAR* kStoreIdValue = u"StoreId";
constexpr const WCHAR* kEntryIdValue = u"EntryId";
constexpr const WCHAR* kServerIdValue = u"ServerId";
constexpr const WCHAR* kResultValue = u"RES";
constexpr const WCHAR* kHresultValue = u"HR";
constexpr const WCHAR* kHandleValue = u"Handle";

struct RequestAnswer {
  // Stands until an export has been called, so the early return for a missing export reports -502
  // without setting anything.
  LONG opened = kRequestNoExport;
  HRESULT hr = S_OK;
  std::u16string handle;
};

// The item's handle text into answer.handle; the read's result.
HRESULT ReadHandle(IItemObj* item, RequestAnswer& answer) {
  BSTR handle = nullptr;
  const HRESULT hr = item->GetHandle(&handle);
  if (SUCCEEDED(hr) && handle != nullptr) answer.handle = handle;
  // The text has been copied into the answer by now. SysFreeString accepts null, so a failed read
  // needs no branch of its own.
  SysFreeString(handle);
  return hr;
}

// Here hr reports only the refresh: it stays S_OK when none was asked for, and a failed handle
// read shows only as an empty handle. AnswerItem reports its query and read failures in hr
// instead.
RequestAnswer AnswerFolder(HMODULE provider, const WCHAR* storeHex, const WCHAR* entryHex, DWORD options) {
  RequestAnswer answer;
  const auto open = ProviderExport<OpenFolderFunction>(provider, kOpenFolderExport);
  if (open == nullptr) return answer;
  IVNMapiFolder* folder = nullptr;
  answer.opened = open(storeHex, entryHex, nullptr, &folder, nullptr);
  if (answer.opened != 0 || folder == nullptr) return answer;
  IItemObj* item = nullptr;
  if (SUCCEEDED(folder->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item))) && item != nullptr) {
    ReadHandle(item, answer);
    item->Release();
  }
  // Runs after the handle has been read, so a failing refresh still leaves the handle in the
  // answer.
  if ((options & kRequestRefreshFolder) != 0) answer.hr = folder->Refresh(0);
  folder->Release();
  return answer;
}

RequestAnswer AnswerItem(HMODULE provider, const WCHAR* storeHex, const WCHAR* entryHex) {
  RequestAnswer answer;
  const auto open = ProviderExport<ItemObjFromEntryIdFunction>(provider, kItemObjFromEntryIdExport);
  if (open == nullptr) return answer;
  IUnknown* object = nullptr;
  answer.opened = open(storeHex, entryHex, kOpenMessage, &object, nullptr);
  if (answer.opened != 0 || object == nullptr) return answer;
  IItemObj* item = nullptr;
  answer.hr = object->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item));
  if (SUCCEEDED(answer.hr) && item != nullptr) {
    // An object that opens but gives no handle still has opened 0; the failure is visible only in
    // hr.
    answer.hr = ReadHandle(item, answer);
    item->Release();
  }
  object->Release();
  return answer;
}

// Loads the provider for one request and lets go of it on every way out.
class HeldForRequest {
 public:
  explicit HeldForRequest(ExternalLibrary& library) : library_(library), loaded_(library.Load() != 0) {}
  ~HeldForRequest() { library_.Unload(); }
  HeldForRequest(const HeldForRequest&) = delete;
  HeldForRequest& operator=(const HeldForRequest&) = delete;
  bool Loaded() const { return loaded_; }

 private:
  ExternalLibrary& library_;
  bool loaded_;
};

}  // namespace

LONG HandleExecResultRequest(LONG n, LONG value, const WCHAR* text) {
  // The provider from the add-in's own folder, never searched for by its bare name.
  VNCMSLib provider;
  return HandleExecResultRequestWith(provider, n, value, text);
}

LONG HandleExecResultRequestWith(ExternalLibrary& provider, LONG n, LONG value, const WCHAR* text) {
  // Taken before the provider loads, so the time written at the end is when the work began, not
  // when it finished.
  const auto began = static_cast<std::int64_t>(std::time(nullptr));
  // Must live until the return: the answer functions call exports through the module handle, which
  // needs the library loaded.
  HeldForRequest held(provider);
  if (!held.Loaded()) return kRequestNoProvider;

  // The key is named by the request's number only: the answer lands in that key and no other.
  const std::string number = std::to_string(n);
  // Decimal digits and a minus sign are plain ASCII, so widening each char is enough. Request 6
  // uses the key VNCMS\ExecResult\6.
  const std::u16string section = kExecResultSection + std::u16string(number.begin(), number.end());
  VNClientRegistryKey request(section.c_str());
  if (request.QueryDword(kTimeValue, 0) != kRequestWaiting) return kRequestNotWaiting;
  WCHAR stored[kRequestTextChars] = {};
  request.QueryString(nullptr, stored, kRequestTextChars);
  // Compares the key's unnamed value with the notice's text, null counting as empty, so a notice
  // for an earlier request under the same number does not answer the present one.
  if (std::u16string(stored) != std::u16string(text != nullptr ? text : u"")) return kRequestNotWaiting;

  const DWORD options = request.QueryDword(kOptionsValue, 0);
  WCHAR storeHex[kRequestTextChars] = {};
  WCHAR entryHex[kRequestTextChars] = {};
  request.QueryString(kStoreIdValue, storeHex, kRequestTextChars);
  request.QueryString(kEntryIdValue, entryHex, kRequestTextChars);
  // Claims the request before the slow provider calls; a repeated notice then finds 0 instead of
  // 0xFFFFFFFF and gets 5.
  request.SetDword(kTimeValue, kRequestTaken);

  const RequestAnswer answer = n == kFolderRequest ? AnswerFolder(provider.GetModule(), storeHex, entryHex, options)
                                                   : AnswerItem(provider.GetModule(), storeHex, entryHex);
  request.SetDword(kServerIdValue, static_cast<DWORD>(value));
  request.SetDword(kResultValue, static_cast<DWORD>(answer.opened));
  request.SetDword(kHresultValue, static_cast<DWORD>(answer.hr));
  request.WriteString(kHandleValue, answer.handle.c_str());
  // Written last, so a program that waits for Time to leave 0 finds the other values already in
  // place.
  request.SetDword(kTimeValue, static_cast<DWORD>(began));
  return answer.opened;
}
