// What the object model shares with its host: the Outlook version played and the MAPI
// session while the host runs. Objects handed out keep the core; after the host stopped
// their members answer RPC_E_DISCONNECTED, as a gone server's proxies do.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi.h"

namespace vnoutlook {

using Bytes = std::vector<BYTE>;

class HostCore {
 public:
  explicit HostCore(unsigned major) : major_(major) {}
  ~HostCore() { Detach(); }
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  unsigned Major() const { return major_; }
  // A new reference to the session, or null once the host stopped.
  LPMAPISESSION Session();
  void Attach(LPMAPISESSION session);  // takes a reference of its own
  bool Attached();
  void Detach();  // also lets the custom icons go

  // The picture Folder.SetCustomIcon set on the folder (by its hexadecimal entry
  // identifier), held until the host stops; null (none) clears it.
  void SetCustomIcon(const std::u16string& folderHex, IUnknown* picture);
  // AddRef'd, or null.
  IUnknown* CustomIcon(const std::u16string& folderHex);
  std::vector<std::u16string> FoldersWithIcons();

 private:
  const unsigned major_;
  std::mutex lock_;
  LPMAPISESSION session_ = nullptr;
  std::map<std::u16string, IUnknown*> icons_;
};
using HostCorePtr = std::shared_ptr<HostCore>;

// A reference released at scope end.
template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  explicit Held(T* taken) : p(taken) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
};

// The wrapped entry identifier of the session's default store (PR_DEFAULT_STORE in the
// message-store table); MAPI_E_NOT_FOUND when the profile has none.
HRESULT DefaultStoreId(IMAPISession* session, Bytes* storeId);

}  // namespace vnoutlook
