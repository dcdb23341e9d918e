// The wrapped store entry identifier and one-off identifiers in their published layouts,
// the mail user a one-off opens as, and identifiers of bad layout.
#include "runtime_fixture.h"

#include <cstring>

#include "mapi/runtime/runtime_internal.h"

namespace rttest {
namespace {

// Compares identifiers with layouts spelled out in the tests, byte by byte. The store tests wrap a
// provider's identifier with a library name, unwrap it again, and then offer damaged variants to
// the unwrapping. The one-off test builds an identifier in wide and in 8-bit form, compares it
// with bytes decoded from hex text, and opens it through a session. The hex text may have spaces
// between bytes, but not inside a pair of digits.
std::vector<BYTE> Hex(const char* text) {
  std::vector<BYTE> bytes;
  // Stops when fewer than two characters are left, so a lone last digit is dropped.
  for (const char* c = text; c[0] != 0 && c[1] != 0;) {
    if (*c == ' ') {
      ++c;
      continue;
    }
    bytes.push_back(static_cast<BYTE>(std::stoi(std::string(c, 2), nullptr, 16)));
    c += 2;
  }
  return bytes;
}

TEST(StoreEntryIds, WrapPadsTheLibraryNameToFourBytesAndUnwrapsBack) {
  const BYTE provider[] = {0, 0, 0, 0, 0xAA, 0xBB};
  struct Case {
    const char* dll;
    size_t providerOffset;
  } cases[] = {{"emsmdb.dll", 36}, {"mspst.dll", 32}, {"VNCMS32.dll", 36}, {"a.dll", 28}};
  // The name starts at byte 22, and the provider's part at the next multiple of four after its
  // terminator. For emsmdb.dll that is 22 + 11 = 33, rounded up to 36; for mspst.dll 22 + 10 = 32
  // needs no padding.
  for (const Case& c : cases) {
    ULONG cb = 0;
    LPENTRYID wrapped = nullptr;
    ASSERT_EQ(WrapStoreEntryID(0, reinterpret_cast<LPTSTR>(const_cast<char*>(c.dll)), sizeof provider,
                               reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(provider)), &cb, &wrapped),
              S_OK);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(wrapped);
    EXPECT_EQ(cb, c.providerOffset + sizeof provider) << c.dll;
    EXPECT_EQ(std::memcmp(bytes + 4, MUID_STORE_WRAP.ab, 16), 0);
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes[21], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 22), c.dll);
    EXPECT_EQ(std::memcmp(bytes + c.providerOffset, provider, sizeof provider), 0);
    vn::mapirt::UnwrappedStoreId unwrapped;
    ASSERT_TRUE(vn::mapirt::UnwrapStoreEntryId(cb, wrapped, &unwrapped));
    EXPECT_EQ(unwrapped.dllName, c.dll);
    EXPECT_EQ(unwrapped.providerPartSize, sizeof provider);
    MAPIFreeBuffer(wrapped);
  }
}

TEST(StoreEntryIds, MalformedWrappedIdentifiersAreRefused) {
  std::vector<BYTE> good(22, 0);
  std::memcpy(good.data() + 4, MUID_STORE_WRAP.ab, 16);
  std::vector<BYTE> noTerminator = good;
  noTerminator.insert(noTerminator.end(), {'a', 'b', 'c'});
  std::vector<BYTE> noProviderPart = good;
  noProviderPart.insert(noProviderPart.end(), {'a', '.', 'd', 'l', 'l', 0});
  std::vector<BYTE> emptyName = good;
  // The name ends at once, one zero pads to byte 24 and four provider bytes follow, so only the
  // empty name is wrong.
  emptyName.insert(emptyName.end(), {0, 0, 1, 2, 3, 4});
  std::vector<BYTE> foreign = noProviderPart;
  foreign[4] ^= 1;
  // With a provider byte added, the changed GUID is the only reason left to refuse this one.
  foreign.push_back(1);
  for (const auto& bad : {noTerminator, noProviderPart, emptyName, foreign, std::vector<BYTE>(10, 0)}) {
    vn::mapirt::UnwrappedStoreId unwrapped;
    EXPECT_FALSE(vn::mapirt::UnwrapStoreEntryId(static_cast<ULONG>(bad.size()),
                                                reinterpret_cast<const ENTRYID*>(bad.data()), &unwrapped));
  }
}

class OneOffTest : public RuntimeTest {};

TEST_F(OneOffTest, CreateOneOffWritesThePublishedLayout) {
  Ref<IMAPISession> session;
  Logon(session);
  // What IMAPISupport::CreateOneOff answers.
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  ASSERT_EQ(vn::mapirt::CreateOneOffEntryId(u"Ann", u"SMTP", u"a@b.c", MAPI_UNICODE, &cb, &id), S_OK);
  // A 24-byte head, then name, address type and address, each with its terminator: 24 + 8 + 10 +
  // 12 = 54 bytes in wide characters.
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(id), reinterpret_cast<BYTE*>(id) + cb),
            Hex("00000000 812B1FA4BEA310199D6E00DD010F5402 0000 0080 41006E006E000000 53004D00540050000000 "
                "6100400062002E0063000000"));
  ULONG type = 0;
  Ref<IMailUser> user;
  ASSERT_EQ(session->OpenEntry(cb, id, nullptr, 0, &type, user.out_unknown()), S_OK);
  EXPECT_EQ(type, MAPI_MAILUSER);
  LPSPropValue value = nullptr;
  ASSERT_EQ(HrGetOneProp(user.p, PR_EMAIL_ADDRESS_W, &value), S_OK);
  EXPECT_EQ(std::u16string(value->Value.lpszW), u"a@b.c");
  MAPIFreeBuffer(value);
  ASSERT_EQ(HrGetOneProp(user.p, PR_SEARCH_KEY, &value), S_OK);
  // The key is the type and address in upper case, and the comparison relies on its terminating
  // zero.
  EXPECT_STREQ(reinterpret_cast<const char*>(value->Value.bin.lpb), "SMTP:A@B.C");
  MAPIFreeBuffer(value);
  MAPIFreeBuffer(id);

  // Narrow strings give 24 + 4 + 5 + 6 = 39 bytes. Cutting three leaves the address as "a@b" with
  // no terminator.
  ASSERT_EQ(vn::mapirt::CreateOneOffEntryId("Ann", "SMTP", "a@b.c", MAPI_SEND_NO_RICH_INFO, &cb, &id), S_OK);
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(id), reinterpret_cast<BYTE*>(id) + cb),
            Hex("00000000 812B1FA4BEA310199D6E00DD010F5402 0000 0100 416E6E00 534D545000 6140622E6300"));
  // Cut short, the identifier no longer holds its three strings.
  EXPECT_EQ(session->OpenEntry(cb - 3, id, nullptr, 0, &type, user.out_unknown()), MAPI_E_INVALID_ENTRYID);
  MAPIFreeBuffer(id);
}

}  // namespace
}  // namespace rttest
