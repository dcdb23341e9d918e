/*
 * Expands folders in Outlook's folder list and polls the UI state until they carry pictures. The
 * lines must come in the order ReadFolderTree gives them, since the levels of neighbouring lines
 * tell which folders have children. The calling thread expands and waits, and the result is left
 * in each line's icon flag.
 */
#include "tools/vnshell/folder_icons.h"

#include <set>
#include <string>

#include "platform/win32.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace vnshell {
namespace {

namespace actions = vnoutlook::actions;

constexpr DWORD kIconPollMs = 100;

std::set<std::u16string> FoldersWithIcons(vnoutlook::Host& outlook) {
  std::set<std::u16string> marked;
  for (const vnoutlook::UiCustomIcon& icon : vnoutlook::ReadUiState(outlook).customIcons)
    if (icon.picture != nullptr) marked.insert(icon.folderHex);
  return marked;
}

}  // namespace

HRESULT ShowFolderIcons(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* subtree, std::vector<TreeLine>* lines,
                        unsigned long waitMs) {
  std::u16string storeHex, subtreeHex;
  // EntryIdHexOf has to run on Outlook's thread; the rest of the function needs just the two
  // strings.
  outlook.RunOnUiThread([&] {
    storeHex = EntryIdHexOf(store);
    subtreeHex = EntryIdHexOf(subtree);
  });
  if (storeHex.empty() || subtreeHex.empty()) return MAPI_E_NOT_FOUND;
  HRESULT hr = actions::ExpandFolder(outlook, {subtreeHex, storeHex});
  if (FAILED(hr)) return hr;
  // A folder has sub-folders when the next line is one level deeper.
  std::vector<std::u16string> expanded;
  // Levels 0, 1, 1, 0 expand the first line alone. Writing the bound as i + 1 keeps an empty list
  // from wrapping around.
  for (size_t i = 0; i + 1 < lines->size(); ++i) {
    if ((*lines)[i + 1].level != (*lines)[i].level + 1) continue;
    const std::u16string hex = actions::EntryIdHex((*lines)[i].entryId);
    if (FAILED(hr = actions::ExpandFolder(outlook, {hex, storeHex}))) return hr;
    expanded.push_back(hex);
  }
  // Outlook's thread runs the add-in's timer on its own; this thread only looks.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  std::set<std::u16string> marked = FoldersWithIcons(outlook);
  auto allMarked = [&] {
    for (const std::u16string& hex : expanded)
      if (marked.count(hex) == 0) return false;
    return true;
  };
  // With no folder expanded below the top, this is satisfied at once and the result is S_OK.
  while (!allMarked() && GetTickCount64() < deadline) {
    Sleep(kIconPollMs);
    marked = FoldersWithIcons(outlook);
  }
  // The last reading is used even after a timeout, so S_FALSE still comes with the icons seen so
  // far.
  for (TreeLine& line : *lines) line.icon = marked.count(actions::EntryIdHex(line.entryId)) != 0;
  return allMarked() ? S_OK : S_FALSE;
}

}  // namespace vnshell
