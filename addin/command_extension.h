// CCommandExtension, the add-in object Outlook connects: its COM identity (the connection
// interface, the ribbon's extensibility interface and the callback interface, whose type
// information Office calls by name), the start-up that binds the add-in to Outlook, MAPI and
// the provider library, and the shutdown that lets go of them.
#pragma once

#include <atomic>

#include "addin/checkin_monitor.h"
#include "addin/event_sinks.h"
#include "addin/folder_icon_cache.h"
#include "addin/mapi_logon_session.h"
#include "platform/atl.h"
#include "provider/export_table.h"
#include "support/external_library.h"
#include "support/object_lists.h"
#include "vnoutlook/office_interfaces.h"

// The callback interface the ribbon calls by name (dual: the type library's method list, in
// its order; each control argument is asked for IRibbonControl).
struct ICallbackInterface : IDispatch {
  virtual HRESULT MapServer(IDispatch* ribbonControl) = 0;
  virtual HRESULT DisconnectMap(IDispatch* ribbonControl) = 0;
  virtual HRESULT CreateShortcut(IDispatch* ribbonControl) = 0;
  virtual HRESULT RefreshFolder(IDispatch* ribbonControl) = 0;
  virtual HRESULT ShowProperties(IDispatch* ribbonControl) = 0;
  virtual HRESULT RouteDocument(IDispatch* ribbonControl) = 0;
  virtual HRESULT CheckoutDocument(IDispatch* ribbonControl) = 0;
  virtual HRESULT PSTImport(IDispatch* ribbonControl) = 0;
  virtual HRESULT PSTExport(IDispatch* ribbonControl) = 0;
  virtual HRESULT LockDocument(IDispatch* ribbonControl) = 0;
  virtual HRESULT ShowHelp(IDispatch* ribbonControl) = 0;
  virtual HRESULT ShowAbout(IDispatch* ribbonControl) = 0;
  virtual HRESULT ChangeStateSelection(IDispatch* ribbonControl, VARIANT_BOOL isSelected) = 0;
  virtual HRESULT ChangeItemSelection(IDispatch* ribbonControl, BSTR* selectedId, LONG selectedIndex) = 0;
  virtual HRESULT GetImage(BSTR imageName, IDispatch** picture) = 0;
  virtual HRESULT GetLabelValue(IDispatch* ribbonControl, BSTR* newText) = 0;
  virtual HRESULT GetEnabled(IDispatch* ribbonControl, VARIANT_BOOL* newState) = 0;
  virtual HRESULT GetSelectedItemIndex(IDispatch* ribbonControl, BSTR* itemIndex) = 0;
  virtual HRESULT GetPressed(IDispatch* ribbonControl, VARIANT_BOOL* newState) = 0;
  virtual HRESULT OnLoad(IDispatch* ribbonUi) = 0;
  virtual HRESULT OnShow(IDispatch* contextObject) = 0;
  virtual HRESULT OnHide(IDispatch* contextObject) = 0;
  virtual HRESULT SaveMailMessageInHTML(IUnknown* vnMapiMessage, IDispatch* itemObject, LONG flags,
                                        BSTR* contentType) = 0;
};

inline constexpr const WCHAR* kProviderLibraryName = u"VNCMS32.dll";
// The first Outlook with a MAPI session of the add-in's own, the provider and the monitor.
inline constexpr LONG kFirstFullOutlookVersion = 14;

inline constexpr const WCHAR* kClientSettingsSection = u"VNCMS\\Settings";
inline constexpr const WCHAR* kModeFlagsValue = u"ModeFlags3";
inline constexpr const WCHAR* kOutlookClientOptionsKey = u"SOFTWARE\\Halvik\\Vantorial Client\\OutlookClient\\Options";
inline constexpr const WCHAR* kMonitorCheckinValue = u"MonitorCheckin";

// The leading number of a version text ("16.0.0.1000" is 16); 0 when it starts otherwise.
LONG MajorVersionOf(const WCHAR* version);

// The provider library is loaded from the add-in's own folder: never by its bare name,
// which would search the current directory.
class VNCMSLib : public ExternalLibrary {
 public:
  VNCMSLib();
};

class CCommandExtension final : public vnp::atl::DualDispatchImpl<ICallbackInterface>,
                                public _IDTExtensibility2,
                                public IRibbonExtensibility,
                                public EventSinkOwner,
                                private vnp::atl::ModuleLock {
 public:
  // The class factory's creator.
  static HRESULT Create(REFIID riid, void** object);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override { return DualDispatchImpl::GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override {
    return DualDispatchImpl::GetTypeInfo(index, locale, typeInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return DualDispatchImpl::GetIDsOfNames(riid, names, count, locale, ids);
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return DualDispatchImpl::Invoke(member, riid, locale, flags, params, result, exception, argumentError);
  }

  // _IDTExtensibility2
  HRESULT OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch* addInInst, SAFEARRAY** custom) override;
  HRESULT OnDisconnection(ext_DisconnectMode mode, SAFEARRAY** custom) override;
  HRESULT OnAddInsUpdate(SAFEARRAY** custom) override;
  HRESULT OnStartupComplete(SAFEARRAY** custom) override;
  HRESULT OnBeginShutdown(SAFEARRAY** custom) override;

  // IRibbonExtensibility: the tab's XML for the explorer's ribbon id (any case), else "".
  HRESULT GetCustomUI(BSTR ribbonId, BSTR* xml) override;

  // ICallbackInterface: the ribbon's callbacks (ribbon_callbacks.cpp).
  HRESULT MapServer(IDispatch* ribbonControl) override;
  HRESULT DisconnectMap(IDispatch* ribbonControl) override;
  HRESULT CreateShortcut(IDispatch* ribbonControl) override;
  HRESULT ChangeStateSelection(IDispatch* ribbonControl, VARIANT_BOOL isSelected) override;
  HRESULT ChangeItemSelection(IDispatch* ribbonControl, BSTR* selectedId, LONG selectedIndex) override;
  HRESULT GetImage(BSTR imageName, IDispatch** picture) override;
  HRESULT GetLabelValue(IDispatch* ribbonControl, BSTR* newText) override;
  HRESULT GetEnabled(IDispatch* ribbonControl, VARIANT_BOOL* newState) override;
  HRESULT GetSelectedItemIndex(IDispatch* ribbonControl, BSTR* itemIndex) override;
  HRESULT GetPressed(IDispatch* ribbonControl, VARIANT_BOOL* newState) override;
  HRESULT OnLoad(IDispatch* ribbonUi) override;
  HRESULT OnShow(IDispatch* contextObject) override;
  HRESULT OnHide(IDispatch* contextObject) override;
  HRESULT SaveMailMessageInHTML(IUnknown* vnMapiMessage, IDispatch* itemObject, LONG flags,
                                BSTR* contentType) override;
  // The commands behind the buttons (the document commands' in document_commands.cpp): each
  // reports its failures in a message box and answers S_OK unless said otherwise.
  HRESULT RefreshFolder(IDispatch* ribbonControl) override;
  // The selected item's properties dialog (properties_dialog.h), owned by the active window.
  HRESULT ShowProperties(IDispatch* ribbonControl) override;
  HRESULT RouteDocument(IDispatch* ribbonControl) override;
  HRESULT CheckoutDocument(IDispatch* ribbonControl) override;
  HRESULT PSTImport(IDispatch* ribbonControl) override;
  HRESULT PSTExport(IDispatch* ribbonControl) override;
  // The lock call's result (the provider asks the user whether to lock or unlock).
  HRESULT LockDocument(IDispatch* ribbonControl) override;
  HRESULT ShowHelp(IDispatch* ribbonControl) override;
  HRESULT ShowAbout(IDispatch* ribbonControl) override;
  // The lock check box: lock or unlock the selected document; E_UNEXPECTED without a
  // selected item.
  HRESULT SetSelectedDocumentLock(bool lock);

  // The Application's Quit event and OnDisconnection: sinks, monitor, provider's 0x80 call.
  void Shutdown();

  void OnSinkEvent(SinkKind kind, EventSinkBase* sink, DISPID member, const DISPPARAMS& params) override;

  // Outlook's events (outlook_event_handlers.cpp).
  void OnSelectionChange();
  void ReleaseSelectionHandlers();
  void ConfirmEditOfUnlockedDocument(ItemEventHandler* sink, const DISPPARAMS& params);
  void CheckAttachmentPreview(const DISPPARAMS& params);
  void OnBulletinTopicReply(const DISPPARAMS& params);
  void OnNewInspector(IDispatch* inspector, IDispatch* bulletin);
  void OnBulletinReplyWrite(ItemEventHandler* sink);
  void OnFolderContextMenuDisplay(IDispatch* commandBar, IDispatch* folder);
  void OnContextMenuClose();
  EventSinkBase* ItemSink() const { return itemSink_; }
  InspectorsEventHandler* InspectorsSink() const { return inspectorsSink_; }
  CommandBarButtonEventHandler* ContextButton(int slot) const { return contextButtons_[slot]; }
  const CObjCollection<IDispatch>& ReplySinks() const { return replySinks_; }

  // What the start-up left (read by the tests and by the add-in's own commands).
  LONG OutlookVersion() const { return outlookVersion_; }
  DWORD ModeFlags() const { return modeFlags_; }
  bool CustomIcons() const { return customIcons_ != 0; }
  bool EditorWatch() const { return editorWatch_ != 0; }
  const FolderIconCache& IconCache() const { return iconCache_; }

  // The icons of a folder and its direct sub-folders: E_NOTIMPL unless the provider accepted
  // the add-in's window for its folder records.
  HRESULT UpdateFolderIcons(IDispatch* folder);
  // A provider folder record: the folder looked up in Outlook, then its icons.
  void RefreshPostedFolder(const WCHAR* folderHex, const WCHAR* storeHex);
  MapiLogonSession& Session() { return session_; }
  CheckinMonitor* Monitor() const { return monitor_; }
  HMODULE ProviderModule() const { return provider_.GetModule(); }
  ApplicationEventHandler* ApplicationSink() const { return applicationSink_; }
  ExplorerEventHandler* ExplorerSink() const { return explorerSink_; }
  IDispatch* Application() const { return application_; }
  // The selected item's client item object and the loaded ribbon, when there are.
  IUnknown* SelectedItem() const { return selectedItem_; }
  IRibbonUI* Ribbon() const { return ribbon_; }

 private:
  CCommandExtension();
  ~CCommandExtension();

  // VNCMS_SetCheckinControlParams looked up anew each time; -1 when it is missing.
  LONG SetCheckinControlParams(ULONG flags, LONG value, IUnknown* object);
  void StartProviderParts();
  void ReadSettings();
  // Unadvises, releases and forgets the current item sink.
  void DropItemSink();

  std::atomic<ULONG> references_{1};
  LONG outlookVersion_ = 0;
  DWORD modeFlags_ = 0;
  VNCMSLib provider_;
  IUnknown* selectedItem_ = nullptr;
  MapiLogonSession session_;
  ApplicationEventHandler* applicationSink_ = nullptr;
  ExplorerEventHandler* explorerSink_ = nullptr;
  EventSinkBase* itemSink_ = nullptr;
  InspectorsEventHandler* inspectorsSink_ = nullptr;
  CObjCollection<IDispatch> replySinks_;
  CommandBarButtonEventHandler* contextButtons_[2] = {};
  IRibbonUI* ribbon_ = nullptr;
  BYTE customIcons_ = 0;
  BYTE editorWatch_ = 0;
  FolderIconCache iconCache_;
  CheckinMonitor* monitor_ = nullptr;
  IDispatch* application_ = nullptr;
  IDispatch* addInInstance_ = nullptr;
};
