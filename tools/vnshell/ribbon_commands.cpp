#include "tools/vnshell/ribbon_commands.h"

#include "tools/vnshell/console_text.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/host.h"

namespace vnshell {
namespace {

constexpr char kRibbon[] = "ribbon";
constexpr char kPress[] = "press";
constexpr char kCheck[] = "check";
constexpr char kOn[] = "on";
constexpr char kOff[] = "off";

// The action on the first add-in ribbon that has the control.
HRESULT Act(vnoutlook::AddinHost& host, const std::vector<std::string>& command) {
  if (command[0] == kRibbon) return S_OK;
  const std::u16string id = Utf16(command[1]);
  HRESULT hr = E_INVALIDARG;
  for (const vnoutlook::AddinRecord& addin : host.Addins()) {
    vnoutlook::Ribbon* ribbon = host.FindRibbon(addin.progId, vnoutlook::kExplorerRibbonId);
    if (ribbon == nullptr) continue;
    hr = command[0] == kPress ? ribbon->Press(id) : ribbon->Check(id, command[2] == kOn);
    if (hr != E_INVALIDARG) return hr;
  }
  return hr;
}

}  // namespace

bool IsRibbonCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const std::string& name = arguments[0];
  return (name == kRibbon && arguments.size() == 1) || (name == kPress && arguments.size() == 2) ||
         (name == kCheck && arguments.size() == 3 && (arguments[2] == kOn || arguments[2] == kOff));
}

HRESULT RunRibbonCommand(ShellSession& session, const std::vector<std::string>& command,
                         std::vector<std::u16string>* lines) {
  if (!IsRibbonCommand(command) || lines == nullptr) return E_INVALIDARG;
  HRESULT hr = E_UNEXPECTED;
  session.RunOnUiThread([&] {
    vnoutlook::AddinHost* host = session.Outlook().Addins();
    if (host == nullptr) return;
    hr = Act(*host, command);
    *lines = host->Describe();
    for (const vnoutlook::AddinRecord& addin : host->Addins()) {
      const vnoutlook::Ribbon* ribbon = host->FindRibbon(addin.progId, vnoutlook::kExplorerRibbonId);
      if (ribbon == nullptr) continue;
      for (const std::u16string& line : ribbon->Describe()) lines->push_back(line);
    }
    if (host->Addins().empty()) lines->push_back(u"no add-in is named in Outlook's add-in keys");
  });
  return hr;
}

}  // namespace vnshell
