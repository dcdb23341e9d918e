// MAPIAdminProfiles and IProfAdmin: the profiles of the user, their default, and the
// service administration of one profile.
#include "mapi/runtime/runtime_internal.h"

namespace vn::mapirt {

namespace {

// Holds no profile state: the methods that do work ask profile_store afresh on each call, so an
// object kept for long still sees profiles added or removed since it was made. Passwords, window
// handles and flags arrive as unnamed parameters and are ignored.
class ProfAdmin final : public IProfAdmin, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return AnswerInterface(static_cast<IProfAdmin*>(this), riid, {IID_IProfAdmin}, object);
  }
  VN_MAPIRT_REFCOUNT

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override { return NoExtendedError(error); }
  HRESULT STDMETHODCALLTYPE GetProfileTable(ULONG, LPMAPITABLE* table) override {
    // The default is read once, before the loop, so every row is compared with the same name even
    // if another process changes the default meanwhile.
    const WideString defaultProfile = profile_store::DefaultProfile();
    std::vector<RowBuilder> rows;
    for (const WideString& name : profile_store::List()) {
      RowBuilder row;
      row.Text(PR_DISPLAY_NAME_W, name);
      row.Boolean(PR_DEFAULT_PROFILE, name == defaultProfile);
      rows.push_back(std::move(row));
    }
    return MakeSnapshotTable(PR_DISPLAY_NAME_W, {PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE}, rows, table);
  }
  HRESULT STDMETHODCALLTYPE CreateProfile(LPTSTR name, LPTSTR, ULONG_PTR, ULONG) override {
    if (!profile_store::IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
    HRESULT hr = profile_store::Create(name);
    if (FAILED(hr)) return hr;
    // Create refuses a name that exists, so this can only remove the profile just made. The caller
    // gets the error of WriteProfileInstance, not the result of the removal.
    if (FAILED(hr = WriteProfileInstance(name))) profile_store::Remove(name);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE DeleteProfile(LPTSTR name, ULONG) override {
    if (!profile_store::IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
    if (!profile_store::Exists(name)) return MAPI_E_NOT_FOUND;
    return profile_store::Remove(name);
  }
  HRESULT STDMETHODCALLTYPE ChangeProfilePassword(LPTSTR, LPTSTR, LPTSTR, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProfile(LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE RenameProfile(LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  // A null name clears the default.
  HRESULT STDMETHODCALLTYPE SetDefaultProfile(LPTSTR name, ULONG) override {
    // Clearing comes first because a null pointer cannot be turned into a WideString, which the
    // calls below need.
    if (name == nullptr) return profile_store::SetDefaultProfile(WideString());
    if (!profile_store::IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
    if (!profile_store::Exists(name)) return MAPI_E_NOT_FOUND;
    return profile_store::SetDefaultProfile(name);
  }
  HRESULT STDMETHODCALLTYPE AdminServices(LPTSTR name, LPTSTR, ULONG_PTR, ULONG,
                                          LPSERVICEADMIN* admin) override {
    if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    // Only the form of the name is checked here; CreateServiceAdmin answers MAPI_E_NOT_FOUND when
    // no such profile exists.
    if (!profile_store::IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
    return CreateServiceAdmin(name, admin);
  }
};

}  // namespace

}  // namespace vn::mapirt

extern "C" HRESULT MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin) {
  if (lppProfAdmin == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppProfAdmin = nullptr;
  // The output is already null here, so a caller passing a nonzero flag gets MAPI_E_UNKNOWN_FLAGS
  // and no stale pointer.
  if (ulFlags != 0) return MAPI_E_UNKNOWN_FLAGS;
  *lppProfAdmin = new vn::mapirt::ProfAdmin();
  return S_OK;
}
