// The support object as a provider sees it: allocators, its own profile section, UIDs,
// wrapping with its library's name, one-off identifiers, DoCopyTo between messages, and
// identifiers it cannot route.
#include "runtime_fixture.h"

#include <cstring>

#include "mapi/runtime/runtime_internal.h"
#include "platform/mapi/runtime/runtime_directory.h"

namespace rttest {
namespace {

// Gives each test a support object scoped the way a provider's would be: SetUp adds one store
// service to the fixture's profile, finds the single provider inside it and puts both UIDs into
// the context. No session goes into that context, so OpenEntry can resolve just what an identifier
// itself or the directory tells it. The tests share nothing but support_ and the profile.
class SupportTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    const MAPIUID service = AddStore(u"Store A");
    vn::mapirt::SupportContext context;
    context.profile = profile_;
    context.serviceUid = service;
    const std::vector<MAPIUID> providers = vn::mapirt::ServiceProviders(profile_, service);
    // Guards providers[0] below. A fatal failure in SetUp also keeps the test body from running on
    // a null support_.
    ASSERT_EQ(providers.size(), 1u);
    context.providerUid = providers[0];
    ASSERT_EQ(vn::mapirt::CreateSupport(context, support_.out()), S_OK);
  }

  // A message on a memory storage, for copies.
  void NewMessage(LPMSGSESS session, Ref<IMessage>& message) {
    // The message goes out through a reference because the ASSERT_ macros need a function that
    // returns void.
    Ref<ILockBytes> bytes;
    // The null handle with TRUE allocates fresh global memory and ties it to the byte array, which
    // frees it on its last release.
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.out()), S_OK);
    Ref<IStorage> storage;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.p, STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                           0, storage.out()),
              S_OK);
    Ref<IMalloc> malloc;
    ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, malloc.out()), S_OK);
    ASSERT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc.p, nullptr, storage.p,
                             nullptr, 0, MAPI_UNICODE, message.out()),
              S_OK);
  }

  Ref<IMAPISupport> support_;
};

TEST_F(SupportTest, OwnSectionUidsAndWrapping) {
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE more = nullptr;
  LPFREEBUFFER free = nullptr;
  ASSERT_EQ(support_->GetMemAllocRoutines(&allocate, &more, &free), S_OK);
  // Comparing the function pointers shows that memory from this object can be given back with
  // plain MAPIFreeBuffer, as the test does with the wrapped identifier further down.
  EXPECT_EQ(allocate, &MAPIAllocateBuffer);
  EXPECT_EQ(free, &MAPIFreeBuffer);
  // A null UID opens the provider's own section.
  Ref<IProfSect> own;
  ASSERT_EQ(support_->OpenProfileSection(nullptr, 0, own.out()), S_OK);
  LPSPropValue name = nullptr;
  ASSERT_EQ(HrGetOneProp(own.p, PR_DISPLAY_NAME_W, &name), S_OK);
  // This is the service name passed to AddStore in SetUp, so reading it back shows that the null
  // UID reached this provider's section and not another one.
  EXPECT_EQ(std::u16string(name->Value.lpszW), u"Store A");
  MAPIFreeBuffer(name);
  MAPIUID a, b;
  ASSERT_EQ(support_->NewUID(&a), S_OK);
  ASSERT_EQ(support_->NewUID(&b), S_OK);
  EXPECT_FALSE(IsEqualMAPIUID(&a, &b));
  // An identifier starts with four flag bytes; three bytes of payload follow here.
  const BYTE id[] = {0, 0, 0, 0, 1, 2, 3};
  ULONG cb = 0;
  LPENTRYID wrapped = nullptr;
  ASSERT_EQ(support_->WrapStoreEntryID(sizeof id, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id)), &cb, &wrapped), S_OK);
  // The library name starts at byte 22, after four flag bytes, a 16-byte UID, a version byte and a
  // flag byte. It is a terminated narrow string, so it can be compared in place.
  EXPECT_STREQ(reinterpret_cast<const char*>(wrapped) + 22, "VNRTPROV.dll");
  MAPIFreeBuffer(wrapped);
  // The flags go in and come out. Starting from a value other than the expected one proves that
  // the call wrote its answer.
  ULONG flags = LOGOFF_ABORT;
  EXPECT_EQ(support_->StoreLogoffTransports(&flags), S_OK);
  EXPECT_EQ(flags, LOGOFF_COMPLETE);
  // Without a session nothing is routed.
  ULONG type = 0;
  Ref<IUnknown> object;
  // 28 bytes are enough for the flags and a UID, so this identifier is well formed but its UID
  // belongs to nobody. Cut to 2 bytes, the same buffer cannot even hold the flags, and the error
  // changes from unknown to invalid.
  std::vector<BYTE> foreign(28, 7);
  EXPECT_EQ(support_->OpenEntry(static_cast<ULONG>(foreign.size()), reinterpret_cast<LPENTRYID>(foreign.data()), nullptr,
                                0, &type, object.out()),
            MAPI_E_UNKNOWN_ENTRYID);
  EXPECT_EQ(support_->OpenEntry(2, reinterpret_cast<LPENTRYID>(foreign.data()), nullptr, 0, &type, object.out()),
            MAPI_E_INVALID_ENTRYID);
}

// A one-off identifier carries name, address type and address within itself, which is why
// OpenEntry can build a mail user from it with no session and no directory entry.
TEST_F(SupportTest, OneOffsOpenAsMailUsers) {
  WCHAR name[] = u"Bob";
  WCHAR type[] = u"SMTP";
  WCHAR address[] = u"bob@example.com";
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  // MAPI_UNICODE tells the call that its three string arguments are wide; the same flag decides
  // how they are read.
  ASSERT_EQ(support_->CreateOneOff(name, type, address, MAPI_UNICODE, &cb, &id), S_OK);
  ULONG objType = 0;
  Ref<IMailUser> user;
  ASSERT_EQ(support_->OpenEntry(cb, id, nullptr, 0, &objType, user.out_unknown()), S_OK);
  EXPECT_EQ(objType, MAPI_MAILUSER);
  LPSPropValue value = nullptr;
  ASSERT_EQ(HrGetOneProp(user.p, PR_DISPLAY_NAME_W, &value), S_OK);
  EXPECT_EQ(std::u16string(value->Value.lpszW), u"Bob");
  MAPIFreeBuffer(value);
  SPropValue change{};
  change.ulPropTag = PR_DISPLAY_NAME_W;
  change.Value.lpszW = name;
  // The mail user is read-only: the refusal is the result of the whole call, even though the value
  // written equals the present one.
  EXPECT_EQ(user->SetProps(1, &change, nullptr), MAPI_E_NO_ACCESS);
  MAPIFreeBuffer(id);
}

// Directory users: what a mail user of a directory identifier answers, with and without an
// SMTP address, in either letter case of its DN, and what an unknown or damaged identifier
// and an unfit DN get.
TEST_F(SupportTest, DirectoryIdentifiersOpenAsTheDirectorysMailUsers) {
  // Unique() keeps these DNs apart from other entries. The directory is not part of the fixture's
  // profile, so the test removes its two users itself at the end.
  const std::u16string dn = u"/o=Halvik/ou=Site/cn=Recipients/cn=ann" + Unique();
  const std::u16string plain = u"/o=Halvik/ou=Site/cn=Recipients/cn=bo" + Unique();
  ASSERT_EQ(vnhost::AddDirectoryUser(dn.c_str(), u"Ann Lind", u"ann.lind@halvik.example"), S_OK);
  ASSERT_EQ(vnhost::AddDirectoryUser(plain.c_str(), u"Bo Berg", nullptr), S_OK);
  // DNs compare without regard to case.
  std::u16string upper = dn;
  // Raises ASCII letters only; slashes, equals signs and digits stay, so upper differs from dn in
  // letter case alone.
  for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  // One DN and what opening it must give. The field opened is the result of OpenEntry, not of
  // building the identifier, which succeeds even for a DN nobody has.
  struct Case {
    std::u16string asked;
    HRESULT opened;
    const char16_t* name;
    const char* smtp;  // null: the user has none
  } cases[] = {
      {dn, S_OK, u"Ann Lind", "ann.lind@halvik.example"},
      {upper, S_OK, u"Ann Lind", "ann.lind@halvik.example"},
      {plain, S_OK, u"Bo Berg", nullptr},
      {u"/o=Halvik/cn=nobody", MAPI_E_NOT_FOUND, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Narrowing character by character keeps the trace readable because these DNs are plain ASCII.
    SCOPED_TRACE(std::string(c.asked.begin(), c.asked.end()));
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(vnhost::CreateDirectoryEntryId(c.asked.c_str(), &cb, &id), S_OK);
    ULONG objType = 0;
    Ref<IMailUser> user;
    EXPECT_EQ(support_->OpenEntry(cb, id, &IID_IMailUser, 0, &objType, user.out_unknown()), c.opened);
    MAPIFreeBuffer(id);
    // A failed open must leave the pointer null, and there is nothing to read from it, so the
    // property checks are skipped.
    if (c.opened != S_OK) {
      EXPECT_EQ(user.p, nullptr);
      continue;
    }
    ASSERT_NE(user.p, nullptr);
    EXPECT_EQ(objType, MAPI_MAILUSER);
    SizedSPropTagArray(4, tags) = {4, {PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W, PR_SMTP_ADDRESS_A}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // SUCCEEDED and not S_OK: for the user without an SMTP address GetProps may answer with the
    // warning MAPI_W_ERRORS_RETURNED, which is still a success and still delivers four values.
    ASSERT_TRUE(SUCCEEDED(user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)));
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), c.name);
    EXPECT_EQ(std::u16string(values[1].Value.lpszW), u"EX");
    // The address repeats the DN as asked, not as registered: the upper-case identifier finds Ann
    // Lind but reports the upper-case DN.
    EXPECT_EQ(std::u16string(values[2].Value.lpszW), c.asked);
    if (c.smtp) {
      ASSERT_EQ(values[3].ulPropTag, PR_SMTP_ADDRESS_A);
      EXPECT_STREQ(values[3].Value.lpszA, c.smtp);
    } else {
      // A missing property keeps its place in the array and its property ID, with the type
      // replaced by PT_ERROR.
      EXPECT_EQ(values[3].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SMTP_ADDRESS_A)));
    }
    MAPIFreeBuffer(values);
  }
  // A damaged identifier: no terminator, or another version.
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  ASSERT_EQ(vnhost::CreateDirectoryEntryId(dn.c_str(), &cb, &id), S_OK);
  ULONG objType = 0;
  Ref<IUnknown> object;
  // Passing one byte less cuts off the DN's terminator while the buffer itself stays intact for
  // the next check.
  EXPECT_EQ(support_->OpenEntry(cb - 1, id, nullptr, 0, &objType, object.out()), MAPI_E_INVALID_ENTRYID);
  // Byte 20 is the first one after the four flag bytes and the 16-byte UID, where the version
  // starts.
  reinterpret_cast<BYTE*>(id)[20] = 2;
  EXPECT_EQ(support_->OpenEntry(cb, id, nullptr, 0, &objType, object.out()), MAPI_E_INVALID_ENTRYID);
  MAPIFreeBuffer(id);
  // A DN names a registry key: one that could climb out of the directory's key is refused.
  for (const char16_t* unfit : {u"", u"..\\Profiles", u"/o=a\\cn=b"}) {
    // A backslash separates registry keys, whereas the forward slashes of an ordinary DN are plain
    // characters in a key name. Both entry points apply the rule, so an unfit DN can neither be
    // stored nor turned into an identifier.
    EXPECT_EQ(vnhost::AddDirectoryUser(unfit, u"X", u"x@y.z"), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(vnhost::CreateDirectoryEntryId(unfit, &cb, &id), MAPI_E_INVALID_PARAMETER);
  }
  EXPECT_EQ(vnhost::RemoveDirectoryUser(dn.c_str()), S_OK);
  EXPECT_EQ(vnhost::RemoveDirectoryUser(plain.c_str()), S_OK);
  // An identifier can still be built for the removed user, since building it does not consult the
  // directory. The lookup happens at OpenEntry, which now finds nothing.
  ASSERT_EQ(vnhost::CreateDirectoryEntryId(dn.c_str(), &cb, &id), S_OK);
  EXPECT_EQ(support_->OpenEntry(cb, id, nullptr, 0, &objType, object.out()), MAPI_E_NOT_FOUND);
  MAPIFreeBuffer(id);
}

TEST_F(SupportTest, DoCopyToCopiesAMessageAndRefusesOtherKinds) {
  Ref<IMalloc> malloc;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, malloc.out()), S_OK);
  LPMSGSESS session = nullptr;
  ASSERT_EQ(OpenIMsgSession(malloc.p, MAPI_UNICODE, &session), S_OK);
  {
    // The inner block ends both messages before CloseIMsgSession runs on the session they were
    // opened in.
    Ref<IMessage> source;
    Ref<IMessage> target;
    NewMessage(session, source);
    NewMessage(session, target);
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<LPWSTR>(u"Copied by MAPI");
    ASSERT_EQ(HrSetOneProp(source.p, &subject), S_OK);
    // The first IID describes the source and the second the target. With no exclusion lists, the
    // subject set above must arrive in the target.
    ASSERT_EQ(support_->DoCopyTo(&IID_IMessage, source.p, 0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.p, 0,
                                 nullptr),
              S_OK);
    LPSPropValue copied = nullptr;
    ASSERT_EQ(HrGetOneProp(target.p, PR_SUBJECT_W, &copied), S_OK);
    EXPECT_EQ(std::u16string(copied->Value.lpszW), u"Copied by MAPI");
    MAPIFreeBuffer(copied);
    SizedSPropTagArray(1, only) = {1, {PR_SUBJECT_W}};
    // DoCopyProps takes the tags to copy, the reverse of DoCopyTo, whose tag list names what to
    // leave out.
    EXPECT_EQ(support_->DoCopyProps(&IID_IMessage, source.p, reinterpret_cast<LPSPropTagArray>(&only), 0, nullptr,
                                    &IID_IMessage, target.p, 0, nullptr),
              S_OK);
    // The object is still a message, but the source is announced as a folder. The interface named
    // by the caller is enough to have the copy refused.
    EXPECT_EQ(support_->DoCopyTo(&IID_IMAPIFolder, source.p, 0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.p,
                                 0, nullptr),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
  }
  CloseIMsgSession(session);
}

}  // namespace
}  // namespace rttest
