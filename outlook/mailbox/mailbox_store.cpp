// The mailbox provider on the store kit: MSProviderInit and its provider, the store of a
// logon (what it answers beside the kit's: the standard folders, the Inbox as receive
// folder), and the service entry that gives a new service its store's identity.
#include <algorithm>
#include <vector>

#include "mailbox/mailbox_data.h"
#include "msgstore_kit/held.h"
#include "msgstore_kit/logon.h"
#include "msgstore_kit/profile_sections.h"
#include "msgstore_kit/provider.h"
#include "msgstore_kit/store.h"
#include "platform/host_configuration.h"
#include "vnoutlook/mailbox.h"

namespace vnmailbox {
namespace {

using msgstorekit::Bytes;
using msgstorekit::Held;
using msgstorekit::kKindFolder;
using msgstorekit::MakeEntryId;

// Used in two places: written to the profile when a new service brings no name, and used at logon
// when the profile section has none.
constexpr const char16_t* kDefaultStoreName = u"Personal Folders";
constexpr const char16_t* kProviderDisplay = u"Outlook mailbox";

// Passed to the kit's store by the MailboxStore constructor. The values are matched to fields by
// position, so their order must follow StoreRules, including the two bare booleans and the three
// column lists.
const msgstorekit::StoreRules kRules = {
    vnoutlook::kMailboxMdbProvider,
    STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_NOTIFY_OK | STORE_UNICODE_OK | STORE_SUBMIT_OK,
    false,  // a message is listed once saved
    true,   // a new folder is announced
    {PR_ENTRYID, PR_RECORD_KEY, PR_DISPLAY_NAME_W, PR_OBJECT_TYPE, PR_FOLDER_TYPE, PR_CONTENT_COUNT,
     PR_ASSOC_CONTENT_COUNT, PR_SUBFOLDERS, PR_STORE_ENTRYID, PR_CONTAINER_CLASS_W, PR_COMMENT_W, PR_PARENT_ENTRYID},
    {PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_FLAGS, PR_SUBJECT_W, PR_MESSAGE_CLASS_W},
    {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_SUBFOLDERS},
};

// A relative configured file lives in the data folder, so a moved or copied folder brings its
// mailbox along; rooted, drive and share names stand as they are (profiles of earlier runs).
std::u16string ResolvedFile(const std::u16string& configured) {
  // A colon in second place marks a drive name such as "C:\a.vnmbx". The length test comes first,
  // so an empty or one-character name is never indexed past its end.
  constexpr size_t kDriveColon = 1;
  // One leading slash is enough to catch both "\dir\a.vnmbx" and a share name such as
  // "\\server\share\a.vnmbx".
  const bool rooted = !configured.empty() && (configured[0] == u'\\' || configured[0] == u'/');
  const bool drive = configured.size() > kDriveColon && configured[kDriveColon] == u':';
  if (rooted || drive) return configured;
  const std::u16string folder = vnhost::DataFolderPath();
  // With the data folder "D:\Data", "a.vnmbx" becomes "D:\Data\a.vnmbx". Without a data folder the
  // name stays relative, and the system resolves it against the current directory.
  return folder.empty() ? configured : folder + u"\\" + configured;
}

// Where a mailbox without a configured file is kept: the temp folder, named by its UID.
std::u16string DefaultFile(const MAPIUID& uid) {
  // Zeroed, so that a call which writes nothing leaves an empty string and the result is then a
  // bare file name.
  WCHAR folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  std::u16string path = folder;
  // Adds the separator only where it is missing; the emptiness test must come first because back()
  // on an empty string is undefined.
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += u"Mailbox-";
  // Each byte gives two digits, high half first: 0x3F becomes "3F". The 16 bytes make 32 digits,
  // so the same UID leads back to the same file at each logon.
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (BYTE b : uid.ab) {
    path += kHex[b >> 4];
    path += kHex[b & 0xF];
  }
  return path + u".vnmbx";
}

// Adds to the kit's store only what depends on this mailbox's standard folders: the receive folder
// and some store properties. The rest follows the kit and kRules.
class MailboxStore final : public msgstorekit::Store {
 public:
  MailboxStore(LPMAPISUP support, std::shared_ptr<MailboxData> data, std::u16string name)
      : Store(support, std::move(data), std::move(name), kRules) {}

  // Every message class is received in the Inbox.
  HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* id, LPTSTR* explicitClass) override {
    // Cleared before anything can fail; the caller may pass null when it does not want the class.
    if (explicitClass != nullptr) *explicitClass = nullptr;
    const Bytes inbox = MakeEntryId(Uid(), kKindFolder, kInboxNumber);
    LPVOID block = nullptr;
    // The identifier goes into a MAPI buffer because the caller frees it with MAPIFreeBuffer. The
    // size and pointer are set only once the allocation has succeeded.
    if (MAPIAllocateBuffer(static_cast<ULONG>(inbox.size()), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
    std::copy(inbox.begin(), inbox.end(), static_cast<BYTE*>(block));
    *cb = static_cast<ULONG>(inbox.size());
    *id = static_cast<LPENTRYID>(block);
    return S_OK;
  }

 protected:
  void AddProps(msgstorekit::PropList& props) override {
    // Folder identifiers are computed from the store's UID and a fixed folder number, so they need
    // no lookup and stay the same as long as the UID does.
    props.Binary(PR_IPM_WASTEBASKET_ENTRYID, MakeEntryId(Uid(), kKindFolder, kDeletedItemsNumber));
    props.Binary(PR_IPM_SENTMAIL_ENTRYID, MakeEntryId(Uid(), kKindFolder, kSentItemsNumber));
    // The record key is the raw UID, all 16 bytes, so it identifies the same mailbox from one
    // logon to the next.
    props.Binary(PR_RECORD_KEY, Bytes(Uid().ab, Uid().ab + sizeof Uid().ab));
    props.Long(PR_OBJECT_TYPE, MAPI_STORE);
  }
};

class Provider final : public msgstorekit::Provider {
 public:
  HRESULT STDMETHODCALLTYPE Logon(LPMAPISUP support, ULONG_PTR, LPTSTR, ULONG cb, LPENTRYID id, ULONG, LPCIID iid,
                                  ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error, LPMSLOGON* logon,
                                  LPMDB* store) override {
    // Left unset here; BeginLogon fills it from the entry identifier, so nothing may read it
    // before that call has succeeded.
    MAPIUID uid;
    HRESULT hr = msgstorekit::BeginLogon(cb, id, &uid, cbSpool, spool, error, logon, store);
    if (FAILED(hr)) return hr;
    std::u16string file = msgstorekit::OwnSectionText(support, vnoutlook::PR_MAILBOX_FILE_W);
    // Only a configured name goes through ResolvedFile; the default is already built on the temp
    // folder.
    file = file.empty() ? DefaultFile(uid) : ResolvedFile(file);
    std::shared_ptr<MailboxData> data;
    hr = MailboxData::Open(file, uid, &data);
    // Leaves before the store and logon objects exist, so there is nothing to release on this
    // path.
    if (FAILED(hr)) return hr;
    std::u16string name = msgstorekit::OwnSectionText(support, PR_DISPLAY_NAME_W);
    if (name.empty()) name = kDefaultStoreName;
    // Tells MAPI that entry identifiers carrying this UID belong to this provider, which is how
    // they are routed here.
    support->SetProviderUID(&uid, 0);
    msgstorekit::ReportAvailable(support, name, kProviderDisplay);
    auto* opened = new MailboxStore(support, std::move(data), name);
    *logon = new msgstorekit::Logon(opened);
    // A null interface identifier asks for the plain message store interface.
    hr = opened->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore, reinterpret_cast<void**>(store));
    // Drops the creation reference whether or not the query succeeded. It must come after
    // QueryInterface, which still needs the object alive.
    opened->Release();
    // A logon without a store is of no use to the caller, so it is taken back and the pointer
    // cleared.
    if (FAILED(hr)) {
      (*logon)->Release();
      *logon = nullptr;
    }
    return hr;
  }
};

// A new service's store gets its identity; a configuration may name the file and the store.
HRESULT WriteSection(LPMAPISUP support, LPPROVIDERADMIN admin, bool identity, ULONG count, LPSPropValue values) {
  Held<IProfSect> section;
  HRESULT hr = msgstorekit::OpenProviderSection(admin, &section.p);
  if (FAILED(hr)) return hr;
  msgstorekit::PropList written;
  // Other property tags are passed over silently, so a caller cannot replace the identity
  // properties through this list.
  for (ULONG i = 0; i < count; ++i)
    if (values[i].ulPropTag == vnoutlook::PR_MAILBOX_FILE_W || values[i].ulPropTag == PR_DISPLAY_NAME_W)
      written.Add(values[i]);
  if (identity) {
    // A name given by the caller wins; the default is added only when none is there, so the list
    // does not hold two names.
    const bool named = std::any_of(written.Values().begin(), written.Values().end(),
                                   [](const SPropValue& v) { return v.ulPropTag == PR_DISPLAY_NAME_W; });
    if (!named) written.Text(PR_DISPLAY_NAME_W, kDefaultStoreName);
    MAPIUID uid{};
    support->NewUID(&uid);
    msgstorekit::AddStoreIdentity(written, uid, vnoutlook::kMailboxMdbProvider);
  }
  // A configuration that names neither file nor store succeeds without touching the section.
  if (written.Values().empty()) return S_OK;
  LPSPropProblemArray problems = nullptr;
  hr = section.p->SetProps(static_cast<ULONG>(written.Values().size()), const_cast<LPSPropValue>(written.Values().data()),
                           &problems);
  // The problem array is allocated by SetProps and owned by the caller; MAPIFreeBuffer accepts
  // null when there was none.
  MAPIFreeBuffer(problems);
  return FAILED(hr) ? hr : section.p->SaveChanges(0);
}

}  // namespace
}  // namespace vnmailbox

// Entry point MAPI calls after loading the provider. The result pointer is cleared first, so a
// refused version leaves the caller with null rather than a stale pointer.
extern "C" HRESULT MSProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER, ULONG ulFlags,
                                  ULONG ulMAPIVer, ULONG* lpulProviderVer, LPMSPROVIDER* lppMSProvider) {
  *lppMSProvider = nullptr;
  const HRESULT hr = msgstorekit::CheckProviderInit(ulMAPIVer, ulFlags, lpulProviderVer);
  if (FAILED(hr)) return hr;
  *lppMSProvider = new vnmailbox::Provider();
  return S_OK;
}

// Called by MAPI for each change to the service in a profile; the context decides whether the
// profile section is written.
extern "C" HRESULT ServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP lpMAPISup, ULONG_PTR, ULONG, ULONG ulContext,
                                ULONG cValues, LPSPropValue lpProps, LPPROVIDERADMIN lpProviderAdmin,
                                LPMAPIERROR* lppMapiError) {
  if (lppMapiError != nullptr) *lppMapiError = nullptr;
  switch (ulContext) {
    // These contexts succeed without work, and the mailbox file is not touched here, not even on
    // deletion.
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
    case MSG_SERVICE_DELETE:
      return S_OK;
    // The only context that makes a new UID; running it again for a service would give it another
    // identity.
    case MSG_SERVICE_CREATE:
      return vnmailbox::WriteSection(lpMAPISup, lpProviderAdmin, true, cValues, lpProps);
    case MSG_SERVICE_CONFIGURE:
      return vnmailbox::WriteSection(lpMAPISup, lpProviderAdmin, false, cValues, lpProps);
    default:
      return MAPI_E_NO_SUPPORT;
  }
}
