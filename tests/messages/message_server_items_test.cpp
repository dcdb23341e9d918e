// Messages loaded from the sample server's items in a logged-on store: what the item data
// computes for documents, signed mail and events in normal and row mode, the message URL
// and search key, and the lock and item command of documents.
#include <cstdio>
#include <cstring>

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_row_mode.h"
#include "state/global_options.h"
#include "vnclient/item_requests.h"
#include "tests/messages/server_message_fixture.h"
#include "platform/testing/clock.h"
#include "platform/testing/ui_responder.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

std::string Utf8Of(const char16_t* text) { return vnp::Utf16ToUtf8(text ? text : u""); }

// A value as text for the table: strings, numbers, booleans, "error" or "none".
std::string Shown(const SPropValue* value) {
  if (!value) return "none";
  switch (PROP_TYPE(value->ulPropTag)) {
    case PT_UNICODE: return Utf8Of(reinterpret_cast<const char16_t*>(value->Value.lpszW));
    case PT_STRING8: return value->Value.lpszA;
    case PT_LONG: return std::to_string(value->Value.l);
    case PT_BOOLEAN: return value->Value.b ? "true" : "false";
    case PT_ERROR: return "error";
    case PT_BINARY: return "bytes " + std::to_string(value->Value.bin.cb);
    default: return "other";
  }
}

class ServerItemsTest : public ServerMessageTest {
 protected:
  std::string Read(VNMAPIMessage* message, ULONG tag) {
    SPropValue* value = Get(static_cast<IMessage*>(message), tag);
    const std::string shown = Shown(value);
    MAPIFreeBuffer(value);
    return shown;
  }
  // The computed value alone, outside rows; "cache" when no rule answers it.
  std::string Computed(VNMAPIMessage* message, ULONG tag) {
    MAPIPropValues out(1);
    const HRESULT answer = message->ItemData().ComputeProp(tag, &out, nullptr);
    if (answer != S_OK || out.Count() == 0) return "cache";
    return Shown(&out[0]);
  }
  // The computed value alone, as the contents table reads it while it builds rows.
  std::string ReadRow(VNMAPIMessage* message, ULONG tag) {
    MessageRowModeScope rows;
    MAPIPropValues out(1);
    const HRESULT answer = message->ItemData().ComputeProp(tag, &out, nullptr);
    if (answer != S_OK || out.Count() == 0) return "cache";
    return Shown(&out[0]);
  }
};

TEST_F(ServerItemsTest, DocumentsMailAndEventsAnswerTheirRules) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
  MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-140")};
  MessageRef contract{LoadMessage(ServerFolder(u"Collection-26"), u"Contract-117")};
  const std::string url = "https://dms.halvik.example/vncgi/vn.py/Collection-13[Document-100]";
  const std::string key = "VNCMSG:HTTPS://DMS.HALVIK.EXAMPLE/VNCGI/VN.PY/COLLECTION-13[DOCUMENT-100]";
  struct Row {
    VNMAPIMessage* message;
    ULONG tag;
    std::string normal;
    std::string row;
  } rows[] = {
      {document.p, PR_SUBJECT_W, "Employee handbook", "Employee handbook"},
      {document.p, PR_SENDER_NAME_W, "Ana Ruiz (User-2)", "Ana Ruiz (User-2)"},
      {document.p, PR_MESSAGE_FLAGS, "19", "19"},  // read, unmodified, attachment
      {document.p, PR_HASATTACH, "true", "true"},
      {document.p, PR_SENDER_EMAIL_ADDRESS_W, url, url},
      {document.p, PR_SENDER_ENTRYID, "bytes " + std::to_string(key.size() * 2), "bytes " + std::to_string(key.size() * 2)},
      {document.p, PR_CONVERSATION_TOPIC_W, "EMPLOYEE HANDBOOK", "EMPLOYEE HANDBOOK"},
      {document.p, PR_DISPLAY_TO_W, "Policies", "Policies"},
      {document.p, PR_IMPORTANCE, "1", "1"},
      // The signed mail's one attachment shows no paperclip; its client data says so.
      {mail.p, PR_SUBJECT_W, "Signed: cleaning contract draft", "Signed: cleaning contract draft"},
      {mail.p, PR_MESSAGE_FLAGS, "19", "19"},
      {mail.p, PR_HASATTACH, "false", "false"},
      {mail.p, 0x8514000B, "true", "true"},
      {mail.p, PR_IMPORTANCE, "2", "2"},
      {mail.p, PR_SENDER_NAME_W, "Marta Nuñez-Østergaard", "Marta Nuñez-Østergaard"},
      {mail.p, PR_DISPLAY_TO_W, "Jonas Berg", "Jonas Berg"},
      {mail.p, 0x85100003, "error", "error"},  // a named tag the mail's list holds but its record lacks
      // A document of a custom class lists no attachment: no paperclip, no attachment bit.
      {contract.p, PR_HASATTACH, "false", "false"},
      {contract.p, PR_MESSAGE_FLAGS, "3", "3"},
      {event.p, PR_MESSAGE_FLAGS, "3", "3"},
      {event.p, PR_SENDER_NAME_W, "Ana Ruiz (User-2) c/o Vantorial Calendar 'Team calendar'",
       "Ana Ruiz (User-2) c/o Vantorial Calendar 'Team calendar'"},
      {event.p, 0x8215000B, "false", "false"},  // a timed event
      {event.p, 0x82050003, "1", "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.tag << " of " << row.message->GetServerHandle());
    EXPECT_EQ(Read(row.message, row.tag), row.normal);
    EXPECT_EQ(ReadRow(row.message, row.tag), row.row);
  }
  // Each paperclip is the attachment table's: the document's content, none for the contract.
  for (const auto& [message, attachments] : {std::pair{document.p, 1u}, std::pair{contract.p, 0u}}) {
    IMAPITable* table = nullptr;
    ASSERT_EQ(static_cast<IMessage*>(message)->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
    ULONG count = 99;
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, attachments) << message->GetServerHandle();
    table->Release();
  }
  std::u16string searchKey;
  ASSERT_EQ(document->ItemData().GetSearchKeyText(searchKey), S_OK);
  EXPECT_EQ(AnsiOfWide(searchKey), key);
}

// In the wastebasket a server item answers only its flags word, its status and the paperclip
// (every document, otherwise the flags word's attachment bit); everything else comes from its
// cache entry, as the rules for live server items no longer apply there.
TEST_F(ServerItemsTest, TheWastebasketAnswersFlagsStatusAndAttachmentAlone) {
  const SpecialFolderMaps::Entry* wasteEntry = nullptr;
  ASSERT_EQ(logged_.Object()->SpecialFolders().FindByTag(PR_IPM_WASTEBASKET_ENTRYID, &wasteEntry), S_OK);
  VNMAPIFolder* waste = nullptr;
  ASSERT_EQ(logged_.Object()->OpenSpecialFolderEntry(*wasteEntry, &waste), S_OK);
  folders_.push_back(waste);
  ASSERT_EQ(waste->GetKind(), kFolderKindWastebasket);

  struct Kind {
    const char16_t* container;
    const char16_t* handle;
    const char* flags;
    const char* paperclip;  // in the wastebasket
  } kinds[] = {
      {u"Collection-13", u"Document-100", "19", "true"},  // every document
      // The flags word's bit, which the signed mail's own folder overrides by its client data.
      {u"Collection-26", u"MailMessage-170", "19", "true"},
      {u"Calendar-21", u"Event-140", "3", "false"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(AnsiOfWide(kind.handle));
    MessageRef live{LoadMessage(ServerFolder(kind.container), kind.handle)};
    MessageRef deleted{LoadMessage(waste, kind.handle)};
    EXPECT_EQ(Computed(deleted.p, PR_MESSAGE_FLAGS), kind.flags);
    EXPECT_EQ(Computed(deleted.p, PR_HASATTACH), kind.paperclip);
    EXPECT_NE(Computed(deleted.p, PR_MSG_STATUS), "cache");
    EXPECT_EQ(Computed(deleted.p, PR_MSG_STATUS), Computed(live.p, PR_MSG_STATUS));
    // The rules of live items answer these; the wastebasket leaves them to the cache.
    for (const ULONG tag : {PR_SUBJECT_W, PR_SENDER_NAME_W, PR_IMPORTANCE}) {
      EXPECT_NE(Computed(live.p, tag), "cache") << std::hex << tag;
      EXPECT_EQ(Computed(deleted.p, tag), "cache") << std::hex << tag;
    }
  }
}

TEST_F(ServerItemsTest, SizesComeFromTheServerOrTheCache) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  IItemObj* item = OpenItem(u"Document-100");
  LONG size = 0;
  item->GetSize(&size);
  item->Release();
  EXPECT_GT(size, 0);
  EXPECT_EQ(Read(document.p, PR_MESSAGE_SIZE), std::to_string(size));
  EXPECT_EQ(ReadRow(document.p, PR_MESSAGE_SIZE), std::to_string(size));
  // A document of unknown size: the row has none to show.
  MessageRef unsized{LoadMessage(ServerFolder(u"Collection-26"), u"Document-175")};
  if (unsized->ItemData().GetContentLength() == -1) {
    EXPECT_EQ(ReadRow(unsized.p, PR_MESSAGE_SIZE), "error");
  }
}

// A new version on the server, then the refresh a contents table runs for the changed row:
// the message, the record kept in the folder's directory and a message read from that record
// again (a new table's row, the message opened again) all give the new version's size.
TEST_F(ServerItemsTest, ARefreshAfterANewVersionStoresTheNewSize) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  MessageRef document{LoadMessage(policies, u"Document-100")};
  const std::string before = Read(document.p, PR_MESSAGE_SIZE);

  const std::string content(1234, 'v');
  IItemObj* checkin = OpenItem(u"Document-100");
  ASSERT_NE(checkin, nullptr);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write(content.data(), static_cast<ULONG>(content.size()), nullptr), S_OK);
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = stream;
  EXPECT_EQ(checkin->SetContent(value), S_OK);
  LONG status = -1;
  EXPECT_EQ(checkin->Update(&status), S_OK);
  EXPECT_EQ(status, 0);
  stream->Release();
  checkin->Release();
  ASSERT_NE(before, "1234") << "the sample's size differs from the new version's";

  IItemObj* fresh = OpenItem(u"Document-100");
  ASSERT_NE(fresh, nullptr);
  MAPIDirectory* directory = MessageDirectory(policies);
  EXPECT_TRUE(SUCCEEDED(document->RefreshHeaderFromItem(fresh, directory)));
  fresh->Release();
  EXPECT_EQ(Read(document.p, PR_MESSAGE_SIZE), "1234");

  MAPIEntry* entry = nullptr;
  ASSERT_EQ(directory->FindEntry(document->EntryIdBytes(), &entry), S_OK);
  const BYTE* record = entry->GetItemRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(item_record::ReadI32(record + item_record::kContentSizeOffset), 1234) << "the stored record's header";
  int32_t entrySize = 0;
  EXPECT_EQ(ItemPropRecord::GetIntById(record, kItemPropContentLength, &entrySize), S_OK);
  EXPECT_EQ(entrySize, 1234) << "the size entry, from which a later edit sets the header";
  MessageRef reread{new VNMAPIMessage(policies)};
  EXPECT_EQ(reread->ItemData().LoadFromPropRecord(record), S_OK);
  EXPECT_EQ(reread->ItemData().GetContentLength(), 1234) << "a message read from the stored record";
  entry->Release();
}

TEST_F(ServerItemsTest, StoredMailDocumentsReadTheirHeaderFromTheServersValuesInRows) {
  // The server's values are read only while documents are not shown as plain items.
  auto options = std::make_shared<VNOptionSet>(*CurrentOptions());
  options->OptionWord3 &= ~kOptions3ServerItemsAsViews;
  PublishOptions(options);
  MessageRef stored{LoadMessage(ServerFolder(u"Collection-26"), u"Document-172")};
  EXPECT_EQ(stored->GetStateFlags() & (kMsgServerDocument | kMsgStoredMailFile), kMsgServerDocument | kMsgStoredMailFile);
  EXPECT_EQ(ReadRow(stored.p, PR_SENDER_NAME_W), "Vienna Clean GmbH <office@viennaclean.example>");
  EXPECT_EQ(ReadRow(stored.p, PR_DISPLAY_CC_W), "Jonas Berg <jonas.berg@halvik.example>; Ana Ruiz <ana.ruiz@halvik.example>");
  MessageRef task{LoadMessage(ServerFolder(u"Collection-26"), u"Document-173")};
  EXPECT_EQ(ReadRow(task.p, 0x85520003), std::to_string(0x1E666));
  EXPECT_EQ(ReadRow(task.p, PROP_TAG(PT_LONG, 0x8101)), "1");
}

// A mail kept as a document gives what the message asks for from its message file, which is
// downloaded into the cache once and read again from there.
TEST_F(ServerItemsTest, AStoredMailDocumentReadsItsMessageFileDownloadedOnce) {
  MessageRef stored{LoadMessage(ServerFolder(u"Collection-26"), u"Document-172")};
  const auto downloads = [] {
    size_t count = 0;
    for (const auto& request : vnclient::sim::ItemRequests())
      count += request.call == "FetchContent" && request.handle == "Document-172";
    return count;
  };
  vnclient::sim::ClearItemRequests();
  EXPECT_EQ(Read(stored.p, PR_SUBJECT_W), "RE: Window cleaning offer");
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(Read(stored.p, PR_SENDER_NAME_W), "Vienna Clean GmbH");
  EXPECT_EQ(Read(stored.p, PR_DISPLAY_CC_W), "Jonas Berg; Ana Ruiz");
  EXPECT_EQ(downloads(), 1u) << "the file in the cache is read again";
}

// A value the record lacks is queued and fetched from the server; its text becomes the value
// as the record's would have: a person's name without the address, a list's names joined.
TEST_F(ServerItemsTest, FetchedTextsAreReadWithTheLookupsOption) {
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
  MessageContentLoader loader(mail.p, nullptr);  // no record: every lookup is queued
  const struct {
    ULONG tag;
    const WCHAR* name;
    ULONG option;
    std::string value;
  } cases[] = {
      {PR_SENDER_NAME_W, u"from", kRecordOptionPerson, "Marta Nuñez-Østergaard"},
      {PR_SENDER_EMAIL_ADDRESS_W, u"from", kRecordOptionPlain, "Marta Nuñez-Østergaard <marta.nunez@halvik.example>"},
      {PR_DISPLAY_TO_W, u"to", kRecordOptionRecipients, "Jonas Berg"},
  };
  for (const auto& c : cases) {
    MAPIPropValues queued(1);
    bool pending = false;
    ASSERT_EQ(loader.GetProp(c.tag, c.name, queued, c.option, &pending), S_OK);
    EXPECT_TRUE(pending);
  }
  bool httpFailure = false;
  ASSERT_EQ(loader.LoadProps(&httpFailure), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag);
    MAPIPropValues loaded(1);
    ASSERT_EQ(loader.GetProp(c.tag, c.name, loaded, c.option, nullptr), S_OK);
    EXPECT_EQ(Shown(&loaded[0]), c.value);
  }
}

// An event's schedule is the server's local date with start and end minutes, its repeat
// code and its reminder attributes; the record holds the GMT times Outlook reads.
TEST_F(ServerItemsTest, EventsTakeTheirScheduleFromTheServersCalendarFields) {
  TIME_ZONE_INFORMATION oneHourEast{};
  oneHourEast.Bias = -60;
  vnp::testing::SetTimeZone(oneHourEast);
  struct ZoneBack {
    ~ZoneBack() { vnp::testing::UseHostTimeZone(); }
  } zoneBack;
  auto utc = [](const FILETIME& time) {
    SYSTEMTIME t{};
    if ((time.dwLowDateTime | time.dwHighDateTime) == 0 || !FileTimeToSystemTime(&time, &t)) return std::string("none");
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return std::string(text);
  };
  auto timeOf = [&](VNMAPIMessage* message, ULONG tag) {
    SPropValue* value = Get(static_cast<IMessage*>(message), tag);
    const std::string shown = value && PROP_TYPE(value->ulPropTag) == PT_SYSTIME ? utc(value->Value.ft) : "none";
    MAPIFreeBuffer(value);
    return shown;
  };
  struct Case {
    const char16_t* handle;
    bool timed;
    const char* start;
    const char* end;
    LONG duration;
    LONG recurrenceType;
    bool reminderSet;
    const char* reminderTime;
  } cases[] = {
      // 1 May, all day: from the user's midnight to the next.
      {u"Event-141", false, "2024-04-30T23:00", "2024-05-01T23:00", 0, 0, false, "none"},
      // Weekly ("2"), 08:00 to 08:30 at the user's, reminded 15 minutes before.
      {u"Event-142", true, "2024-01-15T07:00", "2024-01-15T07:30", 30, 2, true, "2024-01-15T06:45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8Of(c.handle));
    MessageRef event{LoadMessage(ServerFolder(u"Calendar-21"), c.handle)};
    const CalendarEventRecord* record = event->ItemData().Calendar();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->timed != 0, c.timed);
    EXPECT_EQ(timeOf(event.p, 0x820D0040), c.start);
    EXPECT_EQ(timeOf(event.p, 0x820E0040), c.end);
    EXPECT_EQ(record->duration, c.duration);
    EXPECT_EQ(record->recurrenceType, c.recurrenceType);
    EXPECT_EQ(record->reminderMinutes, 15);
    EXPECT_EQ(record->reminderSet != 0, c.reminderSet);
    EXPECT_EQ(utc(record->reminderTime), c.reminderTime);
    // Outlook's all-day flag and start read the record.
    EXPECT_EQ(Read(event.p, 0x8215000B), c.timed ? "false" : "true");
  }
}

TEST_F(ServerItemsTest, LinksTakeTheirSenderFromTheClientData) {
  MessageRef link{LoadMessage(ServerFolder(u"Collection-26"), u"URL-174")};
  EXPECT_EQ(Read(link.p, PR_SENDER_NAME_W), "Facility team");
}

TEST_F(ServerItemsTest, DocumentLockAndItemCommand) {
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-26"), u"MailMessage-170")};
  EXPECT_EQ(mail->SetLock(kLockModeLock), E_NOTIMPL);
  EXPECT_EQ(mail->RunItemCommand(), E_INVALIDARG);

  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  // The server knows no item command of documents.
  EXPECT_EQ(document->RunItemCommand(), E_NOTIMPL);
  ASSERT_EQ(document->SetLock(kLockModeLock), S_OK);
  IItemObj* item = OpenItem(u"Document-100");
  LONG locked = 0;
  item->GetLockState(&locked);
  item->Release();
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(document->SetLock(kLockModeUnlock), S_OK);
}

TEST_F(ServerItemsTest, TheLockQuestionShowsTheStateAndCancelChangesNothing) {
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  auto script = std::make_shared<vnp::testing::ScriptedUiResponder>();
  auto previous = vnp::testing::InstallUiResponder(script);
  script->AnswerNextBox(IDCANCEL);
  EXPECT_EQ(document->SetLock(kLockModeToggle | kLockModeAsk), MAPI_E_USER_CANCEL);
  script->AnswerNextBox(IDYES);
  EXPECT_EQ(document->SetLock(kLockModeToggle | kLockModeAsk), S_OK);
  script->AnswerNextBox(IDNO);
  EXPECT_EQ(document->SetLock(kLockModeToggle | kLockModeAsk), S_OK);
  vnp::testing::InstallUiResponder(previous);
  const auto boxes = script->Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, u"Vantorial");
  EXPECT_EQ(boxes[0].text,
            u"Choose Yes to lock the document. Choose No to unlock.\n\nDocument: Employee handbook\n\nCurrent Status: Not Locked");
  // Cancel locked nothing; Yes did, and the next question says by whom.
  EXPECT_NE(boxes[2].text.find(u"Current Status: Locked by "), std::u16string::npos);
  EXPECT_EQ(boxes[1].text.find(u"Locked by"), std::u16string::npos);
}

}  // namespace
}  // namespace vntest
