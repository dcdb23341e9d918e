// The COM object base: reference counting, interface identifiers, the object lock with its
// depth, the module's object count, and a multi-threaded stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/com_object_base.h"
#include "support/core_link.h"

namespace {

// Two test interfaces, the second extending the first.
inline constexpr IID IID_IBaseThing = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_IDerivedThing = {0x11111112, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_IOtherThing = {0x11111113, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID DIID_TestEvents = {0x7EEAC160, 0x282E, 0x11D4, {0xBA, 0x6E, 0, 0x10, 0x4B, 0xC6, 0x42, 0x5F}};

struct IBaseThing : IUnknown {
  virtual int Value() = 0;
};
struct IDerivedThing : IBaseThing {
  virtual int More() = 0;
};

class Plain : public MyIUnknownImpl<IBaseThing> {
 public:
  int Value() override { return 1; }
};

class Single : public MyIUnknownImpl2<IBaseThing, IID_IBaseThing> {
 public:
  int Value() override { return 2; }
};

class Double : public MyIUnknownImpl3<IDerivedThing, IID_IDerivedThing, IBaseThing, IID_IBaseThing> {
 public:
  int Value() override { return 3; }
  int More() override { return 4; }

 protected:
  // A further interface handed out by the concrete class, with its own reference.
  HRESULT QueryOtherInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IOtherThing)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDerivedThing*>(this);
    return S_OK;
  }
};

class Sink : public MyIDispatchEventSinkImpl<IDispatch, DIID_TestEvents> {};

class CountingTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = VnsupGetObjectCount(); }
  void TearDown() override { EXPECT_EQ(before_, VnsupGetObjectCount()); }
  LONG before_ = 0;
};

using ComObjectBase = CountingTest;

TEST_F(ComObjectBase, CountsReferencesAndObjects) {
  auto* object = new Plain;
  EXPECT_EQ(before_ + 1, VnsupGetObjectCount());
  EXPECT_EQ(2u, object->AddRef());
  EXPECT_EQ(1u, object->Release());
  EXPECT_EQ(0u, object->Release());  // destroyed
}

TEST_F(ComObjectBase, InterfaceIdentifiersPerInstance) {
  struct Case {
    const char* name;
    IUnknown* object;
    const IID* iid;
    HRESULT result;
  };
  auto* plain = new Plain;
  auto* single = new Single;
  auto* both = new Double;
  const Case cases[] = {
      {"plain IUnknown", plain, &IID_IUnknown, S_OK},
      {"plain own", plain, &IID_IBaseThing, E_NOINTERFACE},
      {"single own", single, &IID_IBaseThing, S_OK},
      {"single IUnknown", single, &IID_IUnknown, S_OK},
      {"single other", single, &IID_IDerivedThing, E_NOINTERFACE},
      {"double derived", both, &IID_IDerivedThing, S_OK},
      {"double base", both, &IID_IBaseThing, S_OK},
      {"double further", both, &IID_IOtherThing, S_OK},
      {"double unknown id", both, &IID_IDispatch, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.result, c.object->QueryInterface(*c.iid, &out));
    if (c.result == S_OK) {
      ASSERT_NE(nullptr, out);
      EXPECT_EQ(1u, static_cast<IUnknown*>(out)->Release());
    } else {
      EXPECT_EQ(nullptr, out);
    }
  }
  // Every identifier of the 3 form yields the object's one interface pointer.
  void* asDerived = nullptr;
  void* asBase = nullptr;
  both->QueryInterface(IID_IDerivedThing, &asDerived);
  both->QueryInterface(IID_IBaseThing, &asBase);
  EXPECT_EQ(asDerived, asBase);
  EXPECT_EQ(4, static_cast<IDerivedThing*>(asDerived)->More());
  both->Release();
  both->Release();
  EXPECT_EQ(E_POINTER, plain->QueryInterface(IID_IUnknown, nullptr));
  plain->Release();
  single->Release();
  both->Release();
}

TEST_F(ComObjectBase, EventSinkAnswersItsIdentifiersAndNoMember) {
  auto* sink = new Sink;
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &DIID_TestEvents}) {
    void* out = nullptr;
    ASSERT_EQ(S_OK, sink->QueryInterface(*iid, &out));
    EXPECT_EQ(static_cast<IDispatch*>(sink), out);
    sink->Release();
  }
  void* out = sink;
  EXPECT_EQ(E_NOINTERFACE, sink->QueryInterface(IID_IBaseThing, &out));
  EXPECT_EQ(nullptr, out);
  UINT count = 7;
  EXPECT_EQ(E_NOTIMPL, sink->GetTypeInfoCount(&count));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, sink->Release());
}

TEST_F(ComObjectBase, LockNestsOnOneThreadAndUnlockReleasesOncePerLock) {
  auto* object = new Plain;
  EXPECT_EQ(0, object->Unlock());  // nothing to release
  EXPECT_EQ(1, object->Lock());
  EXPECT_EQ(2, object->Lock());

  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    object->Lock();
    entered = true;
    object->Unlock();
  });
  EXPECT_NE(0, object->Unlock());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());  // still held once
  EXPECT_NE(0, object->Unlock());
  waiter.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(0, object->Unlock());
  object->Release();
}

TEST_F(ComObjectBase, UnlockFromAThreadThatDoesNotHoldTheLockChangesNothing) {
  auto* object = new Plain;
  ASSERT_EQ(1, object->Lock());
  std::thread stranger([&] { EXPECT_EQ(0, object->Unlock()); });
  stranger.join();
  // The holder's depth is intact: its own Unlock frees the mutex for others.
  ASSERT_NE(0, object->Unlock());
  std::thread next([&] {
    EXPECT_EQ(1, object->Lock());
    EXPECT_NE(0, object->Unlock());
  });
  next.join();
  object->Release();
}

TEST_F(ComObjectBase, DestroyedWhileItsOwnThreadHoldsTheLock) {
  // The destructor gives the lock up instead of waiting for itself.
  auto* object = new Plain;
  object->Lock();
  EXPECT_EQ(0u, object->Release());
}

// Its destructor asks for a reference, as a thread holding only a raw pointer would.
class AskedWhileDying : public MyIUnknownImpl<IBaseThing> {
 public:
  explicit AskedWhileDying(ULONG* answer) : answer_(answer) {}
  ~AskedWhileDying() override { *answer_ = AddRef(); }
  int Value() override { return 5; }

 private:
  ULONG* answer_;
};

TEST_F(ComObjectBase, AnObjectBeingDestroyedIsNotRevived) {
  ULONG answer = 99;
  auto* object = new AskedWhileDying(&answer);
  EXPECT_EQ(0u, object->Release());
  EXPECT_EQ(0u, answer);  // no reference: a second destruction cannot follow
}

TEST_F(ComObjectBase, StressManyThreadsEndWithTheObjectCountRestored) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr int kObjects = 4;
  constexpr int kTransientEvery = 50;
  std::vector<Double*> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(new Double);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Double* object = objects[(t + round) % kObjects];
        object->AddRef();
        void* base = nullptr;
        if (object->QueryInterface(IID_IBaseThing, &base) != S_OK) ++failures;
        if (object->Lock() < 1) ++failures;
        if (round % 3 == 0 && object->Lock() < 2) ++failures;
        if (round % 3 == 0) object->Unlock();
        object->Unlock();
        static_cast<IBaseThing*>(base)->Release();
        if (round % kTransientEvery == 0) {
          // A short-lived object dropped by whichever of two threads releases last.
          auto* transient = new Single;
          transient->AddRef();
          std::thread other([transient] { transient->Release(); });
          transient->Release();
          other.join();
        }
        object->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  for (Double* object : objects) {
    EXPECT_EQ(2u, object->AddRef());
    object->Release();
    EXPECT_EQ(0u, object->Release());
  }
}

TEST_F(ComObjectBase, QueryWaitingOnTheLockWhileTheLastReferenceGoes) {
  // A thread that holds only a raw pointer queries while another holds the object lock and
  // the owner drops the last reference. Whichever gets the lock first, the query answers
  // S_OK (its reference then keeps the object) or E_NOINTERFACE (count already 0), and the
  // object is destroyed only after the query has left its lock.
  for (int round = 0; round < 20; ++round) {
    auto* object = new Single;
    ASSERT_EQ(1, object->Lock());
    std::atomic<bool> querying{false};
    HRESULT queried = E_FAIL;
    std::thread query([&] {
      querying = true;
      void* out = nullptr;
      queried = object->QueryInterface(IID_IBaseThing, &out);
      if (queried == S_OK) static_cast<IBaseThing*>(out)->Release();
    });
    std::thread owner([&] { object->Release(); });
    while (!querying) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // both wait on the lock
    object->Unlock();
    query.join();
    owner.join();
    EXPECT_TRUE(queried == S_OK || queried == E_NOINTERFACE) << queried;
  }
}

}  // namespace
