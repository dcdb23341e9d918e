// Messages on structured storage: standalone IMessage objects kept in an IStorage in the
// .msg layout (the message-on-storage library). A session groups the messages opened in it;
// closing the session makes them unusable (their calls answer MAPI_E_INVALID_OBJECT) while
// callers still hold them.
#pragma once

#include "platform/mapi/base/interfaces.h"
#include "platform/ole/storage_interfaces.h"

struct _MSGSESS;
typedef _MSGSESS* LPMSGSESS;

// Called once when the message's last reference is released, after its storage reference
// is dropped.
typedef void(STDAPICALLTYPE MSGCALLRELEASE)(ULONG ulCallerData, LPMESSAGE lpMessage);

// OpenIMsgOnIStg: SaveChanges writes the storage but leaves its Commit to the caller.
constexpr ULONG IMSG_NO_ISTG_COMMIT = 0x00000001;

// Class identifier of a message file's root storage (written with WriteClassStg).
inline constexpr CLSID CLSID_MailMessage = vnp::StandardGuid(0x00020D0B);

// ulFlags: 0 or MAPI_UNICODE. lpMalloc is held by the session.
extern "C" SCODE OpenIMsgSession(LPMALLOC lpMalloc, ULONG ulFlags, LPMSGSESS* lppMsgSess);
extern "C" void CloseIMsgSession(LPMSGSESS lpMsgSess);

// Opens the message held in lpStg, or a new empty message when the storage is empty.
// lpMapiSup (an IMAPISupport, optional) is held by the message. ulFlags: MAPI_UNICODE,
// IMSG_NO_ISTG_COMMIT. A storage that holds other elements but no message, or a message
// whose streams disagree with its layout, gives MAPI_E_CORRUPT_DATA.
extern "C" SCODE OpenIMsgOnIStg(LPMSGSESS lpMsgSess, LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore,
                                LPFREEBUFFER lpFreeBuffer, LPMALLOC lpMalloc, LPVOID lpMapiSup, LPSTORAGE lpStg,
                                MSGCALLRELEASE* lpfMsgCallRelease, ULONG ulCallerData, ULONG ulFlags,
                                LPMESSAGE* lppMsg);
