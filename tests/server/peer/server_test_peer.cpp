// Another program of the desktop client's user, started for real by the server link tests:
//   server_test_peer online-check <delay ms> up|down   runs an online check whose network
//       test takes that long and finds the network up or down; exits with 0 online, 1 the
//       check answered MAPI_E_USER_CANCEL, 2 another result
//   server_test_peer remove <object id>                removes a server object
//   server_test_peer add <container id> <name>         adds a document to a container
//   server_test_peer add-many <container id> <count> <prefix>
//                                                       adds that many, named "<prefix> <n>"
//   server_test_peer rename <object id> <name>         renames a server object
// It shares the client's state and notices with its parent through VN_CLIENT_SHARED_STATE.
#include <cstdlib>
#include <optional>
#include <string>

#include "com/client_runtime.h"
#include "platform/mapi/base/errors.h"
#include "platform/win32.h"
#include "server/online_check.h"
#include "support/core_link.h"
#include "vnclient/client_settings.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "vnclient/status.h"

namespace {

constexpr int kOnline = 0;
constexpr int kCancelled = 1;
constexpr int kOther = 2;
constexpr int kUsage = 64;

int OnlineCheck(int delayMs, bool networkUp) {
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kOnlineTest,
                               {networkUp ? 0L : 1L, 0, 1, delayMs});
  IClientSettings* settings = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ClientSettings, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSettings,
                              reinterpret_cast<void**>(&settings))))
    return kOther;
  const HRESULT hr = RunOnlineCheck(VnsupGetResourceModule(), IDS_STORE_TITLE, settings, nullptr);
  settings->Release();
  if (hr == S_OK) return kOnline;
  return hr == MAPI_E_USER_CANCEL ? kCancelled : kOther;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kUsage;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  vnclient::RegisterClientClasses();
  const std::string mode = argv[1];
  auto& model = vnclient::com::ClientRuntime::Get().Model();
  if (mode == "online-check" && argc == 4) return OnlineCheck(std::atoi(argv[2]), std::string(argv[3]) == "up");
  if (mode == "remove" && argc == 3) return model.Remove(static_cast<uint32_t>(std::atoi(argv[2]))).ok() ? 0 : kOther;
  if (mode == "add" && argc == 4) {
    vnclient::model::ServerItem draft;
    draft.classCode = vnclient::model::kClassDocument;
    draft.name = argv[3];
    return model.Create(draft, static_cast<uint32_t>(std::atoi(argv[2]))).ok() ? 0 : kOther;
  }
  if (mode == "add-many" && argc == 5) {
    for (int n = 1; n <= std::atoi(argv[3]); ++n) {
      vnclient::model::ServerItem draft;
      draft.classCode = vnclient::model::kClassDocument;
      draft.name = std::string(argv[4]) + " " + std::to_string(n);
      if (!model.Create(draft, static_cast<uint32_t>(std::atoi(argv[2]))).ok()) return kOther;
    }
    return 0;
  }
  if (mode == "rename" && argc == 4) {
    std::optional<vnclient::model::ServerItem> item = model.Get(static_cast<uint32_t>(std::atoi(argv[2])));
    if (!item) return kOther;
    item->name = argv[3];
    return model.Update(*item).ok() ? 0 : kOther;
  }
  return kUsage;
}
