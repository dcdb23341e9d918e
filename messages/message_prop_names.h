// The server property names the provider asks for when it loads messages and the contents of
// collections: the built-in mail-property table, the names of a message request, the tags a
// message asks for by their "zpv_0x%08X" names, and the preparation of a collection item or
// a PROPFIND name list for loading its children.
#pragma once

#include <vector>

#include "platform/mapi.h"

struct IItemObj;
struct IPropertyNameList;

// One built-in mail property: its server name and MAPI tag (0: none).
struct MailPropName {
  const WCHAR* name;
  ULONG tag;
};
inline constexpr size_t kMailPropCount = 10;
extern const MailPropName kMailPropNames[kMailPropCount];

// AddMessagePropNames flags.
inline constexpr ULONG kMessageNamesMail = 0x1;
inline constexpr ULONG kMessageNamesDocument = 0x4;
// PropNameListAdd kinds.
inline constexpr ULONG kPropNameKindNamed = 1;

// Name-list operations: Contains ignores letter case; Remove needs an exact match
// (E_INVALIDARG when absent); Add appends, naming the entry for kind 1.
bool PropNameListContains(IPropertyNameList* list, const WCHAR* name);
HRESULT PropNameListRemove(IPropertyNameList* list, const WCHAR* name);
HRESULT PropNameListAdd(IPropertyNameList* list, const WCHAR* name, ULONG kind);

HRESULT AddMessagePropNames(IPropertyNameList* list, ULONG flags);
HRESULT AddMailPropRequests(IItemObj* item);
// Asks the item for the tags' values (excluded tags, tags the server cannot keep, the name
// map and, for mail items, the mail-property ids are skipped).
HRESULT RequestItemPropTags(IItemObj* item, const std::vector<ULONG>& tags);
// Prepares a collection item for loading its children, for a contents table with `columns`.
HRESULT RequestChildProps(int classCode, IItemObj* item, ULONG* fetchFlags, const SPropTagArray* columns, int level);
HRESULT AddChildPropNames(int classCode, IPropertyNameList* list, ULONG* fetchFlags, const SPropTagArray* columns,
                          int level);

// The fourteen tags never asked for by their server name.
bool IsExcludedServerTag(ULONG tag);
// The tag of the folder's named-property map.
inline constexpr ULONG kNameMapTag = PROP_TAG(PT_MV_BINARY, 0x660D);
