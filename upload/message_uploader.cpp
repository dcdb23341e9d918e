/*
 * Holds the message's server item, created on first demand and released at most once, and the list
 * of written property tags, which stays free of exact duplicates.
 */
#include "upload/message_uploader.h"

#include <algorithm>

#include "messages/message_object.h"
#include "vnclient/item.h"

MessageUploader::~MessageUploader() {
  DiscardConvertedFile(false);
  ReleaseServerItem();
}

HRESULT MessageUploader::FetchServerItem() {
  if (serverItem_) return S_OK;
  if (!message_) return E_UNEXPECTED;
  return message_->NewServerItemWithProps(&serverItem_);
}

namespace {

// The message's size value is signed: a larger body counts as this.
constexpr ULONGLONG kLargestMessageSize = 0x7FFFFFFF;

}  // namespace

// The limit is applied before the cast, so a body of 3 GB is recorded as 0x7FFFFFFF and not as a
// negative size.
void MessageUploader::RecordBodySize(ULONGLONG size) {
  message_->ItemData().SetContentLength(static_cast<LONG>(std::min(size, kLargestMessageSize)));
}

void MessageUploader::ReleaseServerItem() {
  if (serverItem_) serverItem_->Release();
  serverItem_ = nullptr;
}

int MessageUploader::AddTag(ULONG tag) {
  for (ULONG listed : tags_)
    if (listed == tag) return 1;
  tags_.push_back(tag);
  return 0;
}

// The property type is ignored: 0x0037001E blocks 0x0037001F here, while AddTag would list both.
int MessageUploader::AddTagOfNewId(ULONG tag) {
  for (ULONG listed : tags_)
    if (PROP_ID(listed) == PROP_ID(tag)) return 1;
  tags_.push_back(tag);
  return 0;
}
