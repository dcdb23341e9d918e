/*
 * Checks and sets the user's mark, looks for the message file, then drives the COM import object
 * through open, deliver and close. The mark comes before the other checks, so a null session also
 * uses up the one attempt. Exhausted memory while the texts are built comes back as a result code
 * instead of an exception.
 */
#include "addin/welcome_message.h"

#include <string>

#include "addin/addin_module.h"
#include "addin/command_extension.h"
#include "addin/plain_files.h"
#include "support/client_data_location.h"
#include "support/registry_keys.h"
#include "vnclient/ids.h"
#include "vnclient/message_import.h"

namespace {

constexpr size_t kLocationChars = 260;

// "<Data.OLClient>\WELCOME.MSG"; empty when the location cannot be read.
std::u16string WelcomeFilePath() {
  WCHAR data[kLocationChars] = {};
  if (GetClientDataLocation(data) != ERROR_SUCCESS) return {};
  std::u16string path(data);
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  return path + kWelcomeFileName;
}

std::u16string SenderName() {
  WCHAR name[kWelcomeSenderChars + 1] = {};
  // The size passed counts the terminator, the returned length does not; 0 means no string was
  // loaded, and the default name is used.
  const int length = LoadStringW(AddinInstance(), kWelcomeSenderString, name, kWelcomeSenderChars + 1);
  return length > 0 ? std::u16string(name, static_cast<size_t>(length)) : std::u16string(kDefaultWelcomeSender);
}

HRESULT Deliver(IMAPISession* session, const std::u16string& path) {
  IMessageImport* import = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MessageImport, nullptr, CLSCTX_INPROC_SERVER, IID_IMessageImport,
                                reinterpret_cast<void**>(&import));
  if (FAILED(hr) || import == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  VARIANT sessionArgument;
  VariantInit(&sessionArgument);
  V_VT(&sessionArgument) = VT_UNKNOWN;
  // The session is lent without an AddRef, so this VARIANT must not be cleared: VariantClear would
  // release the caller's reference.
  V_UNKNOWN(&sessionArgument) = session;
  LONG status = 0;
  hr = import->OpenSession(sessionArgument, &status);
  if (SUCCEEDED(hr)) {
    VARIANT file, target, options;
    VariantInit(&file);
    VariantInit(&target);
    VariantInit(&options);
    V_VT(&file) = VT_BSTR;
    // SysAllocString gives null when memory runs out, so both strings are checked before the
    // delivery call.
    V_BSTR(&file) = SysAllocString(path.c_str());
    V_VT(&target) = VT_I4;
    V_I4(&target) = kDeliverToInbox;
    V_VT(&options) = VT_BSTR;
    V_BSTR(&options) = SysAllocString((std::u16string(kWelcomeDeliveryOptions) + SenderName()).c_str());
    hr = V_BSTR(&file) != nullptr && V_BSTR(&options) != nullptr
             ? import->DeliverMessageFile(file, target, options, &status)
             : E_OUTOFMEMORY;
    // Frees the two strings, also after a failed delivery; the integer target owns nothing.
    VariantClear(&file);
    VariantClear(&options);
    import->Close();
  }
  import->Release();
  return hr;
}

}  // namespace

HRESULT DeliverWelcomeMessage(IMAPISession* session) {
  {
    // The inner block ends the key's lifetime before the delivery starts. A mark that is absent
    // reads as 0, meaning not tried yet.
    VNClientRegistryKey settings(kClientSettingsSection);
    if (settings.QueryDword(kWelcomeMarkValue, 0) != 0) return S_FALSE;
    // Marked first: whatever happens below, the message is tried once per user.
    settings.SetDword(kWelcomeMarkValue, 1);
  }
  try {
    const std::u16string path = WelcomeFilePath();
    if (path.empty() || !IsExistingPlainFile(path.c_str())) return S_FALSE;
    if (session == nullptr) return E_POINTER;
    return Deliver(session, path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
