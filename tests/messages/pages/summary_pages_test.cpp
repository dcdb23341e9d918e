// Item summary pages from the project's client installation and the hostile sample server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "messages/pages/page_values_html.h"
#include "messages/pages/summary_pages.h"
#include "tests/messages/pages/page_parse.h"
#include "tests/messages/pages/summary_fixture.h"

namespace {

using vntest::ItemRef;
using vntest::ParsedPage;

using vntest::U8;
using vntest::kPageBase;

// Calls the page builders directly on server items, with no message or folder between. Html and
// Text choose the page kind from the item's class code and return the page as UTF-8, so that
// expected values can be written as plain literals.
class SummaryPagesTest : public vntest::PageMachineTest {
 protected:
  // The flag is passed on to the builder and decides whether the section on the current version
  // may appear.
  std::string Html(const char* handle, int versionFlag = 1) {
    ItemRef item(Item(handle));
    LONG code = 0;
    item->GetBaseClassCode(&code);
    std::u16string page;
    EXPECT_EQ(S_OK, BuildSummaryHtml(SummaryKindOf(code), item.get(), &page, versionFlag)) << handle;
    return U8(page);
  }
  std::string Text(const char* handle, HRESULT expected = S_OK) {
    ItemRef item(Item(handle));
    LONG code = 0;
    item->GetBaseClassCode(&code);
    // A marker: when a test gets "before" back, the builder left its output untouched.
    std::u16string page = u"before";
    EXPECT_EQ(expected, BuildSummaryText(SummaryKindOf(code), item.get(), &page)) << handle;
    return U8(page);
  }
  void RemoveTemplate(const char* name) {
    // Removing a file that does not exist raises no error, so a misspelt template name would only
    // show in the assertions that follow.
    std::filesystem::remove(std::filesystem::path(folders_.templates) / "OLClient" / name);
  }
};

TEST(SummaryKindTest, TheServerTypeCodeChoosesThePage) {
  EXPECT_EQ(SummaryKind::kFile, SummaryKindOf(3));
  EXPECT_EQ(SummaryKind::kEvent, SummaryKindOf(10));
  EXPECT_EQ(SummaryKind::kBulletin, SummaryKindOf(8));
  // Codes other than 3, 8 and 10 fall back to the general page, including 0 and the neighbours 7
  // and 9.
  for (LONG other : {0, 1, 7, 9, 12, 33}) EXPECT_EQ(SummaryKind::kObject, SummaryKindOf(other)) << other;
}

// Every page kind over hostile values: nothing of the values' markup becomes markup of the
// page, except the allowed part of the sanitised summary and description.
TEST_F(SummaryPagesTest, NoHostileMarkupSurvivesInAnyPageKind) {
  for (const char* handle : {"Document-100", "Event-140", "Bulletin-150", "URL-111"}) {
    const std::string html = Html(handle);
    const ParsedPage page(html);
    // Stops here if the page did not parse, because the loops below prove nothing when there are
    // no elements to visit.
    ASSERT_TRUE(page.Parsed()) << handle;
    for (const std::string& name : page.ElementNames()) {
      EXPECT_NE("script", name) << handle;
      EXPECT_NE("iframe", name) << handle;
      EXPECT_NE("i", name) << handle << ": a container name's markup became an element";
    }
    for (const std::string& attribute : page.Attributes()) {
      // Each entry begins with its element and a dot, as in a.onclick, so the name starts after
      // the first dot. The rfind from position 0 then matches only names that begin with "on".
      const std::string name = attribute.substr(attribute.find('.') + 1);
      EXPECT_NE(0u, name.rfind("on", 0)) << handle << ": " << attribute;
      // URL schemes ignore case, and the bulletin spells its own JaVaScRiPt:, so the search runs
      // on a lower-case copy.
      std::string lower = attribute;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(std::string::npos, lower.find("javascript:")) << handle << ": " << attribute;
    }
    // Dropping only the script tags would leave their content behind as visible text. This looks
    // for the code inside the script of kHostileSummary.
    EXPECT_EQ(std::string::npos, page.AllText().find("alert(2)")) << handle << ": script text left in the page";
  }
}

TEST_F(SummaryPagesTest, FilePageShowsTheValuesAsTextAndKeepsTheSummarysAllowedMarkup) {
  const ParsedPage page(Html("Document-100"));
  // The parser decodes the page, so getting the exact title back shows that it was escaped once:
  // unescaped it would have become an image element, and escaped twice it would show entities.
  EXPECT_EQ(vntest::kHostileTitle, page.Text("title", 0));
  EXPECT_EQ(vntest::kHostileTitle, page.Attribute("a", 0, "title"));
  EXPECT_EQ(kPageBase + "Get/Document-100", page.Attribute("a", 0, "href"));
  // The item's type is written APPLICATION/PDF, so the icon is found whatever the case.
  EXPECT_EQ(kPageBase + "images/large/pdf.png", page.Attribute("img", 0, "src"));
  // The file name "Annual report 2020.pdf" has its spaces turned into underscores.
  EXPECT_EQ("Annual_report_2020.pdf", page.Attribute("img", 0, "alt"));
  // The summary's <b> and its image stay; the image lost its handler, the link its URL.
  EXPECT_EQ(1u, page.Count("b"));
  EXPECT_EQ("Bold", page.Text("b", 0));
  EXPECT_NE(std::string::npos, page.AllText().find("{brace} \\back \xE2\x82\xAC"));
  // Title, the summary's link, owner, modifier, three containers, check-out and services.
  ASSERT_EQ(9u, page.Count("a"));
  // Index 1, because the title's link comes first. The sanitised link keeps its element and its
  // text, but neither its address nor its handler.
  EXPECT_EQ("link", page.Text("a", 1));
  EXPECT_EQ("", page.Attribute("a", 1, "href"));
  EXPECT_EQ("", page.Attribute("a", 1, "onclick"));
}

TEST_F(SummaryPagesTest, CheckoutAndServicesFollowTheLock) {
  // Document-100 is locked by User-3, so its link leads to the properties and its icon shows the
  // lock. Document-101 is free and offers the check-out.
  struct Case {
    const char* handle;
    std::string checkout;
    std::string icon;
    std::string status;
  } cases[] = {
      {"Document-100", kPageBase + "ViewProps/Document-100", "doclock.gif", "Locked by 'Eve <script>alert('u')</script> '"},
      {"Document-101", kPageBase + "CheckOut/Document-101", "checkout.gif", "Check out"},
  };
  for (const Case& c : cases) {
    const std::string html = Html(c.handle);
    const ParsedPage page(html);
    std::string checkoutHref, checkoutIcon, status, services;
    for (size_t i = 0; i < page.Count("p"); ++i) {
      if (page.Attribute("p", i, "class") == "checkout") status = page.Text("p", i);
    }
    for (size_t i = 0; i < page.Count("a"); ++i) {
      const std::string href = page.Attribute("a", i, "href");
      // The locked document has no CheckOut link, so its ViewProps address is accepted instead.
      // The free document's own ViewProps link does not match here, which keeps its services link
      // from being taken for the check-out.
      if (href.find("CheckOut/") != std::string::npos || href == kPageBase + "ViewProps/Document-100") checkoutHref = href;
    }
    for (size_t i = 0; i < page.Count("img"); ++i) {
      const std::string src = page.Attribute("img", i, "src");
      if (src.find(c.icon) != std::string::npos) checkoutIcon = src;
      if (src.find("vndriver.gif") != std::string::npos) services = src;
    }
    EXPECT_EQ(c.checkout, checkoutHref) << c.handle;
    EXPECT_NE("", checkoutIcon) << c.handle;
    // These icons come from the local installation, unlike the content type's image, which is
    // loaded from the server.
    EXPECT_EQ(0u, checkoutIcon.find("file:///")) << checkoutIcon;
    EXPECT_EQ(c.status, status) << c.handle;
    EXPECT_NE("", services) << c.handle;
    // The services link is the item's URL with its verb made ViewProps.
    EXPECT_NE(std::string::npos, html.find("href=\"" + kPageBase + "ViewProps/" + std::string(c.handle + 0) + "\""))
        << c.handle;
  }
}

TEST_F(SummaryPagesTest, SectionsAppearOnlyWhereTheirValuesExist) {
  // Modified after creation, with a modifier: the section names both, escaped.
  const ParsedPage changed(Html("Document-100"));
  // The loop skips every other paragraph, so without this flag the test would also pass on a page
  // that has no such section.
  bool modified = false;
  for (size_t i = 0; i < changed.Count("p"); ++i) {
    if (changed.Attribute("p", i, "class") != "modified") continue;
    modified = true;
    EXPECT_NE(std::string::npos, changed.Text("p", i).find("Eve <script>alert('u')</script>"));
  }
  EXPECT_TRUE(modified);

  // Never modified: no section; with the version flag the current version's comment shows.
  const std::string plain = Html("Document-101", 1);
  EXPECT_EQ(std::string::npos, plain.find("class=\"modified\"")) << plain;
  const ParsedPage page(plain);
  bool version = false;
  for (size_t i = 0; i < page.Count("p"); ++i) {
    if (page.Attribute("p", i, "class") != "version") continue;
    version = true;
    EXPECT_EQ("Current version: Second <b>& last</b>", page.Text("p", i));
  }
  EXPECT_TRUE(version);
  // The same item without the flag: the comment exists, yet the section stays away.
  EXPECT_EQ(std::string::npos, Html("Document-101", 0).find("class=\"version\""));
}

TEST_F(SummaryPagesTest, ValuesAreNeverSearchedForPlaceholdersAgain) {
  // The post's title spells a placeholder; the UTF-16 template of posts is read too.
  const ParsedPage page(Html("Bulletin-150"));
  // Had the builder run its replacements over values already inserted, this placeholder would have
  // turned into an address.
  EXPECT_EQ("Post \"one\" __ServicesURL__", page.Text("a", 0));
  EXPECT_EQ("Hello", page.Text("b", 0));
}

// The sample's start and end are minutes since midnight: 540 / 60 gives 9:00 AM, and 615 is 10 *
// 60 + 15, which gives 10:15 AM.
TEST_F(SummaryPagesTest, EventPageCarriesTheSchedule) {
  const std::string html = Html("Event-140");
  EXPECT_NE(std::string::npos, html.find("<td>2/5/2024</td>")) << html;
  EXPECT_NE(std::string::npos, html.find("<td>from 9:00 AM to 10:15 AM</td>")) << html;
  EXPECT_NE(std::string::npos, html.find(" for a total of 5 occurrence(s)")) << html;
  EXPECT_NE(std::string::npos, html.find(kPageBase + "ViewProps/Event-140")) << html;
  // Event-141 also has num_repeat 5, but its repeat is NONE, so no number of occurrences may
  // appear.
  const std::string holiday = Html("Event-141");
  EXPECT_NE(std::string::npos, holiday.find("<td>Not specified</td>")) << holiday;
  EXPECT_EQ(std::string::npos, holiday.find("occurrence")) << holiday;
}

TEST_F(SummaryPagesTest, UrlObjectsLinkTheirPropertiesThroughTheirContainer) {
  const std::string html = Html("URL-111");
  // The object has a url value of its own, which must not replace the server's base in the
  // properties link. The page carries both addresses.
  EXPECT_NE(std::string::npos, html.find("href=\"" + kPageBase + "ViewProps/URL-111\"")) << html;
  EXPECT_NE(std::string::npos, html.find("href=\"https://vendors.example.com/portal\"")) << html;
}

TEST_F(SummaryPagesTest, TextPagesTakeValuesAsTheyAre) {
  // A text page is not read as HTML, so escaping would only put entities in front of the reader.
  // Names and descriptions go in exactly as the server holds them.
  const std::string bulletin = Text("Bulletin-150");
  EXPECT_NE(std::string::npos,
            bulletin.find("<b>Hello</b> <script>document.cookie</script><a href=\"JaVaScRiPt:alert(5)\">x</a>"));
  EXPECT_NE(std::string::npos, bulletin.find("Owner: Eve <script>alert('u')</script> (User-3)"));
  EXPECT_NE(std::string::npos, bulletin.find("In: Reports & <i>Plans</i> (" + kPageBase + "View/Collection-11)"));
  const std::string holiday = Text("Event-141");
  EXPECT_NE(std::string::npos, holiday.find("Time: Not specified")) << holiday;
  // No container: the failure, nothing built.
  EXPECT_EQ("before", Text("Workspace-10", E_FAIL));
}

// The two builders differ here: without its template a text page still answers S_OK, which Text
// expects by default, while an HTML page fails. Neither touches the output.
TEST_F(SummaryPagesTest, MissingTemplatesLeaveTheOutputAlone) {
  RemoveTemplate("SummaryEvent.txt");
  RemoveTemplate("SummaryFile.txt");
  EXPECT_EQ("before", Text("Event-140"));
  EXPECT_EQ("before", Text("Document-100"));
  RemoveTemplate("SummaryFile.htm");
  ItemRef item(Item("Document-100"));
  std::u16string page = u"before";
  // Called directly, because the Html helper expects S_OK and starts from an empty page.
  EXPECT_TRUE(FAILED(BuildFileSummaryHtml(item.get(), &page, 1)));
  EXPECT_EQ("before", U8(page));
}

}  // namespace
