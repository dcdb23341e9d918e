// A loaded body's images linked to the message's attachments: the attachments are opened
// here, the loader decides the links, and the content ids it hands out are stored in the
// attachments' cached objects so that Outlook finds the pictures the body refers to.
#include <string>
#include <vector>

#include "inbound/message_content_loader.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "platform/win32/kernel/utf.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"

namespace {

// Read access for OpenAttachmentForEntry.
constexpr ULONG kOpenForReading = 1;

const SizedSPropTagArray(5, kLinkTags) = {
    5, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_ATTACH_MIME_TAG_W, PR_ATTACH_CONTENT_ID_W,
        kPropServerFileNameW}};
enum LinkTag { kLongName, kShortName, kMimeTag, kContentId, kStoredName };

std::string TextOf(const SPropValue* values, ULONG count, ULONG index) {
  if (index >= count || PROP_TYPE(values[index].ulPropTag) != PT_UNICODE || !values[index].Value.lpszW) return {};
  return vnp::Utf16ToUtf8(values[index].Value.lpszW);
}

// What the linking needs of one attachment, and the name the server stores it under.
InlineAttachment Describe(VNMAPIAttachment* attachment, std::string* storedName) {
  InlineAttachment described;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(attachment->GetProps(reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                                      reinterpret_cast<const SPropTagArray*>(&kLinkTags))),
                                  MAPI_UNICODE, &count, &values)))
    return described;
  described.fileName = TextOf(values, count, kLongName);
  if (described.fileName.empty()) described.fileName = TextOf(values, count, kShortName);
  described.mimeTag = TextOf(values, count, kMimeTag);
  described.contentId = TextOf(values, count, kContentId);
  *storedName = TextOf(values, count, kStoredName);
  MAPIFreeBuffer(values);
  return described;
}

}  // namespace

HRESULT VNMAPIMessage::RelinkInlineImages(MAPIPropValues& output) {
  MessageContentLoader& loader = itemData_.Loader();
  if (!loader.HasImageList()) return S_FALSE;
  MAPIDirectory* directory = nullptr;
  HRESULT hr = OpenAttachmentDirectory(kOpenOrCreate, &directory);
  if (FAILED(hr)) return hr;
  std::vector<VNMAPIAttachment*> opened;
  std::vector<InlineAttachment> described;
  std::vector<std::string> storedNames;
  try {
    MAPIEntryList& entries = directory->Entries();
    opened.reserve(static_cast<size_t>(entries.GetCapacity()));
    for (int i = 0; i < entries.GetCapacity(); ++i) {
      MAPIEntry* entry = entries.GetAt(i);
      if (!entry) continue;
      IAttach* attach = nullptr;
      // The walk ends at the first entry that gives no attachment.
      if (FAILED(OpenAttachmentForEntry(entry, kOpenForReading, &attach)) || !attach) break;
      auto* attachment = static_cast<VNMAPIAttachment*>(attach);
      opened.push_back(attachment);
      storedNames.emplace_back();
      described.push_back(Describe(attachment, &storedNames.back()));
    }
    hr = loader.RelinkInlineImages(described, storedNames, output);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  directory->Release();
  for (size_t i = 0; i < opened.size(); ++i) {
    if (SUCCEEDED(hr) && i < described.size() && described[i].contentIdSet) {
      std::u16string id = vnp::Utf8ToUtf16(described[i].contentId);
      SPropValue value{};
      value.ulPropTag = PR_ATTACH_CONTENT_ID_W;
      value.Value.lpszW = id.data();
      // A content id that cannot be stored leaves that picture unlinked, not the body.
      opened[i]->SetPropAndSave(value, kSaveFetchedValues);
    }
    opened[i]->Release();
  }
  return hr;
}
