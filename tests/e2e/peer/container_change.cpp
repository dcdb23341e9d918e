// Another client program whose user changed a server container, for the tests that run it as a
// process of its own: vnclient_container_change <data folder> <flags> <value> <url> posts the
// container-changed notice (the url: server url, container handle, '\', child handle) through
// the desktop client's notification object, which VN_CLIENT_SHARED_STATE shares with the other
// processes. Exit code 0 when posted, else the step that failed.
#include <cstdlib>
#include <string>

#include "client_notice.h"
#include "platform/host_configuration.h"
#include "platform/win32/kernel/utf.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  if (vnhost::UseDataFolder(argv[1]) != ERROR_SUCCESS) return 3;
  const LONG flags = static_cast<LONG>(std::strtol(argv[2], nullptr, 0));
  const LONG value = static_cast<LONG>(std::strtoul(argv[3], nullptr, 0));
  const std::u16string url = vnp::Utf8ToUtf16(argv[4]);
  const int result = e2epeer::PostClientNotice(vnclient::kNoticeContainerChanged, flags, value, url.c_str());
  vnhost::UseDataFolder(nullptr);
  return result;
}
