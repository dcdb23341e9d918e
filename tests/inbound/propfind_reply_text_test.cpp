// PROPFIND reply texts read when the client could not parse them: the CDATA repair keeps the
// value exactly and refuses what it cannot place, the splits keep what they do not set, the
// node append finds the successful propstat, and a message's code page.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "inbound/propfind_reply_text.h"
#include "platform/msxml.h"
#include "platform/ole/memory_streams.h"
#include "platform/storage.h"
#include "server/reply_dom_walkers.h"
#include "support/interface_refs.h"
#include "tests/platform/mapi/msg/msg_test_support.h"

namespace vntest {
namespace {

// The repair rows below start with this lower-case declaration. The two that leave it out or write
// it in capitals answer E_UNEXPECTED and keep their text.
constexpr const char* kDeclaration = "<?xml version='1.0'?>";

// Built from pointer and stored length rather than up to the first NUL, so a value such as
// "a\0]]>b" is compared whole.
std::string TextOf(AString& text) { return {text.GetTextOrEmpty(), text.GetStoredLength()}; }

// A failed ASSERT leaves this helper only; the calling test runs on and shows the damage in its
// own comparisons.
void SetText(AString& text, std::string_view bytes) {
  // Emptied first, so that the appended bytes are the whole text even when the object was used
  // before.
  text.Free();
  ASSERT_TRUE(text.Append(bytes.data(), static_cast<int64_t>(bytes.size())));
}

// The element repair: each row a reply, the element asked for, and what becomes of it.
// Rows marked "mended" differ from the old repair, which turned inner markers into escaped
// text and dropped the outer ones, so the value was no longer the server's.
struct RepairCase {
  const char* shown;
  std::string reply;
  const char* name;
  // The rows answer 1, the value of S_FALSE, when no complete element with a section is found, and
  // E_UNEXPECTED when one is found but stands in a reply the repair refuses. Since 1 passes
  // SUCCEEDED(), the exact code is compared.
  HRESULT result;
  std::string repaired;  // empty: the text stays as it was
};

// The section runs from the element's first opening marker to its last closing one, and each "]]>"
// between them is cut after its brackets: "]]" ends one section and ">" starts the next. So
// a<![CDATA[b]]>c becomes a<![CDATA[b]]]]><![CDATA[>c, and a parser that joins the two sections
// reads the old value. Inner opening markers need no change, as they are plain text inside a
// section. Spaces between tag and section are dropped, while a tab, line break or letter there
// makes the repair refuse.
TEST(ElementCdataRepairTest, RepairsOrRefusesAsTheReplyAllows) {
  const std::string d = kDeclaration;
  const std::vector<RepairCase> cases = {
      {"nested section (mended)", d + "<body><![CDATA[a<![CDATA[b]]>c]]></body>", "body", S_OK,
       d + "<body><![CDATA[a<![CDATA[b]]]]><![CDATA[>c]]></body>"},
      {"section holding only a section (mended)", d + "<body><![CDATA[<![CDATA[b]]>]]></body>", "body", S_OK,
       d + "<body><![CDATA[<![CDATA[b]]]]><![CDATA[>]]></body>"},
      {"spaces beside the section are dropped", d + "<body> <![CDATA[x]]>  </body>", "body", S_OK,
       d + "<body><![CDATA[x]]></body>"},
      {"nothing to split stays", d + "<a/><body><![CDATA[x]]></body><c>1</c>", "body", S_OK, ""},
      {"other elements stay", d + "<m><name>n</name><body><![CDATA[1]]>2]]></body><size>3</size></m>", "body", S_OK,
       d + "<m><name>n</name><body><![CDATA[1]]]]><![CDATA[>2]]></body><size>3</size></m>"},
      {"line break beside the section", d + "<body>\n<![CDATA[x]]>\n</body>", "body", E_UNEXPECTED, ""},
      {"tab beside the section", d + "<body>\t<![CDATA[x]]></body>", "body", E_UNEXPECTED, ""},
      {"letter before the section", d + "<body>y<![CDATA[x]]></body>", "body", E_UNEXPECTED, ""},
      {"letter after the section", d + "<body><![CDATA[x]]>y</body>", "body", E_UNEXPECTED, ""},
      {"declaration in capitals", "<?XML version='1.0'?><body><![CDATA[a]]>b]]></body>", "body", E_UNEXPECTED, ""},
      {"no declaration", "<body><![CDATA[a]]>b]]></body>", "body", E_UNEXPECTED, ""},
      {"no such element", d + "<text><![CDATA[a]]>b]]></text>", "body", 1, ""},
      {"element without section", d + "<body>plain</body>", "body", 1, ""},
      {"start tag only (mended)", d + "<body><![CDATA[a]]>b]]>", "body", 1, ""},
      {"end tag before start tag", d + "</body><body>", "body", 1, ""},
      {"section closed before opened", d + "<body>]]>x<![CDATA[</body>", "body", 1, ""},
      {"named element", d + "<zpv_0x1000001F><![CDATA[]]>]]></zpv_0x1000001F>", "zpv_0x1000001F", S_OK,
       d + "<zpv_0x1000001F><![CDATA[]]]]><![CDATA[>]]></zpv_0x1000001F>"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.shown);
    AStringMailMessagePropfindXML2 text;
    SetText(text, c.reply);
    EXPECT_EQ(text.EscapeElementCDATA(c.name), c.result);
    // A refusal must not leave a half-repaired reply, so the rows without a repaired text compare
    // with the reply they started from.
    EXPECT_EQ(TextOf(text), c.repaired.empty() ? c.reply : c.repaired);
  }
}

// The element a request body names is the one repaired; a body naming none is refused.
TEST(ElementCdataRepairTest, RequestBodyNamesTheElement) {
  // Both x and body hold a value that needs the split, so repairing the wrong element, or both of
  // them, shows up in the comparison.
  const std::string reply = std::string(kDeclaration) + "<x><![CDATA[1]]>]]></x><body><![CDATA[2]]>]]></body>";
  // The accepted rows hold a single empty-element tag with a bare name inside prop, and text after
  // the closing prop tag does no harm. Plain text, an open tag, an empty name, a name with a
  // space, a second element or an unclosed prop give E_INVALIDARG.
  struct Case {
    const char16_t* request;
    HRESULT result;
    std::string repaired;
  } cases[] = {
      {u"<prop><body/></prop>", S_OK,
       std::string(kDeclaration) + "<x><![CDATA[1]]>]]></x><body><![CDATA[2]]]]><![CDATA[>]]></body>"},
      {u"<prop><x/></prop>\r\n</propfind>", S_OK,
       std::string(kDeclaration) + "<x><![CDATA[1]]]]><![CDATA[>]]></x><body><![CDATA[2]]>]]></body>"},
      {u"<prop>body</prop>", E_INVALIDARG, ""},
      {u"<prop><body></prop>", E_INVALIDARG, ""},
      {u"<prop></>", E_INVALIDARG, ""},
      {u"<prop><a b/></prop>", E_INVALIDARG, ""},
      {u"<prop><x><body/></prop>", E_INVALIDARG, ""},
      {u"<prop>", E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    // A char16_t string cannot be written to the narrow trace stream directly, so gtest's own
    // printer renders it.
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.request)));
    AStringMailMessagePropfindXML2 text;
    SetText(text, reply);
    EXPECT_EQ(text.EscapeRequestedElementCDATA(c.request), c.result);
    EXPECT_EQ(TextOf(text), c.repaired.empty() ? reply : c.repaired);
  }
  // The request is a valid one here, so E_UNEXPECTED comes from the missing reply text and stays
  // distinct from the E_INVALIDARG of a bad request.
  AStringMailMessagePropfindXML2 empty;
  EXPECT_EQ(empty.EscapeRequestedElementCDATA(u"<prop><body/></prop>"), E_UNEXPECTED);
}

// A reply as the server writes it, the value put into its section unescaped.
std::string ServerReply(std::string_view body) {
  // Unlike the short rows above, this reply has a line break after the declaration, a default
  // namespace and double-quoted attributes, which the repair has to cope with too.
  std::string reply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus xmlns=\"DAV:\"><response>";
  // displayname brings a section of its own ahead of the body, so a repair that took the first
  // section in the reply would change the wrong value.
  reply += "<href>h</href><propstat><prop><displayname><![CDATA[Re: x]]></displayname><body><![CDATA[";
  reply += body;
  reply += "]]></body><size>12</size></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>\n";
  return reply;
}

// The text of the element named `name` below `node`, as libxml2 reads it; "<none>" without one.
std::string ElementText(xmlNode* node, const char* name) {
  // Goes depth first through the node and its following siblings. Names are compared without a
  // namespace, because libxml2 keeps that apart from the node's name.
  for (xmlNode* at = node; at; at = at->next) {
    if (at->type == XML_ELEMENT_NODE && xmlStrcmp(at->name, reinterpret_cast<const xmlChar*>(name)) == 0) {
      // The content of adjacent sections comes back joined, which is what turns a split value into
      // one string again. The copy belongs to the caller and is released with xmlFree.
      xmlChar* content = xmlNodeGetContent(at);
      std::string text = content ? reinterpret_cast<const char*>(content) : "";
      xmlFree(content);
      return text;
    }
    const std::string inner = ElementText(at->children, name);
    if (inner != "<none>") return inner;
  }
  return "<none>";
}

// Every repaired reply parses, and its body is the server's value byte for byte; the bodies
// that needed the repair did not parse as they came.
TEST(ElementCdataRepairTest, RepairedRepliesParseWithTheValueUnchanged) {
  // "ends in ]]" needs no repair: followed by the closing marker it reads "]]]]>", and the first
  // "]]>" in that starts at the third bracket. The line breaks are bare \n because an XML parser
  // turns \r\n into \n, so a body with \r\n could not come back byte for byte.
  const std::vector<std::string> bodies = {
      "",
      "plain",
      "]]>",
      "a]]>b",
      "]]>]]>",
      "]]]>",
      "]]]]>>",
      "ends in ]]",
      "ends in ]",
      "a<![CDATA[b]]>c",
      "<![CDATA[<![CDATA[x]]>]]>",
      "<html><body><p>caf\xC3\xA9 \xE2\x82\xAC</p>]]></body></html>",
      "line\nbreaks\tand ]]> &amp; <b>",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const std::string raw = ServerReply(body);
    // A "]]>" in the value closes the section early, and the real closing marker is then left in
    // character data, where XML does not allow it. That is why this one search predicts whether
    // the raw reply parses.
    const bool broken = body.find("]]>") != std::string::npos;
    // The flags only silence messages and forbid network access. Recovery is not switched on, so a
    // malformed reply gives a null document.
    xmlDocPtr unrepaired = xmlReadMemory(raw.data(), static_cast<int>(raw.size()), "raw.xml", nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_EQ(unrepaired == nullptr, broken);
    // xmlFreeDoc accepts null, so the broken bodies need no branch here.
    xmlFreeDoc(unrepaired);

    AStringMailMessagePropfindXML2 text;
    SetText(text, raw);
    // Called for the bodies that were fine as well: having nothing to split is a success, not a
    // refusal.
    ASSERT_EQ(text.EscapeElementCDATA("body"), S_OK);
    const std::string repaired = TextOf(text);
    xmlDocPtr doc = xmlReadMemory(repaired.data(), static_cast<int>(repaired.size()), "repaired.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Stops here on a null document, since the checks below take its root. The repaired text is
    // printed to show what the parser refused.
    ASSERT_NE(doc, nullptr) << repaired;
    EXPECT_EQ(ElementText(xmlDocGetRootElement(doc), "body"), body);
    // The elements on both sides of the body must come through the repair unchanged.
    EXPECT_EQ(ElementText(xmlDocGetRootElement(doc), "displayname"), "Re: x");
    EXPECT_EQ(ElementText(xmlDocGetRootElement(doc), "size"), "12");
    xmlFreeDoc(doc);
  }
}

// The nested sections' content alone: every "]]>" split, nothing else touched.
TEST(ElementCdataRepairTest, NestedMarkersAreSplitInPlace) {
  const struct {
    // Each split turns 3 bytes into 15, so the row with a NUL grows from 6 bytes to 18. Its
    // lengths are given explicitly because a string built from the bare literal would end at the
    // NUL.
    std::string content, escaped;
  } cases[] = {
      {"", ""},
      {"<![CDATA[", "<![CDATA["},
      {"]]>", "]]]]><![CDATA[>"},
      {"x]]>y]]>", "x]]]]><![CDATA[>y]]]]><![CDATA[>"},
      {std::string("a\0]]>b", 6), std::string("a\0]]]]><![CDATA[>b", 18)},
  };
  for (const auto& c : cases) {
    AStringCDATA text;
    SetText(text, c.content);
    // Content without a closing marker, even empty content, is also S_OK, so the result does not
    // tell whether anything was split.
    EXPECT_EQ(text.EscapeNestedCDATA(), S_OK);
    EXPECT_EQ(TextOf(text), c.escaped);
  }
}

// The marker split: what each output becomes, and that an output not set keeps its text.
TEST(SplitAtMarkersTest, OutputsFollowTheMarkersFound) {
  // Put into the outputs beforehand, so that one set to empty can be told from one never written.
  constexpr const char* kKept = "(kept)";
  struct Case {
    const char* text;
    // False leaves the start marker at the end of head and the end marker at the beginning of
    // tail; true leaves both out.
    bool drop;
    HRESULT result;
    // The split takes the first start marker and the last end marker: "a[b]c]d" gives the inner
    // text "b]c" and "a[b[c]d" gives "b[c". In "a]b[c" the end marker lies before the start, so it
    // counts as missing and tail is not set. With only an end marker, head is emptied when markers
    // are kept and not touched when they are dropped.
    const char *head, *inner, *tail;
  } cases[] = {
      {"a[b]c", false, S_OK, "a[", "b", "]c"},
      {"a[b]c", true, S_OK, "a", "b", "c"},
      {"a[b]c]d", false, S_OK, "a[", "b]c", "]d"},
      {"a[b[c]d", true, S_OK, "a", "b[c", "d"},
      {"ab]c", false, S_OK, "", "ab", "]c"},
      {"ab]c", true, S_OK, kKept, "ab", "c"},
      {"a[bc", false, S_OK, "a[", "bc", kKept},
      {"a[bc", true, S_OK, "a", "bc", kKept},
      {"a]b[c", true, S_OK, "a]b", "c", kKept},
      {"abc", false, 1, kKept, kKept, kKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.drop ? " dropped" : " kept"));
    AStringSplittable text;
    SetText(text, c.text);
    AString head, inner, tail;
    for (AString* part : {&head, &inner, &tail}) part->Assign(kKept);
    EXPECT_EQ(text.SplitAtMarkers("[", "]", c.drop, &head, &inner, &tail), c.result);
    EXPECT_EQ(TextOf(head), c.head);
    EXPECT_EQ(TextOf(inner), c.inner);
    EXPECT_EQ(TextOf(tail), c.tail);
  }
  AStringSplittable empty;
  // This call has neither a stored text nor any output to fill, and must answer E_POINTER.
  EXPECT_EQ(empty.SplitCDATAElement("<a>", "</a>", nullptr, nullptr, nullptr), E_POINTER);
}

// DOM documents of reply texts, loaded as the property requests load a repaired reply.
class ReplyDocumentTest : public ::testing::Test {
 protected:
  // S_FALSE, given when COM is already initialised on this thread, passes as well and needs its
  // CoUninitialize just the same. References held in a test body are gone before TearDown runs.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0))); }
  void TearDown() override { CoUninitialize(); }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so work only in void
  // functions. A failed load therefore still returns, and a caller has to check the reference
  // before using it.
  HeldRef<IXMLDOMDocument> Load(std::string_view reply) {
    HeldRef<IXMLDOMDocument> fresh;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(fresh.out())),
              S_OK);
    AStringMailMessagePropfindXML2 text;
    SetText(text, reply);
    HeldRef<IXMLDOMDocument> loaded;
    EXPECT_EQ(text.LoadIntoDocument(loaded.out(), fresh.get()), S_OK);
    // The document handed back must be the very one passed in, not a second one.
    EXPECT_EQ(loaded.get(), fresh.get());
    return HeldRef<IXMLDOMDocument>(loaded.release());
  }
  static std::u16string Text(IXMLDOMNode* node) {
    BSTR text = nullptr;
    EXPECT_EQ(node->get_text(&text), S_OK);
    // A null BSTR stands for an empty string, so it must not reach the string constructor.
    std::u16string out = text ? text : u"";
    SysFreeString(text);
    return out;
  }
  static HeldRef<IXMLDOMElement> Root(IXMLDOMDocument* document) {
    HeldRef<IXMLDOMElement> root;
    EXPECT_EQ(document->get_documentElement(root.out()), S_OK);
    return HeldRef<IXMLDOMElement>(root.release());
  }
};

TEST_F(ReplyDocumentTest, LoadRefusesTextThatDoesNotParse) {
  HeldRef<IXMLDOMDocument> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(fresh.out())),
            S_OK);
  AStringMailMessagePropfindXML2 text;
  SetText(text, ServerReply("a]]>b"));
  // Starts as a non-null dummy, so the null check below proves that the failed load itself cleared
  // the output.
  IXMLDOMDocument* loaded = reinterpret_cast<IXMLDOMDocument*>(1);
  EXPECT_TRUE(FAILED(text.LoadIntoDocument(&loaded, fresh.get())));
  EXPECT_EQ(loaded, nullptr);
  // The same text object is repaired in place and loaded into the same document, so neither may be
  // spoiled by the failed attempt.
  ASSERT_EQ(text.EscapeElementCDATA("body"), S_OK);
  HeldRef<IXMLDOMDocument> repaired;
  ASSERT_EQ(text.LoadIntoDocument(repaired.out(), fresh.get()), S_OK);
  HeldRef<IXMLDOMElement> body;
  // The path starts below the element passed in, so the root's own name, multistatus, is not part
  // of it.
  ASSERT_EQ(FindDomNodeByPath(u"response/propstat/prop/body", Root(repaired.get()).get(), body.out()), S_OK);
  EXPECT_EQ(Text(body.get()), u"a]]>b");
}

// The node goes under the first propstat whose status is a success, wherever it stands; a
// reply without one is left as it was. A failed propstat first is mended: it used to keep
// the node out of a reply that had a successful one.
TEST_F(ReplyDocumentTest, AppendGoesUnderTheSuccessfulPropstat) {
  const char* ok = "<propstat><prop><a>1</a></prop><status>HTTP/1.1 200 OK</status></propstat>";
  const char* missing = "<propstat><prop><b/></prop><status>HTTP/1.1 404 Not Found</status></propstat>";
  struct Case {
    const char* shown;
    std::string propstats;
    // S_OK in "failure only" too, although nothing was appended: the code does not tell a caller
    // whether the node found a place. The 207 row shows that success is not limited to status 200.
    HRESULT result;
    const char16_t* props;  // the text of each propstat's prop, joined by '|'
  } cases[] = {
      {"success first", std::string(ok) + missing, S_OK, u"1kept|"},
      {"failure first (mended)", std::string(missing) + ok, S_OK, u"|1kept"},
      {"failure only", missing, S_OK, u""},
      {"multi-status code", "<propstat><prop/><status>HTTP/1.1 207 Multi</status></propstat>", S_OK, u"kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    HeldRef<IXMLDOMDocument> reply = Load(std::string(kDeclaration) + "<multistatus><response><href>h</href>" +
                                          c.propstats + "</response></multistatus>");
    // The node comes from a document of its own, so the append has to carry it across documents.
    HeldRef<IXMLDOMDocument> other = Load(std::string(kDeclaration) + "<body>kept</body>");
    ASSERT_TRUE(reply && other);
    HeldRef<IXMLDOMElement> node = Root(other.get());
    EXPECT_EQ(AppendToReplyProps(node.get(), Root(reply.get()).get()), c.result);
    HeldRef<IXMLDOMElement> response;
    ASSERT_EQ(FindDomNodeByPath(u"response", Root(reply.get()).get(), response.out()), S_OK);
    HeldRef<IXMLDOMNodeList> children;
    ASSERT_EQ(response->get_childNodes(children.out()), S_OK);
    LONG count = 0;
    ASSERT_EQ(children->get_length(&count), S_OK);
    std::u16string props;
    // Starts at 1 because child 0 is the href; each later child is a propstat.
    for (LONG i = 1; i < count; ++i) {
      HeldRef<IXMLDOMNode> propstat;
      ASSERT_EQ(children->get_item(i, propstat.out()), S_OK);
      HeldRef<IXMLDOMElement> prop;
      ASSERT_EQ(FindChildElementByName(propstat.get(), u"prop", prop.out()), S_OK);
      // The bar goes between propstats, so "1kept|" means that the first prop holds both texts and
      // the second is empty, while a lone empty prop gives "".
      if (i > 1) props += u"|";
      props += Text(prop.get());
    }
    EXPECT_EQ(props, c.props);
  }
  // A response without any propstat is a failure, unlike one whose propstats all failed.
  HeldRef<IXMLDOMDocument> none = Load(std::string(kDeclaration) + "<multistatus><response/></multistatus>");
  HeldRef<IXMLDOMDocument> other = Load(std::string(kDeclaration) + "<x/>");
  EXPECT_TRUE(FAILED(AppendToReplyProps(Root(other.get()).get(), Root(none.get()).get())));
}

// The Internet code page wins over the message's own; neither gives 0.
class MessageCodePageTest : public MsgFixture {};

// The row with both properties separates the two by value: 65001 must win over 1252. The last row
// sets neither and expects 0.
TEST_F(MessageCodePageTest, InternetCodePageComesFirst) {
  struct Case {
    std::vector<SPropValue> values;
    ULONG codePage;
  } cases[] = {
      {{Long(PR_INTERNET_CPID, 65001), Long(PR_MESSAGE_CODEPAGE, 1252)}, 65001},
      {{Long(PR_MESSAGE_CODEPAGE, 1252)}, 1252},
      {{Long(PR_INTERNET_CPID, 20127)}, 20127},
      {{}, 0},
  };
  // Each row gets a new message on its own memory storage, so a code page set by one row cannot
  // answer for the next.
  for (Case& c : cases) {
    Ptr<ILockBytes> bytes;
    // Null makes the call allocate the memory itself, and TRUE frees it with the last release of
    // the lock bytes.
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    Ptr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreateFileMode, 0, &storage), S_OK);
    Ptr<IMessage> message;
    ASSERT_EQ(OpenOn(storage.get(), &message), S_OK);
    if (!c.values.empty()) {
      ASSERT_EQ(Set(message.get(), c.values), S_OK);
    }
    EXPECT_EQ(GetMessageCodePage(message.get()), c.codePage);
  }
  // A null message is answered like one without a code page, so callers need no check of their
  // own.
  EXPECT_EQ(GetMessageCodePage(nullptr), 0u);
}

}  // namespace
}  // namespace vntest
