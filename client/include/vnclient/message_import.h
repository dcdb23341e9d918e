// IMessageImport: the desktop client's message import object. It copies what an upload could
// not deliver into the user's mailbox: a .msg file imported into a mailbox folder, or a
// server item written into a message (or into a .msg file); and an item filled from a message
// or a mail file for an upload. Each import or export answers an HRESULT and a status; HRESULT
// 0 with status 0 is done.
#pragma once

#include <string>
#include <vector>

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IItemObj;

// Statuses of a non-zero Convert: the item is finished; finished, and the message is to be
// saved once more.
constexpr LONG kConvertFinished = 18;
constexpr LONG kConvertSaveAgain = 19;

struct IMessageImport : public IDispatch {
  // The window its questions belong to.
  virtual HRESULT STDMETHODCALLTYPE SetOwnerWindow(ULONG window) = 0;
  // 0 when ready; `session` receives the import session's number.
  virtual HRESULT STDMETHODCALLTYPE Open(LONG mode, LONG* session) = 0;
  // A .msg file (path VT_BSTR) into the folder named by `target` (VT_BSTR, a folder of the
  // default mailbox's IPM subtree) or numbered by it (VT_I4 48: Deleted Items).
  virtual HRESULT STDMETHODCALLTYPE ImportMessageFile(VARIANT path, VARIANT target, VARIANT options,
                                                      LONG* status) = 0;
  // The item's values into a message (target VT_UNKNOWN, an IMessage, saved) or into a .msg
  // file (target VT_BSTR, its path).
  virtual HRESULT STDMETHODCALLTYPE ExportItem(IItemObj* item, VARIANT target, VARIANT flags, LONG* status) = 0;
  // The item filled for an upload from `source`: a message (VT_UNKNOWN answering IMessage: its
  // subject the title, its plain body the summary) or the path of an Internet mail file
  // (VT_BSTR: its subject the title, its first plain text section the body, the file the
  // content). Answers 0 when the caller is to store the item; non-zero with status
  // kConvertFinished or kConvertSaveAgain when the import finished the item itself; another
  // result is a failure.
  virtual HRESULT STDMETHODCALLTYPE Convert(VARIANT source, IItemObj* item, VARIANT flags, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Opens the import on a caller's MAPI session (VT_UNKNOWN answering IMAPISession), held
  // until Close: 0 with status 0 when ready.
  virtual HRESULT STDMETHODCALLTYPE OpenSession(VARIANT session, LONG* status) = 0;
  // A .msg file (path VT_BSTR) delivered as new mail into the folder numbered by `target`
  // (VT_I4 kDeliverToInbox: the Inbox of the session's default store). `options` (VT_BSTR)
  // holds items separated by ';': kNewDeliveryOption marks the message unread and delivered
  // now; "SenderName=<name>" names its sender. Needs OpenSession.
  virtual HRESULT STDMETHODCALLTYPE DeliverMessageFile(VARIANT path, VARIANT target, VARIANT options,
                                                       LONG* status) = 0;
};

// DeliverMessageFile's target: the Inbox.
constexpr LONG kDeliverToInbox = 16;
inline constexpr const char16_t* kNewDeliveryOption = u"NEWDELIVERY";
inline constexpr const char16_t* kSenderNameOption = u"SenderName=";

namespace vnclient::sim {

// What the message import objects of the process were asked, in order: "SetOwnerWindow",
// "Open", "ImportMessageFile" (with the file's path as title, the target's kind "folder" or
// "deleted"), "OpenSession", "DeliverMessageFile" (with the file's path as title and the
// options text as target), "ExportItem" (with the item's title, the target's kind "message" or "file" and
// the flags), "Convert" (with the title it gave the item, the source's kind "message" or
// "file" and the flags) and "Close", each with its answer.
struct ImportCall {
  std::string call;
  std::string title;
  std::string target;
  long flags = 0;
  long result = 0;
  long status = 0;
};
std::vector<ImportCall> MessageImportCalls();
// Clears the calls and the plans below.
void ResetMessageImport();
// The next Open answers this failure.
void FailMessageImportOpen(long result);
// The next `times` exports answer S_OK with this status, writing nothing.
void PlanExportStatus(long status, int times = 1);
// The next `times` imports of .msg files answer this result, importing nothing.
void PlanImportResult(long result, int times = 1);
// The next conversion answers this result and status, filling nothing.
void PlanConvertAnswer(long result, long status);

}  // namespace vnclient::sim
