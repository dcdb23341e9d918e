// FolderItemData: the counts and the status a folder carries beside its cached properties
// (subfolders, messages, unread and associated messages, PR_STATUS, PR_SUBFOLDERS), and the
// rules that compute the count properties from them and from the folder's cached children;
// PR_FOLDER_WEBVIEWINFO comes from the folder's home page.
// A count of -1 is not known yet.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi.h"

class MAPIPropTagArray2;
class MAPIPropValues;
class VNMAPIFolder;
struct IItemObj;

// The provider property that keeps a folder's number of subfolders.
inline constexpr ULONG kPropSubfolderCount = PROP_TAG(PT_LONG, 0x6604);
// Hook answers of the rules.
inline constexpr int kItemDataHandled = 0;
inline constexpr int kItemDataNotHandled = 1;

// The folder's server item while written folder properties travel to it: held from the first
// written property of a server folder until the folder's commit lets it go.
class FolderItemLink {
 public:
  explicit FolderItemLink(VNMAPIFolder* folder) : folder_(folder) {}
  ~FolderItemLink() { Release(); }
  FolderItemLink(const FolderItemLink&) = delete;
  FolderItemLink& operator=(const FolderItemLink&) = delete;

  // Asks the folder for its server item and writes the container class (as the named property
  // "OutlookFolderClass", unless the machine option keeps it off the server) and the display
  // name on it; the item request's result.
  HRESULT SaveClassAndTitle();
  // The server class of the new container: the default, or what the user assigned to the
  // folder's container class under the default's class name; set on the item and answered.
  int AssignCreationType(int typeCode);
  // Writes the container class on the item as "OutlookFolderClass" unless the machine option
  // keeps it off the server.
  void WriteOutlookClass(const std::u16string& className);
  void Release();
  IItemObj* Item() const { return item_; }

 private:
  VNMAPIFolder* folder_;     // the owning folder, not held
  IItemObj* item_ = nullptr;  // held
};

// OptionWord4's bit that keeps the container class off the server item.
inline constexpr ULONG kOptions4NoOutlookFolderClass = 0x100;

class FolderItemData {
 public:
  explicit FolderItemData(VNMAPIFolder* folder) : folder_(folder) {}
  ~FolderItemData();
  FolderItemData(const FolderItemData&) = delete;
  FolderItemData& operator=(const FolderItemData&) = delete;

  // Takes PR_SUBFOLDERS, PR_STATUS, the three content counts and the subfolder count from
  // the folder's fourteen load columns (positions 8 to 13), each only when the value at its
  // position carries exactly its tag.
  void LoadCountsFromRow(const SPropValue* values, ULONG count);

  // The folder's computed tags for GetPropList: the descriptor's served tags, then the
  // count tags computed now.
  HRESULT AddComputedTags(MAPIPropTagArray2& tags);
  // With `values`: appends the tag's value (PT_ERROR MAPI_E_NOT_FOUND for an unknown count)
  // and answers 0, or 1 when the tag is not computed here. Without (probe): 0 when the tag
  // would be computed, 1 when the cache keeps it.
  int ComputeProp(ULONG tag, MAPIPropValues* values);
  // A written value the folder keeps beside the cache: PR_STATUS is stored (0); any other the
  // folder descriptor takes. While the descriptor tracks changes, a server folder's display
  // name, comment and container class also go to its server item (held by the link from the
  // first written value; folder flag 0x1000 asks the commit to update the container), and a
  // store folder below the IPM subtree turned into a task folder is refused. `substitute` is the
  // value stored instead (the sticky-note class kept as a note class): the folder then becomes
  // a bulletin board. 0 consumed, 1 not.
  int AbsorbProp(const SPropValue& value, const SPropValue* substitute = nullptr);
  // A folder the store creates itself: the link made and class and title written at once.
  HRESULT SaveFolderClass();
  // The server item written values went to (null without a link), and the link let go (the
  // folder's commit).
  IItemObj* LinkedItem() const { return link_ ? link_->Item() : nullptr; }
  void ReleaseLink() { link_.reset(); }

  // A search folder with new criteria: every count 0, PR_SUBFOLDERS FALSE, also in the cache.
  HRESULT ResetCounts();
  // Adds `delta` to the known count (an unknown one is recounted from the cache) and writes a
  // changed count; the store is told of it once written (the content count only with `notify`).
  HRESULT AdjustContentCount(LONG delta, BOOL notify);
  // A content count counted by the caller: written (and told, with `notify`) when it changed.
  HRESULT TakeContentCount(LONG count, BOOL notify);
  HRESULT AdjustUnreadCount(LONG delta);
  // The status, the counts and the expiry into another folder's data, then the descriptor
  // into the other's.
  void CopyTo(FolderItemData& other, bool withIdentity);

  // Adds `delta` to a known subfolder count (an unknown one is counted from the cache) and
  // writes the changed values (the subfolder count, PR_SUBFOLDERS) to the folder's cached
  // object; a changed PR_SUBFOLDERS is announced with an object-modified notification. The
  // write's result (0 when nothing changed).
  HRESULT AdjustSubfolderCount(LONG delta);

  ULONG GetStatus() const { return status_; }
  LONG GetSubfolderCount() const { return subfolderCount_; }
  LONG GetContentCount() const { return contentCount_; }
  LONG GetAssocContentCount() const { return assocContentCount_; }
  LONG GetUnreadCount() const { return unreadCount_; }
  ULONG GetHasSubfolders() const { return hasSubfolders_; }
  void SetHasSubfolders(ULONG hasSubfolders) { hasSubfolders_ = hasSubfolders ? 1 : 0; }
  // Counts taken from another open object of the same server folder, or forgotten (-1) so
  // that the next table read counts again. Nothing is written to the cache.
  void SetSubfolderCount(LONG count) { subfolderCount_ = count; }
  void SetContentCount(LONG count) { contentCount_ = count; }
  void SetUnreadCount(LONG count) { unreadCount_ = count; }
  void SetAssocContentCount(LONG count) { assocContentCount_ = count; }

  // Change bits: the subfolder count or the content count changed since the tables read them.
  static constexpr ULONG kChangedSubfolders = 0x1;
  static constexpr ULONG kChangedContents = 0x2;
  ULONG GetChangeBits() const { return changeBits_; }
  void SetChangeBits(ULONG bits) { changeBits_ |= bits; }
  void ClearChangeBits(ULONG bits) { changeBits_ &= ~bits; }

  // How long the items of a bulletin board live, in seconds (-1 never, 0 unknown).
  LONGLONG GetExpirySeconds() const { return expirySeconds_; }
  // Reads the expiry from the item's "expire" code: 0, then 1 when the item has no code.
  int ReadExpire(IItemObj* item);

 private:
  VNMAPIFolder* folder_;  // the owning folder, not held
  ULONG status_ = 0;
  LONG subfolderCount_ = -1;
  LONG contentCount_ = -1;
  LONG assocContentCount_ = -1;
  LONG unreadCount_ = -1;
  ULONG hasSubfolders_ = 0;
  ULONG changeBits_ = 0;
  LONGLONG expirySeconds_ = 0;
  std::unique_ptr<FolderItemLink> link_;

  // Writes the changed count property and, when written and asked, tells the store of it.
  HRESULT WriteCount(ULONG tag, LONG count, bool notify);
  // The server folder's part of AbsorbProp once the descriptor took the value.
  int AbsorbServerFolderProp(const SPropValue& value, const SPropValue* substitute, ULONG descriptorFlags);
};

// 1 when every tag of the array is a count or identity tag of a folder (the fast GetProps
// path of folders); 0 for a null array or any other tag.
int IsFolderComputedTagList(const SPropTagArray* tags);
