// A mail saved as a .msg file (a compound file with the message on its storage), as the
// upload's backups and the message files users drop are.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/mapi/msg/message_on_storage.h"
#include "platform/storage.h"

namespace testfiles {

// Makes the message an "IPM.Note" with the subject.
inline void SetMail(IMessage* message, const std::u16string& subject) {
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
  values[1].ulPropTag = PR_MESSAGE_CLASS_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  EXPECT_EQ(message->SetProps(2, values, nullptr), S_OK);
}

// Writes (or replaces) `path` with an "IPM.Note" whose subject is `subject`.
inline void WriteMailMessageFile(const std::u16string& path, const std::u16string& subject) {
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage), S_OK);
  LPMALLOC malloc = nullptr;
  CoGetMalloc(1, &malloc);
  LPMSGSESS session = nullptr;
  ASSERT_EQ(OpenIMsgSession(malloc, 0, &session), S_OK);
  LPMESSAGE message = nullptr;
  ASSERT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, storage,
                           nullptr, 0, MAPI_UNICODE, &message),
            S_OK);
  SetMail(message, subject);
  EXPECT_EQ(message->SaveChanges(0), S_OK);
  message->Release();
  EXPECT_EQ(storage->Commit(0), S_OK);
  storage->Release();
  CloseIMsgSession(session);
  malloc->Release();
}

}  // namespace testfiles
