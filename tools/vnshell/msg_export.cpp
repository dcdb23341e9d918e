/*
 * Turns a mail subject into a file name and saves a message into a compound file. SaveAsMsgFile
 * creates the file as a transacted storage, WriteMessage lays a message over that storage and lets
 * the source copy itself in, and the commit comes last, only after the copied message was saved.
 * When a step fails once the file is created, the storage is released and the file deleted.
 */
#include "tools/vnshell/msg_export.h"

#include "platform/ole.h"
#include "platform/storage.h"
#include "tools/vnshell/held_interface.h"

namespace vnshell {
namespace {

// Transacted, so that what is written reaches the file only with the Commit in SaveAsMsgFile.
constexpr DWORD kCreateFileMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// Characters Windows refuses in file names, besides the control characters.
constexpr char16_t kRefusedInNames[] = u"<>:\"/\\|?*";
constexpr char16_t kReplacement = u'_';
constexpr const char16_t* kExtension = u".msg";
constexpr const char16_t* kUnnamed = u"message";

// What names the message in its store and nothing in a file.
const SizedSPropTagArray(5, kStoreBoundTags) = {
    5, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_STORE_SUPPORT_MASK}};

// Takes the table getter as a member pointer, so one body counts attachments and recipients alike;
// 0 also when the table does not open.
ULONG RowCount(HRESULT (STDMETHODCALLTYPE IMessage::*open)(ULONG, LPMAPITABLE*), IMessage* message) {
  Held<IMAPITable> table;
  ULONG count = 0;
  if (SUCCEEDED((message->*open)(0, &table.p))) table.p->GetRowCount(0, &count);
  return count;
}

// A message on the storage, filled from the source and saved into it (not committed).
HRESULT WriteMessage(IMessage* source, IStorage* storage, IMalloc* malloc, MsgExport* result) {
  HRESULT hr = WriteClassStg(storage, CLSID_MailMessage);
  if (FAILED(hr)) return hr;
  LPMSGSESS session = nullptr;
  if (FAILED(hr = OpenIMsgSession(malloc, MAPI_UNICODE, &session))) return hr;
  {
    // The inner block releases this message before CloseIMsgSession ends the session it was opened
    // in.
    Held<IMessage> file;
    hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, storage,
                        nullptr, 0, MAPI_UNICODE, &file.p);
    LPSPropProblemArray problems = nullptr;
    if (SUCCEEDED(hr))
      hr = source->CopyTo(0, nullptr,
                          reinterpret_cast<LPSPropTagArray>(
                              const_cast<SPropTagArray*>(reinterpret_cast<const SPropTagArray*>(&kStoreBoundTags))),
                          0, nullptr, &IID_IMessage, file.p, 0, &problems);
    if (problems != nullptr) MAPIFreeBuffer(problems);
    if (SUCCEEDED(hr)) hr = file.p->SaveChanges(0);
    if (SUCCEEDED(hr)) {
      result->attachments = RowCount(&IMessage::GetAttachmentTable, file.p);
      result->recipients = RowCount(&IMessage::GetRecipientTable, file.p);
    }
  }
  CloseIMsgSession(session);
  return hr;
}

}  // namespace

// "Re: a/b." becomes "Re_ a_b.msg": colon and slash replaced, the last dot dropped. A subject of
// ".." is trimmed to nothing and becomes "message.msg".
std::u16string MsgFileName(const std::u16string& subject) {
  std::u16string stem;
  for (char16_t c : subject) {
    if (stem.size() >= kLongestFileStem) break;
    const bool refused = c < 0x20 || std::u16string_view(kRefusedInNames).find(c) != std::u16string_view::npos;
    stem += refused ? kReplacement : c;
  }
  // Windows drops trailing dots and blanks; leading dots would make ".." or a hidden file.
  while (!stem.empty() && (stem.back() == u'.' || stem.back() == u' ')) stem.pop_back();
  size_t first = 0;
  while (first < stem.size() && (stem[first] == u'.' || stem[first] == u' ')) ++first;
  stem.erase(0, first);
  return (stem.empty() ? std::u16string(kUnnamed) : stem) + kExtension;
}

HRESULT SaveAsMsgFile(IMessage* message, const std::u16string& windowsPath, MsgExport* result) {
  *result = MsgExport{};
  Held<IMalloc> malloc;
  HRESULT hr = CoGetMalloc(MEMCTX_TASK, &malloc.p);
  if (FAILED(hr)) return hr;
  IStorage* storage = nullptr;
  if (FAILED(hr = StgCreateDocfile(windowsPath.c_str(), kCreateFileMode, 0, &storage))) return hr;
  hr = WriteMessage(message, storage, malloc.p, result);
  if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
  // Released before the delete below, as the storage holds the file open with exclusive sharing.
  storage->Release();
  // No half-written file is left behind.
  if (FAILED(hr)) DeleteFileW(windowsPath.c_str());
  return hr;
}

}  // namespace vnshell
