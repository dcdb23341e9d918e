/*
 * Tests events sent from a source object to its connected sinks. The source exposes one
 * ConnectionPoint through a ConnectionPointList; sinks connect with Advise, and FireItemAdded
 * packs a name and a by-reference cancel flag that FireDispatch delivers to each sink's
 * InvokeMember. Sinks record what they receive and may write the flag, so both delivery and the
 * way back can be observed. Reference counts at the end show that source, point and sinks let go
 * of one another.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com_test_objects.h"
#include "platform/ole.h"

namespace {

// The event dispinterface of the test source.
constexpr IID DIID_TestEvents = {0x5A1E0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr DISPID kItemAdded = 1;

const vnp::DispatchMember kSinkMembers[] = {{u"ItemAdded", kItemAdded}};
const vnp::DispatchMembers kSinkTable(kSinkMembers);

// ItemAdded(name, ByRef cancel): records the name; the second sink cancels.
class EventSink final : public ole_test::TestObject<vnp::DispatchImpl<IDispatch>> {
 public:
  // TestObject answers DIID_TestEvents with this IDispatch implementation, which lets the
  // connection point accept the sink; AnswersAlso adds plain IDispatch.
  explicit EventSink(bool cancels) : TestObject(DIID_TestEvents, kSinkTable), cancels_(cancels) {}
  std::vector<std::u16string> received;

 private:
  bool AnswersAlso(REFIID riid) const override { return IsEqualIID(riid, IID_IDispatch); }
  HRESULT InvokeMember(DISPID, vnp::DispatchCall& call) override {
    BSTR name = nullptr;
    HRESULT hr = call.GetString(0, &name);
    if (FAILED(hr)) return hr;
    // Taking the length from the BSTR, not from a terminator, keeps embedded nulls. The string
    // belongs to the sink and is freed next.
    received.emplace_back(name, SysStringLen(name));
    SysFreeString(name);
    // Argument 1 is the reference to the cancel variable in FireItemAdded, so this write is
    // visible there once the event returns.
    return cancels_ ? call.SetByRefBool(1, true) : S_OK;
  }
  bool cancels_;
};

class EventSource final : public ole_test::TestObject<IConnectionPointContainer> {
 public:
  // points_ keeps the address of events. The member events is declared first, so it is constructed
  // before points_ and destroyed after it; keep that order.
  EventSource() : TestObject(IID_IConnectionPointContainer) { points_.Add(&events); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) override {
    return points_.EnumConnectionPoints(enumerator);
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    return points_.FindConnectionPoint(riid, point);
  }
  vnp::ConnectionPoint events{this, DIID_TestEvents};

 private:
  vnp::ConnectionPointList points_;
};

// Fires ItemAdded(name, ByRef cancel) and returns cancel.
bool FireItemAdded(EventSource* source, const char16_t* name) {
  // Starts false, so a true result means that some sink wrote it.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // The arguments stand in declared order, name at 0 and cancel at 1, just as the sinks index
  // them.
  VARIANT args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(name);
  VariantInit(&args[1]);
  args[1].vt = VT_BOOL | VT_BYREF;
  args[1].pboolVal = &cancel;
  EXPECT_EQ(source->events.FireDispatch(kItemAdded, args, 2), S_OK);
  // Only the string is owned here; args[1] merely points at the local cancel.
  VariantClear(&args[0]);
  return cancel == VARIANT_TRUE;
}

TEST(ConnectionPoints, EventsReachEverySinkUntilItUnadvises) {
  auto* source = new EventSource;
  auto* listener = new EventSink(false);
  auto* canceller = new EventSink(true);

  IConnectionPoint* point = nullptr;
  ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, &point), S_OK);
  EXPECT_EQ(source->References(), 2u);  // the point counts for its owner
  DWORD listenerCookie = 0, cancellerCookie = 0;
  ASSERT_EQ(point->Advise(listener, &listenerCookie), S_OK);
  ASSERT_EQ(point->Advise(canceller, &cancellerCookie), S_OK);
  EXPECT_NE(listenerCookie, 0u);
  EXPECT_NE(listenerCookie, cancellerCookie);
  EXPECT_EQ(listener->References(), 2u);

  EXPECT_TRUE(FireItemAdded(source, u"first"));
  EXPECT_EQ(listener->received, std::vector<std::u16string>{u"first"});
  EXPECT_EQ(canceller->received, std::vector<std::u16string>{u"first"});

  IEnumConnections* connections = nullptr;
  ASSERT_EQ(point->EnumConnections(&connections), S_OK);
  CONNECTDATA data[3];
  ULONG fetched = 0;
  // Three are asked for and two exist, so the result is S_FALSE although two entries are filled.
  // Each carries a reference that has to be released.
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, listenerCookie);
  data[0].pUnk->Release();
  data[1].pUnk->Release();
  connections->Release();

  ASSERT_EQ(point->Unadvise(cancellerCookie), S_OK);
  EXPECT_EQ(point->Unadvise(cancellerCookie), CONNECT_E_NOCONNECTION);
  // With the canceller gone nobody writes the flag: the listener now has two names, the canceller
  // still one.
  EXPECT_FALSE(FireItemAdded(source, u"second"));
  EXPECT_EQ(listener->received.size(), 2u);
  EXPECT_EQ(canceller->received.size(), 1u);

  EXPECT_EQ(canceller->Release(), 0u);
  // The point holds a reference on its source, so it has to go first for the source's count to
  // reach zero.
  point->Release();
  EXPECT_EQ(source->Release(), 0u);  // the point's remaining sink is let go with its owner
  EXPECT_EQ(listener->Release(), 0u);
}

TEST(ConnectionPoints, SinksWithoutTheEventInterfaceAndUnknownInterfacesAreRefused) {
  auto* source = new EventSource;
  auto* other = new ole_test::TestObject<IUnknown>(IID_IUnknown);
  // Starts non-zero so that the later check proves a refused Advise clears it.
  DWORD cookie = 7;
  EXPECT_EQ(source->events.Advise(other, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(source->events.Advise(nullptr, &cookie), E_POINTER);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(source->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);

  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(source->EnumConnectionPoints(&points), S_OK);
  // The count pointer may be null when a single element is requested.
  ASSERT_EQ(points->Next(1, &point, nullptr), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_TestEvents);
  point->Release();
  EXPECT_EQ(points->Next(1, &point, nullptr), S_FALSE);
  points->Release();
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(source->Release(), 0u);
}

}  // namespace
