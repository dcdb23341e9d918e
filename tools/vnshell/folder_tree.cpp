/*
 * Walks a store's folders through Outlook's tree views, either collecting the whole tree as a flat
 * list or following one path of names. Both walks list a folder with ReadChildren and open a row's
 * folder with OpenChild, and both run on Outlook's thread through RunOnUiThread. The flat list
 * keeps its structure in the level numbers, which PrintFolderTree turns into indentation.
 */
#include "tools/vnshell/folder_tree.h"

#include <cstdio>

#include "tools/vnshell/console_text.h"
#include "vnoutlook/folder_view.h"
#include "vnoutlook/user_actions.h"

namespace vnshell {
namespace {

constexpr char16_t kPathSeparator = u'/';
constexpr const char* kIndent = "  ";

HRESULT OpenChild(IMsgStore* store, const std::vector<BYTE>& entryId, IMAPIFolder** folder) {
  *folder = nullptr;
  // MAPI stores take an empty identifier as a request for the root folder, so it is refused here
  // before a walk can be sent back to the top.
  if (entryId.empty()) return MAPI_E_NOT_FOUND;
  ULONG type = 0;
  HRESULT hr = store->OpenEntry(static_cast<ULONG>(entryId.size()),
                                reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId.data())), nullptr,
                                MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(folder));
  // OpenEntry reports what it opened in `type`. Anything but a folder is released, so a failure
  // leaves the caller nothing to free.
  if (SUCCEEDED(hr) && type != MAPI_FOLDER) {
    (*folder)->Release();
    *folder = nullptr;
    hr = MAPI_E_INVALID_OBJECT;
  }
  return hr;
}

HRESULT ReadChildren(vnoutlook::Host& outlook, IMAPIFolder* folder, std::vector<vnoutlook::ViewRow>* rows) {
  vnoutlook::FolderView view(outlook);
  HRESULT hr = view.Open(folder, vnoutlook::FolderViewKind::kTree);
  if (SUCCEEDED(hr)) hr = view.Read(rows);
  view.Close();
  return hr;
}

// Goes depth first, adding a folder's line before those of its children. The rows are copied and
// the tree view closed before descending, so no tree view stays open during the recursion. Failing
// to list an opened folder's children ends the whole walk.
HRESULT ReadLevel(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* folder, size_t level,
                  std::vector<TreeLine>* lines, std::vector<std::unique_ptr<ContentsView>>* views) {
  std::vector<vnoutlook::ViewRow> rows;
  HRESULT hr = ReadChildren(outlook, folder, &rows);
  if (FAILED(hr)) return hr;
  for (const vnoutlook::ViewRow& row : rows) {
    lines->push_back({level, row.text, row.count, row.entryId});
    IMAPIFolder* child = nullptr;
    // A child that cannot be opened is shown without count and sub-folders.
    if (FAILED(OpenChild(store, row.entryId, &child))) continue;
    // This must come before the recursion, while lines->back() is still this folder's line. The
    // view is kept even when opening it failed, and the count then stays negative.
    if (row.count < 0) {
      auto view = std::make_unique<ContentsView>();
      if (SUCCEEDED(view->Open(child))) lines->back().count = view->Count();
      views->push_back(std::move(view));
    }
    // Levels start at 0, so with a limit of 16 the folders at level 15 are listed but their
    // children are not read.
    if (level + 1 >= kDeepestFolderLevel) {
      child->Release();
      continue;
    }
    hr = ReadLevel(outlook, store, child, level + 1, lines, views);
    child->Release();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

std::u16string EntryIdHexOf(IMAPIProp* object) {
  LPSPropValue value = nullptr;
  std::u16string hex;
  if (HrGetOneProp(object, PR_ENTRYID, &value) == S_OK)
    hex = vnoutlook::actions::EntryIdHex(
        std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb));
  // MAPIFreeBuffer accepts null, so a failed read needs no branch of its own.
  MAPIFreeBuffer(value);
  return hex;
}

HRESULT ReadFolderTree(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* subtree, std::vector<TreeLine>* lines,
                       std::vector<std::unique_ptr<ContentsView>>* views) {
  lines->clear();
  HRESULT hr = S_OK;
  // The lambda fills local and caller variables by reference, so hr is valid here only because the
  // call returns after the lambda has run.
  outlook.RunOnUiThread([&] { hr = ReadLevel(outlook, store, subtree, 0, lines, views); });
  return hr;
}

void PrintFolderTree(const std::u16string& storeName, const std::vector<TreeLine>& lines) {
  std::printf("%s\n", Shown(storeName).c_str());
  for (const TreeLine& line : lines) {
    std::string indent;
    // Counting up to and including the level puts even level 0 one step to the right of the
    // store's name.
    for (size_t i = 0; i <= line.level; ++i) indent += kIndent;
    std::printf("%s%s", indent.c_str(), Shown(line.name).c_str());
    if (line.count >= 0) std::printf(" (%ld)", static_cast<long>(line.count));
    std::printf("%s\n", line.icon ? " [icon]" : "");
  }
}

HRESULT OpenFolderByPath(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* subtree, const std::u16string& path,
                         IMAPIFolder** folder) {
  *folder = nullptr;
  HRESULT hr = S_OK;
  outlook.RunOnUiThread([&] {
    IMAPIFolder* current = subtree;
    // The extra reference lets each round release `current` in the same way, and makes the
    // returned folder the caller's to release even when it is the subtree itself.
    current->AddRef();
    size_t start = 0;
    // Empty names are skipped, so "/A//B/" leads to the same folder as "A/B", and an empty path
    // gives the subtree.
    while (start <= path.size()) {
      size_t end = path.find(kPathSeparator, start);
      if (end == std::u16string::npos) end = path.size();
      const std::u16string name = path.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      std::vector<vnoutlook::ViewRow> rows;
      if (FAILED(hr = ReadChildren(outlook, current, &rows))) break;
      const vnoutlook::ViewRow* found = nullptr;
      for (const vnoutlook::ViewRow& row : rows)
        if (row.text == name && found == nullptr) found = &row;
      IMAPIFolder* child = nullptr;
      hr = found != nullptr ? OpenChild(store, found->entryId, &child) : MAPI_E_NOT_FOUND;
      if (FAILED(hr)) break;
      // The parent is let go only once its child is open; a failure before this point leaves
      // `current` to be released after the loop.
      current->Release();
      current = child;
    }
    if (SUCCEEDED(hr))
      *folder = current;
    else
      current->Release();
  });
  return hr;
}

}  // namespace vnshell
