/*
 * Moves mail between .msg files, MAPI messages and server items, and logs the calls for the sim
 * functions at the end. An import or delivery copies a .msg file into a folder of the default MAPI
 * store; an export writes an item's title and summary into a message; a conversion fills an item
 * from a message or a mail file. Open or OpenSession must succeed first, and delivery needs the
 * session that OpenSession keeps. The log and the planned answers sit in one shared state behind
 * one mutex, and a planned answer replaces the real work.
 */
#include "com/message_import.h"

#include <mutex>
#include <string>

#include "com/com_object.h"
#include "com/mime_mail.h"
#include "com/wide_text.h"
#include "platform/mapi.h"
#include "platform/mapi/msg/message_on_storage.h"
#include "platform/storage.h"
#include "vnclient/item.h"

namespace vnclient::com {
namespace {

using com::Ref;

// Answered when the import is asked for something this client does not do.
constexpr LONG kStatusNotDone = -1;
// The class of a message made from a server item.
constexpr const WCHAR* kExportedClass = u"IPM.Note";

// Shared by all MessageImport objects, so a plan made through the sim functions is used up by
// whichever object makes the matching call first. Access it only with the lock held.
struct ImportState {
  std::mutex lock;
  std::vector<sim::ImportCall> calls;
  long openFailure = 0;
  long plannedStatus = 0;
  // Exports still to be answered with plannedStatus; at zero or below, exports do their real work.
  int plannedTimes = 0;
  long plannedImportResult = 0;
  int plannedImportTimes = 0;
  // A flag rather than a count: one Convert call uses the plan up. The two values after it mean
  // nothing while it is false.
  bool convertPlanned = false;
  long plannedConvertResult = 0;
  long plannedConvertStatus = 0;
};

ImportState& SharedImportState() {
  static ImportState state;
  return state;
}

// Takes the lock itself, and std::mutex is not recursive, so code already holding the lock must
// push to the calls directly, as the planned answers below do.
void Record(sim::ImportCall call) {
  std::lock_guard<std::mutex> hold(SharedImportState().lock);
  SharedImportState().calls.push_back(std::move(call));
}

// A null BSTR is a valid empty string, but std::u16string cannot be built from a null pointer.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The tag must be of the Unicode string type, since only lpszW is filled in. The cast drops const
// because SPropValue has no const form; SetProps only reads the text.
HRESULT SetText(IMessage* message, ULONG tag, const std::u16string& text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<WCHAR*>(text.c_str());
  return message->SetProps(1, &value, nullptr);
}

// Deleted Items as a numbered import target.
constexpr LONG kTargetDeletedItems = 48;
// How a .msg file is made for an export.
constexpr DWORD kNewFileMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// How a .msg file is opened for the import.
constexpr DWORD kMessageFileMode = STGM_READ | STGM_SHARE_DENY_WRITE;
// STATUS_DEFAULT_STORE in a store's PR_RESOURCE_FLAGS.
constexpr ULONG kDefaultStoreBit = 0x2;

// The default store of the default profile.
HRESULT OpenDefaultStore(IMAPISession* session, IMsgStore** store) {
  Ref<IMAPITable> table;
  HRESULT hr = session->GetMsgStoresTable(0, table.put());
  if (FAILED(hr)) return hr;
  // The rows return the properties in this column order, which is why the loop can use index 0 for
  // the entry id and 1 for the flags.
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_RESOURCE_FLAGS}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  // Stays the answer when no row carries the default store bit, for instance in a profile without
  // stores.
  hr = MAPI_E_NOT_FOUND;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* row = rows->aRow[i].lpProps;
    // A property the store lacks still fills its column, but with an error type in the tag, so the
    // tag must be compared before the value is used.
    if (row[0].ulPropTag != PR_ENTRYID || row[1].ulPropTag != PR_RESOURCE_FLAGS) continue;
    if (!(static_cast<ULONG>(row[1].Value.l) & kDefaultStoreBit)) continue;
    // The entry id points into the row set, so the store has to be opened before FreeProws.
    hr = session->OpenMsgStore(0, row[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(row[0].Value.bin.lpb), nullptr,
                               MAPI_BEST_ACCESS, store);
    break;
  }
  FreeProws(rows);
  return hr;
}

// The folder an import goes to: one of that name below the IPM subtree (made when missing),
// or Deleted Items.
HRESULT OpenImportFolder(IMsgStore* store, const VARIANT& target, IMAPIFolder** folder) {
  // Two forms of target are accepted: the number 48 as VT_I4, or a non-empty folder name as
  // VT_BSTR. Another number, an empty name or another variant type gives E_INVALIDARG before the
  // store is touched.
  const bool deletedItems = V_VT(&target) == VT_I4 && V_I4(&target) == kTargetDeletedItems;
  if (!deletedItems && (V_VT(&target) != VT_BSTR || !V_BSTR(&target) || !V_BSTR(&target)[0])) return E_INVALIDARG;
  LPSPropValue id = nullptr;
  HRESULT hr = HrGetOneProp(store, deletedItems ? PR_IPM_WASTEBASKET_ENTRYID : PR_IPM_SUBTREE_ENTRYID, &id);
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  Ref<IMAPIFolder> opened;
  hr = store->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, MAPI_BEST_ACCESS,
                        &type, reinterpret_cast<LPUNKNOWN*>(opened.put()));
  // The entry id lives in this buffer, so it is freed only after OpenEntry, and before the result
  // is checked so that a failure frees it too.
  MAPIFreeBuffer(id);
  if (FAILED(hr)) return hr;
  // For Deleted Items the opened folder is itself the target, and detach hands its reference to
  // the caller. Otherwise it is the IPM subtree, needed only as the parent in CreateFolder and
  // released on return.
  if (deletedItems) {
    *folder = opened.detach();
    return S_OK;
  }
  // OPEN_IF_EXISTS makes repeated imports to the same name share one folder instead of failing on
  // the second.
  return opened->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(V_BSTR(&target)), nullptr, nullptr,
                              MAPI_UNICODE | OPEN_IF_EXISTS, folder);
}

// What a delivery sets on the copy beyond the file's own values.
struct DeliveryMarks {
  bool newDelivery = false;
  std::u16string senderName;
};

// A sender name longer than this is cut: it comes from the caller's options.
constexpr size_t kMaxSenderNameChars = 256;

// "NEWDELIVERY;SenderName=<name>": the items separated by ';', unknown ones ignored.
DeliveryMarks ParseDeliveryOptions(const std::u16string& options) {
  DeliveryMarks marks;
  const std::u16string senderKey = kSenderNameOption;
  size_t at = 0;
  // The bound includes the size itself, so empty options or a trailing ';' give one last empty
  // item, which matches nothing. For "NEWDELIVERY;SenderName=Ann" (26 characters) the first ';' is
  // at 11, the second item starts at 12 and ends at 26, and the next start, 27, ends the loop.
  while (at <= options.size()) {
    size_t end = options.find(u';', at);
    if (end == std::u16string::npos) end = options.size();
    const std::u16string item = options.substr(at, end - at);
    if (item == kNewDeliveryOption) {
      marks.newDelivery = true;
    } else if (item.compare(0, senderKey.size(), senderKey) == 0) {
      // The limit counts characters after the key: a name of 300 keeps its first 256. If the
      // option is repeated, the last one wins, and an empty name leaves the file's own sender in
      // place.
      marks.senderName = item.substr(senderKey.size(), kMaxSenderNameChars);
    }
    at = end + 1;
  }
  return marks;
}

// Expects a message that already holds the file's properties and has not been saved: the values
// set here replace the copied ones, and the caller saves afterwards.
HRESULT ApplyDeliveryMarks(IMessage* message, const DeliveryMarks& marks) {
  if (!marks.senderName.empty()) {
    HRESULT hr = SetText(message, PR_SENDER_NAME_W, marks.senderName);
    // Both names are set because mail programs may show the represented sender instead of the
    // actual one.
    if (SUCCEEDED(hr)) hr = SetText(message, PR_SENT_REPRESENTING_NAME_W, marks.senderName);
    if (FAILED(hr)) return hr;
  }
  if (!marks.newDelivery) return S_OK;
  SPropValue values[2]{};
  // MAPI lets a client set flags such as read and unsent only before a message's first
  // SaveChanges, so this cannot be moved behind the save.
  values[0].ulPropTag = PR_MESSAGE_FLAGS;
  values[0].Value.l = 0;  // unread, neither unsent nor a draft
  values[1].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
  GetSystemTimeAsFileTime(&values[1].Value.ft);
  return message->SetProps(2, values, nullptr);
}

// The message of a .msg file copied whole into a new message of the folder, with the
// delivery's marks when given.
HRESULT CopyMessageFile(const WCHAR* path, IMAPIFolder* folder, const DeliveryMarks* marks = nullptr) {
  // Opens the file as a structured storage, lays a read-only MAPI message over it and copies that
  // into a new message. Each step runs only if those before it succeeded, while the release steps
  // at the end run on success and failure alike once the storage is open.
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorage(path, nullptr, kMessageFileMode, nullptr, 0, &storage);
  if (FAILED(hr)) return hr;
  LPMALLOC malloc = nullptr;
  CoGetMalloc(1, &malloc);
  LPMSGSESS session = nullptr;
  hr = OpenIMsgSession(malloc, 0, &session);
  Ref<IMessage> source;
  if (SUCCEEDED(hr))
    hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, storage,
                        nullptr, 0, MAPI_UNICODE, source.put());
  Ref<IMessage> copy;
  if (SUCCEEDED(hr)) hr = folder->CreateMessage(nullptr, 0, copy.put());
  LPSPropProblemArray problems = nullptr;
  if (SUCCEEDED(hr)) hr = source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.get(), 0, &problems);
  MAPIFreeBuffer(problems);
  // Between copy and save on purpose: CopyTo would overwrite marks set earlier, and marks set
  // after SaveChanges would need a second save.
  if (SUCCEEDED(hr) && marks != nullptr) hr = ApplyDeliveryMarks(copy.get(), *marks);
  // Until this call the new message is not kept in the folder, so a failure in an earlier step
  // leaves no partial mail behind.
  if (SUCCEEDED(hr)) hr = copy->SaveChanges(0);
  // Both messages are let go before the session they depend on is closed, and the storage goes
  // last because the source message reads from it. Leaving this to the destructors would release
  // them after the session and the storage.
  copy = Ref<IMessage>();
  source = Ref<IMessage>();
  if (session) CloseIMsgSession(session);
  if (malloc) malloc->Release();
  storage->Release();
  return hr;
}

// The section type whose text becomes a converted mail's body.
constexpr const char* kPlainTextType = "text/plain";

// A text property of the message; empty when it has none.
std::u16string MessageText(IMessage* message, ULONG tag) {
  // A missing property and a failed read look the same to the caller: both give empty text.
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(message, tag, &value)) || !value) return {};
  std::u16string text = value->Value.lpszW ? std::u16string(value->Value.lpszW) : std::u16string();
  MAPIFreeBuffer(value);
  return text;
}

// The setter comes in as a member pointer, so title, summary and body text share one place that
// allocates and frees the BSTR. It is freed whether or not the setter succeeds.
HRESULT SetItemText(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*set)(BSTR), const std::u16string& text) {
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value) return E_OUTOFMEMORY;
  const HRESULT hr = (item->*set)(value);
  SysFreeString(value);
  return hr;
}

// Title and summary from the message.
HRESULT FillFromMessage(IUnknown* source, IItemObj* item, std::u16string* title) {
  Ref<IMessage> message;
  HRESULT hr = source->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message.put()));
  if (FAILED(hr)) return hr;
  *title = MessageText(message.get(), PR_SUBJECT_W);
  // The title is handed back before the item is changed, so Convert can log it even if this setter
  // fails.
  hr = SetItemText(item, &IItemObj::SetDisplayName, *title);
  const std::u16string body = MessageText(message.get(), PR_BODY_W);
  // An empty body leaves the item's present summary alone instead of clearing it.
  if (SUCCEEDED(hr) && !body.empty()) hr = SetItemText(item, &IItemObj::SetSummary, body);
  return hr;
}

// The first plain text section of the list, or empty.
std::u16string FirstPlainText(IMimeMailEntity* root) {
  Ref<IMimeMailPartList> parts;
  LONG count = 0;
  if (FAILED(root->GetPartList(parts.put())) || !parts || FAILED(parts->GetCount(&count))) return {};
  for (LONG i = 0; i < count; ++i) {
    Ref<IMimeMailPart> part;
    if (FAILED(parts->GetItem(i, part.put())) || !part) continue;
    BSTR type = nullptr;
    part->GetContentType(&type);
    // The match is exact, including case, so a type with parameters or capitals is passed over.
    const bool plain = Utf8(Text(type)) == kPlainTextType;
    SysFreeString(type);
    if (!plain) continue;
    BSTR text = nullptr;
    part->GetText(&text);
    std::u16string body = Text(text);
    SysFreeString(text);
    // The first plain section ends the search even when its text is empty; later ones are not
    // tried.
    return body;
  }
  return {};
}

// Title and body from the mail file, which becomes the item's content.
HRESULT FillFromMailFile(BSTR path, IItemObj* item, std::u16string* title) {
  // Title, body text and content are set in that order, each only if the one before succeeded, so
  // the file is attached last. A later failure does not undo what the item has already received.
  Ref<IMimeMail> mail;
  HRESULT hr = NewMimeMail(mail.put());
  if (FAILED(hr)) return hr;
  hr = mail->SetFileName(path);
  if (SUCCEEDED(hr)) hr = mail->Load();
  Ref<IMimeMailEntity> root;
  if (SUCCEEDED(hr)) hr = mail->GetRootEntity(root.put());
  if (FAILED(hr)) return hr;
  BSTR subject = nullptr;
  root->GetSubject(&subject);
  *title = Text(subject);
  SysFreeString(subject);
  hr = SetItemText(item, &IItemObj::SetDisplayName, *title);
  const std::u16string body = FirstPlainText(root.get());
  if (SUCCEEDED(hr) && !body.empty()) hr = SetItemText(item, &IItemObj::SetBodyText, body);
  if (SUCCEEDED(hr)) hr = item->SetContentFile(path);
  return hr;
}

}  // namespace

// The window is only logged; nothing here uses it as a parent for dialogs.
HRESULT MessageImport::SetOwnerWindow(ULONG window) {
  Record({"SetOwnerWindow", "", "", static_cast<long>(window), S_OK, 0});
  return S_OK;
}

HRESULT MessageImport::Open(LONG, LONG* session) {
  if (!session) return E_POINTER;
  long failure = 0;
  {
    // The planned failure is read and cleared under the lock, so it hits one Open only. The block
    // ends before Record, which takes the same lock.
    std::lock_guard<std::mutex> hold(SharedImportState().lock);
    failure = SharedImportState().openFailure;
    SharedImportState().openFailure = 0;
  }
  *session = failure ? 0 : 1;
  // A failed Open also closes an import that was open before. A session kept from OpenSession is
  // not touched.
  open_ = failure == 0;
  Record({"Open", "", "", 0, failure, 0});
  return static_cast<HRESULT>(failure);
}

HRESULT MessageImport::ImportMessageFile(VARIANT path, VARIANT target, VARIANT, LONG* status) {
  if (!status) return E_POINTER;
  *status = kStatusNotDone;
  // The label follows the variant type alone: any number is logged as "deleted", though
  // OpenImportFolder later accepts only 48.
  sim::ImportCall call{"ImportMessageFile", "", V_VT(&target) == VT_I4 ? "deleted" : "folder", 0, S_OK, 0};
  if (V_VT(&path) == VT_BSTR && V_BSTR(&path)) call.title = Utf8(Text(V_BSTR(&path)));
  // Argument and state errors are answered before the plan is looked at, so they do not use up a
  // planned result.
  if (!open_ || V_VT(&path) != VT_BSTR || !V_BSTR(&path)) {
    call.result = open_ ? E_INVALIDARG : E_UNEXPECTED;
    call.status = *status;
    Record(call);
    return static_cast<HRESULT>(call.result);
  }
  {
    std::lock_guard<std::mutex> hold(SharedImportState().lock);
    // With PlanImportResult(E_FAIL, 2), two valid calls return E_FAIL with status -1 and the third
    // does the real import.
    if (SharedImportState().plannedImportTimes > 0) {
      --SharedImportState().plannedImportTimes;
      call.result = SharedImportState().plannedImportResult;
      call.status = *status;
      SharedImportState().calls.push_back(call);
      return static_cast<HRESULT>(call.result);
    }
  }
  // A missing file is reported before any logon, so this answer needs no MAPI profile.
  HRESULT hr = GetFileAttributesW(V_BSTR(&path)) == INVALID_FILE_ATTRIBUTES ? STG_E_FILENOTFOUND : S_OK;
  Ref<IMAPISession> session;
  if (SUCCEEDED(hr)) hr = MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT | MAPI_NO_MAIL, session.put());
  Ref<IMsgStore> store;
  if (SUCCEEDED(hr)) hr = OpenDefaultStore(session.get(), store.put());
  Ref<IMAPIFolder> folder;
  if (SUCCEEDED(hr)) hr = OpenImportFolder(store.get(), target, folder.put());
  // No marks are passed, so the copy keeps the sender, flags and delivery time from the file.
  if (SUCCEEDED(hr)) hr = CopyMessageFile(V_BSTR(&path), folder.get());
  if (SUCCEEDED(hr)) *status = 0;
  call.result = hr;
  call.status = *status;
  Record(call);
  return hr;
}

HRESULT MessageImport::ExportItem(IItemObj* item, VARIANT target, VARIANT flags, LONG* status) {
  if (!item || !status) return E_POINTER;
  *status = kStatusNotDone;
  // The title is read before the checks on state and plan, so those calls too are logged under the
  // item's name.
  BSTR title = nullptr;
  item->GetDisplayName(&title);
  const std::u16string name = Text(title);
  SysFreeString(title);
  sim::ImportCall call{"ExportItem", Utf8(name), V_VT(&target) == VT_UNKNOWN ? "message" : "file",
                       V_VT(&flags) == VT_I4 ? static_cast<long>(V_I4(&flags)) : 0, S_OK, 0};
  if (!open_) {
    call.result = E_UNEXPECTED;
    Record(call);
    return E_UNEXPECTED;
  }
  {
    std::lock_guard<std::mutex> hold(SharedImportState().lock);
    // A planned export returns S_OK and carries its outcome in the status alone, unlike a planned
    // import or conversion, which also has a result. The target is not touched.
    if (SharedImportState().plannedTimes > 0) {
      --SharedImportState().plannedTimes;
      *status = SharedImportState().plannedStatus;
      call.status = *status;
      SharedImportState().calls.push_back(call);
      return S_OK;
    }
  }
  IMessage* message = nullptr;
  IStorage* file = nullptr;
  LPMALLOC malloc = nullptr;
  LPMSGSESS session = nullptr;
  HRESULT hr = E_INVALIDARG;
  // A VT_UNKNOWN target is the caller's own message, filled and saved in place; a path makes a new
  // file with a message laid over it. Other targets keep E_INVALIDARG, and file and session stay
  // null, so the cleanup below skips them.
  if (V_VT(&target) == VT_UNKNOWN && V_UNKNOWN(&target)) {
    hr = V_UNKNOWN(&target)->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message));
  } else if (V_VT(&target) == VT_BSTR && V_BSTR(&target)) {
    // A new .msg file at the path.
    hr = StgCreateDocfile(V_BSTR(&target), kNewFileMode, 0, &file);
    if (SUCCEEDED(hr)) CoGetMalloc(1, &malloc);
    if (SUCCEEDED(hr)) hr = OpenIMsgSession(malloc, 0, &session);
    if (SUCCEEDED(hr))
      hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, file, nullptr, 0,
                          MAPI_UNICODE, &message);
  }
  if (SUCCEEDED(hr)) {
    BSTR summary = nullptr;
    item->GetSummary(&summary);
    hr = SetText(message, PR_MESSAGE_CLASS_W, kExportedClass);
    if (SUCCEEDED(hr)) hr = SetText(message, PR_SUBJECT_W, name);
    // The item's summary becomes the mail body; without one, the body property is left unset.
    if (SUCCEEDED(hr) && summary && summary[0]) hr = SetText(message, PR_BODY_W, Text(summary));
    if (SUCCEEDED(hr)) hr = message->SaveChanges(0);
    SysFreeString(summary);
    // Either branch leaves one reference in message, given back here, before the storage beneath
    // it is committed and released.
    message->Release();
  }
  if (file) {
    // SaveChanges writes into the storage; the commit follows it, and a failed commit turns the
    // whole export into a failure.
    if (SUCCEEDED(hr)) hr = file->Commit(0);
    file->Release();
    // Removes the incomplete file. It must come after the release, since the storage was opened
    // for exclusive use. If the file could not be created at all, file is null and nothing is
    // deleted.
    if (FAILED(hr)) DeleteFileW(V_BSTR(&target));
  }
  if (session) CloseIMsgSession(session);
  if (malloc) malloc->Release();
  if (SUCCEEDED(hr)) *status = 0;
  call.result = hr;
  call.status = *status;
  Record(call);
  return hr;
}

HRESULT MessageImport::Convert(VARIANT source, IItemObj* item, VARIANT flags, LONG* status) {
  if (!item || !status) return E_POINTER;
  *status = kStatusNotDone;
  const bool fromFile = V_VT(&source) == VT_BSTR;
  sim::ImportCall call{"Convert", "", fromFile ? "file" : "message",
                       V_VT(&flags) == VT_I4 ? static_cast<long>(V_I4(&flags)) : 0, S_OK, 0};
  if (!open_) {
    call.result = E_UNEXPECTED;
    call.status = *status;
    Record(call);
    return E_UNEXPECTED;
  }
  {
    std::lock_guard<std::mutex> hold(SharedImportState().lock);
    // Consulted only once the import is open. One call clears the flag, and the next Convert does
    // the real work.
    if (SharedImportState().convertPlanned) {
      SharedImportState().convertPlanned = false;
      *status = SharedImportState().plannedConvertStatus;
      call.result = SharedImportState().plannedConvertResult;
      call.status = *status;
      SharedImportState().calls.push_back(call);
      return static_cast<HRESULT>(call.result);
    }
  }
  std::u16string title;
  // Stands when the source is an empty path, a null object or another variant type, since neither
  // branch then runs.
  HRESULT hr = E_INVALIDARG;
  if (fromFile && V_BSTR(&source) && V_BSTR(&source)[0])
    hr = FillFromMailFile(V_BSTR(&source), item, &title);
  else if (V_VT(&source) == VT_UNKNOWN && V_UNKNOWN(&source))
    hr = FillFromMessage(V_UNKNOWN(&source), item, &title);
  if (SUCCEEDED(hr)) {
    // Folds other success codes, such as S_FALSE from a setter, into a plain S_OK for caller and
    // log.
    hr = S_OK;
    *status = 0;
  }
  call.title = Utf8(title);
  call.result = hr;
  call.status = *status;
  Record(call);
  return hr;
}

HRESULT MessageImport::OpenSession(VARIANT session, LONG* status) {
  if (!status) return E_POINTER;
  *status = kStatusNotDone;
  sim::ImportCall call{"OpenSession", "", "", 0, S_OK, 0};
  HRESULT hr = E_INVALIDARG;
  IMAPISession* opened = nullptr;
  if (V_VT(&session) == VT_UNKNOWN && V_UNKNOWN(&session))
    hr = V_UNKNOWN(&session)->QueryInterface(IID_IMAPISession, reinterpret_cast<void**>(&opened));
  if (SUCCEEDED(hr)) {
    // The old session is released only after the new one was obtained, so a failed call leaves the
    // earlier session in use, and passing the same session again does not drop its last reference.
    // The reference from QueryInterface is now held by session_.
    if (session_) session_->Release();
    session_ = opened;
    open_ = true;
    *status = 0;
  }
  call.result = hr;
  call.status = *status;
  Record(call);
  return hr;
}

HRESULT MessageImport::DeliverMessageFile(VARIANT path, VARIANT target, VARIANT options, LONG* status) {
  if (!status) return E_POINTER;
  *status = kStatusNotDone;
  sim::ImportCall call{"DeliverMessageFile", "", "", 0, S_OK, 0};
  if (V_VT(&path) == VT_BSTR) call.title = Utf8(Text(V_BSTR(&path)));
  // In the log entry of a delivery, target holds the option text and flags the target number.
  if (V_VT(&options) == VT_BSTR) call.target = Utf8(Text(V_BSTR(&options)));
  if (V_VT(&target) == VT_I4) call.flags = V_I4(&target);
  HRESULT hr = S_OK;
  // Checks the kept session rather than open_: after a plain Open this still answers E_UNEXPECTED,
  // because delivery works in the caller's session and does not log on itself.
  if (!session_) {
    hr = E_UNEXPECTED;
  } else if (V_VT(&path) != VT_BSTR || !V_BSTR(&path) || V_VT(&target) != VT_I4 ||
             V_I4(&target) != kDeliverToInbox || (V_VT(&options) != VT_BSTR && V_VT(&options) != VT_EMPTY)) {
    hr = E_INVALIDARG;
  } else if (GetFileAttributesW(V_BSTR(&path)) == INVALID_FILE_ATTRIBUTES) {
    hr = STG_E_FILENOTFOUND;
  }
  Ref<IMsgStore> store;
  if (SUCCEEDED(hr)) hr = OpenDefaultStore(session_, store.put());
  ULONG inboxBytes = 0;
  LPENTRYID inboxId = nullptr;
  // With no message class given, MAPI answers with the store's default receive folder, normally
  // the Inbox.
  if (SUCCEEDED(hr)) hr = store->GetReceiveFolder(nullptr, 0, &inboxBytes, &inboxId, nullptr);
  Ref<IMAPIFolder> inbox;
  ULONG type = 0;
  if (SUCCEEDED(hr))
    hr = store->OpenEntry(inboxBytes, inboxId, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(inbox.put()));
  // Runs on every path; MAPIFreeBuffer accepts the null left when an earlier step failed.
  MAPIFreeBuffer(inboxId);
  if (SUCCEEDED(hr)) {
    // Absent options parse as empty text and give no marks, so the file is then copied just as in
    // an import.
    const DeliveryMarks marks =
        ParseDeliveryOptions(V_VT(&options) == VT_BSTR ? Text(V_BSTR(&options)) : std::u16string());
    hr = CopyMessageFile(V_BSTR(&path), inbox.get(), &marks);
  }
  if (SUCCEEDED(hr)) *status = 0;
  call.result = hr;
  call.status = *status;
  Record(call);
  return hr;
}

HRESULT MessageImport::Close() {
  open_ = false;
  if (session_) session_->Release();
  // Cleared so that a second Close does not release again and a later delivery is refused. The log
  // and the plans outlive the object's closing.
  session_ = nullptr;
  Record({"Close", "", "", 0, S_OK, 0});
  return S_OK;
}

}  // namespace vnclient::com

namespace vnclient::sim {

// Returns a copy made under the lock, so the caller can walk it while further calls are being
// logged.
std::vector<ImportCall> MessageImportCalls() {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  return com::SharedImportState().calls;
}

// Drops the log together with the plans. The planned convert values may stay, because they are
// read only while convertPlanned is true.
void ResetMessageImport() {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().calls.clear();
  com::SharedImportState().openFailure = 0;
  com::SharedImportState().plannedTimes = 0;
  com::SharedImportState().plannedStatus = 0;
  com::SharedImportState().plannedImportTimes = 0;
  com::SharedImportState().plannedImportResult = 0;
  com::SharedImportState().convertPlanned = false;
}

void PlanConvertAnswer(long result, long status) {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().convertPlanned = true;
  com::SharedImportState().plannedConvertResult = result;
  com::SharedImportState().plannedConvertStatus = status;
}

// A new plan replaces the rest of an earlier one, and zero or fewer times cancels it.
void PlanImportResult(long result, int times) {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().plannedImportResult = result;
  com::SharedImportState().plannedImportTimes = times;
}

// A result of 0 withdraws the plan, since Open takes 0 as no failure.
void FailMessageImportOpen(long result) {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().openFailure = result;
}

// The status reaches the caller with S_OK, so this tests callers that look only at the return
// code.
void PlanExportStatus(long status, int times) {
  std::lock_guard<std::mutex> hold(com::SharedImportState().lock);
  com::SharedImportState().plannedStatus = status;
  com::SharedImportState().plannedTimes = times;
}

}  // namespace vnclient::sim
