// The add-in's event sinks: their COM identity, which events reach the owner, the
// connection to a source, the module lock they hold, and a handler that lets its own sink
// go while it runs.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "addin/addin_module.h"
#include "addin/event_sinks.h"
#include "support/object_lists.h"
#include "tests/addin/fake_outlook.h"

namespace {

using addintest::FakeApplication;

// Sinks are made by their Create functions and driven either straight through Invoke or by events
// fired from a FakeApplication, and the outcome is read back from the RecordingOwner each test
// keeps on its stack. A recorded entry holds the sink's kind, the member id, the argument count
// and the first argument. The owner is declared ahead of the sinks because they are given its
// address and must not outlast it. Create returns a sink with one reference for the test to
// release. Lock checks compare against a baseline, since the module's count is shared by the whole
// process.
struct SeenEvent {
  SinkKind kind;
  DISPID member;
  UINT arguments;
  LONG firstArgument;
};

// The entry is stored before the action runs, so an action that throws still leaves its event in
// seen.
class RecordingOwner : public EventSinkOwner {
 public:
  void OnSinkEvent(SinkKind kind, EventSinkBase* sink, DISPID member, const DISPPARAMS& params) override {
    const VARIANT* first = EventArgument(params, 0);
    // A missing first argument, or one that is not VT_I4, is recorded as -1, so an event without
    // arguments gives {kind, member, 0, -1}.
    seen.push_back({kind, member, params.cArgs, first != nullptr && first->vt == VT_I4 ? first->lVal : -1});
    if (action) action(sink);
  }
  std::vector<SeenEvent> seen;
  std::function<void(EventSinkBase*)> action;
};

DISPPARAMS NoArguments() { return DISPPARAMS{nullptr, nullptr, 0, 0}; }

TEST(EventSinks, AnswerIUnknownIDispatchAndTheirEventInterfaceOnly) {
  RecordingOwner owner;
  ApplicationEventHandler* sink = ApplicationEventHandler::Create(&owner);
  ASSERT_NE(sink, nullptr);
  struct Case {
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {{IID_IUnknown, S_OK},
                        {IID_IDispatch, S_OK},
                        {vnoutlook::DIID_ApplicationEvents, S_OK},
                        {vnoutlook::DIID_ExplorerEvents, E_NOINTERFACE},
                        {IID_IConnectionPoint, E_NOINTERFACE}};
  for (const Case& c : cases) {
    // The output starts as a non-null junk pointer, so finding null after a refusal proves that
    // QueryInterface wrote it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(sink->QueryInterface(c.iid, &out), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(out, static_cast<IDispatch*>(sink));
      // Gives back the reference the query added; otherwise the last Release of the test would not
      // reach 0.
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << "a refused interface leaves the output empty";
    }
  }
  EXPECT_EQ(sink->Release(), 0u);
}

TEST(EventSinks, InvokeForwardsHandledEventsOnlyAndAnswersOkWhateverTheHandlerDoes) {
  RecordingOwner owner;
  ExplorerEventHandler* sink = ExplorerEventHandler::Create(&owner);
  ASSERT_NE(sink, nullptr);
  DISPPARAMS none = NoArguments();
  // 0xF007 is an event this sink handles, as the last call of the test shows, so the refusal can
  // come from the interface id alone: Invoke expects IID_NULL there.
  EXPECT_EQ(sink->Invoke(0xF007, vnoutlook::DIID_ExplorerEvents, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(sink->Invoke(0xF009, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_TRUE(owner.seen.empty());

  // Arguments arrive last first; the owner sees them in the caller's order.
  VARIANT arguments[2];
  // With two arguments the first one sits at index 1, so EventArgument(params, 0) has to find 41
  // and not 42.
  arguments[1].vt = VT_I4;
  arguments[1].lVal = 41;  // the first argument
  arguments[0].vt = VT_I4;
  arguments[0].lVal = 42;
  DISPPARAMS two{arguments, nullptr, 2, 0};
  EXPECT_EQ(sink->Invoke(0xF003, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(owner.seen.size(), 1u);
  EXPECT_EQ(owner.seen[0].kind, SinkKind::kExplorer);
  EXPECT_EQ(owner.seen[0].member, 0xF003);
  EXPECT_EQ(owner.seen[0].arguments, 2u);
  EXPECT_EQ(owner.seen[0].firstArgument, 41);

  // The exception must stop inside Invoke. Its entry was stored before the throw, which is why the
  // count still goes from 1 to 2.
  owner.action = [](EventSinkBase*) { throw std::runtime_error("an Outlook call raised an error"); };
  EXPECT_EQ(sink->Invoke(0xF007, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(owner.seen.size(), 2u);
  sink->Release();
}

// Each class hands its own events to the owner and no others of the same interface.
TEST(EventSinks, EachClassHandlesItsEvents) {
  RecordingOwner owner;
  struct Case {
    EventSinkBase* sink;
    std::vector<DISPID> handled;
    std::vector<DISPID> ignored;
  };
  // Some ids appear on both sides to show that the class and variant decide: 0xF46C is handled by
  // the plain and bulletin-topic items but refused by the document and bulletin-reply ones.
  const Case cases[] = {
      {ApplicationEventHandler::Create(&owner), {0xF006, 0xF007, 0xFB3E, 0xFB41, 0xFB42, 0xFB43, 0xFBA6}, {0xF001}},
      {ExplorerEventHandler::Create(&owner), {0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF006, 0xF007, 0xF008},
       {0xF000, 0xF009}},
      {InspectorsEventHandler::Create(&owner), {0xF001}, {0xF002}},
      {ItemEventHandler::Create(ItemEventHandler::Variant::kPlain, nullptr, &owner), {0xF466, 0xF46C}, {0xF002}},
      {ItemEventHandler::Create(ItemEventHandler::Variant::kDocument, nullptr, &owner),
       {0xF00A, 0xF00D, 0xFBAB, 0xFBAF, 0xFBB2, 0xFC8D},
       {0xF466, 0xF46C, 0xF002}},
      {ItemEventHandler::Create(ItemEventHandler::Variant::kBulletinTopic, nullptr, &owner), {0xF46C}, {0xF466}},
      {ItemEventHandler::Create(ItemEventHandler::Variant::kBulletinReply, nullptr, &owner), {0xF002}, {0xF46C}},
      {CommandBarButtonEventHandler::Create(nullptr, CommandBarButtonEventHandler::kPropertiesButton, &owner), {1},
       {2}},
  };
  DISPPARAMS none = NoArguments();
  for (const Case& c : cases) {
    ASSERT_NE(c.sink, nullptr);
    for (DISPID member : c.handled) {
      // Emptied for each member, so the size of 1 below belongs to this call and not to an earlier
      // one.
      owner.seen.clear();
      EXPECT_EQ(c.sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
      ASSERT_EQ(owner.seen.size(), 1u) << std::hex << member;
      EXPECT_EQ(owner.seen[0].kind, c.sink->Kind());
    }
    for (DISPID member : c.ignored) {
      EXPECT_EQ(c.sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                DISP_E_MEMBERNOTFOUND)
          << std::hex << member;
    }
    c.sink->Release();
  }
}

TEST(EventSinks, AdviseConnectsAndUnadviseDisconnectsOnce) {
  RecordingOwner owner;
  auto* application = new FakeApplication(u"16.0.0.1000");
  ApplicationEventHandler* sink = ApplicationEventHandler::Create(&owner);
  ASSERT_NE(sink, nullptr);

  sink->Unadvise();  // never connected: nothing happens
  EXPECT_EQ(sink->LastAdviseResult(), S_OK);

  // FakeApplication inherits IUnknown along two paths, so the cast settles which base pointer is
  // handed over.
  ASSERT_TRUE(sink->Advise(static_cast<IDispatch*>(application)));
  EXPECT_NE(sink->Cookie(), 0u);
  EXPECT_EQ(application->Sinks(), 1u);
  EXPECT_EQ(application->Fire(0xF006), S_OK);
  ASSERT_EQ(owner.seen.size(), 1u);

  sink->Unadvise();
  EXPECT_EQ(sink->Cookie(), 0u);
  EXPECT_EQ(application->Sinks(), 0u);
  sink->Unadvise();  // the second finds nothing to do
  EXPECT_EQ(sink->LastAdviseResult(), S_OK);
  // The source still fires, but no sink is listening, so the owner's count has to stay at 1.
  application->Fire(0xF006);
  EXPECT_EQ(owner.seen.size(), 1u);

  // A source without connection points: the sink stays, unconnected, with the failure.
  application->connectable = false;
  // With connectable off the fake refuses IConnectionPointContainer with E_NOINTERFACE, and that
  // is the code the sink has to keep.
  EXPECT_FALSE(sink->Advise(static_cast<IDispatch*>(application)));
  EXPECT_EQ(sink->LastAdviseResult(), E_NOINTERFACE);
  EXPECT_EQ(sink->Cookie(), 0u);
  sink->Release();
  application->Release();
}

TEST(EventSinks, EverySinkHoldsTheModuleWhileItLives) {
  RecordingOwner owner;
  // Other live objects may already hold locks, so the test measures differences from this count
  // and not absolute values.
  const LONG before = AddinModule().LockCount();
  ApplicationEventHandler* first = ApplicationEventHandler::Create(&owner);
  InspectorsEventHandler* second = InspectorsEventHandler::Create(&owner);
  EXPECT_EQ(AddinModule().LockCount(), before + 2);
  EXPECT_EQ(AddinModule().DllCanUnloadNow(), S_FALSE);
  first->Release();
  EXPECT_EQ(AddinModule().LockCount(), before + 1);
  second->Release();
  EXPECT_EQ(AddinModule().LockCount(), before);
}

// A reply sink unadvises itself and leaves the collection from its own handler: the sink
// must outlive the handler, which reads it afterwards (AddressSanitizer reports a sink freed
// under the call).
TEST(EventSinks, AHandlerThatLetsItsSinkGoFindsItAliveUntilItReturns) {
  RecordingOwner owner;
  auto* application = new FakeApplication(u"16.0.0.1000");
  // Explorer() adds no reference. The application owns the object, so it is released last.
  IDispatch* post = application->Explorer();
  ItemEventHandler* sink = ItemEventHandler::Create(ItemEventHandler::Variant::kBulletinReply, post, &owner, post);
  ASSERT_NE(sink, nullptr);
  CObjCollection<IDispatch> replySinks;
  ASSERT_EQ(replySinks.Add(sink), S_OK);
  sink->Release();  // the collection holds it alone now, as after a successful advise

  // Starts as a kind other than the expected one, so the check below also proves that the handler
  // ran to its last line.
  SinkKind seenAfter = SinkKind::kApplication;
  owner.action = [&](EventSinkBase* self) {
    self->Unadvise();
    // The sink was the first one added and sits at index 0. Removing it drops the last reference
    // held outside the running Invoke call.
    replySinks.RemoveAt(0);
    seenAfter = self->Kind();  // still alive while the handler runs
  };
  DISPPARAMS none = NoArguments();
  // Once Invoke returns, the sink may be gone, so the checks after it read the local variable and
  // the collection but not the sink pointer.
  EXPECT_EQ(sink->Invoke(0xF002, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(seenAfter, SinkKind::kItemBulletinReply);
  EXPECT_EQ(replySinks.GetCount(), 0);
  application->Release();
}

// The reply-sink collection grows by 8 slots and reuses the slot a removed sink leaves.
TEST(EventSinks, TheReplySinkCollectionGrowsByEightAndReusesHoles) {
  RecordingOwner owner;
  CObjCollection<IDispatch> replySinks;
  std::vector<EventSinkBase*> sinks;
  for (int i = 0; i < 9; ++i) {
    sinks.push_back(ApplicationEventHandler::Create(&owner));
    ASSERT_EQ(replySinks.Add(sinks.back()), S_OK);
    // The first eight adds fit the first 8 slots; the ninth, at i = 8, raises the capacity to 16.
    EXPECT_EQ(replySinks.GetCapacity(), i < 8 ? 8 : 16);
  }
  EXPECT_EQ(replySinks.RemoveAt(3), S_OK);
  EXPECT_EQ(replySinks.RemoveAt(3), S_FALSE) << "an empty slot";
  // Capacity is 16, so the valid indexes are 0 to 15. An index past them is an error, while an
  // empty slot inside them answers S_FALSE.
  EXPECT_EQ(replySinks.RemoveAt(16), E_INVALIDARG);
  EventSinkBase* tenth = ApplicationEventHandler::Create(&owner);
  ASSERT_EQ(replySinks.Add(tenth), S_OK);
  // Slots 9 to 15 are free as well, yet the new sink must land in the hole at 3.
  EXPECT_EQ(replySinks.GetAt(3), tenth);
  EXPECT_EQ(replySinks.GetCapacity(), 16);
  tenth->Release();
  // The sink taken out of slot 3 dies here, its last reference being the test's own. The lock
  // baseline is therefore read after this loop, when 9 sinks are left: 9 added, 1 removed, 1
  // added.
  for (EventSinkBase* sink : sinks) sink->Release();
  const LONG before = AddinModule().LockCount();
  replySinks.ReleaseAll();
  EXPECT_EQ(AddinModule().LockCount(), before - 9);
}

}  // namespace
