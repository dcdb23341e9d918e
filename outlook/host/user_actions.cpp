// Scripted user actions: each on the user-interface thread, events in Outlook's order.
#include "vnoutlook/user_actions.h"

#include <functional>
#include <memory>
#include <new>

#include "host/attachment_files.h"
#include "host/dropped_files.h"
#include "host/expanded_folders.h"
#include "host/host_access.h"
#include "object_model/attachments.h"
#include "object_model/default_folders.h"
#include "object_model/entry_id_text.h"
#include "object_model/folder.h"
#include "object_model/item.h"
#include "object_model/mapi_entry.h"
#include "object_model/simulation_state.h"
#include "object_model/ui_call_timer.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook::actions {
namespace {

// Runs the action on the user-interface thread with the running host's application and
// explorer; E_UNEXPECTED when the host does not run or shows no explorer.
template <class Action>
HRESULT OnUiThread(Host& host, const char16_t* name, Action action) {
  // Stays E_UNEXPECTED when there is no application. Whether an explorer is shown is not tested
  // here; the actions that need one check for it themselves.
  HRESULT hr = E_UNEXPECTED;
  // Both lambdas work on the caller's variables by reference, so the call has to finish on the
  // user-interface thread before hr is returned.
  host.RunOnUiThread([&] {
    UiCallTimer timer(u"action " + std::u16string(name));
    Application* application = HostAccess::App(host);
    if (application == nullptr) return;
    hr = action(*application, HostAccess::Core(host));
  });
  return hr;
}

// Returns a borrowed pointer without adding a reference. It is null when there is no explorer,
// when the position is past the end of the selection or when the selected object is not an Item,
// and callers report all three as E_INVALIDARG.
Item* SelectedItem(Application& application, size_t position) {
  Explorer* explorer = application.ActiveExplorer();
  if (explorer == nullptr || position >= explorer->Selection().size()) return nullptr;
  return ObjectOf<Item>(explorer->Selection()[position]);
}

// Positions count the open inspectors from 0 in the order of the inspectors list. The pointer is
// borrowed, as in SelectedItem.
Item* InspectorItemAt(Application& application, size_t position) {
  const std::vector<IDispatch*>& open = application.OpenInspectors()->Open();
  if (position >= open.size()) return nullptr;
  return ObjectOf<Item>(InspectorItem(open[position]));
}

}  // namespace

// The folder of the hexadecimal identifiers as an object.
HRESULT OpenFolderByHex(const HostCorePtr& core, const std::u16string& folderHex, const std::u16string& storeHex,
                        IDispatch** folder) {
  Bytes entryId;
  Bytes storeId;
  // Both texts are decoded before anything is opened, so a malformed identifier fails as
  // E_INVALIDARG.
  if (!HexToBytes(folderHex, &entryId) || !HexToBytes(storeHex, &storeId)) return E_INVALIDARG;
  return OpenOutlookFolder(core, entryId, storeId, folder);
}

std::u16string EntryIdHex(const std::vector<BYTE>& entryId) { return BytesToHex(entryId); }

bool EntryIdBytes(const std::u16string& hex, std::vector<BYTE>* entryId) { return HexToBytes(hex, entryId); }

// S_FALSE tells that the folder was opened but SwitchFolder returned false, so the explorer did
// not switch to it. Failures to find the folder come back as they are.
HRESULT SelectFolder(Host& host, const std::u16string& folderHex, const std::u16string& storeHex) {
  return OnUiThread(host, u"SelectFolder", [&](Application& application, const HostCorePtr& core) {
    Explorer* explorer = application.ActiveExplorer();
    if (explorer == nullptr) return E_UNEXPECTED;
    IDispatch* folder = nullptr;
    const HRESULT hr = OpenFolderByHex(core, folderHex, storeHex, &folder);
    if (FAILED(hr)) return hr;
    // Takes over the reference from OpenFolderByHex and drops it on return; an explorer that keeps
    // the folder needs a reference of its own.
    Held<IDispatch> held(folder);
    return explorer->SwitchFolder(folder) ? S_OK : S_FALSE;
  });
}

// Unlike SelectFolder this needs no explorer: the folder comes from the identifiers alone, and the
// menu belongs to the application.
HRESULT ShowFolderContextMenu(Host& host, const std::u16string& folderHex, const std::u16string& storeHex) {
  return OnUiThread(host, u"ShowFolderContextMenu", [&](Application& application, const HostCorePtr& core) {
    IDispatch* folder = nullptr;
    const HRESULT hr = OpenFolderByHex(core, folderHex, storeHex, &folder);
    if (FAILED(hr)) return hr;
    Held<IDispatch> held(folder);
    return application.ShowFolderContextMenu(folder);
  });
}

// Presses a button of the context menu now shown, counted from 0 with disabled buttons included. A
// disabled button gives E_ACCESSDENIED and leaves the menu open; after a click the menu is closed.
// S_FALSE means that the click asked to cancel the default action.
HRESULT ClickContextMenuButton(Host& host, size_t position) {
  return OnUiThread(host, u"ClickContextMenuButton", [&](Application& application, const HostCorePtr&) {
    CommandBar* menu = application.ContextMenu();
    if (menu == nullptr || position >= menu->Buttons().size()) return E_INVALIDARG;
    CommandBarButton* button = menu->Buttons()[position];
    if (!button->Enabled()) return E_ACCESSDENIED;
    // Holds the button during Click, whose handlers run other code that could take down the menu
    // owning it.
    button->AddRef();
    const bool cancelDefault = button->Click();
    button->Release();
    application.CloseContextMenu();
    return cancelDefault ? S_FALSE : S_OK;
  });
}

// Closing when no menu is shown is not an error and returns S_FALSE.
HRESULT CloseContextMenu(Host& host) {
  return OnUiThread(host, u"CloseContextMenu", [&](Application& application, const HostCorePtr&) {
    if (application.ContextMenu() == nullptr) return S_FALSE;
    application.CloseContextMenu();
    return S_OK;
  });
}

// Replaces the selection with all the given items or leaves it alone: the items are opened first,
// and Select runs only if every one succeeded. They are looked up in the store of the explorer's
// current folder, so a folder must be selected beforehand.
HRESULT SelectItems(Host& host, const std::vector<std::u16string>& itemHexes) {
  return OnUiThread(host, u"SelectItems", [&](Application& application, const HostCorePtr& core) {
    Explorer* explorer = application.ActiveExplorer();
    if (explorer == nullptr || explorer->CurrentFolder() == nullptr) return E_UNEXPECTED;
    Bytes folderId;
    Bytes storeId;
    if (!FolderIds(explorer->CurrentFolder(), &folderId, &storeId)) return E_UNEXPECTED;
    std::vector<IDispatch*> items;
    HRESULT hr = S_OK;
    for (const std::u16string& itemHex : itemHexes) {
      Bytes entryId;
      if (!HexToBytes(itemHex, &entryId)) {
        hr = E_INVALIDARG;
        break;
      }
      IDispatch* item = nullptr;
      if (FAILED(hr = OpenOutlookItem(core, entryId, storeId, &item, folderId))) break;
      items.push_back(item);
    }
    // An empty list of identifiers also gets here and passes an empty selection.
    if (SUCCEEDED(hr)) explorer->Select(items);
    // Runs after a failure too, giving back the references of the items opened before it. Select
    // must therefore hold its own references to the items it keeps.
    for (IDispatch* item : items) item->Release();
    return hr;
  });
}

HRESULT OpenSelectedItem(Host& host, size_t position) {
  return OnUiThread(host, u"OpenSelectedItem", [&](Application& application, const HostCorePtr&) {
    Item* item = SelectedItem(application, position);
    if (item == nullptr) return E_INVALIDARG;
    return application.OpenInspectors()->Open(item, nullptr);
  });
}

// Works on the first selected item; `position` counts its attachments from 0. The events are fired
// first, and the attachment is read only if none of them is cancelled.
HRESULT UseAttachment(Host& host, size_t position, AttachmentUse use, const std::u16string& savePath) {
  return OnUiThread(host, u"UseAttachment", [&](Application& application, const HostCorePtr&) {
    Item* item = SelectedItem(application, 0);
    if (item == nullptr) return E_INVALIDARG;
    std::vector<DISPID> events;
    // The fall-through makes a preview an open with one more event in front. kPreview fires three
    // events (preview, read, write to temporary file), kOpen the last two, and kSave only its own.
    switch (use) {
      case AttachmentUse::kPreview:
        events.push_back(DISPID_ItemBeforeAttachmentPreview);
        [[fallthrough]];
      case AttachmentUse::kOpen:
        events.push_back(DISPID_ItemBeforeAttachmentRead);
        events.push_back(DISPID_ItemBeforeAttachmentWriteToTempFile);
        break;
      case AttachmentUse::kSave:
        // Tested before any event is fired, so add-ins do not hear of a save that has no target.
        if (savePath.empty()) return E_INVALIDARG;
        events.push_back(DISPID_ItemBeforeAttachmentSave);
        break;
    }
    for (DISPID event : events) {
      bool cancelled = false;
      const HRESULT hr = item->FireAttachmentEvent(event, position, &cancelled);
      if (FAILED(hr)) return hr;
      // The first cancelled event ends the action with S_FALSE; later events are not fired and
      // nothing is read.
      if (cancelled) return S_FALSE;
    }
    // The rows are read after the events, so changes made by the handlers count. This is also
    // where a position past the last attachment is caught, with the events already fired.
    std::vector<AttachmentRow> rows;
    HRESULT hr = ReadAttachmentRows(item->Message(), &rows);
    if (FAILED(hr)) return hr;
    if (position >= rows.size()) return MAPI_E_NOT_FOUND;
    sim_state::RecordMapiCall(u"IMessage::OpenAttach");
    std::string bytes;
    // Attachments are opened by the number in their row, which need not equal their position in
    // the list.
    if (FAILED(hr = ReadAttachmentBytes(item->Message(), rows[position].number, &bytes))) return hr;
    // The bytes are read for each kind of use, but only kSave writes them to a file.
    return use == AttachmentUse::kSave ? WriteFileBytes(savePath, bytes) : S_OK;
  });
}

HRESULT ReplyToSelectedItem(Host& host) {
  return OnUiThread(host, u"ReplyToSelectedItem", [&](Application& application, const HostCorePtr&) {
    Item* item = SelectedItem(application, 0);
    if (item == nullptr) return E_INVALIDARG;
    IDispatch* response = nullptr;
    HRESULT hr = item->Reply(&response);
    // Compared with S_OK and not tested with FAILED, so a success code such as S_FALSE also ends
    // the action, without an inspector being opened.
    if (hr != S_OK) return hr;
    // Releases this action's reference to the reply on return, whether or not the inspector opens.
    Held<IDispatch> held(response);
    return application.OpenInspectors()->Open(response, nullptr);
  });
}

// Saves through Item::Save, so this is the step that follows EditInspectorItem when a script wants
// the change kept.
HRESULT SaveInspectorItem(Host& host, size_t position) {
  return OnUiThread(host, u"SaveInspectorItem", [&](Application& application, const HostCorePtr&) {
    Item* item = InspectorItemAt(application, position);
    return item != nullptr ? item->Save() : E_INVALIDARG;
  });
}

// Sets the subject directly on the message behind the inspector and does not call Save. In MAPI,
// properties set on a message become permanent only when the message's changes are saved.
HRESULT EditInspectorItem(Host& host, size_t position, const std::u16string& subject) {
  return OnUiThread(host, u"EditInspectorItem", [&](Application& application, const HostCorePtr&) {
    Item* item = InspectorItemAt(application, position);
    if (item == nullptr) return E_INVALIDARG;
    // Noted before the call is made, so the record also holds calls that then fail.
    sim_state::RecordMapiCall(u"IMessage::SetProps");
    return SetTextProperty(item->Message(), PR_SUBJECT_W, subject);
  });
}

namespace {

// The MAPI folder of the hexadecimal identifiers, opened for writing unless asked otherwise.
HRESULT OpenMapiFolder(const HostCorePtr& core, const FolderRef& folder, IMAPIFolder** opened,
                       ULONG access = MAPI_MODIFY) {
  *opened = nullptr;
  Bytes entryId;
  Bytes storeId;
  // The output is already null at this point, so callers see a null folder on this and the later
  // failures.
  if (!HexToBytes(folder.folderHex, &entryId) || !HexToBytes(folder.storeHex, &storeId)) return E_INVALIDARG;
  Held<IMsgStore> store;
  HRESULT hr = OpenSessionStore(core, storeId, store.out());
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  IUnknown* entry = nullptr;
  if (FAILED(hr = OpenStoreEntry(store.p, entryId, access, &type, &entry))) return hr;
  // An identifier can also name a message. Such an object is released and reported as not found,
  // which keeps the cast below limited to real folders.
  if (type != MAPI_FOLDER) {
    entry->Release();
    return MAPI_E_NOT_FOUND;
  }
  *opened = static_cast<IMAPIFolder*>(entry);
  return S_OK;
}

// An entry list over the identifiers (kept alive by the caller).
struct EntryList {
  // Owns the bytes. The binaries point into these vectors and the list points at the binaries, so
  // neither vector may change once the constructor has run, and a copied EntryList would still
  // point into its source.
  std::vector<Bytes> ids;
  std::vector<SBinary> binaries;
  ENTRYLIST list{};
  explicit EntryList(std::vector<Bytes> entries) : ids(std::move(entries)) {
    // Goes over the member, not the parameter, which has been moved from.
    for (Bytes& id : ids) binaries.push_back(SBinary{static_cast<ULONG>(id.size()), id.data()});
    list.cValues = static_cast<ULONG>(binaries.size());
    // Set only after the loop, because push_back may move the array while it grows.
    list.lpbin = binaries.data();
  }
};

// Indexed by the value of NewItemKind, so the order must follow that enumeration: value 1 gives
// IPM.Appointment. A new kind needs an entry here as well.
constexpr const char16_t* kNewItemClasses[] = {u"IPM.Note", u"IPM.Appointment", u"IPM.Task"};
constexpr LONG kInboxNumber = 6;  // OlDefaultFolders

}  // namespace

// Needs a running host but no explorer. The target folder is opened with the default access,
// MAPI_MODIFY, and SaveDroppedFile runs only when that succeeded.
HRESULT DropFile(Host& host, const std::u16string& folderHex, const std::u16string& storeHex,
                 const std::u16string& path) {
  return OnUiThread(host, u"DropFile", [&](Application&, const HostCorePtr& core) {
    Held<IMAPIFolder> folder;
    const HRESULT hr = OpenMapiFolder(core, FolderRef{folderHex, storeHex}, folder.out());
    return FAILED(hr) ? hr : SaveDroppedFile(folder.p, path);
  });
}

// Moves or copies messages with a single CopyMessages call on the source folder. All item
// identifiers are decoded first, so one malformed text stops the action before a folder is opened.
// Both folders are opened for writing, even for a copy.
HRESULT DragItems(Host& host, const FolderRef& source, const std::vector<std::u16string>& itemHexes,
                  const FolderRef& target, bool copy) {
  return OnUiThread(host, u"DragItems", [&](Application&, const HostCorePtr& core) {
    std::vector<Bytes> ids;
    for (const std::u16string& itemHex : itemHexes) {
      Bytes id;
      if (!HexToBytes(itemHex, &id)) return E_INVALIDARG;
      ids.push_back(std::move(id));
    }
    // Must live until CopyMessages returns, since the call gets pointers into it.
    EntryList entries(std::move(ids));
    Held<IMAPIFolder> from;
    Held<IMAPIFolder> to;
    HRESULT hr = OpenMapiFolder(core, source, from.out());
    if (SUCCEEDED(hr)) hr = OpenMapiFolder(core, target, to.out());
    if (FAILED(hr)) return hr;
    sim_state::RecordMapiCall(u"IMAPIFolder::CopyMessages");
    // Without MESSAGE_MOVE the originals stay. The result is passed on unchanged, so a warning
    // such as MAPI_W_PARTIAL_COMPLETION reaches the caller as a success code.
    return from.p->CopyMessages(&entries.list, nullptr, to.p, 0, nullptr, copy ? 0 : MESSAGE_MOVE);
  });
}

// CopyFolder is a method of the folder that contains the one dragged, so the parent is found
// through PR_PARENT_ENTRYID and opened first. The identifiers given name only the dragged folder
// and the target.
HRESULT DragFolder(Host& host, const FolderRef& folder, const FolderRef& target, bool copy) {
  return OnUiThread(host, u"DragFolder", [&](Application&, const HostCorePtr& core) {
    Held<IMAPIFolder> dragged;
    Held<IMAPIFolder> to;
    HRESULT hr = OpenMapiFolder(core, folder, dragged.out());
    if (SUCCEEDED(hr)) hr = OpenMapiFolder(core, target, to.out());
    Bytes parentId;
    if (SUCCEEDED(hr)) hr = BinaryProperty(dragged.p, PR_PARENT_ENTRYID, &parentId);
    // S_FALSE passes SUCCEEDED, so it has to become a failure here; otherwise the next step would
    // open a parent from an identifier that was not found.
    if (hr == S_FALSE) hr = MAPI_E_NOT_FOUND;
    Held<IMAPIFolder> parent;
    // The parent is looked up in the dragged folder's own store; only the target may lie in
    // another.
    if (SUCCEEDED(hr)) hr = OpenMapiFolder(core, FolderRef{BytesToHex(parentId), folder.storeHex}, parent.out());
    Bytes entryId;
    if (SUCCEEDED(hr) && !HexToBytes(folder.folderHex, &entryId)) hr = E_INVALIDARG;
    if (FAILED(hr)) return hr;
    sim_state::RecordMapiCall(u"IMAPIFolder::CopyFolder");
    // The null name keeps the folder's present name. COPY_SUBFOLDERS takes the whole branch along,
    // and FOLDER_MOVE is added unless a copy was asked for.
    return parent.p->CopyFolder(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(entryId.data()),
                                nullptr, to.p, nullptr, 0, nullptr, COPY_SUBFOLDERS | (copy ? 0 : FOLDER_MOVE));
  });
}

// Opens a view of a folder's children and keeps it among the host's expanded folders. `children`
// may be null. It is cleared before anything else, so it is empty after a failure and also after
// S_FALSE, which means that the folder was expanded already.
HRESULT ExpandFolder(Host& host, const FolderRef& folder, std::vector<ViewRow>* children) {
  if (children != nullptr) children->clear();
  return OnUiThread(host, u"ExpandFolder", [&](Application&, const HostCorePtr& core) {
    ExpandedFolders* expanded = HostAccess::Expanded(host);
    if (expanded == nullptr) return E_UNEXPECTED;
    if (expanded->Contains(folder.folderHex, folder.storeHex)) return S_FALSE;
    Held<IMAPIFolder> opened;
    // The folder list only reads: a folder the user may not change expands as well.
    HRESULT hr = OpenMapiFolder(core, folder, opened.out(), MAPI_BEST_ACCESS);
    if (FAILED(hr)) return hr;
    // Owned here until Add takes it over, so each early return below destroys the view.
    auto view = std::unique_ptr<FolderView>(new (std::nothrow) FolderView(host));
    if (!view) return E_OUTOFMEMORY;
    sim_state::RecordMapiCall(u"IMAPIFolder::GetHierarchyTable");
    if (FAILED(hr = view->Open(opened.p, FolderViewKind::kTree))) return hr;
    std::vector<ViewRow> rows;
    if (FAILED(hr = view->Read(&rows))) return hr;
    // Added only once the view has been opened and read. A failed attempt is thus not marked as
    // expanded and can be repeated.
    expanded->Add(folder.folderHex, folder.storeHex, std::move(view));
    if (children != nullptr) *children = std::move(rows);
    return S_OK;
  });
}

// Creates a message in the explorer's current folder, gives it the class of its kind and the
// subject, and shows it in an inspector. The message is not saved here; SaveInspectorItem can do
// that afterwards.
HRESULT NewItem(Host& host, NewItemKind kind, const std::u16string& subject) {
  return OnUiThread(host, u"NewItem", [&](Application& application, const HostCorePtr& core) {
    Bytes folderId;
    Bytes storeId;
    Explorer* explorer = application.ActiveExplorer();
    // With no explorer, or no identifiers for its folder, the item goes to the Inbox of the
    // default store instead. That branch must fill in both identifiers, as the code after it
    // relies on them.
    if (explorer == nullptr || !FolderIds(explorer->CurrentFolder(), &folderId, &storeId)) {
      Held<IMAPISession> session(core->Session());
      if (session.p == nullptr) return RPC_E_DISCONNECTED;
      HRESULT hr = DefaultStoreId(session.p, &storeId);
      Held<IMsgStore> store;
      if (SUCCEEDED(hr)) hr = OpenSessionStore(core, storeId, store.out());
      if (SUCCEEDED(hr)) hr = DefaultFolderEntryId(store.p, kInboxNumber, &folderId);
      // A missing default store or Inbox comes as S_FALSE, which FAILED would let through with an
      // empty identifier.
      if (hr == S_FALSE) hr = MAPI_E_NOT_FOUND;
      if (FAILED(hr)) return hr;
    }
    Held<IMAPIFolder> folder;
    // The identifiers are turned back into text because OpenMapiFolder takes them in that form.
    HRESULT hr = OpenMapiFolder(core, FolderRef{BytesToHex(folderId), BytesToHex(storeId)}, folder.out());
    if (FAILED(hr)) return hr;
    sim_state::RecordMapiCall(u"IMAPIFolder::CreateMessage");
    Held<IMessage> message;
    if (FAILED(hr = folder.p->CreateMessage(nullptr, 0, message.out()))) return hr;
    if (FAILED(hr = SetTextProperty(message.p, PR_MESSAGE_CLASS_W, kNewItemClasses[static_cast<size_t>(kind)])) ||
        FAILED(hr = SetTextProperty(message.p, PR_SUBJECT_W, subject)))
      return hr;
    // The Item gets a message that `message` also releases on return, so it needs its own
    // reference. It is given the store and folder identifiers chosen above, whichever way they
    // were found.
    Item* item = new (std::nothrow) Item(core, message.p, {}, storeId, folderId);
    if (item == nullptr) return E_OUTOFMEMORY;
    // Takes over the reference from creation. Once the action returns, only references held
    // elsewhere, such as by the inspector, keep the item alive.
    Held<IDispatch> held(item);
    return application.OpenInspectors()->Open(item, nullptr);
  });
}

HRESULT Startup(Host& host) {
  return OnUiThread(host, u"Startup", [&](Application& application, const HostCorePtr&) {
    application.Startup();
    return S_OK;
  });
}

// Called straight from the caller's thread, not through OnUiThread like the actions above, because
// it stops the host as a whole.
void Quit(Host& host) { host.Stop(); }

namespace {

// The action on the first add-in ribbon that has the control.
HRESULT OnRibbonControl(Host& host, const std::u16string& what, const std::function<HRESULT(Ribbon&)>& act) {
  // E_UNEXPECTED remains when there is no add-in host. Once there is one, the starting value
  // becomes E_INVALIDARG, which is also the result when no add-in has an explorer ribbon.
  HRESULT hr = E_UNEXPECTED;
  host.RunOnUiThread([&] {
    AddinHost* addins = host.Addins();
    if (addins == nullptr) return;
    UiCallTimer timer(what);
    hr = E_INVALIDARG;
    for (const AddinRecord& addin : addins->Addins()) {
      Ribbon* ribbon = addins->FindRibbon(addin.progId, kExplorerRibbonId);
      if (ribbon == nullptr) continue;
      hr = act(*ribbon);
      // E_INVALIDARG is taken to mean that this ribbon lacks the control, so the next one is
      // tried. Other results, failures included, end the search: if the first ribbon gives
      // E_INVALIDARG and the second S_OK, a third is not asked.
      if (hr != E_INVALIDARG) return;
    }
  });
  return hr;
}

}  // namespace

// Returns what Press returns on the ribbon that has the control. If two add-ins use the same
// identifier, the one listed first gets the press.
HRESULT PressRibbonButton(Host& host, const std::u16string& controlId) {
  return OnRibbonControl(host, u"action press " + controlId, [&](Ribbon& ribbon) { return ribbon.Press(controlId); });
}

// Passes on the wanted state instead of toggling the box, with the same search and results as
// PressRibbonButton.
HRESULT CheckRibbonBox(Host& host, const std::u16string& controlId, bool checked) {
  return OnRibbonControl(host, u"action check " + controlId,
                         [&](Ribbon& ribbon) { return ribbon.Check(controlId, checked); });
}

}  // namespace vnoutlook::actions
