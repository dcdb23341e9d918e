#include "upload/message_uploader.h"

#include "provider/server_object_base.h"
#include "vnclient/item.h"

MessageUploader::~MessageUploader() {
  if (serverItem_) serverItem_->Release();
}

HRESULT MessageUploader::FetchServerItem() {
  if (serverItem_) return S_OK;
  if (!message_) return E_UNEXPECTED;
  return message_->NewServerItemWithProps(&serverItem_);
}

int MessageUploader::AddTag(ULONG tag) {
  for (ULONG listed : tags_)
    if (listed == tag) return 1;
  tags_.push_back(tag);
  return 0;
}

int MessageUploader::AddTagOfNewId(ULONG tag) {
  for (ULONG listed : tags_)
    if (PROP_ID(listed) == PROP_ID(tag)) return 1;
  tags_.push_back(tag);
  return 0;
}
