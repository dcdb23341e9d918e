// PROPFIND replies read back with libxml2 and checked against the model.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "com/reply_room.h"
#include "model/bulk_generator.h"
#include "model/propfind_reply.h"
#include "test_support.h"
#include "tests/common/fnv1a_hash.h"
#include "vnclient/status.h"

namespace vnclient::testing {
namespace {

using model::PropfindRequest;

std::vector<xmlNode*> Elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) out.push_back(n);
  return out;
}

std::string Name(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

std::string TextOf(xmlNode* n) {
  xmlChar* text = xmlNodeGetContent(n);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

std::string Attribute(xmlNode* n, const char* name) {
  xmlChar* value = xmlGetProp(n, BAD_CAST name);
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

xmlNode* Child(xmlNode* n, const char* name) {
  for (xmlNode* c : Elements(n))
    if (Name(c) == name) return c;
  return nullptr;
}

// A parsed reply; the document is freed with the fixture.
class PropfindReplies : public ::testing::Test {
 protected:
  void SetUp() override { LoadSamples(server_); }
  void TearDown() override {
    if (doc_) xmlFreeDoc(doc_);
  }
  xmlNode* Parse(const PropfindRequest& request) {
    reply_ = model::BuildPropfindReply(server_, request);
    EXPECT_EQ(reply_.result.status, 0);
    if (doc_) xmlFreeDoc(doc_);
    doc_ = xmlReadMemory(reply_.body.data(), static_cast<int>(reply_.body.size()), "reply.xml", "UTF-8", XML_PARSE_NONET);
    EXPECT_NE(doc_, nullptr) << "reply is not well-formed:\n" << reply_.body;
    xmlNode* root = doc_ ? xmlDocGetRootElement(doc_) : nullptr;
    EXPECT_TRUE(root && Name(root) == "multistatus" && root->ns == nullptr);
    return root;
  }
  model::ServerModel server_;
  model::PropfindReply reply_;
  xmlDocPtr doc_ = nullptr;
};

TEST_F(PropfindReplies, CollectionContentsMatchTheModel) {
  PropfindRequest request{"Collection-14", 1, {"MailMessage", "Document"}, {}};
  request.names = {"displayname", "getcontentlength", "entityowner", "parents", "from", "to", "subject",
                   "zpv_0x0037001F"};
  xmlNode* root = Parse(request);
  const auto responses = Elements(root);
  std::vector<uint32_t> expected;
  for (uint32_t id : server_.Children(14))
    if (server_.Get(id)->classCode == model::kClassMailMessage) expected.push_back(id);
  ASSERT_EQ(responses.size(), expected.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    const auto item = *server_.Get(expected[i]);
    xmlNode* response = responses[i];
    EXPECT_EQ(Name(response), "response");
    const std::string href = TextOf(Child(response, "href"));
    EXPECT_EQ(href, server_.Info().url + server_.HandleOf(item));
    const auto propstats = Elements(response);
    ASSERT_EQ(propstats.size(), 3u);  // href, found, not found
    xmlNode* found = propstats[1];
    EXPECT_EQ(TextOf(Child(found, "status")), "HTTP/1.1 200 OK");
    // The scanner reads the status as the number 9 bytes into the line.
    EXPECT_EQ(std::atoi(TextOf(Child(found, "status")).c_str() + 9), 200);
    xmlNode* prop = Child(found, "prop");
    EXPECT_EQ(TextOf(Child(prop, "displayname")), item.name);
    EXPECT_EQ(TextOf(Child(prop, "getcontentlength")), std::to_string(item.ContentSize()));
    EXPECT_EQ(TextOf(Child(prop, "subject")), item.properties.at("subject").text);
    EXPECT_EQ(TextOf(Child(prop, "from")), item.properties.at("from").text);
    xmlNode* owner = Child(Child(prop, "entityowner"), "vnref");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(Attribute(owner, "handle"), server_.HandleOf(item.owner));
    EXPECT_EQ(TextOf(Child(owner, "displayname")), server_.NameOf(item.owner));
    const auto parents = Elements(Child(prop, "parents"));
    ASSERT_EQ(parents.size(), item.parents.size());
    EXPECT_EQ(TextOf(Child(parents[0], "displayname")), server_.NameOf(14));
    const auto to = Elements(Child(prop, "to"));
    EXPECT_EQ(to.size(), item.properties.at("to").list.size());
    EXPECT_EQ(TextOf(Child(propstats[2], "status")), "HTTP/1.1 404 Not Found");
    EXPECT_NE(Child(Child(propstats[2], "prop"), "zpv_0x0037001F"), nullptr);
  }
}

// A request whose fetch masks ask for the standard properties gets them with the names it
// asks for (none twice); only the asked names an item lacks are reported as not found.
TEST_F(PropfindReplies, FetchMasksBringTheStandardPropertiesBesideTheAskedNames) {
  PropfindRequest request{"Document-172", 0, {}, {"subject", "displayname", "MapiSender"}};
  request.standardProperties = true;
  xmlNode* root = Parse(request);
  const auto responses = Elements(root);
  ASSERT_EQ(responses.size(), 1u);
  const auto propstats = Elements(responses[0]);
  ASSERT_EQ(propstats.size(), 3u);  // href, found, not found
  xmlNode* found = Child(propstats[1], "prop");
  const auto item = *server_.Get(172);
  EXPECT_EQ(TextOf(Child(found, "displayname")), item.name);
  EXPECT_EQ(TextOf(Child(found, "handle")), server_.HandleOf(item));
  EXPECT_NE(Child(found, "creationdate"), nullptr);
  EXPECT_NE(Child(found, "MapiSender"), nullptr);
  size_t displayNames = 0;
  for (xmlNode* element : Elements(found)) displayNames += Name(element) == "displayname";
  EXPECT_EQ(displayNames, 1u);
  // The document has no subject, nor a summary, which is not asked for by name.
  const auto missing = Elements(Child(propstats[2], "prop"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(Name(missing[0]), "subject");

  // Without the masks only the asked names come.
  request.standardProperties = false;
  root = Parse(request);
  EXPECT_EQ(Child(Child(Elements(Elements(root)[0])[1], "prop"), "handle"), nullptr);
}

TEST_F(PropfindReplies, MarkupTextsTravelAsCdata) {
  // The wiki pages carry HTML in their description.
  xmlNode* root = Parse({"Document-120", 0, {}, {"description", "displayname"}});
  ASSERT_NE(reply_.body.find("<description><![CDATA[<html>"), std::string::npos);
  const auto item = *server_.Get(120);
  xmlNode* prop = Child(Child(Elements(root)[0], "propstat"), "prop");
  EXPECT_EQ(TextOf(Child(prop, "description")), item.description);
  std::string out;
  model::AppendXmlText(out, "a]]>b<");
  EXPECT_EQ(out, "<![CDATA[a]]]]><![CDATA[>b<]]>");
}

// A markup byte anywhere in a text of any length makes it a CDATA section; bytes near those
// values (a byte apart, with the high bit, zero, non-ASCII) leave the text as it is.
TEST(PropfindRequests, ATextIsCdataWhereverItsMarkupByteStands) {
  const char kMarkup[] = {'<', '>', '&'};
  const char kNear[] = {';', '=', '?', '%', '\'', '\0', static_cast<char>(0xBC), static_cast<char>(0xBE),
                        static_cast<char>(0xA6), static_cast<char>(0xC3), '\x7F', '\x01'};
  for (size_t length = 0; length <= 26; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const char near : kNear) {
        std::string text(length, 'x');
        text[at] = near;
        std::string out = "<p>";
        model::AppendXmlText(out, text);
        ASSERT_EQ("<p>" + text, out) << length << " " << at;
      }
      for (const char markup : kMarkup) {
        std::string text(length, static_cast<char>(0xBC));
        text[at] = markup;
        std::string out;
        model::AppendXmlText(out, text);
        ASSERT_EQ("<![CDATA[" + text + "]]>", out) << length << " " << at;
      }
    }
  }
}

// The texts of a folder's reply, each checked for markup while it is copied, are written as
// AppendXmlText writes them after a check of its own: a markup byte at every place of texts
// of every length across the word size, bytes near markup, "]]>", non-ASCII, empty and long
// texts. Names of every length have their tags, those longer than a tag's room among them.
TEST(PropfindRequests, AFoldersTextsAreWrittenAsAppendXmlTextWritesThem) {
  std::vector<std::string> texts = {"", "]]>", "a]]>b<", "Gr\xC3\xBC\xC3\x9F" "e", std::string("a\0b", 3),
                                    std::string(5000, 'a'), std::string(5000, 'a') + "&",
                                    "&" + std::string(4999, 'a'), std::string(2500, 'a') + "]]>" + std::string(2500, '<')};
  for (size_t length = 1; length <= 26; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const char c : {'<', '>', '&', ';', '=', '?', '%', static_cast<char>(0xBC), static_cast<char>(0xBE)}) {
        std::string text(length, 'x');
        text[at] = c;
        texts.push_back(text);
      }
    }
  }
  const std::vector<std::string> names = {"p", std::string(29, 'q'), std::string(30, 'r'), std::string(40, 's')};
  model::ModelContents contents;
  model::FormatError error;
  ASSERT_TRUE(model::LoadSampleFolder(SampleFolder(), contents, error)) << error.Text();
  const uint32_t folder = model::AddGeneratedFolder(contents, contents.info.root, "Odd", texts.size());
  ASSERT_NE(folder, 0u);
  size_t next = 0;
  uint32_t first = 0;
  for (model::ServerItem& item : contents.items) {
    if (item.HomeContainer() != folder || next == texts.size()) continue;
    if (next == 0) {
      first = item.id;
      for (const auto& name : names) item.properties[name] = model::PropertyValue::Text("<" + name);
    }
    item.name = texts[next++];
  }
  ASSERT_EQ(next, texts.size());
  model::ServerModel server;
  ASSERT_TRUE(server.Reset(std::move(contents)));
  std::vector<std::string> asked = {"displayname"};
  asked.insert(asked.end(), names.begin(), names.end());
  const auto reply = model::BuildPropfindReply(server, {server.HandleOf(folder), 1, {}, asked});
  ASSERT_TRUE(reply.result.ok());
  size_t written = 0;
  size_t at = 0;  // the responses stand in the order of the children
  for (const uint32_t id : server.Children(folder)) {
    const model::ServerItem item = *server.Get(id);
    std::string expected = "/" + server.HandleOf(id) + "</href><propstat><prop><displayname>";
    model::AppendXmlText(expected, item.name);
    expected += "</displayname>";
    if (id == first) {
      for (const auto& name : names) {
        expected += "<" + name + ">";
        model::AppendXmlText(expected, "<" + name);
        expected += "</" + name + ">";
      }
    }
    at = reply.body.find(expected, at);
    ASSERT_NE(at, std::string::npos) << expected;
    ++written;
  }
  EXPECT_EQ(written, texts.size());
}

// Named server properties of every kind, written into the reply as the server writes them.
TEST_F(PropfindReplies, NamedPropertiesOfEveryKindKeepTheirText) {
  auto item = *server_.Get(120);
  model::PropertyValue binary{model::ValueKind::kBinary, std::string("\x01\xAB\x00", 3), 0, 0.0, {}};
  model::PropertyValue real{model::ValueKind::kDouble, {}, 0, -2.5, {}};
  model::PropertyValue list{model::ValueKind::kTextList, {}, 0, 0.0, {"a", "", "b<c"}};
  item.properties["x-int"] = model::PropertyValue::Int(-9007199254740993);
  item.properties["x-bool"] = model::PropertyValue::Bool(true);
  item.properties["x-real"] = real;
  item.properties["x-date"] = model::PropertyValue::Date(1707552900);
  item.properties["x-bin"] = binary;
  item.properties["x-list"] = list;
  item.properties["x-text"] = model::PropertyValue::Text("");
  ASSERT_TRUE(server_.Update(item).ok());
  Parse({"Document-120", 0, {}, {"x-int", "x-bool", "x-real", "x-date", "x-bin", "x-list", "x-text", "x-none"}});
  EXPECT_NE(reply_.body.find("<prop><x-int>-9007199254740993</x-int><x-bool>1</x-bool><x-real>-2.500000</x-real>"
                             "<x-date>2024-02-10T08:15:00Z</x-date><x-bin>01AB00</x-bin><x-list><value>a</value>"
                             "<value></value><value><![CDATA[b<c]]></value></x-list><x-text></x-text></prop>"),
            std::string::npos)
      << reply_.body;
  EXPECT_NE(reply_.body.find("<prop><x-none/></prop><status>HTTP/1.1 404 Not Found</status>"), std::string::npos);
}

// Each response of a folder's reply reports the names its own item lacks, whichever the
// response before lacked: more, fewer, others or the same, in either order of the sets.
TEST_F(PropfindReplies, EachResponseReportsTheNamesItsItemLacks) {
  std::vector<uint32_t> children;
  for (uint32_t id : server_.Children(14))
    if (server_.Get(id)->classCode == model::kClassMailMessage) children.push_back(id);
  // The names each child holds, in the folder's order; the rest keep none of them.
  const std::vector<std::vector<std::string>> held = {{"x-a"}, {"x-b"}, {}, {}, {"x-a", "x-b"}};
  ASSERT_GE(children.size(), held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    auto item = *server_.Get(children[i]);
    for (const std::string& name : held[i]) item.properties[name] = model::PropertyValue::Text("v");
    ASSERT_TRUE(server_.Update(item).ok());
  }
  for (const bool failedFirst : {false, true}) {
    SCOPED_TRACE(failedFirst ? "failed set first" : "failed set last");
    PropfindRequest request{"Collection-14", 1, {"MailMessage", "Document"}, {"x-a", "x-b"}};
    request.failedPropstatFirst = failedFirst;
    const auto responses = Elements(Parse(request));
    ASSERT_EQ(responses.size(), children.size());
    for (size_t i = 0; i < children.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<std::string> has = i < held.size() ? held[i] : std::vector<std::string>{};
      std::vector<std::string> reported;
      std::vector<std::string> found;
      for (xmlNode* propstat : Elements(responses[i])) {
        if (Name(propstat) != "propstat") continue;
        const bool ok = TextOf(Child(propstat, "status")) == "HTTP/1.1 200 OK";
        for (xmlNode* property : Elements(Child(propstat, "prop"))) (ok ? found : reported).push_back(Name(property));
      }
      std::vector<std::string> lacks;
      for (const char* name : {"x-a", "x-b"})
        if (std::find(has.begin(), has.end(), name) == has.end()) lacks.push_back(name);
      EXPECT_EQ(found, has);
      EXPECT_EQ(reported, lacks);
    }
  }
}

TEST_F(PropfindReplies, ScopeAndRightsFilterTheChildren) {
  // Without a scope the collection itself and every readable child answer.
  xmlNode* root = Parse({"Collection-15", 1, {}, {}});
  EXPECT_EQ(Elements(root).size(), 1 + server_.Children(15).size());
  // Custom classes count as their base class: the contract is a Document.
  root = Parse({"Collection-26", 1, {"Document"}, {}});
  bool sawContract = false;
  for (xmlNode* r : Elements(root)) sawContract |= TextOf(Child(r, "href")).ends_with("/Contract-117");
  EXPECT_TRUE(sawContract);
  // The document scope covers links (a document whose content is its address), not
  // sub-collections.
  root = Parse({"Collection-16", 1, {"MailMessage", "Document"}, {}});
  for (const auto& [handle, listed] : std::vector<std::pair<std::string, bool>>{
           {"/URL-111", true}, {"/URL-118", true}, {"/Collection-27", false}}) {
    bool saw = false;
    for (xmlNode* r : Elements(root)) saw |= TextOf(Child(r, "href")).ends_with(handle);
    EXPECT_EQ(saw, listed) << handle;
  }
}

TEST_F(PropfindReplies, FailuresAnswerHttpStatuses) {
  struct Case {
    PropfindRequest request;
    int http;
  };
  auto info = server_.Info();
  info.currentUser = 5;  // Marta: no rights on the policies
  server_.SetInfo(info);
  auto policies = *server_.Get(13);
  policies.acl = {{2, model::kRightsAll}};
  info.currentUser = 2;
  server_.SetInfo(info);
  ASSERT_TRUE(server_.Update(policies).ok());
  info.currentUser = 5;
  server_.SetInfo(info);
  for (const Case& c : {Case{{"Document-99999", 0, {}, {}}, 404}, Case{{"Collection-100", 0, {}, {}}, 404},
                        Case{{"Collection-13", 1, {}, {}}, 403}, Case{{"Collection-15", 2, {}, {}}, 400}}) {
    const auto reply = model::BuildPropfindReply(server_, c.request);
    EXPECT_EQ(reply.result.status, kStatusHttpFailure) << c.request.handle;
    EXPECT_EQ(reply.result.httpStatus, c.http) << c.request.handle;
  }
}

// The sample's server with a folder of `count` generated documents in `server`: the folder's
// id, 0 when it could not be made.
uint32_t ServeGeneratedFolder(model::ServerModel& server, size_t count) {
  model::ModelContents contents;
  model::FormatError error;
  if (!model::LoadSampleFolder(SampleFolder(), contents, error)) {
    ADD_FAILURE() << error.Text();
    return 0;
  }
  const uint32_t folder = model::AddGeneratedFolder(contents, contents.info.root, "Generated", count);
  return folder && server.Reset(std::move(contents)) ? folder : 0;
}

TEST(PropfindRequests, GeneratedLargeFolderAnswersEveryChild) {
  model::ServerModel server;
  const uint32_t folder = ServeGeneratedFolder(server, 3000);
  ASSERT_NE(folder, 0u);
  const auto reply = model::BuildPropfindReply(server, {server.HandleOf(folder), 1, {"Document"}, {"displayname"}});
  ASSERT_TRUE(reply.result.ok());
  size_t responses = 0;
  for (size_t at = 0; (at = reply.body.find("<response>", at)) != std::string::npos; ++at) ++responses;
  EXPECT_EQ(responses, 3000u);
  EXPECT_EQ(server.Get(folder + 3000)->HomeContainer(), folder);
}

// The reply of a generated folder with every kind of property the folder load asks for (dates
// of both forms, references, numbers, non-ASCII texts, names the items lack) is byte
// for byte the one this client wrote before its texts and dates were written in one piece each:
// its length and FNV-1a hash, taken from that code, in both propstat orders.
TEST(PropfindRequests, AGeneratedFoldersReplyKeepsEveryByte) {
  model::ServerModel server;
  const uint32_t folder = ServeGeneratedFolder(server, 2000);
  ASSERT_NE(folder, 0u);
  PropfindRequest request{server.HandleOf(folder), 1, {}, {"displayname", "creationdate", "getlastmodified",
                                                           "expiration_date", "getcontentlength", "getcontenttype",
                                                           "entityowner", "modified_by", "parents", "summary",
                                                           "description", "document", "handle", "url", "received",
                                                           "subject", "zpv_0x00170003", "size", "max_versions"}};
  request.standardProperties = true;
  const auto reply = model::BuildPropfindReply(server, request);
  ASSERT_TRUE(reply.result.ok());
  EXPECT_EQ(reply.body.size(), size_t{2159442});
  EXPECT_EQ(vntest::Fnv1a64(reply.body.data(), reply.body.size()), uint64_t{4094067744216802286ull});
  request.failedPropstatFirst = true;
  const auto failedFirst = model::BuildPropfindReply(server, request);
  ASSERT_TRUE(failedFirst.result.ok());
  EXPECT_EQ(failedFirst.body.size(), size_t{2159442});
  EXPECT_EQ(vntest::Fnv1a64(failedFirst.body.data(), failedFirst.body.size()), uint64_t{17328278310575000048ull});
}

// Every item of the sample, each class among them, asked for every property the reply knows by
// name and named ones of every kind, with odd values (texts needing CDATA, a "]]>" inside one,
// empty texts and lists, the widest numbers, a double of 309 digits, binary bytes of every
// value, a reference to a missing item, non-ASCII names, texts longer than a page), alone and
// as a folder's children, in both propstat orders: byte for byte the replies this client wrote
// before they were written through one buffer per response (their total length and FNV-1a
// hash, taken from that code).
TEST(PropfindRequests, OddItemsOfEveryClassKeepEveryByte) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const std::vector<std::pair<std::string, model::PropertyValue>> odd = {
      {"x-markup", model::PropertyValue::Text("a<b & c]]>d]]>")},
      {"x-empty", model::PropertyValue::Text("")},
      {"x-plain", model::PropertyValue::Text("Gr\xC3\xBC\xC3\x9F" "e, \"quoted\" 'x' ;=?")},
      {"x-min", model::PropertyValue::Int(INT64_MIN)},
      {"x-max", model::PropertyValue::Int(INT64_MAX)},
      {"x-bool", model::PropertyValue::Bool(false)},
      {"x-huge", {model::ValueKind::kDouble, {}, 0, -1.7976931348623157e308, {}}},
      {"x-tiny", {model::ValueKind::kDouble, {}, 0, 1e-7, {}}},
      {"x-date", model::PropertyValue::Date(-86399)},
      {"x-far", model::PropertyValue::Date(253402300799)},
      {"x-bin", {model::ValueKind::kBinary, allBytes, 0, 0.0, {}}},
      {"x-list", {model::ValueKind::kTextList, {}, 0, 0.0, {"", "&", "]]>", "plain"}}},
      {"x-nolist", {model::ValueKind::kTextList, {}, 0, 0.0, {}}},
  };
  model::ModelContents contents;
  model::FormatError error;
  ASSERT_TRUE(model::LoadSampleFolder(SampleFolder(), contents, error)) << error.Text();
  ASSERT_GT(contents.items.size(), 20u);
  for (size_t n = 0; n < contents.items.size(); n += 3) {
    model::ServerItem& item = contents.items[n];
    const auto& [name, value] = odd[n / 3 % odd.size()];
    item.properties[name] = value;
    if (n % 2 == 0) item.name = "N\xC3\xA4me <" + std::to_string(n) + "> & ]]>";
    if (n % 4 == 0) item.summary.clear();
    if (n % 5 == 0) item.expires = 4102444800;
    if (n % 7 == 0) item.modifier = 999999;  // no such item: the reference is left out
    if (n % 9 == 0) item.lockOwner = item.owner;
    if (n % 11 == 0) item.modified = model::kNoDate;  // the creation date stands in
    if (n % 13 == 0) item.description = std::string(5000, 'd') + "]]>" + std::string(5000, '&');  // outgrows a page
  }
  model::ServerModel server;
  ASSERT_TRUE(server.Reset(std::move(contents)));
  const std::vector<uint32_t> ids = server.Ids();
  std::vector<std::string> names = {"displayname", "creationdate", "getlastmodified", "expiration_date",
                                    "getcontentlength", "size", "getcontenttype", "summary", "description",
                                    "body", "document", "handle", "url", "entityowner", "modified_by",
                                    "lockdiscovery", "max_versions", "parents", "subject", "from", "to",
                                    "zpv_0x00170003"};
  for (const auto& [name, value] : odd) names.push_back(name);
  std::string replies;
  for (const bool failedFirst : {false, true}) {
    for (const bool standard : {false, true}) {
      for (const uint32_t id : ids) {
        for (const int depth : {0, 1}) {
          PropfindRequest request{server.HandleOf(id), depth, {}, names};
          request.standardProperties = standard;
          request.failedPropstatFirst = failedFirst;
          const auto reply = model::BuildPropfindReply(server, request);
          if (reply.result.ok()) replies += reply.body;
        }
      }
    }
  }
  // The odd values are there to be written.
  for (const char* part : {"<x-markup><![CDATA[a<b & c]]]]><![CDATA[>d]]]]><![CDATA[>]]></x-markup>", "<x-empty></x-empty>",
                           "<x-min>-9223372036854775808</x-min>", "<x-huge>-1797693134862315", "<x-tiny>0.000000</x-tiny>",
                           "<x-date>1969-12-31T00:00:01Z</x-date>", "<x-bin>000102", "FDFEFF</x-bin>",
                           "<value></value><value><![CDATA[&]]></value>", "<x-nolist></x-nolist>",
                           "<lockdiscovery><vnref handle=", "<expiration_date>2100-01-01T00:00:00Z",
                           "<modified_by/>", "<displayname><![CDATA[N\xC3\xA4me <"})
    EXPECT_NE(replies.find(part), std::string::npos) << part;
  EXPECT_EQ(replies.size(), size_t{6964000});
  EXPECT_EQ(vntest::Fnv1a64(replies.data(), replies.size()), uint64_t{6095542211154400825ull});
}

// A reply written into the room a larger one left is byte for byte the reply written afresh:
// nothing of the earlier body shows through, and the room is kept only once its last reader
// lets go.
TEST(PropfindRequests, AReplyInTheRoomOfAnEarlierOneIsTheFreshOne) {
  model::ServerModel server;
  const uint32_t folder = ServeGeneratedFolder(server, 6000);
  ASSERT_NE(folder, 0u);
  const PropfindRequest large{server.HandleOf(folder), 1, {"Document"}, {}};
  const PropfindRequest small{server.HandleOf(folder + 5), 0, {}, {}};
  com::TakeReplyRoom();  // whatever an earlier test left

  auto first = com::ShareReplyBody(model::BuildPropfindReply(server, large).body);
  ASSERT_GE(first->capacity(), com::kKeptReplyRoomMin);
  const size_t room = first->capacity();
  auto reader = first;
  first.reset();
  EXPECT_EQ(com::KeptReplyRoom(), 0u) << "kept while a reader still holds the body";
  reader.reset();
  EXPECT_EQ(com::KeptReplyRoom(), room);

  for (const PropfindRequest& request : {small, large}) {
    std::string kept = com::TakeReplyRoom();
    EXPECT_EQ(com::KeptReplyRoom(), 0u);
    EXPECT_TRUE(kept.empty());
    auto reused = model::BuildPropfindReply(server, request, std::move(kept));
    EXPECT_EQ(reused.body.capacity(), room) << request.handle;
    const auto fresh = model::BuildPropfindReply(server, request);
    ASSERT_TRUE(reused.result.ok());
    EXPECT_EQ(reused.body, fresh.body) << request.handle;
    com::ShareReplyBody(std::move(reused.body));
    EXPECT_EQ(com::KeptReplyRoom(), room);
  }

  // A small body is not kept.
  com::TakeReplyRoom();
  com::ShareReplyBody(model::BuildPropfindReply(server, small).body);
  EXPECT_EQ(com::KeptReplyRoom(), 0u);
}

TEST(PropfindRequests, WrittenGeneratedSampleLoadsWithItsFolders) {
  ScratchFolder scratch;
  const std::string output = (scratch.path() / "generated").string();
  size_t added = 0;
  std::string error;
  ASSERT_TRUE(model::WriteGeneratedSample(SampleFolder(), output, {40, 7}, &added, &error)) << error;
  EXPECT_EQ(added, 40u + 1 + 7 + 1);
  model::ModelContents original, generated;
  model::FormatError formatError;
  ASSERT_TRUE(model::LoadSampleFolder(SampleFolder(), original, formatError)) << formatError.Text();
  ASSERT_TRUE(model::LoadSampleFolder(output, generated, formatError)) << formatError.Text();
  ASSERT_EQ(generated.items.size(), original.items.size() + added);
  model::ServerModel server;
  ASSERT_TRUE(server.Reset(std::move(generated)));
  for (const auto& [name, count] : {std::pair<std::string, size_t>{"Generated 40", 40}, {"Generated 7", 7}}) {
    uint32_t folder = 0;
    for (uint32_t id : server.Ids())
      if (server.Get(id)->name == name) folder = id;
    ASSERT_NE(folder, 0u) << name;
    EXPECT_EQ(server.Get(folder)->HomeContainer(), server.Info().root);
    const auto reply = model::BuildPropfindReply(server, {server.HandleOf(folder), 1, {"Document"}, {"displayname"}});
    size_t responses = 0;
    for (size_t at = 0; (at = reply.body.find("<response>", at)) != std::string::npos; ++at) ++responses;
    EXPECT_EQ(responses, count) << name;
  }
  // A count that would leave the handle range is refused.
  EXPECT_FALSE(model::WriteGeneratedSample(SampleFolder(), output, {model::kMaxObjectId}, &added, &error));
}

TEST(PropfindRequests, BodyAndScopeParse) {
  EXPECT_EQ(model::ParsePropfindBody("<propfind>\r\n<prop><body/></prop>\r\n</propfind>\r\n"),
            std::vector<std::string>{"body"});
  EXPECT_EQ(model::ParsePropfindBody("<propfind><prop><displayname/><zpv_0x0E080003 /></prop></propfind>"),
            (std::vector<std::string>{"displayname", "zpv_0x0E080003"}));
  EXPECT_TRUE(model::ParsePropfindBody("<propfind/>").empty());
  EXPECT_EQ(model::SplitClassScope("MailMessage;Document"), (std::vector<std::string>{"MailMessage", "Document"}));
  EXPECT_EQ(model::SplitClassScope(" ;Event; "), std::vector<std::string>{"Event"});
}

}  // namespace
}  // namespace vnclient::testing
