// What an outside client may hand the store by mistake: garbage, truncated and flipped entry
// identifiers and property tags of no type the store knows. Each gets its documented error.
#include "outside_client_fixture.h"

namespace {

using namespace mapiclient;

using BadInputClientTest = OutsideClientTest;

// A message identifier of the generated folder, the first row's.
Bytes FirstMessageId(IMAPIFolder* folder) {
  Ref<IMAPITable> table;
  EXPECT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  if (!table.p) return {};
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  EXPECT_EQ(table->SetColumns(Columns(&columns), 0), S_OK);
  Rows rows;
  EXPECT_EQ(table->QueryRows(1, 0, rows.out()), S_OK);
  if (rows.size() != 1 || rows[0][0].ulPropTag != PR_ENTRYID) return {};
  return BytesOf(rows[0][0].Value.bin);
}

// The store answers E_NOINTERFACE for an identifier of no form it knows (no object kind to
// open it as), MAPI_E_NOT_FOUND for one of its forms naming nothing; the session routes by the
// store's UID and refuses what names no store.
bool IsRefusal(HRESULT hr) {
  return hr == E_NOINTERFACE || hr == MAPI_E_NOT_FOUND || hr == MAPI_E_INVALID_ENTRYID || hr == MAPI_E_UNKNOWN_ENTRYID;
}

TEST_F(BadInputClientTest, DamagedEntryIdsAreRefusedAsInvalidOrUnknown) {
  Ref<IMAPIFolder> folder;
  OpenGenerated(folder);
  ASSERT_NE(folder.p, nullptr);
  const Bytes good = FirstMessageId(folder.p);
  ASSERT_GT(good.size(), 8u);

  // The kind word of a provider identifier is not part of what names the object: two
  // identifiers of one store UID and path are the same object whatever their kind words.
  constexpr size_t kKindOffset = 20;
  constexpr size_t kKindBytes = 4;
  struct Damaged {
    std::string what;
    Bytes id;
    bool comparable = true;
  };
  std::vector<Damaged> damaged;
  Bytes garbage(good.size());
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<BYTE>(i * 37 + 11);
  damaged.push_back({"garbage", garbage});
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, good.size() / 2, good.size() - 1})
    damaged.push_back({"truncated to " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
  for (size_t at = 4; at < good.size(); ++at) {
    Bytes flipped = good;
    flipped[at] ^= 0xFF;
    damaged.push_back({"flipped at " + std::to_string(at), flipped, at < kKindOffset || at >= kKindOffset + kKindBytes});
  }
  Bytes longer = good;
  longer.insert(longer.end(), 16, 0xAB);
  damaged.push_back({"lengthened", longer});

  for (const auto& [what, id, comparable] : damaged) {
    SCOPED_TRACE(what);
    ULONG type = 0;
    Ref<IUnknown> object;
    // The empty identifier names the store's root: it opens.
    const HRESULT hr = store_->OpenEntry(static_cast<ULONG>(id.size()), storetest::AsEntryId(id), nullptr, 0, &type,
                                         object.out());
    // A flipped byte may name another object of the store; what opens is a real object.
    if (hr == S_OK) {
      EXPECT_NE(object.p, nullptr);
      EXPECT_NE(type, 0u);
    } else {
      EXPECT_TRUE(IsRefusal(hr)) << std::hex << hr;
      EXPECT_EQ(object.p, nullptr);
    }
    if (!id.empty()) {
      Ref<IUnknown> routed;
      const HRESULT viaSession = session_->OpenEntry(static_cast<ULONG>(id.size()), storetest::AsEntryId(id), nullptr,
                                                     0, &type, routed.out());
      if (viaSession == S_OK) {
        EXPECT_NE(routed.p, nullptr);
      } else {
        EXPECT_TRUE(IsRefusal(viaSession)) << std::hex << viaSession;
      }
    }
    if (hr == S_OK || !comparable) continue;
    ULONG equal = TRUE;
    const HRESULT compared = store_->CompareEntryIDs(static_cast<ULONG>(good.size()), storetest::AsEntryId(good),
                                                     static_cast<ULONG>(id.size()), storetest::AsEntryId(id), 0, &equal);
    if (compared == S_OK) {
      EXPECT_FALSE(equal);
    } else {
      EXPECT_TRUE(IsRefusal(compared)) << std::hex << compared;
    }
  }
}

// Tags of no known type: GetProps answers each as an error value, OpenProperty refuses.
TEST_F(BadInputClientTest, TagsOfUnknownTypesGiveErrorsNotValues) {
  Ref<IMAPIFolder> folder;
  OpenGenerated(folder);
  ASSERT_NE(folder.p, nullptr);
  const Bytes id = FirstMessageId(folder.p);
  ULONG type = 0;
  Ref<IMessage> message;
  ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), storetest::AsEntryId(id), nullptr, 0, &type,
                              message.out_unknown()),
            S_OK);
  constexpr ULONG kUnknownType = 0x0077;
  SizedSPropTagArray(3, tags) = {3, {PR_SUBJECT_W, PROP_TAG(kUnknownType, 0x0037), PROP_TAG(PT_LONG, 0xFFFF)}};
  ULONG count = 0;
  Buffer<SPropValue> values;
  ASSERT_EQ(message->GetProps(Columns(&tags), MAPI_UNICODE, &count, values.out()), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(values.p[0].ulPropTag, PR_SUBJECT_W);
  for (ULONG i = 1; i < count; ++i) EXPECT_EQ(PROP_TYPE(values.p[i].ulPropTag), ULONG{PT_ERROR}) << i;

  Ref<IUnknown> opened;
  const HRESULT hr = message->OpenProperty(PROP_TAG(kUnknownType, 0x1000), &IID_IStream, 0, 0, opened.out());
  EXPECT_TRUE(hr == MAPI_E_NOT_FOUND || hr == MAPI_E_INVALID_PARAMETER || hr == MAPI_E_NO_SUPPORT) << std::hex << hr;
  EXPECT_EQ(opened.p, nullptr);
  // No count to answer in: refused, not dereferenced.
  const HRESULT noCount = message->GetProps(Columns(&tags), MAPI_UNICODE, nullptr, values.out());
  EXPECT_TRUE(noCount == MAPI_E_INVALID_PARAMETER || noCount == E_POINTER) << std::hex << noCount;
}

}  // namespace
