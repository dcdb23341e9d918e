// The rewriting of an uploaded body's images: cid images of extracted HTML as references to
// their attachments (the old tag kept in a marker comment), object marks of converted RTF as
// pictures of their OLE attachments, underlined URLs as links, prepared bodies' cid images as
// numbered placeholders; and hostile names, ALT texts and URLs kept inside their attribute.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inbound/inline_images.h"
#include "tests/messages/pages/page_parse.h"
#include "upload/message_image_attachments.h"
#include "upload/upload_image_markup.h"

namespace vntest {
namespace {

// A table of attachments: name, upload name, MIME type; lookups and uploads recorded.
class FakeAttachments final : public UploadImageAttachments {
 public:
  struct Entry {
    std::u16string name;
    std::string uploadName;
    std::u16string mimeType;
  };
  explicit FakeAttachments(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  ULONG Count() override { return static_cast<ULONG>(entries_.size()); }
  HRESULT UploadObjectPicture(ULONG index, std::string* uploadName, std::u16string* name) override {
    if (index >= entries_.size()) return E_INVALIDARG;
    if (failUpload) return E_ACCESSDENIED;
    uploaded.push_back(index);
    *uploadName = entries_[index].uploadName;
    *name = entries_[index].name;
    return S_OK;
  }
  HRESULT FindForImage(std::string_view contentId, ULONG* index, std::string* uploadName,
                       std::u16string* name) override {
    std::u16string reference;
    for (char c : contentId) reference += static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (int pass = 0; pass < 2; ++pass) {
      for (ULONG i = 0; i < entries_.size(); ++i) {
        std::u16string match = ImageMatchName(entries_[i].name);
        for (char16_t& c : match) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        const bool fits = pass == 0 ? !match.empty() && reference.find(match) != std::u16string::npos
                                    : entries_[i].mimeType.rfind(u"image/", 0) == 0;
        if (!fits) continue;
        *index = i;
        *uploadName = entries_[i].uploadName;
        *name = ImageMatchName(entries_[i].name);
        return S_OK;
      }
    }
    return E_FAIL;
  }

  bool failUpload = false;
  std::vector<ULONG> uploaded;

 private:
  std::vector<Entry> entries_;
};

// Enough text behind a mark for the walk to reach it (it stops 21 bytes before the end).
const std::string kTail = "\r\n</BODY>\r\n</HTML>\r\n.....";

ImageRewriteMode Extracted() {
  ImageRewriteMode mode;
  mode.extracted = true;
  return mode;
}

ImageRewriteMode Converted(bool marks) {
  ImageRewriteMode mode;
  mode.converted = true;
  mode.hasObjectMarks = marks;
  return mode;
}

TEST(UploadImageMarkup, CidImagesOfExtractedHtmlBecomeReferencesToTheirAttachments) {
  struct Case {
    const char* name;
    std::string tag;
    std::string expected;  // what the tag became
    size_t cids;
  } cases[] = {
      {"plain", "<img src='cid:image001.png' alt=\"Logo\">",
       "<!--VNORIGIMG src='cid:image001.png' alt=\"Logo\"-->"
       "<IMG NAME=\"VNAttach_1\" SRC=\"?attachment=Attach-1_image001.png\" ALT=\"Logo\">",
       1},
      {"sized", "<img width=\"40\" height=\"30\" id=\"pic\" src=\"cid:image001.png@01D\">",
       "<!--VNORIGIMG width=\"40\" height=\"30\" id=\"pic\" src=\"cid:image001.png@01D\"-->"
       "<IMG BODER=\"0\" WIDTH=\"40\" HEIGHT=\"30\" ID=\"pic\" NAME=\"VNAttach_1\" "
       "SRC=\"?attachment=Attach-1_image001.png\" ALT=\"image001.png\">",
       1},
      {"border without value", "<img border width=4 height=5 id=x src=cid:image001.png>",
       "<!--VNORIGIMG border width=4 height=5 id=x src=cid:image001.png-->"
       "<IMG BODER=\"0\" WIDTH=\"4\" HEIGHT=\"5\" ID=\"x\" NAME=\"VNAttach_1\" "
       "SRC=\"?attachment=Attach-1_image001.png\" ALT=\"image001.png\">",
       1},
      {"no id: plain form", "<img width=4 height=5 src=cid:image001.png>",
       "<!--VNORIGIMG width=4 height=5 src=cid:image001.png-->"
       "<IMG NAME=\"VNAttach_1\" SRC=\"?attachment=Attach-1_image001.png\" ALT=\"image001.png\">",
       1},
      {"second pass: the first image", "<img src=cid:unnamed@x>",
       "<!--VNORIGIMG src=cid:unnamed@x--><IMG NAME=\"VNAttach_1\" SRC=\"?attachment=Attach-1_image001.png\" "
       "ALT=\"image001.png\">",
       1},
      {"web image stays", "<img src=\"http://halvik.example/a.png\">", "<img src=\"http://halvik.example/a.png\">", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The report (not an image) comes first: the image is index 1.
    FakeAttachments attachments({{u"report.pdf", "Attach-0_report.pdf", u"application/pdf"},
                                 {u"Attach-1_image001.png", "Attach-1_image001.png", u"image/png"}});
    std::string out;
    std::vector<ContentIdProp> cids;
    const std::string html = "<html><body>a" + c.tag + "b" + kTail;
    ASSERT_EQ(RewriteImagesForUpload(html, Extracted(), attachments, &out, &cids), S_OK);
    EXPECT_EQ(out, "<html><body>a" + c.expected + "b" + kTail);
    ASSERT_EQ(cids.size(), c.cids);
    if (c.cids) {
      EXPECT_EQ(cids[0].attachIndex, 1u);
      EXPECT_EQ(cids[0].uploadName, "Attach-1_image001.png");
    }
  }
  // Without any attachment that fits, the tag stays as it was.
  FakeAttachments none({{u"report.pdf", "Attach-0_report.pdf", u"application/pdf"}});
  std::string out;
  std::vector<ContentIdProp> cids;
  const std::string html = "<p><img src=cid:image001.png></p>" + kTail;
  ASSERT_EQ(RewriteImagesForUpload(html, Extracted(), none, &out, &cids), S_OK);
  EXPECT_EQ(out, html);
  EXPECT_TRUE(cids.empty());
}

TEST(UploadImageMarkup, ObjectMarksBecomePicturesOfTheirAttachmentsWithinTheTable) {
  const std::string html = "<P>before __VNClientInlineAttach(3) after</P>" + kTail;
  std::vector<FakeAttachments::Entry> table = {{u"a.doc", "Attach-0_a.doc", u""},
                                               {u"b.doc", "Attach-1_b.doc", u""},
                                               {u"c.doc", "Attach-2_c.doc", u""}};
  FakeAttachments three(table);
  std::string out;
  std::vector<ContentIdProp> cids;
  EXPECT_EQ(RewriteImagesForUpload(html, Converted(true), three, &out, &cids), E_UNEXPECTED);
  EXPECT_TRUE(three.uploaded.empty());
  table.push_back({u"Sheet.xls", "Attach-3_Sheet.xls.bmp", u""});
  FakeAttachments four(table);
  ASSERT_EQ(RewriteImagesForUpload(html, Converted(true), four, &out, &cids), S_OK);
  EXPECT_EQ(out, "<P>before <P>\r\n<IMG NAME=VNAttach_3 SRC=\"?attachment=Attach-3_Sheet.xls.bmp\" ALT=\"Sheet.xls\">"
                 "\r\n</P>\r\n after</P>" + kTail);
  EXPECT_EQ(four.uploaded, std::vector<ULONG>{3});

  struct Case {
    const char* name;
    std::string mark;
    HRESULT result;
    std::string replaced;
  } cases[] = {
      {"negative", "__VNClientInlineAttach(-1)", E_UNEXPECTED, ""},
      {"no number: dropped", "__VNClientInlineAttach here", S_OK, " here"},
      {"not a number: dropped", "__VNClientInlineAttach(x)", S_OK, "(x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAttachments attachments(table);
    const HRESULT result = RewriteImagesForUpload("<P>" + c.mark + "</P>" + kTail, Converted(true), attachments, &out, &cids);
    EXPECT_EQ(result, c.result);
    if (result == S_OK) {
      EXPECT_EQ(out, "<P>" + c.replaced + "</P>" + kTail);
    }
  }
  // A failed upload ends the rewrite with its error.
  FakeAttachments failing(table);
  failing.failUpload = true;
  EXPECT_EQ(RewriteImagesForUpload(html, Converted(true), failing, &out, &cids), E_ACCESSDENIED);
}

TEST(UploadImageMarkup, UnderlinedUrlsOfConvertedHtmlBecomeLinksKeepingTheTextBeforeThem) {
  struct Case {
    const char* name;
    ImageRewriteMode mode;
    std::string in;
    std::string out;
  } cases[] = {
      {"word and url", Converted(false), "<U>see http://halvik.example/a?b=1&amp;c=2 </U>",
       "see <a href=\"http://halvik.example/a?b=1&amp;c=2\">http://halvik.example/a?b=1&amp;c=2</a>"},
      {"mailto", Converted(false), "<U>mailto:ann@halvik.example</U>",
       "<a href=\"mailto:ann@halvik.example\">mailto:ann@halvik.example</a>"},
      {"no url", Converted(false), "<U>just text</U>", "<U>just text</U>"},
      {"other scheme", Converted(false), "<U>javascript:alert(1)</U>", "<U>javascript:alert(1)</U>"},
      {"markup in the url", Converted(false), "<U>http://a.example/<b>x</b></U>", "<U>http://a.example/<b>x</b></U>"},
      {"quote in the url", Converted(false), "<U>http://a.example/\"onmouseover=x</U>",
       "<U>http://a.example/\"onmouseover=x</U>"},
      {"extracted html keeps underlines", Extracted(), "<U>http://halvik.example</U>", "<U>http://halvik.example</U>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAttachments attachments({});
    std::string out;
    std::vector<ContentIdProp> cids;
    ASSERT_EQ(RewriteImagesForUpload("<P>" + c.in + "</P>" + kTail, c.mode, attachments, &out, &cids), S_OK);
    EXPECT_EQ(out, "<P>" + c.out + "</P>" + kTail);
  }
}

TEST(UploadImageMarkup, PreparedBodiesGetNumberedPlaceholdersForTheirCidImages) {
  std::string out;
  EXPECT_EQ(MarkCidImagesForUpload("<p><img src=\"http://a.example/x.png\"></p>", &out), S_FALSE);
  ASSERT_EQ(MarkCidImagesForUpload("<p><img src=\"cid:one\" alt=\"First\"> and <IMG src=cid:two></p>", &out), S_OK);
  EXPECT_EQ(out,
            "<p><!--VNORIGIMG src=\"cid:one\" alt=\"First\"-->&lt;&lt;First&gt;&gt;<!--VNIMGSRC001-->"
            " and <!--VNORIGIMG src=cid:two-->&lt;&lt;...&gt;&gt;<!--VNIMGSRC002--></p>");
}

// Whatever a name, an ALT text or a URL holds stays inside its attribute: the rewritten HTML,
// parsed as a browser does, has no element or attribute that the input did not have live.
// The way back into Outlook restores the original tags.
TEST(UploadImageMarkup, HostileNamesAltTextsAndUrlsStayInsideTheirAttributes) {
  // A quoted ALT holding '>' and a script: inside the attribute, not live.
  const std::string original = "<img src=\"cid:image001.png\" alt='x\" onerror=\"alert(1)\"><script>a()</script>'>";
  // An ALT that would end a marker comment early: the tag is left as it was.
  const std::string commentBreaker = "<img src=cid:image001.png alt='--><script>b()</script>'>";
  FakeAttachments attachments({{u"a\"><script>evil()</script>.png", "Attach-0_a%22%3E.png", u"image/png"},
                               {u"Attach-1_image001.png", "Attach-1_image001.png\"onload=\"x", u"image/png"}});
  const std::string html = "<html><body><p>" + original + "<img src=cid:other>" + commentBreaker +
                           "__VNClientInlineAttach(0)<U>http://a.example/\"onclick=\"c()</U></p>" + kTail;
  ImageRewriteMode mode = Extracted();
  mode.hasObjectMarks = true;
  std::string out;
  std::vector<ContentIdProp> cids;
  ASSERT_EQ(RewriteImagesForUpload(html, mode, attachments, &out, &cids), S_OK);
  ASSERT_EQ(cids.size(), 2u);
  EXPECT_NE(out.find(commentBreaker), std::string::npos) << out;
  ParsedPage page(out);
  ASSERT_TRUE(page.Parsed());
  EXPECT_EQ(page.Count("script"), 0u) << out;
  for (const std::string& attribute : page.Attributes()) {
    for (const char* event : {".onerror=", ".onload=", ".onclick="})
      EXPECT_EQ(attribute.find(event), std::string::npos) << attribute;
  }
  // Two references, the object picture and the comment breaker left alone.
  EXPECT_EQ(page.Count("img"), 4u) << out;
  EXPECT_EQ(page.Attribute("img", 1, "alt"), "a\"><script>evil()</script>.png");
  EXPECT_EQ(page.Attribute("img", 1, "src"), "?attachment=Attach-0_a%22%3E.png");

  // The way back: the saved tag is restored as it was.
  std::string back = out;
  std::vector<HtmlImgSrcToAttachMap> images;
  ASSERT_EQ(ParseHtmlImageMap(back, &images), S_OK);
  EXPECT_NE(back.find(original.substr(0, original.size() - 1)), std::string::npos) << back;
}

}  // namespace
}  // namespace vntest
