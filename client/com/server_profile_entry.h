// The profile entries of a server's record in the server map: what a mail program keeps
// there for one of its profiles, as named items with a label, a value, a path and flags.
// An entry object works on a copy of the committed items between Prepare and Commit; the
// item objects it hands out belong to that copy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace vnclient::com {

class ServerProfileItem : public ComObject<ServerProfileItem, IServerProfileItem> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IServerProfileItem;
  explicit ServerProfileItem(std::shared_ptr<sim::ProfileItem> item) : item_(std::move(item)) {}

  HRESULT GetLabel(BSTR* label) override;
  HRESULT SetLabel(BSTR label) override;
  HRESULT GetValue(BSTR* value) override;
  HRESULT SetValue(BSTR value) override;
  HRESULT GetPath(BSTR* path) override;
  HRESULT SetPath(BSTR path) override;
  HRESULT GetFlags(ULONG* flags) override;
  HRESULT SetFlags(ULONG flags) override;

 private:
  std::shared_ptr<sim::ProfileItem> item_;
};

class ServerProfileEntry : public ComObject<ServerProfileEntry, IServerProfileEntry> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IServerProfileEntry;
  ServerProfileEntry(uint32_t serverId, std::string profileKey)
      : serverId_(serverId), profileKey_(std::move(profileKey)) {}

  HRESULT Prepare() override;
  HRESULT FindItem(BSTR name, IServerProfileItem** item) override;
  HRESULT AddItem(BSTR name, IServerProfileItem** item) override;
  HRESULT Commit() override;

 private:
  const uint32_t serverId_;
  const std::string profileKey_;
  bool prepared_ = false;
  std::vector<std::shared_ptr<sim::ProfileItem>> working_;
};

}  // namespace vnclient::com
