// Storages that are not messages, or whose streams disagree with the layout, give the
// documented MAPI errors and never a crash.
#include <functional>

#include "msg_test_support.h"

namespace {

using vntest::Binary;
using vntest::kCustomSet;
using vntest::kMultiStrings;
using vntest::Long;
using vntest::MapiBuffer;
using vntest::MsgFixture;
using vntest::Ptr;
using vntest::Set;
using vntest::Wide;

constexpr DWORD kElementMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr ULONG kClassValue = PROP_TAG(PT_CLSID, 0x6721);

HRESULT PutStream(IStorage* storage, const std::u16string& name, const std::string& bytes) {
  Ptr<IStream> stream;
  HRESULT hr = storage->CreateStream(name.c_str(), kElementMode | STGM_CREATE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  return stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
}

std::string GetStream(IStorage* storage, const std::u16string& name) {
  Ptr<IStream> stream;
  if (FAILED(storage->OpenStream(name.c_str(), nullptr, kElementMode, 0, &stream))) return {};
  std::string bytes(1 << 16, '\0');
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  bytes.resize(read);
  return bytes;
}

// Changes a storage below the root (or the root for an empty path) and commits it.
HRESULT InStorage(IStorage* root, std::vector<const char16_t*> path, const std::function<HRESULT(IStorage*)>& change) {
  if (path.empty()) return change(root);
  Ptr<IStorage> child;
  HRESULT hr = root->OpenStorage(path.front(), nullptr, kElementMode, nullptr, 0, &child);
  if (FAILED(hr)) return hr;
  path.erase(path.begin());
  hr = InStorage(child.get(), std::move(path), change);
  if (SUCCEEDED(hr)) hr = child->Commit(STGC_DEFAULT);
  return hr;
}

void PutUlong(std::string* bytes, size_t at, ULONG value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

struct Damage {
  const char* name;
  std::function<HRESULT(IStorage*)> apply;
};

class BadInputTest : public MsgFixture {
 protected:
  // A complete message on memory: strings, a multi-valued and a GUID value, a named
  // property, two recipients and an attachment holding an embedded message.
  void Build(Ptr<IStorage>& storage) {
    Ptr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), vntest::kCreateFileMode, 0, &storage), S_OK);
    Ptr<IMessage> message;
    ASSERT_EQ(OpenOn(storage.get(), &message), S_OK);
    MAPINAMEID name{const_cast<LPGUID>(&kCustomSet), MNID_STRING, {}};
    name.Kind.lpwstrName = const_cast<LPWSTR>(u"Named");
    LPMAPINAMEID names[1] = {&name};
    MapiBuffer<SPropTagArray> tags;
    ASSERT_EQ(message->GetIDsFromNames(1, names, MAPI_CREATE, tags.out()), S_OK);
    LPWSTR strings[2] = {const_cast<LPWSTR>(u"a"), const_cast<LPWSTR>(u"b")};
    SPropValue multi{};
    multi.ulPropTag = kMultiStrings;
    multi.Value.MVszW = {2, strings};
    GUID value = kCustomSet;
    SPropValue guid{};
    guid.ulPropTag = kClassValue;
    guid.Value.lpguid = &value;
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"subject"), multi, guid,
                                  Wide(PROP_TAG(PT_UNICODE, PROP_ID(tags.p->aulPropTag[0])), u"named")}),
              S_OK);
    SPropValue people[2][2] = {{Wide(PR_DISPLAY_NAME_W, u"One"), Long(PR_RECIPIENT_TYPE, MAPI_TO)},
                               {Wide(PR_DISPLAY_NAME_W, u"Two"), Long(PR_RECIPIENT_TYPE, MAPI_CC)}};
    std::vector<BYTE> block(CbNewADRLIST(2));
    auto* list = reinterpret_cast<LPADRLIST>(block.data());
    list->cEntries = 2;
    list->aEntries[0] = {0, 2, people[0]};
    list->aEntries[1] = {0, 2, people[1]};
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, list), S_OK);
    Ptr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG), Binary(PR_ATTACH_DATA_BIN, "x")}), S_OK);
    Ptr<IMessage> inner;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   inner.AsUnknownOut()),
              S_OK);
    ASSERT_EQ(Set(inner.get(), {Wide(PR_SUBJECT_W, u"inner")}), S_OK);
    ASSERT_EQ(inner->SaveChanges(0), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
};

TEST_F(BadInputTest, DamagedStoragesGiveCorruptData) {
  const Damage damages[] = {
      {"a property stream shorter than its header",
       [](IStorage* s) { return PutStream(s, u"__properties_version1.0", std::string(20, '\0')); }},
      {"a missing value stream", [](IStorage* s) { return s->DestroyElement(u"__substg1.0_0037001F"); }},
      {"a missing element of a multi-valued value",
       [](IStorage* s) { return s->DestroyElement(u"__substg1.0_6720101F-00000001"); }},
      {"a length stream of a partial entry",
       [](IStorage* s) { return PutStream(s, u"__substg1.0_6720101F", std::string(6, '\x04')); }},
      {"a GUID value of the wrong size", [](IStorage* s) { return PutStream(s, u"__substg1.0_67210048", "short"); }},
      {"more recipients counted than present",
       [](IStorage* s) {
         std::string header = GetStream(s, u"__properties_version1.0");
         PutUlong(&header, 16, 3);
         return PutStream(s, u"__properties_version1.0", header);
       }},
      {"fewer attachments counted than present",
       [](IStorage* s) {
         std::string header = GetStream(s, u"__properties_version1.0");
         PutUlong(&header, 20, 0);
         return PutStream(s, u"__properties_version1.0", header);
       }},
      {"a count above the limit",
       [](IStorage* s) {
         std::string header = GetStream(s, u"__properties_version1.0");
         PutUlong(&header, 16, 0x10000);
         return PutStream(s, u"__properties_version1.0", header);
       }},
      {"a recipient storage without its property stream",
       [](IStorage* s) {
         return InStorage(s, {u"__recip_version1.0_#00000001"},
                          [](IStorage* r) { return r->DestroyElement(u"__properties_version1.0"); });
       }},
      {"a name entry with an unknown GUID index",
       [](IStorage* s) {
         return InStorage(s, {u"__nameid_version1.0"}, [](IStorage* n) {
           std::string entries = GetStream(n, u"__substg1.0_00030102");
           PutUlong(&entries, 4, (9 << 1) | 1);
           return PutStream(n, u"__substg1.0_00030102", entries);
         });
       }},
      {"a string name beyond the string stream",
       [](IStorage* s) {
         return InStorage(s, {u"__nameid_version1.0"}, [](IStorage* n) {
           std::string entries = GetStream(n, u"__substg1.0_00030102");
           PutUlong(&entries, 0, 0x1000);
           return PutStream(n, u"__substg1.0_00030102", entries);
         });
       }},
      {"a string name longer than the string stream",
       [](IStorage* s) {
         return InStorage(s, {u"__nameid_version1.0"}, [](IStorage* n) {
           std::string strings = GetStream(n, u"__substg1.0_00040102");
           PutUlong(&strings, 0, 0x7FFFFFF0);
           return PutStream(n, u"__substg1.0_00040102", strings);
         });
       }},
      {"an entry stream of a partial entry",
       [](IStorage* s) {
         return InStorage(s, {u"__nameid_version1.0"},
                          [](IStorage* n) { return PutStream(n, u"__substg1.0_00030102", std::string(5, '\0')); });
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    Ptr<IStorage> storage;
    Build(storage);
    ASSERT_TRUE(storage);
    ASSERT_EQ(damage.apply(storage.get()), S_OK);
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    Ptr<IMessage> message;
    EXPECT_EQ(OpenOn(storage.get(), &message), MAPI_E_CORRUPT_DATA);
    EXPECT_FALSE(message);
  }
}

TEST_F(BadInputTest, StorageThatIsNoMessage) {
  Ptr<ILockBytes> bytes;
  Ptr<IStorage> storage;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), vntest::kCreateFileMode, 0, &storage), S_OK);
  ASSERT_EQ(PutStream(storage.get(), u"WordDocument", "not a message"), S_OK);
  Ptr<IMessage> message;
  EXPECT_EQ(OpenOn(storage.get(), &message), MAPI_E_CORRUPT_DATA);
}

TEST_F(BadInputTest, DamagedEmbeddedMessageFailsWhenOpened) {
  Ptr<IStorage> storage;
  Build(storage);
  ASSERT_TRUE(storage);
  ASSERT_EQ(InStorage(storage.get(), {u"__attach_version1.0_#00000000", u"__substg1.0_3701000D"},
                      [](IStorage* e) { return PutStream(e, u"__properties_version1.0", std::string(20, '\0')); }),
            S_OK);
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  Ptr<IMessage> message;
  ASSERT_EQ(OpenOn(storage.get(), &message), S_OK);  // embedded messages are read when opened
  Ptr<IAttach> attach;
  ASSERT_EQ(message->OpenAttach(0, nullptr, 0, &attach), S_OK);
  Ptr<IMessage> inner;
  EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, inner.AsUnknownOut()), MAPI_E_CORRUPT_DATA);
  EXPECT_FALSE(inner);
}

TEST_F(BadInputTest, UnknownTypesAndPaddingAreTolerated) {
  Ptr<IStorage> storage;
  Build(storage);
  ASSERT_TRUE(storage);
  // An entry of a type this layout does not define, and four bytes of padding at the end.
  std::string header = GetStream(storage.get(), u"__properties_version1.0");
  std::string entry(16, '\0');
  PutUlong(&entry, 0, PROP_TAG(0x00FB, 0x6722));
  header += entry + std::string(4, '\0');
  ASSERT_EQ(PutStream(storage.get(), u"__properties_version1.0", header), S_OK);
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  Ptr<IMessage> message;
  ASSERT_EQ(OpenOn(storage.get(), &message), S_OK);
  EXPECT_EQ(vntest::Text(message.get(), PR_SUBJECT_W), u"subject");
  LPSPropValue unknown = nullptr;
  EXPECT_EQ(HrGetOneProp(message.get(), PROP_TAG(0x00FB, 0x6722), &unknown), MAPI_E_NOT_FOUND);
}

}  // namespace
