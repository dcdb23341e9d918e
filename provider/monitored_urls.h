// The list of servers a profile's mail programs watch: "VNCXP\<profile key>\MonitoredURLs"
// of the client key, with "Count" and the entries "URL-0" to "URL-<Count-1>" (the server's
// URL as default value, "Name", and "Handle", its record key). A service adds its server
// when it is created or configured and takes it out when it is deleted; the server's
// "Inbox" item in the server map follows.
#pragma once

#include "platform/mapi.h"

class ServiceConfig;

// Entries read at most; a larger "Count" is another program's fault, not a list to walk.
inline constexpr DWORD kMaxMonitoredUrls = 1024;
inline constexpr const WCHAR* kMailFolderName = u"MAIL";

// Adds the configured server when it is not listed, or removes its first listing (the
// entries after it move up, so the list stays numbered from 0).
void UpdateMonitoredUrl(ServiceConfig* config, IProviderAdmin* providerAdmin, bool add);
// The folder "MAIL" in the Work location: 0 created, 1 it existed, E_FAIL.
HRESULT CreateMailFolder();
