// The sample server through the simulated client: the server object of the user's mapped
// server, and PROPFIND replies of depth 1 asking for every name the record conversion knows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "server/class_maps.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {

// Every name the record conversion knows, and a few it ignores (HTML in CDATA).
inline const char* const kNames[] = {"displayname", "creationdate", "getlastmodified", "getcontentlength", "getcontenttype",
                              "entityowner", "modified_by", "parents", "summary", "document", "from", "to", "cc",
                              "subject", "messageID", "received", "postedDate", "getattachmentcount", "client_data",
                              "expiration_date", "size", "description", "handle"};
inline const VnxClassMaps kClassMaps = {{"WeblogEntry", 33, 3}, {"Contract", 34, 3}};

// Each char is widened to one UTF-16 unit, not decoded as UTF-8, so the text has to be plain
// ASCII. SysAllocString copies up to the first NUL, and the caller frees the result with
// SysFreeString.
inline BSTR NewBstr(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  return SysAllocString(wide.c_str());
}

// The client's classes registered, its model loaded from the sample server and the server
// object of the user's mapped server (id 1) opened. COM must be initialised.
inline void OpenSampleServer(IServerObject** server) {
  *server = nullptr;
  // Registration has to come before the CoCreateInstance below. A failed ASSERT leaves just this
  // function, with *server still null, which is why TearDown tests the pointer.
  ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  std::string error;
  ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
  IServerMapStore* store = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                   reinterpret_cast<void**>(&store)));
  BSTR location = SysAllocString(u"");
  store->SetAlternativeLocation(location);
  SysFreeString(location);
  LONG status = -1;
  ASSERT_EQ(S_OK, store->Load(&status));
  VARIANT key;
  VariantInit(&key);
  V_VT(&key) = VT_I4;
  key.lVal = 1;
  ASSERT_EQ(S_OK, store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, server));
  // The opened server object carries its own reference, so the store can go while *server stays
  // usable; the caller releases it.
  store->Release();
}

class SampleServerTest : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, the answer when the thread already has COM initialised; that
  // call too must be matched by the CoUninitialize in TearDown.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    OpenSampleServer(&server_);
  }
  // Runs even when SetUp failed, so server_ may be null here. The release has to precede
  // CoUninitialize, because the object needs COM still running.
  void TearDown() override {
    if (server_) server_->Release();
    CoUninitialize();
  }

  // The reply of a PROPFIND of depth 1 for every name of kNames.
  IDispatch* Propfind(const std::string& handle) {
    IRequest* request = nullptr;
    // The checks are EXPECT because ASSERT returns without a value and would not compile in a
    // function that returns a pointer.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Request, nullptr, CLSCTX_INPROC_SERVER, IID_IRequest,
                                     reinterpret_cast<void**>(&request)));
    BSTR text = NewBstr("POST");
    request->SetMethod(text);
    SysFreeString(text);
    // The WebDAV verb travels in the URL while the method stays POST: handle "Collection-15" gives
    // "PROPFIND/Collection-15".
    text = NewBstr("PROPFIND/" + handle);
    request->SetUrl(text);
    SysFreeString(text);
    VARIANT depth;
    VariantInit(&depth);
    V_VT(&depth) = VT_I4;
    depth.lVal = 1;
    text = NewBstr("Depth");
    request->SetHeader(text, depth);
    SysFreeString(text);
    IPropertyNameList* names = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                                     reinterpret_cast<void**>(&names)));
    for (const char* name : kNames) {
      text = NewBstr(name);
      names->Add(text);
      SysFreeString(text);
    }
    IRequestContent* content = nullptr;
    request->GetContent(&content);
    VARIANT list;
    VariantInit(&list);
    // The variant borrows names without an AddRef and is not cleared; clearing it would drop a
    // reference that the Release below already gives up. The request in argument is lent the same
    // way.
    V_VT(&list) = VT_DISPATCH;
    list.pdispVal = names;
    EXPECT_EQ(S_OK, content->SetNameList(list));
    content->Release();
    names->Release();
    VARIANT argument, options, reserved, result;
    VariantInit(&argument);
    V_VT(&argument) = VT_DISPATCH;
    argument.pdispVal = request;
    VariantInit(&options);
    V_VT(&options) = VT_I4;
    options.lVal = vnclient::kExecuteDefault;
    VariantInit(&reserved);
    V_VT(&reserved) = VT_I4;
    VariantInit(&result);
    EXPECT_EQ(S_OK, server_->ExecuteRequest(argument, options, reserved, &result));
    request->Release();
    EXPECT_EQ(VT_DISPATCH, V_VT(&result)) << handle;
    // The reference held by result passes to the caller, so result is not cleared here.
    return V_VT(&result) == VT_DISPATCH ? result.pdispVal : nullptr;
  }

  // Reads the whole body into a string. The reply must not be null and stays the caller's to
  // release.
  static std::string Body(IDispatch* reply) {
    IReplyBody* body = nullptr;
    EXPECT_EQ(S_OK, reply->QueryInterface(IID_IReplyBody, reinterpret_cast<void**>(&body)));
    VARIANT value;
    body->GetValue(&value);
    body->Release();
    IStream* stream = nullptr;
    // The stream is queried before VariantClear drops the value's reference, so its own reference
    // keeps it alive for the reads.
    value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    VariantClear(&value);
    // With full reads a body of 5000 bytes arrives as 4096 and 904, and the next read, with got at
    // 0, ends the loop.
    std::string bytes;
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) bytes.append(buffer, got);
    stream->Release();
    return bytes;
  }

  IServerObject* server_ = nullptr;
};

}  // namespace vntest
