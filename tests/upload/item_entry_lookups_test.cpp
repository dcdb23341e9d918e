// The lookups over a client item's entries: a named value found by its exact name, the
// texts it holds, and whether the item has attributes of the user's that its check-in loads
// with it (the server's own values and "author" do not count).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ole.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "upload/item_entry_lookups.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace vntest {
namespace {

// Gives each test a fresh client item and helpers that fill it through the two setters, one for
// named values and one for the user's attributes.
class ItemEntryLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM is initialized per thread but the classes are registered once per process, hence
    // thread_local here and static below. The results are kept, so a failure fails each later test
    // too.
    thread_local const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, 0));
    static const bool registered = vnclient::RegisterClientClasses() == S_OK;
    ASSERT_TRUE(apartment);
    ASSERT_TRUE(registered);
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                               reinterpret_cast<void**>(item_.out())),
              S_OK);
  }

  void SetText(const char16_t* name, const char16_t* text) {
    OwnedBstr nameText(name);
    OwnedBstr value(text);
    ASSERT_EQ(item_->SetProperty(nameText.Get(), vnclient::kKindText, value.AsVariant()), S_OK);
  }
  void SetList(const char16_t* name, const std::vector<const char16_t*>& texts) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    ASSERT_NE(array, nullptr);
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
      BSTR text = SysAllocString(texts[i]);
      // SafeArrayPutElement stores its own copy of a string, so this one has to be freed.
      SafeArrayPutElement(array, &i, text);
      SysFreeString(text);
    }
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&value) = array;
    OwnedBstr nameText(name);
    // An EXPECT rather than an ASSERT, because a failure must not skip the VariantClear below,
    // which frees the array and its strings.
    EXPECT_EQ(item_->SetProperty(nameText.Get(), vnclient::kKindMultiValued | vnclient::kKindString, value), S_OK);
    VariantClear(&value);
  }
  void SetAttribute(const char16_t* name, const char16_t* text) {
    OwnedBstr nameText(name);
    OwnedBstr value(text);
    ASSERT_EQ(item_->SetCustomProperty(nameText.Get(), value.AsVariant()), S_OK);
  }

  HeldRef<IItemObj> item_;
};

TEST_F(ItemEntryLookupsTest, ANamedValueIsFoundByItsExactName) {
  SetList(u"to", {u"Ann Lee <ann@example.com>", u"Bo Chan <bo@example.com>"});
  SetText(u"subject", u"Figures");
  HeldRef<IItemObj> found;
  ASSERT_EQ(FindNamedEntryValue(item_.get(), u"to", found.out()), S_OK);
  OwnedBstr name;
  found->GetDisplayName(name.Out());
  EXPECT_EQ(name.Text(), u"to");
  // A list counts its elements, here two addresses, while a single text counts as one.
  EXPECT_EQ(NamedEntryValueCount(item_.get(), u"to"), 2u);
  EXPECT_EQ(NamedEntryValueCount(item_.get(), u"subject"), 1u);

  // Another letter case, a prefix or a name the item lacks finds nothing.
  for (const char16_t* other : {u"To", u"t", u"cc"}) {
    // A new holder for each name, so that a null afterwards shows that the failed lookup put
    // nothing in it.
    HeldRef<IItemObj> none;
    EXPECT_EQ(FindNamedEntryValue(item_.get(), other, none.out()), E_FAIL) << AnsiOfWide(other);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(NamedEntryValueCount(item_.get(), other), 0u);
  }
}

// The answer "no" is 1, which is S_FALSE and passes SUCCEEDED, so callers have to compare with
// S_OK.
TEST_F(ItemEntryLookupsTest, OnlyAttributesTheUserGaveAValueAreMarked) {
  struct Case {
    const char* what;
    // Attributes go in through SetCustomProperty and server values through SetProperty. Only the
    // first kind can mark an item, and then only with a name other than "author" in any case and a
    // value that isn't empty.
    std::vector<std::pair<const char16_t*, const char16_t*>> attributes;
    std::vector<std::pair<const char16_t*, const char16_t*>> serverValues;
    HRESULT answer;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, 1},
      {"the server's own values only", {}, {{u"OLAttachNum", u"3"}, {u"zpv_OLCPropTags", u"x"}}, 1},
      {"an author of any case", {{u"AUTHOR", u"Ann"}, {u"author", u"Bo"}}, {}, 1},
      {"an attribute left empty", {{u"Project", u""}}, {}, 1},
      {"an attribute of the user's", {{u"Project", u"Apollo"}}, {{u"OLAttachNum", u"3"}}, S_OK},
      {"beside an author", {{u"Author", u"Ann"}, {u"Client", u"Acme"}}, {}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Values add up on an item, so each case needs a new one: "Project" from one row would
    // otherwise mark the rows after it.
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                               reinterpret_cast<void**>(item_.out())),
              S_OK);
    for (const auto& [name, value] : c.attributes) SetAttribute(name, value);
    for (const auto& [name, value] : c.serverValues) SetText(name, value);
    EXPECT_EQ(ItemHasMarkedProps(item_.get()), c.answer);
  }
  // A missing item is an error, not the 1 of an item without attributes.
  EXPECT_EQ(ItemHasMarkedProps(nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace vntest
