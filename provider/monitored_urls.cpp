/*
 * Maintains a profile's list of watched servers in the registry, together with the mail folder and
 * the server's inbox entry. UpdateMonitoredUrl sees to the folder and the inbox entry first, then
 * looks the server up by its record key and appends or removes it. MonitoredUrlList stores nothing
 * but the key path and opens the registry anew in each operation. One update works from the count
 * it read at its start, so it relies on nobody else changing the list meanwhile.
 */
#include "provider/monitored_urls.h"

#include <string>

#include "platform/win32/kernel/printf.h"
#include "state/profile_key.h"
#include "store/service_config.h"
#include "provider/service_map_records.h"
#include "state/service_settings.h"
#include "support/data_folders.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "support/system_strings.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kCountValue = u"Count";
constexpr const WCHAR* kNameValue = u"Name";
constexpr const WCHAR* kHandleValue = u"Handle";
constexpr DWORD kUrlChars = 2084;
constexpr DWORD kNameChars = 260;
constexpr size_t kServiceTextChars = 32;

std::u16string EntryName(DWORD number) {
  WCHAR name[kServiceTextChars];
  // Number 3 gives "URL-3"; the largest DWORD gives 14 characters, well within the buffer.
  swprintf(name, kServiceTextChars, u"URL-%u", number);
  return name;
}

class MonitoredUrlList {
 public:
  explicit MonitoredUrlList(const char* profileKey) {
    path_ = u"VNCXP\\";
    // Widened through unsigned char: where char is signed, byte 0xE9 would otherwise become 0xFFE9
    // instead of 0x00E9.
    for (const char* c = profileKey; *c; ++c) path_.push_back(static_cast<unsigned char>(*c));
    path_ += u"\\MonitoredURLs";
  }

  DWORD Count() {
    VNClientRegistryKey list(path_.c_str());
    // A missing count reads as 0, and a stored 5000 is walked as 1024.
    return std::min(list.QueryDword(kCountValue, 0), kMaxMonitoredUrls);
  }
  void SetCount(DWORD count) {
    VNClientRegistryKey list(path_.c_str());
    list.SetDword(kCountValue, count);
  }
  DWORD Handle(DWORD number) {
    const std::u16string entry = EntryPath(number);
    VNClientRegistryKey key(entry.c_str());
    return key.QueryDword(kHandleValue, 0);
  }
  void Write(DWORD number, const WCHAR* url, const WCHAR* name, DWORD handle) {
    const std::u16string entry = EntryPath(number);
    VNClientRegistryKey key(entry.c_str());
    // A null value name addresses the key's default value, where the URL is kept.
    key.WriteString(nullptr, url);
    key.WriteString(kNameValue, name);
    key.SetDword(kHandleValue, handle);
  }
  // Entry `from` takes the place of entry `to`.
  void Move(DWORD from, DWORD to) {
    // Zeroed so that a value missing from the source entry is written as empty text.
    WCHAR url[kUrlChars] = {};
    WCHAR name[kNameChars] = {};
    DWORD handle = 0;
    {
      const std::u16string entry = EntryPath(from);
      VNClientRegistryKey key(entry.c_str());
      key.QueryString(nullptr, url, kUrlChars);
      key.QueryString(kNameValue, name, kNameChars);
      handle = key.QueryDword(kHandleValue, 0);
    }
    // The target goes first so that nothing of its old content survives. The source entry stays in
    // place; the caller deletes the last one after the final move.
    Delete(to);
    Write(to, url, name, handle);
  }
  void Delete(DWORD number) {
    VNClientRegistryKey list(path_.c_str());
    list.DeleteSubKey(EntryName(number).c_str());
  }

 private:
  std::u16string EntryPath(DWORD number) const { return path_ + u"\\" + EntryName(number); }

  std::u16string path_;
};

}  // namespace

HRESULT CreateMailFolder() {
  WCHAR folder[kPathChars] = {};
  GetSupportCore().GetWorkFolder(folder);
  const size_t length = wcslen(folder);
  // Leaves room for a backslash, "MAIL" and the terminating zero, since wcscat checks no bounds.
  if (length == 0 || length + 1 + wcslen(kMailFolderName) >= kPathChars) return E_FAIL;
  if (folder[length - 1] != u'\\') wcscat(folder, u"\\");
  wcscat(folder, kMailFolderName);
  if (CreateDirectoryW(folder, nullptr)) return S_OK;
  return GetLastError() == ERROR_ALREADY_EXISTS ? S_FALSE : E_FAIL;
}

void UpdateMonitoredUrl(ServiceConfig* config, IProviderAdmin* providerAdmin, bool add) {
  char profileKey[kProfileKeyChars];
  HeldRef<IServerObject> server;
  // Nothing has been changed up to here, so a missing profile key or server leaves folder, inbox
  // entry and list as they were.
  if (FAILED(MakeProfileKeyFromProviderAdmin(providerAdmin, profileKey)) || FAILED(config->OpenServerObject(server.out())))
    return;
  CreateMailFolder();
  WCHAR serviceText[kServiceTextChars];
  // Server id 26 gives "VNCMS_1A".
  swprintf(serviceText, kServiceTextChars, u"VNCMS_%X", config->GetServerId());
  EnsureServerInboxEntry(profileKey, server.get(), serviceText, add ? GetSettingRedirectInboundMail() : kInboxModeClear);

  ULONG handle = 0;
  server->GetRecordKey(&handle);
  MonitoredUrlList list(profileKey);
  const DWORD count = list.Count();
  // The value count means "not found", as valid entries run from 0 to count - 1.
  DWORD match = count;
  for (DWORD i = 0; i < count && match == count; ++i)
    if (list.Handle(i) == handle) match = i;
  if (add) {
    if (match != count) return;  // already listed
    BString url, name;
    server->GetUrl(url.Receive());
    server->GetName(name.Receive());
    list.Write(count, url.GetText() ? url.GetText() : u"", name.GetText() ? name.GetText() : u"", handle);
    // Raised after the entry is written, so a reader does not count an entry that is not there
    // yet.
    list.SetCount(count + 1);
    return;
  }
  if (match == count) {
    list.SetCount(count);
    return;
  }
  // The later entries move up one place, so readers find the list numbered from 0.
  for (DWORD i = match; i + 1 < count; ++i) list.Move(i + 1, i);
  // With count 4 and match 1, entry 2 has moved to 1 and 3 to 2; URL-3 is now a duplicate and
  // goes, and the count becomes 3.
  list.Delete(count - 1);
  list.SetCount(count - 1);
}
