// The reply object answers the XML DOM over its own body when that body is well-formed,
// and E_NOINTERFACE otherwise, so callers read it as text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "com/requests.h"

namespace vnclient::testing {
namespace {

TEST(ReplyDocument, AnswersTheDomOnlyForAWellFormedBody) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
  struct Case {
    const char* body;
    HRESULT answer;
  } cases[] = {
      {"<?xml version=\"1.0\"?><multistatus><response/></multistatus>", S_OK},
      // A nested CDATA end inside a body: the text the message code repairs.
      {"<?xml version=\"1.0\"?><multistatus><body><![CDATA[a<![CDATA[b]]>c]]></body></multistatus>", E_NOINTERFACE},
      {"not a document", E_NOINTERFACE},
      {"", E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    IReplyBody* reply = com::Reply::New(std::make_shared<const std::string>(c.body), nullptr);
    IXMLDOMDocument* document = reinterpret_cast<IXMLDOMDocument*>(0x1);
    EXPECT_EQ(c.answer, reply->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document)));
    if (c.answer == S_OK) {
      IXMLDOMElement* root = nullptr;
      ASSERT_EQ(S_OK, document->get_documentElement(&root));
      BSTR name = nullptr;
      root->get_nodeName(&name);
      EXPECT_EQ(std::u16string(u"multistatus"), name);
      SysFreeString(name);
      root->Release();
      document->Release();
    } else {
      EXPECT_EQ(nullptr, document);
    }
    // The body stays readable as text either way.
    VARIANT value;
    ASSERT_EQ(S_OK, reply->GetValue(&value));
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)));
    char bytes[256] = {};
    ULONG read = 0;
    stream->Read(bytes, sizeof bytes, &read);
    EXPECT_EQ(c.body, std::string(bytes, read));
    stream->Release();
    VariantClear(&value);
    reply->Release();
  }
  CoUninitialize();
}

}  // namespace
}  // namespace vnclient::testing
