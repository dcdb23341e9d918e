// The server as the desktop client reads it, fresh, not as the store's local copies hold it:
// a document's versions, size and lock, and a container's contents. What the demo shows after
// an upload or a check-in comes from here, so that it is what the server has. Called on a
// thread where COM is initialised (vnshell's main thread).
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

namespace vnshell {

// A server folder's handle text ("Collection-13"), a provider property.
inline constexpr ULONG kFolderHandleTag = PROP_TAG(PT_UNICODE, 0x6612);

struct ServerDocument {
  std::u16string name;
  LONG versions = 0;  // the older versions and the current one
  LONG size = -1;     // the current content's bytes
  bool locked = false;
  std::u16string lockOwner;  // empty when not locked
};

struct ServerChild {
  std::u16string handle;
  std::u16string name;
  std::u16string className;
  LONG size = -1;
};

// The item of the handle fetched from the server; its failure otherwise.
HRESULT ReadServerDocument(const std::u16string& handle, ServerDocument* document);
// The container's contents the user may read, in the server's order, fetched from the server.
HRESULT ListServerContainer(const std::u16string& handle, std::vector<ServerChild>* children);
// The handle text of a folder of the server's store; empty when it has none.
std::u16string FolderHandle(IMAPIFolder* folder);

// "Document-100: 3 versions, 1204 bytes, not locked" / "..., locked by <owner>".
std::string ServerDocumentText(const std::u16string& handle, const ServerDocument& document);

}  // namespace vnshell
