// The list templates and IndexArray: growth by 8 (or a reserve), hole reuse, removal results,
// ownership and reference counting of the elements.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ole/unknown.h"
#include "support/index_array.h"
#include "support/object_lists.h"

namespace {

// Counts its live instances, so that the tests see what a list deletes.
struct Tracked {
  static int alive;
  explicit Tracked(int v) : value(v) { ++alive; }
  ~Tracked() { --alive; }
  int value;
};
int Tracked::alive = 0;

// A minimal counted object that logs its releases.
struct CountedThing : IUnknown {
  explicit CountedThing(std::vector<int>* log, int id) : log(log), id(id) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    log->push_back(id);
    return --refs;
  }
  std::vector<int>* log;
  int id;
  ULONG refs = 1;
};

TEST(CppObjList, RemovalLeavesAHoleThatTheNextAddFills) {
  CppObjList<Tracked> list;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, list.Add(new Tracked(i)));
  EXPECT_EQ(S_OK, list.RemoveAt(1));
  EXPECT_EQ(2, Tracked::alive);
  EXPECT_EQ(nullptr, list.GetAt(1));
  EXPECT_EQ(2, list.GetAt(2)->value);  // the others did not move
  ASSERT_EQ(S_OK, list.Add(new Tracked(3)));
  EXPECT_EQ(3, list.GetAt(1)->value);
  EXPECT_EQ(8, list.GetCapacity());
  EXPECT_EQ(3, list.GetCount());
}

// Every add takes the lowest free slot, whatever holes earlier removals left and in
// whatever order they were made.
TEST(CppObjList, AddsFillTheLowestHolesFirst) {
  struct Case {
    std::vector<int> removed;   // slots emptied, in this order
    std::vector<int> refilled;  // the slots the next adds take
  };
  const Case cases[] = {
      {{5}, {5, 20}},
      {{7, 2}, {2, 7, 20}},
      {{2, 7}, {2, 7, 20}},
      {{19, 0, 10}, {0, 10, 19, 20}},
  };
  for (const Case& c : cases) {
    CppObjListSimple<Tracked> list;
    std::vector<Tracked> items;
    items.reserve(30);
    for (int i = 0; i < 20; ++i) {
      items.emplace_back(i);
      ASSERT_EQ(S_OK, list.Add(&items.back()));
    }
    for (int slot : c.removed) ASSERT_NE(nullptr, list.Detach(slot));
    for (int slot : c.refilled) {
      items.emplace_back(100 + slot);
      ASSERT_EQ(S_OK, list.Add(&items.back()));
      EXPECT_EQ(100 + slot, list.GetAt(slot) ? list.GetAt(slot)->value : -1) << "slot " << slot;
    }
    EXPECT_EQ(21, list.GetCount());
    EXPECT_EQ(24, list.GetCapacity());
  }
}

TEST(CppObjList, GrowsByEightSlots) {
  CppObjList<Tracked> list;
  for (int i = 0; i < 9; ++i) ASSERT_EQ(S_OK, list.Add(new Tracked(i)));
  EXPECT_EQ(16, list.GetCapacity());
  EXPECT_EQ(8, list.GetAt(8)->value);
  for (int i = 9; i < 16; ++i) EXPECT_EQ(nullptr, list.GetAt(i));
  EXPECT_EQ(nullptr, list.GetAt(16));
  EXPECT_EQ(nullptr, list.GetAt(-1));
}

TEST(CppObjList, RemovalAndDeletionResults) {
  CppObjList<Tracked> list;
  EXPECT_EQ(E_POINTER, list.RemoveAt(0));
  EXPECT_EQ(S_FALSE, list.DeleteAll());
  EXPECT_EQ(E_POINTER, list.Add(nullptr));
  list.Add(new Tracked(0));
  list.Add(new Tracked(1));
  list.Add(new Tracked(2));
  EXPECT_EQ(E_INVALIDARG, list.RemoveAt(8));  // index == capacity
  EXPECT_EQ(E_INVALIDARG, list.RemoveAt(-1));
  EXPECT_EQ(S_FALSE, list.RemoveAt(5));  // a free slot inside the capacity
  EXPECT_EQ(S_OK, list.RemoveAt(0));
  EXPECT_EQ(S_FALSE, list.RemoveAt(0));
  EXPECT_EQ(2, list.GetCount());
  EXPECT_EQ(S_OK, list.DeleteAll());  // a list with holes
  EXPECT_EQ(0, Tracked::alive);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(0, list.GetCapacity());
  EXPECT_EQ(nullptr, list.GetAt(0));
}

TEST(CppObjList, MoveToHandsOverElementsAndDestructionDeletesThem) {
  {
    CppObjList<Tracked> from;
    from.Add(new Tracked(7));
    CppObjList<Tracked> to;
    EXPECT_EQ(S_OK, from.MoveTo(&to));
    EXPECT_EQ(0, from.GetCount());
    EXPECT_EQ(7, to.GetAt(0)->value);
    CppObjList<Tracked> occupied;
    occupied.Add(new Tracked(8));
    EXPECT_EQ(E_UNEXPECTED, to.MoveTo(&occupied));  // the target must hold no array
    EXPECT_EQ(7, to.GetAt(0)->value);
  }
  EXPECT_EQ(0, Tracked::alive);
}

TEST(CppObjListSimple, NeverDeletesItsElements) {
  Tracked a(1), b(2);
  {
    CppObjListSimple<Tracked> list;
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(&a, list.Detach(0));
    EXPECT_EQ(nullptr, list.Detach(0));
    EXPECT_EQ(1, list.GetCount());
  }
  EXPECT_EQ(2, Tracked::alive);
}

TEST(CObjCollection, TakesOneReferenceAndReleasesEachOnce) {
  std::vector<int> log;
  CountedThing a(&log, 1), b(&log, 2), c(&log, 3);
  CObjCollection<IUnknown> collection;
  ASSERT_EQ(S_OK, collection.Add(&a));
  ASSERT_EQ(S_OK, collection.Add(&b));
  ASSERT_EQ(S_OK, collection.Add(&c));
  EXPECT_EQ(2u, a.refs);
  EXPECT_EQ(E_POINTER, collection.Add(nullptr));

  EXPECT_EQ(S_OK, collection.RemoveAt(1));
  EXPECT_EQ(S_FALSE, collection.RemoveAt(1));
  EXPECT_EQ(E_INVALIDARG, collection.RemoveAt(8));
  EXPECT_EQ(std::vector<int>{2}, log);

  EXPECT_EQ(S_OK, collection.ReleaseAll());
  EXPECT_EQ((std::vector<int>{2, 1, 3}), log);  // lowest slot first
  EXPECT_EQ(S_FALSE, collection.ReleaseAll());
  EXPECT_EQ(E_POINTER, collection.RemoveAt(0));
  EXPECT_EQ(1u, a.refs);
  EXPECT_EQ(1u, c.refs);
}

// After Compact the free slots are the ones behind the elements, and after ReleaseAll the
// list starts again from slot 0.
TEST(CObjCollection, AddsAfterCompactAndReleaseAllTakeTheFirstFreeSlot) {
  std::vector<int> log;
  std::vector<CountedThing> things;
  things.reserve(12);
  for (int i = 0; i < 12; ++i) things.emplace_back(&log, i);
  CObjCollection<CountedThing> collection;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(S_OK, collection.Add(&things[i]));
  ASSERT_EQ(S_OK, collection.RemoveAt(1));
  ASSERT_EQ(S_OK, collection.RemoveAt(3));
  collection.Compact();
  ASSERT_EQ(S_OK, collection.Add(&things[6]));
  EXPECT_EQ(&things[6], collection.GetAt(4));
  collection.ReleaseAll();
  ASSERT_EQ(S_OK, collection.Add(&things[7]));
  EXPECT_EQ(&things[7], collection.GetAt(0));
}

TEST(CObjCollection, CompactKeepsOrderCapacityAndCount) {
  std::vector<int> log;
  CountedThing a(&log, 1), b(&log, 2), x(&log, 9), y(&log, 10);
  CObjCollection<IUnknown> collection;
  collection.Add(&a);
  collection.Add(&x);
  collection.Add(&b);
  collection.Add(&y);
  collection.RemoveAt(1);
  collection.RemoveAt(3);
  collection.Compact();
  EXPECT_EQ(&a, collection.GetAt(0));
  EXPECT_EQ(&b, collection.GetAt(1));
  EXPECT_EQ(nullptr, collection.GetAt(2));
  EXPECT_EQ(nullptr, collection.GetAt(3));
  EXPECT_EQ(2, collection.GetCount());
  EXPECT_EQ(8, collection.GetCapacity());
}

std::vector<LONG> ContentOf(const IndexArray& array) {
  std::vector<LONG> values;
  for (int i = 0; i < array.GetCount(); ++i) values.push_back(array.GetAt(i));
  return values;
}

TEST(IndexArray, InsertRemoveAndGrowth) {
  IndexArray array;
  EXPECT_EQ(E_POINTER, array.RemoveAt(0));
  ASSERT_EQ(S_OK, array.Push(1));
  ASSERT_EQ(S_OK, array.Push(2));
  ASSERT_EQ(S_OK, array.InsertAt(5, 0));
  EXPECT_EQ((std::vector<LONG>{5, 1, 2}), ContentOf(array));
  ASSERT_EQ(S_OK, array.InsertAt(9, -1));
  ASSERT_EQ(S_OK, array.InsertAt(8, 100));
  EXPECT_EQ((std::vector<LONG>{5, 1, 2, 9, 8}), ContentOf(array));
  EXPECT_EQ(S_OK, array.RemoveAt(0));
  EXPECT_EQ((std::vector<LONG>{1, 2, 9, 8}), ContentOf(array));
  EXPECT_EQ(IndexArray::kFreeSlot, array.GetAt(4));  // the freed slot holds -1

  for (LONG v = 10; v < 15; ++v) array.Push(v);
  EXPECT_EQ(9, array.GetCount());
  EXPECT_EQ(16, array.GetCapacity());
  ASSERT_EQ(S_OK, array.InsertAt(0, 3));
  EXPECT_EQ((std::vector<LONG>{1, 2, 9, 0, 8, 10, 11, 12, 13, 14}), ContentOf(array));
  array.FreeArray();
  EXPECT_EQ(0, array.GetCount());
  EXPECT_EQ(0, array.GetCapacity());
}

TEST(IndexArray, RemovingAFreeSlotChangesNothing) {
  IndexArray array;
  array.Push(4);
  array.Push(6);
  EXPECT_EQ(E_INVALIDARG, array.RemoveAt(8));
  EXPECT_EQ(E_INVALIDARG, array.RemoveAt(-1));
  // Nothing is held between count and capacity: moving the slots down there would lower
  // the count and lose the last element.
  EXPECT_EQ(S_FALSE, array.RemoveAt(5));
  EXPECT_EQ(S_FALSE, array.RemoveAt(2));
  EXPECT_EQ((std::vector<LONG>{4, 6}), ContentOf(array));
  ASSERT_EQ(S_OK, array.Push(7));
  EXPECT_EQ((std::vector<LONG>{4, 6, 7}), ContentOf(array));
}

// A reserve makes room at once: the values stay, the new slots are free, pushes up to it keep
// the capacity, and a reserve below the capacity changes nothing.
TEST(IndexArray, AReserveMakesRoomForThePushesToCome) {
  IndexArray array;
  ASSERT_EQ(S_OK, array.Push(3));
  ASSERT_EQ(S_OK, array.Reserve(1000));
  EXPECT_EQ(1000, array.GetCapacity());
  EXPECT_EQ((std::vector<LONG>{3}), ContentOf(array));
  EXPECT_EQ(IndexArray::kFreeSlot, array.GetAt(999));
  for (LONG v = 1; v < 1000; ++v) ASSERT_EQ(S_OK, array.Push(v));
  EXPECT_EQ(1000, array.GetCount());
  EXPECT_EQ(1000, array.GetCapacity());
  EXPECT_EQ(999, array.GetAt(999));
  ASSERT_EQ(S_OK, array.Reserve(10));
  EXPECT_EQ(1000, array.GetCapacity());
  EXPECT_EQ(3, array.GetAt(0));
}

}  // namespace
