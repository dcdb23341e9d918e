// CoInitialize(Ex)/CoUninitialize: per-thread initialisation counts and apartment models.
// Objects are not marshalled between apartments; the count only decides what COM answers.
#include "ole/apartments.h"

#include <atomic>

#include "platform/ole/com.h"

namespace {

struct ThreadApartment {
  ULONG initCount = 0;
  DWORD model = COINIT_MULTITHREADED;
};

thread_local ThreadApartment t_apartment;
// Threads currently in the multithreaded apartment.
std::atomic<ULONG> g_multithreadedThreads{0};

constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  const DWORD model = coInit & kModelMask;
  ThreadApartment& apartment = t_apartment;
  if (apartment.initCount > 0) {
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.initCount;
    return S_FALSE;
  }
  apartment.model = model;
  apartment.initCount = 1;
  if (model == COINIT_MULTITHREADED) ++g_multithreadedThreads;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  if (apartment.initCount == 0) return;
  if (--apartment.initCount == 0 && apartment.model == COINIT_MULTITHREADED) --g_multithreadedThreads;
}

namespace vnp {

bool IsComUsableOnThisThread() { return t_apartment.initCount > 0 || g_multithreadedThreads.load() > 0; }

}  // namespace vnp
