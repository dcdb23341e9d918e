// Generated mail for the benchmarks: server mails whose values the server answers by
// PROPFIND, and stored mails (Internet mail files and .msg files) kept as documents, added
// to a sample folder that vngen (or the caller) already wrote.
#pragma once

#include <cstddef>
#include <string>

namespace vngen {

struct MailCounts {
  size_t serverMails = 0;  // MailMessage items in "Generated mail <n>"
  size_t storedMails = 0;  // mail-file documents in "Generated stored mail <n>"
};

// What a stored-mail mix holds, for the benchmarks' reports.
struct StoredMailMix {
  size_t emlFiles = 0;
  size_t msgFiles = 0;
  size_t bytes = 0;  // of every mail file together
};

// Every fourth stored mail is a .msg file; of every 40 mails four carry a 1 MB attachment
// and twelve a 100 KB one (about 160 MB for 1,000 mails).
inline constexpr size_t kMsgEvery = 4;
inline constexpr size_t kMixCycle = 40;
inline constexpr size_t kLargeAttachmentsPerCycle = 4;
inline constexpr size_t kMediumAttachmentsPerCycle = 12;
inline constexpr size_t kLargeAttachmentBytes = 1024 * 1024;
inline constexpr size_t kMediumAttachmentBytes = 100 * 1024;

// A stored mail a .msg file is written for: texts in UTF-8, one To recipient, sent and
// received at `time` (UTC), and one attachment by value when `attachmentName` is not empty.
// The server's record of the mail names the same recipient and time.
struct MsgFileMail {
  std::string subject;
  std::string senderName, senderAddress;
  std::string recipientName, recipientAddress;
  std::string body;
  std::string attachmentName, attachmentBytes;
  unsigned year = 0, month = 0, day = 0, hour = 0;
};

// Adds the mails to the sample folder `folder` (its objects file "objects/91-generated-mail.txt",
// the stored mails' files below "files/generated-mail/"), the collections below its root.
// The .msg files are written by `writeMsg` (false when it cannot); without one every stored
// mail is .eml. False with the reason when the folder cannot be read or written.
using MsgWriter = bool (*)(const std::string& path, const MsgFileMail& mail);
bool AddGeneratedMail(const std::string& folder, const MailCounts& counts, MsgWriter writeMsg, StoredMailMix* mix,
                      std::string* error);

}  // namespace vngen
