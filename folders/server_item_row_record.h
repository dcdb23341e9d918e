// What the item record of a document, event or post tells of the message made from it, read
// where the record lies without the client's item: the record as the sync wrote it from the
// folder's reply. A contents row's sort keys and the message a page read makes for a document
// row are taken from it.
#pragma once

#include "platform/mapi.h"
#include "server/item_prop_record_reader.h"

// How many further entries a message's read may ask to be found in the same pass.
inline constexpr size_t kServerItemRowExtraEntries = 4;

struct ServerItemRowRecord {
  int classCode = 0;
  LONG base = 0;
  ULONG objectId = 0;
  const WCHAR* name = nullptr;      // within the record; never empty
  const WCHAR* fileName = nullptr;  // within the record; null or empty for a document without a file
  const char* messageClass = nullptr;
  // The delivery time as the message answers it (the stored item's modification time); zero
  // for none.
  FILETIME delivery{};
  // The creation, modification and expiry times cut to their whole second, while all are read
  // that way (plainDates); zero for a time the record lacks.
  bool plainDates = false;
  FILETIME created{};
  FILETIME modified{};
  FILETIME expiry{};
  // The content size the reply gave (a document's); -1 for other items.
  LONG contentSize = -1;
  // The owner's and last modifier's references as the record keeps them (read for a message
  // only).
  item_record::EntryView owner;
  item_record::EntryView modifier;
  // Further entries the message reads from the same record (at most
  // kServerItemRowExtraEntries), found in the same pass for a message: set by the caller,
  // extraFound[i] filled for extraQueries[i] (within the record) when the read answers S_OK.
  const item_record::EntryQuery* extraQueries = nullptr;
  size_t extraCount = 0;
  item_record::EntryView* extraFound = nullptr;
};
