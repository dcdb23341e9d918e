// A mail's attachment tree as the server hands it out ("mail_message_tree"): the mail, then
// its pieces in order with their mail attachment types, the attachment number and inline flag
// a piece carries from the samples, and the pieces of an event.
#include <string>
#include <vector>

#include "mapped_server_fixture.h"
#include "model/sample_format.h"

namespace vnclient::testing {
namespace {

// One entry of the tree as plain values, so that a test can compare entries after the COM objects
// they were read from are gone. attachType keeps 0 when the item gives no 32-bit integer for it.
struct TreeItem {
  std::string title;
  std::string storedName;
  LONG attachType = 0;
  LONG number = 0;
  bool isInline = false;
};

class MailTreeTest : public MappedServerFixture {
 protected:
  // The tree of one item, executed as the store asks for it (option 1); the server's status
  // when it answers one.
  std::vector<TreeItem> Tree(const std::string& handle, LONG* status = nullptr) {
    // The name list carries the one name that asks for the tree, and the request takes it through
    // its content object. The handle goes into the URL, as in "PROPFIND/MailMessage-161".
    Ref<IPropertyNameList> names;
    EXPECT_EQ(CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                               reinterpret_cast<void**>(names.put())),
              S_OK);
    names->Add(Bstr("mail_message_tree"));
    Ref<IRequest> request;
    EXPECT_EQ(CoCreateInstance(CLSID_Request, nullptr, CLSCTX_INPROC_SERVER, IID_IRequest,
                               reinterpret_cast<void**>(request.put())),
              S_OK);
    request->SetMethod(Bstr("POST"));
    request->SetUrl(Bstr("PROPFIND/" + handle));
    request->SetHeader(Bstr("Depth"), Long(0));
    Ref<IRequestContent> content;
    request->GetContent(content.put());
    content->SetNameList(DispatchValue(names.get()));
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(server_->ExecuteRequest(DispatchValue(request.get()), Long(1), NoValue(), &result), S_OK);
    std::vector<TreeItem> items;
    // A plain number in place of an object is the server's status. It has to be handled before
    // pdispVal is read, because both share the VARIANT's union. A caller that passes no status
    // sees just an empty list.
    if (V_VT(&result) == VT_I4) {
      if (status) *status = result.lVal;
      return items;
    }
    Ref<IItemCollection> tree;
    // QueryInterface gives tree a reference of its own, so the result can be cleared at once while
    // the collection stays usable.
    EXPECT_EQ(result.pdispVal->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(tree.put())), S_OK);
    VariantClear(&result);
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    tree->Reset(&atEnd);
    // atEnd is tested before each Next and not after it, so an item that arrives together with the
    // end mark is still read and added. An empty collection skips the loop if Reset sets the mark.
    while (atEnd == VARIANT_FALSE) {
      Ref<IItemObj> item;
      if (tree->Next(&atEnd, item.put()) != S_OK) break;
      TreeItem read;
      BSTR text = nullptr;
      item->GetDisplayName(&text);
      read.title = Take(text);
      item->GetContentFile(&text);
      read.storedName = Take(text);
      VARIANT kind = Long(kKindInt), value;
      item->GetNamedAttribute(Bstr("MailAttachType"), Bstr("VNXAttrib"), kind, &value);
      if (V_VT(&value) == VT_I4) read.attachType = value.lVal;
      VariantClear(&value);
      item->GetNumberValue(&value);
      read.number = value.lVal;
      VARIANT_BOOL isInline = VARIANT_FALSE;
      item->GetInline(&isInline);
      // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE and not with 1.
      read.isInline = isInline != VARIANT_FALSE;
      items.push_back(read);
    }
    return items;
  }

};

// Each case names a mail and the stored names of its pieces in order. MailMessage-164 has five
// names, so its tree must have six entries; MailMessage-163 has none and must list itself alone.
TEST_F(MailTreeTest, EveryMailThatClaimsAttachmentsListsItsPieces) {
  struct Case {
    const char* mail;
    std::vector<std::string> storedNames;
  };
  const Case cases[] = {
      {"MailMessage-160", {"Attach-1_Aurora requirements.docx"}},
      {"MailMessage-161",
       {"Attach-1_image1",
        "Attach-2_Protokoll der Sitzung über die Übergabe des Bräunerhofs an die Hausverwaltung, Fassung für alle "
        "Beteiligten — endgültig.txt"}},
      {"MailMessage-164",
       {"Attach-1_Budget 2024.xlsx", "Attach-2_OLEOBJ_Budget chart", "Attach-3_Budget chart.bmp",
        "Attach-4_OLESRC_Budget sheet", "Attach-5_Budget sheet preview.png"}},
      {"MailMessage-163", {}},
  };
  for (const Case& c : cases) {
    const auto tree = Tree(c.mail);
    // This has to stop the test on a mismatch, since the lines below index the tree by the
    // expected count. Piece i stands at i + 1, behind the mail.
    ASSERT_EQ(tree.size(), c.storedNames.size() + 1) << c.mail;
    // The mail comes first (a mail with pieces has its own type); every piece is an attachment piece.
    EXPECT_EQ(tree[0].attachType, c.storedNames.empty() ? 0 : 5) << c.mail;
    for (size_t i = 0; i < c.storedNames.size(); ++i) {
      EXPECT_EQ(tree[i + 1].storedName, c.storedNames[i]) << c.mail;
      EXPECT_EQ(tree[i + 1].attachType, 1) << c.mail << " piece " << i;
    }
  }
}

TEST_F(MailTreeTest, APartCarriesItsInlineFlagAndNumberFromTheServer) {
  const auto tree = Tree("MailMessage-161");
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[1].title, "image1");
  EXPECT_TRUE(tree[1].isInline);
  EXPECT_FALSE(tree[2].isInline);
  EXPECT_EQ(tree[2].number, 0);
}

// A round trip without the server: the part is written as a section, parsed and read back. The
// naming callback turns the parent's id 8 into "MailMessage-8", and the content callback returns
// an empty string.
TEST_F(MailTreeTest, TheSampleFormKeepsNumberAndInlineFlag) {
  model::ServerItem part;
  part.id = 9;
  part.classCode = model::kClassDocument;
  part.name = "image2";
  part.subItemOf = 8;
  part.attachNumber = 3;
  part.inlinePart = true;
  const model::ClassTable classes;
  const std::string text =
      model::WriteItemSection(part, classes, [](uint32_t id) { return "MailMessage-" + std::to_string(id); },
                              [](const model::ServerItem&, int, const model::Bytes&) { return std::string(); });
  std::vector<model::Section> sections;
  model::FormatError error;
  ASSERT_TRUE(model::ParseSections(text, "part.txt", sections, error)) << error.Text();
  std::vector<model::ServerItem> items;
  std::vector<model::Reference> references;
  ASSERT_TRUE(model::ReadItemSections(sections, "part.txt", classes, nullptr, items, references, error))
      << error.Text();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attachNumber, 3);
  EXPECT_TRUE(items[0].inlinePart);

  for (const char* bad : {"inline = yes", "attachNumber = two"}) {
    ASSERT_TRUE(model::ParseSections(std::string("[Document-9]\nsubItemOf = MailMessage-8\n") + bad + "\n", "bad.txt",
                                     sections, error));
    items.clear();
    EXPECT_FALSE(model::ReadItemSections(sections, "bad.txt", classes, nullptr, items, references, error)) << bad;
    EXPECT_EQ(error.line, 3) << bad;
  }
}

TEST_F(MailTreeTest, AnEventListsItsSubItemAfterItself) {
  const auto tree = Tree("Event-140");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].title, "Aurora kickoff");
  EXPECT_EQ(tree[1].storedName, "Kickoff agenda.txt");
}

// Tree writes the status only when the answer is a number, so this checks both the empty list and
// the branch that produced it.
TEST_F(MailTreeTest, AnUnknownItemHasNoTree) {
  LONG status = 0;
  EXPECT_TRUE(Tree("MailMessage-999", &status).empty());
  EXPECT_EQ(status, kStatusHttpFailure);
}

}  // namespace
}  // namespace vnclient::testing
