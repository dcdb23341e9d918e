// Connection points embedded in their owners: sinks by cookie, events to every sink, and
// the enumerators over connections and points.
#include "platform/ole/connection_point_helper.h"

#include <mutex>
#include <utility>

#include "ole/ref_counted.h"

namespace vnp {

// The mutex guards the connections and the cookie counter. Calls into sinks that could run their
// code at length or destroy them are kept outside it where possible.
struct ConnectionPoint::State {
  mutable std::mutex mutex;
  std::vector<CONNECTDATA> connections;  // each sink held once, as its event interface
  DWORD nextCookie = 1;
};

namespace {

// A snapshot enumerator over items the enumerator holds references to.
template <class Interface, class Item>
class SnapshotEnumerator final : public RefCounted<Interface> {
 public:
  // Takes over one reference per item, which the caller must already have added; the destructor
  // gives them back.
  SnapshotEnumerator(REFIID iid, std::vector<Item> items) : iid_(iid), items_(std::move(items)) {}
  ~SnapshotEnumerator() {
    for (Item& item : items_) ReleaseItem(item);
  }

  // With three items, Next(2) gives two and S_OK, and a second Next(2) gives one and S_FALSE.
  // `fetched` may be null only when at most one item is asked for, as the result code then tells
  // the count.
  HRESULT Next(ULONG count, Item* elements, ULONG* fetched) override {
    if (elements == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && position_ < items_.size(); ++given, ++position_) {
      elements[given] = items_[position_];
      // The caller gets its own reference to each item, independent of the enumerator's.
      AddRefItem(elements[given]);
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const size_t left = items_.size() - position_;
    // Stops at the end: at position 2 of 3, Skip(5) moves to 3 and returns S_FALSE.
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** copy) override {
    if (copy == nullptr) return E_POINTER;
    // The clone's destructor releases every item once more, so each needs another reference before
    // the vector is copied. The clone goes on from the same position.
    for (Item& item : items_) AddRefItem(item);
    auto* clone = new SnapshotEnumerator(iid_, items_);
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
  }

 private:
  bool Answers(REFIID riid) const override { return IsEqualIID(riid, iid_); }
  // The overloads let the template count references for both item types; a CONNECTDATA counts
  // through its sink.
  static void AddRefItem(CONNECTDATA& item) { item.pUnk->AddRef(); }
  static void ReleaseItem(CONNECTDATA& item) { item.pUnk->Release(); }
  static void AddRefItem(IConnectionPoint* item) { item->AddRef(); }
  static void ReleaseItem(IConnectionPoint* item) { item->Release(); }

  IID iid_;
  std::vector<Item> items_;
  size_t position_ = 0;
};

using ConnectionEnumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA>;
using PointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

// `owner` is not AddRef'd: the point lives inside it, and a reference of its own would keep the
// owner alive forever.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* owner, REFIID eventInterface)
    : owner_(owner), eventInterface_(eventInterface), state_(new State) {}

ConnectionPoint::~ConnectionPoint() {
  for (CONNECTDATA& connection : state_->connections) connection.pUnk->Release();
  delete state_;
}

// Only the point's own interfaces are answered; the owner is reached through
// GetConnectionPointContainer.
HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The point has no count of its own. A reference to it is a reference to the owner, so the owner
// can't go away while a client holds the point.
ULONG ConnectionPoint::AddRef() { return owner_->AddRef(); }

ULONG ConnectionPoint::Release() { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = eventInterface_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  owner_->AddRef();
  *container = owner_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  IUnknown* events = nullptr;
  // Asked before the mutex is taken, since this runs the sink's code. The reference it returns
  // becomes the connection's, so no further AddRef is needed.
  if (FAILED(sink->QueryInterface(eventInterface_, reinterpret_cast<void**>(&events))) || events == nullptr) {
    return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  *cookie = state_->nextCookie++;
  if (state_->nextCookie == 0) state_->nextCookie = 1;  // 0 is never a cookie
  // Duplicates are not looked for: a sink advised twice has two cookies and receives each event
  // twice until one is withdrawn.
  state_->connections.push_back({events, *cookie});
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<CONNECTDATA>& connections = state_->connections;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->dwCookie == cookie) {
        sink = it->pUnk;
        connections.erase(it);
        break;
      }
    }
  }
  // Reached for an unknown cookie, one already withdrawn, and 0, which Advise never hands out.
  if (sink == nullptr) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink's destructor may call back
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  std::vector<CONNECTDATA> connections;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    connections = state_->connections;
    // Counted under the lock, so an Unadvise on another thread can't destroy a sink between the
    // copy and its AddRef.
    for (CONNECTDATA& connection : connections) connection.pUnk->AddRef();
  }
  *enumerator = new ConnectionEnumerator(IID_IEnumConnections, std::move(connections));
  return S_OK;
}

// The caller must release each returned sink. With the copy in hand, sinks can be called without
// holding the mutex.
std::vector<IUnknown*> ConnectionPoint::SnapshotSinks() const {
  std::vector<IUnknown*> sinks;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Reserved before the first AddRef, so no push_back has to allocate, and possibly throw, with
  // references already taken.
  sinks.reserve(state_->connections.size());
  for (const CONNECTDATA& connection : state_->connections) {
    connection.pUnk->AddRef();
    sinks.push_back(connection.pUnk);
  }
  return sinks;
}

size_t ConnectionPoint::SinkCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connections.size();
}

// Sends one event to the sinks and returns the first failure, or S_OK. The arguments stay the
// caller's: the copies are never cleared here.
HRESULT ConnectionPoint::FireDispatch(DISPID member, VARIANT* arguments, UINT argumentCount) {
  if (argumentCount > 0 && arguments == nullptr) return E_INVALIDARG;
  // rgvarg holds the arguments last first; shallow copies keep by-reference arguments
  // pointing at the caller's storage, so sinks answer through them.
  std::vector<VARIANT> reversed(argumentCount);
  // Arguments a, b, c become c, b, a.
  for (UINT i = 0; i < argumentCount; ++i) reversed[i] = arguments[argumentCount - 1 - i];
  HRESULT first = S_OK;
  ForEachSink([&](IUnknown* sink) {
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, argumentCount, 0};
    // The event interface of a dispatch sink is a dispinterface: an IDispatch vtable.
    auto* events = static_cast<IDispatch*>(sink);
    UINT argumentError = 0;
    HRESULT hr = events->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argumentError);
    // A failing sink doesn't stop the others: results S_OK, E_FAIL, E_POINTER call all three and
    // return E_FAIL.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  });
  return first;
}

// Stores the pointer without a reference, so the point must outlive the list.
void ConnectionPointList::Add(ConnectionPoint* point) {
  if (point != nullptr) points_.push_back(point);
}

HRESULT ConnectionPointList::FindConnectionPoint(REFIID riid, IConnectionPoint** point) const {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  for (ConnectionPoint* candidate : points_) {
    if (IsEqualIID(candidate->EventInterface(), riid)) {
      // Counts on the point's owner, through ConnectionPoint::AddRef.
      candidate->AddRef();
      *point = candidate;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPointList::EnumConnectionPoints(IEnumConnectionPoints** enumerator) const {
  if (enumerator == nullptr) return E_POINTER;
  std::vector<IConnectionPoint*> points(points_.begin(), points_.end());
  // One reference per point, each landing on the point's owner: three points of one owner add
  // three to its count, and the enumerator keeps it alive until released.
  for (IConnectionPoint* point : points) point->AddRef();
  *enumerator = new PointEnumerator(IID_IEnumConnectionPoints, std::move(points));
  return S_OK;
}

}  // namespace vnp
