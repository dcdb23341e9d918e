// The store's link to its server: the server object of the desktop client's server map
// store found by the store's server id, the server's name and version, the login (with the
// online check and status notices) and the operations the store, folders and messages ask
// of the server.
#pragma once

#include <mutex>

#include "storekit/properties/last_error.h"
#include "platform/ole.h"
#include "support/lock_order.h"
#include "support/system_strings.h"

struct IItemCollection;
struct IItemObj;
struct IServerMapStore;
struct IServerObject;
class AString;
class ServerLinkStore;

inline constexpr UINT IDS_LOGIN_FAILED = 1177;
inline constexpr UINT IDS_AUTH_DATA_UNAVAILABLE = 1152;
inline constexpr UINT IDS_LOGIN_IN_PROGRESS = 1194;
inline constexpr UINT IDS_LINEAGE_INITIATE_ERROR = 1335;
inline constexpr UINT IDS_LINEAGE_FAILED = 1334;
inline constexpr const WCHAR* kLineageThrewText = u"LINEAGE QUERY THREW EXCEPTION";
inline constexpr const WCHAR* kLineageTempPrefix = u"VNC";
// The version a server is taken for until it reports its own.
inline constexpr ULONG kAssumedServerVersion = 0x40000;
// A failed login blocks the next attempts for this long.
inline constexpr __time64_t kLoginRetryBlockSeconds = 3;
// Custom class codes lie strictly between these.
inline constexpr int kLastBuiltInCodeRange = 32;
inline constexpr int kFirstNonCustomCode = 256;

class StoreServerLink {
 public:
  StoreServerLink() = default;
  StoreServerLink(const StoreServerLink&) = delete;
  StoreServerLink& operator=(const StoreServerLink&) = delete;
  ~StoreServerLink();

  // 0 with the server object; 1 without it when the store does not require it;
  // E_UNEXPECTED when it does.
  HRESULT Attach(ServerLinkStore* store);
  void Detach();
  // The server object with a reference; 1 when it existed, 0 when opened now.
  HRESULT GetServerObject(IServerObject** server);
  // 0 logged in now, 1 already; MAPI_E_USER_CANCEL, E_ACCESSDENIED, E_FAIL or another failure.
  HRESULT Login();
  HRESULT NewServerItem(const WCHAR* className, IItemObj** item);
  HRESULT NewQuery(IDispatch** query);
  HRESULT GetObjectMap(IServerMapStore** map);
  HRESULT CreatePostLoginHelper();
  int LoadSchemaOnExplorerLogon();
  // With outputs: 0 when the part of `url` before its last '/' begins the server's URL
  // (ignoring case); the rest is split at its first '\' into first and second. Without: 0
  // when the URLs are equal ignoring case. 1 otherwise; E_UNEXPECTED without a server.
  HRESULT MatchServerUrl(const WCHAR* url, AString* first, AString* second);
  // The base class code of a custom class code of this server; other codes unchanged.
  int ResolveCustomTypeCode(int code);
  // The containers above a collection item, from the top down to it, as a result set.
  HRESULT FetchLineage(IItemObj* item, IItemCollection** results);

  ULONG GetServerId() const { return serverId_; }
  ULONG GetServerVersion() const { return version_; }
  const WCHAR* GetServerName() { return name_.GetBstr(); }

 private:
  HRESULT RunPostLoginHelperIfOn();
  HRESULT LoginFailed(HRESULT result);

  OrderedMutex<LockLevel::kServerLink> mutex_;  // guards the server object slot and the failure time
  ULONG serverId_ = 0;
  ULONG version_ = kAssumedServerVersion;
  BString name_;
  IServerObject* server_ = nullptr;
  ServerLinkStore* store_ = nullptr;
  __time64_t lastFailedLogin_ = 0;
};

HRESULT CreateServerMapStore(IServerMapStore** mapStore);
// E_UNEXPECTED for server id 0.
HRESULT OpenServerObjectById(ULONG serverId, IServerObject** server);
HRESULT CreatePostLoginHelper(IServerObject* server);
int ReadExplorerLogonSchemaOption(IServerObject* server);
