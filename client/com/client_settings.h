// The client settings object: option flags and numbered settings that every process of the
// user sees at once. They live in a small file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /tmp, in "vnclient-<uid>", created private to the user; the
// variable VN_CLIENT_SHARED_STATE names another file), read and written whole under an
// exclusive lock so that processes never see half a change.
#pragma once

#include <string>

#include "com/com_object.h"
#include "vnclient/client_settings.h"

namespace vnclient::com {

class ClientSettings : public ComObject<ClientSettings, IClientSettings> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IClientSettings;
  ClientSettings();

  HRESULT GetOptionFlags(ULONG* flags) override;
  HRESULT SetOptionFlags(ULONG flags) override;
  HRESULT GetSetting(ULONG number, ULONG* value) override;
  HRESULT SetSetting(ULONG number, ULONG value) override;
  HRESULT ChangeOptionFlags(ULONG clear, ULONG set, ULONG* previous) override;

  // The file the settings are shared through.
  static std::string SharedStatePath();

 private:
  // Reads the state, lets change() edit it and writes it back when it returns true.
  template <class Change>
  HRESULT Access(Change change);
  std::string path_;
};

}  // namespace vnclient::com
