// Writes the sample server's attachment files that only the project's own storage code can
// make (see README.md): two embedded objects as compound files and a stored message.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storekit/cache/standalone_messages.h"
#include "platform/ole.h"
#include "platform/storage.h"
#include "samples/builders/embedded_objects.h"
#include "win32/kernel/path_names.h"

namespace {

using vnsamples::Dib24;
using vnsamples::EmbeddedObjectStorage;
using vnsamples::Metafile;
using vnsamples::PresentationStream;

constexpr COLORREF kBar = RGB(31, 119, 180);
constexpr COLORREF kPaper = RGB(255, 255, 255);
// HIMETRIC counts hundredths of a millimetre, so an inch is 2540 units. The chart is twice as wide
// as high, like its 8 by 4 pixels, so the pixels stay square.
constexpr LONG kChartWidthHimetric = 5080;   // 2 inches
constexpr LONG kChartHeightHimetric = 2540;  // 1 inch

// A small bar chart, top row first: bars of rising height on white.
std::string ChartDib() {
  constexpr LONG kWidth = 8, kHeight = 4;
  std::vector<COLORREF> pixels;
  // Even columns carry the bars and odd ones the gaps. Bar x / 2 is coloured from row kHeight - 1
  // - x / 2 down: for x = 0 only the bottom row, y = 3, passes (0 >= 0), while for x = 6 the test
  // 3 >= 3 - y holds from y = 0, a bar of full height.
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) pixels.push_back((x % 2 == 0 && x / 2 >= kHeight - 1 - y) ? kBar : kPaper);
  return Dib24(kWidth, kHeight, pixels);
}

// The object's storage written as a compound file at the path.
bool WriteObjectFile(const std::u16string& path, IStorage* object) {
  // Takes over the caller's reference to object and releases it on every path, also when the file
  // could not be created, so a freshly built storage can be passed straight in.
  IStorage* file = nullptr;
  // STGM_CREATE replaces a file left by an earlier run. Each later step runs only while result is
  // a success, so the first failure skips the rest and reaches the return.
  HRESULT result = StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &file);
  if (SUCCEEDED(result)) result = object->CopyTo(0, nullptr, nullptr, file);
  if (SUCCEEDED(result)) result = file->Commit(STGC_DEFAULT);
  if (file) file->Release();
  object->Release();
  return SUCCEEDED(result);
}

// A recipient of a sample message: name, SMTP address and type (MAPI_TO, MAPI_CC).
struct SampleRecipient {
  const WCHAR* name;
  const WCHAR* address;
  LONG type;
};

// Builds the address list in two local buffers: block holds the list header and its entries, rows
// the property values that the entries point to. Both must stay alive until ModifyRecipients
// returns.
HRESULT AddRecipients(IMessage* message, const SampleRecipient* recipients, ULONG count) {
  constexpr ULONG kRecipientValues = 4;
  // Sized once for all recipients, since the entries keep pointers into it and growing it would
  // move the values. Recipient i starts at i * 4, so the third one at index 8.
  std::vector<SPropValue> rows(static_cast<size_t>(count) * kRecipientValues);
  // ADRLIST is a header followed by a variable number of entries, so its memory is sized by
  // CbNewADRLIST for count entries instead of being a plain local variable.
  std::vector<BYTE> block(CbNewADRLIST(count), 0);
  auto* list = reinterpret_cast<LPADRLIST>(block.data());
  list->cEntries = count;
  for (ULONG i = 0; i < count; ++i) {
    SPropValue* row = &rows[static_cast<size_t>(i) * kRecipientValues];
    row[0].ulPropTag = PR_DISPLAY_NAME_W;
    row[0].Value.lpszW = const_cast<WCHAR*>(recipients[i].name);
    row[1].ulPropTag = PR_EMAIL_ADDRESS_W;
    row[1].Value.lpszW = const_cast<WCHAR*>(recipients[i].address);
    row[2].ulPropTag = PR_ADDRTYPE_W;
    row[2].Value.lpszW = const_cast<WCHAR*>(u"SMTP");
    row[3].ulPropTag = PR_RECIPIENT_TYPE;
    row[3].Value.l = recipients[i].type;
    list->aEntries[i].cValues = kRecipientValues;
    list->aEntries[i].rgPropVals = row;
  }
  return message->ModifyRecipients(MODRECIP_ADD, list);
}

// The recipients and the attachment of the forwarded report: a stored message with members of
// its own, as a mail that forwards it carries it as an embedded-message attachment.
HRESULT AddReportMembers(IMessage* message) {
  constexpr SampleRecipient kRecipients[] = {{u"Ana Ruiz", u"ana.ruiz@halvik.example", MAPI_TO},
                                             {u"Jonas Berg", u"jonas.berg@halvik.example", MAPI_CC}};
  HRESULT result = AddRecipients(message, kRecipients, sizeof kRecipients / sizeof kRecipients[0]);
  IAttach* attach = nullptr;
  ULONG number = 0;
  if (SUCCEEDED(result)) result = message->CreateAttach(nullptr, 0, &number, &attach);
  if (SUCCEEDED(result)) {
    static const char kChecklist[] = "Keys: 3\nMeters read: yes\n";
    SPropValue values[4] = {};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_BY_VALUE;
    values[1].ulPropTag = PR_DISPLAY_NAME_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(u"Checklist.txt");
    values[2].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    values[2].Value.lpszW = const_cast<WCHAR*>(u"Checklist.txt");
    values[3].ulPropTag = PR_ATTACH_DATA_BIN;
    // The array's closing null is no part of the attached file: sizeof is 26, the attachment gets
    // 25 bytes.
    values[3].Value.bin.cb = sizeof kChecklist - 1;
    values[3].Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(kChecklist));
    result = attach->SetProps(4, values, nullptr);
    // Saves the attachment into the message only; the SaveChanges on the message itself follows in
    // WriteMessageFile, once this function has returned.
    if (SUCCEEDED(result)) result = attach->SaveChanges(0);
  }
  if (attach) attach->Release();
  return result;
}

// The parts are taken as UTC, since SystemTimeToFileTime applies no time zone. Seconds and
// milliseconds stay 0, and a date that does not exist leaves the result at the zero time.
FILETIME UtcTime(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  FILETIME file{};
  SystemTimeToFileTime(&time, &file);
  return file;
}

// The header and recipients of the reply the "Contracts" collection keeps as the document
// "RE Window cleaning offer.msg": a mail stored on the server as a document.
HRESULT AddWindowCleaningReplyMembers(IMessage* message) {
  const WCHAR* sender = u"Vienna Clean GmbH";
  // The text lambda and the lines after it share count as the next free slot. Six texts, two times
  // and the flags fill the 9 slots exactly, so a further property needs a larger array.
  SPropValue values[9] = {};
  ULONG count = 0;
  auto text = [&](ULONG tag, const WCHAR* value) {
    values[count].ulPropTag = tag;
    values[count++].Value.lpszW = const_cast<WCHAR*>(value);
  };
  // Prefix and normalized subject together have to give the subject that main passes to
  // WriteMessageFile: "RE: " + "Window cleaning offer".
  text(PR_SUBJECT_PREFIX_W, u"RE: ");
  text(PR_NORMALIZED_SUBJECT_W, u"Window cleaning offer");
  text(PR_SENDER_NAME_W, sender);
  text(PR_SENDER_EMAIL_ADDRESS_W, u"office@viennaclean.example");
  text(PR_SENDER_ADDRTYPE_W, u"SMTP");
  text(PR_SENT_REPRESENTING_NAME_W, sender);
  values[count].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
  values[count++].Value.ft = UtcTime(2024, 3, 6, 9, 30);
  values[count].ulPropTag = PR_CLIENT_SUBMIT_TIME;
  values[count++].Value.ft = UtcTime(2024, 3, 6, 9, 28);
  // Read, and without MSGFLAG_UNSENT, so the mail does not count as a draft.
  values[count].ulPropTag = PR_MESSAGE_FLAGS;
  values[count++].Value.l = MSGFLAG_READ;
  HRESULT result = message->SetProps(count, values, nullptr);
  constexpr SampleRecipient kRecipients[] = {{u"Marta Nuñez-Østergaard", u"marta.nunez@halvik.example", MAPI_TO},
                                             {u"Jonas Berg", u"jonas.berg@halvik.example", MAPI_CC},
                                             {u"Ana Ruiz", u"ana.ruiz@halvik.example", MAPI_CC}};
  if (SUCCEEDED(result)) result = AddRecipients(message, kRecipients, sizeof kRecipients / sizeof kRecipients[0]);
  return result;
}

// A stored mail with the subject and body; the members, when given, add its recipients and
// attachments.
bool WriteMessageFile(const std::u16string& path, const WCHAR* subject, const WCHAR* body,
                      HRESULT (*addMembers)(IMessage*) = nullptr) {
  MAPIMsgSession session;
  if (FAILED(session.Open(nullptr))) return false;
  IMessage* message = nullptr;
  HRESULT result = session.CreateMessageFile(path.c_str(), &message);
  if (SUCCEEDED(result)) {
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(subject);
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<WCHAR*>(body);
    result = message->SetProps(3, values, nullptr);
    // The callback adds to the message while it is still unsaved; the SaveChanges after it then
    // stores the properties and the members together, and is skipped when either step failed.
    if (SUCCEEDED(result) && addMembers) result = addMembers(message);
    if (SUCCEEDED(result)) result = message->SaveChanges(0);
    // The message is released before the session that created it is closed.
    message->Release();
  }
  session.Close();
  return SUCCEEDED(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vnsamplefiles <output folder>\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, 0))) return 1;
  const std::u16string folder = vnp::HostToWindowsPath(argv[1]) + u"\\";
  // The results chain through written: after a first failure the && keeps the later files from
  // being built at all, and main ends with exit code 1.
  bool written = WriteObjectFile(folder + u"Budget chart.ole",
                                 EmbeddedObjectStorage(CLSID_StaticDib, {PresentationStream(CF_DIB, DVASPECT_CONTENT,
                                                                                             kChartWidthHimetric,
                                                                                             kChartHeightHimetric,
                                                                                             ChartDib())}));
  // A picture whose metafile draws nothing and names no extent: drawn at the fixed size.
  written = written && WriteObjectFile(folder + u"Blank drawing.ole",
                                       EmbeddedObjectStorage(CLSID_StaticMetafile,
                                                             {PresentationStream(CF_METAFILEPICT, DVASPECT_CONTENT, 0,
                                                                                 0, Metafile({}))}));
  written = written && WriteMessageFile(folder + u"Site visit.msg", u"Site visit on Thursday",
                                        u"The site visit at the Bräunerhof is on Thursday at 10:00.\r\n");
  written = written && WriteMessageFile(folder + u"Handover report.msg", u"Handover of the Bräunerhof",
                                        u"The keys go to the caretaker on Friday. The checklist is attached.\r\n",
                                        AddReportMembers);
  // The stored mail lies beside the attachments, in the mail folder.
  const std::filesystem::path mailFolder = std::filesystem::absolute(argv[1]).parent_path() / "mail";
  // The parent was taken from the absolute path, so that a bare folder name such as "files" has
  // one too. For an output folder /data/files the mail goes to /data/mail.
  written = written &&
            WriteMessageFile(vnp::HostToWindowsPath(mailFolder.string()) + u"\\RE Window cleaning offer.msg",
                             u"RE: Window cleaning offer",
                             u"Dear Ms Nuñez-Østergaard,\r\n\r\nthank you for your questions. Our offer covers the "
                             u"windows of all three floors every second month; the cleaning of the glass roof is "
                             u"quoted apart.\r\n\r\nKind regards\r\nVienna Clean GmbH\r\n",
                             AddWindowCleaningReplyMembers);
  CoUninitialize();
  if (!written) {
    std::fprintf(stderr, "vnsamplefiles: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
