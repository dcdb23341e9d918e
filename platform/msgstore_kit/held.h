// A COM reference released at scope end, for the kit's and its providers' short-lived objects
// (profile sections, provider tables).
#pragma once

namespace msgstorekit {

template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace msgstorekit
