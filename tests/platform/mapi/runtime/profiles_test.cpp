// Profiles in the registry: creation, the default, the profile table, sections and their
// values, string widths, and registry values that do not decode.
#include "runtime_fixture.h"

#include "mapi/runtime/runtime_profile_store.h"

namespace rttest {
namespace {

// Takes the fixture's profile, which exists when a test starts, through naming, default choice,
// logon and deletion, then through the sections that hold its values. Values are written by one
// interface call and read back by another, so the tests cover the stored form and the conversion
// on reading. The last test needs no profile: it gives raw bytes to the decoder and expects null
// for those that do not fit their type.
class ProfilesTest : public RuntimeTest {};

TEST_F(ProfilesTest, CreateDeleteAndDefault) {
  Ref<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  // The fixture has already made a profile of this name, so a second creation is refused and the
  // existing one is not replaced.
  EXPECT_EQ(admin->CreateProfile(Name(), nullptr, 0, 0), MAPI_E_NO_ACCESS);
  // A backslash separates registry keys, so this name would describe a key inside another key.
  WCHAR badName[] = u"a\\b";
  EXPECT_EQ(admin->CreateProfile(badName, nullptr, 0, 0), MAPI_E_INVALID_PARAMETER);
  ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
  Ref<IMAPITable> table;
  ASSERT_EQ(admin->GetProfileTable(0, table.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  int defaults = 0;
  bool listed = false;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    if (std::u16string(rows->aRow[i].lpProps[0].Value.lpszW) == profile_) {
      listed = true;
      EXPECT_TRUE(rows->aRow[i].lpProps[1].Value.b);
    }
    // Counted for every row, outside the name check: another profile still marked as default would
    // raise the count to 2.
    if (rows->aRow[i].lpProps[1].Value.b) ++defaults;
  }
  FreeProws(rows);
  EXPECT_TRUE(listed);
  EXPECT_EQ(defaults, 1);
  // The default profile is what MAPI_USE_DEFAULT logs on to.
  Ref<IMAPISession> session;
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT | MAPI_NO_MAIL | MAPI_LOGON_UI, session.out()), S_OK);
  // Lets the session go before its profile is deleted below.
  session.reset();
  WCHAR missing[] = u"No such profile";
  EXPECT_EQ(admin->DeleteProfile(missing, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(admin->DeleteProfile(Name(), 0), S_OK);
  // Deleting the default profile leaves no default behind, so the same kind of logon that worked
  // above now fails.
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, session.out()), MAPI_E_LOGON_FAILED);
}

TEST_F(ProfilesTest, InstanceSectionHasASearchKey) {
  Ref<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  Ref<IMsgServiceAdmin> services;
  ASSERT_EQ(admin->AdminServices(Name(), nullptr, 0, 0, services.out()), S_OK);
  Ref<IProfSect> section;
  ASSERT_EQ(services->OpenProfileSection(const_cast<LPMAPIUID>(&MUID_PROFILE_INSTANCE), nullptr, 0, section.out()), S_OK);
  LPSPropValue key = nullptr;
  ASSERT_EQ(HrGetOneProp(section.p, PR_SEARCH_KEY, &key), S_OK);
  // Sixteen bytes is the size of a MAPIUID.
  EXPECT_EQ(key->Value.bin.cb, 16u);
  MAPIFreeBuffer(key);
  // Opened without MAPI_MODIFY the section refuses writes.
  SPropValue value{};
  value.ulPropTag = PROP_TAG(PT_LONG, 0x6600);
  EXPECT_EQ(HrSetOneProp(section.p, &value), MAPI_E_NO_ACCESS);
}

TEST_F(ProfilesTest, SectionValuesReadBackWithTheirWidthRules) {
  Ref<IMsgServiceAdmin> services;
  ServiceAdmin(services);
  const MAPIUID uid = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  Ref<IProfSect> section;
  ASSERT_EQ(services->OpenProfileSection(const_cast<LPMAPIUID>(&uid), nullptr, MAPI_MODIFY, section.out()), S_OK);
  SPropValue values[3] = {};
  // Stored as an 8-bit string and requested below as PR_SERVICE_NAME_W, so the first read has to
  // convert it.
  values[0].ulPropTag = PR_SERVICE_NAME_A;
  values[0].Value.lpszA = const_cast<LPSTR>("VNCMS");
  values[1].ulPropTag = PR_RESOURCE_FLAGS;
  values[1].Value.l = 0x1234;
  LONG numbers[] = {7, 8, 9};
  // A property tag has the id in its upper half and the type in its lower half. Here 0x6601 and
  // PT_MV_LONG (0x1003) give 0x66011003.
  values[2].ulPropTag = PT_MV_LONG | (0x6601u << 16);
  values[2].Value.MVl = SLongArray{3, numbers};
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(section->SetProps(3, values, &problems), S_OK);
  EXPECT_EQ(problems, nullptr);

  // The display name was never written. The call therefore returns a warning instead of S_OK but
  // still fills four entries, the last one with an error type and MAPI_E_NOT_FOUND.
  SizedSPropTagArray(4, wanted) = {4, {PR_SERVICE_NAME_W, PR_RESOURCE_FLAGS, values[2].ulPropTag, PR_DISPLAY_NAME_W}};
  ULONG count = 0;
  LPSPropValue read = nullptr;
  ASSERT_EQ(section->GetProps(reinterpret_cast<LPSPropTagArray>(&wanted), 0, &count, &read), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(read[0].ulPropTag, PR_SERVICE_NAME_W);
  EXPECT_EQ(std::u16string(read[0].Value.lpszW), u"VNCMS");
  EXPECT_EQ(read[1].Value.l, 0x1234);
  ASSERT_EQ(read[2].Value.MVl.cValues, 3u);
  EXPECT_EQ(read[2].Value.MVl.lpl[2], 9);
  EXPECT_EQ(read[3].ulPropTag, CHANGE_PROP_TYPE(PR_DISPLAY_NAME_W, PT_ERROR));
  EXPECT_EQ(read[3].Value.err, MAPI_E_NOT_FOUND);
  MAPIFreeBuffer(read);

  // The test mode answers the width stored, so that a caller's fallback can be exercised.
  vnp::testing::SetProfileSectionsKeepStoredStringWidth(true);
  ASSERT_EQ(section->GetProps(reinterpret_cast<LPSPropTagArray>(&wanted), 0, &count, &read), MAPI_W_ERRORS_RETURNED);
  vnp::testing::SetProfileSectionsKeepStoredStringWidth(false);
  // The same request for the wide tag now comes back as the 8-bit tag, so a caller has to look at
  // the returned tag before it picks lpszA or lpszW.
  EXPECT_EQ(read[0].ulPropTag, PR_SERVICE_NAME_A);
  EXPECT_STREQ(read[0].Value.lpszA, "VNCMS");
  MAPIFreeBuffer(read);

  SizedSPropTagArray(1, gone) = {1, {PR_RESOURCE_FLAGS}};
  ASSERT_EQ(section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr), S_OK);
  LPSPropValue flags = nullptr;
  EXPECT_EQ(HrGetOneProp(section.p, PR_RESOURCE_FLAGS, &flags), MAPI_E_NOT_FOUND);
}

TEST(ProfileValueDecoding, RefusesBytesThatDoNotFitTheType) {
  using vn::mapirt::profile_store::Decode;
  // Three bytes are one UTF-16 unit and half of the next.
  const BYTE oddUnicode[] = {0x41, 0x00, 0x42};
  // A PT_LONG takes four bytes, and this is one short.
  const BYTE shortLong[] = {1, 2, 3};
  // The first four bytes are a little-endian count of 65535, but only four more bytes follow. The
  // count has to be checked against the size before it is used to allocate or loop.
  const BYTE countTooLarge[] = {0xFF, 0xFF, 0x00, 0x00, 1, 0, 0, 0};
  // One element that claims 9 bytes where only 2 remain.
  const BYTE elementPastEnd[] = {1, 0, 0, 0, 9, 0, 0, 0, 'a', 'b'};
  // One complete element of 2 bytes, then an 'x' that belongs to nothing. Leftover bytes refuse
  // the whole value.
  const BYTE trailing[] = {1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 'x'};
  struct Case {
    ULONG tag;
    const BYTE* data;
    size_t size;
  } cases[] = {
      {PR_DISPLAY_NAME_W, oddUnicode, sizeof oddUnicode},
      {PR_RESOURCE_FLAGS, shortLong, sizeof shortLong},
      {PROP_TAG(PT_MV_BINARY, 0x6600), countTooLarge, sizeof countTooLarge},
      {PROP_TAG(PT_MV_STRING8, 0x6600), elementPastEnd, sizeof elementPastEnd},
      {PROP_TAG(PT_MV_BINARY, 0x6600), trailing, sizeof trailing},
      {PROP_TAG(PT_OBJECT, 0x6600), shortLong, sizeof shortLong},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.tag, c.data, c.size), nullptr) << std::hex << c.tag;
  // The bytes of the trailing case without the 'x'. That they decode shows that the refusals above
  // come from the defects and not from the layout.
  const BYTE goodList[] = {1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'};
  auto good = Decode(PROP_TAG(PT_MV_BINARY, 0x6600), goodList, sizeof goodList);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Value.MVbin.lpbin[0].cb, 2u);
}

}  // namespace
}  // namespace rttest
