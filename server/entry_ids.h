// The provider's entry identifier: 152 bytes naming one object of one store (flags, the
// store's 16-byte UID, kind 1 and the object's lower-case path in the local cache), so that
// every identifier turns back into its object without a lookup table. Builds identifiers,
// takes identifiers callers pass in, and names the view-definition file of a view identifier.
#pragma once

#include "storekit/properties/object_store_path.h"
#include "platform/win32/kernel/types.h"

inline constexpr size_t kEntryIdFlagsOffset = 0;
inline constexpr size_t kEntryIdUidOffset = 4;
inline constexpr size_t kEntryIdKindOffset = 20;
inline constexpr size_t kEntryIdUidBytes = 16;
inline constexpr LONG kEntryIdKindProvider = 1;

// The path of the store itself and of a store's root folder.
inline constexpr const char* kStorePath = "vncms.prp";
inline constexpr const char* kRootFolderPath = "0.fld";
// The view definitions folder below the client's data location, and their extension.
inline constexpr const WCHAR* kViewDefinitionFolder = u"MAPIView";
inline constexpr const char* kViewDefinitionExtension = ".vdm";

// Zeroes the output, writes the UID and kind 1, then the path lower-cased: 0; E_HANDLE for
// a path of 128 or more characters (the output keeps its header and an empty path).
HRESULT BuildEntryId(const char* path, const BYTE* uid, BYTE* entryId);
// The identifier of attachment (object type 7, ".att") or recipient (6, ".rcp") number
// `ownNumber` of the message at `messagePath`: the combined number, "-", the message path
// without its extension. E_INVALIDARG for another type; E_HANDLE when the message path has
// no '.', does not start with its number, either number does not fit its 16 bits, or the
// path is too long.
HRESULT BuildChildEntryId(const BYTE* uid, ULONG ownNumber, ULONG objectType, const char* messagePath,
                          BYTE* entryId);
// The path of a new object numbered `number` below `folderPath`: "n-" and the folder path
// with its last extension replaced by `extension` (".msg", ".ams"), or whole when
// `extension` is null (folders). E_HANDLE when it would not fit an identifier.
HRESULT ComposeChildPath(ULONG number, const char* folderPath, const char* extension, char* path);
// The cache names of the objects numbered below one folder path, each the name
// MAPIObjectStorePath::MakeObjectName derives from the identifier of ComposeChildPath's path
// ("12.msg" for 12 below 5-0.fld), written without path or identifier: a sync names every new
// message so, and the round trip took a large share of adding its entry. What the folder's
// path gives the name is worked out once; a number adds its digits.
class ChildObjectNamer {
 public:
  ChildObjectNamer(const char* folderPath, const char* extension);

  // Into `name` of kObjectPathBytes: ComposeChildPath's failures, then E_INVALIDARG for a path
  // the identifier's reading refuses (a character outside [0-9a-z._-] once lower-cased).
  HRESULT Name(ULONG number, char* name) const;

 private:
  HRESULT result_ = S_OK;
  bool refused_ = false;
  // The path's length beyond the number's digits ("-" + stem + extension).
  size_t pathBeyondNumber_ = 0;
  // What follows the number in every name: a wide message number of a member, then the
  // path from its first '.'.
  char tail_[kObjectPathBytes] = {};
  size_t tailLength_ = 0;
};
// "0-" + the folder's path cut after its last '.' + the view name + ".vdm" (0-5-0.col.vdm).
HRESULT ComposeViewDefinitionPath(const char* folderPath, const char* viewName, char* path);

// The record number of an identifier: the first decimal number of its path (0 for none).
ULONG RecordNumberOfEntryId(const BYTE* entryId);
// The kind field of an identifier.
LONG EntryIdKind(const BYTE* entryId);

// A view of an identifier a caller passed: its length and bytes, and a 152-byte copy.
struct ProviderEntryId {
  ULONG length = 0;
  const BYTE* bytes = nullptr;
  BYTE copy[kEntryIdBytes] = {};

  // Identifiers longer than 152 bytes whose last 152 bytes have kind 1 are taken as those
  // bytes (MAPI or a client wrapped the provider's own); otherwise the copy holds the given
  // bytes (zero-filled beyond them, cut at 152) and the view keeps the caller's length.
  void Set(ULONG size, const BYTE* data);
};

// The view-definition file of a view identifier: the client's data location, "MAPIView" and
// the view file name, the part of the path after its first '.' ("col.vdm"). The name comes
// from any MAPI caller: only a name of [a-z0-9.] without ".." is taken, and the joined
// path must stay inside the MAPIView folder. E_UNEXPECTED without a '.',
// E_ACCESSDENIED for a refused name, the registry error when the location is not set.
HRESULT GetViewDefinitionFile(const BYTE* entryId, WCHAR* path);
