// The message-on-storage library's entry points: sessions and OpenIMsgOnIStg.
#include "platform/mapi/msg/message_on_storage.h"

#include <new>

#include "mapi/msg/msg_file.h"
#include "mapi/msg/msg_message.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"

namespace vn::msg {

// Opens and closes sessions and ties each open file to its session. A session lists its MsgFile
// objects by plain pointer and each file points back, with neither keeping the other alive. A file
// enters the list when constructed and leaves it when destroyed, while CloseIMsgSession detaches
// those still open. The lock guarding both directions is one for the whole process and not a
// session member, because a file's destructor takes it before knowing whether its session still
// exists. It is not recursive.
std::mutex& SessionMembershipLock() {
  static std::mutex lock;
  return lock;
}

MsgFile::MsgFile(_MSGSESS* session, LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore,
                 LPFREEBUFFER freeBuffer, LPMALLOC malloc, IMAPISupport* support, ULONG flags)
    : allocateBuffer(allocateBuffer),
      allocateMore(allocateMore),
      freeBuffer(freeBuffer),
      flags(flags),
      session_(session),
      malloc_(malloc),
      support_(support) {
  if (malloc_ != nullptr) malloc_->AddRef();
  if (support_ != nullptr) support_->AddRef();
  std::lock_guard<std::mutex> guard(SessionMembershipLock());
  session_->files.insert(this);
}

MsgFile::~MsgFile() {
  {
    std::lock_guard<std::mutex> guard(SessionMembershipLock());
    // session_ is null once the session was closed, and the _MSGSESS it pointed to may already be
    // deleted.
    if (session_ != nullptr) session_->files.erase(this);
  }
  if (support_ != nullptr) support_->Release();
  if (malloc_ != nullptr) malloc_->Release();
}

// Runs with SessionMembershipLock held, so it must not take that lock. It also leaves the
// session's set alone, because the caller is iterating over it.
void MsgFile::Close() {
  session_ = nullptr;
  closed_ = true;
}

}  // namespace vn::msg

extern "C" SCODE OpenIMsgSession(LPMALLOC lpMalloc, ULONG ulFlags, LPMSGSESS* lppMsgSess) {
  if (lppMsgSess == nullptr || lpMalloc == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppMsgSess = nullptr;
  if (ulFlags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  auto* session = new (std::nothrow) _MSGSESS;
  if (session == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  session->malloc = lpMalloc;
  // Balanced by the Release in CloseIMsgSession.
  session->malloc->AddRef();
  session->flags = ulFlags;
  *lppMsgSess = session;
  return S_OK;
}

extern "C" void CloseIMsgSession(LPMSGSESS lpMsgSess) {
  if (lpMsgSess == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(vn::msg::SessionMembershipLock());
    // Files can outlive the session while messages still hold them, so they are only detached.
    // This must come before the delete, or their destructors would reach into freed memory.
    for (vn::msg::MsgFile* file : lpMsgSess->files) file->Close();
    lpMsgSess->files.clear();
  }
  lpMsgSess->malloc->Release();
  delete lpMsgSess;
}

extern "C" SCODE OpenIMsgOnIStg(LPMSGSESS lpMsgSess, LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore,
                                LPFREEBUFFER lpFreeBuffer, LPMALLOC lpMalloc, LPVOID lpMapiSup, LPSTORAGE lpStg,
                                MSGCALLRELEASE* lpfMsgCallRelease, ULONG ulCallerData, ULONG ulFlags,
                                LPMESSAGE* lppMsg) {
  if (lppMsg == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppMsg = nullptr;
  // The support object, the release callback and its caller data may be absent and are not
  // checked.
  if (lpMsgSess == nullptr || lpAllocateBuffer == nullptr || lpAllocateMore == nullptr || lpFreeBuffer == nullptr ||
      lpMalloc == nullptr || lpStg == nullptr) {
    return MAPI_E_INVALID_PARAMETER;
  }
  if (ulFlags & ~(MAPI_UNICODE | IMSG_NO_ISTG_COMMIT)) return MAPI_E_UNKNOWN_FLAGS;
  vn::msg::MsgFilePtr file;
  try {
    // make_shared reports lack of memory by throwing, and the exception must not leave a C entry
    // point.
    file = std::make_shared<vn::msg::MsgFile>(lpMsgSess, lpAllocateBuffer, lpAllocateMore, lpFreeBuffer, lpMalloc,
                                              static_cast<IMAPISupport*>(lpMapiSup), ulFlags);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // The local reference moves into OpenTop. Once the last reference is dropped, the file's
  // destructor takes it off the session's list.
  return vn::msg::MsgMessage::OpenTop(std::move(file), lpStg, lpfMsgCallRelease, ulCallerData, lppMsg);
}
