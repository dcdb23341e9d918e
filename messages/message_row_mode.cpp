#include "messages/message_row_mode.h"

#include <cstdint>

#include "platform/win32/kernel/threads.h"

namespace {

// The depth lives in a TLS slot rather than in a thread_local variable: this code runs inside
// a library that is loaded and freed at run time, and a library's own thread-local block does
// not outlive it in the threads that touched it. The slot is given back when the library goes.
class RowModeSlot {
 public:
  RowModeSlot() : index_(TlsAlloc()) {}
  ~RowModeSlot() {
    if (index_ != TLS_OUT_OF_INDEXES) TlsFree(index_);
  }
  RowModeSlot(const RowModeSlot&) = delete;
  RowModeSlot& operator=(const RowModeSlot&) = delete;

  intptr_t Depth() const {
    return index_ == TLS_OUT_OF_INDEXES ? 0 : reinterpret_cast<intptr_t>(TlsGetValue(index_));
  }
  void SetDepth(intptr_t depth) const {
    if (index_ != TLS_OUT_OF_INDEXES) TlsSetValue(index_, reinterpret_cast<LPVOID>(depth));
  }

 private:
  DWORD index_;
};

const RowModeSlot& Slot() {
  static const RowModeSlot slot;
  return slot;
}

}  // namespace

MessageRowModeScope::MessageRowModeScope() { Slot().SetDepth(Slot().Depth() + 1); }
MessageRowModeScope::~MessageRowModeScope() { Slot().SetDepth(Slot().Depth() - 1); }

bool IsMessageRowMode() { return Slot().Depth() > 0; }
