/*
 * Builds the lists of server property names asked for when messages, collection items and name
 * lists are prepared for loading. The exported functions wrap their target, an item or a name
 * list, in a NameSink, so one selection routine serves both. MAPI tags become server names on the
 * way into the sink. Adding stops at the first failure, and names added before it stay in the
 * target. The tables are constant and nothing is kept between calls.
 */
#include "messages/message_prop_names.h"

#include <string>

#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "messages/message_item_data.h"
#include "platform/win32/kernel/text.h"
#include "vnclient/item.h"
#include "vnclient/property_names.h"

const MailPropName kMailPropNames[kMailPropCount] = {
    {u"postedDate", PR_CLIENT_SUBMIT_TIME},    {u"received", PR_MESSAGE_DELIVERY_TIME},
    {u"subject", PR_SUBJECT_W},                {u"messageID", PR_INTERNET_MESSAGE_ID_W},
    {u"from", PR_SENDER_NAME_W},               {u"to", PR_DISPLAY_TO_W},
    {u"cc", PR_DISPLAY_CC_W},                  {u"contentType", 0},
    {u"size", PR_MESSAGE_SIZE},                {u"getattachmentcount", PR_HASATTACH},
};

namespace {

// Compared as whole tags, type included. The name map's own tag, 0x660D1102, is among them, so
// code that wants the map adds kNameMapTag itself instead of passing it through the filter.
constexpr ULONG kExcludedTags[] = {0x00150040, 0x001A001F, 0x0042001F, 0x10970003, 0x30050003,
                                   0x300B0102, 0x36020003, 0x36030003, 0x10800003, 0x660D1102,
                                   0x6E010003, 0x85780003, 0xA000101F, 0xA300001F};

const WCHAR* const kMessageNames[] = {u"displayname",  u"summary",      u"description",     u"keywords",
                                      u"handle",       u"entityowner",  u"creationdate",    u"getlastmodified",
                                      u"expiration_date", u"parents",   u"client_data",     u"document"};
// The class a stored item names for itself, which its message takes over its file's.
constexpr const WCHAR* kItemClassHintName = u"OutlookMessageClass";
const WCHAR* const kDocumentNames[] = {u"getcontenttype", u"max_versions", u"lockdiscovery", u"getcontentlength",
                                       u"isInteract"};

// Collections whose contents are mail and documents, and the bulletin board.
constexpr int kClassCollection = 2;
constexpr int kClassWorkspace = 20;
constexpr int kClassBulletinBoard = 6;
constexpr int kClassMail = 19;

// Fetch flags of a children load.
constexpr ULONG kFetchChildrenOfItem = 0x40001;
constexpr ULONG kFetchContainerOnly = 0x40000;
constexpr ULONG kFetchDeep = 0x4;

// Compares ids only, so the narrow PR_SUBJECT_A matches the PR_SUBJECT_W row. Rows with tag 0,
// such as contentType, are skipped, as they stand for no MAPI property.
bool IsMailPropId(ULONG tag) {
  for (const MailPropName& mail : kMailPropNames)
    if (mail.tag && PROP_ID(mail.tag) == PROP_ID(tag)) return true;
  return false;
}

// Where the names go: a collection item's fetch list or a PROPFIND name list.
class NameSink {
 public:
  // The constructor chosen decides the target for the sink's whole life; Add looks at list_ first
  // and falls back to item_. The sink holds plain pointers, so the target must outlive it.
  explicit NameSink(IItemObj* item) : item_(item) {}
  explicit NameSink(IPropertyNameList* list) : list_(list) {}
  HRESULT Add(const WCHAR* name) {
    if (list_) return PropNameListAdd(list_, name, kPropNameKindNamed);
    OwnedBstr text(name);
    return item_->AddFetchProperty(text.Get());
  }
  HRESULT AddTag(ULONG tag) {
    const std::u16string name = ServerPropNameOfTag(tag);
    return Add(name.c_str());
  }

 private:
  IItemObj* item_ = nullptr;
  IPropertyNameList* list_ = nullptr;
};

HRESULT AddMailNames(NameSink& sink) {
  for (const MailPropName& mail : kMailPropNames) {
    const HRESULT hr = sink.Add(mail.name);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The selection shared by the item and name-list forms; `isInteract` asks for that name.
HRESULT AddChildSelection(int classCode, NameSink& sink, ULONG* fetchFlags, const SPropTagArray* columns, int level,
                          bool isInteract) {
  // Works in two stages: names wanted at every level come first, then the level decides whether
  // columns are added. Levels above 2 stop after the first stage.
  const bool mailCollection = classCode == kClassCollection || classCode == kClassWorkspace;
  if (mailCollection) {
    HRESULT hr = AddMailNames(sink);
    // A document's own class: its row is sorted by it before its message is made.
    if (SUCCEEDED(hr)) hr = sink.Add(kItemClassHintName);
    if (SUCCEEDED(hr)) hr = sink.Add(kServerNameTagList);
    if (FAILED(hr)) return hr;
  } else if (classCode == kClassBulletinBoard) {
    const HRESULT hr = sink.Add(u"expire");
    if (FAILED(hr)) return hr;
  }
  // Ends here for every class, without looking at the columns. Incoming flags 0x4 become 0x40001:
  // the deep bit goes and the children bits come in.
  if (level > 2) {
    *fetchFlags = (*fetchFlags & ~kFetchDeep) | kFetchChildrenOfItem;
    return S_OK;
  }
  if (mailCollection) {
    // Added by hand because the column loop below leaves this tag out.
    HRESULT hr = sink.AddTag(kNameMapTag);
    for (ULONG i = 0; SUCCEEDED(hr) && columns && i < columns->cValues; ++i) {
      const ULONG tag = columns->aulPropTag[i];
      // The filters depend on the level: level 0 does not apply the excluded list, and only level
      // 2 drops the body, in either string width. Mail ids are skipped because AddMailNames has
      // already asked for them by their built-in names.
      if (level >= 1 && IsExcludedServerTag(tag)) continue;
      if (level == 2 && PROP_ID(tag) == PROP_ID(PR_BODY_W)) continue;
      if (!IsFetchableMessageTag(tag) || tag == kNameMapTag || IsMailPropId(tag)) continue;
      hr = sink.AddTag(tag);
    }
    if (FAILED(hr)) return hr;
    *fetchFlags |= kFetchChildrenOfItem;
    if (isInteract) {
      hr = sink.Add(u"isInteract");
      if (FAILED(hr)) return hr;
    }
  } else {
    *fetchFlags |= kFetchContainerOnly;
  }
  // For a mail collection with incoming flags 0x4, level 1 ends with 0x40005 and level 2 with
  // 0x40001.
  if (level > 1) *fetchFlags &= ~kFetchDeep;
  return S_OK;
}

}  // namespace

bool IsExcludedServerTag(ULONG tag) {
  for (ULONG excluded : kExcludedTags)
    if (excluded == tag) return true;
  return false;
}

bool PropNameListContains(IPropertyNameList* list, const WCHAR* name) {
  LONG count = 0;
  if (!list || !name || FAILED(list->GetCount(&count))) return false;
  for (LONG i = 0; i < count; ++i) {
    OwnedBstr listed;
    // A name that cannot be read is passed over and the search goes on; a failed count reads as
    // "not contained".
    if (SUCCEEDED(list->GetName(i, listed.Out())) && listed.Get() && _wcsicmp(listed.Get(), name) == 0) return true;
  }
  return false;
}

HRESULT PropNameListRemove(IPropertyNameList* list, const WCHAR* name) {
  if (!list || !name) return E_INVALIDARG;
  OwnedBstr text(name);
  // Starting at -1 makes a search that succeeds without setting an index count as absent.
  LONG index = -1;
  if (FAILED(list->Find(text.Get(), &index)) || index < 0) return E_INVALIDARG;
  return list->Remove(index);
}

HRESULT PropNameListAdd(IPropertyNameList* list, const WCHAR* name, ULONG kind) {
  if (!list) return E_INVALIDARG;
  // For another kind the name is ignored and an entry with empty text is added.
  OwnedBstr text(kind == kPropNameKindNamed ? name : u"");
  return list->Add(text.Get());
}

HRESULT AddMessagePropNames(IPropertyNameList* list, ULONG flags) {
  NameSink sink(list);
  HRESULT hr = S_OK;
  // After a failure the loops below still run but add nothing, so the first error is the one
  // returned.
  if (flags & kMessageNamesMail) hr = AddMailNames(sink);
  if (SUCCEEDED(hr)) hr = sink.Add(kServerNameTagList);
  if (SUCCEEDED(hr)) hr = sink.AddTag(kNameMapTag);
  for (const WCHAR* name : kMessageNames)
    if (SUCCEEDED(hr)) hr = sink.Add(name);
  if (flags & kMessageNamesDocument)
    for (const WCHAR* name : kDocumentNames)
      if (SUCCEEDED(hr)) hr = sink.Add(name);
  return hr;
}

HRESULT AddMailPropRequests(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  NameSink sink(item);
  return AddMailNames(sink);
}

HRESULT RequestItemPropTags(IItemObj* item, const std::vector<ULONG>& tags) {
  if (!item) return E_INVALIDARG;
  // Zero is not the mail class, so an item that reports no code is asked for the tags alone.
  LONG classCode = 0;
  item->GetClassCode(&classCode);
  const bool mail = classCode == kClassMail;
  HRESULT hr = mail ? AddMailPropRequests(item) : S_OK;
  NameSink sink(item);
  if (SUCCEEDED(hr)) hr = sink.Add(kServerNameTagList);
  if (SUCCEEDED(hr)) hr = sink.AddTag(kNameMapTag);
  for (ULONG tag : tags) {
    if (FAILED(hr)) break;
    if (IsExcludedServerTag(tag) || !IsFetchableMessageTag(tag) || tag == kNameMapTag) continue;
    // Other items do not get the built-in mail names, so there these ids must still be asked for
    // by tag.
    if (mail && IsMailPropId(tag)) continue;
    hr = sink.AddTag(tag);
  }
  return hr;
}

HRESULT RequestChildProps(int classCode, IItemObj* item, ULONG* fetchFlags, const SPropTagArray* columns, int level) {
  if (!item || !fetchFlags) return E_INVALIDARG;
  NameSink sink(item);
  // The item form also asks for isInteract on mail collections; AddChildPropNames passes false and
  // leaves it out.
  return AddChildSelection(classCode, sink, fetchFlags, columns, level, true);
}

HRESULT AddChildPropNames(int classCode, IPropertyNameList* list, ULONG* fetchFlags, const SPropTagArray* columns,
                          int level) {
  if (!list || !fetchFlags) return E_INVALIDARG;
  NameSink sink(list);
  return AddChildSelection(classCode, sink, fetchFlags, columns, level, false);
}
