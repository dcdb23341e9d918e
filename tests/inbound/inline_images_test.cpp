// Image references of an encoded HTML body: saved tags restored, sizes of "cid:" images
// dropped, placeholders and web images collected; the text never grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/body_converters.h"
#include "inbound/body_properties.h"
#include "inbound/inline_images.h"
#include "inbound/inline_images_relink.h"

namespace {

// Checks how image references in an HTML body are collected and rewritten, and how they are later
// tied to attachments. The first tests mostly go through Parse, which runs ParseHtmlImageMap on
// its own copy and returns text, list and result together. The relinking tests build a StoredBody,
// which keeps the HTML as compressed RTF beside the image list gathered while storing it.
// RelinkInlineImages then changes that stored body by the recorded positions, and Html() reads it
// back.
struct Parsed {
  std::string text;
  std::vector<HtmlImgSrcToAttachMap> images;
  HRESULT result;
};

Parsed Parse(std::string text) {
  Parsed parsed{std::move(text), {}, S_OK};
  // Measured on parsed.text, because the parameter's content is unspecified once it has been moved
  // from.
  const size_t before = parsed.text.size();
  parsed.result = ParseHtmlImageMap(parsed.text, &parsed.images);
  EXPECT_EQ(before, parsed.text.size()) << "the text is rewritten in place";
  return parsed;
}

std::string TrimmedEnd(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(HtmlImageMapTest, SavedTagIsRestored) {
  const Parsed parsed = Parse("<!--VNORIGIMG src='cid:a' width=\"5\"-->  <img src='cid:b'>");
  ASSERT_EQ(S_OK, parsed.result);
  // The 57 characters of input need only 51 afterwards, so six spaces fill the end and TrimmedEnd
  // takes them off. The live tag becomes a comment, and its cid:b does not enter the list.
  EXPECT_EQ("<img src='cid:a' width=\"5\"><!--VNIMG src='cid:b'-->", TrimmedEnd(parsed.text));
  ASSERT_EQ(1u, parsed.images.size());
  EXPECT_EQ("a", parsed.images[0].contentId);
  EXPECT_EQ("src='cid:a' width=\"5\"", parsed.images[0].attributes);
}

TEST(HtmlImageMapTest, ContentIdImagesLoseTheirSizes) {
  struct Row {
    const char* attributes;
    const char* shortened;
  } rows[] = {
      {"src='cid:x' height=10 border=0 alt=\"a b\"", "src='cid:x'   alt=\"a b\""},
      {"src=\"cid:x\" width=\"20\"", "src=\"cid:x\" "},
      {"src='cid:x' height=0 alt=y", "src='cid:x' height=0 alt=y"},  // no height above 0
      {"src='cid:x' alt=y", "src='cid:x' alt=y"},
  };
  for (const Row& row : rows) {
    const std::string attributes = row.attributes;
    const Parsed parsed = Parse("<img " + attributes + ">");
    ASSERT_EQ(1u, parsed.images.size()) << row.attributes;
    EXPECT_EQ("x", parsed.images[0].contentId);
    EXPECT_EQ(attributes, parsed.images[0].attributes);
    std::string expected = "<img " + std::string(row.shortened);
    // Only the size attributes go; the spaces around them stay, and the freed room is filled
    // before the closing bracket. In the first row 40 characters shrink to 23, so 17 spaces
    // follow. The 5 is the length of "<img ".
    expected.resize(attributes.size() + 5, ' ');
    EXPECT_EQ(expected + ">", parsed.text);
  }
}

TEST(HtmlImageMapTest, PlaceholdersAndWebImages) {
  const std::string text = "a&lt;&lt;...&gt;&gt;b<img src=\"https://h/p/logo.gif\">&lt;&lt;...&gt;&gt;";
  const Parsed parsed = Parse(text);
  ASSERT_EQ(3u, parsed.images.size());
  EXPECT_EQ("VNINLN01", parsed.images[0].contentId);
  EXPECT_EQ(1, parsed.images[0].position);
  EXPECT_EQ("", parsed.images[1].contentId);
  EXPECT_EQ("logo.gif", parsed.images[1].imageName);
  // A web image is recorded at its URL, not at its tag: here 31, after "a", a placeholder of 19
  // characters, "b" and ten characters of tag. It uses up no VNINLN number, so the next
  // placeholder is 02.
  EXPECT_EQ(static_cast<int32_t>(text.find("https")), parsed.images[1].position);
  EXPECT_EQ("cid:https___h_p_logo.gif", parsed.images[1].GetCidUrl());
  EXPECT_TRUE(parsed.images[1].MatchesName("LOGO.gif"));
  EXPECT_EQ("VNINLN02", parsed.images[2].contentId);
  EXPECT_EQ(text, parsed.text);
  EXPECT_EQ(S_FALSE, Parse("<img alt=x><p>no images</p>").result);
}

TEST(HtmlImageMapTest, ImageNamesOfUrls) {
  struct Row {
    const char* url;
    const char* name;
  } rows[] = {
      {"http://h/a/logo.gif", "logo.gif"}, {"https://h/x.jpeg", "x.jpeg"}, {"http://h/a.PNG", ""},
      {"http://h/a.png?x=1", ""},         {"ftp://h/a.png", ""},          {"HTTP://h/a.png", ""},
      {"http://h/", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.name, ImageNameFromUrl(row.url)) << row.url;
}

// Many starts without an end stay linear (a walk that searched to the end for each would not
// finish in the sanitizer build's test time).
TEST(HtmlImageMapTest, ManyOpenTagsWithoutEnd) {
  std::string text;
  // No '>' occurs, so both kinds of start stay open: 400,000 starts in 3.8 million characters.
  for (int i = 0; i < 200000; ++i) text += "<img <!--VNORIGIMG ";
  const Parsed parsed = Parse(text);
  EXPECT_EQ(S_FALSE, parsed.result);
}

// A stored HTML body and its image list, as the content loader keeps them.
struct StoredBody {
  MAPIPropValues values{4};
  std::vector<HtmlImgSrcToAttachMap> images;
  explicit StoredBody(std::u16string_view html) {
    // EXPECT and not ASSERT, since a fatal assertion returns from its function in a way a
    // constructor does not allow. The tests therefore check the list size before they index it.
    EXPECT_EQ(S_OK, AddBodyAsRtf(values, html, u"text/html", 0, &images));
  }
  std::u16string Html() const {
    std::string rtf;
    // Slot 0 must hold the compressed RTF, so the body has to be the first value added.
    EXPECT_EQ(S_OK, ReadCompressedRtf(values[0].Value.bin.lpb, values[0].Value.bin.cb, &rtf));
    std::u16string html;
    EXPECT_EQ(S_OK, ExtractHtmlFromRtf(rtf, &html));
    return html;
  }
};

TEST(RelinkInlineImagesTest, PlaceholdersAndWebImagesBecomeContentIds) {
  StoredBody body(u"<html><body>&lt;&lt;...&gt;&gt; \u00E9 <img src=\"http://h/p/logo.gif\"> {x} "
                  u"&lt;&lt;...&gt;&gt;</body></html>");
  ASSERT_EQ(3u, body.images.size());
  // Placeholders take image attachments in order: notes.txt is passed over, a.png counts by its
  // name although it has no type, b by its type. LOGO.GIF goes to the web image, as case does not
  // matter.
  std::vector<InlineAttachment> attachments = {
      {"notes.txt", "text/plain", "", false}, {"a.png", "", "", false}, {"b", "image/jpeg", "", false},
      {"LOGO.GIF", "image/gif", "", false}};
  ASSERT_EQ(S_OK, RelinkInlineImages(body.values, body.images, attachments));
  EXPECT_EQ(u"<html><body><img src=\"cid:VNINLN01\"> \u00E9 <img src=\"cid:http___h_p_logo.gif\"> {x} "
            u"<img src=\"cid:VNINLN02\"></body></html>",
            body.Html());
  EXPECT_FALSE(attachments[0].contentIdSet);
  EXPECT_EQ("VNINLN01", attachments[1].contentId);
  EXPECT_EQ("VNINLN02", attachments[2].contentId);
  EXPECT_EQ("http___h_p_logo.gif", attachments[3].contentId);
  EXPECT_TRUE(attachments[3].contentIdSet);
}

// Mended: a placeholder is found by its own id, not by its place in the list.
TEST(RelinkInlineImagesTest, APlaceholderAfterAContentIdImageKeepsItsOwnId) {
  StoredBody body(u"<html><body><img src=\"cid:logo\">&lt;&lt;...&gt;&gt;</body></html>");
  ASSERT_EQ(2u, body.images.size());
  std::vector<InlineAttachment> attachments = {{"logo.png", "image/png", "logo", false},
                                               {"x.png", "image/png", "VNINLN01", false}};
  ASSERT_EQ(S_OK, RelinkInlineImages(body.values, body.images, attachments));
  EXPECT_EQ(u"<html><body><img src=\"cid:logo\"><img src=\"cid:VNINLN01\"></body></html>", body.Html());
  // x.png already carried VNINLN01, so no id had to be given.
  EXPECT_FALSE(attachments[1].contentIdSet);
}

TEST(RelinkInlineImagesTest, AStaleOffsetChangesNothing) {
  StoredBody body(u"<html><body>&lt;&lt;...&gt;&gt;<img src=\"https://h/a.png\"></body></html>");
  ASSERT_EQ(2u, body.images.size());
  const std::u16string before = body.Html();
  for (HtmlImgSrcToAttachMap& image : body.images) image.position += 3;
  std::vector<InlineAttachment> attachments = {{"a.png", "image/png", "", false}};
  EXPECT_EQ(S_FALSE, RelinkInlineImages(body.values, body.images, attachments));
  EXPECT_EQ(before, body.Html());
  EXPECT_FALSE(attachments[0].contentIdSet);
  // Beyond the text, and without any stored RTF.
  for (HtmlImgSrcToAttachMap& image : body.images) image.position = INT32_MAX;
  EXPECT_EQ(S_FALSE, RelinkInlineImages(body.values, body.images, attachments));
  MAPIPropValues empty(1);
  EXPECT_EQ(S_FALSE, RelinkInlineImages(empty, body.images, attachments));
}

}  // namespace
