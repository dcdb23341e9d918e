#include "addin/folder_icon_cache.h"

#include <new>

int FolderIconCache::Allocate(int count) {
  Free();
  if (count <= 0) return 0;
  entries_ = new (std::nothrow) FolderIconEntry[static_cast<size_t>(count)]();
  if (entries_ == nullptr) return 0;
  capacity_ = count;
  return 1;
}

void FolderIconCache::Free() {
  for (HICON& icon : icons_) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
  for (int i = 0; i < used_ && entries_ != nullptr; ++i) {
    if (entries_[i].first != nullptr) entries_[i].first->Release();
    if (entries_[i].second != nullptr) entries_[i].second->Release();
  }
  used_ = 0;
  capacity_ = 0;
  delete[] entries_;
  entries_ = nullptr;
}

int FolderIconCache::Add(IPictureDisp* first, IPictureDisp* second, LONG iconKind, bool variant) {
  if (entries_ == nullptr || used_ >= capacity_) return 0;
  FolderIconEntry& entry = entries_[used_];
  entry.first = first;
  entry.second = second;
  if (first != nullptr) first->AddRef();
  if (second != nullptr) second->AddRef();
  entry.iconKind = iconKind;
  entry.reserved = -1;
  entry.variant = variant ? 1 : 0;
  return ++used_;
}

HRESULT FolderIconCache::GetPicture(int index, bool wantFirst, IPictureDisp** picture) const {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  if (entries_ == nullptr || index < 1 || index > used_) return E_NOINTERFACE;
  IPictureDisp* found = wantFirst ? entries_[index - 1].first : entries_[index - 1].second;
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  *picture = found;
  return S_OK;
}
