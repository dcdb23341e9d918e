// Restrictions against row objects, kept restriction trees, the recognised shapes, and the
// row property provider.
#include <gtest/gtest.h>

#include <vector>

#include "storekit/properties/prop_values.h"
#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/table_restriction.h"
#include "tests/storekit/restriction_builder.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::LongValue;
using vntest::TableFixture;
using vntest::TestRow;
using vntest::TextValue;

// Message flags are the one property the fixture always puts on the row; the truth table and the
// nesting tests lean on it being there.
constexpr ULONG kFlagsTag = PR_MESSAGE_FLAGS;
// No test puts this tag on the row, so a restriction naming it shows how an absent property is
// treated.
constexpr ULONG kMissingTag = PROP_TAG(PT_LONG, 0x6700);
constexpr ULONG kSizeTag = PROP_TAG(PT_LONG, 0x0E08);

using Builder = vntest::RestrictionBuilder;

// A one-row table, a pointer to its row and a builder for restriction trees. The provider tests at
// the end share the fixture but call the provider on the row directly, without Match.
class RestrictionTest : public ::testing::Test {
 protected:
  RestrictionTest() {
    row = fixture.AddRow(1);
    // 0x6 sets bits 2 and 4, which the bitmask cases count on.
    row->Put(LongValue(kFlagsTag, 0x6));
  }
  // Makes a new MAPIRowMatch for row 0 on each call, so nothing a matcher holds carries over
  // between expectations. S_OK and S_FALSE are answers; anything else is an error passed through
  // as it came.
  HRESULT Match(SRestriction* restriction) {
    MAPIRowMatch match(fixture.table, 0);
    return match.Matches(*restriction);
  }
  TableFixture fixture;
  TestRow* row;
  Builder b;
};

// 0 = match, 1 = no match. A missing property makes EXIST and comparisons false, NOT inverts
// that, and AND and OR go on past it.
TEST_F(RestrictionTest, TruthTableWithMissingProperties) {
  struct Case {
    const char* name;
    SRestriction* restriction;
    HRESULT expected;
  };
  const SPropValue six = LongValue(kFlagsTag, 6);
  const SPropValue missingOne = LongValue(kMissingTag, 1);
  // Traced with flags 6: 6 & 4 = 4, so NEZ matches and EQZ does not. EQZ on the missing tag is
  // also S_FALSE, since absence does not count as zero. A long takes 4 bytes, so size > 10 fails
  // and size <= 4 holds. An NE comparison on a missing property is false as well, which is why its
  // NOT matches.
  const Case cases[] = {
      {"exist present", b.Exist(kFlagsTag), S_OK},
      {"exist missing", b.Exist(kMissingTag), S_FALSE},
      {"not exist missing", b.Not(b.Exist(kMissingTag)), S_OK},
      {"not exist present", b.Not(b.Exist(kFlagsTag)), S_FALSE},
      {"property on missing", b.Property(RELOP_EQ, missingOne), S_FALSE},
      {"not property on missing", b.Not(b.Property(RELOP_NE, missingOne)), S_OK},
      {"or(missing, present)", b.Or({b.Exist(kMissingTag), b.Exist(kFlagsTag)}), S_OK},
      {"or(missing, missing)", b.Or({b.Exist(kMissingTag), b.Property(RELOP_EQ, missingOne)}), S_FALSE},
      {"and(present, not missing)", b.And({b.Property(RELOP_EQ, six), b.Not(b.Exist(kMissingTag))}), S_OK},
      {"and(missing, present)", b.And({b.Exist(kMissingTag), b.Exist(kFlagsTag)}), S_FALSE},
      {"empty and", b.And({}), S_OK},
      {"empty or", b.Or({}), S_FALSE},
      {"bitmask nez 4", b.Bitmask(BMR_NEZ, kFlagsTag, 0x4), S_OK},
      {"bitmask eqz 4", b.Bitmask(BMR_EQZ, kFlagsTag, 0x4), S_FALSE},
      {"bitmask on missing", b.Bitmask(BMR_EQZ, kMissingTag, 0x4), S_FALSE},
      {"size gt 10 on a long", b.Size(RELOP_GT, kFlagsTag, 10), S_FALSE},
      {"size le 4 on a long", b.Size(RELOP_LE, kFlagsTag, 4), S_OK},
      {"size on missing", b.Size(RELOP_GT, kMissingTag, 10), S_FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.restriction), c.expected) << c.name;
}

TEST_F(RestrictionTest, ContentAndComparePropsReadTheRow) {
  row->Put(TextValue(PR_SUBJECT_W, u"Quarterly Report"));
  row->Put(LongValue(kSizeTag, 6));
  // Lower case on purpose: the row says "Report", so the match depends on FL_IGNORECASE. The
  // restriction keeps a pointer to this local, which must outlive both Match calls.
  SPropValue needle = TextValue(PR_SUBJECT_W, u"report");
  SRestriction* content = b.New(RES_CONTENT);
  content->res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_SUBJECT_W, &needle};
  EXPECT_EQ(Match(content), S_OK);
  // Replaces both earlier flags. "report" is not the whole of "Quarterly Report", so the
  // full-string comparison fails.
  content->res.resContent.ulFuzzyLevel = FL_FULLSTRING;
  EXPECT_EQ(Match(content), S_FALSE);
  SRestriction* compare = b.New(RES_COMPAREPROPS);
  // Both properties hold 6, so EQ matches. Changing the second tag to the missing one then leaves
  // nothing to compare with, which is no match, not an error.
  compare->res.resCompareProps = {RELOP_EQ, kFlagsTag, kSizeTag};
  EXPECT_EQ(Match(compare), S_OK);
  compare->res.resCompareProps.ulPropTag2 = kMissingTag;
  EXPECT_EQ(Match(compare), S_FALSE);
}

TEST_F(RestrictionTest, NestingUpToTheLimitIsEvaluatedAndBeyondIsTooComplex) {
  // Wraps one EXIST in depth NOTs, so the limit is counted in NOTs above the leaf. The S_OK
  // expected at the limit holds only while kMaxRestrictionDepth is even; an odd limit would turn
  // it into S_FALSE.
  auto chain = [&](int depth) {
    SRestriction* r = b.Exist(kFlagsTag);
    for (int i = 0; i < depth; ++i) r = b.Not(r);
    return r;
  };
  // An even number of NOTs keeps the match.
  EXPECT_EQ(Match(chain(kMaxRestrictionDepth)), S_OK);
  EXPECT_EQ(Match(chain(kMaxRestrictionDepth + 1)), MAPI_E_TOO_COMPLEX);
  MAPIRestrictionData kept;
  // Building a kept tree obeys the same limit as matching. Each build gets its own root, because a
  // failed build can leave children behind.
  EXPECT_EQ(BuildRestrictionTree(&kept, chain(kMaxRestrictionDepth)), S_OK);
  MAPIRestrictionData tooDeep;
  EXPECT_EQ(BuildRestrictionTree(&tooDeep, chain(kMaxRestrictionDepth + 1)), MAPI_E_TOO_COMPLEX);
}

TEST_F(RestrictionTest, SubRestrictionsAndCommentsAreTooComplex) {
  SRestriction* sub = b.New(RES_SUBRESTRICTION);
  sub->res.resSub = {PR_MESSAGE_ATTACHMENTS, b.Exist(kFlagsTag)};
  EXPECT_EQ(Match(sub), MAPI_E_TOO_COMPLEX);
  // The first child matches, so AND has to go on to the second, and its error becomes the result
  // instead of counting as no match.
  EXPECT_EQ(Match(b.And({b.Exist(kFlagsTag), sub})), MAPI_E_TOO_COMPLEX);
  MAPIRestrictionData kept;
  // Building does not evaluate: the first child would already satisfy the OR, yet the second is
  // still built and fails.
  EXPECT_EQ(BuildRestrictionTree(&kept, b.Or({b.Exist(kFlagsTag), sub})), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(kept.children.GetCount(), 1);  // the failed child is not kept
}

TEST_F(RestrictionTest, ReadFailuresAndRowsThatCannotBeOpened) {
  row->failGetProps = MAPI_E_CALL_FAILED;
  EXPECT_EQ(Match(b.Exist(kFlagsTag)), MAPI_E_CALL_FAILED);
  // NOT must pass a read error on unchanged. Were the failure taken for no match, NOT would turn
  // it into a match.
  EXPECT_EQ(Match(b.Not(b.Exist(kFlagsTag))), MAPI_E_CALL_FAILED);
  // An index past the only row is accepted by the constructor and refused when the row is opened.
  // A table without rows gives E_POINTER instead, even for index 0.
  MAPIRowMatch beyond(fixture.table, 5);
  IMAPIProp* opened = nullptr;
  EXPECT_EQ(beyond.OpenRowObject(&opened), E_INVALIDARG);
  TableFixture empty;
  MAPIRowMatch none(empty.table, 0);
  EXPECT_EQ(none.OpenRowObject(&opened), E_POINTER);
}

TEST_F(RestrictionTest, SubjectComesFromTheMessageWithoutGetProps) {
  row->subject = u"Budget";
  // Differs from the message's subject, so a match tells which source was read. "budget" matching
  // "Budget" also shows that EQ on text ignores case.
  row->Put(TextValue(PR_SUBJECT_W, u"stale copy"));
  const int before = row->getPropsCalls;
  EXPECT_EQ(Match(b.Property(RELOP_EQ, TextValue(PR_SUBJECT_W, u"budget"))), S_OK);
  EXPECT_EQ(row->getPropsCalls, before);
  row->subject.clear();  // an empty subject is not available: the row is asked
  EXPECT_EQ(Match(b.Property(RELOP_EQ, TextValue(PR_SUBJECT_W, u"stale copy"))), S_OK);
  EXPECT_EQ(row->getPropsCalls, before + 1);
}

TEST_F(RestrictionTest, BuildKeepsEveryKindWithItsFields) {
  SRestriction* tree = b.And({b.Property(RELOP_GE, LongValue(kFlagsTag, 3)), b.Not(b.Bitmask(BMR_NEZ, kFlagsTag, 8)),
                              b.Size(RELOP_LT, kSizeTag, 40)});
  MAPIRestrictionData kept;
  ASSERT_EQ(BuildRestrictionTree(&kept, tree), S_OK);
  EXPECT_EQ(kept.type, static_cast<ULONG>(RES_AND));
  ASSERT_EQ(kept.children.GetCount(), 3);
  const MAPIRestrictionData* property = kept.children.GetAt(0);
  EXPECT_EQ(property->relop, RELOP_GE);
  ASSERT_EQ(property->value.Count(), 1u);
  EXPECT_EQ(property->value[0].Value.l, 3);
  // Child 1 is the NOT; the bitmask is its only child, one level further down.
  const MAPIRestrictionData* bitmask = kept.children.GetAt(1)->children.GetAt(0);
  EXPECT_EQ(bitmask->mask, 8u);
  EXPECT_EQ(bitmask->bitmaskRelation, BMR_NEZ);
  EXPECT_EQ(kept.children.GetAt(2)->size, 40u);
  kept.ClearChildren();
  EXPECT_EQ(kept.children.GetCount(), 0);
  // A NOT left without its child cannot be built.
  SRestriction* broken = b.New(RES_NOT);
  EXPECT_EQ(BuildRestrictionTree(&kept, broken), E_INVALIDARG);
}

TEST_F(RestrictionTest, RecognisedShapes) {
  EXPECT_TRUE(IsNotExistDeliveryTimeRestriction(b.Not(b.Exist(PR_MESSAGE_DELIVERY_TIME))));
  EXPECT_FALSE(IsNotExistDeliveryTimeRestriction(b.Exist(PR_MESSAGE_DELIVERY_TIME)));
  EXPECT_FALSE(IsNotExistDeliveryTimeRestriction(b.Not(b.Exist(kFlagsTag))));
  // Builds the recognised shape: AND of an EXIST and a comparison on the same tag. Only NE passes;
  // 0 and 0x50000 are accepted as the value and 1 is not. An AND holding the EXIST alone is
  // refused.
  auto allRows = [&](LONG value, ULONG relop) {
    return b.And({b.Exist(kAllRowsPropTag), b.Property(relop, LongValue(kAllRowsPropTag, value))});
  };
  EXPECT_TRUE(IsExistNonZero85780003Restriction(allRows(0, RELOP_NE)));
  EXPECT_TRUE(IsExistNonZero85780003Restriction(allRows(0x50000, RELOP_NE)));  // high bits not looked at
  EXPECT_FALSE(IsExistNonZero85780003Restriction(allRows(1, RELOP_NE)));
  EXPECT_FALSE(IsExistNonZero85780003Restriction(allRows(0, RELOP_EQ)));
  EXPECT_FALSE(IsExistNonZero85780003Restriction(b.And({b.Exist(kAllRowsPropTag)})));
}

// The negation of a delivery-time comparison is evaluated as the comparison of the row's time
// with the value, negated; at equality the negation of EQ does not match.
TEST_F(RestrictionTest, NegatedDeliveryTimeComparesRowWithValueAndNegates) {
  // Low part 200, high part 1: the same time as rowTime below, 2^32 + 200.
  row->deliveryTime = {200, 1};
  struct Case {
    ULONG relop;
    ULONGLONG value;
    HRESULT expected;
  };
  const ULONGLONG rowTime = (1ull << 32) | 200;
  // Example: LT with rowTime + 1 is true for the row, so its negation is S_FALSE; with rowTime - 1
  // it is false, so the negation matches. At equality GE is true and GT false, giving S_FALSE and
  // S_OK.
  const Case cases[] = {
      {RELOP_EQ, rowTime, S_FALSE},    {RELOP_NE, rowTime, S_OK},       {RELOP_LT, rowTime + 1, S_FALSE},
      {RELOP_LT, rowTime - 1, S_OK},   {RELOP_GE, rowTime, S_FALSE},    {RELOP_GT, rowTime, S_OK},
  };
  for (const Case& c : cases) {
    SRestriction* restriction = b.Not(b.Property(c.relop, vntest::TimeValue(PR_MESSAGE_DELIVERY_TIME, c.value)));
    EXPECT_EQ(MatchNegatedDeliveryTime(row, restriction), c.expected) << c.relop;
  }
  // A zero time counts as no time: the function declines with E_NOTIMPL instead of comparing 0
  // with 5.
  row->deliveryTime = {};
  EXPECT_EQ(MatchNegatedDeliveryTime(row, b.Not(b.Property(RELOP_EQ, vntest::TimeValue(PR_MESSAGE_DELIVERY_TIME, 5)))),
            E_NOTIMPL);
  EXPECT_EQ(MatchNegatedDeliveryTime(row, b.Not(b.Exist(kFlagsTag))), E_NOTIMPL);
}

// ---- Row property provider -------------------------------------------------------------------

HRESULT Computed(TestRow* row, ULONG tag, MAPIPropValues& out) {
  return MAPIRowPropProvider::GetComputedProp(static_cast<VNMapiMessageRow*>(row), tag, out);
}

TEST_F(RestrictionTest, ProviderAnswersTextsInTheAskedWidthAsCopies) {
  row->subject = u"Caf\u00e9 plans";
  MAPIPropValues out(2);
  ASSERT_EQ(Computed(row, PR_SUBJECT_W, out), S_OK);
  // The same property id as PR_SUBJECT_W with the 8-bit type. The answer carries the asked type in
  // its tag, and U+00E9 becomes the single byte E9.
  ASSERT_EQ(Computed(row, PROP_TAG(PT_STRING8, 0x0037), out), S_OK);
  row->subject = u"changed";  // the answers do not point into the message
  EXPECT_EQ(std::u16string(out[0].Value.lpszW), u"Caf\u00e9 plans");
  EXPECT_EQ(out[1].ulPropTag, PROP_TAG(PT_STRING8, 0x0037));
  EXPECT_STREQ(out[1].Value.lpszA, "Caf\xe9 plans");
}

TEST_F(RestrictionTest, ProviderTable) {
  row->size = -1;
  // Each S_OK appends one value and the other results append none, so the indices below count the
  // successes: the all-rows value is out[0] although two calls came before it.
  MAPIPropValues out(4);
  EXPECT_EQ(Computed(row, PR_MESSAGE_SIZE, out), S_FALSE);  // unknown size
  // E_NOTIMPL marks a property the provider does not compute, whereas S_FALSE marks one it knows
  // but has no value for.
  EXPECT_EQ(Computed(row, PR_BODY_W, out), E_NOTIMPL);
  // Asked as text, answered as the long 0 under kAllRowsPropTag: the id decides here, not the
  // asked type.
  EXPECT_EQ(Computed(row, PROP_TAG(PT_UNICODE, kAllRowsPropId), out), S_OK);
  EXPECT_EQ(out[0].ulPropTag, kAllRowsPropTag);
  EXPECT_EQ(out[0].Value.l, 0);
  EXPECT_EQ(Computed(row, PR_PARENT_DISPLAY_W, out), S_FALSE);  // neither own nor folder name
  row->hasParentFolder = true;
  row->parentFolderName = u"Inbox";
  ASSERT_EQ(Computed(row, PR_PARENT_DISPLAY_W, out), S_OK);
  EXPECT_EQ(std::u16string(out[1].Value.lpszW), u"Inbox");
  // The row's own parent name goes before the folder's, which is still set.
  row->hasOwnParentName = true;
  row->ownParentName = u"Projects";
  ASSERT_EQ(Computed(row, PR_PARENT_DISPLAY_W, out), S_OK);
  EXPECT_EQ(std::u16string(out[2].Value.lpszW), u"Projects");
  row->isMessage = false;
  EXPECT_EQ(Computed(row, PR_SUBJECT_W, out), E_NOINTERFACE);
}

TEST_F(RestrictionTest, ProviderStoredValuesAndItemDataGetters) {
  const ULONG sender = PROP_TAG(PT_UNICODE, 0x0C1A);
  row->itemData[sender] = vntest::HeldValue(TextValue(sender, u"Ana"));
  MAPIPropValues out(3);
  ASSERT_EQ(Computed(row, sender, out), S_OK);
  EXPECT_EQ(row->itemDataCalls, 1);
  ASSERT_EQ(Computed(row, sender, out), S_OK);  // now stored: the getter is not asked again
  EXPECT_EQ(row->itemDataCalls, 1);
  EXPECT_EQ(std::u16string(out[1].Value.lpszW), u"Ana");
  // No item data was set for this tag. The S_FALSE adds nothing to out, so the next answer is
  // out[2].
  EXPECT_EQ(Computed(row, PROP_TAG(PT_SYSTIME, 0x0039), out), S_FALSE);  // the getter cannot
  row->subject = u"RE: Plans";
  row->normalizedSubject = u"Plans";
  ASSERT_EQ(Computed(row, PR_NORMALIZED_SUBJECT_W, out), S_OK);
  EXPECT_EQ(std::u16string(out[2].Value.lpszW), u"Plans");
  // The computed answer is also kept on the row as an extra property.
  EXPECT_NE(row->FindExtraProp(PR_NORMALIZED_SUBJECT_W), nullptr);
}

TEST_F(RestrictionTest, ProviderDeliveryTimeFromTheMessageElseTheReceivedDate) {
  MAPIPropValues out(2);
  row->itemData[PR_MESSAGE_DELIVERY_TIME] = vntest::HeldValue(vntest::TimeValue(PR_MESSAGE_DELIVERY_TIME, 77));
  ASSERT_EQ(Computed(row, PR_MESSAGE_DELIVERY_TIME, out), S_OK);
  EXPECT_EQ(out[0].Value.ft.dwLowDateTime, 77u);
  // Once the message has its own time it wins over the item data, although 77 was answered a
  // moment ago.
  row->deliveryTime = {500, 2};
  ASSERT_EQ(Computed(row, PR_MESSAGE_DELIVERY_TIME, out), S_OK);
  EXPECT_EQ(out[1].Value.ft.dwLowDateTime, 500u);
  EXPECT_EQ(out[1].Value.ft.dwHighDateTime, 2u);
}

}  // namespace
