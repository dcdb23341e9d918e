/*
 * Adds a repeatable set of mails to a sample folder that already exists. A mail's texts, people,
 * date and attachment all follow from its index n by remainders and a seeded generator, so the
 * same index gives the same mail on each run. AddGeneratedMail loads the folder first to learn the
 * highest id in use and the root's handle, then writes one objects file with a collection per kind
 * of mail. A stored mail also gets a content file, which its section refers to by name. All new
 * ids come from one running counter.
 */
#include "tools/vngen/generated_mail.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model/sample_format.h"
#include "model/sample_loader.h"
#include "model/text_escapes.h"

namespace vngen {
namespace {

namespace fs = std::filesystem;

constexpr const char* kObjectsFile = "91-generated-mail.txt";
constexpr const char* kMailFolder = "generated-mail";
constexpr const char* kDomain = "halvik.example";
// Every item owns the content its file holds; the dates run from 2024-01-01 one hour apart.
constexpr const char* kOwner = "User-2";
constexpr unsigned kFirstYear = 2024;
constexpr unsigned kHoursPerDay = 24;
constexpr unsigned kDaysPerMonth = 28;  // every generated month has 28 days: dates stay valid
constexpr unsigned kMonthsPerYear = 12;
// Has to be a multiple of four, because Base64Lines adds four characters at a time and compares
// for equality; 76 characters carry 57 bytes.
constexpr size_t kBase64LineChars = 76;

struct Person {
  const char* name;
  const char* mailbox;
};
constexpr std::array<Person, 8> kPeople = {{{"Ana Ruiz", "ana.ruiz"},
                                            {"Jonas Berg", "jonas.berg"},
                                            {"Marta Nuñez-Østergaard", "marta.nunez"},
                                            {"Finance team", "finance"},
                                            {"Иван Петров", "ivan.petrov"},
                                            {"Lena Brandt", "lena.brandt"},
                                            {"Oskar Wieland", "oskar.wieland"},
                                            {"Facility team", "facility"}}};
constexpr std::array<const char*, 8> kTopics = {"Aurora", "Bräunerhof", "Budget", "Roof repair",
                                                "Window cleaning", "Server room", "Onboarding", "Invoices"};
constexpr std::array<const char*, 6> kKinds = {"status", "questions", "minutes", "offer", "schedule", "review"};
constexpr std::array<const char*, 5> kSentences = {
    "The figures for the second quarter are in the shared folder; please check the totals.",
    "Die Arbeiten im Bräunerhof gehen gut voran, die Fenster kommen nächste Woche.",
    "We meet on Thursday at 10:00 in the small room; bring the plans & the offer.",
    "Срок сдачи — пятница; смета приложена.",
    "Keep <b>this</b> in mind: a]]>b stays as written, 5 < 7 and 9 > 3.",
};

std::string Address(const Person& person) { return std::string(person.mailbox) + "@" + kDomain; }

// Counts in months of 28 days and so years of 336. For 700 hours: 700 % 24 is hour 4 and 700 / 24
// is 29 days, which is one full month and one day, giving 2024-02-02T04:00:00Z.
std::string Iso(size_t hoursAfterStart) {
  const size_t hour = hoursAfterStart % kHoursPerDay;
  const size_t days = hoursAfterStart / kHoursPerDay;
  const size_t day = days % kDaysPerMonth;
  const size_t month = (days / kDaysPerMonth) % kMonthsPerYear;
  const size_t year = kFirstYear + days / (kDaysPerMonth * kMonthsPerYear);
  char text[96];
  std::snprintf(text, sizeof text, "%04zu-%02zu-%02zuT%02zu:00:00Z", year, month + 1, day + 1, hour);
  return text;
}

// The moment's parts, as Iso writes them.
void SetMoment(size_t hoursAfterStart, MsgFileMail& mail) {
  // The same arithmetic as in Iso, with day and month counted from 1. The two must stay in step: a
  // .msg file takes its times from here, while its section in the objects file takes them from
  // Iso.
  const size_t days = hoursAfterStart / kHoursPerDay;
  mail.hour = static_cast<unsigned>(hoursAfterStart % kHoursPerDay);
  mail.day = static_cast<unsigned>(days % kDaysPerMonth + 1);
  mail.month = static_cast<unsigned>((days / kDaysPerMonth) % kMonthsPerYear + 1);
  mail.year = static_cast<unsigned>(kFirstYear + days / (kDaysPerMonth * kMonthsPerYear));
}

// The same moment as an Internet mail's Date.
std::string MailDate(size_t hoursAfterStart) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t hour = hoursAfterStart % kHoursPerDay;
  const size_t days = hoursAfterStart / kHoursPerDay;
  char text[96];
  std::snprintf(text, sizeof text, "%zu %s %zu %02zu:00:00 +0000", days % kDaysPerMonth + 1,
                kMonths[(days / kDaysPerMonth) % kMonthsPerYear], kFirstYear + days / (kDaysPerMonth * kMonthsPerYear),
                hour);
  return text;
}

// The trailing number makes each subject unique. For n = 7 the topic is entry 7 and the kind is
// entry 35 % 6 = 5, giving "Invoices review 7".
std::string Subject(size_t n) {
  return std::string(kTopics[n % kTopics.size()]) + " " + kKinds[(n * 5) % kKinds.size()] + " " + std::to_string(n);
}

// A text of a few sentences, its length varying with n (between about 0.3 and 3 KB).
std::string BodyText(size_t n) {
  std::string text = "Hello,\n\n";
  // Gives 4 to 39 sentences. As 7 and 36 share no factor, any 36 mails in a row have 36 different
  // lengths; n = 10 gives 4 + 70 % 36 = 38.
  const size_t sentences = 4 + (n * 7) % 36;
  for (size_t i = 0; i < sentences; ++i) text += std::string(kSentences[(n + i) % kSentences.size()]) + "\n";
  return text + "\nRegards\n" + kPeople[n % kPeople.size()].name + "\n";
}

// Escapes for element text only: quotes stay as they are, so the result does not suit an attribute
// value. The line feed is kept after each <br>.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\n': out += "<br>\n"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Bytes of no pattern a compressor finds (a scanned document's), the same for the same seed.
std::string AttachmentBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  // The multiplication sets neighbouring seeds far apart. The added 1 matters for seed 0, the
  // first mail's: from a zero state the shifts and xors below would produce nothing but zeros.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

std::string Base64Lines(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
  size_t lineChars = 0;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t left = bytes.size() - at;
    // Bytes missing from the last group count as zero, and '=' replaces the digits that would hold
    // only them. The single byte "M" (77) gives the digits 19 and 16 and two pads: "TQ==".
    const uint32_t group = (static_cast<uint8_t>(bytes[at]) << 16) |
                           (left > 1 ? static_cast<uint8_t>(bytes[at + 1]) << 8 : 0) |
                           (left > 2 ? static_cast<uint8_t>(bytes[at + 2]) : 0);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(left > 1 ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kDigits[group & 63] : '=');
    if ((lineChars += 4) == kBase64LineChars) {
      out += "\r\n";
      lineChars = 0;
    }
  }
  // Ends a last line that is only partly filled; a full one already has its line break. Empty
  // input gives empty output.
  if (lineChars) out += "\r\n";
  return out;
}

// LF line ends become CRLF, as mail files carry them.
std::string Crlf(const std::string& text) {
  // Each LF gets a CR without a look at the character before it, so the input must have bare LF
  // line ends.
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string Mailbox(const Person& person) { return std::string(person.name) + " <" + Address(person) + ">"; }

// The parent is a handle such as "Collection-12", not a bare id. The empty line at the end
// separates this section from the next one in the file.
std::string CollectionSection(uint32_t id, const std::string& name, const std::string& parent) {
  return "[Collection-" + std::to_string(id) + "]\nname = " + name + "\nparent = " + parent + "\nowner = " + kOwner +
         "\ncreated = " + Iso(0) + "\n\n";
}

// A server mail: its values in the item, the body as HTML for every second one.
std::string ServerMailSection(uint32_t id, uint32_t collection, size_t n) {
  const Person& from = kPeople[n % kPeople.size()];
  const bool html = n % 2 == 0;
  const std::string subject = Subject(n);
  std::string section = "[MailMessage-" + std::to_string(id) + "]\n";
  section += std::string("prop.contentType = text ") + (html ? "text/html" : "text/plain") + "; charset=utf-8\n";
  section += "name = " + subject + "\nparent = Collection-" + std::to_string(collection) + "\nowner = " + kOwner + "\n";
  section += "created = " + Iso(n) + "\nprop.subject = text " + subject + "\nprop.from = text " + Mailbox(from) + "\n";
  section += "prop.received = date " + Iso(n) + "\nprop.OutlookMessageClass = text IPM.Note\n";
  // One to three recipients, starting with the person after the sender. The offsets 1 to 3 here
  // and 5 for the Cc are all different within eight people, so nobody writes to himself and the Cc
  // repeats no recipient.
  for (size_t i = 1; i <= 1 + n % 3; ++i) section += "prop.to = list " + Mailbox(kPeople[(n + i) % kPeople.size()]) + "\n";
  // The mails with a Cc (n = 1, 5, 9) have odd indices, so all of them are plain text.
  if (n % 4 == 1) section += "prop.cc = list " + Mailbox(kPeople[(n + 5) % kPeople.size()]) + "\n";
  const std::string text = BodyText(n);
  // Only the text is HTML-escaped, before the markup goes around it. EscapeText comes last, over
  // the whole body, because the body contains line breaks while a section gives each value one
  // line.
  section += "body = " + vnclient::model::EscapeText(html ? "<html><body><p>" + HtmlEscaped(text) + "</p></body></html>" : text) + "\n\n";
  return section;
}

// The people are pointers into kPeople, which lives as long as the program, so they stay valid in
// a copy of the mail. An empty attachment means that the mail has none.
struct StoredMail {
  std::string subject;
  const Person* from;
  const Person* to;
  std::string body;
  std::string attachmentName;
  std::string attachment;
};

StoredMail MakeStoredMail(size_t n) {
  StoredMail mail{Subject(n), &kPeople[n % kPeople.size()], &kPeople[(n + 3) % kPeople.size()], BodyText(n), {}, {}};
  const size_t place = n % kMixCycle;
  // The large attachments are spread over the cycle, the .msg files among them.
  const size_t large = kMixCycle / kLargeAttachmentsPerCycle;
  // With 40 / 4 = 10, places 9, 19, 29 and 39 of each cycle get a large attachment; of these, 19
  // and 39 are also .msg places. The index is the seed, so the contents differ from mail to mail.
  if (place % large == large - 1) mail.attachment = AttachmentBytes(kLargeAttachmentBytes, n);
  else if (place % 3 == 1 && place / 3 < kMediumAttachmentsPerCycle) mail.attachment = AttachmentBytes(kMediumAttachmentBytes, n);
  // Name and bytes are set together or not at all. EmlBytes tests the bytes while the .msg writer
  // tests the name, so a mail with only one of them would come out differently in the two formats.
  if (!mail.attachment.empty()) mail.attachmentName = "Scan " + std::to_string(n) + ".pdf";
  return mail;
}

std::string EmlBytes(const StoredMail& mail, size_t n) {
  // Cannot turn up inside the attachment, since '_' is no Base64 digit; the generated body texts
  // do not contain it either.
  const std::string boundary = "=_generated_" + std::to_string(n);
  std::string eml = "From: " + Mailbox(*mail.from) + "\r\nTo: " + Mailbox(*mail.to) + "\r\nSubject: " + mail.subject +
                    "\r\nDate: " + MailDate(n) + "\r\nMessage-ID: <generated." + std::to_string(n) + "@" + kDomain +
                    ">\r\nMIME-Version: 1.0\r\n";
  // Headers and body in one piece that serves two ways: without an attachment it completes the
  // mail's own headers, with one it becomes the first part of the multipart body.
  const std::string textPart =
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + Crlf(mail.body);
  if (mail.attachment.empty()) return eml + textPart;
  eml += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n" + textPart;
  eml += "\r\n--" + boundary + "\r\nContent-Type: application/pdf; name=\"" + mail.attachmentName +
         "\"\r\nContent-Disposition: attachment; filename=\"" + mail.attachmentName +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(mail.attachment);
  // Base64Lines has already ended its last line, so the closing boundary starts on a line of its
  // own without another break.
  return eml + "--" + boundary + "--\r\n";
}

std::string StoredMailSection(uint32_t id, uint32_t collection, size_t n, const StoredMail& mail,
                              const std::string& fileName, bool msg) {
  std::string section = "[Document-" + std::to_string(id) + "]\nname = " + mail.subject + "\nparent = Collection-" +
                        std::to_string(collection) + "\nowner = " + kOwner + "\ncreated = " + Iso(n) +
                        "\nmodified = " + Iso(n) + "\ncontent = " + kMailFolder + "/" + fileName + "\n";
  // For a .msg file the section repeats the sender, the recipient and the time, taken from the
  // same mail and index as the file. For an .eml file they stand in the file alone.
  if (msg) {
    section += "contentType = application/vnd.ms-outlook\nfileName = " + fileName +
               "\nprop.OutlookMessageClass = text IPM.Note.VNMsgOnDoc\nprop.MapiRecv = date " + Iso(n) +
               "\nprop.MapiSender = text " + Mailbox(*mail.from) + "\nprop.MapiRecipsTo = list " + Mailbox(*mail.to) +
               "\n";
  } else {
    section += "contentType = message/rfc822\nfileName = " + fileName +
               "\nprop.OutlookMessageClass = text IPM.Note.VNMsgOnIMail\n";
  }
  return section + "\n";
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Flushing here brings a late write error, such as a full disk, into the result; the destructor
  // would close the file without reporting it.
  return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush());
}

}  // namespace

// `error` is written without a check and must not be null, while `mix` may be. After a failure
// `mix` is unchanged, and files written up to then stay in the folder.
bool AddGeneratedMail(const std::string& folder, const MailCounts& counts, MsgWriter writeMsg, StoredMailMix* mix,
                      std::string* error) {
  using namespace vnclient::model;
  ModelContents contents;
  FormatError formatError;
  if (!LoadSampleFolder(folder, contents, formatError)) return *error = formatError.Text(), false;
  uint32_t last = 0;
  for (const auto& item : contents.items) last = std::max(last, item.id);
  // Checked before anything is written, so that the counter cannot run past the highest id later
  // on. The 2 stands for the two collections and is counted even if only one of them is made.
  if (static_cast<uint64_t>(last) + counts.serverMails + counts.storedMails + 2 > kMaxObjectId)
    return *error = "too many objects", false;
  std::string rootHandle;
  for (const auto& item : contents.items)
    if (item.id == contents.info.root) rootHandle = FormatHandle(contents.classes.NameOf(item.classCode), item.id);
  if (rootHandle.empty()) return *error = "the sample names no root", false;

  const fs::path mailFolder = fs::path(folder) / kFilesFolderName / kMailFolder;
  std::error_code ec;
  fs::create_directories(mailFolder, ec);
  // The error code decides, not the return value: create_directories also returns false when the
  // folder is already there.
  if (ec) return *error = "cannot make " + mailFolder.string() + ": " + ec.message(), false;
  std::ofstream out(fs::path(folder) / kObjectsFolderName / kObjectsFile, std::ios::binary | std::ios::trunc);
  out << "# Generated by vngen\n\n";
  if (counts.serverMails) {
    // The collection takes its id before its mails do, so it precedes them in the file and they
    // can name it as their parent.
    const uint32_t collection = ++last;
    out << CollectionSection(collection, "Generated mail " + std::to_string(counts.serverMails), rootHandle);
    for (size_t n = 0; n < counts.serverMails; ++n) out << ServerMailSection(++last, collection, n);
  }
  StoredMailMix made;
  if (counts.storedMails) {
    const uint32_t collection = ++last;
    out << CollectionSection(collection, "Generated stored mail " + std::to_string(counts.storedMails), rootHandle);
    for (size_t n = 0; n < counts.storedMails; ++n) {
      const StoredMail mail = MakeStoredMail(n);
      // With a writer, n = 3, 7, 11 and so on become .msg files.
      const bool msg = writeMsg != nullptr && n % kMsgEvery == kMsgEvery - 1;
      const std::string fileName = "stored-" + std::to_string(n) + (msg ? ".msg" : ".eml");
      const fs::path path = mailFolder / fileName;
      if (msg) {
        // Filled by position in the order of the fields of MsgFileMail. They are all strings, so
        // reordering them there would swap values without a compile error. The moment is still
        // zero until SetMoment runs.
        MsgFileMail file{mail.subject, mail.from->name, Address(*mail.from), mail.to->name, Address(*mail.to),
                         mail.body,    mail.attachmentName, mail.attachment};
        SetMoment(n, file);
        if (!writeMsg(path.string(), file))
          return *error = "cannot write " + path.string(), false;
        ++made.msgFiles;
      } else {
        if (!WriteFile(path, EmlBytes(mail, n))) return *error = "cannot write " + path.string(), false;
        ++made.emlFiles;
      }
      made.bytes += static_cast<size_t>(fs::file_size(path, ec));
      // Written only after the content file, so a failed write leaves no section that points to a
      // missing file.
      out << StoredMailSection(++last, collection, n, mail, fileName, msg);
    }
  }
  // Also catches an objects file that could not be opened: the stream then stays in its failed
  // state and every write to it does nothing.
  if (!out.flush()) return *error = "cannot write the objects file", false;
  if (mix) *mix = made;
  return true;
}

}  // namespace vngen
