// Outlook's search restrictions translated into the client's condition trees: the trees the
// query object receives, the class words, what is refused, and one translated search run
// over the sample server.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "folders/search/search_restriction.h"
#include "platform/mapi.h"
#include "platform/win32.h"
#include "state/global_options.h"
#include "tests/folders/search_restrictions.h"
#include "tests/server/sample_server_fixture.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {
namespace {

// Translates hand-built MAPI restrictions with a SearchRestrictionRoot and compares what the
// client's query object received, as text, with the expected condition tree. Control runs through
// Translate: Build reads the restriction, NewQuery supplies an empty query, TranslateInto fills
// it, and the query's condition root is described as a string. A step that does not return S_OK
// yields its name and code instead, so accepted and refused searches are checked by the same
// comparison. The last test skips Translate, because it needs a scope on the query and executes it
// through the server's searcher. The fixture owns the current query, and options changed by a test
// are reset in TearDown.
class SearchRestrictionTest : public SampleServerTest {
 protected:
  void TearDown() override {
    if (query_) query_->Release();
    ResetGlobalOptions();
    SampleServerTest::TearDown();
  }

  // A fresh query object of the client.
  IQuery* NewQuery() {
    if (query_) query_->Release();
    // Cleared at once, so that a failed creation cannot leave TearDown a released object to
    // release again.
    query_ = nullptr;
    // An EXPECT, because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Query, nullptr, CLSCTX_INPROC_SERVER, IID_IQuery,
                                     reinterpret_cast<void**>(&query_)));
    // The caller borrows this pointer: it must not release it, and the next NewQuery ends it.
    return query_;
  }

  // Builds and translates into a fresh query; the conditions the query received, or the
  // failing step's result as "build 0x..." / "translate 0x...".
  std::string Translate(const SRestriction& restriction, SearchRestrictionRoot& root) {
    // Only one step's code is reported: when Build does not return S_OK, no query is made and
    // TranslateInto never runs.
    const HRESULT built = root.Build(&restriction);
    // Compared with S_OK rather than tested with FAILED, so that kSearchNothingToAdd is reported
    // too, whether or not it counts as an error code.
    if (built != S_OK) return "build " + Hex(built);
    IQuery* query = NewQuery();
    const HRESULT translated = root.TranslateInto(query);
    if (translated != S_OK) return "translate " + Hex(translated);
    IQueryCondition* conditions = nullptr;
    EXPECT_EQ(S_OK, query->GetConditionRoot(&conditions));
    // The text is taken while the root condition is still held; the reference from
    // GetConditionRoot is given back right after.
    std::string text = vnclient::sim::DescribeConditions(conditions);
    conditions->Release();
    return text;
  }
  // For callers that need only the text: the root, and the class bits gathered in it, are gone on
  // return.
  std::string Translate(const SRestriction& restriction) {
    SearchRestrictionRoot root;
    return Translate(restriction, root);
  }

  static std::string Hex(HRESULT result) {
    char text[16];
    // The cast gives %X the unsigned value it expects, so E_INVALIDARG becomes "0x80070057". That
    // takes ten characters and the terminator, which fits in the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
  }

  Restrictions r_;
  // The one reference the fixture holds, null until a test first asks for a query.
  IQuery* query_ = nullptr;
};

TEST_F(SearchRestrictionTest, OutlookSearchesBecomeConditionTrees) {
  struct Case {
    const char* what;
    SRestriction restriction;
    const char* conditions;
    // Bits expected in the root afterwards, added up per class. Excluding IPM.Note and IPM.Task
    // gives 0x11 and excluding IPM.Task and IPM.Contact gives 0x110, so with IPM.Note at 0x1,
    // IPM.Task is 0x10 and IPM.Contact 0x100.
    ULONG classBits, excludedClassBits;
  };
  auto& r = r_;
  // Each expected text starts with the query's own outer "and". A lone condition therefore reads
  // and(displayname ...), while a restriction that is itself an AND reads and(and(...)). The
  // property names depend on the classes asked for: PR_BODY_W becomes "body" without a class,
  // "content" for documents and "description" for appointments.
  const Case cases[] = {
      {"a subject search over messages names the mail subject",
       r.And({r.Or({r.Class(u"IPM.Note")}), r.Content(PR_SUBJECT_W, u"budget")}),
       R"(and(and(or(entitytype contains "MailMessage"), subject contains "budget")))", 0x1, 0},
      {"without the class the subject is the display name",
       r.And({r.Or({r.Content(PR_SUBJECT_W, u"budget"), r.Content(PR_BODY_W, u"budget")})}),
       R"(and(and(or(displayname contains "budget", body contains "budget"))))", 0, 0},
      {"documents search their content",
       r.And({r.Or({r.Class(u"ipm.document.Word")}), r.Content(PR_BODY_W, u"plan")}),
       R"(and(and(or(entitytype contains "File"), content contains "plan")))", 0x4, 0},
      {"appointments search their description",
       r.And({r.Or({r.Class(u"IPM.Appointment"), r.Class(u"IPM.Schedule.Meeting")}), r.Content(PR_BODY_W, u"room")}),
       R"(and(and(or(entitytype contains "Event", entitytype contains "File"), description contains "room")))", 0xA0, 0},
      {"a date range",
       r.And({r.Time(RELOP_GE, PR_MESSAGE_DELIVERY_TIME, UtcTime(2017, 3, 1)),
              r.Time(RELOP_LT, PR_MESSAGE_DELIVERY_TIME, UtcTime(2017, 4, 1))}),
       "and(and(received gte @2017-03-01T00:00:00Z, received lt @2017-04-01T00:00:00Z))", 0, 0},
      {"sender, recipients and attachments",
       r.And({r.Content(PR_SENDER_NAME_W, u"Ana"),
              r.Sub(PR_MESSAGE_RECIPIENTS, r.Or({r.Content(PR_DISPLAY_NAME_W, u"Jonas"),
                                                 r.Content(PR_EMAIL_ADDRESS_W, u"jonas.berg@halvik.example")})),
              r.Sub(PR_MESSAGE_ATTACHMENTS, r.Content(PR_ATTACH_FILENAME_W, u"budget"))}),
       R"(and(and(from contains "Ana", or(to contains "Jonas", to contains "JONAS.BERG@HALVIK.EXAMPLE"), document contains "budget")))",
       0, 0},
      {"not of classes other than notes and posts asks for mail and bulletins",
       r.And({r.Not(r.Or({r.Class(u"IPM.Task"), r.Class(u"IPM.Contact")})), r.Content(PR_SUBJECT_W, u"x")}),
       R"(and(and(or(entitytype eq "MailMessage", entitytype eq "Bulletin"), displayname contains "x")))", 0, 0x110},
      {"not of classes with notes stays a not",
       r.And({r.Not(r.Or({r.Class(u"IPM.Note"), r.Class(u"IPM.Task")}))}),
       R"(and(and(not(or(entitytype contains "MailMessage", entitytype contains "File")))))", 0, 0x11},
      {"the same condition twice is sent once, the same group too",
       r.And({r.Content(PR_SUBJECT_W, u"x"), r.Content(PR_SUBJECT_W, u"x"),
              r.Or({r.Content(PR_SUBJECT_W, u"a"), r.Content(PR_SUBJECT_W, u"b")}),
              r.Or({r.Content(PR_SUBJECT_W, u"a"), r.Content(PR_SUBJECT_W, u"b")}),
              r.And({r.Content(PR_SUBJECT_W, u"a"), r.Content(PR_SUBJECT_W, u"b")})}),
       R"(and(and(displayname contains "x", or(displayname contains "a", displayname contains "b"), and(displayname contains "a", displayname contains "b"))))",
       0, 0},
      {"existence of the server's own times is left out",
       r.And({r.Exist(PR_LAST_MODIFICATION_TIME), r.Content(PR_SUBJECT_W, u"x")}),
       R"(and(and(displayname contains "x")))", 0, 0},
      {"a group whose last member is left out keeps its other members",
       r.And({r.Content(PR_COMMENT_W, u"y"), r.Or({r.Content(PR_SUBJECT_W, u"x"), r.Exist(PR_CREATION_TIME)})}),
       R"(and(and(summary contains "y", or(displayname contains "x"))))", 0, 0},
      {"what the server has no name for is left out wherever it stands",
       r.And({r.Content(PR_SUBJECT_W, u"x"), r.Long(RELOP_EQ, PR_IMPORTANCE, 2)}),
       R"(and(and(displayname contains "x")))", 0, 0},
      {"... also first", r.And({r.Long(RELOP_EQ, PR_IMPORTANCE, 2), r.Content(PR_SUBJECT_W, u"x")}),
       R"(and(and(displayname contains "x")))", 0, 0},
      {"creation times as ISO text, sizes and classes by value",
       r.Or({r.Time(RELOP_GT, PR_CREATION_TIME, UtcTime(2017, 3, 5, 10, 20, 30)),
             r.Size(RELOP_GT, PR_MESSAGE_SIZE, 1000), r.Long(RELOP_LE, PR_MESSAGE_SIZE, 500),
             r.PropertyText(RELOP_EQ, PR_MESSAGE_CLASS_W, u"IPM.Appointment")}),
       R"(and(or(creationdate gt "2017-03-05T10:20:30Z", size gt 1000, getcontentlength lte 500, entitytype eq "Event")))",
       0, 0},
      {"modification times in the HTTP form, any year",
       r.Or({r.Time(RELOP_GE, PR_LAST_MODIFICATION_TIME, UtcTime(2017, 3, 5, 10, 20, 30)),
             r.Time(RELOP_LT, PR_LAST_MODIFICATION_TIME, UtcTime(1900, 1, 1)),
             r.Time(RELOP_EQ, PR_LAST_MODIFICATION_TIME, UtcTime(2100, 12, 31, 23, 59, 59)),
             r.Time(RELOP_LT, PR_CREATION_TIME, UtcTime(1900, 1, 1))}),
       R"(and(or(getlastmodified gte "Sun, 05 Mar 2017 10:20:30 GMT", getlastmodified lt "Mon, 01 Jan 1900 00:00:00 GMT", getlastmodified eq "Fri, 31 Dec 2100 23:59:59 GMT", creationdate lt "1900-01-01T00:00:00Z")))",
       0, 0},
      {"narrow texts come in the ANSI code page", r.ContentA(PR_SUBJECT_A, "Gr\xFC\xDF" "e"),
       R"(and(displayname contains "Grüße"))", 0, 0},
      {"a value cannot change the query's structure", r.Content(PR_SUBJECT_W, u"x\") or (displayname contains \"\""),
       R"(and(displayname contains "x\") or (displayname contains \"\""))", 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh root per case, since the class bits are read from it after the translation and must
    // not carry over from the case before.
    SearchRestrictionRoot root;
    EXPECT_EQ(Translate(c.restriction, root), c.conditions) << c.what;
    EXPECT_EQ(root.classBits, c.classBits) << c.what;
    EXPECT_EQ(root.excludedClassBits, c.excludedClassBits) << c.what;
  }
}

TEST_F(SearchRestrictionTest, WhatTheServerCannotAnswerIsRefused) {
  auto& r = r_;
  SRestriction comment = Restrictions::Of(RES_COMMENT);
  SRestriction missingMembers = Restrictions::Of(RES_AND);
  // Announces two members without setting an array for them here; Build has to answer
  // E_INVALIDARG.
  missingMembers.res.resAnd.cRes = 2;
  SRestriction missingValue = Restrictions::Of(RES_CONTENT);
  // Names the property but sets no value to look for, the second malformed input.
  missingValue.res.resContent.ulPropTag = PR_SUBJECT_W;
  const std::string tooComplex = "build " + Hex(MAPI_E_TOO_COMPLEX);
  // The prefix is part of the check: it tells a restriction refused while it is read from one that
  // builds but leaves the server nothing to ask.
  const std::string notTranslated = "translate " + Hex(E_INVALIDARG);
  struct Case {
    const char* what;
    SRestriction restriction;
    std::string expected;
  };
  // A condition without a server name is dropped while a sibling remains, but fails the
  // translation when its group is left empty. Importance alone in an OR gives "translate
  // 0x80070057", though beside a subject condition it is simply left out. Under a NOT even a
  // partial loss is refused, with MAPI_E_TOO_COMPLEX.
  const Case cases[] = {
      {"bitmask", r.And({r.Content(PR_SUBJECT_W, u"x"), Restrictions::Of(RES_BITMASK)}), tooComplex},
      {"property comparison", Restrictions::Of(RES_COMPAREPROPS), tooComplex},
      {"comment", comment, tooComplex},
      {"not equal", r.PropertyText(RELOP_NE, PR_SUBJECT_W, u"x"), tooComplex},
      {"pattern", r.PropertyText(RELOP_RE, PR_SUBJECT_W, u"x"), tooComplex},
      {"existence of another property", r.Or({r.Exist(PR_SUBJECT_W)}), tooComplex},
      {"another subobject", r.Sub(PR_ATTACH_SIZE, r.Content(PR_SUBJECT_W, u"x")), tooComplex},
      {"members missing", missingMembers, "build " + Hex(E_INVALIDARG)},
      {"value missing", missingValue, "build " + Hex(E_INVALIDARG)},
      {"nothing to translate", r.And({r.Exist(PR_CREATION_TIME)}), "build " + Hex(kSearchNothingToAdd)},
      {"a condition without a server name alone", r.Content(PR_BODY_HTML, u"x"), notTranslated},
      {"a group of nothing but such conditions", r.Or({r.Long(RELOP_EQ, PR_IMPORTANCE, 2)}), notTranslated},
      {"a recipient property without a name", r.Sub(PR_MESSAGE_RECIPIENTS, r.Content(PR_SUBJECT_W, u"x")), notTranslated},
      {"class by order", r.PropertyText(RELOP_GT, PR_MESSAGE_CLASS_W, u"IPM.Note"), notTranslated},
      {"attachment size", r.Sub(PR_MESSAGE_ATTACHMENTS, Restrictions::Size(RELOP_GT, PR_MESSAGE_SIZE, 1)), notTranslated},
      // Leaving a member out under a NOT would find what the user excluded.
      {"untranslatable under a not",
       r.And({r.Content(PR_SUBJECT_W, u"x"), r.Not(r.Or({r.Content(PR_SUBJECT_W, u"y"), r.Long(RELOP_EQ, PR_IMPORTANCE, 2)}))}),
       "translate " + Hex(MAPI_E_TOO_COMPLEX)},
  };
  // Runs before the option below is set, so these results are those of the default options.
  for (const auto& c : cases) EXPECT_EQ(Translate(c.restriction), c.expected) << c.what;

  // The options can ask to refuse every untranslatable condition.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord4 |= kOptions4SearchStopsAtUntranslatable; });
  // The same restriction succeeds in the test above as "... also first", where the importance is
  // dropped and the subject kept. With the option set, the dropped condition fails the whole
  // translation.
  EXPECT_EQ(Translate(r.And({r.Long(RELOP_EQ, PR_IMPORTANCE, 2), r.Content(PR_SUBJECT_W, u"x")})), notTranslated);
}

TEST_F(SearchRestrictionTest, NestingIsBounded) {
  // Deep enough to overflow a stack if each level were followed without a bound.
  constexpr int kLevels = 100000;
  // Sized once and never grown, because the elements point at each other and a reallocation would
  // leave those pointers dangling.
  std::vector<SRestriction> chain(kLevels);
  chain.back() = r_.Content(PR_SUBJECT_W, u"x");
  // The last element is the content condition, so the links start one before it; each NOT points
  // at the element after it.
  for (int i = kLevels - 2; i >= 0; --i) {
    chain[i].rt = RES_NOT;
    chain[i].res.resNot.lpRes = &chain[i + 1];
  }
  EXPECT_EQ(Translate(chain.front()), "build " + Hex(MAPI_E_TOO_COMPLEX));
  // Nesting within the bound is translated whole.
  constexpr int kAllowed = 60;
  // Starts 60 links above the end: chain[99939] to chain[99998] are 60 NOTs over the condition in
  // chain[99999]. The first 12 characters cover the outer "and(" and two "not(", which a refusal's
  // text could not match.
  EXPECT_EQ(Translate(chain[kLevels - 1 - kAllowed]).substr(0, 12), "and(not(not(");
}

TEST_F(SearchRestrictionTest, TranslatedSearchFindsTheItemsOnTheSampleServer) {
  auto& r = r_;
  // Mail to Jonas received from 15 February 2024 on, as Outlook asks for it.
  const SRestriction restriction =
      r.And({r.Or({r.Class(u"IPM.Note")}),
             r.Sub(PR_MESSAGE_RECIPIENTS, r.Or({r.Content(PR_EMAIL_ADDRESS_W, u"jonas.berg@halvik.example")})),
             r.Time(RELOP_GE, PR_MESSAGE_DELIVERY_TIME, UtcTime(2024, 2, 15))});
  SearchRestrictionRoot root;
  ASSERT_EQ(S_OK, root.Build(&restriction));
  IQuery* query = NewQuery();
  BSTR scope = SysAllocString(u"Collection-14");
  query->SetScope(scope);
  // The caller still owns a string passed in, so it is freed here.
  SysFreeString(scope);
  ASSERT_EQ(S_OK, root.TranslateInto(query));
  ISearcher* searcher = nullptr;
  ASSERT_EQ(S_OK, server_->GetSearcher(&searcher));
  IRequest* asRequest = nullptr;
  // The searcher executes an IRequest, so the query is asked for that interface; this extra
  // reference is released after the call.
  ASSERT_EQ(S_OK, query->QueryInterface(IID_IRequest, reinterpret_cast<void**>(&asRequest)));
  // Starts at a value other than 0, so an Execute that never writes the status fails the check.
  LONG status = -1;
  EXPECT_EQ(S_OK, searcher->Execute(asRequest, &status));
  EXPECT_EQ(0, status);
  asRequest->Release();
  VARIANT selector;
  VariantInit(&selector);
  // The type tag has to match the member filled in next, lVal for VT_I4.
  V_VT(&selector) = VT_I4;
  selector.lVal = vnclient::kSearchResultItems;
  IItemCollection* results = nullptr;
  ASSERT_EQ(S_OK, searcher->GetResult(selector, &results));
  // The results are read after this; the collection is held by its own reference.
  searcher->Release();
  std::vector<std::string> handles;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  results->Reset(&atEnd);
  // Next delivers an item and the end flag together, so the last item is still recorded before the
  // loop ends. A failure or a missing item also ends it, and the comparison below then shows what
  // is lacking.
  while (!atEnd) {
    IItemObj* item = nullptr;
    if (FAILED(results->Next(&atEnd, &item)) || !item) break;
    BSTR handle = nullptr;
    item->GetHandle(&handle);
    // Copies the wide characters one by one into a narrow string, which keeps the text only for
    // ASCII handles such as these.
    handles.emplace_back(handle, handle + SysStringLen(handle));
    SysFreeString(handle);
    item->Release();
  }
  results->Release();
  // Compares the whole list, so an extra mail, a duplicate or an empty result fails as well.
  EXPECT_EQ(handles, std::vector<std::string>{"MailMessage-163"});
}

}  // namespace
}  // namespace vntest
