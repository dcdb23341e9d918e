// The folder descriptor: the folder type, the folder kind (a small code that decides access,
// sort order and presentation), the container class, and the display name Outlook sees,
// with the product decoration of server containers, the shortcut form of mapped server
// objects and the markup conversion of names.
#pragma once

#include "server/object_descriptor.h"

struct IItemObj;
struct IServerObject;

// Folder kinds.
enum FolderKind : int {
  kFolderKindUnresolved = 0,
  kFolderKindRoot = 1,
  kFolderKindViews = 2,
  kFolderKindFinder = 3,
  kFolderKindSearch = 4,
  kFolderKindWastebasket = 6,
  kFolderKindTasks = 7,
  kFolderKindContacts = 8,
  kFolderKindJournal = 9,
  kFolderKindSpecial = 11,
  kFolderKindIpmSubtree = 13,
  kFolderKindMapped = 14,
  kFolderKindCollection = 15,
  kFolderKindCalendar = 16,
  kFolderKindBulletinBoard = 17,
  kFolderKindWorkspace = 18,
  kFolderKindMyCollection = 19,
  kFolderKindWeblog = 20,
};

// Outlook's container classes a folder's kind and view are decided by.
inline constexpr const char* kIpfNoteClass = "IPF.Note";
inline constexpr const char* kIpfAppointmentClass = "IPF.Appointment";
inline constexpr const char* kIpfStickyNoteClass = "IPF.StickyNote";
inline constexpr const char* kIpfMyCollectionClass = "IPF.Note.MyCollection";
inline constexpr const char* kIpfTaskClass = "IPF.Task";
inline constexpr const char* kIpfJournalClass = "IPF.Journal";
inline constexpr const char* kIpfContactClass = "IPF.Contact";

// The folder type of folders the store makes for itself (the IPM subtree).
inline constexpr int kFolderTypeStoreMade = 3;

// Folder flags of the owning folder the descriptor reads.
inline constexpr ULONG kFolderFlagTableRead = 0x20;
inline constexpr ULONG kFolderFlagPersonalCollection = 0x8000;

// Strings of the display names.
inline constexpr UINT IDS_SERVER_FOLDER_DECORATION = 1106;
inline constexpr UINT IDS_SHORTCUT_NAME = 1144;

class VNObjectDescriptorFolder : public VNObjectDescriptor {
 public:
  VNObjectDescriptorFolder() : VNObjectDescriptor(MAPI_FOLDER) {}

  // A folder the store makes itself (root 0, generic 1, search 2, store-made 3).
  HRESULT InitLocal(VNDescriptorOwner* folder, int folderType, const std::u16string& name);
  // A folder that shows a server container.
  HRESULT InitFromServerObject(VNDescriptorOwner* folder, IItemObj* item);
  // With an identifier: its bytes and record number; without: the root identifier.
  HRESULT InitWithEntryId(VNDescriptorOwner* folder, const BYTE* entryId);
  void AbsorbProps(VNDescriptorOwner* folder, const SPropValue* values, ULONG count);
  void ResolveKind(VNDescriptorOwner* folder);
  void SetAccessFromKind(ULONG modifyOptions);
  // The server reference of a folder that shows an object mapped into the store.
  HRESULT FormatMappedName(IServerObject* mapped);
  // 0 with the map number of a mapped folder; 1 otherwise (number 0).
  int GetMapNumber(ULONG* number) const;
  int IsLinkObject() override;
  int IsServerContainer() const;
  int Compare(const VNObjectDescriptorFolder& other) const;
  int CompareTypeAndName(int folderType, const std::string& name) const;
  // The converted display name: 1 when the markup conversion gave one.
  int ResolveDisplayNameMarkup(std::u16string* name) const;

  int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                      VNDescriptorOwner* owner) override;
  int CheckPropWrite(const SPropValue* values, ULONG index, MAPIPropProblems* problems, IMAPIProp* cached,
                     VNDescriptorOwner* owner) override;
  int AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) override;
  HRESULT SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) override;
  // Appends the hierarchy-row identity columns; `row` has room for seven values.
  void AppendHierarchyRowProps(ULONG* count, SPropValue* row);

  int GetFolderType() const { return folderType_; }
  void SetFolderType(int type) { folderType_ = type; }
  int GetKind() const { return kind_; }
  // A folder whose container class made it another kind of server folder (a new folder of
  // the sticky-note class becomes a bulletin board).
  void SetKind(int kind) { kind_ = kind; }

 private:
  // The decoration of the base class ("" when the class has no name).
  std::u16string Decoration(int nameUnits) const;
  // Tells the store's modify options to SetAccessFromKind.
  void ApplyAccess(VNDescriptorOwner* folder);

  int folderType_ = -1;
  int kind_ = kFolderKindUnresolved;
};

// Converts a text through the desktop client's markup conversion: S_OK with the converted
// text; a failure leaves `converted` untouched.
HRESULT ConvertMarkupText(const std::u16string& text, std::u16string* converted);
// 1 when the item is a personal collection of the folder (the IPM subtree).
int IsAssociatedCollectionItem(IItemObj* item, VNDescriptorOwner* parentFolder);
