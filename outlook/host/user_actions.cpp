// Scripted user actions: each on the user-interface thread, events in Outlook's order.
#include "vnoutlook/user_actions.h"

#include "host/attachment_files.h"
#include "host/host_access.h"
#include "object_model/attachments.h"
#include "object_model/entry_id_text.h"
#include "object_model/folder.h"
#include "object_model/item.h"
#include "object_model/mapi_entry.h"
#include "object_model/simulation_state.h"
#include "object_model/ui_call_timer.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook::actions {
namespace {

// Runs the action on the user-interface thread with the running host's application and
// explorer; E_UNEXPECTED when the host does not run or shows no explorer.
template <class Action>
HRESULT OnUiThread(Host& host, const char16_t* name, Action action) {
  HRESULT hr = E_UNEXPECTED;
  host.RunOnUiThread([&] {
    UiCallTimer timer(u"action " + std::u16string(name));
    Application* application = HostAccess::App(host);
    if (application == nullptr) return;
    hr = action(*application, HostAccess::Core(host));
  });
  return hr;
}

Item* SelectedItem(Application& application, size_t position) {
  Explorer* explorer = application.ActiveExplorer();
  if (explorer == nullptr || position >= explorer->Selection().size()) return nullptr;
  return ObjectOf<Item>(explorer->Selection()[position]);
}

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
  if (!HexToBytes(folderHex, &entryId) || !HexToBytes(storeHex, &storeId)) return E_INVALIDARG;
  return OpenOutlookFolder(core, entryId, storeId, folder);
}

HRESULT SelectFolder(Host& host, const std::u16string& folderHex, const std::u16string& storeHex) {
  return OnUiThread(host, u"SelectFolder", [&](Application& application, const HostCorePtr& core) {
    Explorer* explorer = application.ActiveExplorer();
    if (explorer == nullptr) return E_UNEXPECTED;
    IDispatch* folder = nullptr;
    const HRESULT hr = OpenFolderByHex(core, folderHex, storeHex, &folder);
    if (FAILED(hr)) return hr;
    Held<IDispatch> held(folder);
    return explorer->SwitchFolder(folder) ? S_OK : S_FALSE;
  });
}

HRESULT ShowFolderContextMenu(Host& host, const std::u16string& folderHex, const std::u16string& storeHex) {
  return OnUiThread(host, u"ShowFolderContextMenu", [&](Application& application, const HostCorePtr& core) {
    IDispatch* folder = nullptr;
    const HRESULT hr = OpenFolderByHex(core, folderHex, storeHex, &folder);
    if (FAILED(hr)) return hr;
    Held<IDispatch> held(folder);
    return application.ShowFolderContextMenu(folder);
  });
}

HRESULT ClickContextMenuButton(Host& host, size_t position) {
  return OnUiThread(host, u"ClickContextMenuButton", [&](Application& application, const HostCorePtr&) {
    CommandBar* menu = application.ContextMenu();
    if (menu == nullptr || position >= menu->Buttons().size()) return E_INVALIDARG;
    CommandBarButton* button = menu->Buttons()[position];
    if (!button->Enabled()) return E_ACCESSDENIED;
    button->AddRef();
    const bool cancelDefault = button->Click();
    button->Release();
    application.CloseContextMenu();
    return cancelDefault ? S_FALSE : S_OK;
  });
}

HRESULT CloseContextMenu(Host& host) {
  return OnUiThread(host, u"CloseContextMenu", [&](Application& application, const HostCorePtr&) {
    if (application.ContextMenu() == nullptr) return S_FALSE;
    application.CloseContextMenu();
    return S_OK;
  });
}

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
    if (SUCCEEDED(hr)) explorer->Select(items);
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

HRESULT UseAttachment(Host& host, size_t position, AttachmentUse use, const std::u16string& savePath) {
  return OnUiThread(host, u"UseAttachment", [&](Application& application, const HostCorePtr&) {
    Item* item = SelectedItem(application, 0);
    if (item == nullptr) return E_INVALIDARG;
    std::vector<DISPID> events;
    switch (use) {
      case AttachmentUse::kPreview:
        events.push_back(DISPID_ItemBeforeAttachmentPreview);
        [[fallthrough]];
      case AttachmentUse::kOpen:
        events.push_back(DISPID_ItemBeforeAttachmentRead);
        events.push_back(DISPID_ItemBeforeAttachmentWriteToTempFile);
        break;
      case AttachmentUse::kSave:
        if (savePath.empty()) return E_INVALIDARG;
        events.push_back(DISPID_ItemBeforeAttachmentSave);
        break;
    }
    for (DISPID event : events) {
      bool cancelled = false;
      const HRESULT hr = item->FireAttachmentEvent(event, position, &cancelled);
      if (FAILED(hr)) return hr;
      if (cancelled) return S_FALSE;
    }
    std::vector<AttachmentRow> rows;
    HRESULT hr = ReadAttachmentRows(item->Message(), &rows);
    if (FAILED(hr)) return hr;
    if (position >= rows.size()) return MAPI_E_NOT_FOUND;
    sim_state::RecordMapiCall(u"IMessage::OpenAttach");
    std::string bytes;
    if (FAILED(hr = ReadAttachmentBytes(item->Message(), rows[position].number, &bytes))) return hr;
    return use == AttachmentUse::kSave ? WriteFileBytes(savePath, bytes) : S_OK;
  });
}

HRESULT ReplyToSelectedItem(Host& host) {
  return OnUiThread(host, u"ReplyToSelectedItem", [&](Application& application, const HostCorePtr&) {
    Item* item = SelectedItem(application, 0);
    if (item == nullptr) return E_INVALIDARG;
    IDispatch* response = nullptr;
    HRESULT hr = item->Reply(&response);
    if (hr != S_OK) return hr;
    Held<IDispatch> held(response);
    return application.OpenInspectors()->Open(response, nullptr);
  });
}

HRESULT SaveInspectorItem(Host& host, size_t position) {
  return OnUiThread(host, u"SaveInspectorItem", [&](Application& application, const HostCorePtr&) {
    Item* item = InspectorItemAt(application, position);
    return item != nullptr ? item->Save() : E_INVALIDARG;
  });
}

HRESULT EditInspectorItem(Host& host, size_t position, const std::u16string& subject) {
  return OnUiThread(host, u"EditInspectorItem", [&](Application& application, const HostCorePtr&) {
    Item* item = InspectorItemAt(application, position);
    if (item == nullptr) return E_INVALIDARG;
    sim_state::RecordMapiCall(u"IMessage::SetProps");
    return SetTextProperty(item->Message(), PR_SUBJECT_W, subject);
  });
}

}  // namespace vnoutlook::actions
