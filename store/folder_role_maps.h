// SpecialFolderMaps: the special folders a store knows from entry-identifier properties of
// its own cached object (the IPM subtree, deleted items, views, finder, and the folders the
// private folder interface opens by name, "Inbox-1" and "Contacts-1"), and the flag that
// marks a running validation of the IPM subtree.
#pragma once

#include <array>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "platform/mapi.h"

// The two folders the private folder interface opens by name: the Inbox MAPI's validation
// makes ("Inbox-1") and a contacts folder ("Contacts-1"). They carry no valid-folder bit.
inline constexpr ULONG kPropInboxFolderEntryId = PROP_TAG(PT_BINARY, 0x660A);
inline constexpr ULONG kPropContactsFolderEntryId = PROP_TAG(PT_BINARY, 0x660C);

// Where the special-folder properties are read from: the store's cached properties. The
// values come from MAPIAllocateBuffer; the caller frees them with MAPIFreeBuffer.
class SpecialFolderSource {
 public:
  virtual HRESULT GetCachedProps(LPSPropTagArray tags, ULONG* count, LPSPropValue* values) = 0;

 protected:
  ~SpecialFolderSource() = default;
};

class SpecialFolderMaps {
 public:
  struct Entry {
    ULONG tag = 0;
    std::array<BYTE, kEntryIdBytes> entryId{};
  };

  // 1 at once when loaded; else reads the special-folder tags: every binary value becomes an
  // entry (zero-padded or cut to 152 bytes) and sets its valid-folder bit. S_OK or the read's
  // error.
  HRESULT Load(SpecialFolderSource& source);
  // Forgets the list and reads it again (after the store made its folders).
  HRESULT Reload(SpecialFolderSource& source) {
    entries_.clear();
    validFolders_ = 0;
    return Load(source);
  }
  // The first entry of the tag; E_INVALIDARG when absent.
  HRESULT FindByTag(ULONG tag, const Entry** entry) const;
  // The entry whose identifier equals the 152 bytes; E_INVALIDARG when absent.
  HRESULT FindByEntryId(const BYTE* entryId, const Entry** entry) const;
  // 1 when the object number leading some special folder's path is `objectNumber`.
  int ContainsEntryNumber(ULONG objectNumber) const;

  ULONG ValidFolders() const { return validFolders_; }
  bool IsLoaded() const { return validFolders_ != 0; }
  bool IsEmpty() const { return entries_.empty(); }
  // Set while MAPI's validation of the IPM subtree runs: folder creation then makes new
  // folders rather than reusing existing ones.
  void SetValidating(bool on) { validating_ = on; }
  bool IsValidating() const { return validating_; }

 private:
  std::vector<Entry> entries_;
  ULONG validFolders_ = 0;
  bool validating_ = false;
};
