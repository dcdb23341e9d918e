/*
 * Keeps the per-store home-page settings in the registry and works out where a store's generated
 * page lies. WebViewSettings builds its key path once from the profile key and server id; each
 * method then makes its own key object from that path, so nothing read is cached between calls.
 * Failed reads come back as empty strings, while writes return the registry's code for the caller
 * to check.
 */
#include "folders/folder_home_page_value.h"

#include <cstdio>
#include <cstring>

#include "state/global_options.h"
#include "support/registry_keys.h"
#include "support/support_core.h"

namespace {

// 260 characters and the terminating zero.
constexpr size_t kRootUrlChars = 261;
constexpr const WCHAR* kWebViewSection = u"VNCMS\\WebView";
constexpr size_t kMaxPagePathChars = 259;

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

WebViewSettings::WebViewSettings(std::u16string_view profileKey, ULONG serverId) {
  char id[16];
  // The id is printed as signed, so 0xFFFFFFFF becomes "-1"; the longest text, "-2147483648",
  // still fits the 16 bytes.
  std::snprintf(id, sizeof id, "%d", static_cast<int>(serverId));
  path_ = std::u16string(kWebViewSection) + u"\\" + std::u16string(profileKey) + u"\\" + Ascii(id);
}

std::u16string WebViewSettings::ReadRootUrl() {
  VNClientRegistryKey key(path_.c_str());
  WCHAR buffer[kRootUrlChars] = {0};
  if (key.QueryString(u"RootUrl", buffer, kRootUrlChars) != ERROR_SUCCESS) return {};
  return buffer;
}

DWORD WebViewSettings::ReadIsEnabled(ULONG optionWord2) {
  VNClientRegistryKey key(path_.c_str());
  // The option only picks the default, so a stored "IsEnabled" wins over it.
  return key.QueryDword(u"IsEnabled", (optionWord2 & kOptionNoHomePageGeneration) ? 0 : 1);
}

LONG WebViewSettings::WriteRootUrl(std::u16string_view url) {
  VNClientRegistryKey key(path_.c_str());
  const std::u16string text(url);
  return key.WriteString(u"RootUrl", text.c_str());
}

LONG WebViewSettings::WriteIsEnabled(DWORD enabled) {
  VNClientRegistryKey key(path_.c_str());
  return key.SetDword(u"IsEnabled", enabled);
}

LONG WebViewSettings::MarkDirty() {
  VNClientRegistryKey key(path_.c_str());
  return key.SetDword(u"IsDirty", 1);
}

std::u16string ReadHomePageDataFolder() {
  VNClientRegistryKey key(kWebViewSection);
  WCHAR buffer[kRootUrlChars] = {0};
  if (key.QueryString(u"DataFolder", buffer, kRootUrlChars) != ERROR_SUCCESS) return {};
  return buffer;
}

int ReadStoreHomePagesEnabled(std::u16string_view profileKey, ULONG serverId) {
  WebViewSettings settings(profileKey, serverId);
  return settings.ReadIsEnabled(CurrentOptions()->OptionWord2) ? 1 : 0;
}

std::u16string GetHomePagePath(ULONG serverId) {
  WCHAR work[MAX_PATH] = {0};
  if (!GetSupportCore().GetWorkFolder(work) || !work[0]) return {};
  std::u16string path = work;
  if (path.back() != u'\\') path += u'\\';
  char name[32];
  // Here the id is unsigned hexadecimal, unlike in the settings path: 255 gives
  // "Webvw_Server_FF.htm".
  std::snprintf(name, sizeof name, "Webvw_Server_%X.htm", static_cast<unsigned>(serverId));
  path += Ascii(name);
  if (path.size() > kMaxPagePathChars) return {};
  return path;
}
