/*
 * Converts a home page setting (a shown flag and a UTF-16 URL) to and from a byte block, and keeps
 * the settings for each profile and server in the registry. EncodeWebViewInfo and
 * DecodeWebViewInfo share the header's offsets and the two DWORD helpers, so a layout change must
 * reach both. WebViewSettings builds its key path once, in the constructor, and its readers and
 * writers each open that key anew. The functions after it read the section's own key, reduce the
 * enabled value to 0 or 1, and build a page's file path.
 */
#include "messages/folder_home_page_value.h"

#include <cstdio>
#include <cstring>

#include "provider/global_options.h"
#include "support/registry_keys.h"
#include "support/support_core.h"

namespace {

constexpr size_t kRootUrlChars = 261;
constexpr const WCHAR* kWebViewSection = u"VNCMS\\WebView";
constexpr size_t kMaxPagePathChars = 259;

// Writes the low byte first whatever the host's byte order: 0x102 becomes 02 01 00 00. The index
// is not checked, so the caller sizes the vector to at least offset + 4 bytes.
void PutDword(std::vector<BYTE>& bytes, size_t offset, ULONG value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

ULONG GetDword(const BYTE* bytes, size_t offset) {
  ULONG value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

std::vector<BYTE> EncodeWebViewInfo(bool shown, std::u16string_view url) {
  // The size counts the terminator: a URL of 3 characters takes 8 bytes and an empty one 2. The
  // loop below writes only the characters, because the zero-filled vector already holds the
  // terminator.
  const size_t urlBytes = (url.size() + 1) * sizeof(char16_t);
  std::vector<BYTE> bytes(urlBytes + kWebViewFixedBytes, 0);
  PutDword(bytes, 0, kWebViewVersion);
  PutDword(bytes, 4, kWebViewType);
  PutDword(bytes, kWebViewFlagsOffset, shown ? kWebViewFlagShown : 0);
  PutDword(bytes, kWebViewUrlSizeOffset, static_cast<ULONG>(urlBytes));
  for (size_t i = 0; i < url.size(); ++i) {
    bytes[kWebViewUrlOffset + 2 * i] = static_cast<BYTE>(url[i]);
    bytes[kWebViewUrlOffset + 2 * i + 1] = static_cast<BYTE>(url[i] >> 8);
  }
  return bytes;
}

bool DecodeWebViewInfo(const BYTE* data, size_t size, bool* shown, std::u16string* url) {
  *shown = false;
  url->clear();
  if (!data || size < kWebViewFixedBytes) return false;
  const size_t urlBytes = GetDword(data, kWebViewUrlSizeOffset);
  // The stored length is compared by subtraction, since adding the offset to a very large length
  // could wrap where size_t has 32 bits.
  if (urlBytes > size - kWebViewUrlOffset) return false;
  std::u16string text;
  bool terminated = false;
  // Both bytes of a character must lie inside the stored length, so an odd last byte is ignored: a
  // length of 5 reads at 0 and 2.
  for (size_t at = 0; at + 1 < urlBytes; at += 2) {
    const char16_t c = static_cast<char16_t>(data[kWebViewUrlOffset + at] | (data[kWebViewUrlOffset + at + 1] << 8));
    if (c == 0) {
      terminated = true;
      break;
    }
    text += c;
  }
  // Text without a zero inside its stored length is refused. The outputs are set only after this
  // point, so a failed decode leaves them false and empty.
  if (!terminated) return false;
  *shown = (GetDword(data, kWebViewFlagsOffset) & kWebViewFlagShown) != 0;
  *url = std::move(text);
  return true;
}

WebViewSettings::WebViewSettings(std::u16string_view profileKey, ULONG serverId) {
  char id[16];
  // The id is printed as signed, so 0xFFFFFFFF names the key "-1", while GetHomePagePath prints
  // the same id in hexadecimal.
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
  return key.QueryDword(u"IsEnabled", (optionWord2 & kOptionNoHomePageGeneration) ? 0 : 1);
}

LONG WebViewSettings::WriteRootUrl(std::u16string_view url) {
  VNClientRegistryKey key(path_.c_str());
  // A view need not end in a zero, so the text is copied to get a terminated string.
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
  std::snprintf(name, sizeof name, "Webvw_Server_%X.htm", static_cast<unsigned>(serverId));
  path += Ascii(name);
  // 259 characters and the terminator fill MAX_PATH (260) exactly; a longer path is given up, not
  // cut.
  if (path.size() > kMaxPagePathChars) return {};
  return path;
}
