// The mailbox's folders: properties, tables of messages and subfolders, creating and
// deleting messages and folders, emptying; copies into other stores' folders go through
// MAPI's support object.
#include <algorithm>
#include <cstring>

#include "mailbox/mailbox_objects.h"

namespace vnmailbox {
namespace {

using Row = std::vector<SPropValue>;

// Builds a snapshot table with one row per entry and returns a view of it. The values point into
// the callers' locals and into records read under the data's lock, so callers keep both until this
// returns.
HRESULT MakeTable(LPSPropTagArray columns, const std::vector<Row>& rows, LPMAPITABLE* table) {
  LPTABLEDATA data = nullptr;
  // PR_INSTANCE_KEY is the index column: a row with a key already present would replace the
  // earlier one, so each row must carry a key of its own.
  HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                           TBLTYPE_SNAPSHOT, PR_INSTANCE_KEY, columns, &data);
  if (FAILED(hr)) return hr;
  for (const Row& values : rows) {
    SRow row{0, static_cast<ULONG>(values.size()), const_cast<LPSPropValue>(values.data())};
    data->HrModifyRow(&row);
  }
  hr = data->HrGetView(nullptr, nullptr, 0, table);
  // Done whether or not the view was made; a view holds what it needs of the table data itself.
  data->Release();
  return hr;
}

// Borrows the bytes without copying them: the vector must outlive each use of the result and must
// not be changed meanwhile.
SBinary BinaryOf(const Bytes& bytes) { return SBinary{static_cast<ULONG>(bytes.size()), const_cast<BYTE*>(bytes.data())}; }

// A folder text argument: UTF-16 with MAPI_UNICODE, else ANSI (taken as Latin-1).
std::u16string TextArgument(LPTSTR text, ULONG flags) {
  // A missing text counts as empty, which lets CreateFolder be called without a comment and refuse
  // a null name by its check for an empty one.
  if (text == nullptr) return {};
  if (flags & MAPI_UNICODE) return reinterpret_cast<const char16_t*>(text);
  // Unsigned, so that byte 0xE9 widens to U+00E9; a signed char would be sign-extended to 0xFFE9.
  const auto* narrow = reinterpret_cast<const unsigned char*>(text);
  std::u16string wide;
  for (; *narrow; ++narrow) wide.push_back(*narrow);
  return wide;
}

// A MAPI folder object that holds only the store and the folder's number. Its methods look the
// record up anew under the data's lock, so an object whose folder has been deleted meanwhile
// answers MAPI_E_NOT_FOUND instead of following a stale pointer. Several objects may stand for the
// same folder, and they see each other's changes at once because the state is in the shared data.
class Folder final : public IMAPIFolder {
 public:
  // The reference on the store keeps it, and the data reached through it, alive as long as this
  // folder object.
  Folder(Store* store, ULONG number) : store_(store), number_(number) { store_->AddRef(); }
  ~Folder() { store_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMAPIContainer) &&
        !IsEqualIID(riid, IID_IMAPIFolder))
      return E_NOINTERFACE;
    *object = static_cast<IMAPIFolder*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    *error = nullptr;
    return S_OK;
  }
  // Nothing is pending here: SetProps commits its changes itself.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }

  // Assembles the folder's properties and lets AnswerProps pick those asked for. The values point
  // into the record's texts and the identifiers below, so the lock is held until AnswerProps has
  // returned.
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    MailboxData& data = store_->Data();
    std::lock_guard<std::mutex> guard(data.Lock());
    const FolderRecord* folder = data.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    const Bytes id = MakeEntryId(data.Uid(), kKindFolder, number_);
    const Bytes parent = MakeEntryId(data.Uid(), kKindFolder, folder->parent);
    const Bytes storeId = MakeEntryId(data.Uid(), kKindStore, 0);
    LONG contents = 0, associated = 0;
    for (ULONG m : folder->messages) {
      const MessageRecord* message = data.Message(m);
      // The conditional yields the counter itself, which is then incremented. With three saved
      // ordinary messages, one saved associated and one unsaved, contents is 3 and associated 1,
      // the same rows GetContentsTable lists.
      if (message != nullptr && message->saved) ++(message->associated ? associated : contents);
    }
    Row sources(11);
    sources[0].ulPropTag = PR_ENTRYID;
    sources[0].Value.bin = BinaryOf(id);
    // The entry identifier serves as record key too.
    sources[1].ulPropTag = PR_RECORD_KEY;
    sources[1].Value.bin = BinaryOf(id);
    sources[2].ulPropTag = PR_DISPLAY_NAME_W;
    sources[2].Value.lpszW = const_cast<LPWSTR>(folder->name.c_str());
    sources[3].ulPropTag = PR_OBJECT_TYPE;
    sources[3].Value.l = MAPI_FOLDER;
    sources[4].ulPropTag = PR_FOLDER_TYPE;
    sources[4].Value.l = static_cast<LONG>(folder->type);
    sources[5].ulPropTag = PR_CONTENT_COUNT;
    sources[5].Value.l = contents;
    sources[6].ulPropTag = PR_ASSOC_CONTENT_COUNT;
    sources[6].Value.l = associated;
    sources[7].ulPropTag = PR_SUBFOLDERS;
    sources[7].Value.b = !folder->subfolders.empty();
    sources[8].ulPropTag = PR_STORE_ENTRYID;
    sources[8].Value.bin = BinaryOf(storeId);
    sources[9].ulPropTag = PR_CONTAINER_CLASS_W;
    sources[9].Value.lpszW = const_cast<LPWSTR>(folder->containerClass.c_str());
    sources[10].ulPropTag = PR_COMMENT_W;
    sources[10].Value.lpszW = const_cast<LPWSTR>(folder->comment.c_str());
    if (folder->comment.empty()) sources.pop_back();
    if (folder->containerClass.empty()) sources.pop_back();
    // Parent number 0 marks the root, which therefore has no parent identifier to give.
    if (folder->parent != 0) {
      SPropValue value{};
      value.ulPropTag = PR_PARENT_ENTRYID;
      value.Value.bin = BinaryOf(parent);
      sources.push_back(value);
    }
    return AnswerProps(tags, sources, count, values);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  // Takes the Unicode name, container class and comment. One commit after the loop stores all of a
  // call's changes together.
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    MailboxData& data = store_->Data();
    std::lock_guard<std::mutex> guard(data.Lock());
    FolderRecord* folder = data.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < count; ++i) {
      const SPropValue& value = values[i];
      if (value.ulPropTag == PR_DISPLAY_NAME_W) folder->name = value.Value.lpszW;
      if (value.ulPropTag == PR_CONTAINER_CLASS_W) folder->containerClass = value.Value.lpszW;
      if (value.ulPropTag == PR_COMMENT_W) folder->comment = value.Value.lpszW;
    }
    return data.Commit();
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

  // Lists the folder's saved messages, either the ordinary ones or, with MAPI_ASSOCIATED, the
  // associated ones, never both. The table is a snapshot: messages added later show only in a
  // newly requested table.
  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG flags, LPMAPITABLE* table) override {
    MailboxData& data = store_->Data();
    std::vector<Bytes> ids;
    std::vector<const MessageRecord*> listed;
    std::lock_guard<std::mutex> guard(data.Lock());
    const FolderRecord* folder = data.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    for (ULONG number : folder->messages) {
      const MessageRecord* message = data.Message(number);
      // Both sides are bool, so without the flag an associated message is skipped and with it an
      // ordinary one.
      if (message == nullptr || !message->saved || message->associated != ((flags & MAPI_ASSOCIATED) != 0)) continue;
      ids.push_back(MakeEntryId(data.Uid(), kKindMessage, number));
      listed.push_back(message);
    }
    // The rows are filled in a second pass, when ids has stopped growing, because they point to
    // the bytes of its elements.
    std::vector<Row> rows;
    for (size_t i = 0; i < ids.size(); ++i) {
      Row row(5);
      row[0].ulPropTag = PR_INSTANCE_KEY;
      // An entry identifier is unique to its message, which makes it fit as the table's index key
      // as well.
      row[0].Value.bin = BinaryOf(ids[i]);
      row[1].ulPropTag = PR_ENTRYID;
      row[1].Value.bin = BinaryOf(ids[i]);
      row[2].ulPropTag = PR_MESSAGE_FLAGS;
      row[2].Value.l = listed[i]->associated ? MSGFLAG_ASSOCIATED : 0;
      row[3].ulPropTag = PR_SUBJECT_W;
      row[3].Value.lpszW = const_cast<LPWSTR>(listed[i]->subject.c_str());
      row[4].ulPropTag = PR_MESSAGE_CLASS_W;
      row[4].Value.lpszW = const_cast<LPWSTR>(listed[i]->messageClass.c_str());
      rows.push_back(std::move(row));
    }
    SizedSPropTagArray(5, columns) = {5, {PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_FLAGS, PR_SUBJECT_W,
                                          PR_MESSAGE_CLASS_W}};
    // The macro declares a structure of its own with the layout of SPropTagArray, hence the cast.
    return MakeTable(reinterpret_cast<LPSPropTagArray>(&columns), rows, table);
  }
  // Lists the direct subfolders only; the flags are not read. A caller that wants the whole tree
  // opens each child and asks it in turn, guided by PR_SUBFOLDERS.
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG, LPMAPITABLE* table) override {
    MailboxData& data = store_->Data();
    std::lock_guard<std::mutex> guard(data.Lock());
    const FolderRecord* folder = data.Folder(number_);
    if (folder == nullptr) return MAPI_E_NOT_FOUND;
    std::vector<Bytes> ids;
    std::vector<const FolderRecord*> listed;
    for (ULONG number : folder->subfolders) {
      // A listed number without a record is left out of the table rather than failing it.
      if (const FolderRecord* child = data.Folder(number)) {
        ids.push_back(MakeEntryId(data.Uid(), kKindFolder, number));
        listed.push_back(child);
      }
    }
    std::vector<Row> rows;
    for (size_t i = 0; i < ids.size(); ++i) {
      Row row(4);
      row[0].ulPropTag = PR_INSTANCE_KEY;
      row[0].Value.bin = BinaryOf(ids[i]);
      row[1].ulPropTag = PR_ENTRYID;
      row[1].Value.bin = BinaryOf(ids[i]);
      row[2].ulPropTag = PR_DISPLAY_NAME_W;
      row[2].Value.lpszW = const_cast<LPWSTR>(listed[i]->name.c_str());
      row[3].ulPropTag = PR_SUBFOLDERS;
      // Tells whether the child itself has subfolders, not whether this folder has.
      row[3].Value.b = !listed[i]->subfolders.empty();
      rows.push_back(std::move(row));
    }
    SizedSPropTagArray(4, columns) = {4, {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_SUBFOLDERS}};
    return MakeTable(reinterpret_cast<LPSPropTagArray>(&columns), rows, table);
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override {
    return store_->OpenEntry(cb, id, iid, flags, type, object);
  }
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }

  // Makes the message in the data and returns an object for it. There is no commit here, and
  // Commit in any case writes only messages marked saved.
  HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG flags, LPMESSAGE* message) override {
    *message = nullptr;
    ULONG number = 0;
    {
      std::lock_guard<std::mutex> guard(store_->Data().Lock());
      if (store_->Data().Folder(number_) == nullptr) return MAPI_E_NOT_FOUND;
      const HRESULT hr = store_->Data().NewMessage(number_, (flags & MAPI_ASSOCIATED) != 0, &number);
      if (FAILED(hr)) return hr;
    }
    // Called after the block has released the lock, since std::mutex is not recursive and must not
    // be locked again by the same thread.
    return OpenMessageObject(store_, number, message);
  }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST list, LPCIID iid, LPVOID target, ULONG_PTR ui,
                                         LPMAPIPROGRESS progress, ULONG flags) override {
    // The support object copies through MAPI interfaces, so the target may belong to another
    // store. The lock is not held here: calls it makes back into this folder take the lock
    // themselves.
    return store_->Support()->CopyMessages(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), list, iid, target, ui,
                                           progress, flags);
  }
  // Removes those listed messages that are in this folder and passes over the others. With three
  // identifiers, one of them of another folder's message, two are removed and the answer is
  // MAPI_W_PARTIAL_COMPLETION.
  HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    // An empty list may come with a null array; it removes nothing and succeeds.
    if (list == nullptr || (list->cValues != 0 && list->lpbin == nullptr)) return MAPI_E_INVALID_PARAMETER;
    MailboxData& data = store_->Data();
    bool partial = false;
    {
      std::lock_guard<std::mutex> guard(data.Lock());
      for (ULONG i = 0; i < list->cValues; ++i) {
        MAPIUID uid;
        ULONG kind = 0, number = 0;
        const MessageRecord* message = nullptr;
        // The order matters: kind, uid and number are looked at only once ParseEntryId has
        // accepted the identifier. The uid comparison keeps out another store's message that
        // happens to have the same number.
        if (ParseEntryId(list->lpbin[i].cb, list->lpbin[i].lpb, &uid, &kind, &number) && kind == kKindMessage &&
            IsEqualMAPIUID(&uid, &data.Uid()))
          message = data.Message(number);
        if (message == nullptr || message->folder != number_) {
          partial = true;
          continue;
        }
        data.RemoveMessage(number);
      }
      // One commit for the whole list, so the file never shows part of the deletion.
      const HRESULT hr = data.Commit();
      if (FAILED(hr)) return hr;
    }
    // Sent after the lock is released, so that a receiver may call back into the folder, and only
    // after the commit succeeded.
    store_->Notify(fnevObjectModified, kKindFolder, number_);
    // A warning, not an error: SUCCEEDED holds for it, so callers that care must compare the code.
    return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }
  // Creates a subfolder or, with OPEN_IF_EXISTS, opens the one of that name. Without the flag an
  // existing name answers MAPI_E_COLLISION and nothing changes.
  HRESULT STDMETHODCALLTYPE CreateFolder(ULONG type, LPTSTR name, LPTSTR comment, LPCIID, ULONG flags,
                                         LPMAPIFOLDER* folder) override {
    *folder = nullptr;
    const std::u16string wanted = TextArgument(name, flags);
    if (wanted.empty()) return MAPI_E_INVALID_PARAMETER;
    if (type == FOLDER_SEARCH) return MAPI_E_NO_SUPPORT;
    MailboxData& data = store_->Data();
    ULONG number = 0;
    {
      std::lock_guard<std::mutex> guard(data.Lock());
      const FolderRecord* parent = data.Folder(number_);
      if (parent == nullptr) return MAPI_E_NOT_FOUND;
      for (ULONG child : parent->subfolders) {
        // The names are compared exactly, so "inbox" does not collide with "Inbox". The record is
        // used without a null test, which relies on every listed subfolder having one; Load checks
        // this for the lists it reads.
        if (data.Folder(child)->name != wanted) continue;
        if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
        number = child;
      }
      // 0 means no subfolder matched, a value no folder has, as the root's parent number shows. An
      // existing folder keeps its comment, and nothing is written.
      if (number == 0) {
        number = data.NewFolder(number_, FOLDER_GENERIC, wanted, TextArgument(comment, flags));
        const HRESULT hr = data.Commit();
        if (FAILED(hr)) return hr;
      }
    }
    store_->Notify(fnevObjectModified, kKindFolder, number_);
    // Must stay outside the block above: CreateFolderObject locks the same mutex and would
    // deadlock with it held.
    return CreateFolderObject(store_, number, folder);
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(ULONG cb, LPENTRYID id, LPCIID iid, LPVOID target, LPTSTR newName,
                                       ULONG_PTR ui, LPMAPIPROGRESS progress, ULONG flags) override {
    // Like CopyMessages, called without the lock and with this folder as the source's parent.
    return store_->Support()->CopyFolder(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), cb, id, iid, target,
                                         newName, ui, progress, flags);
  }
  // Deletes a direct subfolder of this folder; a folder deeper down or elsewhere answers
  // MAPI_E_NOT_FOUND. The checks all come before the removal, so a refusal leaves the data as it
  // was.
  HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cb, LPENTRYID id, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
    MAPIUID uid;
    ULONG kind = 0, number = 0;
    if (!ParseEntryId(cb, id, &uid, &kind, &number) || kind != kKindFolder) return MAPI_E_INVALID_ENTRYID;
    MailboxData& data = store_->Data();
    {
      std::lock_guard<std::mutex> guard(data.Lock());
      const FolderRecord* parent = data.Folder(number_);
      const FolderRecord* child = data.Folder(number);
      if (parent == nullptr || child == nullptr ||
          std::find(parent->subfolders.begin(), parent->subfolders.end(), number) == parent->subfolders.end())
        return MAPI_E_NOT_FOUND;
      if (number < kFirstFreeNumber) return MAPI_E_NO_ACCESS;  // the standard folders stay
      // Unsaved and associated messages count too. A folder with one message and no subfolders is
      // refused with flags 0 and removed with DEL_MESSAGES; one that also has subfolders needs
      // DEL_FOLDERS as well.
      if (!child->messages.empty() && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
      if (!child->subfolders.empty() && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
      data.RemoveFolder(number);
      const HRESULT hr = data.Commit();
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
  // Removes subfolders and messages but leaves the folder itself, then commits and notifies once
  // for everything.
  HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
    MailboxData& data = store_->Data();
    {
      std::lock_guard<std::mutex> guard(data.Lock());
      FolderRecord* folder = data.Folder(number_);
      if (folder == nullptr) return MAPI_E_NOT_FOUND;
      // Loops over a copy, because removing a folder changes the list being walked. Standard
      // folders stay: emptying the top folder spares 3, 4 and 5 along with their messages.
      for (ULONG child : std::vector<ULONG>(folder->subfolders))
        if (child >= kFirstFreeNumber) data.RemoveFolder(child);
      // A copy again, for the same reason.
      for (ULONG number : std::vector<ULONG>(folder->messages)) {
        const MessageRecord* message = data.Message(number);
        // Associated messages survive unless DEL_ASSOCIATED is given.
        if (message != nullptr && (!message->associated || (flags & DEL_ASSOCIATED))) data.RemoveMessage(number);
      }
      const HRESULT hr = data.Commit();
      if (FAILED(hr)) return hr;
    }
    store_->Notify(fnevObjectModified, kKindFolder, number_);
    return S_OK;
  }

 private:
  // Starts at 1, the reference the creator receives, so CreateFolderObject adds none; atomic
  // because references may be taken and released on different threads.
  std::atomic<ULONG> references_{1};
  Store* store_;
  const ULONG number_;
};

}  // namespace

// Gives the caller a new folder object with one reference, to be released by the caller. The store
// is kept by the object's constructor.
HRESULT CreateFolderObject(Store* store, ULONG number, LPMAPIFOLDER* out) {
  {
    std::lock_guard<std::mutex> guard(store->Data().Lock());
    // Reports a missing folder early. The lock ends with the block, so the folder may still be
    // deleted afterwards, which the object's methods allow for by looking it up again.
    if (store->Data().Folder(number) == nullptr) return MAPI_E_NOT_FOUND;
  }
  *out = new Folder(store, number);
  return S_OK;
}

}  // namespace vnmailbox
