// The IVNMapiMessage slots of a message: which take the store's lock around their bodies.
// GetLastError, SubmitMessage, GetEntryIdHex, GetOutlookItem, RegisterOpen, UnregisterOpen,
// SetLock and RunItemCommand run without it.
#include "folders/folder_object.h"
#include "messages/message_object.h"
#include "server/folder_descriptor.h"

namespace {


}  // namespace

HRESULT VNMAPIMessage::SaveChanges(ULONG ulFlags) {
  // Refused before the lock is taken.
  if (GetFolderKind() == kFolderKindIpmSubtree) return RecordError(E_ACCESSDENIED, IDS_ITEM_NOT_STORABLE);
  MessageLockScope lock(this);
  const HRESULT saved = SaveChangesBody(ulFlags);
  if (FAILED(saved)) return saved;
  // The attachments and recipients saved their values into the cache root without committing
  // it: the message's save is the one commit that takes them all to the medium.
  const HRESULT committed = CommitCacheRoot();
  return FAILED(committed) ? RecordError(committed, IDS_INTERNAL_ERROR) : saved;
}

HRESULT VNMAPIMessage::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                              ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                              ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  MessageLockScope lock(this);
  // A copy into a message made for a background upload is made by the server itself.
  if (const HRESULT copied = CopyOnServerInstead(lpInterface, lpDestObj, ciidExclude, lpExcludeProps);
      copied != S_FALSE)
    return copied;
  return CopyToBody(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj,
                    ulFlags, lppProblems);
}

HRESULT VNMAPIMessage::CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                 LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                                 LPSPropProblemArray* lppProblems) {
  MessageLockScope lock(this);
  return CopyPropsBody(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
}

HRESULT VNMAPIMessage::GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                       LPSPropTagArray* lppPropTags) {
  MessageLockScope lock(this);
  return GetIDsFromNamesBody(cPropNames, lppPropNames, ulFlags, lppPropTags);
}

// Attachments, recipients and the read flag live in message_attachments.cpp,
// message_recipients.cpp and message_read_flag.cpp.
HRESULT VNMAPIMessage::SubmitMessage(ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIMessage::RefreshFromServerItem(ULONG ulFlags, IUnknown* source) {
  MessageLockScope lock(this);
  return RefreshFromServerItemBody(ulFlags, source);
}

HRESULT VNMAPIMessage::GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) {
  return VNMAPICommon::GetEntryIdHex(entryIdHex, storeEntryIdHex);
}

HRESULT VNMAPIMessage::DisplaySummary(ULONG ulFlags) {
  MessageLockScope lock(this);
  return DisplaySummaryBody(ulFlags);
}

HRESULT VNMAPIMessage::GetOutlookItem(IDispatch** item) { return GetOutlookItemBody(item); }

HRESULT VNMAPIMessage::RegisterOpen(ULONG ulFlags) { return RegisterOpenBody(ulFlags); }

HRESULT VNMAPIMessage::UnregisterOpen() { return UnregisterOpenBody(); }

HRESULT VNMAPIMessage::SetLock(LONG mode) { return SetLockBody(mode); }

HRESULT VNMAPIMessage::RunItemCommand() { return RunItemCommandBody(); }
