// Another client program recording a request for the add-in, for the tests that run it as a
// process of its own: vnclient_record_request <data folder> <request number> <store hex>
// <entry hex> <value> writes the request's key in the data folder's registry and posts the
// recorded-request notice through the desktop client's notification object, which
// VN_CLIENT_SHARED_STATE shares with the other processes. Exit code 0 when posted, else the
// step that failed.
#include <cstdlib>
#include <string>

#include "client_notice.h"
#include "platform/host_configuration.h"
#include "support/registry_keys.h"
#include "tools/vnshell/machine_setup.h"

namespace {

constexpr LONG kRecordedRequestNotice = 0x8000000;
constexpr DWORD kWaiting = 0xFFFFFFFF;
constexpr DWORD kRefreshFolder = 0x1;
constexpr const WCHAR* kRequestText = u"VnRequest:peer";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  if (vnhost::UseDataFolder(argv[1]) != ERROR_SUCCESS) return 3;
  const LONG request = std::atol(argv[2]);
  const LONG value = static_cast<LONG>(std::strtoul(argv[5], nullptr, 0));
  {
    const std::u16string section = u"VNCMS\\ExecResult\\" + vnshell::WindowsPath(argv[2]);
    VNClientRegistryKey key(section.c_str());
    if (key.WriteString(nullptr, kRequestText) != ERROR_SUCCESS) return 4;
    key.WriteString(u"StoreId", vnshell::WindowsPath(argv[3]).c_str());
    key.WriteString(u"EntryId", vnshell::WindowsPath(argv[4]).c_str());
    key.SetDword(u"Options", kRefreshFolder);
    key.SetDword(u"Time", kWaiting);
  }
  const int result = e2epeer::PostClientNotice(kRecordedRequestNotice, request, value, kRequestText);
  vnhost::UseDataFolder(nullptr);
  return result;
}
