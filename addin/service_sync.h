// The profile's "VNCMS" message services kept in step with the servers mapped in the
// desktop client: services of servers that are gone are deleted with their store folders,
// services that must be rebuilt are made anew, and mapped servers without a service get
// one. Runs through the add-in's own MAPI session and MAPI's service administration.
#pragma once

#include "addin/mapi_logon_session.h"
#include "platform/mapi.h"
#include "support/object_lists.h"

inline constexpr const WCHAR* kVncmsServiceName = u"VNCMS";
inline constexpr const char* kVncmsServiceNameA = "VNCMS";
inline constexpr const WCHAR* kVncmsServiceDisplayName = u"Vantorial";
inline constexpr const WCHAR* kServerMapsSection = u"VNCMS\\ServerMaps";
inline constexpr const WCHAR* kStoreRecordKeysSection = u"VNCMS\\StoreRecordKeys";
// The services and ids one pass looks at.
inline constexpr ULONG kMaxPassServices = 128;
// The store record key value: at most this many characters.
inline constexpr size_t kStoreRecordKeyChars = 80;

// The provider's configuration properties of a new service.
inline constexpr ULONG PR_VNCMS_CONFIGURED = PROP_TAG(PT_BOOLEAN, 0x660A);
inline constexpr ULONG PR_VNCMS_SERVER_NAME_W = PROP_TAG(PT_UNICODE, 0x660D);
inline constexpr ULONG PR_VNCMS_SERVER_ID = PROP_TAG(PT_LONG, 0x660C);

struct MsgStoreUid {
  MAPIUID uid{};
  HRESULT configResult = S_OK;  // 0 for a service the pass found in the profile
  ULONG serverId = 0;
};

// One pass over the profile's "VNCMS" services.
class VnMsgStores {
 public:
  explicit VnMsgStores(MapiLogonSession& session);
  virtual ~VnMsgStores();
  VnMsgStores(const VnMsgStores&) = delete;
  VnMsgStores& operator=(const VnMsgStores&) = delete;

  // Visits the first 128 "VNCMS" services (by the Unicode name, else the narrow one) and
  // calls OnService for each: the last step's result. E_UNEXPECTED without administration.
  virtual HRESULT Run();
  virtual HRESULT OnService(const MAPIUID& uid, ULONG serverId, bool known);

  // Creates and configures a service for the server (deleted again when its configuration
  // fails); its UID to *uid when asked.
  HRESULT CreateService(ULONG serverId, MAPIUID* uid);
  // Deletes the service with flag 0x4 (removal) or 0x8 (re-creation) set meanwhile; when it
  // went, its "ServerMaps" value and its store folder too. DeleteMsgService's result.
  HRESULT DeleteService(const MAPIUID& uid, ULONG serverId, bool removal);

  const CppObjList<MsgStoreUid>& Records() const { return records_; }

 protected:
  HRESULT ConfigureVnService(const MAPIUID& uid, ULONG serverId);
  bool ListId(ULONG serverId);
  bool Listed(ULONG serverId) const;

  MapiLogonSession& session_;
  IMsgServiceAdmin* admin_ = nullptr;
  CppObjList<MsgStoreUid> records_;
  ULONG ids_[kMaxPassServices] = {};
  ULONG idCount_ = 0;

 private:
  HRESULT VisitService(const MAPIUID& uid);
  HRESULT AddRecord(const MAPIUID& uid, HRESULT configResult, ULONG serverId);
};

class VnMsgStoresRemove final : public VnMsgStores {
 public:
  using VnMsgStores::VnMsgStores;
  HRESULT OnService(const MAPIUID& uid, ULONG serverId, bool known) override;
};

class VnMsgStoresUpgrade final : public VnMsgStores {
 public:
  using VnMsgStores::VnMsgStores;
  HRESULT Run() override;
  HRESULT OnService(const MAPIUID& uid, ULONG serverId, bool known) override;
};

class VnMsgStoresAdd final : public VnMsgStores {
 public:
  using VnMsgStores::VnMsgStores;
  HRESULT Run() override;
  HRESULT OnService(const MAPIUID& uid, ULONG serverId, bool known) override;
};

// Remove, Upgrade and Add, each a fresh pass; 0. When the server map cannot be read, the
// Remove and Upgrade passes are skipped: a server the map cannot list is not a server gone.
HRESULT SyncVnServices(MapiLogonSession& session);

// The provider's display name "<title> - <server> [ID <hex>]": with "[ID " the id that
// follows (known when the map has that server), 0; else the server named after the first
// '-' looked up in the map by name (never known): 0, E_INVALIDARG without a '-', E_FAIL
// when the map cannot be opened.
HRESULT ParseServerIdFromDisplayName(const char* displayName, ULONG* serverId, bool* known);

// Sets or clears bits of the provider's service flags through its exports; nothing when the
// provider library is missing.
void SetProviderServiceFlag(ULONG bits, bool set);
