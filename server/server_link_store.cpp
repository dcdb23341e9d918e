/*
 * Finds an open folder from a class code and object id by formatting them as handle text and
 * searching the store for that text.
 */
#include "server/server_link_store.h"

#include "server/object_handles.h"
#include "support/narrow_strings.h"

namespace {

// "-" and an unsigned 32-bit number in decimal, with the terminating zero.
constexpr size_t kHandleNumberChars = 12;

}  // namespace

HRESULT FindFolderByNumericHandle(ServerLinkStore& store, int classCode, ULONG objectId, ServerChangeFolder** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  // Zero in either part is refused before any text is made, with *folder already null.
  if (classCode == 0 || objectId == 0) return E_INVALIDARG;
  VNXITEM_NumericHandleOfCustomClass numeric(classCode, objectId);
  WCHAR text[VNXID_Unescaped::kCachedChars + kHandleNumberChars] = {};
  numeric.FormatHandleText(text, static_cast<int>(sizeof text / sizeof text[0]));
  AString handle;
  if (!handle.AssignWide(text)) return E_OUTOFMEMORY;
  return store.FindFolderByHandle(handle.GetTextOrEmpty(), folder);
}
