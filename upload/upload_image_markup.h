// The HTML of an uploaded body rewritten so that its images point to the server item's
// attachment children ("?attachment=<upload name>"), each rewritten image tag kept as it was
// in a marker comment for the way back into Outlook; the object marks of converted RTF
// become pictures of their OLE attachments, and underlined URLs of converted RTF links.
//
// Whatever a name, an ALT text or a URL holds, it cannot leave the attribute or text it is
// written into: attribute values are escaped, upload names percent-encoded, links made only
// of http, https, ftp and mailto URLs without markup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi.h"

// One image turned into an attachment reference: after the attachments are uploaded, the
// child of that upload name is tagged with the content id.
struct ContentIdProp {
  ULONG attachIndex = 0;   // position in the message's attachment table
  std::string contentId;
  std::string uploadName;  // percent-encoded UTF-8
  std::string attachName;  // in the output code page
  std::string alt;
};

// The message's attachments as the rewriting needs them.
class UploadImageAttachments {
 public:
  virtual ~UploadImageAttachments() = default;
  // Entries of the attachment table.
  virtual ULONG Count() = 0;
  // The OLE object of the attachment at the index uploaded as a picture child of the item:
  // its upload name and the attachment's name.
  virtual HRESULT UploadObjectPicture(ULONG index, std::string* uploadName, std::u16string* name) = 0;
  // The attachment an image's content id names (by the attachment's name, else the first
  // image attachment): 0, or E_FAIL when none fits.
  virtual HRESULT FindForImage(std::string_view contentId, ULONG* index, std::string* uploadName,
                               std::u16string* name) = 0;
};

// Marker texts, byte for byte.
inline constexpr std::string_view kSavedImgTagStart = "<!--VNORIGIMG ";
inline constexpr std::string_view kSavedImgTagEnd = "-->";
inline constexpr std::string_view kObjectMark = "_VNClientInlineAttach";

// How the HTML came about: which rewritings apply.
struct ImageRewriteMode {
  bool converted = false;      // made by the RTF-to-HTML converter: underlined URLs become links
  bool extracted = false;      // taken out of encapsulating RTF: cid images become references
  bool hasObjectMarks = false; // the RTF held object placeholders
  UINT codePage = CP_UTF8;     // of the attachment names written
};

// A prepared HTML body's cid images replaced by numbered placeholders, each after its saved
// tag: S_OK with `out`, S_FALSE when there was none.
HRESULT MarkCidImagesForUpload(std::string_view html, std::string* out);

// The rewritten HTML into `out`; the images made references are appended to `cids`. An
// object mark whose number is negative or beyond the table gives E_UNEXPECTED; a failed
// upload or lookup its error.
HRESULT RewriteImagesForUpload(std::string_view html, const ImageRewriteMode& mode, UploadImageAttachments& attachments,
                               std::string* out, std::vector<ContentIdProp>* cids);

// The position of "</U>" in text[from, limit), or npos.
size_t FindUnderlineEnd(std::string_view text, size_t from, size_t limit);

// The text safe inside a double-quoted attribute or as element text: & < > " ' as entities.
std::string EscapeHtmlText(std::string_view text);
// Markup text (entities kept) safe inside a double-quoted attribute: < > " ' as entities.
std::string EscapeHtmlAttribute(std::string_view markup);
