// The single pass over a multistatus reply against the element-by-element reader: every
// reply, regular, irregular or malformed, reads the same (result, objects, sets, elements and
// the bytes each view points at), and the regular ones, the sample server's replies among
// them, are read by the single pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/reply_objects.h"
#include "server/reply_prop_record.h"
#include "server/reply_single_pass.h"
#include "tests/server/sample_server_fixture.h"

namespace single_pass_tests {
namespace {

const VnxClassMaps kMaps = {{"Contract", 34, 3}};

bool SameView(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

// The first difference between two readings of the same reply, or an empty text. Views
// compare by where they point, not only by content.
std::string FirstDifference(const VnXmlObjectCollection& expected, const VnXmlObjectCollection& actual) {
  if (expected.size() != actual.size())
    return "objects: " + std::to_string(expected.size()) + " against " + std::to_string(actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const VnXmlObject& want = expected[i];
    const VnXmlObject& got = actual[i];
    const auto at = [i](const char* what) { return "object " + std::to_string(i) + ": " + what; };
    if (want.ClassCode() != got.ClassCode() || want.BaseCode() != got.BaseCode() || want.ObjectId() != got.ObjectId())
      return at("class or id");
    if (!SameView(want.Href(), got.Href()) || !SameView(want.Handle(), got.Handle())) return at("href");
    for (int s = 0; s < VnXmlObject::kPropertySets; ++s) {
      const VnXmlPropertySet& a = want.PropertySet(s);
      const VnXmlPropertySet& b = got.PropertySet(s);
      if (a.Status() != b.Status() || a.IsFilled() != b.IsFilled()) return at("set status");
      if (!SameView(a.RawText(), b.RawText()) || a.Size() != b.Size()) return at("set elements");
      for (size_t e = 0; e < a.Size(); ++e) {
        const VnXmlElement& x = a.begin()[e];
        const VnXmlElement& y = b.begin()[e];
        if (!SameView(x.Name(), y.Name()) || !SameView(x.AttributeText(), y.AttributeText()) ||
            !SameView(x.Value(), y.Value()))
          return at("element ") + std::to_string(e) + " of set " + std::to_string(s);
      }
    }
  }
  return {};
}

// Both readers over `text`: the same result and objects. Answers whether the single pass read it.
bool ReadsTheSameBothWays(const std::string& text) {
  VnXmlObjectCollection byElements;
  const HRESULT expected = ParseMultistatusReplyByElements(text, &kMaps, byElements);
  VnXmlObjectCollection parsed;
  EXPECT_EQ(expected, ParseMultistatusReply(text, &kMaps, parsed)) << text;
  EXPECT_EQ("", FirstDifference(byElements, parsed)) << text;
  VnXmlObjectCollection onePass;
  const bool read = ReadMultistatusInOnePass(text, &kMaps, onePass);
  if (read) {
    EXPECT_EQ(S_OK, expected) << text;
    EXPECT_EQ("", FirstDifference(byElements, onePass)) << text;
  } else {
    EXPECT_TRUE(onePass.empty()) << "a reply left to the other reader leaves no objects behind";
  }
  return read;
}

std::string Response(const std::string& inside) { return "<response>" + inside + "</response>"; }
std::string Multistatus(const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus>\n" + inside + "</multistatus>\n";
}
std::string Set(const std::string& props, const char* status = "HTTP/1.1 200 OK") {
  return "<propstat><prop>" + props + "</prop><status>" + status + "</status></propstat>";
}
const std::string kHref = "<href>https://s/vn.py/Contract-3</href>";
const std::string kOkSet = Set("<displayname>a</displayname>");

TEST(ReplySinglePass, ReadsRegularRepliesAsTheElementReaderDoes) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"two responses", Multistatus(Response(kHref + kOkSet) + Response(kHref + Set("<x/>", "HTTP/1.1 404 Not Found")))},
      {"escaped values", Multistatus(Response(kHref + Set("<subject>a &amp; b &lt;c&gt;</subject><d>&#x41;</d>")))},
      {"empty values", Multistatus(Response(kHref + Set("<subject></subject><d/><e />") + "<propstat/>"))},
      {"empty href and prop", Multistatus(Response("<href/>" + Set("")))},
      {"cdata values", Multistatus(Response(kHref + Set("<subject><![CDATA[a</subject><b>]]></subject>"
                                                         "<d><![CDATA[x]]><![CDATA[y]]></d>")))},
      {"cdata between elements", Multistatus("<![CDATA[</response>]]>" + Response(kHref + kOkSet))},
      {"nested values", Multistatus(Response(kHref + Set("<owner><vnref handle=\"User-5\"><displayname>Ann"
                                                          "</displayname></vnref></owner><n>1</n>")))},
      {"attributes and blanks", Multistatus(Response("\n <href a=\"1\">x/File-9</href>\t" +
                                                     Set("<p x=\"y\" z='w'>v</p>\r\n<q\tk=1/>")))},
      {"status first, two sets", Multistatus(Response(kHref + "<propstat><status>HTTP/1.1 200 OK</status><prop>"
                                                              "<a>1</a></prop></propstat>" + kOkSet))},
      {"two props in a set", Multistatus(Response(kHref + "<propstat><prop><a>1</a></prop><prop><b>2</b></prop>"
                                                          "</propstat>"))},
      {"text after the reply", Multistatus(Response(kHref + kOkSet)) + "<junk><</junk"},
      {"no prolog", "<multistatus>" + Response(kHref + kOkSet) + "</multistatus>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(ReadsTheSameBothWays(c.text));
  }
}

// Replies the single pass leaves to the element reader answer as they always did, errors
// included.
TEST(ReplySinglePass, LeavesIrregularAndMalformedRepliesToTheElementReader) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<n" + std::to_string(i) + ">";
  for (int i = 39; i >= 0; --i) deep += "</n" + std::to_string(i) + ">";
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"no multistatus", "<response/>"},
      {"unclosed multistatus", "<multistatus>" + Response(kHref)},
      {"empty multistatus", Multistatus("")},
      {"self-closed multistatus", "<multistatus/>"},
      {"not a response", Multistatus(Response(kHref) + "<error/>")},
      {"response without children", Multistatus(Response(""))},
      {"self-closed response", Multistatus("<response/>")},
      {"three propstats", Multistatus(Response(kHref + kOkSet + kOkSet + kOkSet))},
      {"href after two propstats", Multistatus(Response(kOkSet + kOkSet + kHref))},
      {"propstat with three children", Multistatus(Response("<propstat><prop/><status>HTTP/1.1 200 OK</status><x/>"
                                                            "</propstat>"))},
      {"corrupt second response", Multistatus(Response(kHref + kOkSet) + Response(kOkSet + kOkSet + kOkSet))},
      {"unclosed response", Multistatus("<response>" + kHref)},
      {"unclosed property", Multistatus(Response(kHref + "<propstat><prop><x></prop></propstat>"))},
      {"same name nested", Multistatus(Response(kHref + Set("<c>v<c>in</c>rest</c>")))},
      {"prop in a prop", Multistatus(Response(kHref + Set("<prop>x</prop>")))},
      {"closing tag with a blank", Multistatus(Response(kHref + Set("<a>1</a >")))},
      {"comment hiding a closing tag", Multistatus(Response(kHref + Set("<a><!-- </a> -->1</a>")))},
      {"unterminated cdata", Multistatus(Response(kHref + Set("<a><![CDATA[1</a>")))},
      {"'<' in a start tag", Multistatus(Response(kHref + Set("<a x=\"<\">1</a>")))},
      {"blank after '<'", Multistatus(Response(kHref + Set("< a>1</a>")))},
      {"multistatus inside a comment", "<!-- <multistatus> -->" + Multistatus(Response(kHref + kOkSet))},
      {"deep nesting beside the sets", Multistatus(Response(kHref + kOkSet + "<v>" + deep + "</v>"))},
      {"cut short", Multistatus(Response(kHref + kOkSet)).substr(0, 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ReadsTheSameBothWays(c.text));
  }
}

// Every cut, doubled byte and dropped byte of a regular reply reads the same both ways.
TEST(ReplySinglePass, EveryCutAndSlipOfAReplyReadsTheSameBothWays) {
  const std::string text = Multistatus(
      Response(kHref + Set("<subject><![CDATA[a<b]]></subject><o><vnref handle=\"User-2\"><displayname>B"
                           "</displayname></vnref></o><e/>") +
               Set("<m/>", "HTTP/1.1 404 Not Found")) +
      Response("<href>x/MailMessage-7</href>" + Set("<s>t &amp; u</s>")));
  ASSERT_TRUE(ReadsTheSameBothWays(text));
  int readInOnePass = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    readInOnePass += ReadsTheSameBothWays(text.substr(0, at));
    readInOnePass += ReadsTheSameBothWays(text.substr(0, at) + text.substr(at + 1));
    readInOnePass += ReadsTheSameBothWays(text.substr(0, at + 1) + text.substr(at));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(readInOnePass, 0) << "slips inside values and blanks leave the reply regular";
}

// Names, start tags and closing tags are read a word at a time: a name of every length, ending
// in each kind of blank, with a control byte, a non-ASCII byte or a '<' in it, with attributes
// or self-closed, at every offset from a word's start and right at the reply's end, and a
// closing tag that misses the name by one byte anywhere, read the same both ways.
TEST(ReplySinglePass, NamesAndTagsOfEveryLengthAndPlaceReadTheSameBothWays) {
  const std::string kEnds[] = {">", " a=\"1\">", "\tb>", "\r\n>", "/>", " />", "\x01>", "\x1F x>", "\xC3\xA9>",
                               "<>", " <x>", "\x80 y>", "!>"};
  int readInOnePass = 0;
  for (size_t length = 1; length <= 19; ++length) {
    const std::string name = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, length);
    for (const std::string& end : kEnds) {
      const bool selfClosing = end.find("/>") != std::string::npos;
      const std::string element = "<" + name + end + (selfClosing ? "" : "v</" + name + ">");
      for (size_t pad = 0; pad < 8; ++pad) {
        SCOPED_TRACE(element + " after " + std::to_string(pad));
        const std::string padded = std::string(pad, 'p');
        const std::string text = Multistatus(Response("<href>" + padded + "x/Contract-3</href>" + Set(element)));
        readInOnePass += ReadsTheSameBothWays(text);
        // The reply ends inside or right after the tag: the last words are short.
        const size_t tagAt = text.rfind("<" + name);
        for (size_t cut = tagAt; cut <= std::min(text.size(), tagAt + element.size() + 2); ++cut)
          ReadsTheSameBothWays(text.substr(0, cut));
        if (::testing::Test::HasFailure()) return;
      }
    }
    // A closing tag that differs from the name in one byte, wherever that byte stands.
    for (size_t at = 0; at < length; ++at) {
      for (const size_t pad : {size_t{0}, size_t{3}, size_t{7}}) {
        std::string other = name;
        other[at] = static_cast<char>(other[at] ^ 0x20);
        const std::string text = Multistatus(Response("<href>" + std::string(pad, 'p') + "x/Contract-3</href>" +
                                                      Set("<" + name + ">v</" + other + ">")));
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReadsTheSameBothWays(text));
        const size_t closingAt = text.rfind("</" + other + ">");
        ReadsTheSameBothWays(text.substr(0, closingAt + 2 + length + 1));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_GT(readInOnePass, 0);
}

// Tags and values are searched sixteen bytes at a time: a tag's '>' (or a '<' before it) and
// the next tag's '<' at every place of a block and across its edge, with the reply ending in
// the last block's short rest, read the same both ways.
TEST(ReplySinglePass, TagsAndValuesAcrossSearchBlocksReadTheSameBothWays) {
  int readInOnePass = 0;
  for (size_t attributes = 0; attributes <= 34; ++attributes) {
    for (size_t value = 0; value <= 34; value += 1 + value / 8) {
      for (const size_t pad : {size_t{0}, size_t{5}, size_t{11}}) {
        const std::string blank = std::string(attributes == 0 ? 0 : 1, ' ');
        const std::string attributeText = blank + std::string(attributes == 0 ? 0 : attributes - 1, 'a');
        const std::string element = "<p" + attributeText + ">" + std::string(value, 'v') + "</p>";
        const std::string text = Multistatus(Response("<href>" + std::string(pad, 'h') + "x/Contract-3</href>" +
                                                      Set(element + "<q" + attributeText + "/>")));
        SCOPED_TRACE(text);
        EXPECT_TRUE(ReadsTheSameBothWays(text));
        ++readInOnePass;
        // A '<' inside the start tag, wherever it stands, leaves the reply to the other reader.
        if (attributes > 0 && value == 0) {
          for (size_t at = 0; at < attributeText.size(); ++at) {
            std::string broken = attributeText;
            broken[at] = '<';
            EXPECT_FALSE(ReadsTheSameBothWays(Multistatus(Response(kHref + Set("<p" + broken + ">v</p>")))));
          }
        }
        // Cut within the last blocks: the rest of the reply is shorter than a block.
        for (size_t cut = text.size() - 40; cut < text.size(); ++cut) ReadsTheSameBothWays(text.substr(0, cut));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_GT(readInOnePass, 0);
  // Blanks before the closing tag of the reply: the search for it starts in a block or in the
  // shorter rest.
  for (size_t blanks = 0; blanks <= 20; ++blanks) {
    SCOPED_TRACE(blanks);
    EXPECT_TRUE(ReadsTheSameBothWays("<multistatus>" + Response(kHref + kOkSet) + std::string(blanks, '\n') +
                                     "</multistatus>"));
  }
  // A quoted '>' ends the tag for both readers, wherever it stands in the quotes.
  for (size_t at = 0; at <= 20; ++at) {
    const std::string quoted = "\"" + std::string(at, 'q') + ">" + std::string(20 - at, 'r') + "\"";
    SCOPED_TRACE(quoted);
    ReadsTheSameBothWays(Multistatus(Response(kHref + Set("<p x=" + quoted + ">v</p><q y=" + quoted + "/>"))));
  }
}

// A prop whose value repeats the last one of its set byte for byte, followed by its closing
// tag, takes that one's elements moved to where it lies; a value that differs in any byte, is
// cut short or runs on, or is not followed by its closing tag, reads as it stands. Every
// variant reads the same both ways, views pointing at the same bytes.
TEST(ReplySinglePass, RepeatedPropsReadTheSameBothWays) {
  const std::string missing =
      "<from/><to/><cc x=\"1\"/><subject></subject><e><![CDATA[a</e>]]></e><f>&amp;</f>"
      "<g><vnref handle=\"User-2\"><displayname>B</displayname></vnref></g>";
  const std::string found = "<displayname>a</displayname>";
  const auto reply = [&](const std::string& repeated, const std::string& closing) {
    const std::string notFound = "<status>HTTP/1.1 404 Not Found</status></propstat>";
    return Multistatus(Response(kHref + Set(found) + "<propstat><prop>" + missing + "</prop>" + notFound) +
                       Response(kHref + Set(found + "x") + "<propstat><prop>" + repeated + closing + notFound) +
                       Response(kHref + Set(found) + "<propstat><prop>" + missing + "</prop>" + notFound));
  };
  EXPECT_TRUE(ReadsTheSameBothWays(reply(missing, "</prop>")));
  EXPECT_TRUE(ReadsTheSameBothWays(reply("", "</prop>")));
  EXPECT_TRUE(ReadsTheSameBothWays(reply(missing + "<h/>", "</prop>")));
  for (const char* closing : {"</prop >", "</propx>", "</pro>", "<prop/></prop>", "</Prop>"}) {
    SCOPED_TRACE(closing);
    ReadsTheSameBothWays(reply(missing, closing));
  }
  for (size_t at = 0; at < missing.size(); ++at) {
    SCOPED_TRACE(at);
    std::string changed = missing;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    ReadsTheSameBothWays(reply(changed, "</prop>"));
    ReadsTheSameBothWays(reply(missing.substr(0, at), "</prop>"));
    ReadsTheSameBothWays(reply(missing.substr(0, at) + missing.substr(at + 1), "</prop>"));
    const std::string text = reply(missing, "</prop>");
    ReadsTheSameBothWays(text.substr(0, text.rfind(missing) + at));
    if (::testing::Test::HasFailure()) return;
  }
}

// Props repeated response after response, in both sets, over more elements than the arena's
// first chunks hold, are made from the last one's elements wherever those lie: empty ones, a
// value whose elements end in a CDATA section, lists of elements and references, each reads
// the same both ways.
TEST(ReplySinglePass, PropsRepeatedAcrossTheArenasChunksReadTheSameBothWays) {
  constexpr int kResponses = 300;  // 300 sets of several elements: past a chunk of 256
  const struct {
    const char* label;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"a cdata section last", "<c/><![CDATA[<a>x</a>]]>"},
      {"elements", "<from/><to/><cc x=\"1\"/><subject></subject><e><![CDATA[a</e>]]></e><f>&amp;</f>"},
      {"references", "<g><vnref handle=\"User-2\"><displayname>B</displayname></vnref></g><h/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string responses;
    for (int i = 0; i < kResponses; ++i)
      responses += Response(kHref + Set("<a>1</a><b/>" + c.value) + Set(c.value, "HTTP/1.1 404 Not Found"));
    EXPECT_TRUE(ReadsTheSameBothWays(Multistatus(responses)));
  }
}

// An element named as one it lies in is left to the other reader, down to the properties
// (inside a property's value only closing tags count); names that differ, even of one length
// and first byte (which the single pass tells apart only by comparing them), are read in one
// pass.
TEST(ReplySinglePass, NestedNamesAreToldApartAtEveryDepth) {
  const struct {
    const char* label;
    std::string text;
    bool onePass;
  } cases[] = {
      {"multistatus in a property", Multistatus(Response(kHref + Set("<a><multistatus/></a>"))), true},
      {"response in a property", Multistatus(Response(kHref + Set("<a><response>x</response></a>"))), false},
      {"propstat in a property", Multistatus(Response(kHref + Set("<propstat/>"))), false},
      {"prop in a value", Multistatus(Response(kHref + Set("<a><b><prop/></b></a>"))), true},
      {"property in its own value", Multistatus(Response(kHref + Set("<ab><c><ab/></c></ab>"))), true},
      {"property in a property", Multistatus(Response(kHref + Set("<ab><ab>x</ab></ab>"))), false},
      {"response in a response", Multistatus(Response(kHref + Response(kHref))), false},
      {"propstat in a propstat", Multistatus(Response(kHref + "<propstat><propstat/>" + kOkSet + "</propstat>")), false},
      {"href in an href", Multistatus(Response("<href><href>x</href></href>" + kOkSet)), false},
      {"reference in a reference", Multistatus(Response(kHref + Set("<o><vnref><d><vnref/></d></vnref></o>"))), true},
      {"same length and first byte", Multistatus(Response(kHref + Set("<ab><ac><ad>x</ad></ac></ab>"))), true},
      {"prefix of an open name", Multistatus(Response(kHref + Set("<abc><ab><a>x</a></ab></abc>"))), true},
      {"open name as a prefix", Multistatus(Response(kHref + Set("<pro><propx><props/></propx></pro>"))), true},
      {"siblings of one name", Multistatus(Response(kHref + Set("<a><b>1</b><b>2</b></a><a/>"))), true},
      {"names of every length", Multistatus(Response(kHref + Set("<p><pr><pro><prox><proxy>1</proxy></prox></pro>"
                                                                 "</pr></p>"))), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.onePass, ReadsTheSameBothWays(c.text));
  }
}

// A property's value runs to its first closing tag outside CDATA sections, whatever markup
// stands before it, as the element reader reads it; a closing tag of an element the property
// lies in, which ends that one early for the element reader, or an unterminated section,
// leaves the reply to that reader.
TEST(ReplySinglePass, PropertyValuesEndWhereTheElementReaderEndsThem) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<n" + std::to_string(i) + ">";
  for (int i = 39; i >= 0; --i) deep += "</n" + std::to_string(i) + ">";
  const struct {
    const char* label;
    std::string value;  // one or more property elements
    bool onePass;
  } cases[] = {
      {"references", "<o><vnref handle=\"User-2\"><displayname>B</displayname></vnref></o><p><vnref/></p>", true},
      {"stray closing tag", "<a>1</b></a>", true},
      {"instruction inside", "<a><?p x?>1</a>", true},
      {"comment inside", "<a><!-- x -->1</a>", true},
      {"declaration inside", "<a><!DOCTYPE x>1</a>", true},
      {"raw '<' in a value", "<a>1 < 2</a><b>x<</b><c><</c>", true},
      {"cut CDATA opening", "<a><![CDAT</a>", true},
      {"deep nesting", "<v>" + deep + "</v>", true},
      {"own name opened inside", "<a><a>x</a>", true},
      {"own name closed twice", "<a>x</a></a>", false},
      {"own closing tag in CDATA", "<a><![CDATA[</a>]]>x</a>", true},
      {"outer closing tags in CDATA", "<a><![CDATA[</prop></propstat></response></multistatus>]]></a>", true},
      {"sections back to back", "<a><![CDATA[x]]><![CDATA[</a>]]></a><b><![CDATA[]]></b>", true},
      {"outer names nearly closed", "<a></pro></props></prop ></Prop></respons></a>", true},
      {"closing prop inside", "<a>x</prop></a>", false},
      {"closing propstat inside", "<a><b></propstat></b></a>", false},
      {"closing response inside", "<a></response></a>", false},
      {"closing multistatus inside", "<a></multistatus></a>", false},
      {"closing prop in a comment", "<a><!-- </prop> -->x</a>", false},
      {"unterminated CDATA", "<a><![CDATA[x</a>", false},
      {"never closed", "<a><b>x</b>", false},
      {"never closed, a '<' last", "<a>x<", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = Multistatus(Response(kHref + Set(c.value + "<z>1</z>")) + Response(kHref + kOkSet));
    EXPECT_EQ(c.onePass, ReadsTheSameBothWays(text));
    // Cut anywhere in the value: the reply ends inside a property.
    const size_t valueAt = text.find(c.value);
    for (size_t cut = valueAt; cut <= valueAt + c.value.size(); ++cut) ReadsTheSameBothWays(text.substr(0, cut));
    if (::testing::Test::HasFailure()) return;
  }
}

// A collection that already holds objects keeps them: the reply's objects follow them, and a
// reply left to the element reader leaves no half-read objects between.
TEST(ReplySinglePass, AppendsAfterTheObjectsAlreadyRead) {
  const std::string first = Multistatus(Response(kHref + kOkSet));
  const struct {
    const char* label;
    std::string text;
    HRESULT result;
    size_t objects;
  } cases[] = {
      {"regular", Multistatus(Response(kHref + kOkSet) + Response(kHref)), S_OK, 3},
      {"corrupt second response", Multistatus(Response(kHref + kOkSet) + Response(kOkSet + kOkSet + kOkSet)),
       kReplyCorrupt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VnXmlObjectCollection objects;
    ASSERT_EQ(S_OK, ParseMultistatusReply(first, &kMaps, objects));
    EXPECT_EQ(c.result, ParseMultistatusReply(c.text, &kMaps, objects));
    ASSERT_EQ(c.objects, objects.size());
    EXPECT_EQ(first.data(), objects[0].Href().data() - first.find("https")) << "the first reply's object stays first";
    EXPECT_EQ(c.text.data(), objects[1].Href().data() - c.text.find("https"));
  }
}

// The records a folder's sync writes from the single pass's objects: the element reader's
// records byte for byte, with the display name each response gave, for odd replies; a
// malformed one is refused by both readers alike, with no records.
TEST(ReplySinglePass, GivesTheElementReadersRecords) {
  const std::string longName(70000, 'n');
  const std::string others = Set("<postedDate/><subject/>", "HTTP/1.1 404 Not Found");
  const struct {
    const char* label;
    std::string text;
    HRESULT result;
    std::vector<std::u16string> names;  // the display name of each record, in order
  } cases[] = {
      {"missing fields", Multistatus(Response(kHref + Set("")) + Response(kHref + others)), S_OK,
       {u"(none)", u"(none)"}},
      {"empty values", Multistatus(Response(kHref + Set("<displayname></displayname><summary/><getcontentlength/>"
                                                        "<entityowner></entityowner><parents/>") + others)),
       S_OK, {u""}},
      {"very long value", Multistatus(Response(kHref + Set("<displayname>" + longName + "</displayname>"))), S_OK,
       {std::u16string(longName.begin(), longName.end())}},
      {"non-ASCII text", Multistatus(Response(kHref + Set("<displayname>Z\xC3\xAB \xC3\x85ngstr\xC3\xB6m</displayname>"
                                                        "<modified_by><vnref handle=\"User-5\"><displayname>"
                                                        "Marta Nu\xC3\xB1" "ez</displayname></vnref></modified_by>"))),
       S_OK, {u"Z\u00EB \u00C5ngstr\u00F6m"}},
      {"blanks and tabs in tags", Multistatus("\r\n" + Response(kHref + "\t<propstat\t><prop>\n<displayname\ra=\"1\">"
                                                                 "b</displayname></prop><status>HTTP/1.1 200 OK"
                                                                 "</status></propstat>")),
       S_OK, {u"b"}},
      {"malformed entry", Multistatus(Response(kHref + Set("<displayname>a</displayname>")) +
                                      Response(kOkSet + kOkSet + kOkSet)),
       kReplyCorrupt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VnXmlObjectCollection byElements;
    VnXmlObjectCollection onePass;
    ASSERT_EQ(c.result, ParseMultistatusReplyByElements(c.text, &kMaps, byElements));
    ASSERT_EQ(c.result == S_OK, ReadMultistatusInOnePass(c.text, &kMaps, onePass));
    if (c.result != S_OK) {
      EXPECT_TRUE(onePass.empty());
      continue;
    }
    ASSERT_EQ(c.names.size(), onePass.size());
    ASSERT_EQ(byElements.size(), onePass.size());
    ReplyRecordBuilder builder;  // reused from object to object, as a sync does
    for (size_t i = 0; i < onePass.size(); ++i) {
      std::vector<BYTE> expected;
      std::vector<BYTE> actual;
      ASSERT_TRUE(byElements[i].WritePropRecord(7, expected));
      ASSERT_TRUE(builder.Write(onePass[i], 7, actual));
      const auto length = static_cast<size_t>(item_record::ReadI32(expected.data() + item_record::kTotalSizeOffset));
      ASSERT_EQ(static_cast<int32_t>(length), item_record::ReadI32(actual.data() + item_record::kTotalSizeOffset));
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length), actual.begin()));
      // Read as the cache reads a record: from a block of its own.
      auto* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, actual.size()));
      ASSERT_NE(nullptr, block);
      std::copy(actual.begin(), actual.end(), block);
      const WCHAR* name = nullptr;
      ItemPropRecord::GetStringById(block, kItemPropDisplayName, &name);
      const std::u16string got = name ? std::u16string(name) : u"(none)";
      GlobalFree(block);
      EXPECT_TRUE(c.names[i] == got) << "record " << i << ": " << got.size() << " units";
    }
  }
}

class ReplySinglePassOnTheSample : public vntest::SampleServerTest {};

TEST_F(ReplySinglePassOnTheSample, ReadsTheServersRepliesInOnePass) {
  for (const char* folder : {"Collection-13", "Collection-15", "Collection-16", "Collection-18", "Collection-19",
                             "Collection-26", "Collection-28", "Wiki-23", "Calendar-21", "BulletinBoard-22"}) {
    SCOPED_TRACE(folder);
    IDispatch* reply = Propfind(folder);
    ASSERT_NE(nullptr, reply);
    const std::string body = Body(reply);
    reply->Release();
    EXPECT_TRUE(ReadsTheSameBothWays(body));
  }
}

}  // namespace
}  // namespace single_pass_tests
