// Entry identifiers any MAPI caller passes: taken as a caller's identifier (wrapped, short
// or long), their path read, numbered and turned into a parent path, a view-definition file
// name and child identifiers. The input is copied to a buffer of exactly its size, so any
// read past it is caught. The process's registry (in memory) holds the client's data
// location, so a view-definition name is taken all the way to its file path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/win32/registry/registry.h"
#include "storekit/properties/object_store_path.h"
#include "server/entry_ids.h"
#include "support/data_folders.h"

namespace {

constexpr WCHAR kLocationKey[] = u"SOFTWARE\\Halvik\\Vantorial Client\\Location";
constexpr WCHAR kDataLocationValue[] = u"Data.OLClient";
constexpr WCHAR kDataLocation[] = u"C:\\Fuzz\\Data";
constexpr WCHAR kViewFolder[] = u"C:\\Fuzz\\Data\\MAPIView\\";

// The in-memory registry with the data location the view-definition files are under.
bool StageRegistry() {
  if (vnhost::UseDataFolder(nullptr) != ERROR_SUCCESS) abort();
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    abort();
  const LONG set = RegSetValueExW(key, kDataLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kDataLocation),
                                  sizeof kDataLocation);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) abort();
  return true;
}

// A view-definition file is one plain name directly in the view folder.
void CheckViewFile(const WCHAR* file) {
  const std::u16string_view path(file);
  const std::u16string_view folder(kViewFolder);
  if (path.substr(0, folder.size()) != folder) abort();
  const std::u16string_view name = path.substr(folder.size());
  if (name.empty() || name.find_first_of(u"\\/:") != std::u16string_view::npos || name.find(u"..") != name.npos)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool staged = StageRegistry();
  (void)staged;
  const std::vector<BYTE> bytes(data, data + size);
  ProviderEntryId view;
  view.Set(static_cast<ULONG>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
  MAPIObjectStorePath path(view.copy);
  if (std::strlen(path.GetPath()) > kObjectPathMaxChars) abort();
  RecordNumberOfEntryId(view.copy);
  path.MakeParentPath();
  WCHAR file[kPathChars];
  if (SUCCEEDED(GetViewDefinitionFile(view.copy, file))) CheckViewFile(file);
  const BYTE uid[kEntryIdUidBytes] = {};
  BYTE child[kEntryIdBytes];
  for (ULONG type : {kObjectTypeAttachment, kObjectTypeRecipient}) {
    if (SUCCEEDED(BuildChildEntryId(uid, 1, type, path.GetPath(), child)) && child[kEntryIdBytes - 1] != 0) abort();
  }
  return 0;
}
