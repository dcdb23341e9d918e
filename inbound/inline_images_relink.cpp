/*
 * Decodes the compressed RTF stored among a message's properties, swaps image URLs and upload
 * placeholders in it for "cid:" references, and writes the text back at the same index.
 * RelinkInlineImages finds an attachment for a reference by name, content id or image number, and
 * ReplaceAt edits the text only where it still holds what the list recorded. The edits share one
 * running shift, so the references must come in ascending position. Nothing is stored unless an
 * edit was made.
 */
#include "inbound/inline_images_relink.h"

#include <cstdio>

#include "inbound/body_formats.h"
#include "inbound/body_properties.h"
#include "storekit/properties/prop_values.h"

namespace {

constexpr std::string_view kImageMimePrefix = "image/";
constexpr std::string_view kImageFileExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tif", ".tiff"};

// The number of a placeholder id "VNINLNnn"; 0 when it is none.
int PlaceholderNumber(const std::string& id) {
  // At least one character must follow the prefix; "VNINLN" alone is no placeholder id.
  if (id.size() <= kPlaceholderIdPrefix.size() || id.compare(0, kPlaceholderIdPrefix.size(), kPlaceholderIdPrefix) != 0)
    return 0;
  int number = 0;
  for (size_t i = kPlaceholderIdPrefix.size(); i < id.size(); ++i) {
    // The limit is tested before the next digit is added, so the result stays at most 99999 and
    // cannot overflow; "VNINLN03" gives 3.
    if (id[i] < '0' || id[i] > '9' || number > 9999) return 0;
    number = number * 10 + (id[i] - '0');
  }
  return number;
}

// Replaces the expected text at `at` of the RTF; false (nothing changed) when it is not there.
bool ReplaceAt(std::string& rtf, size_t at, std::string_view expected, std::string_view replacement) {
  // std::string::compare throws for a start past the end, so the range is tested first; a tail
  // shorter than the expected text simply compares unequal.
  if (at > rtf.size() || rtf.compare(at, expected.size(), expected) != 0) return false;
  rtf.replace(at, expected.size(), replacement);
  return true;
}

}  // namespace

bool InlineAttachment::IsImage() const {
  if (EqualNoCaseAscii(mimeTag.substr(0, kImageMimePrefix.size()), kImageMimePrefix)) return true;
  // The extension keeps its dot: "photo.JPG" gives ".JPG", which equals ".jpg" without case.
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  for (std::string_view extension : kImageFileExtensions)
    if (EqualNoCaseAscii(std::string_view(fileName).substr(dot), extension)) return true;
  return false;
}

HRESULT RelinkInlineImages(MAPIPropValues& values, const std::vector<HtmlImgSrcToAttachMap>& images,
                           std::vector<InlineAttachment>& attachments) {
  if (images.empty()) return S_FALSE;
  const int index = values.FindTag(PR_RTF_COMPRESSED);
  if (index < 0) return S_FALSE;
  const SBinary& stored = values[static_cast<ULONG>(index)].Value.bin;
  AStringRtf rtf;
  try {
    if (FAILED(ReadCompressedRtf(stored.lpb, stored.cb, &rtf.Text()))) return S_FALSE;
    // Positions count from the end of the header; every replacement moves the later ones.
    ptrdiff_t shift = static_cast<ptrdiff_t>(kRtfHtmlHeader.size());
    if (rtf.Text().compare(0, kRtfHtmlHeader.size(), kRtfHtmlHeader) != 0) return S_FALSE;
    bool changed = false;
    for (const HtmlImgSrcToAttachMap& image : images) {
      if (image.position < 0) continue;
      // Once a 40-character URL has become a 24-character cid, shift is 16 less and the later
      // positions still hit their text.
      const size_t at = static_cast<size_t>(image.position + shift);
      if (image.contentId.empty() && !image.imageName.empty()) {
        InlineAttachment* match = nullptr;
        for (InlineAttachment& attachment : attachments)
          if (image.MatchesName(attachment.fileName)) {
            match = &attachment;
            break;
          }
        if (!match) continue;
        const std::string cid = image.GetCidUrl();
        if (!ReplaceAt(rtf.Text(), at, image.sourceUrl, cid)) continue;
        shift += static_cast<ptrdiff_t>(cid.size()) - static_cast<ptrdiff_t>(image.sourceUrl.size());
        changed = true;
        if (match->contentId.empty()) {
          match->contentId = cid.substr(kCidScheme.size());
          match->contentIdSet = true;
        }
        continue;
      }
      const int number = PlaceholderNumber(image.contentId);
      if (number == 0) continue;
      // The placeholder's own id, and the image attachment of its own number.
      InlineAttachment* match = nullptr;
      for (InlineAttachment& attachment : attachments)
        if (attachment.contentId == image.contentId) {
          match = &attachment;
          break;
        }
      int seen = 0;
      // The number counts from 1 and over image attachments only: with a.doc, b.png and c.jpg,
      // number 2 picks c.jpg.
      for (size_t i = 0; !match && i < attachments.size(); ++i)
        if (attachments[i].IsImage() && ++seen == number) match = &attachments[i];
      if (!match) continue;
      // PlaceholderNumber has shown that the id is the prefix plus digits, so it needs no escaping
      // in the HTML or the RTF.
      const std::string tag = "{\\*\\htmltag0 <img src=\"cid:" + image.contentId + "\">}";
      if (!ReplaceAt(rtf.Text(), at, kImagePlaceholder, tag)) continue;
      shift += static_cast<ptrdiff_t>(tag.size()) - static_cast<ptrdiff_t>(kImagePlaceholder.size());
      changed = true;
      if (match->contentId != image.contentId) {
        match->contentId = image.contentId;
        match->contentIdSet = true;
      }
    }
    if (!changed) return S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  rtf.SetTargetTag(PR_RTF_COMPRESSED);
  HRESULT hr = rtf.WriteRtfStream({}, {});
  if (FAILED(hr)) return hr;
  return values.SetRtfFromStreamAt(static_cast<ULONG>(index), rtf.CompressedStream());
}
