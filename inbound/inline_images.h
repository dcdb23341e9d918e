// Inline images of a downloaded HTML body: while the body is encoded (AStringRtf), image tags
// saved in marker comments are restored, size attributes of "cid:" images dropped and the
// image references collected; once the attachments are open, placeholders and web image
// URLs become "cid:" references to them (RelinkInlineImages, inline_images_relink).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi.h"

// One image reference of a body.
struct HtmlImgSrcToAttachMap {
  std::string contentId;   // "cid:" value, or "VNINLN%02d" of a placeholder; empty for web images
  std::string attributes;  // the img tag's attribute text (content-id images)
  std::string sourceUrl;   // src of a web image
  std::string imageName;   // the URL's last segment (a file name with an image extension)
  int32_t position = -1;   // offset of the placeholder or source URL in the encoded body text

  // "cid:" and the source URL percent-decoded and made a file name.
  std::string GetCidUrl() const;
  // Whether the image name equals the file name (without case), as it is, percent-decoded,
  // or percent-decoded and made a file name.
  bool MatchesName(std::string_view fileName) const;
};

// The placeholder an upload leaves for an image it could not keep.
inline constexpr std::string_view kImagePlaceholder = "&lt;&lt;...&gt;&gt;";
inline constexpr std::string_view kPlaceholderIdPrefix = "VNINLN";
inline constexpr std::string_view kCidScheme = "cid:";

// Whether two texts are equal, ASCII letters compared without case.
bool EqualNoCaseAscii(std::string_view a, std::string_view b);

// Attributes of an img tag's attribute text; false when it has no src.
struct ImgAttributes {
  std::string id, name, src, contentId, alt;
  long height = -1, width = -1, border = -1;
};
bool ParseImgAttributes(std::string_view attributes, ImgAttributes* out);

// Rewrites the encoded HTML text in place (never longer) and appends the references found.
// 0 when at least one was found, else 1.
HRESULT ParseHtmlImageMap(std::string& text, std::vector<HtmlImgSrcToAttachMap>* images);

// The last segment of an http or https URL that names an image file; empty otherwise.
std::string ImageNameFromUrl(std::string_view url);
// The attribute text without the named attribute (name=value); false when it has none.
bool RemoveHtmlAttribute(std::string_view attributes, std::string_view name, std::string* out);
