// Values of the summary pages computed from server items of the simulated client, and the
// URL helpers they share with the folder home pages.
#include <gtest/gtest.h>

#include <string>

#include "messages/pages/page_values.h"
#include "messages/pages/page_values_html.h"
#include "tests/messages/pages/page_parse.h"
#include "tests/messages/pages/summary_fixture.h"
#include "vnclient/item_requests.h"

namespace {

using vntest::ItemRef;

using vntest::U8;

using vntest::kPageBase;

TEST(UserTextTest, AcceptsOnlyAUserHandleOfDigitsBeforeTheLastParenthesis) {
  // The split is made at the last parenthesis: "A (b) (User-7)" gives the name "A (b) " with its
  // trailing blank. Anything but digits between "User-" and the closing parenthesis refuses the
  // whole text, so a handle cannot carry path parts or markup into a URL.
  struct Case {
    std::u16string text;
    bool split;
    std::string name;
    std::string handle;
  } cases[] = {
      {u"Zor Ozo (User-12)", true, "Zor Ozo ", "User-12"},
      {u"A (b) (User-7)", true, "A (b) ", "User-7"},
      {u"(User-0)", true, "", "User-0"},
      {u"Name without handle", false, "", ""},
      {u"X (User-)", false, "", ""},
      {u"X (User-12x)", false, "", ""},
      {u"X (User-1/../../Admin-1)", false, "", ""},
      {u"X (User-1\"><script>)", false, "", ""},
      {u"X (User-12", false, "", ""},
  };
  for (const Case& c : cases) {
    std::u16string name, handle;
    EXPECT_EQ(c.split, SplitUserText(c.text, &name, &handle)) << U8(c.text);
    if (!c.split) continue;
    EXPECT_EQ(c.name, U8(name)) << U8(c.text);
    EXPECT_EQ(c.handle, U8(handle)) << U8(c.text);
  }
}

TEST(UrlHelpersTest, VerbIsReplacedOnlyInTheSegmentAfterTheScriptPath) {
  // The first row has "Get" in the host name too, and only the segment after vn.py may change. The
  // "Getter" row shows that the segment must match as a whole, and "View/Get-1" that a later
  // segment is not looked at.
  struct Case {
    std::u16string url;
    std::u16string verb;
    int replaced;
    std::string expected;
  } cases[] = {
      {u"https://Get.example/vncgi/vn.py/Get/Document-1", u"Get", 1,
       "https://Get.example/vncgi/vn.py/ViewProps/Document-1"},
      {u"https://h/docs/vncgi/vn.py/View/Event-4", u"View", 1, "https://h/docs/vncgi/vn.py/ViewProps/Event-4"},
      {u"https://h/vncgi/vn.py/View/Get-1", u"Get", 0, ""},
      {u"https://h/vncgi/vn.py/Getter/Document-1", u"Get", 0, ""},
      {u"https://h/Get/Document-1", u"Get", 0, ""},
      {u"https://h/vncgi/vn.py/Document-1", u"Get", 0, ""},
  };
  for (const Case& c : cases) {
    // The prefilled text shows that the output is left alone when nothing is replaced.
    std::u16string out = u"untouched";
    EXPECT_EQ(c.replaced, ReplaceUrlVerb(c.url, c.verb, kVerbViewProps, &out)) << U8(c.url);
    EXPECT_EQ(c.replaced ? c.expected : "untouched", U8(out)) << U8(c.url);
  }
}

TEST(UrlHelpersTest, FileUrlsUseSlashesBarsAndEncodedBlanks) {
  EXPECT_EQ("file:///C|/Work/Webvw_Server_1A.htm", U8(MakeFileUrl(u"C:\\Work\\Webvw_Server_1A.htm")));
  EXPECT_EQ("file:///D|/My%20Data/a%20b.htm", U8(MakeFileUrl(u"D:\\My Data\\a b.htm")));
  // One URL form for every file: no doubled separators.
  EXPECT_EQ(std::string::npos, U8(MakeFileUrl(u"\\\\server\\share\\x.gif")).find("//server//"));
}

TEST(UrlHelpersTest, JoinServerCgiPathAddsTheSlashAndScriptPathAndStopsAt520) {
  std::u16string out;
  ASSERT_EQ(1, JoinServerCgiPath(u"https://h", u"tail", &out));
  EXPECT_EQ("https://h/vncgi/vn.py/tail", U8(out));
  ASSERT_EQ(1, JoinServerCgiPath(u"https://h/vncgi/vn.py/", u"tail", &out));
  EXPECT_EQ("https://h/vncgi/vn.py/tail", U8(out));

  // tail + 13 + base + 2 may reach 520, not pass it.
  const std::u16string base = u"https://h/";
  // With a base of 10 characters this gives 520 - 2 - 13 - 10 = 495, the longest tail that is
  // accepted.
  const std::u16string fits(520 - 2 - 13 - base.size(), u'a');
  out = u"untouched";
  EXPECT_EQ(1, JoinServerCgiPath(base, fits, &out));
  // The base already ends in a slash, so just the 12 characters of "vncgi/vn.py/" are added: 10 +
  // 12 + 495 = 517. The limit is reckoned with a few characters more than the result holds.
  EXPECT_EQ(base.size() + 12 + fits.size(), out.size());
  out = u"untouched";
  // One character more brings the sum to 521: the call fails and must not leave a partial URL
  // behind.
  EXPECT_EQ(0, JoinServerCgiPath(base, fits + u"a", &out));
  EXPECT_EQ("untouched", U8(out));
}

TEST(IconTest, ContentTypesMapThroughTheTable) {
  // Types compare without regard to case but as whole texts: "application/pdf; x=1" does not count
  // as PDF and gets the general page icon, as does an empty type.
  struct Case {
    std::u16string type;
    std::string icon;
  } cases[] = {
      {u"APPLICATION/PDF", "pdf.png"},   {u"message/rfc822", "msoutlook.png"}, {u"text/XML", "code.png"},
      {u"image/png", "image.png"},       {u"IMAGE/jpeg", "image.png"},         {u"application/zip", "page.png"},
      {u"application/pdf; x=1", "page.png"}, {u"", "page.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.icon, U8(IconForContentType(c.type))) << U8(c.type);
}

TEST(IconTest, ThumbnailPathDependsOnTheServerVersion) {
  std::u16string out;
  // Documents on servers from version 3 on (and version 0): the "Document" class path.
  for (ULONG version : {0x30000u, 0x60000u, 0u}) {
    // Class code 3 is a document and 12 its number, which together form "Document-12" in the path.
    ASSERT_EQ(1, BuildThumbnailUrl(version, u"https://h/vncgi/vn.py/", 3, 12, &out));
    EXPECT_EQ("https://h/vncgi/vn.py/vnweb/GetRendition/Document-12/thumb", U8(out));
  }
  // Older servers and other classes: the class name under the script path.
  ASSERT_EQ(1, BuildThumbnailUrl(0x20000, u"https://h", 10, 4, &out));
  EXPECT_EQ("https://h/vncgi/vn.py/vnweb/GetRendition/Event-4/thumb", U8(out));
  // Two refusals: without a server address there is nothing to build on, and a base of 510
  // characters leaves too little room for the path that is added.
  EXPECT_EQ(0, BuildThumbnailUrl(0x20000, u"", 10, 4, &out));
  EXPECT_EQ(0, BuildThumbnailUrl(0x60000, std::u16string(510, u'h'), 3, 4, &out));
}

// Tests on this class fetch their items by handle through Item(); the plain TEST cases build their
// inputs by hand.
class PageValuesTest : public vntest::PageMachineTest {};

TEST_F(PageValuesTest, OwnerAndModifierLinksPointAtTheUsersProperties) {
  ItemRef document(Item("Document-100"));
  std::u16string name, url;
  // The link functions return 0 when there is a link and 1 when there is none, the reverse of URL
  // helpers such as JoinServerCgiPath, where 1 means success.
  EXPECT_EQ(0, GetItemOwnerLink(document.get(), &name, &url));
  EXPECT_EQ("Zor Ozo ", U8(name));
  EXPECT_EQ(kPageBase + "ViewProps/User-2", U8(url));
  EXPECT_EQ(0, GetItemModifierLink(document.get(), &name, &url));
  // The name comes back just as the server gave it, markup included, so whoever puts it into a
  // page has to escape it.
  EXPECT_EQ("Eve <script>alert('u')</script> ", U8(name));
  EXPECT_EQ(kPageBase + "ViewProps/User-3", U8(url));

  // A URL object's own URL points outside the server: its container's is used.
  ItemRef link(Item("URL-111"));
  EXPECT_EQ(0, GetItemOwnerLink(link.get(), &name, &url));
  EXPECT_EQ(kPageBase + "ViewProps/User-3", U8(url));
  EXPECT_EQ(S_OK, GetLinkViewPropsUrl(link.get(), &url));
  EXPECT_EQ(kPageBase + "ViewProps/URL-111", U8(url));
}

// The server names a last modifier it no longer knows " (User-4294967295)": the page shows no
// modifier, neither a name nor a link, while the owner's link stays.
TEST_F(PageValuesTest, AModifierTheServerNoLongerKnowsIsNoModifier) {
  ASSERT_TRUE(vnclient::sim::RenameServerObject("User-3", ""));
  ItemRef document(Item("Document-100"));
  BSTR modifier = nullptr;
  ASSERT_EQ(S_OK, document->GetLastModifier(&modifier));
  // A null BSTR stands for an empty string, and a u16string must not be constructed from null. The
  // text is copied before the BSTR is freed.
  const std::u16string modifierText = modifier ? modifier : u"";
  SysFreeString(modifier);
  // This checks the precondition: unless the simulated server really gives this text, the rest of
  // the test would prove nothing about it.
  ASSERT_EQ(u" (User-4294967295)", modifierText);
  // Both start out filled, so the checks below show that the call clears them and a caller cannot
  // show values left from an earlier item.
  std::u16string name = u"left", url = u"left";
  EXPECT_EQ(1, GetItemModifierLink(document.get(), &name, &url));
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(url.empty());
  EXPECT_EQ(0, GetItemOwnerLink(document.get(), &name, &url));
  EXPECT_EQ(kPageBase + "ViewProps/User-2", U8(url));
}

TEST_F(PageValuesTest, IconUrlUsesTheTableOrTheThumbnailWhenAsked) {
  ItemRef pdf(Item("Document-100"));
  EXPECT_EQ(kPageBase + "images/large/pdf.png", U8(GetItemIconUrl(pdf.get())));
  ItemRef png(Item("Document-101"));
  EXPECT_EQ(kPageBase + "images/large/image.png", U8(GetItemIconUrl(png.get())));
  // The same item gives another URL as soon as this value is written, so a setting remembered from
  // the first call would fail here.
  vntest::SetDwordValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\VNCMS\\Settings", u"SummaryShowsThumbnail", 1);
  EXPECT_EQ(kPageBase + "vnweb/GetRendition/Document-101/thumb", U8(GetItemIconUrl(png.get())));
}

TEST_F(PageValuesTest, TimesGiveAModificationTextOnlyWhenTheDatesDiffer) {
  std::u16string creation, modification;
  ItemRef changed(Item("Document-100"));
  FormatItemTimes(changed.get(), &creation, &modification);
  EXPECT_NE(std::string::npos, U8(creation).find("January 20, 2024")) << U8(creation);
  EXPECT_NE(std::string::npos, U8(modification).find("March 4, 2024")) << U8(modification);
  ItemRef unchanged(Item("Document-101"));
  FormatItemTimes(unchanged.get(), &creation, &modification);
  EXPECT_FALSE(creation.empty());
  // The string still holds the March date of the first item, so the call has to clear it and not
  // merely leave it unset.
  EXPECT_TRUE(modification.empty());
}

TEST_F(PageValuesTest, EventTextsFollowTheSchedule) {
  EventRecurrence event;
  ItemRef timed(Item("Event-140"));
  ASSERT_EQ(S_OK, ReadEventRecurrence(timed.get(), &event));
  // Times are minutes since midnight: 9 * 60 = 540 for 9:00 and 10 * 60 + 15 = 615 for 10:15.
  EXPECT_EQ(540, event.start);
  EXPECT_EQ(615, event.end);
  EventTexts texts = MakeEventTexts(event);
  EXPECT_EQ("2/5/2024", U8(texts.date));
  EXPECT_EQ("from 9:00 AM to 10:15 AM", U8(texts.time));
  EXPECT_EQ(" for a total of 5 occurrence(s)", U8(texts.frequency));

  ItemRef allDay(Item("Event-141"));
  // The same structure is read into again, so times or repetitions left over from the first event
  // would show up in the texts below.
  ASSERT_EQ(S_OK, ReadEventRecurrence(allDay.get(), &event));
  texts = MakeEventTexts(event);
  EXPECT_EQ("Not specified", U8(texts.time));
  EXPECT_EQ("", U8(texts.frequency)) << "NONE in capitals repeats nothing";
}

TEST(EventRepeatTest, TheServersCodeZeroAndNoneMeanNoRepetition) {
  for (const char16_t* none : {u"", u"0", u"None", u"NONE", u"none"}) EXPECT_TRUE(IsNoRepeat(none));
  // The code is compared as text and not as a number, so "00" counts as a repetition although "0"
  // does not.
  for (const char16_t* repeats : {u"1", u"2", u"Weekly", u"00"}) EXPECT_FALSE(IsNoRepeat(repeats));
  EventRecurrence event;
  // The count stays at 4 for both checks, which shows that the repeat code alone decides whether a
  // frequency text appears.
  event.repetitions = 4;
  event.repeat = u"0";
  EXPECT_TRUE(MakeEventTexts(event).frequency.empty());
  event.repeat = u"3";
  EXPECT_FALSE(MakeEventTexts(event).frequency.empty());
}

TEST_F(PageValuesTest, AppearsInLinksEveryContainerEscaped) {
  ItemRef document(Item("Document-100"));
  std::u16string html;
  EXPECT_EQ(S_OK, BuildAppearsInLinks(document.get(), &html));
  const std::string text = U8(html);
  size_t separators = 0;
  // Three containers need two separators. The count is taken over the raw text, so it holds only
  // while no container name in the test data contains a comma and a blank.
  for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 1)) ++separators;
  EXPECT_EQ(2u, separators) << text;
  const vntest::ParsedPage page(text);
  ASSERT_EQ(3u, page.Count("a")) << text;
  EXPECT_EQ(0u, page.Count("i")) << "a container name's markup became an element";
  // The parser turns entities back into characters, so the text equals the server's name only when
  // it was escaped exactly once.
  EXPECT_EQ("Reports & <i>Plans</i>", page.Text("a", 0));
  // The literal is split because the b and e of "berblick" are hex digits and would be read as
  // part of the \x9C escape.
  EXPECT_EQ("\xC3\x9C" "berblick \"quoted\" 'single'", page.Text("a", 1));
  EXPECT_EQ(kPageBase + "View/Collection-11", page.Attribute("a", 0, "href"));
}

TEST_F(PageValuesTest, CurrentVersionCommentIsTheLastVersionsText) {
  ItemRef document(Item("Document-101"));
  std::u16string comment;
  ASSERT_EQ(S_OK, GetCurrentVersionComment(document.get(), &comment));
  EXPECT_EQ("Second <b>& last</b>", U8(comment));
  // A failed request for the children must come back as an error and not as an empty comment.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kFetchChildren, vnclient::sim::Failure::Status(-201));
  EXPECT_EQ(E_FAIL, GetCurrentVersionComment(document.get(), &comment));
  // The check above is an EXPECT, so this line runs even when it fails and the injected failure
  // does not stay in force.
  vnclient::sim::ClearFailures();
}

TEST_F(PageValuesTest, ClientImagesAreFileUrlsInTheImageFolder) {
  const std::string url = U8(MakeClientImageUrl(u"vndriver.gif"));
  EXPECT_EQ(0u, url.find("file:///")) << url;
  EXPECT_NE(std::string::npos, url.find("/Install/OLClient/vndriver.gif")) << url;
  EXPECT_EQ(std::string::npos, url.find('\\')) << url;
}

}  // namespace
