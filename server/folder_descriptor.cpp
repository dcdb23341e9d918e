/*
 * Gives a folder its identity, works out what kind of folder it is, and answers property reads and
 * writes from that. The set-up paths fill in the type codes, container class and entry identifier
 * first; the kind is derived from them, and the access rights from the kind, so that order must
 * hold. Names run in both directions: reads add a class decoration to the stored name, and writes
 * strip it again. Property requests the folder does not answer go to the base class, and reads
 * then go on to the store's descriptor.
 */
#include "server/folder_descriptor.h"

#include <cstring>

#include "storekit/properties/last_error.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/ole.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/user/resources.h"
#include "server/object_handles.h"
#include "server/object_numbers.h"
#include "support/core_link.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/mapped_object.h"
#include "vnclient/markup_conversion.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kItemFolderClass = u"OutlookFolderClass";
constexpr const WCHAR* kItemAssociatedCollection = u"isAssociatedCollection";
// FormatMappedName writes this text inside its format strings, and GetMapNumber and IsLinkObject
// search for it, so the spellings must stay the same.
constexpr const char* kMapMarker = "[MAP-";
constexpr const char* kViewCollection = "col";
constexpr const char* kViewTask = "task";

constexpr int kClassNameUnits = 80;
constexpr int kWrittenClassNameUnits = 40;
constexpr int kMappedClassNameUnits = 79;
constexpr int kResourceChars = 256;
constexpr LONG kDisplayTypeBoard = 2;
constexpr LONG kDisplayTypeFolder = 0x01000000;

// Access level and MAPI_ACCESS_ bits of the kinds.
constexpr LONG kAccessModifyAll = 59;
// These are sums of MAPI_ACCESS_ bits: 51 is 59 without 8 (create subfolders), 55 is 51 plus 4
// (delete), 63 is all six bits, and 34 is read (2) plus create associated contents (32).
constexpr LONG kAccessContents = 51;
constexpr LONG kAccessDelete = 55;
constexpr LONG kAccessAll = 63;
constexpr LONG kAccessReadOnly = 34;

// A string resource filled with two texts ("%s ... %s").
std::u16string FormatResource(UINT id, const std::u16string& first, const std::u16string* second) {
  // Gives an empty string when the resource is missing or formatting fails; Decoration passes that
  // on, and its callers take it as "no decoration".
  WCHAR format[kResourceChars] = {};
  if (LoadStringW(VnsupGetResourceModule(), id, format, kResourceChars) <= 0) return {};
  // Sized for both texts plus the longest format that can be loaded, so a format that uses each
  // text once fits.
  std::u16string out(first.size() + (second ? second->size() : 0) + kResourceChars, u'\0');
  const int written = second ? _snwprintf(out.data(), out.size(), format, first.c_str(), second->c_str())
                             : _snwprintf(out.data(), out.size(), format, first.c_str());
  if (written < 0) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

// Null for a missing owner, a missing descriptor or a descriptor that is not a folder's, so
// callers need a single test.
VNObjectDescriptorFolder* FolderDescriptorOf(VNDescriptorOwner* owner) {
  return owner ? dynamic_cast<VNObjectDescriptorFolder*>(owner->GetDescriptor()) : nullptr;
}

// BuildEntryId zeroes the whole identifier first, so a zero first path byte means that no path was
// written.
bool HasPath(const BYTE* entryId) { return entryId[kEntryIdPathOffset] != 0; }

// The display name of a base class code ("" when the code has none).
std::u16string ClassDisplayName(int code, int units) {
  VNXITEM_NumericHandleOfCustomClass handle(code, kClassOnlyObjectId);
  WCHAR name[kClassNameUnits] = {};
  if (!handle.GetDisplayName(name, units)) return {};
  return name;
}

// Takes at most one argument, which may be null. The result is initialised here, so callers can
// pass an uninitialised VARIANT.
HRESULT InvokeDispatch(IDispatch* target, DISPID member, WORD flags, VARIANT* argument, VARIANT* result) {
  DISPPARAMS params = {argument, nullptr, argument ? 1u : 0u, 0};
  VariantInit(result);
  return target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

}  // namespace

// Works in two steps: the created object hands out a converter through a property, and that
// converter's method does the conversion. The output is assigned only on success, so the caller's
// string is untouched after a failure.
HRESULT ConvertMarkupText(const std::u16string& text, std::u16string* converted) {
  IDispatch* conversion = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MarkupConversion, nullptr, CLSCTX_INPROC_SERVER, IID_IMarkupConversion,
                                reinterpret_cast<void**>(&conversion));
  if (FAILED(hr) || !conversion) return FAILED(hr) ? hr : E_NOINTERFACE;
  VARIANT converter;
  hr = InvokeDispatch(conversion, vnclient::kDispidMarkupConverter, DISPATCH_PROPERTYGET, nullptr, &converter);
  // The converter returned in the VARIANT carries its own reference, so its source can be released
  // before it is used.
  conversion->Release();
  if (FAILED(hr)) return hr;
  if (V_VT(&converter) != VT_DISPATCH || !converter.pdispVal) {
    VariantClear(&converter);
    return E_UNEXPECTED;
  }
  VARIANT argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_BSTR;
  argument.bstrVal = SysAllocString(text.c_str());
  VARIANT result;
  hr = InvokeDispatch(converter.pdispVal, vnclient::kDispidConvertMarkup, DISPATCH_METHOD, &argument, &result);
  // Clearing the two VARIANTs frees the BSTR and releases the converter; both are needed until the
  // call has returned.
  VariantClear(&argument);
  VariantClear(&converter);
  if (SUCCEEDED(hr) && V_VT(&result) == VT_BSTR && result.bstrVal) {
    *converted = result.bstrVal;
  } else if (SUCCEEDED(hr)) {
    // A call that succeeds without returning a string counts as a failure, so callers never take
    // an unset output for converted text.
    hr = E_UNEXPECTED;
  }
  VariantClear(&result);
  return hr;
}

// Answers 1 only for an item directly below the IPM subtree folder. The parent is tested first, so
// items elsewhere cost no property call.
int IsAssociatedCollectionItem(IItemObj* item, VNDescriptorOwner* parentFolder) {
  const VNObjectDescriptorFolder* parent = FolderDescriptorOf(parentFolder);
  if (!item || !parent || parent->GetKind() != kFolderKindIpmSubtree) return 0;
  VARIANT value;
  VariantInit(&value);
  BSTR name = SysAllocString(kItemAssociatedCollection);
  const HRESULT hr = item->GetProperty(name, vnclient::kKindBool, &value);
  SysFreeString(name);
  // Only S_OK counts: another success code such as S_FALSE is read as "not associated", as is a
  // value of any other type.
  const bool associated = hr == S_OK && V_VT(&value) == VT_BOOL && value.boolVal != VARIANT_FALSE;
  VariantClear(&value);
  return associated ? 1 : 0;
}

// Without a store the options are 0, which makes calendars, bulletin boards and the kinds in the
// default case read-only. Call it after the kind is settled.
void VNObjectDescriptorFolder::ApplyAccess(VNDescriptorOwner* folder) {
  VNDescriptorStore* store = folder ? folder->GetDescriptorStore() : nullptr;
  SetAccessFromKind(store ? store->GetModifyOptions() : 0);
}

HRESULT VNObjectDescriptorFolder::InitLocal(VNDescriptorOwner* folder, int folderType, const std::u16string& name) {
  if (!folder || !folder->GetDescriptorStore()) return E_INVALIDARG;
  VNDescriptorStore* store = folder->GetDescriptorStore();
  displayName_ = name;
  folderType_ = folderType;
  // Other folder types leave the kind as it was, so a later ResolveKind can still decide it.
  if (folderType == FOLDER_ROOT) kind_ = kFolderKindRoot;
  if (folderType == FOLDER_SEARCH) kind_ = kFolderKindSearch;
  if (folderType == kFolderTypeStoreMade) kind_ = kFolderKindIpmSubtree;
  const char* parentPath = nullptr;
  // Declared outside the branch below so that it outlives the use of parentPath in
  // NewFolderEntryId. The path stays null for a root folder, which needs no parent.
  MAPIObjectStorePath parent(folder->GetParentOwner() && folder->GetParentOwner()->GetDescriptor()
                                 ? folder->GetParentOwner()->GetDescriptor()->EntryId()
                                 : nullptr);
  if (folderType != FOLDER_ROOT) {
    if (!folder->GetParentOwner()) return E_INVALIDARG;
    parentPath = parent.GetPath();
  }
  ULONG number = 0;
  const HRESULT hr = NewFolderEntryId(store, parentPath, entryId_, &number);
  NoteEntryIdWritten();
  // The written path decides here, not the result code: with a path the set-up goes on and a
  // failure is returned at the end, while success without a path becomes E_HANDLE.
  if (!HasPath(entryId_)) return FAILED(hr) ? hr : E_HANDLE;
  recordKey_.SetValue(number);
  instanceKey_.AssignNewUid(store->GetSupport());
  ApplyAccess(folder);
  return hr;
}

// The codes, the container class and the identifier are all filled in before ResolveKind, which
// reads them. The folder type is set to generic, so neither the root nor the search test there can
// match.
HRESULT VNObjectDescriptorFolder::InitFromServerObject(VNDescriptorOwner* folder, IItemObj* item) {
  if (!folder || !item || !folder->GetDescriptorStore() || !folder->GetParentOwner()) return E_INVALIDARG;
  VNDescriptorStore* store = folder->GetDescriptorStore();
  folderType_ = FOLDER_GENERIC;
  LONG type = 0, base = 0;
  item->GetClassCode(&type);
  item->GetObjectId(&objectId_);
  item->GetBaseClassCode(&base);
  typeCode_ = type;
  baseTypeCode_ = base;
  BSTR text = nullptr;
  // A link keeps the reference that FormatMappedName gave it; the item's handle would overwrite
  // the map number that GetMapNumber reads from it.
  if (typeCode_ != 0 && !linkFlag_ && SUCCEEDED(item->GetHandle(&text)) && text)
    serverReference_ = AnsiOfWide(text);
  SysFreeString(text);
  // Reset so that a failing GetDisplayName that writes nothing cannot lead to the first string
  // being freed twice.
  text = nullptr;
  if (SUCCEEDED(item->GetDisplayName(&text)) && text) displayName_ = text;
  SysFreeString(text);
  VARIANT folderClass;
  VariantInit(&folderClass);
  BSTR name = SysAllocString(kItemFolderClass);
  const HRESULT hint = item->GetProperty(name, vnclient::kKindText, &folderClass);
  SysFreeString(name);
  // The class named by the item itself wins, then the base type, then the associated-collection
  // test. Because boards are tested before that, a board below the IPM subtree gets the note class
  // even if it is marked as associated.
  if (hint == S_OK && V_VT(&folderClass) == VT_BSTR && folderClass.bstrVal && *folderClass.bstrVal) {
    class_ = AnsiOfWide(folderClass.bstrVal);
  } else if (baseTypeCode_ == kTypeBulletinBoard) {
    class_ = kIpfNoteClass;
  } else if (baseTypeCode_ == kTypeCalendar) {
    class_ = kIpfAppointmentClass;
  } else if (IsAssociatedCollectionItem(item, folder->GetParentOwner())) {
    class_ = kIpfMyCollectionClass;
  } else {
    class_ = kIpfNoteClass;
  }
  VariantClear(&folderClass);
  MAPIObjectStorePath parent(folder->GetParentOwner()->GetDescriptor()->EntryId());
  ULONG number = 0;
  const HRESULT hr = NewFolderEntryId(store, parent.GetPath(), entryId_, &number);
  NoteEntryIdWritten();
  if (!HasPath(entryId_)) return FAILED(hr) ? hr : E_HANDLE;
  recordKey_.SetValue(number);
  instanceKey_.AssignNewUid(store->GetSupport());
  // The kind must come before the access, since SetAccessFromKind switches on it.
  ResolveKind(folder);
  ApplyAccess(folder);
  return hr;
}

// A null identifier stands for the root folder, whose path "0.fld" gives record number 0. The kind
// is not settled here; AbsorbProps does that once the properties are known. A null folder is
// accepted and leaves the UID zero.
HRESULT VNObjectDescriptorFolder::InitWithEntryId(VNDescriptorOwner* folder, const BYTE* entryId) {
  VNDescriptorStore* store = folder ? folder->GetDescriptorStore() : nullptr;
  if (entryId) {
    SetEntryId(entryId);
  } else {
    BuildEntryId(kRootFolderPath, store ? store->GetStoreUid() : nullptr, entryId_);
    NoteEntryIdWritten();
    recordKey_.SetValue(0);
  }
  instanceKey_.AssignNewUid(store ? store->GetSupport() : nullptr);
  return S_OK;
}

void VNObjectDescriptorFolder::AbsorbProps(VNDescriptorOwner* folder, const SPropValue* values, ULONG count) {
  // All values are taken in before the final ResolveKind, because the kind can depend on several
  // of them, such as the folder type and the container class.
  for (ULONG i = 0; i < count; ++i) AbsorbProp(values[i], folder);
  ResolveKind(folder);
  ApplyAccess(folder);
}

// Settles the kind once: a kind already set is never changed here. Where no rule matches, it stays
// unresolved and a later call tries again with what is known by then. The order of the tests is
// the order of precedence.
void VNObjectDescriptorFolder::ResolveKind(VNDescriptorOwner* folder) {
  if (kind_ != kFolderKindUnresolved) return;
  // For personal collections the container class alone decides, and it also replaces the type
  // codes, so this comes before every test that reads them.
  if (folder && (folder->GetOwnerFlags() & kFolderFlagPersonalCollection)) {
    if (ClassBeginsWith(kIpfStickyNoteClass)) {
      typeCode_ = baseTypeCode_ = kTypeBulletinBoard;
      kind_ = kFolderKindBulletinBoard;
    } else if (ClassBeginsWith(kIpfAppointmentClass)) {
      typeCode_ = baseTypeCode_ = kTypeCalendar;
      kind_ = kFolderKindCalendar;
    } else {
      typeCode_ = baseTypeCode_ = kTypeCollection;
      kind_ = ClassBeginsWith(kIpfMyCollectionClass) ? kFolderKindMyCollection : kFolderKindCollection;
    }
    return;
  }
  if (folderType_ == static_cast<int>(FOLDER_ROOT)) {
    kind_ = kFolderKindRoot;
    return;
  }
  if (folderType_ == static_cast<int>(FOLDER_SEARCH)) {
    kind_ = kFolderKindSearch;
    return;
  }
  // Codes below kTypeCollection name no server container, so the kind comes from the store's
  // special-folder list or, failing that, from the parent.
  if (typeCode_ < kTypeCollection) {
    if (!folder) return;
    VNDescriptorStore* store = folder->GetDescriptorStore();
    ULONG tag = 0;
    if (store && SUCCEEDED(store->FindSpecialFolderByEntryId(entryId_, &tag))) {
      if (tag == PR_IPM_SUBTREE_ENTRYID) kind_ = kFolderKindIpmSubtree;
      if (tag == PR_IPM_WASTEBASKET_ENTRYID) kind_ = kFolderKindWastebasket;
      if (tag == PR_VIEWS_ENTRYID) kind_ = kFolderKindViews;
      if (tag == PR_FINDER_ENTRYID) kind_ = kFolderKindFinder;
      if (tag == PROP_TAG(PT_BINARY, 0x660A)) kind_ = kFolderKindSpecial;
      // A folder on the special list is finished here even when its tag is none of these five; it
      // then stays unresolved and its parent is not consulted.
      return;
    }
    // The parent's kind is read as it stands and not resolved from here, so the parent has to be
    // resolved first for its children to be placed.
    const VNObjectDescriptorFolder* parent = FolderDescriptorOf(folder->GetParentOwner());
    if (!parent) return;
    if (parent->kind_ == kFolderKindIpmSubtree) {
      if (ClassBeginsWith(kIpfTaskClass)) kind_ = kFolderKindTasks;
      if (ClassBeginsWith(kIpfJournalClass)) kind_ = kFolderKindJournal;
      if (ClassBeginsWith(kIpfContactClass)) kind_ = kFolderKindContacts;
    } else if (parent->kind_ != kFolderKindRoot && parent->baseTypeCode_ == kTypeCollection) {
      kind_ = kFolderKindCollection;
      // Only a folder without a code takes over the parent's; a code it already has is kept.
      if (typeCode_ == 0) typeCode_ = baseTypeCode_ = parent->typeCode_;
    }
    return;
  }
  // Tested before the base type, so a link to a collection becomes a mapped folder with access 59
  // instead of a collection with 63.
  if (linkFlag_) {
    kind_ = kFolderKindMapped;
    return;
  }
  switch (baseTypeCode_) {
    case kTypeCollection:
      kind_ = ClassBeginsWith(kIpfMyCollectionClass) ? kFolderKindMyCollection : kFolderKindCollection;
      break;
    case kTypeCalendar:
      kind_ = kFolderKindCalendar;
      break;
    case kTypeBulletinBoard:
      kind_ = kFolderKindBulletinBoard;
      break;
    case kTypeWorkspace:
      kind_ = kFolderKindWorkspace;
      break;
    case kTypeWeblog:
      kind_ = kFolderKindWeblog;
      break;
    default:
      break;
  }
}

// The first argument of SetAccess is the access level, 1 for modify and 0 for read-only; the
// second is the set of access bits.
void VNObjectDescriptorFolder::SetAccessFromKind(ULONG modifyOptions) {
  switch (kind_) {
    case kFolderKindRoot:
    case kFolderKindFinder:
    case kFolderKindWastebasket:
    case kFolderKindIpmSubtree:
    case kFolderKindMapped:
      SetAccess(1, kAccessModifyAll);
      return;
    case kFolderKindViews:
    case kFolderKindSpecial:
      SetAccess(1, kAccessContents);
      return;
    case kFolderKindSearch:
      SetAccess(1, kAccessDelete);
      return;
    case kFolderKindCollection:
    case kFolderKindWorkspace:
    case kFolderKindMyCollection:
      SetAccess(1, kAccessAll);
      return;
    case kFolderKindCalendar:
      // With option 0x2000 set, a calendar gets level 1 and bits 55; without it, level 0 and bits
      // 34. Boards follow the same pattern with 0x4000.
      if (modifyOptions & kModifyCalendars) {
        SetAccess(1, kAccessDelete);
      } else {
        SetAccess(0, kAccessReadOnly);
      }
      return;
    case kFolderKindBulletinBoard:
      if (modifyOptions & kModifyDiscussions) {
        SetAccess(1, kAccessDelete);
      } else {
        SetAccess(0, kAccessReadOnly);
      }
      return;
    // Weblogs, task, journal and contact folders and folders of unresolved kind end up here.
    default:
      if (modifyOptions & kModifyWebObjects) {
        SetAccess(1, kAccessModifyAll);
      } else {
        SetAccess(0, kAccessReadOnly);
      }
      return;
  }
}

// Builds the reference text of a link and marks the folder as one. Both fields are set only at the
// very end, so a failure leaves the descriptor as it was.
HRESULT VNObjectDescriptorFolder::FormatMappedName(IServerObject* server) {
  if (!server) return E_INVALIDARG;
  IMappedObject* mapped = nullptr;
  HRESULT hr = server->QueryInterface(IID_IMappedObject, reinterpret_cast<void**>(&mapped));
  if (FAILED(hr) || !mapped) return FAILED(hr) ? hr : E_NOINTERFACE;
  ULONG mapNumber = 0, objectId = 0;
  LONG classCode = 0;
  BSTR title = nullptr;
  hr = mapped->GetMapNumber(&mapNumber);
  // Each call runs only if the ones before it succeeded, so the first failure is the one returned.
  // The title is freed on both ways out.
  if (SUCCEEDED(hr)) hr = mapped->GetClassCode(&classCode);
  if (SUCCEEDED(hr)) hr = mapped->GetObjectId(&objectId);
  if (SUCCEEDED(hr)) hr = mapped->GetTitle(&title);
  mapped->Release();
  if (FAILED(hr)) {
    SysFreeString(title);
    return hr;
  }
  char text[kResourceChars * 2] = {};
  if (classCode == kTypeUnknown) {
    std::snprintf(text, sizeof text, "%s [MAP-%lu]", AnsiOfWide(title ? title : u"").c_str(),
                  static_cast<unsigned long>(mapNumber));
  } else {
    // For a class named "Document", object 12345 and map number 7 the text is "Document-12345
    // [MAP-7]", from which GetMapNumber reads 7. Cutting the class name to 79 characters leaves
    // room for the numbers and the marker.
    VNXITEM_NumericHandleOfCustomClass handle(classCode, objectId);
    std::u16string name = handle.GetClassName();
    if (name.size() > static_cast<size_t>(kMappedClassNameUnits)) name.resize(kMappedClassNameUnits);
    std::snprintf(text, sizeof text, "%s-%lu [MAP-%lu]", AnsiOfWide(name).c_str(), static_cast<unsigned long>(objectId),
                  static_cast<unsigned long>(mapNumber));
  }
  SysFreeString(title);
  serverReference_ = text;
  linkFlag_ = 1;
  return S_OK;
}

// Returns 0 when a number was found and 1 when not, unlike the yes/no methods around it; the
// output is 0 in the failing case.
int VNObjectDescriptorFolder::GetMapNumber(ULONG* number) const {
  *number = 0;
  const size_t marker = serverReference_.find(kMapMarker);
  if (!linkFlag_ || marker == std::string::npos) return 1;
  // Adding up in 64 bits and testing after each digit keeps the sum from wrapping: 4294967295 is
  // accepted, 4294967296 is refused.
  ULONGLONG value = 0;
  for (const char* c = serverReference_.c_str() + marker + std::strlen(kMapMarker); *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + static_cast<ULONG>(*c - '0');
    if (value > 0xFFFFFFFFull) return 1;  // no map number this large
  }
  *number = static_cast<ULONG>(value);
  // A marker followed by no digit, or by 0, counts as having no map number.
  return *number != 0 ? 0 : 1;
}

// Looks at the text alone, whereas GetMapNumber also needs the link flag; a folder can therefore
// answer 1 here and still give no number.
int VNObjectDescriptorFolder::IsLinkObject() { return serverReference_.find(kMapMarker) != std::string::npos ? 1 : 0; }

int VNObjectDescriptorFolder::IsServerContainer() const {
  // Relies on the order of the kind values: those up to kFolderKindIpmSubtree answer 0 whatever
  // their base type. Compare uses the same boundary.
  if (kind_ <= kFolderKindIpmSubtree) return 0;
  switch (baseTypeCode_) {
    case kTypeServer:
    case kTypeCollection:
    case kTypeCalendar:
    case kTypeBulletinBoard:
    case kTypeWorkspace:
    case kTypeWeblog:
      return 1;
    default:
      return 0;
  }
}

// Above the IPM subtree kind, folders are ordered by type code and object id, so a rename does not
// move them and two names for one object compare equal. The rest have only their folder type and
// name to go by.
int VNObjectDescriptorFolder::Compare(const VNObjectDescriptorFolder& other) const {
  if (kind_ != other.kind_) return kind_ < other.kind_ ? -1 : 1;
  if (kind_ > kFolderKindIpmSubtree) {
    if (typeCode_ != other.typeCode_) return typeCode_ < other.typeCode_ ? -1 : 1;
    if (objectId_ != other.objectId_) return objectId_ < other.objectId_ ? -1 : 1;
    return 0;
  }
  return CompareTypeAndName(other.folderType_, other.GetDisplayNameA());
}

int VNObjectDescriptorFolder::CompareTypeAndName(int folderType, const std::string& name) const {
  if (folderType_ != folderType) return folderType_ < folderType ? -1 : 1;
  // A byte comparison, so case matters; the result is brought to -1, 0 or 1 like the other
  // comparisons.
  const int order = std::strcmp(GetDisplayNameA().c_str(), name.c_str());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The output receives the stored name first, so it is usable even when 0 is returned.
int VNObjectDescriptorFolder::ResolveDisplayNameMarkup(std::u16string* name) const {
  size_t opening = 0, closing = 0;
  for (char16_t c : displayName_) {
    opening += c == u'<';
    closing += c == u'>';
  }
  *name = displayName_;
  // A cheap test that avoids creating the conversion object for ordinary names. Only the counts
  // matter: "<b>x</b>" has two of each and is converted, "a < b" has one and none and is not.
  if (opening == 0 || opening != closing) return 0;
  std::u16string converted;
  if (FAILED(ConvertMarkupText(displayName_, &converted))) return 0;
  *name = converted;
  return 1;
}

// The class part alone, made by filling the name's place with nothing. With a format like "%s
// (%s)" and the class name Calendar it is " (Calendar)", which can be searched for in a full name.
std::u16string VNObjectDescriptorFolder::Decoration(int nameUnits) const {
  const std::u16string className = ClassDisplayName(baseTypeCode_, nameUnits);
  if (className.empty()) return {};
  return FormatResource(IDS_SERVER_FOLDER_DECORATION, u"", &className);
}

int VNObjectDescriptorFolder::GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                                              VNDescriptorOwner* owner) {
  // Without an output the caller only asks whether the tag would be answered, so those branches
  // add no value.
  const bool query = values == nullptr;
  const bool stringType = PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_UNICODE;
  if (PROP_ID(tag) == PROP_ID(PR_DISPLAY_NAME_W) && stringType) {
    if (query) return kHandled;
    std::u16string name;
    const bool converted = ResolveDisplayNameMarkup(&name) == 1;
    if (linkFlag_) {
      VNDescriptorStore* store = owner ? owner->GetDescriptorStore() : nullptr;
      // The shortcut wording is used only for table reads and while the hierarchy is being sorted;
      // other reads of a link get its plain name.
      const bool shortcut = (owner && (owner->GetOwnerFlags() & kFolderFlagTableRead)) ||
                            (store && (store->GetStoreFlags() & kStoreFlagSortingHierarchy));
      AddText(*values, tag, shortcut && !name.empty() ? FormatResource(IDS_SHORTCUT_NAME, name, nullptr) : name);
      return kHandled;
    }
    if (baseTypeCode_ > kTypeCollection) {
      const std::u16string decoration = Decoration(kClassNameUnits);
      // A stored name that already contains the decoration is returned unchanged below, so it is
      // not decorated twice.
      if (!decoration.empty() && !name.empty() && displayName_.find(decoration) == std::u16string::npos) {
        const std::u16string className = ClassDisplayName(baseTypeCode_, kClassNameUnits);
        AddText(*values, tag, FormatResource(IDS_SERVER_FOLDER_DECORATION, name, &className));
        return kHandled;
      }
      AddText(*values, tag, decoration.empty() ? name : displayName_);
      return kHandled;
    }
    AddText(*values, tag, converted ? name : displayName_);
    return kHandled;
  }
  if (tag == PR_FOLDER_TYPE) {
    if (!query) values->AddValue(PR_FOLDER_TYPE, PT_LONG, static_cast<ULONG>(folderType_));
    return kHandled;
  }
  if (PROP_ID(tag) == PROP_ID(PR_DEFAULT_VIEW_ENTRYID)) {
    if (query) return kNotHandled;
    const char* view = nullptr;
    if (baseTypeCode_ == kTypeCollection || baseTypeCode_ == kTypeBulletinBoard) {
      if (ClassBeginsWith(kIpfNoteClass)) view = kViewCollection;
      if (ClassBeginsWith(kIpfTaskClass)) view = kViewTask;
    }
    VNDescriptorStore* store = owner ? owner->GetDescriptorStore() : nullptr;
    BYTE* entryId = nullptr;
    MAPIObjectStorePath path(entryId_);
    if (view && store && SUCCEEDED(GetViewDefinitionEntryId(store, path.GetPath(), view, nullptr, &entryId))) {
      values->AddBinary(PROP_TAG(PT_BINARY, PROP_ID(tag)), entryId, kEntryIdBytes);
      MAPIFreeBuffer(entryId);
    } else {
      // A missing view is reported as an error value and still counts as handled, so neither the
      // base class nor the store is asked for it.
      values->AddErrorValue(tag);
    }
    return kHandled;
  }
  if (tag == PR_DISPLAY_TYPE) {
    if (!query)
      values->AddValue(tag, PT_LONG, static_cast<ULONG>(baseTypeCode_ == kTypeBulletinBoard ? kDisplayTypeBoard
                                                                                               : kDisplayTypeFolder));
    return kHandled;
  }
  if (VNObjectDescriptor::GetComputedProp(tag, values, caller, owner) == kHandled) return kHandled;
  VNDescriptorStore* store = owner ? owner->GetDescriptorStore() : nullptr;
  if (!store) return kNotHandled;
  if (tag == kPropServerId) {
    if (!query) values->AddValue(tag, PT_LONG, store->GetServerId());
    return kHandled;
  }
  VNObjectDescriptor* storeDescriptor = store->GetStoreDescriptor();
  if (!storeDescriptor) return kNotHandled;
  // The store's descriptor is the last resort and is given the store's own owner, since the answer
  // then concerns the store and not this folder.
  return storeDescriptor->GetComputedProp(tag, values, caller, store->GetStoreOwner());
}

// A name written by a client may be one that GetComputedProp decorated, so the decoration is
// removed before the name is stored. Otherwise it would become part of the name itself.
int VNObjectDescriptorFolder::CheckPropWrite(const SPropValue* values, ULONG index, MAPIPropProblems* problems,
                                             IMAPIProp* cached, VNDescriptorOwner* owner) {
  const SPropValue& value = values[index];
  switch (value.ulPropTag) {
    case PR_ENTRYID:
      if (problems) problems->AddProblem(values, index, E_ACCESSDENIED);
      return kHandled;
    case PR_ROWID:
      // The row id is kept in the descriptor alone and is not passed on to the base class.
      rowId_ = value.Value.l;
      return kHandled;
    case PROP_TAG(PT_STRING8, PROP_ID(PR_DISPLAY_NAME_W)):
    case PR_DISPLAY_NAME_W:
      break;
    default:
      return VNObjectDescriptor::CheckPropWrite(values, index, problems, cached, owner);
  }
  const bool wide = value.ulPropTag == PR_DISPLAY_NAME_W;
  const std::u16string written = wide ? std::u16string(value.Value.lpszW ? value.Value.lpszW : u"")
                                      : WideOfAnsi(value.Value.lpszA ? value.Value.lpszA : "");
  const bool plain = baseTypeCode_ < kTypeDocument || (wide && baseTypeCode_ == kTypeWorkspace);
  if (plain) {
    // The change flag is set only for a name that differs, so writing the same name again does not
    // mark the folder as renamed.
    if (written != displayName_) {
      displayName_ = written;
      flags_ |= kDescriptorNameChanged;
    }
    return VNObjectDescriptor::CheckPropWrite(values, index, problems, cached, owner);
  }
  const std::u16string decoration = Decoration(kWrittenClassNameUnits);
  // Everything from the decoration onwards is dropped: with " (Calendar)" as decoration, "Team
  // (Calendar)" becomes "Team". A name without it goes to the base class, and displayName_ is not
  // changed here.
  const size_t at = decoration.empty() ? std::u16string::npos : written.find(decoration);
  if (at == std::u16string::npos) return VNObjectDescriptor::CheckPropWrite(values, index, problems, cached, owner);
  const std::u16string undecorated = written.substr(0, at);
  // A name consisting of nothing but the decoration would leave the folder nameless, so it is
  // refused.
  if (undecorated.empty()) {
    if (problems) problems->AddProblem(values, index, E_INVALIDARG);
    return kHandled;
  }
  displayName_ = undecorated;
  flags_ |= kDescriptorNameChanged;
  if (cached) {
    SPropValue instead = {};
    instead.ulPropTag = PR_DISPLAY_NAME_W;
    // Points into displayName_, so the name must be assigned before this and stay unchanged until
    // both calls below have returned.
    instead.Value.lpszW = const_cast<WCHAR*>(displayName_.c_str());
    cached->SetProps(1, &instead, nullptr);
    if (owner) owner->OnValueWrittenInstead(instead);
  }
  return kHandled;
}

int VNObjectDescriptorFolder::AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) {
  // The base class sees each value first; only the folder type is added here. A changed container
  // class triggers ResolveKind at once, which has an effect only while the kind is unresolved.
  const int answer = VNObjectDescriptor::AbsorbProp(value, folder);
  if (answer == kHandled) {
    if (PROP_ID(value.ulPropTag) == PROP_ID(PR_CONTAINER_CLASS_A) && (flags_ & kDescriptorClassChanged))
      ResolveKind(folder);
    return answer;
  }
  if (value.ulPropTag == PR_FOLDER_TYPE) {
    folderType_ = value.Value.l;
    return kHandled;
  }
  return answer;
}

HRESULT VNObjectDescriptorFolder::SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) {
  // Saving is left entirely to the base class. Loading asks in addition for the container class,
  // which ResolveKind needs.
  if (flags & kIdentitySave) return VNObjectDescriptor::SaveOrLoadIdentity(cached, flags);
  if (!cached) return E_INVALIDARG;
  static const SizedSPropTagArray(1, kLoadTags) = {1, {PR_CONTAINER_CLASS_A}};
  return LoadIdentityProps(cached, reinterpret_cast<const SPropTagArray*>(&kLoadTags), nullptr);
}

// Appends after the entries already in the row and reports the new total through the count at the
// end. No bound is checked, so the caller must provide room for everything added.
void VNObjectDescriptorFolder::AppendHierarchyRowProps(ULONG* count, SPropValue* row) {
  ULONG n = *count;
  AppendRowIdentity(n, row);
  row[n].ulPropTag = PR_FOLDER_TYPE;
  row[n++].Value.l = folderType_;
  AppendRowClass(n, row, PR_CONTAINER_CLASS_A);
  AppendRowDisplayName(n, row);
  AppendRowServerReference(n, row);
  *count = n;
}
