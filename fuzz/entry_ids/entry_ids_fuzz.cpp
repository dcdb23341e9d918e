// Entry identifiers any MAPI caller passes: taken as a caller's identifier (wrapped, short
// or long), their path read, numbered and turned into a parent path, a view-definition file
// name and child identifiers. The input is copied to a buffer of exactly its size, so any
// read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "server/entry_ids.h"
#include "support/data_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<BYTE> bytes(data, data + size);
  ProviderEntryId view;
  view.Set(static_cast<ULONG>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
  MAPIObjectStorePath path(view.copy);
  if (std::strlen(path.GetPath()) > kObjectPathMaxChars) abort();
  RecordNumberOfEntryId(view.copy);
  path.MakeParentPath();
  WCHAR file[kPathChars];
  if (SUCCEEDED(GetViewDefinitionFile(view.copy, file))) {
    // A file name taken from an identifier never leaves the view folder.
    for (const WCHAR* c = file; *c; ++c) {
      if (c[0] == u'.' && c[1] == u'.') abort();
    }
  }
  const BYTE uid[kEntryIdUidBytes] = {};
  BYTE child[kEntryIdBytes];
  for (ULONG type : {kObjectTypeAttachment, kObjectTypeRecipient}) {
    if (SUCCEEDED(BuildChildEntryId(uid, 1, type, path.GetPath(), child)) && child[kEntryIdBytes - 1] != 0) abort();
  }
  return 0;
}
