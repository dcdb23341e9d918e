// The XML DOM: documents made by class identifier and loaded from bytes or streams, the
// node walk the system relies on, appending nodes, and the refusal of unsafe or malformed
// documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msxml.h"

namespace {

// Converts to UTF-8 and frees the string, so an out parameter can be passed straight in but must
// not be used afterwards. Null gives an empty string. Each UTF-16 unit is encoded by itself, which
// suits the texts here, as they hold no surrogate pairs.
std::string Narrow(BSTR text) {
  std::string out;
  if (text) {
    for (UINT i = 0; i < SysStringLen(text); ++i) {
      const char16_t c = text[i];
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        // U+00E4 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x24 = 0xA4, the two bytes that the reply
        // below spells out.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  SysFreeString(text);
  return out;
}

// Each test runs between CoInitializeEx and CoUninitialize. Pointers passed to Hold are released
// in TearDown, so nodes returned by Root and Child are borrowed: they stay valid until the test
// ends, and the test must not release them.
class Dom : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0))); }
  void TearDown() override {
    // Runs before CoUninitialize, because objects must not outlive the COM initialization they
    // were created under.
    for (IUnknown* held : held_) held->Release();
    CoUninitialize();
  }

  template <class T>
  T* Hold(T* object) {
    // Takes over the caller's reference without an AddRef. Null passes through unheld, which lets
    // a caller test the result of a failed lookup.
    if (object) held_.push_back(object);
    return object;
  }

  IXMLDOMDocument* NewDocument() {
    IXMLDOMDocument* document = nullptr;
    // ASSERT returns void and cannot be used in a function with a result, so a failure is recorded
    // here and null goes back to the test.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                     reinterpret_cast<void**>(&document)));
    return Hold(document);
  }

  // Loads through IPersistStreamInit, the way replies are repaired and reloaded.
  HRESULT LoadThroughStream(IXMLDOMDocument* document, const std::string& bytes) {
    IStream* stream = nullptr;
    // TRUE makes the stream own its memory and free it on the last Release.
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER start{};
    // Writing left the position at the end, and Load reads from the current position, so without
    // this it would find no data.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    IPersistStreamInit* persist = nullptr;
    EXPECT_EQ(S_OK, document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)));
    // Returned rather than checked, because the refusal test expects a failure from this same
    // path.
    const HRESULT hr = persist->Load(stream);
    persist->Release();
    stream->Release();
    return hr;
  }

  // Loads from a byte array: VARIANT_TRUE or VARIANT_FALSE.
  VARIANT_BOOL LoadBytes(IXMLDOMDocument* document, const std::string& bytes) {
    VARIANT source;
    VariantInit(&source);
    V_VT(&source) = VT_ARRAY | VT_UI1;
    // One element per byte. An empty string gives an array of length zero, which is the "empty"
    // case of the refusal test.
    source.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(source.parray, &data);
    memcpy(data, bytes.data(), bytes.size());
    // A locked array cannot be destroyed, so the access has to end before VariantClear.
    SafeArrayUnaccessData(source.parray);
    // Starts as true, so a refused load must really write VARIANT_FALSE to be seen as refused.
    VARIANT_BOOL loaded = VARIANT_TRUE;
    const HRESULT hr = document->load(source, &loaded);
    // Ties the two answers together: a refused document is S_FALSE, which SUCCEEDED accepts, and
    // any other code fails the test.
    EXPECT_EQ(hr, loaded == VARIANT_TRUE ? S_OK : S_FALSE);
    VariantClear(&source);
    return loaded;
  }

  // Gives null for a document without an element. The result code is not looked at, so tests that
  // care about it call get_documentElement themselves.
  IXMLDOMElement* Root(IXMLDOMDocument* document) {
    IXMLDOMElement* root = nullptr;
    document->get_documentElement(&root);
    return Hold(root);
  }

  // The index starts at 0. The list can be released at once because the child has its own
  // reference. The node is used unchecked, so in nested calls the inner index must exist.
  IXMLDOMNode* Child(IXMLDOMNode* node, LONG index) {
    IXMLDOMNodeList* children = nullptr;
    EXPECT_EQ(S_OK, node->get_childNodes(&children));
    IXMLDOMNode* child = nullptr;
    children->get_item(index, &child);
    children->Release();
    return Hold(child);
  }

  LONG ChildCount(IXMLDOMNode* node) {
    IXMLDOMNodeList* children = nullptr;
    EXPECT_EQ(S_OK, node->get_childNodes(&children));
    // Starts at -1, so a length that was never written is not taken for an empty list.
    LONG count = -1;
    EXPECT_EQ(S_OK, children->get_length(&count));
    children->Release();
    return count;
  }

  static std::string NameOf(IXMLDOMNode* node) {
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, node->get_nodeName(&name));
    return Narrow(name);
  }
  static std::string TextOf(IXMLDOMNode* node) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, node->get_text(&text));
    return Narrow(text);
  }
  // The result is left to the caller, since S_FALSE is the expected answer for a missing
  // attribute. A string that comes back belongs to the caller; the tests pass it to Narrow, which
  // frees it, and then reuse the VARIANT.
  static HRESULT Attribute(IXMLDOMElement* element, const char16_t* name, VARIANT* value) {
    BSTR text = SysAllocString(name);
    const HRESULT hr = element->getAttribute(text, value);
    SysFreeString(text);
    return hr;
  }
  static DOMNodeType TypeOf(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    EXPECT_EQ(S_OK, node->get_nodeType(&type));
    return type;
  }

  std::vector<IUnknown*> held_;
};

// The children of prop are displayname, from, a comment and entityowner, at indexes 0 to 3. There
// is no white space between the elements, so no text nodes shift these indexes. The attributes use
// both quote styles.
constexpr const char* kReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<multistatus><response><href>https://s/vn.py/File-7</href>"
    "<propstat><prop><displayname>Br\xC3\xA4unerhof &amp; Co</displayname>"
    "<from><![CDATA[Ana <ana@x.example>]]></from><!-- note -->"
    "<entityowner><vnref handle=\"User-2\" kind='k'><displayname>Ana</displayname></vnref></entityowner>"
    "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";

TEST_F(Dom, WalksALoadedReply) {
  IXMLDOMDocument* document = NewDocument();
  ASSERT_EQ(VARIANT_TRUE, LoadBytes(document, kReply));
  EXPECT_EQ("#document", NameOf(document));
  EXPECT_EQ(NODE_DOCUMENT, TypeOf(document));
  IXMLDOMElement* root = Root(document);
  ASSERT_TRUE(root);
  EXPECT_EQ("multistatus", NameOf(root));
  BSTR tag = nullptr;
  ASSERT_EQ(S_OK, root->get_tagName(&tag));
  EXPECT_EQ("multistatus", Narrow(tag));

  IXMLDOMNode* response = Child(root, 0);
  IXMLDOMNode* href = Child(response, 0);
  EXPECT_EQ("https://s/vn.py/File-7", TextOf(href));
  // Child 1 of the response is propstat, and its first child is prop.
  IXMLDOMNode* prop = Child(Child(response, 1), 0);
  ASSERT_EQ(4, ChildCount(prop));
  // The entity arrives as a plain ampersand, and the two UTF-8 bytes make a round trip through one
  // UTF-16 character.
  EXPECT_EQ("Br\xC3\xA4unerhof & Co", TextOf(Child(prop, 0)));
  IXMLDOMNode* from = Child(prop, 1);
  // The angle brackets are text inside CDATA, so they do not open an element, and the parent's
  // text takes in the section's content.
  EXPECT_EQ("Ana <ana@x.example>", TextOf(from));
  IXMLDOMNode* section = Child(from, 0);
  EXPECT_EQ(NODE_CDATA_SECTION, TypeOf(section));
  EXPECT_EQ("#cdata-section", NameOf(section));
  IXMLDOMNode* comment = Child(prop, 2);
  EXPECT_EQ(NODE_COMMENT, TypeOf(comment));
  EXPECT_EQ("#comment", NameOf(comment));
  // Only elements answer IXMLDOMElement.
  IXMLDOMElement* notElement = reinterpret_cast<IXMLDOMElement*>(0x1);
  EXPECT_EQ(E_NOINTERFACE, comment->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&notElement)));
  // The pointer started out as a non-null dummy, so null proves that the refused query wrote to
  // it.
  EXPECT_EQ(nullptr, notElement);

  IXMLDOMNode* vnref = Child(Child(prop, 3), 0);
  IXMLDOMElement* reference = nullptr;
  ASSERT_EQ(S_OK, vnref->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&reference)));
  Hold(reference);
  VARIANT value;
  ASSERT_EQ(S_OK, Attribute(reference, u"handle", &value));
  ASSERT_EQ(VT_BSTR, V_VT(&value));
  EXPECT_EQ("User-2", Narrow(value.bstrVal));
  ASSERT_EQ(S_OK, Attribute(reference, u"kind", &value));
  EXPECT_EQ("k", Narrow(value.bstrVal));
  // S_FALSE also passes SUCCEEDED, so code that reads attributes has to look at the type: VT_NULL
  // means there is no string to use or free.
  EXPECT_EQ(S_FALSE, Attribute(reference, u"missing", &value));
  EXPECT_EQ(VT_NULL, V_VT(&value));
  EXPECT_EQ("Ana", TextOf(reference));

  // Past the end of a list: S_FALSE and no node.
  IXMLDOMNodeList* children = nullptr;
  ASSERT_EQ(S_OK, prop->get_childNodes(&children));
  IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(0x1);
  // The four children have indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(S_FALSE, children->get_item(4, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(S_FALSE, children->get_item(-1, &none));
  // Walking backwards after forwards still finds each child.
  IXMLDOMNode* third = nullptr;
  ASSERT_EQ(S_OK, children->get_item(2, &third));
  IXMLDOMNode* first = nullptr;
  ASSERT_EQ(S_OK, children->get_item(0, &first));
  EXPECT_EQ("displayname", NameOf(first));
  third->Release();
  first->Release();
  children->Release();
}

TEST_F(Dom, LoadsFromAStreamAndNodesOutliveTheirDocument) {
  IXMLDOMDocument* document = NewDocument();
  ASSERT_EQ(S_OK, LoadThroughStream(document, kReply));
  // Fetched without Hold and released at the end of the test: this reference alone has to keep the
  // first tree alive through the second load.
  IXMLDOMElement* root = nullptr;
  ASSERT_EQ(S_OK, document->get_documentElement(&root));
  // The stream form of load(), as the client's reply object uses it.
  IStream* stream = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  const std::string other = "<other/>";
  stream->Write(other.data(), static_cast<ULONG>(other.size()), nullptr);
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_UNKNOWN;
  // The VARIANT only borrows the stream: there is no AddRef and no VariantClear, so the single
  // Release below balances the creation.
  source.punkVal = stream;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(S_OK, document->load(source, &loaded));
  EXPECT_EQ(VARIANT_TRUE, loaded);
  stream->Release();
  EXPECT_EQ("other", NameOf(Root(document)));
  // The element of the first load keeps its own tree.
  EXPECT_EQ("multistatus", NameOf(root));
  // Goes beyond the name: the old element's children can still be reached after the document has
  // moved on to another tree.
  EXPECT_EQ("response", NameOf(Child(root, 0)));
  root->Release();
}

TEST_F(Dom, RefusesMalformedAndUnsafeDocuments) {
  // The cases up to the undeclared entity are not well formed. The rest carry a DOCTYPE and are
  // refused even where XML allows it, as with the external DTD before a plain element. The nested
  // entities would expand to 10 * 6 * 6 = 360 characters.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"unterminated element", "<multistatus><response>"},
      {"mismatched closing tag", "<a><b></a></b>"},
      {"two document elements", "<a/><b/>"},
      {"unterminated CDATA", "<a><![CDATA[x</a>"},
      {"text only", "just text"},
      {"undeclared entity", "<a>&nothing;</a>"},
      {"internal entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
      {"entity expansion", "<!DOCTYPE a [<!ENTITY a0 \"xxxxxxxxxx\"><!ENTITY a1 \"&a0;&a0;&a0;&a0;&a0;&a0;\">"
                           "<!ENTITY a2 \"&a1;&a1;&a1;&a1;&a1;&a1;\">]><a>&a2;</a>"},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
      {"external DTD", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>"},
  };
  IXMLDOMDocument* document = NewDocument();
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    // Gives the document content first, so that the checks below show the failed load emptied it
    // and did not just leave it alone.
    ASSERT_EQ(VARIANT_TRUE, LoadBytes(document, "<previous/>"));
    EXPECT_EQ(VARIANT_FALSE, LoadBytes(document, bytes));
    IXMLDOMElement* root = reinterpret_cast<IXMLDOMElement*>(0x1);
    EXPECT_EQ(S_FALSE, document->get_documentElement(&root)) << "a failed load leaves an empty document";
    EXPECT_EQ(nullptr, root);
    // The stream path reports the same refusal as E_FAIL, where load answers S_FALSE with
    // VARIANT_FALSE.
    EXPECT_EQ(E_FAIL, LoadThroughStream(document, bytes));
  }
  // Predefined entities and character references are all a document may use.
  ASSERT_EQ(VARIANT_TRUE, LoadBytes(document, "<a>&lt;&#65;&#x42;&gt;</a>"));
  EXPECT_EQ("<AB>", TextOf(Root(document)));
  VARIANT notASource;
  VariantInit(&notASource);
  // A number is neither a byte array nor a stream, so this is a bad argument and not a bad
  // document; the flag is still set to false.
  V_VT(&notASource) = VT_I4;
  VARIANT_BOOL loaded = VARIANT_TRUE;
  EXPECT_EQ(E_INVALIDARG, document->load(notASource, &loaded));
  EXPECT_EQ(VARIANT_FALSE, loaded);
}

TEST_F(Dom, AppendsNodesWithinAndAcrossDocuments) {
  IXMLDOMDocument* reply = NewDocument();
  ASSERT_EQ(VARIANT_TRUE, LoadBytes(reply, "<r><prop><a>1</a></prop><b>2</b></r>"));
  IXMLDOMDocument* single = NewDocument();
  ASSERT_EQ(VARIANT_TRUE, LoadBytes(single, "<s><body><![CDATA[x<y]]></body></s>"));
  IXMLDOMNode* prop = Child(Root(reply), 0);
  IXMLDOMNode* body = Child(Root(single), 0);

  // From another document: a copy goes in, the original stays where it was.
  IXMLDOMNode* appended = nullptr;
  ASSERT_EQ(S_OK, prop->appendChild(body, &appended));
  Hold(appended);
  EXPECT_EQ("body", NameOf(appended));
  // The element a was there already, and the copy of body makes two.
  EXPECT_EQ(2, ChildCount(prop));
  EXPECT_EQ("x<y", TextOf(Child(prop, 1)));
  EXPECT_EQ(1, ChildCount(Root(single)));

  // Within the document: the node moves.
  IXMLDOMNode* b = Child(Root(reply), 1);
  // The out parameter may be null when the caller does not need the appended node.
  ASSERT_EQ(S_OK, prop->appendChild(b, nullptr));
  EXPECT_EQ(3, ChildCount(prop));
  // The root had prop and b; the move leaves only prop.
  EXPECT_EQ(1, ChildCount(Root(reply)));
  EXPECT_EQ("b", NameOf(Child(prop, 2)));
  // The text follows document order after the move: 1 from a, x<y from the copy, 2 from b.
  EXPECT_EQ("1x<y2", TextOf(Root(reply)));

  // What a node cannot hold.
  EXPECT_EQ(E_FAIL, prop->appendChild(Root(reply), nullptr)) << "an ancestor under its descendant";
  EXPECT_EQ(E_FAIL, prop->appendChild(prop, nullptr)) << "a node under itself";
  EXPECT_EQ(E_FAIL, reply->appendChild(body, nullptr)) << "a second document element";
  // The inner node is the text "1" inside the element a.
  EXPECT_EQ(E_FAIL, Child(Child(prop, 0), 0)->appendChild(body, nullptr)) << "children of a text";
  EXPECT_EQ(E_FAIL, prop->appendChild(single, nullptr)) << "a document as a child";
  EXPECT_EQ(E_INVALIDARG, prop->appendChild(nullptr, nullptr));
}

// Lists held across changes answer their length as it is now: the count a list keeps
// follows each move into, out of and within its parent.
TEST_F(Dom, HeldListsCountChildrenAcrossAppends) {
  IXMLDOMDocument* reply = NewDocument();
  ASSERT_EQ(VARIANT_TRUE, LoadBytes(reply, "<r><a/><b/><c/></r>"));
  IXMLDOMDocument* other = NewDocument();
  ASSERT_EQ(VARIANT_TRUE, LoadBytes(other, "<o><x/></o>"));
  IXMLDOMNode* root = Root(reply);
  IXMLDOMNode* a = Child(root, 0);
  IXMLDOMNodeList* rootList = nullptr;
  IXMLDOMNodeList* aList = nullptr;
  ASSERT_EQ(S_OK, root->get_childNodes(&rootList));
  ASSERT_EQ(S_OK, a->get_childNodes(&aList));
  auto length = [](IXMLDOMNodeList* list) {
    LONG count = -1;
    EXPECT_EQ(S_OK, list->get_length(&count));
    return count;
  };
  // Each step's child is found when the step runs: index 1 of the root, then of a.
  const struct {
    const char* step;
    IXMLDOMNode* parent;
    // The parent whose child is taken, which may belong to another document; the fields after it
    // give the child's index and the two lengths expected afterwards.
    IXMLDOMNode* from;
    LONG index;
    LONG rootLength;
    LONG aLength;
  } steps[] = {
      {"a child moved to the end of its own parent", root, root, 1, 3, 0},
      {"a child moved down a level", a, root, 1, 2, 1},
      {"a copy from another document", a, Root(other), 0, 2, 2},
      {"a child moved up a level", root, a, 0, 3, 1},
      {"the last child moved to the end again", root, root, 2, 3, 1},
  };
  EXPECT_EQ(3, length(rootList));
  EXPECT_EQ(0, length(aList));
  // Each step builds on the one before, so their order matters. The root goes from a b c to a c b,
  // then c moves under a, leaving a b. A copy of x joins c under a, c returns to the root as a b
  // c, and moving c to the end once more changes nothing.
  for (const auto& step : steps) {
    ASSERT_EQ(S_OK, step.parent->appendChild(Child(step.from, step.index), nullptr)) << step.step;
    EXPECT_EQ(step.rootLength, length(rootList)) << step.step;
    EXPECT_EQ(step.aLength, length(aList)) << step.step;
    // A list fetched now has to agree with the one held since the start.
    EXPECT_EQ(step.rootLength, ChildCount(root)) << step.step;
  }
  EXPECT_EQ(1, ChildCount(Root(other))) << "the source of a copy keeps its child";
  rootList->Release();
  aList->Release();
}

TEST_F(Dom, DocumentClassAnswersItsInterfaces) {
  IXMLDOMDocument* document = NewDocument();
  IUnknown* aggregate = nullptr;
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_DOMDocument, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  // Asks for IUnknown, the one interface that COM allows when aggregating, so the refusal can only
  // be about the outer object.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(document, IID_IUnknown, reinterpret_cast<void**>(&aggregate)));
  factory->Release();
  IPersistStreamInit* persist = nullptr;
  ASSERT_EQ(S_OK, document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)));
  CLSID clsid{};
  EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_DOMDocument));
  persist->Release();
  IXMLDOMNode* node = nullptr;
  ASSERT_EQ(S_OK, document->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node)));
  node->Release();
  IXMLDOMElement* root = reinterpret_cast<IXMLDOMElement*>(0x1);
  EXPECT_EQ(S_FALSE, document->get_documentElement(&root)) << "a new document is empty";
  EXPECT_EQ(nullptr, root);
}

}  // namespace
