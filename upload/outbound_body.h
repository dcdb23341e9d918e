// MessageBodyExtractor: a mail's body as the content of its new server item. HTML when the
// message has it or its RTF yields it (encapsulated HTML taken out, other RTF through the
// client's RTF-to-HTML converter), else the RTF itself; a prepared HTML or plain body is
// stored as it is. One extractor per conversion, on the converter's stack.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"
#include "upload/upload_image_markup.h"

struct IItemObj;

// The body stored for a mail without any body.
inline constexpr std::string_view kEmptyMailHtml =
    "<html><!-- VANTORIAL ZADAZOR AROVAV EMPTY MESSAGE --><body></body></html>";
// The mark a "\objattph" of the RTF becomes, with the placeholder's number.
inline constexpr const char* kInlineAttachMark = "_VNClientInlineAttach";
// The RTF-to-HTML converter could not run: the mail is not uploaded.
inline constexpr UINT IDS_RTF_HTML_UNAVAILABLE = 1342;
// A mail body taken from RTF that came out empty.
inline constexpr UINT IDS_NO_MESSAGE_TEXT = 1198;

class MessageBodyExtractor {
 public:
  MessageBodyExtractor() = default;
  MessageBodyExtractor(const MessageBodyExtractor&) = delete;
  MessageBodyExtractor& operator=(const MessageBodyExtractor&) = delete;

  // Reads the body from the message, or from its cached object (what was written and not yet
  // saved): its RTF when it has PR_RTF_COMPRESSED (object placeholders
  // marked when `objectAttachments` is not 0), else the first of PR_HTML (binary, wide,
  // 8-bit), PR_BODY_W and PR_BODY_A that has content. 0; MAPI_E_NOT_FOUND when the message
  // has no body at all; or the failing read's error.
  HRESULT Prepare(IMAPIProp* message, ULONG objectAttachments, ULONG otherAttachments);
  // Signed or encrypted mail ("IPM.Note.SMIME..."): the text of message 1230, or, when the
  // DWORD "UploadDecryptedSmimeText" of "VNCMS\Settings" asks for it, the text Outlook shows
  // (its HTML when it has one; 1230 when it cannot be read).
  HRESULT PrepareSmime(IMAPIProp* message);
  // The Outlook item's "HTMLBody", else its "Body": 0, or the failure.
  HRESULT GetBodyFromOutlook(IMAPIProp* message, std::u16string* text);
  // After MAPI_E_NOT_FOUND from Prepare: the empty-body HTML.
  void SetEmptyHtmlBody();
  // HTML from RTF of a server mail message gets its images, object marks and underlined URLs
  // rewritten against these attachments (not owned; none: the HTML is stored as it came).
  void SetImageAttachments(UploadImageAttachments* attachments) { attachments_ = attachments; }
  // The body (HTML from the RTF when it can be had) as the item's content under its content
  // type. A converter that cannot run shows message 1342 and answers its error. An image
  // rewriting that fails leaves the RTF stored instead of the HTML.
  HRESULT StoreMailBody(IItemObj* item);
  // The body of a post or event: its body text (HTML; a plain text as preformatted text),
  // and for an RTF body prepared with attachments, also its content and the client's
  // preprocessor, which joins them on the server. HTML is
  // extracted from the RTF only with image attachments set (a server mail message), else
  // rendered by the converter; a converter that cannot run leaves the RTF. MAPI_E_NOT_FOUND
  // without any body.
  HRESULT StorePostBody(IItemObj* item);
  // After the attachments are uploaded: the children the body's images refer to tagged with
  // their content ids. The number tagged.
  int SetAttachmentCidProps(IItemObj* item) const;

  // Every "\objattph" of the RTF replaced by "__VNClientInlineAttach(n)", n counted from 0:
  // 0, or 1 for an empty RTF.
  HRESULT ReplaceObjectPlaceholders();

  // What StoreMailBody stored (also what Prepare found, before it).
  const std::string& Content() const { return body_; }
  const std::u16string& ContentType() const { return contentType_; }
  ULONG ObjectPlaceholders() const { return placeholders_; }
  // The decompressed RTF Prepare read, placeholders marked.
  const std::string& Rtf() const { return rtf_; }
  bool Converted() const { return converted_; }
  // The images the stored body refers to as attachments.
  const std::vector<ContentIdProp>& ContentIds() const { return cids_; }
  bool Extracted() const { return extracted_; }
  // What StorePostBody stored: the characters of the body text, or the bytes of the body
  // taken from the RTF; what StoreMailBody stored: the content's bytes. 0 before, or for an
  // empty body.
  ULONGLONG BodySize() const { return bodySize_; }

 private:
  // RTF into HTML (encapsulated HTML taken out first when asked): 0 with HTML in body_, 1
  // when the RTF stays, or the converter's error.
  HRESULT HtmlFromRtf(bool extractFirst);
  // The HTML when the conversion's result is 0 and its images could be rewritten, else the
  // RTF, as body_ under its content type.
  void KeepHtmlOrRtf(HRESULT converted);
  // The HTML's images rewritten for the upload: 0, or the failure (body_ unchanged).
  HRESULT RewriteImages();

  std::string body_;  // a prepared body, later the stored content
  std::string rtf_;   // the decompressed RTF
  bool hasBody_ = false;
  bool hasRtf_ = false;
  bool isHtml_ = false;
  bool isUtf8_ = false;
  bool converted_ = false;
  bool extracted_ = false;
  bool withAttachments_ = false;  // an RTF body prepared with attachments
  DWORD extractOptions_ = 0;      // "HtmlExtractOptions" of a mail's body: its diagnosis copies
  std::u16string dumpName_;       // the name the copies are made under
  ULONG placeholders_ = 0;
  ULONGLONG bodySize_ = 0;
  // Attachments Outlook reported with the text it showed (S/MIME).
  ULONG outlookAttachments_ = 0;
  UploadImageAttachments* attachments_ = nullptr;
  std::vector<ContentIdProp> cids_;
  std::u16string contentType_ = u"application/msword";
};
