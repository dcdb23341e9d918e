/*
 * Keeps folder pictures in a fixed-size array so that each pair of icon kind and variant is
 * requested from its source once while there is room. Lookup searches the entries, asks the source
 * for missing pictures and stores them through Add. Callers work with 1-based indexes, 0 meaning
 * no entry, and GetPicture turns an index back into a referenced picture.
 */
#include "addin/folder_icon_cache.h"

#include <new>

namespace {

constexpr LONG kFirstPictureForm = 0;
constexpr LONG kSecondPictureForm = 1;

HRESULT RequestPicture(FolderIconSource& source, SHORT variant, LONG form, IPictureDisp** picture) {
  const HRESULT hr = source.IconPicture(variant, form, picture);
  // Turns a success without a picture into a failure, so Lookup stores no entry for it.
  if (SUCCEEDED(hr) && *picture == nullptr) return E_NOINTERFACE;
  return hr;
}

}  // namespace

int FolderIconCache::Allocate(int count) {
  // Earlier entries go first, even when count is zero or negative, so indexes handed out before
  // become invalid.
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
  // Only the first used_ entries were ever filled. The counts are reset below, which lets Free run
  // again, as it does in the destructor.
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
  // Returns the index after counting: the first entry sits in entries_[0] and is returned as 1.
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

LONG FolderIconCache::KindOf(int index) const {
  if (entries_ == nullptr || index < 1 || index > used_) return 0;
  return entries_[index - 1].iconKind;
}

HRESULT FolderIconCache::Lookup(FolderIconSource& source, SHORT variant, bool wantFirst, bool wantSecond,
                                int* index) {
  if (index == nullptr) return E_POINTER;
  *index = 0;
  LONG kind = 0;
  HRESULT hr = source.IconKind(variant, &kind);
  // Any nonzero variant becomes 1, so variants 1 and 2 share an entry, although the source is
  // asked with the original value.
  const BYTE variantFlag = variant != 0 ? 1 : 0;
  for (int i = 0; SUCCEEDED(hr) && entries_ != nullptr && i < used_; ++i) {
    if (entries_[i].iconKind == kind && entries_[i].variant == variantFlag) {
      *index = i + 1;
      return hr;
    }
  }
  // A caller that wants no picture only searches: a miss returns the source's result with index 0
  // and creates nothing.
  if (!wantFirst && !wantSecond) return hr;
  IPictureDisp* first = nullptr;
  IPictureDisp* second = nullptr;
  // A success without a picture counts as a failure: an entry never lacks a picture it was made for.
  if (SUCCEEDED(hr) && wantFirst) hr = RequestPicture(source, variant, kFirstPictureForm, &first);
  if (SUCCEEDED(hr) && wantSecond) hr = RequestPicture(source, variant, kSecondPictureForm, &second);
  // A full cache makes Add return 0, so the call can succeed with *index 0.
  if (SUCCEEDED(hr)) {
    *index = Add(first, second, kind, variantFlag != 0);
  } else {
    for (HICON& icon : icons_) {
      if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
    }
  }
  // Drops the references received from the source; a stored entry has its own from Add. This also
  // frees the first picture when the second request failed.
  if (first != nullptr) first->Release();
  if (second != nullptr) second->Release();
  return hr;
}
