// The reply scanner and the multistatus reader on hand-made replies: elements, CDATA,
// attributes, handles, and replies that are malformed in every way the reader reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/reply_objects.h"
#include "server/reply_scanner.h"

namespace {

// Collects names until NextElement returns 0. A scan that ends at the end of the text and one that
// stops at malformed markup look the same here, so the caller can only tell them apart by which
// names are in the list. Each name is copied into a string of its own.
std::vector<std::string> NamesOf(std::string_view text) {
  std::vector<std::string> names;
  VnXmlScanner scanner(text);
  VnXmlElement element;
  while (scanner.NextElement(&element)) names.emplace_back(element.Name());
  return names;
}

// Uses EXPECT_EQ because the ASSERT macros return without a value and so don't compile in a
// function that returns one; a failed scan therefore still hands back an element. Values point
// into the scanned text, so the text passed in has to outlive the returned element. String
// literals and named strings do.
VnXmlElement FirstElement(std::string_view text) {
  VnXmlScanner scanner(text);
  VnXmlElement element;
  EXPECT_EQ(1, scanner.NextElement(&element)) << text;
  return element;
}

TEST(VnXmlScanner, ReadsElementsWithAttributesAndValuesInPlace) {
  const std::string text = "  <a x=\"1\">va</a>\n<b/><d\ty=2 /><c >v<c>in</c>rest</c>";
  VnXmlScanner scanner(text);
  VnXmlElement element;
  ASSERT_EQ(1, scanner.NextElement(&element));
  EXPECT_EQ("a", element.Name());
  EXPECT_EQ(" x=\"1\"", element.AttributeText());
  EXPECT_EQ("va", element.Value());
  // Two blanks and the nine bytes of the opening tag come before the value, which puts it at
  // offset 11. Comparing addresses rather than characters is what proves that nothing was copied.
  EXPECT_EQ(text.data() + 11, element.Value().data()) << "values point into the text";
  ASSERT_EQ(1, scanner.NextElement(&element));
  EXPECT_EQ("b", element.Name());
  EXPECT_TRUE(element.Value().empty());
  ASSERT_EQ(1, scanner.NextElement(&element));
  EXPECT_EQ("d", element.Name());
  EXPECT_EQ("\ty=2 ", element.AttributeText());
  ASSERT_EQ(1, scanner.NextElement(&element));
  EXPECT_EQ("c", element.Name());
  EXPECT_EQ("v<c>in", element.Value()) << "a nested element of the same name ends its parent";
  // What follows that first closing tag holds a stray closing tag: the scan ends there.
  EXPECT_EQ(0, scanner.NextElement(&element));
  // A second call after the end has to give 0 again: the scanner stays finished and does not start
  // over or step past the stray tag.
  EXPECT_EQ(0, scanner.NextElement(&element));
}

TEST(VnXmlScanner, UnwrapsCdataValues) {
  // The opening marker is 9 bytes and the closing one 3, so an empty section is exactly 12 bytes.
  // Only a value longer than that is unwrapped, which is why one more byte of content changes the
  // outcome from the whole text to "x". Just the outermost markers are taken off: with two
  // adjacent sections, the inner closing and opening markers stay in the value.
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"<v><![CDATA[a<b]]></v>", "a<b"},
      {"<v><![CDATA[abcdefgh</v>", "abcdefgh"},   // no closing marker: all after the opening one
      {"<v><![CDATA[x</v>", "<![CDATA[x"},         // ... unless 12 bytes or fewer
      {"<v><![CDATA[]]></v>", "<![CDATA[]]>"},     // 12 bytes: kept as it stands
      {"<v><![CDATA[x]]></v>", "x"},               // 13 bytes: unwrapped
      {"<v>a<![CDATA[b]]></v>", "a<![CDATA[b]]>"},  // not at the start: kept
      {"<v><![CDATA[</v>]]></v>", "</v>"},          // its closing tag inside CDATA does not end it
      {"<v><![CDATA[a]]><![CDATA[b]]></v>", "a]]><![CDATA[b"},
      // Unterminated sections are text: the closing tag after several of them still ends it.
      {"<v>a<![CDATA[b<![CDATA[c</v>", "a<![CDATA[b<![CDATA[c"},
      {"<v>a<![CDATA[x]]>y<![CDATA[z<![CDATA[</v><w/>", "a<![CDATA[x]]>y<![CDATA[z<![CDATA["},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, FirstElement(c.text).Value()) << c.text;
}

TEST(VnXmlScanner, ReadsNamesOfAnyLength) {
  // 200 characters, in both the opening and the closing tag, so a fixed short name buffer or a cut
  // comparison would show. The element after it proves that the scan resumes at the right place
  // behind the long closing tag.
  const std::string name(200, 'n');
  const std::string text = "<" + name + ">value</" + name + "><after/>";
  EXPECT_EQ(std::vector<std::string>({name, "after"}), NamesOf(text));
  EXPECT_EQ("value", FirstElement(text).Value());
}

TEST(VnXmlScanner, EndsTheScanAtMalformedMarkup) {
  struct Case {
    const char* text;
    // The names read before the scan stopped. Elements in front of the bad markup are still
    // delivered: "<a/><b>x</c>" yields "a" and then ends, with no separate error value.
    std::vector<std::string> names;
  } cases[] = {
      {"<a>x", {}},                               // no closing tag
      {"<a/><b>x</c>", {"a"}},                    // closing tag of another name
      {"<a/><b", {"a"}},                          // '<' without '>'
      {"<a><![CDATA[x", {}},                      // unterminated CDATA and no closing tag
      {"< a>x</ a>", {}},                         // no name
      {"</a><b/>", {}},                           // a stray closing tag
      {"<!-- c --><a/><?pi x?><b/>", {"a", "b"}},  // comments and instructions are skipped
      {"<!-- c <a/>", {}},                        // unterminated comment
      {"text only", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.names, NamesOf(c.text)) << c.text;
}

TEST(VnXmlScanner, FindMovesPastTheMatch) {
  const std::string text = "abcabc";
  VnXmlScanner scanner(text);
  // Results are offsets from the start of the text, not from the current position. The first match
  // at 1 moves the scanner behind "bc", so the second search finds the one at 4; a scanner that
  // stayed put would answer 1 again. After that, no match is left and the result is -1.
  EXPECT_EQ(1, scanner.Find("bc", 2));
  EXPECT_EQ(4, scanner.Find("bc", 2));
  EXPECT_EQ(-1, scanner.Find("bc", 2));
}

TEST(VnXmlElement, ReadsTheHandleAttribute) {
  struct Case {
    const char* text;
    // The expected return value of GetAttribute: 1 when a handle was read, 0 when not. The pieces
    // named a to h already use up the limit of eight, so the handle behind them is not reached
    // even though it is well formed.
    int found;
    const char* value;
  } cases[] = {
      {"<vnref handle=\"File-3\"/>", 1, "File-3"},
      {"<vnref handle=File-3/>", 1, "File-3"},
      {"<vnref a=1 handle=\"File-3\" b=2/>", 1, "File-3"},
      {"<vnref handle = \"File-3\"/>", 0, ""},              // blanks around '=' are not read
      {"<vnref handle=\"File 3\"/>", 1, "File"},            // a value is cut at its first blank
      {"<vnref a b c d e f g h handle=\"x\"/>", 0, ""},     // only 8 pieces are read
      {"<vnref a=1        handle=\"x\"/>", 0, ""},          // each extra blank uses a piece
      {"<vnref handles=\"x\"/>", 0, ""},                    // names match exactly
      {"<vnref =x/>", 0, ""},
  };
  for (const Case& c : cases) {
    std::string_view value;
    EXPECT_EQ(c.found, FirstElement(c.text).GetAttribute(&value)) << c.text;
    // The value is compared only after a hit, so this test sets no rule for what the view holds
    // when there is no handle.
    if (c.found) {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
  VnXmlAttributes attributes;
  // The return value is the number of attributes, and it agrees with the size of the list. Doubled
  // blanks in front of an attribute and trailing blanks before the slash add no empty entries.
  EXPECT_EQ(2, FirstElement("<e  a=\"1\" b=\"two\"  />").ParseAttributes(attributes));
  ASSERT_EQ(2u, attributes.size());
  EXPECT_EQ("b", attributes[1].name);
  EXPECT_EQ("two", attributes[1].value);
}

TEST(ParseItemHandle, MatchesClassNamesExactly) {
  // Each entry is a class name, its class code and the code of its base class. A base of 0 means
  // there is none, and the class then counts as its own base: "Note" gives 35 for both.
  const VnxClassMaps maps = {{"Contract", 34, 3}, {"Note", 35, 0}, {"My-Class", 36, 3}};
  struct Case {
    const char* handle;
    const VnxClassMaps* maps;
    // Serves as the expected return value and as the expected output parameter, since the two must
    // agree. A code of 0 means an unknown class, yet the id is still read: "Foo-5" gives class 0
    // and id 5. An empty class name, as in "-5", gives class 3 just as "File" and "Document" do.
    int classCode;
    int32_t id;
    int baseCode;
  } cases[] = {
      {"Document-123", nullptr, 3, 123, 3},
      {"File-8", nullptr, 3, 8, 3},
      {"MailMessage-7", nullptr, 19, 7, 19},
      {"-5", nullptr, 3, 5, 3},
      {"Foo-5", nullptr, 0, 5, 0},
      {"Doc-9", nullptr, 0, 9, 0},            // a shorter beginning of a class name is no match
      {"C-5", nullptr, 0, 5, 0},
      {"Collections-1", nullptr, 0, 1, 0},
      {"file-3", nullptr, 0, 3, 0},           // case counts
      {"Collection", nullptr, 0, 0, 0},       // no '-'
      {"", nullptr, 0, 0, 0},
      {"SavedQuery-4", nullptr, 9, 4, 9},
      {"Bulletin-5", nullptr, 8, 5, 8},
      {"BulletinBoard-5", nullptr, 6, 5, 6},
      {"Contract-117", &maps, 34, 117, 3},
      {"Contract-117", nullptr, 0, 117, 0},
      {"Note-2", &maps, 35, 2, 35},           // no base: the class itself
      {"My-Class-5", &maps, 36, 5, 3},        // the id follows the last '-': class "My-Class"
      {"My-Class-5", nullptr, 0, 5, 0},
      {"File-2-7", nullptr, 0, 7, 0},         // class "File-2" is no built-in class
      {"File-99999999999", nullptr, 3, 0, 3}, // an id beyond 32 bits reads as 0
      {"File-12ab", nullptr, 3, 12, 3},
  };
  for (const Case& c : cases) {
    // The outputs start at -1, a value no row expects, so the rows that expect 0 also prove that
    // the function writes its outputs when it finds no class or no id.
    int classCode = -1, baseCode = -1;
    int32_t id = -1;
    EXPECT_EQ(c.classCode, ParseItemHandle(c.handle, &classCode, &id, &baseCode, c.maps)) << c.handle;
    EXPECT_EQ(c.classCode, classCode) << c.handle;
    EXPECT_EQ(c.id, id) << c.handle;
    EXPECT_EQ(c.baseCode, baseCode) << c.handle;
  }
}

TEST(SelectReplyElements, FindsTheElementsInsideThePath) {
  struct Case {
    const char* text;
    // Three outcomes are kept apart: S_OK with elements, 1 (S_FALSE) when the path exists but
    // holds none, and E_FAIL when the path is absent or unclosed. S_FALSE passes the SUCCEEDED
    // macro, so a caller that uses it has to expect an empty collection.
    HRESULT result;
    size_t count;
  } cases[] = {
      {"<?xml version=\"1.0\"?><multistatus><response/><response/></multistatus>", S_OK, 2},
      {"<multistatus>\n</multistatus>", 1, 0},
      {"<multistatus/>", 1, 0},
      {"<multistatus a=\"1\"><x/></multistatus>", S_OK, 1},
      {"<multistatusX><x/></multistatusX>", E_FAIL, 0},  // exact name
      {"<multistatus><x/>", E_FAIL, 0},                  // no closing tag
      {"<other/>", E_FAIL, 0},
      {"", E_FAIL, 0},
  };
  for (const Case& c : cases) {
    // A fresh collection for each row, so the count can't include elements from the row before.
    VnXmlElementCollection elements;
    EXPECT_EQ(c.result, SelectReplyElements(c.text, "multistatus", elements)) << c.text;
    EXPECT_EQ(c.count, elements.size()) << c.text;
  }
}

std::string Response(const std::string& inside) { return "<response>" + inside + "</response>"; }
std::string Multistatus(const std::string& inside) { return "<multistatus>" + inside + "</multistatus>"; }
const std::string kOkSet = "<propstat><prop><displayname>a</displayname></prop><status>HTTP/1.1 200 OK</status></propstat>";
// The handle is what follows the last '/', here "File-3".
const std::string kHref = "<href>https://s/vn.py/File-3</href>";

// The reader keeps what it had when it stopped, so every row checks the number of objects as well
// as the result. The response that causes a failure is counted too: a corrupt second response
// leaves two objects, and a response without children leaves one. A foreign element after a good
// response leaves just the good one.
TEST(ParseMultistatusReply, ReportsMalformedReplies) {
  struct Case {
    const char* label;
    // An href followed by two property sets is accepted, as the next test shows; a third set, or
    // an href behind two sets, is corrupt. Unclosed markup inside the multistatus is not reported
    // as an error: the scanner simply finds no element there. An unclosed response therefore reads
    // like an empty multistatus, and an unclosed property leaves its object in place with S_OK.
    std::string text;
    HRESULT result;
    size_t objects;
  } cases[] = {
      {"well formed", Multistatus(Response(kHref + kOkSet) + Response(kHref)), S_OK, 2},
      {"no multistatus", "<response/>", E_FAIL, 0},
      {"unclosed multistatus", "<multistatus>" + Response(kHref), E_FAIL, 0},
      {"empty multistatus", Multistatus(""), 1, 0},
      {"not a response", Multistatus(Response(kHref) + "<error/>"), E_UNEXPECTED, 1},
      {"response without children", Multistatus(Response("")), E_UNEXPECTED, 1},
      {"three propstats", Multistatus(Response(kHref + kOkSet + kOkSet + kOkSet)), kReplyCorrupt, 1},
      {"href after two propstats", Multistatus(Response(kOkSet + kOkSet + kHref)), kReplyCorrupt, 1},
      {"propstat with three children",
       Multistatus(Response("<propstat><prop/><status>HTTP/1.1 200 OK</status><x/></propstat>")), kReplyCorrupt, 1},
      {"corrupt second response", Multistatus(Response(kHref + kOkSet) + Response(kOkSet + kOkSet + kOkSet)),
       kReplyCorrupt, 2},
      {"unclosed response", Multistatus("<response>" + kHref), 1, 0},
      {"unclosed property", Multistatus(Response(kHref + "<propstat><prop><x></prop></propstat>")), S_OK, 1},
  };
  for (const Case& c : cases) {
    VnXmlObjectCollection objects;
    // A null class map is allowed; only the built-in classes are then recognised.
    EXPECT_EQ(c.result, ParseMultistatusReply(c.text, nullptr, objects)) << c.label;
    EXPECT_EQ(c.objects, objects.size()) << c.label;
  }
}

TEST(ParseMultistatusReply, ReadsHandlesAndStatusLines) {
  const std::string text = Multistatus(
      Response("<href>https://s/vncgi/vn.py/MailMessage-7</href>" + kOkSet +
               "<propstat><prop><subject/></prop><status>HTTP/1.1 404 Not Found</status></propstat>") +
      Response("<href>Contract-9</href><propstat><prop/><status>HTTP/1.1</status></propstat>") +
      Response("<href>x/Contract-9</href><propstat><status>HTTP/1.1 99999999999 Big</status></propstat>"));
  // The map is given for the whole reply, yet the second response must still come out as class 0:
  // its href has no '/', so there is no handle to look up.
  const VnxClassMaps maps = {{"Contract", 34, 3}};
  VnXmlObjectCollection objects;
  ASSERT_EQ(S_OK, ParseMultistatusReply(text, &maps, objects));
  ASSERT_EQ(3u, objects.size());
  // Checks that only the last part of the path counts: "vncgi" and "vn.py" before it play no role,
  // and "MailMessage-7" splits into class 19 and id 7.
  EXPECT_EQ(19, objects[0].ClassCode());
  EXPECT_EQ(7, objects[0].ObjectId());
  EXPECT_EQ("MailMessage-7", objects[0].Handle());
  EXPECT_EQ(200, objects[0].PropertySet(0).Status());
  EXPECT_EQ(404, objects[0].PropertySet(1).Status());
  // A set with status 404 is kept at its place in the reply, and its empty subject element counts
  // as a property. Code that walks the sets must therefore look at the status before it uses a
  // value.
  EXPECT_EQ(1u, objects[0].PropertySet(1).Size());
  // An href without '/' gives an empty handle.
  EXPECT_EQ("", objects[1].Handle());
  EXPECT_EQ(0, objects[1].ClassCode());
  EXPECT_EQ(0, objects[1].PropertySet(0).Status()) << "a status line too short for a code";
  EXPECT_EQ(34, objects[2].ClassCode());
  EXPECT_EQ(3, objects[2].BaseCode());
  // The third response also has a set with a status but no prop element, which is accepted. Its
  // code, 99999999999, doesn't fit an int32_t and reads as 0, the same as a missing one.
  EXPECT_EQ(0, objects[2].PropertySet(0).Status()) << "a code beyond 32 bits";
}

// The client data's named values: the text between the brackets after the first occurrence
// of the name that opens one; nothing without the name, its bracket or a closing bracket.
TEST(VnXmlObject, ClientDataValuesAreTheTextsInTheirBrackets) {
  const struct {
    const char* data;
    const char* name;
    // A name with empty brackets gives S_OK and an empty value, while a missing name gives E_FAIL
    // and an empty value. The result is thus the only way to tell the two apart.
    HRESULT result;
    const char* value;
  } cases[] = {
      {"OutlookMessageClass(IPM.Note.SMIME)PrSmartNoAttach({1})", "OutlookMessageClass", S_OK, "IPM.Note.SMIME"},
      {"OutlookMessageClass(IPM.Note.SMIME)PrSmartNoAttach({1})", "PrSmartNoAttach", S_OK, "{1}"},
      {"PrSender({Facility team})", "PrSender", S_OK, "{Facility team}"},
      {"PrSenderX PrSender()", "PrSender", S_OK, ""},  // the first occurrence without a bracket is passed over
      {"PrSecureAttach({1}", "PrSecureAttach", E_FAIL, ""},  // never closed
      {"PrSender({a})", "PrSecureAttach", E_FAIL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " / " + c.name);
    const std::string text = Multistatus(Response(kHref + "<propstat><prop><client_data>" + c.data +
                                                  "</client_data></prop><status>HTTP/1.1 200 OK</status></propstat>"));
    VnXmlObjectCollection objects;
    ASSERT_EQ(S_OK, ParseMultistatusReply(text, nullptr, objects));
    // Starts with text so that the E_FAIL rows, which expect an empty value, prove that a failed
    // lookup clears the output.
    std::string_view value = "stale";
    EXPECT_EQ(c.result, objects.front().GetClientDataValue(c.name, &value));
    EXPECT_EQ(c.value, value);
  }
}

TEST(VnXmlObject, FindPropReadsTheSuccessfulSetByExactName) {
  // The 404 set comes first on purpose: a search that just took the first matching property would
  // return "hidden". Likewise "d" stands before "displayname", so a comparison of beginnings would
  // stop at the wrong element.
  const std::string text = Multistatus(Response(
      kHref + "<propstat><prop><subject>hidden</subject></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
              "<propstat><prop><d>short</d><subject>shown</subject><displayname>name</displayname></prop>"
              "<status>HTTP/1.1 200 OK</status></propstat>"));
  VnXmlObjectCollection objects;
  ASSERT_EQ(S_OK, ParseMultistatusReply(text, nullptr, objects));
  const VnXmlObject& object = objects.front();
  std::string_view value;
  ASSERT_TRUE(object.FindProp("subject", &value));
  EXPECT_EQ("shown", value) << "the 404 set is never searched";
  EXPECT_FALSE(object.FindProp("subjects", &value)) << "no answer for a longer name";
  EXPECT_FALSE(object.FindProp("subj", &value));
  ASSERT_TRUE(object.FindProp("displayname", &value));
  EXPECT_EQ("name", value) << "\"d\" does not answer for \"displayname\"";
  EXPECT_EQ(E_FAIL, object.GetClientDataValue("OutlookMessageClass", &value)) << "no client data";
  // The view held "name" from the last successful lookup, so its being empty shows that the failed
  // call cleared it.
  EXPECT_TRUE(value.empty());

  // With a 404 set alone there is no successful set to search, and FindProp doesn't fall back on
  // the one that is there.
  VnXmlObjectCollection notFound;
  ASSERT_EQ(S_OK, ParseMultistatusReply(Multistatus(Response(kHref + "<propstat><prop><subject>x</subject></prop>"
                                                                     "<status>HTTP/1.1 404 Not Found</status>"
                                                                     "</propstat>")),
                                        nullptr, notFound));
  EXPECT_FALSE(notFound.front().FindProp("subject", &value));
}

// The property elements of every set lie in the collection's arena, filled chunk by chunk:
// sets on both sides of a chunk's end, a set longer than a chunk and the sets after it keep
// their own elements, also once the collection has been moved.
TEST(ParseMultistatusReply, EverySetKeepsItsElementsAcrossTheArenasChunks) {
  // The groups make 7,051 responses with 21,000 + 20,000 + 100 = 41,100 property elements. Their
  // order matters: many small sets first, then one very long set, then small ones that have to be
  // placed correctly after it.
  const struct {
    size_t responses;
    size_t propsEach;
  } groups[] = {{7000, 3}, {1, 20000}, {50, 2}};
  std::string body;
  std::vector<size_t> sizes;
  for (const auto& group : groups) {
    for (size_t r = 0; r < group.responses; ++r) {
      // The number of sets so far is this response's position in the whole reply, across the
      // groups. It becomes part of every value, so property 2 of response 5 holds "5.2" and an
      // element that ended up in another set is noticed.
      const size_t index = sizes.size();
      std::string props;
      for (size_t p = 0; p < group.propsEach; ++p)
        props += "<p" + std::to_string(p) + ">" + std::to_string(index) + "." + std::to_string(p) + "</p" +
                 std::to_string(p) + ">";
      body += Response(kHref + "<propstat><prop>" + props + "</prop><status>HTTP/1.1 200 OK</status></propstat>");
      sizes.push_back(group.propsEach);
    }
  }
  const std::string text = Multistatus(body);
  VnXmlObjectCollection scanned;
  ASSERT_EQ(S_OK, ParseMultistatusReply(text, nullptr, scanned));
  // The sets are read only from the moved-to collection, so their references into the arena have
  // to stay valid through the move. The reply text must also live until the last check, because
  // element values point into it.
  const VnXmlObjectCollection objects = std::move(scanned);
  ASSERT_EQ(sizes.size(), objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const VnXmlPropertySet& set = objects[i].PropertySet(0);
    // Comes before the loop over the elements, because a set that is too short would otherwise
    // pass: the loop would end early without a mismatch.
    ASSERT_EQ(sizes[i], set.Size()) << "response " << i;
    size_t p = 0;
    for (const VnXmlElement& element : set) {
      ASSERT_EQ("p" + std::to_string(p), element.Name()) << "response " << i;
      ASSERT_EQ(std::to_string(i) + "." + std::to_string(p), element.Value()) << "response " << i;
      ++p;
    }
  }
}

TEST(VnXmlElement, ReadsObjectReferences) {
  const VnxClassMaps maps = {{"Contract", 34, 3}};
  // The size passed along with this buffer counts WCHAR units including the terminating zero, as
  // the exact-fit checks below show.
  WCHAR name[16];
  int classCode = 0, baseCode = 0;
  int32_t id = 0;
  const VnXmlElement owner = FirstElement(
      "<entityowner><vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname></vnref></entityowner>");
  // ParseRefValue looks for the vnref inside the element's value, whereas ParseRef, used further
  // down, expects the element itself to be the vnref.
  ASSERT_EQ(1, owner.ParseRefValue(&classCode, &id, &baseCode, name, 16));
  EXPECT_EQ(14, classCode);
  EXPECT_EQ(2, id);
  EXPECT_EQ(std::u16string(u"Ana Ruiz"), name);
  std::string_view displayName;
  ASSERT_EQ(1, owner.GetRefDisplayName(&displayName));
  EXPECT_EQ("Ana Ruiz", displayName);
  // A name that does not fit the buffer reads as empty.
  ASSERT_EQ(1, owner.ParseRefValue(&classCode, &id, &baseCode, name, 4));
  EXPECT_EQ(std::u16string(u""), name);
  // A name that just fits, in ASCII or not, reads whole.
  const VnXmlElement exact = FirstElement("<vnref handle=\"User-3\"><displayname>Ana</displayname></vnref>");
  ASSERT_EQ(1, exact.ParseRef(&classCode, &id, &baseCode, name, 4, nullptr));
  EXPECT_EQ(std::u16string(u"Ana"), name);
  const VnXmlElement accented = FirstElement("<vnref handle=\"User-4\"><displayname>Zo\xC3\xAB</displayname></vnref>");
  // The name is four bytes in UTF-8 but three UTF-16 units, so with the terminator it fits in
  // four. A check on the byte length would wrongly refuse it. One unit less, in the next call, and
  // it reads as empty.
  ASSERT_EQ(1, accented.ParseRef(&classCode, &id, &baseCode, name, 4, nullptr));
  EXPECT_EQ(std::u16string(u"Zo\u00EB"), name);
  ASSERT_EQ(1, accented.ParseRef(&classCode, &id, &baseCode, name, 3, nullptr));
  EXPECT_EQ(std::u16string(u""), name);
  // Custom classes are read only where maps are given.
  const VnXmlElement contract = FirstElement("<vnref handle=\"Contract-5\"><displayname>C</displayname></vnref>");
  ASSERT_EQ(1, contract.ParseRef(&classCode, &id, &baseCode, name, 16, &maps));
  EXPECT_EQ(34, classCode);
  EXPECT_EQ(3, baseCode);
  // Without children or without handle there is no reference.
  EXPECT_EQ(0, FirstElement("<vnref handle=\"User-2\"/>").ParseRef(&classCode, &id, &baseCode, name, 16, nullptr));
  // The children are there but the handle is not; both are needed for a reference.
  EXPECT_EQ(0, FirstElement("<vnref><displayname>x</displayname></vnref>").ParseRef(&classCode, &id, &baseCode, name,
                                                                                  16, nullptr));
  // Handle and children are both present here, so it is the element name alone, "ref" instead of
  // "vnref", that makes this fail.
  EXPECT_EQ(0, FirstElement("<ref handle=\"User-2\"><displayname>x</displayname></ref>")
                   .ParseRef(&classCode, &id, &baseCode, name, 16, nullptr));
  EXPECT_EQ(0, FirstElement("<entityowner>  </entityowner>").ParseRefValue(&classCode, &id, &baseCode, name, 16));
}

TEST(CopyUtf8ValueToWide, ConvertsAndGrowsTheBuffer) {
  // One buffer goes through every call, so each result must replace the one before, whether it is
  // longer or shorter.
  std::u16string buffer;
  ASSERT_EQ(1, CopyUtf8ValueToWide("Br\xC3\xA4unerhof \xF0\x9F\x93\x81", buffer));
  EXPECT_EQ(u"Br\u00E4unerhof \U0001F4C1", buffer);
  const std::string longText(1000, 'x');
  ASSERT_EQ(1, CopyUtf8ValueToWide(longText, buffer));
  EXPECT_EQ(1000u, buffer.size());
  // Empty input counts as success and must shrink the buffer from 1,000 units to none, not leave
  // the earlier text in place.
  ASSERT_EQ(1, CopyUtf8ValueToWide("", buffer));
  EXPECT_TRUE(buffer.empty());
  // The literal is split because 'b' is a hexadecimal digit: written together, the escape would
  // run on into it.
  ASSERT_EQ(1, CopyUtf8ValueToWide("a\xFF" "b", buffer));
  EXPECT_EQ(u"a\uFFFDb", buffer) << "ill-formed bytes become the replacement character";
}

// Values are decoded here when well formed and by the code page conversion otherwise: every
// code point, and every malformed form (overlong, surrogate, past U+10FFFF, cut short, a stray
// continuation or lead byte) between other text, come out as the conversion alone makes them.
TEST(CopyUtf8ValueToWide, GivesTheCodePageConversionsUnitsForEveryText) {
  // The reference result. A buffer of one unit per input byte is enough, since four bytes give at
  // most two units and a malformed byte at most one replacement character. The length is passed
  // explicitly, so zero bytes are converted like others and no terminator is added. The conversion
  // returns 0 for empty input, hence the guard before the resize.
  const auto converted = [](const std::string& text) {
    std::u16string units(text.size(), u'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(),
                                            static_cast<int>(units.size()));
    units.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return units;
  };
  // Encodes one code point by the UTF-8 bit layout; U+00EB gives 0xC0 | 3 and 0x80 | 0x2B, that is
  // C3 AB. It would encode surrogates as well, so the caller has to leave them out.
  const auto encoded = [](char32_t point) {
    std::string bytes;
    if (point < 0x80) {
      bytes += static_cast<char>(point);
    } else if (point < 0x800) {
      bytes += static_cast<char>(0xC0 | (point >> 6));
      bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      bytes += static_cast<char>(0xE0 | (point >> 12));
      bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      // U+1F4C1 takes this branch and gives F0 9F 93 81, the same four bytes as the symbol in the
      // test above.
      bytes += static_cast<char>(0xF0 | (point >> 18));
      bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (point & 0x3F));
    }
    return bytes;
  };
  std::u16string buffer;
  // An ASSERT in here leaves only this lambda, not the test, so callers carry on after a mismatch
  // unless they check for failure themselves.
  const auto expectSame = [&](const std::string& text) {
    ASSERT_EQ(1, CopyUtf8ValueToWide(text, buffer)) << text;
    ASSERT_EQ(converted(text), buffer) << text;
  };
  // Every code point outside the surrogates, 4,096 to a text.
  for (char32_t first = 0; first <= 0x10FFFF; first += 0x1000) {
    std::string text;
    for (char32_t point = first; point < first + 0x1000 && point <= 0x10FFFF; ++point) {
      // Surrogates have no well-formed UTF-8 encoding; the list of malformed forms below covers
      // them. The block from U+D000 is therefore half as long as the others, but not empty.
      if (point < 0xD800 || point > 0xDFFF) text += encoded(point);
    }
    expectSame(text);
  }
  // Several entries sit right at a limit: E0 9F BF is the last overlong form before U+0800, F0 8F
  // BF BF the last before U+10000, and F4 90 80 80 would be U+110000, one past the end. No entry
  // contains a zero byte, which would cut it short when it becomes a string.
  const char* const kMalformed[] = {
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
      "\xFE", "\xFF", "\x80", "\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x93", "\xC3\x41", "\xE2\x28\xA1",
      "\xF0\x9F\x28\x81", "\xED\xA0\x80\xED\xB0\x80",
  };
  for (const char* bytes : kMalformed) {
    // With and without text on either side, each form is tried at the start, in the middle, at the
    // end and alone. A sequence cut short by the end of the text and one cut short by a following
    // 'z' can take different paths in a decoder.
    for (const std::string& before : {std::string(), std::string("ab\xC3\xA4")}) {
      expectSame(before + bytes);
      expectSame(before + bytes + "z\xE2\x82\xAC");
    }
  }
  // Every pair of bytes after a lead byte of each length.
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int next = 0; next <= 0xFF; ++next) {
      // The two trailing 80 bytes complete sequences of up to four bytes: F0 9F 80 80 is well
      // formed, F4 90 80 80 is not, and after a shorter sequence they are stray continuations. The
      // string is built from a character list so that a zero as the second byte is kept.
      expectSame(std::string{'x', static_cast<char>(lead), static_cast<char>(next), '\x80', '\x80', 'y'});
      // Stops at the first mismatch; otherwise a single decoding error could be reported for
      // thousands of the 32,768 texts.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
