/*
 * Presents a folder of a store as a MAPI object that keeps just the store and the folder's number.
 * Methods that work on the records lock the store's contents and look the records up by number at
 * each call, since a folder can be removed while an object for it is still held. Reads gather
 * values that point into the records and turn them into a property answer or a table before the
 * lock ends. Property changes, deletions and new folders end in a commit under that same lock, and
 * change notifications go out after it is released. Opening entries is passed to the store and
 * copying to its support object.
 */
#include "msgstore_kit/folder.h"

#include <algorithm>

#include "msgstore_kit/tables.h"

namespace msgstorekit {
namespace {

// A table's rows: each listed record's entry identifier (also its instance key) and the
// columns `valueOf` answers for it; a column it does not answer is left out of the row.
template <typename Record, typename ValueOf>
std::vector<Row> RowsOf(const std::vector<ULONG>& columns, const std::vector<Bytes>& ids,
                        const std::vector<const Record*>& listed, ValueOf valueOf) {
  // The values in the rows point into the identifiers and the records instead of owning copies, so
  // both must stay alive and unchanged for as long as the rows are used. The callers see to this
  // by holding the contents lock until the table is made.
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    Row row;
    for (ULONG column : columns) {
      SPropValue value{};
      value.ulPropTag = column;
      // Both identifier columns are answered here for messages and folders alike, so the callers'
      // functions need no case for them. Entry i of the identifiers must belong to entry i of the
      // listed records.
      if (column == PR_INSTANCE_KEY || column == PR_ENTRYID) {
        value.Value.bin = BinaryOf(ids[i]);
      } else if (!valueOf(column, *listed[i], value)) {
        // Leaving the column out makes this row shorter than the column list, so a value's
        // position in a row does not tell its column; its tag does. With three columns and the
        // second unanswered, the row holds two values.
        continue;
      }
      row.push_back(value);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A folder text argument: UTF-16 with MAPI_UNICODE, else ANSI (taken as Latin-1).
std::u16string TextArgument(LPTSTR text, ULONG flags) {
  // A null text gives the same result as an empty one, which lets CreateFolder refuse a missing
  // name and accept a missing comment.
  if (text == nullptr) return {};
  if (flags & MAPI_UNICODE) return reinterpret_cast<const char16_t*>(text);
  // Read as unsigned so that bytes from 0x80 up widen to the same code point: 0xE9 becomes U+00E9,
  // whereas a signed char would be sign-extended to 0xFFE9.
  const auto* narrow = reinterpret_cast<const unsigned char*>(text);
  std::u16string wide;
  for (; *narrow; ++narrow) wide.push_back(*narrow);
  return wide;
}

// A view of a folder, not its owner: several objects may stand for the same number, and releasing
// one leaves the stored folder as it is. Each object holds a reference on the store, so the store
// outlives it.
class Folder final : public IMAPIFolder {
 public:
  Folder(Store* store, ULONG number) : store_(store), number_(number) { store_->AddRef(); }
  ~Folder() { store_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // The accepted interfaces form a single inheritance chain that ends in IMAPIFolder, so one
    // pointer serves them all. On refusal the caller's pointer stays null and no reference is
    // added.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMAPIContainer) &&
        !IsEqualIID(riid, IID_IMAPIFolder))
      return E_NOINTERFACE;
    *object = static_cast<IMAPIFolder*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, and references_ with it, may be gone by the
    // time of the return.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    *error = nullptr;
    return S_OK;
  }
  // Nothing is left to save here, because SetProps commits its changes itself.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }

  // The store's rules, not the caller's tags, decide which properties are gathered; AnswerProps
  // then picks the asked ones from them. A tag that is in neither the rules nor the cases below
  // comes back as an MAPI_E_NOT_FOUND error value.
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    StoreContents& contents = store_->Contents();
    std::lock_guard<std::mutex> guard(contents.Lock());
    const FolderRecord* folder = contents.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    PropList props;
    for (ULONG tag : store_->Rules().folderProps) {
      switch (tag) {
        case PR_ENTRYID:
        case PR_RECORD_KEY:
          props.Binary(tag, MakeEntryId(contents.Uid(), kKindFolder, number_));
          break;
        case PR_DISPLAY_NAME_W:
          // The list keeps a pointer to the record's own text, which is valid because the lock is
          // held until AnswerProps has copied it.
          props.Text(tag, folder->name);
          break;
        case PR_OBJECT_TYPE:
          props.Long(tag, MAPI_FOLDER);
          break;
        case PR_FOLDER_TYPE:
          props.Long(tag, static_cast<LONG>(folder->type));
          break;
        case PR_CONTENT_COUNT:
        case PR_ASSOC_CONTENT_COUNT:
          // One case serves both counts: the comparison is true for PR_ASSOC_CONTENT_COUNT and so
          // counts the associated messages, and false for PR_CONTENT_COUNT, which counts the
          // ordinary ones.
          props.Long(tag, Count(contents, *folder, tag == PR_ASSOC_CONTENT_COUNT));
          break;
        case PR_SUBFOLDERS:
          props.Bool(tag, !folder->subfolders.empty());
          break;
        case PR_STORE_ENTRYID:
          props.Binary(tag, MakeEntryId(contents.Uid(), kKindStore, 0));
          break;
        case PR_CONTAINER_CLASS_W:
          // An empty class is left out instead of being answered as "", so a caller asking for it
          // gets an error value for that tag. The comment below follows the same rule.
          if (!folder->containerClass.empty()) props.Text(tag, folder->containerClass);
          break;
        case PR_COMMENT_W:
          if (!folder->comment.empty()) props.Text(tag, folder->comment);
          break;
        case PR_PARENT_ENTRYID:
          // Parent number 0 means that there is no parent, so such a folder has no parent
          // identifier to give.
          if (folder->parent != 0) props.Binary(tag, MakeEntryId(contents.Uid(), kKindFolder, folder->parent));
          break;
        default:
          break;
      }
    }
    return AnswerProps(tags, props.Values(), count, values);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  // Changes the name, container class and comment in the record and commits once after the last
  // value. When a tag occurs twice, the later value stands. The texts are copied into the record,
  // so the caller's buffers are not needed afterwards.
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    StoreContents& contents = store_->Contents();
    std::lock_guard<std::mutex> guard(contents.Lock());
    FolderRecord* folder = contents.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < count; ++i) {
      const SPropValue& value = values[i];
      if (value.ulPropTag == PR_DISPLAY_NAME_W) folder->name = value.Value.lpszW;
      if (value.ulPropTag == PR_CONTAINER_CLASS_W) folder->containerClass = value.Value.lpszW;
      if (value.ulPropTag == PR_COMMENT_W) folder->comment = value.Value.lpszW;
    }
    return contents.Commit();
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }

  // Lists either the ordinary or the associated messages, never both, depending on MAPI_ASSOCIATED
  // in the flags.
  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG flags, LPMAPITABLE* table) override {
    StoreContents& contents = store_->Contents();
    std::lock_guard<std::mutex> guard(contents.Lock());
    const FolderRecord* folder = contents.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    std::vector<Bytes> ids;
    std::vector<const MessageRecord*> listed;
    for (ULONG number : folder->messages) {
      const MessageRecord* message = contents.Message(number);
      // Unsaved messages stay out of the table. The flag test is turned into a bool before
      // comparing: without MAPI_ASSOCIATED it is false, so an associated message (true) differs
      // and is skipped. Count applies the same saved and associated tests, which keeps the
      // folder's counts in step with its tables.
      if (message == nullptr || !message->saved || message->associated != ((flags & MAPI_ASSOCIATED) != 0)) continue;
      // The two lists grow together, so that the same index finds a message and its identifier in
      // RowsOf.
      ids.push_back(MakeEntryId(contents.Uid(), kKindMessage, number));
      listed.push_back(message);
    }
    const auto rows = RowsOf(store_->Rules().contentsColumns, ids, listed,
                             [](ULONG column, const MessageRecord& message, SPropValue& value) {
                               switch (column) {
                                 case PR_MESSAGE_FLAGS:
                                   value.Value.l = message.associated ? MSGFLAG_ASSOCIATED : 0;
                                   return true;
                                 case PR_SUBJECT_W:
                                   value.Value.lpszW = const_cast<LPWSTR>(message.subject.c_str());
                                   return true;
                                 case PR_MESSAGE_CLASS_W:
                                   value.Value.lpszW = const_cast<LPWSTR>(message.messageClass.c_str());
                                   return true;
                                 default:
                                   return false;
                               }
                             });
    return MakeTable(store_->Rules().contentsColumns, rows, table);
  }
  // Lists the direct subfolders only; deeper levels are reached by opening a child. The flags are
  // not looked at.
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG, LPMAPITABLE* table) override {
    StoreContents& contents = store_->Contents();
    std::lock_guard<std::mutex> guard(contents.Lock());
    const FolderRecord* folder = contents.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    std::vector<Bytes> ids;
    std::vector<const FolderRecord*> listed;
    for (ULONG number : folder->subfolders) {
      if (const FolderRecord* child = contents.Folder(number)) {
        ids.push_back(MakeEntryId(contents.Uid(), kKindFolder, number));
        listed.push_back(child);
      }
    }
    const auto rows = RowsOf(store_->Rules().hierarchyColumns, ids, listed,
                             [](ULONG column, const FolderRecord& child, SPropValue& value) {
                               switch (column) {
                                 case PR_DISPLAY_NAME_W:
                                   value.Value.lpszW = const_cast<LPWSTR>(child.name.c_str());
                                   return true;
                                 case PR_SUBFOLDERS:
                                   value.Value.b = !child.subfolders.empty();
                                   return true;
                                 default:
                                   return false;
                               }
                             });
    return MakeTable(store_->Rules().hierarchyColumns, rows, table);
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override {
    return store_->OpenEntry(cb, id, iid, flags, type, object);
  }
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }

  // Creates the record under the lock, then opens the message by its number. The store's rule
  // listNewMessages is read once, so the value given to NewMessage and the one that decides on the
  // notification are the same.
  HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG flags, LPMESSAGE* message) override {
    *message = nullptr;
    const bool listed = store_->Rules().listNewMessages;
    ULONG number = 0;
    {
      // The block ends the lock before the message is opened and the change is announced, so
      // neither call runs with the contents locked.
      StoreContents& contents = store_->Contents();
      std::lock_guard<std::mutex> guard(contents.Lock());
      if (contents.Folder(number_) == nullptr) return MAPI_E_NOT_FOUND;
      const HRESULT hr = contents.NewMessage(number_, (flags & MAPI_ASSOCIATED) != 0, listed, &number);
      if (FAILED(hr)) return hr;
    }
    const HRESULT hr = store_->OpenMessage(number, message);
    // A message that is not listed yet does not change what the folder shows, so the folder is
    // announced as modified only when the message was listed at once and could be opened.
    if (SUCCEEDED(hr) && listed) store_->Notify(fnevObjectModified, kKindFolder, number_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST list, LPCIID iid, LPVOID target, ULONG_PTR ui,
                                         LPMAPIPROGRESS progress, ULONG flags) override {
    // The folder passes itself as the source, with the interface identifier that tells the support
    // object what the pointer is.
    return store_->Support()->CopyMessages(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), list, iid, target, ui,
                                           progress, flags);
  }
  HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    // An empty list may have a null array; a null array with a count above zero is refused before
    // it is read.
    if (list == nullptr || (list->cValues != 0 && list->lpbin == nullptr)) return MAPI_E_INVALID_PARAMETER;
    StoreContents& contents = store_->Contents();
    bool partial = false;
    {
      std::lock_guard<std::mutex> guard(contents.Lock());
      for (ULONG i = 0; i < list->cValues; ++i) {
        MAPIUID uid;
        ULONG kind = 0, number = 0;
        const MessageRecord* message = nullptr;
        // An entry counts only if it parses, names a message, carries this store's UID and belongs
        // to this folder. Others are skipped and noted, not treated as a failure of the call: of
        // three entries with one from another folder, two are removed and the result is
        // MAPI_W_PARTIAL_COMPLETION.
        if (ParseEntryId(list->lpbin[i].cb, list->lpbin[i].lpb, &uid, &kind, &number) && kind == kKindMessage &&
            IsEqualMAPIUID(&uid, &contents.Uid()))
          message = contents.Message(number);
        if (message == nullptr || message->folder != number_) {
          partial = true;
          continue;
        }
        contents.RemoveMessage(number);
      }
      // One commit covers the whole list; if it fails, its error is returned and no notification
      // is sent.
      const HRESULT hr = contents.Commit();
      if (FAILED(hr)) return hr;
    }
    store_->Notify(fnevObjectModified, kKindFolder, number_);
    return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }
  // Makes a generic subfolder, or with OPEN_IF_EXISTS opens the one that already has the name.
  // Names are compared exactly, so "Work" and "work" are different folders. Search folders are
  // refused.
  HRESULT STDMETHODCALLTYPE CreateFolder(ULONG type, LPTSTR name, LPTSTR comment, LPCIID, ULONG flags,
                                         LPMAPIFOLDER* folder) override {
    *folder = nullptr;
    const std::u16string wanted = TextArgument(name, flags);
    if (wanted.empty()) return MAPI_E_INVALID_PARAMETER;
    if (type == FOLDER_SEARCH) return MAPI_E_NO_SUPPORT;
    StoreContents& contents = store_->Contents();
    ULONG number = 0;
    {
      std::lock_guard<std::mutex> guard(contents.Lock());
      const FolderRecord* parent = contents.Folder(number_);
      if (parent == nullptr) return MAPI_E_NOT_FOUND;
      for (ULONG child : parent->subfolders) {
        if (contents.Folder(child)->name != wanted) continue;
        if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
        // Number 0 stands for "no such child yet", so a value other than 0 after the loop skips
        // the creation and the commit.
        number = child;
      }
      if (number == 0) {
        // The search for the name and the creation happen under one lock, so two callers cannot
        // both find the name free and create it twice.
        number = contents.NewFolder(number_, FOLDER_GENERIC, wanted, TextArgument(comment, flags));
        const HRESULT hr = contents.Commit();
        if (FAILED(hr)) return hr;
      }
    }
    if (store_->Rules().announceNewFolders) store_->Notify(fnevObjectModified, kKindFolder, number_);
    // OpenFolder takes the contents lock itself, and a std::mutex must not be locked twice by one
    // thread, so the block above has to end first.
    return OpenFolder(store_, number, folder);
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(ULONG cb, LPENTRYID id, LPCIID iid, LPVOID target, LPTSTR newName,
                                       ULONG_PTR ui, LPMAPIPROGRESS progress, ULONG flags) override {
    return store_->Support()->CopyFolder(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), cb, id, iid, target,
                                         newName, ui, progress, flags);
  }
  // Checks everything before changing anything, so a refusal leaves the store as it was. Messages
  // and subfolders in the child each need their own flag: a folder holding both is removed only
  // with DEL_MESSAGES and DEL_FOLDERS together.
  HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cb, LPENTRYID id, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
    MAPIUID uid;
    ULONG kind = 0, number = 0;
    if (!ParseEntryId(cb, id, &uid, &kind, &number) || kind != kKindFolder) return MAPI_E_INVALID_ENTRYID;
    StoreContents& contents = store_->Contents();
    {
      std::lock_guard<std::mutex> guard(contents.Lock());
      const FolderRecord* parent = contents.Folder(number_);
      const FolderRecord* child = contents.Folder(number);
      // Only a direct child can be deleted through this object; the number of a grandchild gives
      // MAPI_E_NOT_FOUND although that folder exists.
      if (parent == nullptr || child == nullptr ||
          std::find(parent->subfolders.begin(), parent->subfolders.end(), number) == parent->subfolders.end())
        return MAPI_E_NOT_FOUND;
      if (number < contents.FirstFreeNumber()) return MAPI_E_NO_ACCESS;  // the standard folders stay
      if (!child->messages.empty() && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
      if (!child->subfolders.empty() && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
      contents.RemoveFolder(number);
      const HRESULT hr = contents.Commit();
      if (FAILED(hr)) return hr;
    }
    store_->Notify(fnevObjectModified, kKindFolder, number_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  // Removes subfolders and messages but keeps the folder itself and its standard subfolders, those
  // numbered below FirstFreeNumber. Associated messages stay unless DEL_ASSOCIATED is given.
  HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
    StoreContents& contents = store_->Contents();
    {
      std::lock_guard<std::mutex> guard(contents.Lock());
      FolderRecord* folder = contents.Folder(number_);
      if (folder == nullptr) return MAPI_E_NOT_FOUND;
      // Both loops run over copies of the number lists, so a removal that shortens the folder's
      // own list cannot upset the iteration.
      for (ULONG child : std::vector<ULONG>(folder->subfolders))
        if (child >= contents.FirstFreeNumber()) contents.RemoveFolder(child);
      for (ULONG number : std::vector<ULONG>(folder->messages)) {
        const MessageRecord* message = contents.Message(number);
        if (message != nullptr && (!message->associated || (flags & DEL_ASSOCIATED))) contents.RemoveMessage(number);
      }
      const HRESULT hr = contents.Commit();
      if (FAILED(hr)) return hr;
    }
    store_->Notify(fnevObjectModified, kKindFolder, number_);
    return S_OK;
  }

 private:
  // The folder's listed messages, associated or not.
  static LONG Count(StoreContents& contents, const FolderRecord& folder, bool associated) {
    LONG count = 0;
    for (ULONG m : folder.messages) {
      const MessageRecord* message = contents.Message(m);
      if (message != nullptr && message->saved && message->associated == associated) ++count;
    }
    return count;
  }

  // Starts at 1 for the creator, so OpenFolder hands the new object out without a further AddRef.
  std::atomic<ULONG> references_{1};
  Store* store_;
  const ULONG number_;
};

}  // namespace

// The lock covers only the check that the folder exists. The caller owns the one reference of the
// new object, and on MAPI_E_NOT_FOUND its pointer is not written.
HRESULT OpenFolder(Store* store, ULONG number, LPMAPIFOLDER* folder) {
  {
    std::lock_guard<std::mutex> guard(store->Contents().Lock());
    if (store->Contents().Folder(number) == nullptr) return MAPI_E_NOT_FOUND;
  }
  *folder = new Folder(store, number);
  return S_OK;
}

}  // namespace msgstorekit
