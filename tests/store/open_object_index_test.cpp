// A store's list of open objects finds objects by path through an index that follows their
// identities, and keeps positions and order through removals in any order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "store/open_object_list.h"
#include "server/object_descriptor.h"
#include "tests/store/test_objects.h"

namespace {

using vntest::TestObject;

std::vector<BYTE> EntryIdOf(const char* path) {
  std::vector<BYTE> id(kEntryIdBytes, 0);
  std::memcpy(id.data() + kEntryIdPathOffset, path, std::strlen(path));
  return id;
}

// An object whose path is its descriptor's, as folders and messages have it.
class DescribedObject : public TestObject {
 public:
  explicit DescribedObject(const char* path) : TestObject(0, path) { Rename(path); }
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  const char* GetObjectPath() override { return reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset); }
  // A new identity, written as the descriptors write it.
  void Rename(const char* path) { descriptor_.SetEntryId(EntryIdOf(path).data()); }

 private:
  VNObjectDescriptor descriptor_;
};

// The object found for a path, or none; the reference is let go.
VNMAPICommon* Found(OpenObjectList& list, const char* path) {
  VNMAPICommon* found = nullptr;
  const std::vector<BYTE> id = EntryIdOf(path);
  if (list.FindByEntryId(id.data(), kEntryIdBytes, &found, nullptr) != S_OK) return nullptr;
  found->Release();
  return found;
}

IUnknown* Unknown(TestObject* object) { return static_cast<IUnknown*>(object); }

// A message that takes a new identity (a reload from its cache entry, a new message taking
// its number, a move) is found under the new path and no longer under the old one, whether
// it changed before or after the list first searched for it.
TEST(OpenObjectIndexTest, ObjectsAreFoundUnderTheirCurrentPath) {
  OpenObjectList list;
  auto* note = new DescribedObject("5-0.msg");
  auto* other = new DescribedObject("6-0.msg");
  auto* early = new DescribedObject("8-0.msg");
  for (DescribedObject* object : {note, other, early}) ASSERT_EQ(list.Add(Unknown(object)), 1);
  early->Rename("9-0.msg");  // before any search

  EXPECT_EQ(Found(list, "5-0.msg"), static_cast<VNMAPICommon*>(note));
  EXPECT_EQ(Found(list, "9-0.msg"), static_cast<VNMAPICommon*>(early));
  EXPECT_EQ(Found(list, "8-0.msg"), nullptr);

  note->Rename("7-3-0.msg");
  EXPECT_EQ(Found(list, "5-0.msg"), nullptr) << "the old path no longer leads to it";
  EXPECT_EQ(Found(list, "7-3-0.msg"), static_cast<VNMAPICommon*>(note));
  // Two objects of one path: the earlier listed first, then the other from the resume position.
  other->Rename("7-3-0.msg");
  const std::vector<BYTE> id = EntryIdOf("7-3-0.msg");
  ULONG_PTR resume = 0;
  VNMAPICommon* found = nullptr;
  ASSERT_EQ(list.FindByEntryId(id.data(), kEntryIdBytes, &found, &resume), S_OK);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(note));
  EXPECT_EQ(resume, 2u);
  found->Release();
  ASSERT_EQ(list.FindByEntryId(id.data(), kEntryIdBytes, &found, &resume), S_OK);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(other));
  EXPECT_EQ(resume, 3u);
  found->Release();

  // A removed object's later renames reach the list no more.
  ASSERT_EQ(list.Remove(Unknown(note)), 1);
  note->Rename("5-0.msg");
  EXPECT_EQ(Found(list, "5-0.msg"), nullptr);
  EXPECT_EQ(Found(list, "7-3-0.msg"), static_cast<VNMAPICommon*>(other));
  EXPECT_EQ(list.FindByEntryId(id.data(), kEntryIdBytes - 1, &found, nullptr), MAPI_E_NOT_FOUND)
      << "a short identifier holds no whole path";

  for (DescribedObject* object : {other, early}) ASSERT_EQ(list.Remove(Unknown(object)), 1);
  for (DescribedObject* object : {note, other, early}) object->Release();
}

// The objects in list order, walked as the upload queue walks the list.
std::vector<TestObject*> Walk(OpenObjectList& list) {
  std::vector<TestObject*> order;
  for (ULONG_PTR position = list.First(); position != 0;) {
    VNMAPICommon* object = list.GetNext(&position);
    if (!object) continue;
    order.push_back(static_cast<TestObject*>(object));
    object->Release();
  }
  return order;
}

// Removals from the front, the back, every other one and most of them (which makes the list
// drop its emptied slots), with objects added in between: the rest keep their order, their
// positions count from 1 without gaps, and each is still found by path.
TEST(OpenObjectIndexTest, PositionsFollowRemovalsInAnyOrder) {
  constexpr int kObjects = 300;
  struct Case {
    const char* name;
    bool (*removed)(int index);
  };
  const Case cases[] = {
      {"first half", [](int i) { return i < kObjects / 2; }},
      {"last half", [](int i) { return i >= kObjects / 2; }},
      {"every other", [](int i) { return i % 2 == 0; }},
      {"all but every tenth", [](int i) { return i % 10 != 0; }},
  };
  for (const Case& c : cases) {
    OpenObjectList list;
    std::vector<TestObject*> objects;
    for (int i = 0; i < kObjects; ++i) {
      const std::string path = std::to_string(i + 1) + "-0.msg";
      objects.push_back(new TestObject(static_cast<ULONG>(i + 1), path.c_str()));
      ASSERT_EQ(list.Add(Unknown(objects.back())), 1);
    }
    ASSERT_NE(Found(list, "1-0.msg"), nullptr);  // the list has its index from here on
    std::vector<TestObject*> expected;
    for (int i = 0; i < kObjects; ++i) {
      if (c.removed(i)) {
        ASSERT_EQ(list.Remove(Unknown(objects[i])), 1) << c.name;
      } else {
        expected.push_back(objects[i]);
      }
    }
    auto* late = new TestObject(999, "999-0.msg");
    ASSERT_EQ(list.Add(Unknown(late)), 1);
    expected.push_back(late);

    EXPECT_EQ(Walk(list), expected) << c.name;
    ASSERT_EQ(list.GetCount(), expected.size()) << c.name;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(list.IndexOf(Unknown(expected[i])), static_cast<LONG>(i)) << c.name;
      const std::string path = expected[i]->GetObjectPath();
      EXPECT_EQ(Found(list, path.c_str()), static_cast<VNMAPICommon*>(expected[i])) << c.name << " " << path;
    }
    for (int i = 0; i < kObjects; ++i) {
      if (c.removed(i)) {
        EXPECT_EQ(list.IndexOf(Unknown(objects[i])), -1) << c.name;
        EXPECT_EQ(Found(list, objects[i]->GetObjectPath()), nullptr) << c.name;
      }
    }
    for (TestObject* object : expected) list.Remove(Unknown(object));
    EXPECT_EQ(list.First(), 0u);
    for (TestObject* object : objects) object->Release();
    late->Release();
  }
}


// The objects of one path in list order, followed by resume positions.
std::vector<VNMAPICommon*> AllUnder(OpenObjectList& list, const char* path) {
  std::vector<VNMAPICommon*> found;
  const std::vector<BYTE> id = EntryIdOf(path);
  ULONG_PTR resume = 0;
  VNMAPICommon* object = nullptr;
  while (list.FindByEntryId(id.data(), kEntryIdBytes, &object, &resume) == S_OK) {
    found.push_back(object);
    object->Release();
  }
  return found;
}

// Most objects are listed once under a path of their own, but one object may be listed twice
// and one message opened many times: removals from the middle, the front and the back keep
// the rest of a path's objects in order, and a twice-listed object leaves by its first entry.
TEST(OpenObjectIndexTest, ManyEntriesOfOneObjectOrPathKeepTheirOrder) {
  OpenObjectList list;
  constexpr int kOpenings = 12;
  std::vector<DescribedObject*> openings;
  auto* twice = new DescribedObject("3-0.msg");
  ASSERT_EQ(list.Add(Unknown(twice)), 1);
  for (int i = 0; i < kOpenings; ++i) {
    openings.push_back(new DescribedObject("4-0.msg"));
    ASSERT_EQ(list.Add(Unknown(openings.back())), 1);
    if (i == kOpenings / 2) {
      ASSERT_EQ(list.Add(Unknown(twice)), 1);
    }
  }
  ASSERT_EQ(AllUnder(list, "3-0.msg"), (std::vector<VNMAPICommon*>{twice, twice}));

  std::vector<DescribedObject*> kept;
  std::vector<VNMAPICommon*> expected;
  for (int i = 0; i < kOpenings; ++i) {
    if (i == 0 || i == 5 || i == 6 || i == kOpenings - 1) {
      ASSERT_EQ(list.Remove(Unknown(openings[i])), 1);
      EXPECT_EQ(list.Remove(Unknown(openings[i])), 0) << "listed once, removed once";
    } else {
      kept.push_back(openings[i]);
      expected.push_back(openings[i]);
    }
  }
  EXPECT_EQ(AllUnder(list, "4-0.msg"), expected);

  ASSERT_EQ(list.Remove(Unknown(twice)), 1);
  // Its later entry stays, after the four openings still listed before it (1 to 4).
  EXPECT_EQ(list.IndexOf(Unknown(twice)), 4);
  EXPECT_EQ(AllUnder(list, "3-0.msg"), (std::vector<VNMAPICommon*>{twice}));
  ASSERT_EQ(list.Remove(Unknown(twice)), 1);
  EXPECT_EQ(list.IndexOf(Unknown(twice)), -1);
  EXPECT_TRUE(AllUnder(list, "3-0.msg").empty());

  for (DescribedObject* object : kept) ASSERT_EQ(list.Remove(Unknown(object)), 1);
  EXPECT_TRUE(AllUnder(list, "4-0.msg").empty());
  EXPECT_EQ(list.GetCount(), 0u);
  for (DescribedObject* object : openings) object->Release();
  twice->Release();
}

}  // namespace
