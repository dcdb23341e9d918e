// CachedPropForwarding: the IMAPIProp calls of a provider object (folder, message, associated
// message, attachment, recipient) answered by the object's cached property object. Each call
// opens the cached object for itself, read-only or writable, with or without the owner's
// hooks, runs, lets the hooks go and records a failure in the owner's last error (string
// 1174). A kind states what sets it apart in a CachedPropPolicy and in the hooks below; a
// kind whose call is a different thing altogether overrides that call.
//
// Derived (the object kind, also a VNMAPICommon) supplies:
//   HRESULT OpenCached(int readOnly, bool withHooks, MAPIObject** object);
//   static constexpr CachedPropPolicy kPropPolicy{...};
// and may hide the defaults of the hooks (make the base its friend when they are private):
//   LockProps()               the lock every call but GetLastError holds (RAII; none)
//   AnswerPropsWithoutCache() GetProps answered without the cache (computed values)
//   AfterPropsRead()          after a successful GetProps from the cache
//   WritesRefused()           SetProps/DeleteProps (and OpenProperty for writing, when the
//                             policy says so) answer E_ACCESSDENIED
//   SaveAfterWrite()          what keeps a write (the cached object's SaveChanges(0))
//   AfterPropsWritten()       after a successful write and save
//   AnswerIdsWithoutCache()   GetIDsFromNames answered without the cache (fixed names)
#pragma once

#include <optional>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/last_error.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "platform/mapi.h"

struct CachedPropPolicy {
  // The OpenProperty flags that open the cached object writable.
  ULONG openPropertyWriteFlags = MAPI_MODIFY;
  // OpenProperty for writing answers E_ACCESSDENIED when the kind refuses writes.
  bool openPropertyRefusedWhenReadOnly = false;
  // GetProps with an empty tag list answers E_INVALIDARG.
  bool emptyTagListRefused = true;
  // GetNamesFromIDs with an empty tag list answers E_INVALIDARG.
  bool emptyNameTagListRefused = false;
  // Whether the owner's hooks serve GetPropList, DeleteProps and the two name calls.
  bool propListWithHooks = true;
  bool deleteWithHooks = true;
  bool namesWithHooks = true;
  // SetProps and DeleteProps clear the caller's problem array before anything else.
  bool problemsClearedFirst = true;
  // A failed DeleteProps hands no problem array back (SetProps never does).
  bool problemsFreedOnFailedDelete = false;
};

// GetIDsFromNames opens the cached object writable only to create names.
inline constexpr ULONG kNamesWriteFlags = MAPI_CREATE;

template <typename Derived, typename ComBase>
class CachedPropForwarding : public ComBase {
 public:
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    return self().GetMAPIError(hResult, ulFlags, lppMAPIError);
  }

  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override {
    [[maybe_unused]] auto lock = self().LockProps();
    if (!lpcValues || !lppPropArray) return E_POINTER;
    *lpcValues = 0;
    *lppPropArray = nullptr;
    if (Derived::kPropPolicy.emptyTagListRefused && lpPropTagArray && lpPropTagArray->cValues == 0)
      return E_INVALIDARG;
    if (const std::optional<HRESULT> answered =
            self().AnswerPropsWithoutCache(lpPropTagArray, ulFlags, lpcValues, lppPropArray))
      return *answered;
    const HRESULT hr = WithCached(TRUE, true, [&](MAPIObject* cached) {
      return cached->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    });
    if (SUCCEEDED(hr)) self().AfterPropsRead();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override {
    [[maybe_unused]] auto lock = self().LockProps();
    return WithCached(TRUE, Derived::kPropPolicy.propListWithHooks,
                      [&](MAPIObject* cached) { return cached->GetPropList(ulFlags, lppPropTagArray); });
  }

  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN* lppUnk) override {
    [[maybe_unused]] auto lock = self().LockProps();
    const int readOnly = (ulFlags & Derived::kPropPolicy.openPropertyWriteFlags) ? FALSE : TRUE;
    if (!readOnly && Derived::kPropPolicy.openPropertyRefusedWhenReadOnly && self().WritesRefused())
      return E_ACCESSDENIED;
    return WithCached(readOnly, true, [&](MAPIObject* cached) {
      return cached->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    });
  }

  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override {
    [[maybe_unused]] auto lock = self().LockProps();
    return WriteAndSave(true, lppProblems, true, [&](MAPIObject* cached) {
      return cached->SetProps(cValues, lpPropArray, lppProblems);
    });
  }

  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
    [[maybe_unused]] auto lock = self().LockProps();
    return WriteAndSave(Derived::kPropPolicy.deleteWithHooks, lppProblems,
                        Derived::kPropPolicy.problemsFreedOnFailedDelete,
                        [&](MAPIObject* cached) { return cached->DeleteProps(lpPropTagArray, lppProblems); });
  }

  HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override {
    [[maybe_unused]] auto lock = self().LockProps();
    return WithCached(TRUE, true, [&](MAPIObject* cached) {
      return cached->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj,
                            ulFlags, lppProblems);
    });
  }

  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
                                      LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                      ULONG ulFlags, LPSPropProblemArray* lppProblems) override {
    [[maybe_unused]] auto lock = self().LockProps();
    return WithCached(TRUE, true, [&](MAPIObject* cached) {
      return cached->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
    });
  }

  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                            ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) override {
    [[maybe_unused]] auto lock = self().LockProps();
    if (Derived::kPropPolicy.emptyNameTagListRefused && lppPropTags && *lppPropTags && (*lppPropTags)->cValues == 0)
      return E_INVALIDARG;
    return WithCached(TRUE, Derived::kPropPolicy.namesWithHooks, [&](MAPIObject* cached) {
      return cached->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
    });
  }

  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                            LPSPropTagArray* lppPropTags) override {
    [[maybe_unused]] auto lock = self().LockProps();
    if (const std::optional<HRESULT> answered = self().AnswerIdsWithoutCache(cPropNames, lppPropNames, lppPropTags))
      return *answered;
    return WithCached((ulFlags & kNamesWriteFlags) ? FALSE : TRUE, Derived::kPropPolicy.namesWithHooks,
                      [&](MAPIObject* cached) {
                        return cached->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
                      });
  }

 protected:
  // The lock of a kind that takes none.
  struct NoPropsLock {};

  // The hooks' defaults.
  NoPropsLock LockProps() { return {}; }
  std::optional<HRESULT> AnswerPropsWithoutCache(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) {
    return std::nullopt;
  }
  void AfterPropsRead() {}
  bool WritesRefused() { return false; }
  HRESULT SaveAfterWrite(MAPIObject* cached) { return cached->SaveChanges(0); }
  void AfterPropsWritten() {}
  std::optional<HRESULT> AnswerIdsWithoutCache(ULONG, LPMAPINAMEID*, LPSPropTagArray*) { return std::nullopt; }

  // Records a failure of the cached object in the owner's last error and returns it.
  HRESULT RecordFailure(HRESULT result) {
    self().LastError().SetFromResource(result, IDS_INTERNAL_ERROR);
    return result;
  }

  // The tags of names the fixed tables map, without the cache; none when a name needs the
  // stored map.
  std::optional<HRESULT> MapFixedNamesOnly(ULONG objectType, ULONG count, LPMAPINAMEID* names,
                                           LPSPropTagArray* tags) {
    MAPICacheStore* cache = self().GetStore();
    const NameMapOwner owner{nullptr, self().GetObjectNumber(), objectType, &self(),
                             cache ? cache->GetNameMapCache() : nullptr};
    MAPINameIdMapsReadOnly fixedOnly(&owner, nullptr, nullptr, count, names);
    MAPIPropTagList mapped(count);
    ULONG unmapped = 0;
    if (fixedOnly.MapNamesToIds(objectType, &mapped, &unmapped, nullptr) != S_OK || unmapped != 0) return std::nullopt;
    mapped.Detach(tags);
    return S_OK;
  }

  // Runs one call on the cached object opened for it; a failure is recorded.
  template <typename Call>
  HRESULT WithCached(int readOnly, bool withHooks, Call call) {
    MAPIObject* cached = nullptr;
    HRESULT hr = self().OpenCached(readOnly, withHooks, &cached);
    if (SUCCEEDED(hr)) {
      hr = call(cached);
      if (withHooks) cached->SetProcessor(nullptr);
      cached->Release();
    }
    return FAILED(hr) ? RecordFailure(hr) : hr;
  }

  // A write on the writable cached object kept by the kind's save; a problem array of a
  // failed write is freed when freeProblemsOnFailure says so.
  template <typename Write>
  HRESULT WriteAndSave(bool withHooks, LPSPropProblemArray* problems, bool freeProblemsOnFailure, Write write) {
    if (Derived::kPropPolicy.problemsClearedFirst && problems) *problems = nullptr;
    if (self().WritesRefused()) return E_ACCESSDENIED;
    const HRESULT hr = WithCached(FALSE, withHooks, [&](MAPIObject* cached) {
      const HRESULT written = write(cached);
      return FAILED(written) ? written : self().SaveAfterWrite(cached);
    });
    if (FAILED(hr)) {
      if (freeProblemsOnFailure && problems && *problems) {
        MAPIFreeBuffer(*problems);
        *problems = nullptr;
      }
      return hr;
    }
    self().AfterPropsWritten();
    return hr;
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};
