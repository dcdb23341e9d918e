// A provider object reaches its cached property object through its store's cache root: the
// held one first, else the one its entry identifier names, opened or created.
#include <gtest/gtest.h>

#include "storekit/server_object_base.h"
#include "tests/storekit/cache_root_fixture.h"
#include "tests/store/test_objects.h"

namespace vntest {
namespace {

constexpr ULONG kMarkTag = PROP_TAG(PT_LONG, 0x6910);

class CacheObjectOpen : public CacheRootTest {
 protected:
  void SetUp() override {
    CacheRootTest::SetUp();
    Logon(/*memory=*/false);
  }
};

// The mark the object of the path carries in the cache ("<none>" when it has none).
std::string MarkOf(TestObject* owner, BOOL openExisting) {
  Held<MAPIObject> object;
  if (FAILED(owner->OpenCacheObject(openExisting, object.out()))) return "<not opened>";
  TagArray tags({kMarkTag});
  PropValues values;
  if (FAILED(object->GetProps(tags.get(), 0, &values.count, &values.p)) || values.count != 1 ||
      values[0].ulPropTag != kMarkTag)
    return "<none>";
  return std::to_string(values[0].Value.l);
}

TEST_F(CacheObjectOpen, OpensTheObjectItsEntryIdentifierNames) {
  auto* message = new TestObject(12, "12-5-0.msg");
  auto* other = new TestObject(13, "13-5-0.msg");
  message->store = other->store = store_.get();
  {
    Held<MAPIObject> object;
    ASSERT_EQ(message->OpenCacheObject(FALSE, object.out()), S_OK);
    SPropValue mark = LongValue(kMarkTag, 4711);
    ASSERT_EQ(object->SetProps(1, &mark, nullptr), S_OK);
    ASSERT_EQ(object->SaveChanges(0), S_OK);
  }
  EXPECT_EQ(MarkOf(message, TRUE), "4711");
  EXPECT_EQ(MarkOf(other, TRUE), "<none>");
  // The entry identifier's path reaches the cache root, not just the object number.
  EXPECT_EQ(Read("12-5-0.msg", {kMarkTag}), std::vector<std::string>{RecordOf(LongValue(kMarkTag, 4711))});
  other->Release();
  message->Release();
}

TEST_F(CacheObjectOpen, AHeldObjectIsHandedOutAsItIs) {
  auto* message = new TestObject(12, "12-5-0.msg");
  message->store = store_.get();
  Held<MAPIObject> created;
  ASSERT_EQ(message->OpenCacheObject(FALSE, created.out()), S_OK);
  {
    Held<MAPIObject> second;  // while it is open, the cache root refuses a second open
    EXPECT_TRUE(FAILED(message->OpenCacheObject(TRUE, second.out())));
  }
  ASSERT_EQ(message->HoldCacheObject(created.p, FALSE), 1);

  Held<MAPIObject> again;
  ASSERT_EQ(message->OpenCacheObject(TRUE, again.out()), S_OK);
  EXPECT_EQ(again.p, created.p);
  again.Reset();
  message->ReleaseHeldCacheObject(FALSE);
  created.Reset();
  message->Release();
}

TEST_F(CacheObjectOpen, ObjectsOutsideAStoreHaveNoCacheObjectOrServerObject) {
  auto* loose = new TestObject(12, "12-5-0.msg");
  Held<MAPIObject> object;
  EXPECT_EQ(loose->OpenCacheObject(FALSE, object.out()), E_UNEXPECTED);
  IServerObject* server = reinterpret_cast<IServerObject*>(loose);
  EXPECT_EQ(loose->GetServerObject(&server), E_UNEXPECTED);
  EXPECT_EQ(server, nullptr);
  // A store that embeds no server link has no server object either.
  loose->store = store_.get();
  EXPECT_EQ(loose->GetServerObject(&server), E_UNEXPECTED);
  // Nor does it give the store's entry identifier, and then not the object's own either.
  BSTR own = nullptr, ofStore = nullptr;
  EXPECT_EQ(loose->GetEntryIdHex(&own, &ofStore), E_UNEXPECTED);
  EXPECT_EQ(own, nullptr);
  EXPECT_EQ(ofStore, nullptr);
  loose->Release();
}

}  // namespace
}  // namespace vntest
