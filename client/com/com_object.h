// The base of the client's COM objects: a thread-safe reference count, QueryInterface over
// the interfaces the object lists, and IDispatch without type information (the client's
// objects are called through their vtables; late binding answers DISP_E_MEMBERNOTFOUND
// unless an object lists members).
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/ole.h"

namespace vnclient::com {

// The primary interface's base: IDispatch without type information for dispatch interfaces
// (members listed by the object, none by default), the interface itself otherwise.
template <class Primary, bool = std::is_base_of_v<IDispatch, Primary>>
class ComBase : public vnp::DispatchImpl<Primary> {
 public:
  ComBase() : vnp::DispatchImpl<Primary>(NoMembers()) {}
  explicit ComBase(const vnp::DispatchMembers& members) : vnp::DispatchImpl<Primary>(members) {}

 protected:
  HRESULT InvokeMember(DISPID, vnp::DispatchCall&) override { return DISP_E_MEMBERNOTFOUND; }

 private:
  static const vnp::DispatchMembers& NoMembers() {
    static const vnp::DispatchMembers members(nullptr, 0);
    return members;
  }
};

template <class Primary>
class ComBase<Primary, false> : public Primary {};

// Interfaces: the object's interfaces, the first one its primary (the IUnknown and
// IDispatch it hands out). Derived classes are created with New and live until released.
template <class Derived, class Primary, class... Others>
class ComObject : public ComBase<Primary>, public Others... {
 public:
  ComObject() = default;
  explicit ComObject(const vnp::DispatchMembers& members) : ComBase<Primary>(members) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Derived::kPrimaryIid) ||
        (std::is_base_of_v<IDispatch, Primary> && IsEqualIID(riid, IID_IDispatch))) {
      *object = static_cast<Primary*>(this);
    } else if (!FindOther<Others...>(riid, object)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // A new object with one reference, as its primary interface.
  template <class... Args>
  static Primary* New(Args&&... args) {
    return static_cast<Primary*>(new Derived(std::forward<Args>(args)...));
  }

 private:
  template <class... Rest>
  bool FindOther(REFIID, void**) requires(sizeof...(Rest) == 0) {
    return false;
  }
  template <class First, class... Rest>
  bool FindOther(REFIID riid, void** object) {
    if (IsEqualIID(riid, Derived::template IidOf<First>())) {
      *object = static_cast<First*>(this);
      return true;
    }
    return FindOther<Rest...>(riid, object);
  }

  std::atomic<ULONG> references_{1};
};

// Releases an interface pointer when it goes out of scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // takes the reference
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  static Ref AddRefOf(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Ref();
    return &p_;
  }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// Out-parameter helper: hands the caller one more reference of p (null allowed).
template <class T>
HRESULT HandOut(T* p, T** out) {
  if (out == nullptr) return E_POINTER;
  *out = p;
  if (p) p->AddRef();
  return S_OK;
}

}  // namespace vnclient::com
