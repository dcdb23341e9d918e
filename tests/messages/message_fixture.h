// The message tests' store: the folder tests' store (a real object cache in a scratch
// machine, open lists, a counted store lock) with a local folder to hold messages, and
// helpers that make, reopen and read messages.
#pragma once

#include "messages/message_object.h"
#include "tests/folders/folder_fixture.h"

namespace vntest {

using MessageRef = Held<VNMAPIMessage>;

class MessageTest : public FolderTest {
 protected:
  void TearDown() override {
    folder_.Reset();
    if (store_) {
      EXPECT_EQ(store_->GetOpenMessages()->GetCount(), 0u) << "a message outlived its test";
    }
    FolderTest::TearDown();
  }

  // A local folder below the root, made once.
  VNMAPIFolder* Folder() {
    if (!folder_.p) folder_.p = MakeChild(RootFolder(), u"Inbox");
    return folder_.p;
  }

  // A new message of the folder with its own cache entry.
  VNMAPIMessage* NewMessage(VNMAPIFolder* folder = nullptr) {
    auto* message = new VNMAPIMessage(folder ? folder : Folder());
    EXPECT_EQ(message->CreateCacheEntry(), S_OK);
    return message;
  }

  // A fresh message object bound to the cache entry of the identifier.
  HRESULT ReopenMessage(const BYTE* entryId, VNMAPIMessage** message, ULONG flags = 0) {
    *message = new VNMAPIMessage(Folder());
    const HRESULT hr = (*message)->OpenFromCacheEntry(entryId, flags);
    if (hr != S_OK) {
      (*message)->Release();
      *message = nullptr;
    }
    return hr;
  }

  // One property through IMessage::GetProps (the caller frees it), or null for an error value.
  static SPropValue* ReadProp(IMAPIProp* object, ULONG tag) {
    SizedSPropTagArray(1, one) = {1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &values)) || !values)
      return nullptr;
    if (count != 1 || PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
      MAPIFreeBuffer(values);
      return nullptr;
    }
    return values;
  }

  FolderRef folder_;
};

}  // namespace vntest
