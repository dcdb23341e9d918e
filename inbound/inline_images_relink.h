// Relinking a stored HTML body's images to the message's attachments once they are open:
// placeholders and web image URLs in the encoded body become "cid:" references, and the
// matching attachments are told the content ids to carry.
#pragma once

#include <string>
#include <vector>

#include "inbound/inline_images.h"

class MAPIPropValues;

// One opened attachment as the relinking sees it.
struct InlineAttachment {
  std::string fileName;
  std::string mimeTag;
  std::string contentId;      // its content id; set here when the relinking gives it one
  bool contentIdSet = false;  // the caller stores the new content id (PR_ATTACH_CONTENT_ID_W)
  bool IsImage() const;
};

// Rewrites the PR_RTF_COMPRESSED among `values` (the provider's own encoding of an HTML body
// whose image list is `images`): 0 after storing it, 1 when nothing was relinked, or the
// error of storing it. A reference whose position does not hold what the list says is left
// alone, as is one without an attachment.
HRESULT RelinkInlineImages(MAPIPropValues& values, const std::vector<HtmlImgSrcToAttachMap>& images,
                           std::vector<InlineAttachment>& attachments);
