// IMAPISupport: what a provider calls back on MAPI. One per logon (bound to its session)
// and one per service configuration (no session). Thread-safe: its own state is fixed at
// creation, the session core and the notification engine lock for themselves.
#include "mapi/runtime/runtime_internal.h"
#include "mapi/runtime/runtime_entry_plan.h"
#include "mapi/msg/msg_copy.h"

#include <cstring>

namespace vn::mapirt {

namespace {

// Gives a provider its callback object and forwards the work to the session core, the notification
// engine, the copy helpers or the entry identifier helpers, using the context fixed at
// construction. Whether that context holds a session decides much of the behavior: with one,
// status rows and claimed UIDs are recorded in it and entry identifiers can be routed to a logon;
// without one, those registrations succeed and leave nothing behind. SetProviderUID has to come
// before OpenEntry or CompareEntryIDs can route an identifier carrying that UID to a provider.
// Services this runtime does not offer answer MAPI_E_NO_SUPPORT.
class Support final : public IMAPISupport, public RefCounted {
 public:
  explicit Support(SupportContext context) : context_(std::move(context)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return AnswerInterface(static_cast<IMAPISupport*>(this), riid, {IID_IMAPISup}, object);
  }
  VN_MAPIRT_REFCOUNT

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override { return NoExtendedError(error); }
  HRESULT STDMETHODCALLTYPE GetMemAllocRoutines(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* more,
                                                LPFREEBUFFER* free) override {
    // Each out pointer is optional, so a provider can ask for just the routines it wants.
    if (allocate != nullptr) *allocate = MAPIAllocateBuffer;
    if (more != nullptr) *more = MAPIAllocateMore;
    if (free != nullptr) *free = MAPIFreeBuffer;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Subscribe(LPNOTIFKEY key, ULONG mask, ULONG flags, LPMAPIADVISESINK sink,
                                      ULONG* connection) override {
    return notify::Subscribe(key, mask, flags, sink, connection);
  }
  HRESULT STDMETHODCALLTYPE Unsubscribe(ULONG connection) override { return notify::Unsubscribe(connection); }
  HRESULT STDMETHODCALLTYPE Notify(LPNOTIFKEY key, ULONG count, LPNOTIFICATION notifications,
                                   ULONG* flags) override {
    return notify::Notify(key, count, notifications, flags);
  }
  HRESULT STDMETHODCALLTYPE ModifyStatusRow(ULONG count, LPSPropValue values, ULONG flags) override {
    // A null array is accepted only with a count of zero, because the session indexes values up to
    // count.
    if (values == nullptr && count != 0) return MAPI_E_INVALID_PARAMETER;
    if (flags & ~STATUSROW_UPDATE) return MAPI_E_UNKNOWN_FLAGS;
    // A failure planned for this call is returned before the session is touched, so the status
    // table stays as it was. A planned success code falls through to the real work.
    if (HRESULT planned = entry_plan::ProviderCallResult(vnp::testing::ProviderCall::kModifyStatusRow); FAILED(planned))
      return planned;
    // A configuration has no session and so no status table: nothing to show.
    if (!context_.session) return S_OK;
    // The row is keyed by this logon's provider UID, so a provider can't address another
    // provider's row, even by passing its own PR_INSTANCE_KEY, which the session skips.
    return context_.session->ModifyStatusRow(context_.providerUid, context_.providerDllName, count, values, flags);
  }
  HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, ULONG flags, LPPROFSECT* section) override {
    if (section == nullptr) return MAPI_E_INVALID_PARAMETER;
    // A null uid selects the provider's own section.
    return vn::mapirt::OpenProfileSection(context_.profile, uid == nullptr ? context_.providerUid : *uid, flags,
                                          section);
  }
  HRESULT STDMETHODCALLTYPE RegisterPreprocessor(LPMAPIUID, LPTSTR, LPTSTR, LPSTR, LPSTR, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE NewUID(LPMAPIUID uid) override {
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    *uid = NewRandomUid();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MakeInvalid(ULONG, LPVOID, ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SpoolerYield(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SpoolerNotify(ULONG, LPVOID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CreateOneOff(LPTSTR name, LPTSTR addressType, LPTSTR address, ULONG flags, ULONG* cb,
                                         LPENTRYID* entryId) override {
    return CreateOneOffEntryId(name, addressType, address, flags, cb, entryId);
  }
  HRESULT STDMETHODCALLTYPE SetProviderUID(LPMAPIUID uid, ULONG flags) override {
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (flags != 0) return MAPI_E_UNKNOWN_FLAGS;
    if (HRESULT planned = entry_plan::ProviderCallResult(vnp::testing::ProviderCall::kSetProviderUid); FAILED(planned))
      return planned;
    if (!context_.session) return S_OK;
    // The routes are written directly here, so this method must take the session's lock itself.
    // Route takes the same non-recursive mutex and must not be called while it is held.
    std::lock_guard<std::mutex> guard(context_.session->lock);
    // Maps the claimed UID to the provider's UID rather than to a logon object; Route looks the
    // logon up afresh on each call. A provider may claim several UIDs, and a later claim of the
    // same UID replaces the earlier one.
    context_.session->routes[UidKey(*uid)] = context_.providerUid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                            ULONG* result) override {
    if (result == nullptr) return MAPI_E_INVALID_PARAMETER;
    *result = FALSE;
    if (context_.session) {
      // Only the first identifier picks the provider. Route has released the session's lock by the
      // time it returns, so the provider's code runs without it and may call back into this
      // object, while the shared pointer keeps the StoreLogon alive for the call.
      std::shared_ptr<StoreLogon> logon = context_.session->Route(cb1, id1);
      if (logon && logon->logon != nullptr)
        return logon->logon->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
    }
    // With no logon to ask, identifiers are equal only if sizes and bytes both match. The size
    // test comes first, so memcmp never reads past the shorter one: 24 bytes against 28 gives
    // FALSE without a comparison.
    if (id1 == nullptr || id2 == nullptr) return MAPI_E_INVALID_ENTRYID;
    *result = cb1 == cb2 && std::memcmp(id1, id2, cb1) == 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP*,
                                           LPMAPIPROP) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objType,
                                      LPUNKNOWN* object) override {
    if (objType == nullptr || object == nullptr) return MAPI_E_INVALID_PARAMETER;
    *objType = 0;
    *object = nullptr;
    MAPIUID uid;
    // The choice below depends on the UID in the header, so a null identifier or one shorter than
    // the 20-byte header is refused first.
    if (!ProviderUidOf(cb, entryId, &uid)) return MAPI_E_INVALID_ENTRYID;
    // One-off and directory identifiers are tried before the routes, so a provider claiming one of
    // their UIDs can't take them over. They also open on a configuration object, which has no
    // session.
    if (IsEqualMAPIUID(&uid, &MAPI_ONE_OFF_UID)) return OpenOneOffMailUser(cb, entryId, objType, object);
    if (IsDirectoryEntryId(cb, entryId)) return OpenDirectoryMailUser(cb, entryId, objType, object);
    if (context_.session) {
      std::shared_ptr<StoreLogon> logon = context_.session->Route(cb, entryId);
      if (logon) {
        // Route prefers a logon whose logon object is set. If it found only one without, the store
        // object opens the entry instead.
        if (logon->logon != nullptr) return logon->logon->OpenEntry(cb, entryId, iid, flags, objType, object);
        return logon->store->OpenEntry(cb, entryId, iid, flags, objType, object);
      }
    }
    // Reached when the UID was never claimed, its logon is gone, the session has logged off, or
    // there is no session.
    return MAPI_E_UNKNOWN_ENTRYID;
  }
  HRESULT STDMETHODCALLTYPE GetOneOffTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Address(ULONG_PTR*, LPADRPARM, LPADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Details(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPTSTR,
                                    ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*,
                                     LPENTRYID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DoConfigPropsheet(ULONG_PTR, ULONG, LPTSTR, LPMAPITABLE, LPMAPIPROP, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPCIID sourceIid, LPVOID sourceFolder, LPENTRYLIST messages,
                                         LPCIID targetIid, LPVOID targetFolder, ULONG_PTR, LPMAPIPROGRESS progress,
                                         ULONG flags) override {
    if (!IsFolderInterface(sourceIid) || !IsFolderInterface(targetIid)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    return CopyMessagesBetween(static_cast<LPMAPIFOLDER>(sourceFolder), messages,
                               static_cast<LPMAPIFOLDER>(targetFolder), progress, flags);
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(LPCIID sourceIid, LPVOID sourceFolder, ULONG cb, LPENTRYID entryId,
                                       LPCIID targetIid, LPVOID targetFolder, LPTSTR newName, ULONG_PTR,
                                       LPMAPIPROGRESS progress, ULONG flags) override {
    if (!IsFolderInterface(sourceIid) || !IsFolderInterface(targetIid)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    return CopyFolderBetween(static_cast<LPMAPIFOLDER>(sourceFolder), cb, entryId,
                             static_cast<LPMAPIFOLDER>(targetFolder), newName, progress, flags);
  }
  HRESULT STDMETHODCALLTYPE DoCopyTo(LPCIID sourceIid, LPVOID source, ULONG excludeIidCount, LPCIID excludeIids,
                                     LPSPropTagArray excludeProps, ULONG_PTR, LPMAPIPROGRESS progress,
                                     LPCIID targetIid, LPVOID target, ULONG flags,
                                     LPSPropProblemArray* problems) override {
    const IID* kind = CopyableKind(sourceIid);
    // An unsupported interface is reported ahead of a null source when both apply.
    if (kind == nullptr || source == nullptr) return kind == nullptr ? MAPI_E_INTERFACE_NOT_SUPPORTED
                                                                     : MAPI_E_INVALID_PARAMETER;
    if (excludeIidCount != 0 && excludeIids == nullptr) return MAPI_E_INVALID_PARAMETER;
    vn::msg::CopyRequest request(*kind, targetIid, target, flags, progress);
    // With a count of zero the pointer may be null, and the empty range leaves the list empty.
    request.excludeIids.assign(excludeIids, excludeIids + excludeIidCount);
    request.excludeProps = excludeProps;
    // The cast relies on CopyableKind having let through only messages and attachments, both of
    // which derive from IMAPIProp.
    return vn::msg::CopyProperties(static_cast<LPMAPIPROP>(source), request, problems);
  }
  HRESULT STDMETHODCALLTYPE DoCopyProps(LPCIID sourceIid, LPVOID source, LPSPropTagArray includeProps, ULONG_PTR,
                                        LPMAPIPROGRESS progress, LPCIID targetIid, LPVOID target, ULONG flags,
                                        LPSPropProblemArray* problems) override {
    const IID* kind = CopyableKind(sourceIid);
    // Unlike the exclusions in DoCopyTo, the tag list is required here, since it alone says what
    // to copy.
    if (kind == nullptr || source == nullptr || includeProps == nullptr)
      return kind == nullptr ? MAPI_E_INTERFACE_NOT_SUPPORTED : MAPI_E_INVALID_PARAMETER;
    vn::msg::CopyRequest request(*kind, targetIid, target, flags, progress);
    request.includeProps = includeProps;
    return vn::msg::CopyProperties(static_cast<LPMAPIPROP>(source), request, problems);
  }
  HRESULT STDMETHODCALLTYPE DoProgressDialog(ULONG_PTR, ULONG, LPMAPIPROGRESS*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE PrepareSubmit(LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE ExpandRecips(LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE UpdatePAB(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DoSentMail(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenAddressBook(LPCIID, ULONG, LPADRBOOK* book) override {
    // Cleared even though the call fails, so the caller isn't left with a stale pointer.
    if (book != nullptr) *book = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Preprocess(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CompleteMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  // No transports run in this runtime: nothing waits on the store's outgoing mail.
  HRESULT STDMETHODCALLTYPE StoreLogoffTransports(ULONG* flags) override {
    // The caller's flags are overwritten without being read, so the answer is the same for any
    // kind of logoff requested.
    if (flags == nullptr) return MAPI_E_INVALID_PARAMETER;
    *flags = LOGOFF_COMPLETE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StatusRecips(LPMESSAGE, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE WrapStoreEntryID(ULONG cb, LPENTRYID entryId, ULONG* cbWrapped,
                                             LPENTRYID* wrapped) override {
    const std::string dllName = ProviderDllName();
    // An empty name means either that none is recorded or that it has characters outside 7-bit
    // ASCII; both end as MAPI_E_NOT_FOUND.
    if (dllName.empty()) return MAPI_E_NOT_FOUND;
    return WrapStoreId(dllName, cb, entryId, cbWrapped, wrapped);
  }
  HRESULT STDMETHODCALLTYPE ModifyProfile(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetSvcConfigSupportObj(ULONG, LPMAPISUP* support) override {
    if (support == nullptr) return MAPI_E_INVALID_PARAMETER;
    SupportContext config = context_;
    // Dropping the session from the copy is what makes the new object a configuration one; it
    // keeps the same profile, provider UID and library name. This object's own context is const
    // and stays bound to its session.
    config.session.reset();
    *support = new Support(std::move(config));
    return S_OK;
  }

 private:
  static bool IsFolderInterface(LPCIID iid) {
    // A null iid counts as a folder. The base interfaces are accepted too, but CopyMessages and
    // CopyFolder cast the pointer straight to LPMAPIFOLDER without QueryInterface, so the object
    // passed must really be a folder.
    return iid == nullptr || IsEqualIID(*iid, IID_IMAPIFolder) || IsEqualIID(*iid, IID_IMAPIContainer) ||
           IsEqualIID(*iid, IID_IMAPIProp) || IsEqualIID(*iid, IID_IUnknown);
  }

  // The objects DoCopyTo and DoCopyProps copy: messages and attachments.
  static const IID* CopyableKind(LPCIID iid) {
    // Null has no default here, unlike in IsFolderInterface, because nothing would tell a message
    // from an attachment.
    if (iid == nullptr) return nullptr;
    if (IsEqualIID(*iid, IID_IMessage)) return &IID_IMessage;
    if (IsEqualIID(*iid, IID_IAttachment)) return &IID_IAttachment;
    return nullptr;
  }

  // The 8-bit library name of the provider (PR_PROVIDER_DLL_NAME of its section).
  std::string ProviderDllName() const {
    // The name given at creation wins; the profile section is read only when that name is empty.
    WideString wide = context_.providerDllName;
    if (wide.empty()) wide = SectionText(context_.profile, context_.providerUid, PR_PROVIDER_DLL_NAME_W);
    std::string name;
    for (char16_t c : wide) {
      // One such character discards the whole name, because a shortened or altered one could point
      // to a different library.
      if (c >= 0x80) return std::string();
      name.push_back(static_cast<char>(c));
    }
    return name;
  }

  // Must stay const: methods running on different threads read it without a lock.
  const SupportContext context_;
};

}  // namespace

// The context is copied into the new object, so later changes to the caller's context don't reach
// it.
HRESULT CreateSupport(const SupportContext& context, LPMAPISUP* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = new Support(context);
  return S_OK;
}

}  // namespace vn::mapirt

namespace vnp::testing {

// The default context has no session, so ModifyStatusRow and SetProviderUID still check their
// arguments and return planned failures, but otherwise succeed without recording anything.
HRESULT NewProviderSupport(IMAPISupport** support) {
  return vn::mapirt::CreateSupport(vn::mapirt::SupportContext{}, support);
}

}  // namespace vnp::testing
