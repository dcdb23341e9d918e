// Copies of messages and folders between stores, for providers that cannot copy into
// another provider's folder themselves: through the store interfaces only (OpenEntry,
// CreateMessage, CreateFolder, the contents and hierarchy tables), with every property,
// recipient and attachment of a message; the originals are deleted only when the caller
// asks for a move.
#include "mapi/runtime/runtime_internal.h"


namespace vn::mapirt {

namespace {

// Identity and placement of the source, which the target gives its own values for.
SizedSPropTagArray(9, kNotCopied) = {9,
                                     {PR_ENTRYID, PR_RECORD_KEY, PR_INSTANCE_KEY, PR_STORE_ENTRYID,
                                      PR_STORE_RECORD_KEY, PR_PARENT_ENTRYID, PR_OBJECT_TYPE, PR_ACCESS,
                                      PR_MESSAGE_SIZE}};

HRESULT CopyOneMessage(LPMAPIFOLDER source, const SBinary& entry, LPMAPIFOLDER target, LPMAPIPROGRESS progress) {
  ULONG type = 0;
  ComRef<IUnknown> opened;
  HRESULT hr = source->OpenEntry(entry.cb, reinterpret_cast<LPENTRYID>(entry.lpb), &IID_IMessage, 0, &type, &opened.p);
  if (FAILED(hr)) return hr;
  if (type != MAPI_MESSAGE) return MAPI_E_INVALID_ENTRYID;
  auto* message = static_cast<LPMESSAGE>(opened.p);
  ULONG createFlags = 0;
  LPSPropValue flags = nullptr;
  if (SUCCEEDED(HrGetOneProp(message, PR_MESSAGE_FLAGS, &flags))) {
    if (flags->Value.ul & MSGFLAG_ASSOCIATED) createFlags |= MAPI_ASSOCIATED;
    MAPIFreeBuffer(flags);
  }
  ComRef<IMessage> copy;
  if (FAILED(hr = target->CreateMessage(nullptr, createFlags, &copy.p))) return hr;
  // The source copies itself: a provider's message knows where its values, recipients and
  // attachment data are (the server's, say), which its property list alone does not show.
  LPSPropProblemArray problems = nullptr;
  hr = message->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&kNotCopied), 0, progress, &IID_IMessage, copy.p,
                       0, &problems);
  MAPIFreeBuffer(problems);
  if (FAILED(hr)) return hr;
  return copy.p->SaveChanges(0);
}

// The entry identifiers of a folder's contents (flags 0 or MAPI_ASSOCIATED) or subfolders.
HRESULT ListEntries(LPMAPIFOLDER folder, bool hierarchy, ULONG tableFlags, LPSRowSet* rows) {
  ComRef<IMAPITable> table;
  const HRESULT hr = hierarchy ? folder->GetHierarchyTable(tableFlags, &table.p)
                               : folder->GetContentsTable(tableFlags, &table.p);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  return HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, rows);
}

// An ENTRYLIST over the rows' PR_ENTRYID values (which stay owned by the rows).
std::vector<SBinary> EntriesOf(const SRowSet* rows) {
  std::vector<SBinary> entries;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    if (row.cValues != 0 && row.lpProps[0].ulPropTag == PR_ENTRYID) entries.push_back(row.lpProps[0].Value.bin);
  }
  return entries;
}

HRESULT CopyContents(LPMAPIFOLDER source, LPMAPIFOLDER target, ULONG tableFlags, LPMAPIPROGRESS progress) {
  LPSRowSet rows = nullptr;
  HRESULT hr = ListEntries(source, false, tableFlags, &rows);
  if (FAILED(hr)) return hr;
  std::vector<SBinary> entries = EntriesOf(rows);
  if (!entries.empty()) {
    ENTRYLIST list{static_cast<ULONG>(entries.size()), entries.data()};
    hr = CopyMessagesBetween(source, &list, target, progress, 0);
  }
  FreeProws(rows);
  return hr;
}

}  // namespace

HRESULT CopyMessagesBetween(LPMAPIFOLDER source, LPENTRYLIST messages, LPMAPIFOLDER target, LPMAPIPROGRESS progress,
                            ULONG flags) {
  if (source == nullptr || target == nullptr || messages == nullptr ||
      (messages->cValues != 0 && messages->lpbin == nullptr))
    return MAPI_E_INVALID_PARAMETER;
  if (flags & ~(MESSAGE_MOVE | MESSAGE_DIALOG)) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<SBinary> copied;
  bool partial = false;
  for (ULONG i = 0; i < messages->cValues; ++i) {
    if (SUCCEEDED(CopyOneMessage(source, messages->lpbin[i], target, progress))) {
      copied.push_back(messages->lpbin[i]);
    } else {
      partial = true;
    }
  }
  if ((flags & MESSAGE_MOVE) && !copied.empty()) {
    ENTRYLIST moved{static_cast<ULONG>(copied.size()), copied.data()};
    if (FAILED(source->DeleteMessages(&moved, 0, nullptr, 0))) partial = true;
  }
  return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

HRESULT CopyFolderBetween(LPMAPIFOLDER source, ULONG cbEntryId, LPENTRYID entryId, LPMAPIFOLDER target,
                          LPCWSTR newName, LPMAPIPROGRESS progress, ULONG flags) {
  if (source == nullptr || target == nullptr || entryId == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (flags & ~(FOLDER_MOVE | FOLDER_DIALOG | COPY_SUBFOLDERS | MAPI_UNICODE)) return MAPI_E_UNKNOWN_FLAGS;
  ULONG type = 0;
  ComRef<IUnknown> opened;
  HRESULT hr = source->OpenEntry(cbEntryId, entryId, &IID_IMAPIFolder, 0, &type, &opened.p);
  if (FAILED(hr)) return hr;
  if (type != MAPI_FOLDER) return MAPI_E_INVALID_ENTRYID;
  auto* folder = static_cast<LPMAPIFOLDER>(opened.p);
  SizedSPropTagArray(3, described) = {3, {PR_DISPLAY_NAME_W, PR_COMMENT_W, PR_CONTAINER_CLASS_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(hr = folder->GetProps(reinterpret_cast<LPSPropTagArray>(&described), MAPI_UNICODE, &count, &values)))
    return hr;
  MapiPtr<SPropValue> valuesHolder(values);
  LPCWSTR name = newName;
  if (name == nullptr && PROP_TYPE(values[0].ulPropTag) == PT_UNICODE) name = values[0].Value.lpszW;
  if (name == nullptr) return MAPI_E_NOT_FOUND;
  LPCWSTR comment = PROP_TYPE(values[1].ulPropTag) == PT_UNICODE ? values[1].Value.lpszW : nullptr;
  ComRef<IMAPIFolder> copy;
  if (FAILED(hr = target->CreateFolder(FOLDER_GENERIC, const_cast<LPWSTR>(name), const_cast<LPWSTR>(comment), nullptr,
                                       MAPI_UNICODE, &copy.p)))
    return hr;
  if (PROP_TYPE(values[2].ulPropTag) == PT_UNICODE) HrSetOneProp(copy.p, &values[2]);
  bool partial = false;
  const ULONG contentKinds[] = {0, MAPI_ASSOCIATED};
  for (ULONG tableFlags : contentKinds)
    if (CopyContents(folder, copy.p, tableFlags, progress) != S_OK) partial = true;
  // A move takes the whole tree along.
  if (flags & (COPY_SUBFOLDERS | FOLDER_MOVE)) {
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(ListEntries(folder, true, 0, &rows))) {
      for (const SBinary& child : EntriesOf(rows)) {
        if (CopyFolderBetween(folder, child.cb, reinterpret_cast<LPENTRYID>(child.lpb), copy.p, nullptr, progress,
                              COPY_SUBFOLDERS) != S_OK)
          partial = true;
      }
      FreeProws(rows);
    } else {
      partial = true;
    }
  }
  if ((flags & FOLDER_MOVE) && !partial) {
    if (FAILED(source->DeleteFolder(cbEntryId, entryId, 0, nullptr, DEL_FOLDERS | DEL_MESSAGES))) partial = true;
  }
  return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

}  // namespace vn::mapirt
