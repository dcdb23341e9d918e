// The loaded body's images linked to the message's attachments once they are open: the
// loaded RTF is rewritten when it can be (inline_images_relink); otherwise the image sources
// at least become the content ids of the attachments they name, so that Outlook shows them.
// A server mail's HTML body gives its image list as it loads.
#include <new>
#include <string>
#include <string_view>

#include "inbound/message_content_loader.h"
#include "platform/win32/kernel/utf.h"

namespace {

constexpr std::string_view kStoredNamePrefix = "Attach-";

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// "Attach-<n>_<name>" becomes "<name>"; any other name stays.
std::string_view WithoutStoredPrefix(std::string_view name) {
  if (name.substr(0, kStoredNamePrefix.size()) != kStoredNamePrefix) return name;
  const size_t underscore = name.find('_', kStoredNamePrefix.size());
  return underscore == std::string_view::npos ? name : name.substr(underscore + 1);
}

// Whether the upper-cased source contains the name (an empty name names nothing).
bool Names(const std::string& upperSource, std::string_view name) {
  return !name.empty() && upperSource.find(UpperAscii(name)) != std::string::npos;
}

void TakeContentId(InlineAttachment& attachment, const std::string& source) {
  attachment.contentId = source;
  attachment.contentIdSet = true;
}

// The source an image is referred to by: its content id, else its URL.
std::string SourceOf(const HtmlImgSrcToAttachMap& image) {
  return image.contentId.empty() ? image.sourceUrl : image.contentId;
}

// Each source names the first attachment whose file name, else stored name, it contains; the
// sources left over go, by their place in the list, to the image attachment of that place
// when it has no content id yet.
void GiveContentIdsByName(const std::vector<HtmlImgSrcToAttachMap>& images, std::vector<InlineAttachment>& attachments,
                          const std::vector<std::string>& storedNames) {
  std::vector<std::string> sources;
  sources.reserve(images.size());
  for (const HtmlImgSrcToAttachMap& image : images) sources.push_back(SourceOf(image));
  bool left = false;
  for (std::string& source : sources) {
    if (source.empty()) continue;
    const std::string upper = UpperAscii(source);
    InlineAttachment* named = nullptr;
    for (InlineAttachment& attachment : attachments)
      if (Names(upper, attachment.fileName)) {
        named = &attachment;
        break;
      }
    for (size_t i = 0; !named && i < attachments.size() && i < storedNames.size(); ++i)
      if (Names(upper, WithoutStoredPrefix(storedNames[i]))) named = &attachments[i];
    if (!named) {
      left = true;
      continue;
    }
    TakeContentId(*named, source);
    source.clear();
  }
  if (!left) return;
  std::vector<InlineAttachment*> pictures;
  for (InlineAttachment& attachment : attachments)
    if (attachment.IsImage()) pictures.push_back(&attachment);
  for (size_t i = 0; i < sources.size() && i < pictures.size(); ++i)
    if (!sources[i].empty() && pictures[i]->contentId.empty()) TakeContentId(*pictures[i], sources[i]);
}

}  // namespace

void MessageContentLoader::CollectServerHtmlImages(std::u16string_view html) {
  if (!images_.empty()) return;
  try {
    // A copy: the loaded HTML stays as the server wrote it; the list serves the links alone.
    std::string text = vnp::Utf16ToUtf8(html);
    ParseHtmlImageMap(text, &images_);
  } catch (const std::bad_alloc&) {
    // No list: the body still answers, its pictures stay unlinked.
    images_.clear();
  }
}

HRESULT MessageContentLoader::RelinkInlineImages(std::vector<InlineAttachment>& attachments,
                                                 const std::vector<std::string>& storedNames, MAPIPropValues& output) {
  if (images_.empty()) return S_FALSE;
  // The list belongs to the body that was loaded; it is used once.
  const std::vector<HtmlImgSrcToAttachMap> images = std::move(images_);
  images_.clear();
  const HRESULT hr = loaded_ ? ::RelinkInlineImages(*loaded_, images, attachments) : S_FALSE;
  if (hr == S_OK) {
    int at = output.FindTag(PR_RTF_COMPRESSED);
    if (at < 0) at = FindPropIdInValues(PR_RTF_COMPRESSED, output);
    if (at >= 0) {
      SPropValue missing{};
      missing.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_RTF_COMPRESSED));
      missing.Value.err = MAPI_E_NOT_FOUND;
      const HRESULT set = output.SetValueAt(static_cast<ULONG>(at), missing);
      if (FAILED(set)) return set;
    }
    // The plain and HTML bodies made from the old RTF no longer match it.
    for (const ULONG derived : {PR_BODY_W, PR_HTML}) {
      while (loaded_->NullOutPropId(derived) == S_OK) {
      }
    }
    return S_OK;
  }
  if (hr != S_FALSE) return hr;
  try {
    GiveContentIdsByName(images, attachments, storedNames);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_FALSE;
}
