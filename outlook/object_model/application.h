// Application: Outlook's root object, one per host, handed out by its class object
// (CoCreateInstance) and the running object table (GetActiveObject). Members: Version
// ("<major>.0.0.<build>"), GetNamespace("MAPI"), ActiveExplorer (none when Outlook runs
// without a window), Explorers, Inspectors and Quit. A source of ApplicationEvents.
#pragma once

#include "object_model/command_bar.h"
#include "object_model/explorer.h"
#include "object_model/item_windows.h"
#include "object_model/outlook_object.h"

namespace vnoutlook {

class Application final : public SourceObject {
 public:
  // withExplorer: Outlook shows its main window (else ActiveExplorer is none).
  Application(HostCorePtr core, bool withExplorer);
  ~Application();

  // Not AddRef'd; valid while the application lives. ActiveExplorer may be null.
  Explorer* ActiveExplorer() const { return explorer_; }
  Inspectors* OpenInspectors() const { return inspectors_; }
  // Outlook has loaded its add-ins: Startup.
  void Startup();
  // Outlook closes: the explorer's Close, the inspectors close, then Quit; every sink goes.
  void Closing();

  // The user right-clicks the folder: a new context menu (an open one closes first), then
  // FolderContextMenuDisplay(CommandBar, Folder).
  HRESULT ShowFolderContextMenu(IDispatch* folder);
  // The open context menu, or null; not AddRef'd.
  CommandBar* ContextMenu() const { return contextMenu_; }
  // The menu closes: ContextMenuClose(olFolderContextMenu), then its buttons go.
  void CloseContextMenu();

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override;

  Explorer* explorer_ = nullptr;
  Inspectors* inspectors_ = nullptr;
  CommandBar* contextMenu_ = nullptr;
};

// Null when out of memory.
Application* NewApplication(HostCorePtr core, bool withExplorer);
// A class object whose every instance is the one application (Outlook runs once).
IClassFactory* NewApplicationFactory(IDispatch* application);

}  // namespace vnoutlook
