// A folder's messages as a list: the contents table, opened and advised as Outlook's message
// list opens it, read from the top on Outlook's thread, each row with its subject, message
// class, size and date, numbered from 1 in table order (the numbers the save command takes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "vnoutlook/host.h"

namespace vnshell {

// A folder's contents table opened as Outlook's message list opens it, advised for table
// notifications while held. Used and released on Outlook's user-interface thread.
class ContentsView {
 public:
  ContentsView();
  ~ContentsView();
  ContentsView(const ContentsView&) = delete;
  ContentsView& operator=(const ContentsView&) = delete;

  HRESULT Open(IMAPIFolder* folder);
  // Takes over the caller's reference to the table and advises it.
  HRESULT Watch(IMAPITable* table);
  IMAPITable* Table() const { return table_; }
  // Its rows (the folder's messages, loaded by the open); -1 when it cannot tell.
  LONG Count() const;

 private:
  // Reference counted: the table, and a notification it queued, may hold the sink after the
  // view is gone.
  class Sink;
  Sink* sink_ = nullptr;
  IMAPITable* table_ = nullptr;
  ULONG connection_ = 0;
};

struct ContentsRow {
  std::vector<BYTE> entryId;
  std::u16string subject;
  std::u16string messageClass;
  LONG size = -1;   // PR_MESSAGE_SIZE, -1 when the row has none
  FILETIME date{};  // received, else last modified; zero when the row has neither
};

// The view read goes to *views, which the caller keeps while it opens the rows' messages,
// as the user opens a message from Outlook's open list (and releases on Outlook's thread).
HRESULT ReadContents(vnoutlook::Host& outlook, IMAPIFolder* folder, std::vector<ContentsRow>* rows,
                     std::vector<std::unique_ptr<ContentsView>>* views);

// The header line and one line per row: number, date, size, class, subject (last, whole).
void PrintContents(const std::u16string& folderPath, const std::vector<ContentsRow>& rows);

}  // namespace vnshell
