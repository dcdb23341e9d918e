// What the scripted user actions reach of a running host: its application (with the
// explorer and the inspectors) and its core. Used on the user-interface thread only.
#pragma once

#include "object_model/application.h"
#include "vnoutlook/host.h"

namespace vnoutlook {

class ExpandedFolders;

struct HostAccess {
  // Null when the host does not run.
  static Application* App(Host& host);
  static HostCorePtr Core(Host& host);
  static ExpandedFolders* Expanded(Host& host);
};

}  // namespace vnoutlook
