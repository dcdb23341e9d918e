// The folder web view value (PR_FOLDER_WEBVIEWINFO) that tells Outlook to show a folder's
// home page, the per-store home-page settings under the client key, and the switches that
// turn home pages off.
//
// Value layout, little-endian, total length n + 48:
//   0 version (2), 4 type (1), 8 flags (bit 0: shown), 12..39 zero, 40 n = URL bytes with
//   the terminating zero, 44 the UTF-16 URL, 44 + n a zero dword.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi.h"
#include "server/folder_descriptor.h"

inline constexpr ULONG kWebViewVersion = 2;
inline constexpr ULONG kWebViewType = 1;
inline constexpr ULONG kWebViewFlagShown = 0x1;
inline constexpr size_t kWebViewFlagsOffset = 8;
inline constexpr size_t kWebViewUrlSizeOffset = 40;
inline constexpr size_t kWebViewUrlOffset = 44;
inline constexpr size_t kWebViewFixedBytes = 48;

// The value for a URL (none counts as empty) and the shown flag.
std::vector<BYTE> EncodeWebViewInfo(bool shown, std::u16string_view url);

// What a value written by Outlook says. A value shorter than 48 bytes, whose URL size does
// not fit inside it, or whose URL has no terminating zero within that size, says nothing
// (false): it is taken as empty.
bool DecodeWebViewInfo(const BYTE* data, size_t size, bool* shown, std::u16string* url);


// Option word bit that keeps the page from being generated.
inline constexpr ULONG kOptionNoHomePageGeneration = 0x100000;

// The store's settings: "VNCMS\WebView\<profile key>\<server id>" under the client key.
class WebViewSettings {
 public:
  WebViewSettings(std::u16string_view profileKey, ULONG serverId);
  // "RootUrl" (at most 260 characters); empty when unreadable.
  std::u16string ReadRootUrl();
  // "IsEnabled"; its default is 1, or 0 while the option word keeps generation off.
  DWORD ReadIsEnabled(ULONG optionWord2);
  LONG WriteRootUrl(std::u16string_view url);
  LONG WriteIsEnabled(DWORD enabled);
  LONG MarkDirty();
  const std::u16string& KeyPath() const { return path_; }

 private:
  std::u16string path_;  // relative to the client key
};

// The template folder override, "VNCMS\WebView" "DataFolder".
std::u16string ReadHomePageDataFolder();

// Whether the store shows home pages: its "IsEnabled" setting under the profile key and
// server id; 1 by default, or 0 while the option word keeps generation off.
int ReadStoreHomePagesEnabled(std::u16string_view profileKey, ULONG serverId);

// The generated page: the Work folder, a '\' and "Webvw_Server_%X.htm"; empty when the Work
// folder is not known or the path would exceed 259 characters.
std::u16string GetHomePagePath(ULONG serverId);
