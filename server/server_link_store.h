// What the server link (session, settings link, change channel, status notices) needs of
// the store object that embeds it, and of the open folders that change notices act on. The
// message store and its folders implement these; tests use small stand-ins.
#pragma once

#include "platform/mapi.h"

class AString;
class ClientSettingsLink;
class MAPILastError;
class StatusNotifier;
class StoreServerLink;

// Store flag bits the server link reads or sets.
inline constexpr ULONG kStoreFlagServerAttached = 0x1;
inline constexpr ULONG kStoreFlagTurnedOnClientBit0 = 0x20;
inline constexpr ULONG kStoreFlagRequiresServerObject = 0x20000;

// An open folder of the store, as a change notice acts on it.
class ServerChangeFolder {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The parent folder with a reference for the caller; MAPI_E_NOT_FOUND for a top folder.
  virtual HRESULT GetParentFolder(ServerChangeFolder** parent) = 0;
  // Queues a refreshed-folder note for the idle routine (child handle, value, note kind).
  virtual HRESULT AddRefreshedFolderNote(const char* childHandle, ULONG value, int kind) = 0;
  // The folder's count of subfolders goes up or down by `delta`.
  virtual HRESULT AdjustSubfolderCount(int delta) = 0;
  // Deletes the folder's cached object together with its directory entry.
  virtual HRESULT DeleteCachedObject() = 0;
  // Tells the folder's tables and MAPI that it changed.
  virtual HRESULT BroadcastChange(ULONG flags) = 0;

 protected:
  ~ServerChangeFolder() = default;
};

class ServerLinkStore {
 public:
  // The server id of the store's configuration (0 when none).
  virtual ULONG GetConfiguredServerId() = 0;
  // The window handle given at logon (may be stale or null).
  virtual HWND GetConfiguredWindow() = 0;
  virtual ULONG GetStoreFlags() = 0;
  virtual void SetStoreFlags(ULONG flags) = 0;
  // The thread that logged the store on.
  virtual DWORD GetOwnerThreadId() = 0;
  virtual MAPILastError& GetLastErrorRecord() = 0;
  virtual StatusNotifier& GetStatusNotifier() = 0;
  virtual StoreServerLink& GetServerLink() = 0;
  virtual ClientSettingsLink& GetClientSettingsLink() = 0;
  // The first open folder whose server handle text is `handle`, with a reference for the
  // caller; E_INVALIDARG for an empty text, MAPI_E_NOT_FOUND when none is open.
  virtual HRESULT FindFolderByHandle(const char* handle, ServerChangeFolder** folder) = 0;
  // A bulletin handle becomes its board's handle; other handles stay as they are.
  virtual HRESULT ResolveTopicUpdateContainer(AString& handle) = 0;

 protected:
  ~ServerLinkStore() = default;
};

// The open folder of a class code and object id (the handle text they make);
// E_INVALIDARG when either is 0.
HRESULT FindFolderByNumericHandle(ServerLinkStore& store, int classCode, ULONG objectId, ServerChangeFolder** folder);
