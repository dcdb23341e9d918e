// An interface pointer released when its holder goes out of scope.
#pragma once

namespace vnshell {

template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  void** out_void() { return reinterpret_cast<void**>(&p); }
};

}  // namespace vnshell
