/*
 * Passes reads and changes of the client's shared flags and settings to a COM object borrowed for
 * one call: the getters and setters hand WithSettings a lambda, and it acquires the object, runs
 * the lambda and releases the reference. On the store's owner thread that object is the cached
 * one, made on first use; elsewhere it is created for the call and dropped after it. cached_ has
 * no lock, so Create and ReleaseCached must run on the owner thread too.
 */
#include "server/client_settings_link.h"

#include "platform/win32.h"
#include "server/server_link_store.h"
#include "vnclient/client_settings.h"

namespace {

HRESULT CreateSettingsObject(IClientSettings** settings) {
  *settings = nullptr;
  return CoCreateInstance(CLSID_ClientSettings, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSettings,
                          reinterpret_cast<void**>(settings));
}

// Runs `call` on an acquired settings object and releases it.
template <class Call>
HRESULT WithSettings(ClientSettingsLink& link, Call call) {
  IClientSettings* settings = nullptr;
  const HRESULT hr = link.Acquire(&settings);
  // Success without an object becomes E_NOINTERFACE, so callers that test only FAILED don't take a
  // call that never ran as done.
  if (FAILED(hr) || settings == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  const HRESULT result = call(settings);
  settings->Release();
  return result;
}

}  // namespace

ClientSettingsLink::~ClientSettingsLink() { ReleaseCached(); }

void ClientSettingsLink::ReleaseCached() {
  if (cached_ == nullptr) return;
  // Clearing cached_ before Release means that a call coming back in during Release finds null and
  // cannot release twice.
  IClientSettings* settings = cached_;
  cached_ = nullptr;
  settings->Release();
}

bool ClientSettingsLink::OnOwnerThread() const {
  // Without a store there is no owner thread: every call gets an object of its own.
  return store_ != nullptr && store_->GetOwnerThreadId() == GetCurrentThreadId();
}

HRESULT ClientSettingsLink::Create() {
  if (cached_ != nullptr) return S_FALSE;
  return CreateSettingsObject(&cached_);
}

HRESULT ClientSettingsLink::Acquire(IClientSettings** settings) {
  if (settings == nullptr) return E_POINTER;
  *settings = nullptr;
  // The cached object belongs to the owner thread; workers get objects of their own.
  if (!OnOwnerThread()) return CreateSettingsObject(settings);
  if (cached_ == nullptr) {
    const HRESULT hr = CreateSettingsObject(&cached_);
    if (FAILED(hr)) return hr;
  }
  // This reference is the caller's; the one from creation stays with cached_, so the Release in
  // WithSettings leaves the object alive.
  cached_->AddRef();
  *settings = cached_;
  return S_OK;
}

HRESULT ClientSettingsLink::GetOptionFlags(ULONG* flags) {
  if (flags == nullptr) return E_POINTER;
  return WithSettings(*this, [&](IClientSettings* s) { return s->GetOptionFlags(flags); });
}

HRESULT ClientSettingsLink::SetOptionFlags(ULONG flags) {
  return WithSettings(*this, [&](IClientSettings* s) { return s->SetOptionFlags(flags); });
}

HRESULT ClientSettingsLink::ChangeOptionFlags(ULONG clear, ULONG set, ULONG* previous) {
  return WithSettings(*this, [&](IClientSettings* s) { return s->ChangeOptionFlags(clear, set, previous); });
}

HRESULT ClientSettingsLink::GetSetting(ULONG number, ULONG* value) {
  if (value == nullptr) return E_POINTER;
  return WithSettings(*this, [&](IClientSettings* s) { return s->GetSetting(number, value); });
}

HRESULT ClientSettingsLink::SetSetting(ULONG number, ULONG value) {
  return WithSettings(*this, [&](IClientSettings* s) { return s->SetSetting(number, value); });
}

HRESULT ClientSettingsLink::EnsureOptionBit0(int flag) {
  if (flag == 0) {
    ULONG flags = 0;
    return GetOptionFlags(&flags);
  }
  ULONG previous = 0;
  const HRESULT hr = ChangeOptionFlags(0, vnclient::kClientOptionLoggedOn, &previous);
  if (FAILED(hr)) return hr;
  // previous tells whether this call turned the bit on: if it was clear, the store is marked; if
  // it was already set, the store's flags stay as they are.
  if (!(previous & vnclient::kClientOptionLoggedOn) && store_ != nullptr)
    store_->SetStoreFlags(store_->GetStoreFlags() | kStoreFlagTurnedOnClientBit0);
  return hr;
}

int ClientSettingsLink::IsSetting1Bit0Set() {
  ULONG value = 0;
  if (FAILED(GetSetting(vnclient::kSettingGeneral, &value))) return 0;
  return (value & vnclient::kGeneralNoConfirmations) ? 1 : 0;
}

// With mask 0x00030001 and value 0x00010001 the result is 0x00010000: bit 0 matches too but lies
// in the low half, which is dropped. A failed read gives 0, as if no switch were on.
ULONG ClientSettingsLink::MaskSetting1High(ULONG mask) {
  ULONG value = 0;
  if (FAILED(GetSetting(vnclient::kSettingGeneral, &value))) return 0;
  return mask & value & kSetting1HighMask;
}

HWND ClientSettingsLink::GetNotifyWindow(ULONG mask) {
  if (MaskSetting1High(mask) == 0) return nullptr;
  ULONG window = 0;
  if (FAILED(GetSetting(vnclient::kSettingNotifyWindow, &window))) return nullptr;
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(window));
}
