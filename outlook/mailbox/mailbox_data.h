// Outlook's own mailbox store: what one mailbox file holds. The file is a compound file:
// the stream "Folders" lists the folders (number, parent, type, name, container class,
// comment, their messages), and each message is a sub-storage "M%08X" in the .msg layout.
// Every change is committed to the file at once; a process keeps one MailboxData per file,
// shared by the store objects of every logon on it. The folders and messages themselves are
// the store kit's (platform/msgstore_kit).
#pragma once

#include <memory>
#include <string>

#include "msgstore_kit/store_contents.h"

namespace vnmailbox {

using msgstorekit::kRootNumber;
using msgstorekit::kSubtreeNumber;
// The other folders every mailbox has, by number.
constexpr ULONG kInboxNumber = 3;
constexpr ULONG kDeletedItemsNumber = 4;
constexpr ULONG kSentItemsNumber = 5;
constexpr ULONG kFirstFreeNumber = 6;

class MailboxData final : public msgstorekit::StoreContents {
 public:
  // The data of the file, opened (or made with the standard folders) on first use.
  static HRESULT Open(const std::u16string& path, const MAPIUID& uid, std::shared_ptr<MailboxData>* data);
  ~MailboxData() override;

  // Writes the folder list and commits the file (under Lock()).
  HRESULT Commit() override;

 private:
  explicit MailboxData(const MAPIUID& uid) : StoreContents(uid, kFirstFreeNumber) {}
  HRESULT Load();
  HRESULT MakeStandardFolders();
  HRESULT CreateMessageStorage(ULONG number, IStorage** storage) override;
  HRESULT OpenMessageStorage(ULONG number, IStorage** storage) override;
  void DestroyMessageStorage(ULONG number) override;

  IStorage* root_ = nullptr;
};

}  // namespace vnmailbox
