// MessageUploader: what a message written in a server folder keeps for its upload: the
// server item that written values go to and the list of the tags written. The converters
// that commit the message to the server come with the message commit.
#pragma once

#include <vector>

#include "platform/mapi.h"

class VNMAPICommon;
struct IItemObj;

class MessageUploader {
 public:
  // `message` is not held (the uploader lives inside it).
  explicit MessageUploader(VNMAPICommon* message) : message_(message) {}
  ~MessageUploader();
  MessageUploader(const MessageUploader&) = delete;
  MessageUploader& operator=(const MessageUploader&) = delete;

  // Makes the server item of the message (with its stored record) once; its failure.
  HRESULT FetchServerItem();
  // The server item (not referenced for the caller); null before FetchServerItem.
  IItemObj* GetServerItem() const { return serverItem_; }

  // Adds a written tag: 1 when the very tag is listed already, else 0.
  int AddTag(ULONG tag);
  // Adds the tag unless one with its property id is listed: 1 when one was, else 0.
  int AddTagOfNewId(ULONG tag);
  const std::vector<ULONG>& Tags() const { return tags_; }

 private:
  VNMAPICommon* message_;
  IItemObj* serverItem_ = nullptr;
  std::vector<ULONG> tags_;
};
