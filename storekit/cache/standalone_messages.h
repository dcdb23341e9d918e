// Standalone MAPI messages, not objects of any store, through the message-on-storage
// library: the store's IMsg session (MAPIMsgSession) and the IMessage objects that own the
// message together with the storage (and lock bytes) under it, so that one Release frees
// everything: MAPIMessage on a ".msg" file, MAPIMessageOnLockBytes on global memory.
#pragma once

#include "platform/mapi.h"
#include "platform/storage.h"
#include "support/com_object_base.h"

class MAPICacheStore;

// The library call that opens a message on a storage; tests put in a library that refuses
// MAPI_UNICODE.
using OpenIMsgOnIStgRoutine = SCODE (*)(LPMSGSESS, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER, LPMALLOC, LPVOID,
                                        LPSTORAGE, MSGCALLRELEASE*, ULONG, ULONG, LPMESSAGE*);

// The IMsg session of a store, embedded in the store object: open from its logon to its
// clean-up.
struct MAPIMsgSession {
  LPMSGSESS session = nullptr;
  MAPICacheStore* store = nullptr;  // not held
  OpenIMsgOnIStgRoutine openMessageOnStorage = OpenIMsgOnIStg;

  // Records the store and opens the session on the store's IMalloc, else on the COM task
  // allocator (E_UNEXPECTED when there is none). OpenIMsgSession's result.
  HRESULT Open(MAPICacheStore* owner);
  void Close();

  // A message on the storage (new when the storage is empty), with the store's allocators
  // and support object, else MAPI's own and none. Asked with MAPI_UNICODE first; a library
  // that answers MAPI_E_UNKNOWN_FLAGS or MAPI_E_BAD_CHARWIDTH is asked once more without.
  HRESULT OpenMessageOnStorage(IStorage* storage, IMessage** message);
  // A new empty message on a new compound file in global memory.
  HRESULT CreateMessageOnMemory(IMessage** message);
  // The message held in a compound-file image; the block belongs to the message from here
  // on. MAPI_E_NOT_FOUND when the block holds no compound file. Mode 0 opens it for reading;
  // a storage mode with write access opens it for changes.
  HRESULT OpenMessageOnMemory(HGLOBAL memory, IMessage** message, DWORD mode = 0);
  // A new ".msg" file carrying the class identifier of mail messages.
  HRESULT CreateMessageFile(const WCHAR* path, IMessage** message);
  // A ".msg" file opened for reading.
  HRESULT OpenMessageFile(const WCHAR* path, IMessage** message);

 private:
  HRESULT WrapMessageOn(HRESULT made, IStorage* storage, ILockBytes* lockBytes, IMessage** message);
};

// An IMessage that forwards every call to the message it owns and answers IID_IStorage from
// the storage under it.
class MAPIMessage : public MyIUnknownImpl<IMessage> {
 public:
  // Takes its own references.
  MAPIMessage(IMessage* message, IStorage* storage);

  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT SaveChanges(ULONG ulFlags) override;
  HRESULT GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                   LPSPropValue* lppPropArray) override;
  HRESULT GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override;
  HRESULT OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                       LPUNKNOWN* lppUnk) override;
  HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) override;
  HRESULT DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override;
  HRESULT CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
                 LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                 LPSPropProblemArray* lppProblems) override;
  HRESULT CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                    LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override;
  HRESULT GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG* lpcPropNames,
                          LPMAPINAMEID** lpppPropNames) override;
  HRESULT GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                          LPSPropTagArray* lppPropTags) override;
  HRESULT GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) override;
  HRESULT CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) override;
  HRESULT DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
  HRESULT GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
  HRESULT SubmitMessage(ULONG ulFlags) override;
  HRESULT SetReadFlag(ULONG ulFlags) override;

 protected:
  // Releases the message first, then the storage.
  ~MAPIMessage() override;
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;
  // Releases the message, then the storage (once).
  void ReleaseInner();

  IMessage* message_;
  IStorage* storage_;
};

// A MAPIMessage on global memory; it also answers IID_ILockBytes with the lock bytes.
class MAPIMessageOnLockBytes : public MAPIMessage {
 public:
  MAPIMessageOnLockBytes(IMessage* message, IStorage* storage, ILockBytes* lockBytes);

 protected:
  ~MAPIMessageOnLockBytes() override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  ILockBytes* lockBytes_;
};
