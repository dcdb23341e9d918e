// A folder's messages as a list: the contents table read from the top on Outlook's thread,
// each row with its subject, message class, size and date, numbered from 1 in table order
// (the numbers the save command takes).
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"
#include "vnoutlook/host.h"

namespace vnshell {

struct ContentsRow {
  std::vector<BYTE> entryId;
  std::u16string subject;
  std::u16string messageClass;
  LONG size = -1;     // PR_MESSAGE_SIZE, -1 when the row has none
  FILETIME date{};    // received, else last modified; zero when the row has neither
};

HRESULT ReadContents(vnoutlook::Host& outlook, IMAPIFolder* folder, std::vector<ContentsRow>* rows);

// The header line and one line per row: number, date, size, class, subject (last, whole).
void PrintContents(const std::u16string& folderPath, const std::vector<ContentsRow>& rows);

}  // namespace vnshell
