// Messages of server folders with the local cache in memory (the default) while no
// contents table of their folder is open: a message written and released opens again by
// its entry identifier, and a new message written and saved reaches the server.
#include "message_save_fixture.h"

#include <string>
#include <vector>

#include "held_views.h"
#include "tests/common/public_string_names.h"

namespace {

using rttest::Ref;
using namespace savetest;

using Bytes = std::vector<BYTE>;


// Outlook's write of a whole text into a message's property stream.
HRESULT WriteTextStream(IMAPIProp* object, ULONG tag, const std::u16string& text) {
  Ref<IStream> stream;
  HRESULT hr = object->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<LPUNKNOWN*>(stream.out()));
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(char16_t)), &written);
  if (FAILED(hr)) return hr;
  return stream->Commit(STGC_DEFAULT);
}

class MessageMemoryReopenTest : public MessageSaveTest {
 protected:
  // The workspace "Projects" and its calendar are listed under the subtree.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
  void TearDown() override {
    calendar_.reset();
    MessageSaveTest::TearDown();
  }
  // The entry identifier of the row with the subject in the folder; the contents table the
  // identifier is read from is released before this returns.
  static Bytes RowIdBySubject(IMAPIFolder* folder, const std::u16string& subject) {
    storetest::HeldViews views;
    const Bytes id = views.RowId(folder, subject);
    views.Release();
    return id;
  }
  void OpenTeamCalendar() {
    const Bytes projects = ChildId(subtree_.p, u"Projects (Vantorial Workspace)");
    Ref<IMAPIFolder> workspace;
    OpenById(store_.p, projects, workspace);
    OpenById(store_.p, ChildId(workspace.p, u"Team calendar (Vantorial Calendar)"), calendar_);
  }
  HRESULT OpenMessage(const Bytes& id, ULONG flags, Ref<IMessage>& message) {
    if (id.empty()) return E_INVALIDARG;
    ULONG type = 0;
    return store_->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, flags, &type,
                             message.out_unknown());
  }

  Ref<IMAPIFolder> calendar_;
};

// Every kind of write Outlook makes on an opened server message, with and without a save:
// the released message opens again by its identifier and keeps its own values.
TEST_F(MessageMemoryReopenTest, AWrittenMessageOpensAgainByItsEntryIdentifier) {
  OpenTeamCalendar();
  ASSERT_NE(calendar_.p, nullptr);
  const Bytes event = RowIdBySubject(calendar_.p, u"Budget review");
  const Bytes document = RowIdBySubject(policies_.p, u"Employee handbook");
  ASSERT_FALSE(event.empty());
  ASSERT_FALSE(document.empty());
  enum class Write { kNamed, kBody, kBodyStream, kRefusedOnDocument };
  struct Case {
    const char* name;
    const Bytes* id;
    const char16_t* subject;
    Write write;
    bool save;
  } cases[] = {
      {"event, named property, unsaved", &event, u"Budget review", Write::kNamed, false},
      {"event, named property, saved", &event, u"Budget review", Write::kNamed, true},
      {"event, body, unsaved", &event, u"Budget review", Write::kBody, false},
      {"event, body stream, saved", &event, u"Budget review", Write::kBodyStream, true},
      {"document, refused write", &document, u"Employee handbook", Write::kRefusedOnDocument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Ref<IMessage> message;
      ASSERT_EQ(OpenMessage(*c.id, MAPI_MODIFY, message), S_OK);
      switch (c.write) {
        case Write::kNamed: {
          const ULONG tag = vntest::PublicStringTag(message.p, u"Review state", MAPI_CREATE);
          ASSERT_NE(tag, 0u);
          EXPECT_EQ(SetText(message.p, tag, u"approved"), S_OK);
          break;
        }
        case Write::kBody:
          EXPECT_EQ(SetText(message.p, PR_BODY_W, u"Agenda: the budget"), S_OK);
          break;
        case Write::kBodyStream:
          EXPECT_EQ(WriteTextStream(message.p, PR_BODY_W, u"Agenda: the budget, streamed"), S_OK);
          break;
        case Write::kRefusedOnDocument:
          EXPECT_EQ(SetText(message.p, PR_SUBJECT_W, u"Not mine to change"), E_ACCESSDENIED);
          break;
      }
      if (c.save) {
        vnclient::sim::ClearStoreRecords();
        EXPECT_EQ(message->SaveChanges(0), S_OK);
        // A body saved updates the server's event once, and one written by stream travels with
        // it. A named property alone is no change of the server's event: it stays in the cache.
        const auto updates = RecordsOf("Update");
        if (c.write == Write::kNamed) {
          EXPECT_TRUE(updates.empty());
        } else {
          ASSERT_EQ(updates.size(), 1u);
          EXPECT_TRUE(updates[0].succeeded);
          if (c.write == Write::kBodyStream) {
            // A plain body reaches the server as escaped preformatted HTML.
            EXPECT_EQ(updates[0].body, "<SPAN STYLE=\"white-space:pre-wrap\">Agenda: the budget, streamed</SPAN>");
          }
        }
      }
    }
    // Read-only first: a read-only message that cannot bind to its entry drops the entry.
    for (const ULONG flags : {ULONG{0}, ULONG{MAPI_BEST_ACCESS}, ULONG{0}}) {
      Ref<IMessage> reopened;
      ASSERT_EQ(OpenMessage(*c.id, flags, reopened), S_OK) << "open flags " << flags;
      EXPECT_EQ(vntest::TextOf(reopened.p, PR_SUBJECT_W), c.subject);
      EXPECT_EQ(EntryIdOf(reopened.p), *c.id);
    }
  }
}

// The value written and saved is the one read after the message opened again.
TEST_F(MessageMemoryReopenTest, ASavedNamedPropertyIsReadAfterTheReopen) {
  OpenTeamCalendar();
  ASSERT_NE(calendar_.p, nullptr);
  const Bytes event = RowIdBySubject(calendar_.p, u"Budget review");
  ULONG tag = 0;
  {
    Ref<IMessage> message;
    ASSERT_EQ(OpenMessage(event, MAPI_MODIFY, message), S_OK);
    tag = vntest::PublicStringTag(message.p, u"Review state", MAPI_CREATE);
    ASSERT_NE(tag, 0u);
    ASSERT_EQ(SetText(message.p, tag, u"approved by legal"), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ref<IMessage> reopened;
  ASSERT_EQ(OpenMessage(event, MAPI_BEST_ACCESS, reopened), S_OK);
  EXPECT_EQ(vntest::PublicStringTag(reopened.p, u"Review state", 0), tag);
  EXPECT_EQ(vntest::TextOf(reopened.p, tag), u"approved by legal");
}

// Outlook's read of a whole text property through its stream, as an inspector reads a body.
std::u16string ReadTextStream(IMAPIProp* object, ULONG tag) {
  Ref<IStream> stream;
  if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(stream.out()))))
    return u"<none>";
  std::u16string text;
  char16_t buffer[256];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0)
    text.append(buffer, read / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// New times of an event the server has reach it, whether the calendar's list holds the
// event's row or not: the whole event moves by an hour and keeps its length.
TEST_F(MessageMemoryReopenTest, AnExistingEventsNewTimesReachTheServer) {
  constexpr ULONG kStartTag = 0x820D0040;
  constexpr ULONG kEndTag = 0x820E0040;
  constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
  OpenTeamCalendar();
  ASSERT_NE(calendar_.p, nullptr);
  for (const bool listHeld : {true, false}) {
    SCOPED_TRACE(listHeld ? "list held" : "list closed");
    storetest::HeldViews list;
    const Bytes event = list.RowId(calendar_.p, u"Budget review");
    ASSERT_FALSE(event.empty());
    if (!listHeld) list.Release();
    Ref<IMessage> message;
    ASSERT_EQ(OpenMessage(event, MAPI_MODIFY, message), S_OK);
    SPropTagArray* asked = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewSPropTagArray(2), reinterpret_cast<LPVOID*>(&asked)), S_OK);
    asked->cValues = 2;
    asked->aulPropTag[0] = kStartTag;
    asked->aulPropTag[1] = kEndTag;
    ULONG count = 0;
    LPSPropValue times = nullptr;
    ASSERT_EQ(message->GetProps(asked, 0, &count, &times), S_OK);
    MAPIFreeBuffer(asked);
    ASSERT_EQ(count, 2u);
    auto ticks = [](const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    const long minutes = static_cast<long>((ticks(times[1].Value.ft) - ticks(times[0].Value.ft)) / kTicksPerMinute);
    for (ULONG i = 0; i < 2; ++i) {
      const ULONGLONG later = ticks(times[i].Value.ft) + 60 * kTicksPerMinute;
      times[i].Value.ft = {static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
    }
    ASSERT_EQ(message->SetProps(2, times, nullptr), S_OK);
    MAPIFreeBuffer(times);
    vnclient::sim::ClearStoreRecords();
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const auto updates = RecordsOf("Update");
    ASSERT_EQ(updates.size(), 1u);
    const auto start = updates[0].properties.find("start");
    const auto end = updates[0].properties.find("end");
    ASSERT_NE(start, updates[0].properties.end());
    ASSERT_NE(end, updates[0].properties.end());
    EXPECT_EQ(std::stol(end->second) - std::stol(start->second), minutes);
  }
}

// An event's body written and saved is the body of the event opened again, read-only and
// writable, by value and by stream: the server's description and the stored one are the same.
// Outlook has read the old body first, or writes without reading it; the calendar's list is
// held open while the inspector works, or closed.
TEST_F(MessageMemoryReopenTest, ASavedEventBodyIsTheBodyOfTheReopenedEvent) {
  constexpr const char16_t* kOldBody = u"Q1 figures against the 2024 budget; bring the cleaning contract numbers.";
  OpenTeamCalendar();
  ASSERT_NE(calendar_.p, nullptr);
  enum class Write { kValue, kStream };
  struct Case {
    const char* name;
    Write write;
    bool readFirst;
    bool listHeld;
    const char16_t* body;
  } cases[] = {
      {"value, old body read first, list closed", Write::kValue, true, false, u"Agenda: the budget, first"},
      {"stream, old body read first, list held", Write::kStream, true, true, u"Agenda: the budget, second"},
      {"value, unread, list held", Write::kValue, false, true, u"Agenda: the budget, third"},
      {"stream, unread, list closed", Write::kStream, false, false, u"Agenda: the budget, fourth"},
  };
  std::u16string previous = kOldBody;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::HeldViews list;
    const Bytes event = list.RowId(calendar_.p, u"Budget review");
    ASSERT_FALSE(event.empty());
    if (!c.listHeld) list.Release();
    {
      Ref<IMessage> message;
      ASSERT_EQ(OpenMessage(event, MAPI_MODIFY, message), S_OK);
      if (c.readFirst) {
        EXPECT_EQ(vntest::TextOf(message.p, PR_BODY_W), previous);
      }
      if (c.write == Write::kValue) {
        ASSERT_EQ(SetText(message.p, PR_BODY_W, c.body), S_OK);
      } else {
        ASSERT_EQ(WriteTextStream(message.p, PR_BODY_W, c.body), S_OK);
      }
      EXPECT_EQ(vntest::TextOf(message.p, PR_BODY_W), c.body) << "the message shows what was written";
      vnclient::sim::ClearStoreRecords();
      ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
      EXPECT_EQ(vntest::TextOf(message.p, PR_BODY_W), c.body) << "and what was saved";
      const auto updates = RecordsOf("Update");
      ASSERT_EQ(updates.size(), 1u);
      const std::u16string sent(c.body);
      EXPECT_EQ(updates[0].body,
                "<SPAN STYLE=\"white-space:pre-wrap\">" + std::string(sent.begin(), sent.end()) + "</SPAN>")
          << "the server has the new body, as escaped preformatted HTML";
    }
    for (const ULONG flags : {ULONG{0}, ULONG{MAPI_BEST_ACCESS}}) {
      Ref<IMessage> reopened;
      ASSERT_EQ(OpenMessage(event, flags, reopened), S_OK) << "open flags " << flags;
      EXPECT_EQ(vntest::TextOf(reopened.p, PR_BODY_W), c.body) << "open flags " << flags;
      EXPECT_EQ(ReadTextStream(reopened.p, PR_BODY_W), c.body) << "open flags " << flags;
    }
    previous = c.body;
  }
}

// A note CreateMessage makes in "Policies", listed before, takes its subject and its body (as a
// value and as a stream) while no table of the folder is open; its save creates the server item with
// them, and the saved message opens again by its identifier.
TEST_F(MessageMemoryReopenTest, ANewMessageTakesItsBodyAndIsSavedWithNoTableOpen) {
  // Outlook has listed the folder a user makes a note in; the list is closed again before
  // the note is written.
  ASSERT_FALSE(RowIdBySubject(policies_.p, u"Employee handbook").empty());
  enum class Body { kValue, kStream };
  for (const Body body : {Body::kValue, Body::kStream}) {
    const std::u16string subject = body == Body::kValue ? u"Visitor policy" : u"Parking policy";
    SCOPED_TRACE(std::string(subject.begin(), subject.end()));
    vnclient::sim::ClearStoreRecords();
    Bytes id;
    const std::u16string text = subject + u": sign in at the desk";
    {
      Ref<IMessage> message;
      ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
      ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
      ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, subject.c_str()), S_OK);
      if (body == Body::kValue) {
        ASSERT_EQ(SetText(message.p, PR_BODY_W, text.c_str()), S_OK);
      } else {
        ASSERT_EQ(WriteTextStream(message.p, PR_BODY_W, text), S_OK);
      }
      EXPECT_EQ(vntest::TextOf(message.p, PR_BODY_W), text);
      ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
      id = EntryIdOf(message.p);
    }
    std::vector<vnclient::sim::StoreRecord> creates = RecordsOf("Create");
    for (const auto& record : RecordsOf("CreateWithContent")) creates.push_back(record);
    ASSERT_EQ(creates.size(), 1u) << "one server item made";
    EXPECT_TRUE(creates[0].succeeded);
    EXPECT_EQ(creates[0].title, std::string(subject.begin(), subject.end()));
    EXPECT_EQ(creates[0].body, std::string(text.begin(), text.end()));
    Ref<IMessage> reopened;
    ASSERT_EQ(OpenMessage(id, MAPI_BEST_ACCESS, reopened), S_OK);
    EXPECT_EQ(vntest::TextOf(reopened.p, PR_SUBJECT_W), subject);
    EXPECT_EQ(RowIdBySubject(policies_.p, subject), id) << "the folder lists it";
  }
}

// A note made and saved in "Policies" before anything listed its messages: the first listing,
// which loads the folder from the server, shows the note's server item once, under the entry
// the still-open message has.
TEST_F(MessageMemoryReopenTest, TheFirstListingKeepsTheEntryOfANoteSavedBeforeIt) {
  Ref<IMessage> message;
  ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
  ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Fire drill"), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const Bytes id = EntryIdOf(message.p);
  ASSERT_FALSE(id.empty());

  Ref<IMAPITable> contents;
  ASSERT_EQ(policies_->GetContentsTable(MAPI_UNICODE, contents.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_ENTRYID}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  std::vector<Bytes> ids;
  LPSRowSet rows = nullptr;
  ASSERT_EQ(contents->QueryRows(1000, 0, &rows), S_OK);
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[0].ulPropTag == PR_SUBJECT_W && std::u16string(values[0].Value.lpszW) == u"Fire drill" &&
        values[1].ulPropTag == PR_ENTRYID)
      ids.emplace_back(values[1].Value.bin.lpb, values[1].Value.bin.lpb + values[1].Value.bin.cb);
  }
  FreeProws(rows);
  ASSERT_EQ(ids.size(), 1u) << "one row for the note";
  EXPECT_EQ(ids[0], id) << "the row is the open message's entry";
  EXPECT_EQ(SubjectsOfRowsWithId(contents.p, id), std::vector<std::u16string>{u"Fire drill"});

  // The open message and its row stay one: a change saved through it reaches the same entry.
  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Fire drill at noon"), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  Ref<IMessage> reopened;
  ASSERT_EQ(OpenMessage(id, MAPI_BEST_ACCESS, reopened), S_OK);
  EXPECT_EQ(vntest::TextOf(reopened.p, PR_SUBJECT_W), u"Fire drill at noon");
}

}  // namespace
