// The base of every COM object the system implements itself: a reference count and an object
// lock, re-entrant on its owning thread, under which the count changes. The lock is a
// critical section rather than a kernel mutex: every AddRef and Release takes it, and a
// kernel wait goes through the process-wide dispatcher lock and wakes every waiting thread.
// MyIUnknownImpl<I> implements IUnknown for the interface I; the 2 and 3 forms accept one or
// two further interface identifiers; MyIDispatchEventSinkImpl is the base of event sinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/ole/dispatch.h"
#include "platform/ole/unknown.h"
#include "platform/win32/kernel/sync.h"

class MyCOMRoot {
 public:
  MyCOMRoot(const MyCOMRoot&) = delete;
  MyCOMRoot& operator=(const MyCOMRoot&) = delete;

  // Waits without limit for the object lock; answers the new lock depth.
  virtual LONG Lock();
  // 0 when the calling thread does not hold the lock; else lowers the depth, releases the
  // lock once and answers 1.
  virtual BOOL Unlock();
  // Waits until no other thread waits for or holds the object lock, then deletes it.
  virtual ~MyCOMRoot();

 protected:
  // Raises the module's object count; the reference count starts at 0.
  MyCOMRoot();

  // Stores the interface pointer for an accepted identifier and answers 1; else 0.
  virtual int IsInterface(REFIID riid, void** object) = 0;

  // The lock protocol of QueryInterface, AddRef and Release (not overridable).
  LONG AcquireObjectLock();
  BOOL ReleaseObjectLock();

  // S_OK with a new reference when IsInterface accepts; E_NOINTERFACE (out pointer untouched)
  // once the count has reached 0; S_FALSE when the identifier is not accepted.
  HRESULT QueryAcceptedInterface(REFIID riid, void** object);
  // The new count; 0, with the count left at 0, once the object is being destroyed.
  ULONG AddReference();
  // Destroys the object, after the lock is released, when the count reaches 0.
  ULONG ReleaseReference();

  LONG refCount_ = 0;
  LONG lockDepth_ = 0;  // changed only by the thread that holds the lock
  CRITICAL_SECTION objectLock_;

 private:
  void WaitForOtherLockUsers();

  std::atomic<DWORD> owner_{0};  // thread id of the holder, 0 when free
  std::atomic<LONG> users_{0};   // acquisitions waiting or held, by every thread
  std::mutex usersMutex_;        // guards the count's fall and its signal
  std::condition_variable usersLeft_;
};

template <typename I>
class MyIUnknownImpl : public MyCOMRoot, public I {
 public:
  MyIUnknownImpl() { refCount_ = 1; }  // the creator holds the first reference

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    const HRESULT result = QueryAcceptedInterface(riid, object);
    if (result != S_FALSE) return result;
    *object = nullptr;
    return QueryOtherInterface(riid, object);
  }
  ULONG AddRef() override { return AddReference(); }
  ULONG Release() override { return ReleaseReference(); }

 protected:
  int IsInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown)) return 0;
    *object = static_cast<I*>(this);
    return 1;
  }
  // Further interfaces of a concrete class, which counts its own reference.
  virtual HRESULT QueryOtherInterface(REFIID, void**) { return E_NOINTERFACE; }
};

template <typename I, const IID& Iid>
class MyIUnknownImpl2 : public MyIUnknownImpl<I> {
 protected:
  int IsInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, Iid)) return MyIUnknownImpl<I>::IsInterface(riid, object);
    *object = static_cast<I*>(this);
    return 1;
  }
};

// I derives from I2; both identifiers answer the object's I side.
template <typename I, const IID& Iid, typename I2, const IID& Iid2>
class MyIUnknownImpl3 : public MyIUnknownImpl2<I, Iid> {
 protected:
  int IsInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, Iid2)) return MyIUnknownImpl2<I, Iid>::IsInterface(riid, object);
    *object = static_cast<I2*>(static_cast<I*>(this));
    return 1;
  }
};

// An IDispatch event sink: answers IUnknown, IDispatch and its dispatch interface Diid.
template <typename I, const IID& Diid>
class MyIDispatchEventSinkImpl : public MyCOMRoot, public I {
 public:
  MyIDispatchEventSinkImpl() { refCount_ = 1; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    const HRESULT result = QueryAcceptedInterface(riid, object);
    if (result != S_FALSE) return result;
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddReference(); }
  ULONG Release() override { return ReleaseReference(); }

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  int IsInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, Diid)) {
      return 0;
    }
    *object = static_cast<I*>(this);
    return 1;
  }
};
