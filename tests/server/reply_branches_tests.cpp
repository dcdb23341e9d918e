// Replies the simulated client produces for the sample server, read both ways the system
// reads them: as text through the reply scanner, and as the XML DOM document the reply
// object answers. Every folder of the sample server is listed (documents, mail, events,
// posts, custom classes, missing properties in 404 sets, CDATA texts, object references);
// both branches must see the same objects, properties and property records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/msxml.h"
#include "platform/win32.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"
#include "server/reply_dom_walkers.h"
#include "server/reply_objects.h"
#include "tests/server/sample_server_fixture.h"
#include "vnclient/vnclient.h"

namespace {

using vntest::kClassMaps;
using vntest::NewBstr;

std::string Utf8(const WCHAR* text, int length) {
  if (!text || length <= 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}
std::string Take(BSTR text) {
  std::string out = Utf8(text, static_cast<int>(SysStringLen(text)));
  SysFreeString(text);
  return out;
}

// One element of the DOM branch as plain values.
struct DomElement {
  std::string name;
  std::string text;
  std::string handle;
  std::vector<DomElement> children;
};

std::vector<IXMLDOMElement*> ElementChildren(IXMLDOMNode* node) {
  std::vector<IXMLDOMElement*> elements;
  IXMLDOMNodeList* list = nullptr;
  EXPECT_EQ(S_OK, node->get_childNodes(&list));
  LONG count = 0;
  list->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    IXMLDOMNode* child = nullptr;
    list->get_item(i, &child);
    IXMLDOMElement* element = nullptr;
    if (SUCCEEDED(child->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element))))
      elements.push_back(element);
    child->Release();
  }
  list->Release();
  return elements;
}

DomElement ReadDom(IXMLDOMElement* element) {
  DomElement out;
  BSTR text = nullptr;
  element->get_nodeName(&text);
  out.name = Take(text);
  element->get_text(&text);
  out.text = Take(text);
  VARIANT handle;
  BSTR attribute = SysAllocString(u"handle");
  if (element->getAttribute(attribute, &handle) == S_OK) out.handle = Take(handle.bstrVal);
  SysFreeString(attribute);
  for (IXMLDOMElement* child : ElementChildren(element)) {
    out.children.push_back(ReadDom(child));
    child->Release();
  }
  return out;
}

const DomElement* ChildNamed(const DomElement& element, const std::string& name) {
  for (const DomElement& child : element.children)
    if (child.name == name) return &child;
  return nullptr;
}

// The scanner's view of a property matches the DOM's: the same text, or the same children.
void ExpectSameProperty(const DomElement& dom, const VnXmlElement& scanned) {
  ASSERT_EQ(dom.name, scanned.Name());
  if (dom.children.empty()) {
    EXPECT_EQ(dom.text, scanned.Value()) << dom.name;
    return;
  }
  std::string_view handle;
  EXPECT_EQ(dom.handle.empty() ? 0 : 1, scanned.GetAttribute(&handle)) << dom.name;
  EXPECT_EQ(dom.handle, handle) << dom.name;
  VnXmlScanner scanner(scanned.Value());
  VnXmlElement child;
  for (const DomElement& domChild : dom.children) {
    ASSERT_EQ(1, scanner.NextElement(&child)) << dom.name;
    ExpectSameProperty(domChild, child);
  }
  EXPECT_EQ(0, scanner.NextElement(&child)) << dom.name;
}

// The record built from the scanner holds what the DOM shows.
void ExpectRecordMatchesDom(const VnXmlObject& object, const DomElement& prop) {
  BYTE* block = object.ToPropRecord(1);
  ASSERT_NE(nullptr, block);
  auto text = [](const WCHAR* value) { return Utf8(value, value ? static_cast<int>(wcslen(value)) : 0); };
  const WCHAR* value = nullptr;
  if (const DomElement* name = ChildNamed(prop, "displayname")) {
    ASSERT_EQ(S_OK, ItemPropRecord::GetStringById(block, kItemPropDisplayName, &value));
    EXPECT_EQ(name->text, text(value));
  }
  for (const char* named : {"from", "subject", "messageID"}) {
    if (const DomElement* element = ChildNamed(prop, named)) {
      const std::u16string wide(named, named + strlen(named));
      ASSERT_EQ(S_OK, ItemPropRecord::GetNamedString(block, wide.c_str(), &value)) << named;
      EXPECT_EQ(element->text, text(value)) << named;
    }
  }
  if (const DomElement* owner = ChildNamed(prop, "entityowner")) {
    ASSERT_EQ(S_OK, ItemPropRecord::GetStringById(block, kItemPropOwner, &value));
    EXPECT_EQ(owner->children.at(0).children.at(0).text, text(value));
  }
  if (const DomElement* parents = ChildNamed(prop, "parents")) {
    EXPECT_EQ(static_cast<int32_t>(parents->children.size()), item_record::ReadI32(block + item_record::kParentCountOffset));
  }
  if (const DomElement* length = ChildNamed(prop, "getcontentlength")) {
    int32_t number = -1;
    ASSERT_EQ(S_OK, ItemPropRecord::GetIntById(block, kItemPropContentLength, &number));
    EXPECT_EQ(std::atoi(length->text.c_str()), number);
  }
  if (const DomElement* to = ChildNamed(prop, "to"); to && !to->children.empty()) {
    // Room for one more than the reply holds: a record with an extra value shows.
    std::vector<const BYTE*> values(to->children.size() + 1);
    ULONG count = static_cast<ULONG>(values.size());
    ASSERT_EQ(S_OK, ItemPropRecord::GetNamedValueList(block, u"to", 0, &count, values.data()));
    ASSERT_EQ(to->children.size(), count);
    for (ULONG i = 0; i < count; ++i) EXPECT_EQ(to->children[i].text, text(reinterpret_cast<const WCHAR*>(values[i])));
  }
  EXPECT_EQ(object.ObjectId(), item_record::ReadI32(block + item_record::kObjectIdOffset));
  EXPECT_EQ(object.ClassCode(), item_record::ReadU16(block + item_record::kClassCodeOffset));
  GlobalFree(block);
}

using ClientReplies = vntest::SampleServerTest;

TEST_F(ClientReplies, BothBranchesReadTheSameObjectsAndRecords) {
  std::deque<std::string> folders = {"Workspace-10"};
  std::set<std::string> listed;
  std::set<int> classes;
  size_t objectCount = 0, notFoundSets = 0, references = 0, cdataTexts = 0;
  while (!folders.empty()) {
    const std::string folder = folders.front();
    folders.pop_front();
    if (!listed.insert(folder).second) continue;
    SCOPED_TRACE(folder);
    IDispatch* reply = Propfind(folder);
    ASSERT_TRUE(reply);
    const std::string body = Body(reply);
    VnXmlObjectCollection objects;
    ASSERT_EQ(S_OK, ParseMultistatusReply(body, &kClassMaps, objects));

    IXMLDOMDocument* document = nullptr;
    ASSERT_EQ(S_OK, reply->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document)));
    reply->Release();
    IXMLDOMElement* root = nullptr;
    ASSERT_EQ(S_OK, document->get_documentElement(&root));
    const DomElement multistatus = ReadDom(root);

    // The walkers find the first object's status as the message code does.
    IXMLDOMElement* status = nullptr;
    ASSERT_EQ(S_OK, FindDomElementByPath(u"response/propstat/status", root, &status));
    EXPECT_EQ(objects.front().PropertySet(0).Status(), ParseHttpStatusText(status));
    status->Release();
    root->Release();
    document->Release();

    ASSERT_EQ(multistatus.children.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
      const DomElement& response = multistatus.children[i];
      const VnXmlObject& object = objects[i];
      const DomElement* href = ChildNamed(response, "href");
      ASSERT_TRUE(href);
      EXPECT_EQ(href->text, object.Href());
      int classCode = 0, baseCode = 0;
      int32_t id = 0;
      ParseItemHandle(href->text.substr(href->text.rfind('/') + 1), &classCode, &id, &baseCode, &kClassMaps);
      EXPECT_EQ(classCode, object.ClassCode());
      EXPECT_EQ(id, object.ObjectId());
      EXPECT_EQ(baseCode, object.BaseCode());
      classes.insert(classCode);

      int set = 0;
      const DomElement* successful = nullptr;
      for (const DomElement& propstat : response.children) {
        if (propstat.name != "propstat") continue;
        ASSERT_LT(set, VnXmlObject::kPropertySets);
        const VnXmlPropertySet& scanned = object.PropertySet(set++);
        const DomElement* statusLine = ChildNamed(propstat, "status");
        ASSERT_TRUE(statusLine);
        const int code = std::atoi(statusLine->text.c_str() + statusLine->text.find(' ') + 1);
        EXPECT_EQ(code, scanned.Status());
        notFoundSets += code == 404;
        const DomElement* prop = ChildNamed(propstat, "prop");
        ASSERT_TRUE(prop);
        if (code == kHttpStatusOk && !successful) successful = prop;
        ASSERT_EQ(prop->children.size(), scanned.Size());
        const VnXmlElement* element = scanned.begin();
        for (const DomElement& property : prop->children) {
          ExpectSameProperty(property, *element);
          references += !property.children.empty() && !property.children.front().handle.empty();
          const std::string_view value = element->Value();
          cdataTexts += value.data() - body.data() >= 9 && std::string_view(value.data() - 9, 9) == "<![CDATA[";
          ++element;
        }
      }
      ASSERT_TRUE(successful);
      ExpectRecordMatchesDom(object, *successful);
      if (object.Handle() != folder && (object.BaseCode() == kTypeCollection || object.BaseCode() == kTypeWorkspace ||
                                        object.BaseCode() == kTypeCalendar || object.BaseCode() == kTypeBulletinBoard ||
                                        object.BaseCode() == kTypeWeblog || object.BaseCode() == kTypeWiki))
        folders.emplace_back(object.Handle());
    }
    objectCount += objects.size();
  }
  // The walk reached every kind of object the sample server holds.
  EXPECT_GT(objectCount, 250u);
  for (int code : std::initializer_list<int>{kTypeCollection, kTypeDocument, kTypeCalendar, kTypeBulletinBoard, kTypeURL, kTypeBulletin,
                   kTypeEvent, kTypeMailMessage, kTypeWorkspace, kTypeWiki, kTypeWeblog, 33, 34})
    EXPECT_TRUE(classes.count(code)) << "class " << code;
  EXPECT_GT(notFoundSets, 0u);
  EXPECT_GT(references, 0u);
  EXPECT_GT(cdataTexts, 0u);
}

TEST_F(ClientReplies, TheReplyParsesItsBodyOnce) {
  IDispatch* reply = Propfind("Workspace-10");
  ASSERT_TRUE(reply);
  IXMLDOMDocument* first = nullptr;
  IXMLDOMDocument* second = nullptr;
  ASSERT_EQ(S_OK, reply->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&first)));
  ASSERT_EQ(S_OK, reply->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&second)));
  EXPECT_EQ(first, second) << "the reply parses its body once";
  first->Release();
  second->Release();
  reply->Release();
}

}  // namespace
