// The entries a listing from a reply takes over: a message directory may already hold an entry
// for a server object the reply lists (a message saved into the folder before its first
// listing); the listing keeps that entry, and with it the entry identifier an open message
// and Outlook's views hold, instead of making a second one for the same object.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/ole.h"

class MAPIDirectory;
class MAPIEntry;
class VnXmlObject;

class ReplyEntryTakeover {
 public:
  // Knows the entries the directory holds now by the server object of their item records;
  // entries added later (by the listing itself) are never taken over.
  explicit ReplyEntryTakeover(MAPIDirectory* directory);
  ~ReplyEntryTakeover();
  ReplyEntryTakeover(const ReplyEntryTakeover&) = delete;
  ReplyEntryTakeover& operator=(const ReplyEntryTakeover&) = delete;

  // When an entry of the object's server object is known: marks it seen and keeps it. Its
  // record becomes the reply's when that differs and the entry is read from its record (the
  // memory cache mode); otherwise a changed entry is not taken (the listing makes the
  // message anew). True when taken.
  bool TakeOver(const VnXmlObject& object, int32_t parentId, bool readFromRecord);

 private:
  void Forget();
  std::unordered_map<uint64_t, MAPIEntry*> byObject_;  // each with a reference
};
