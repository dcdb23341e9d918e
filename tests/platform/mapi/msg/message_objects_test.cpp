// Recipients, attachments, embedded messages and copies of messages on storage.
#include <cstring>

#include "tests/common/joined_text.h"
#include "msg_test_support.h"

namespace {

using vntest::Binary;
using vntest::Long;
using vntest::LongOf;
using vntest::MapiBuffer;
using vntest::MsgFixture;
using vntest::Ptr;
using vntest::Set;
using vntest::Text;
using vntest::Wide;

class MessageObjectsTest : public MsgFixture {
 protected:
  // Reopens the file for reading, with its attachment 0.
  void ReopenFirstAttachment(const std::u16string& path, Ptr<IStorage>& storage, Ptr<IMessage>& message,
                             Ptr<IAttach>& attach) {
    ASSERT_EQ(OpenFile(path, storage, message), S_OK);
    ASSERT_EQ(message->OpenAttach(0, nullptr, 0, &attach), S_OK);
  }
};

// Every row of a table, with the default columns.
struct Rows {
  LPSRowSet set = nullptr;
  ~Rows() { FreeProws(set); }
  const SPropValue* Find(ULONG row, ULONG tag) const {
    return PpropFindProp(set->aRow[row].lpProps, set->aRow[row].cValues, tag);
  }
};

void ReadAll(IMAPITable* table, Rows* rows) {
  ASSERT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows->set), S_OK);
}

void RecipientRows(IMessage* message, Rows* rows) {
  Ptr<IMAPITable> table;
  ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  ReadAll(table.get(), rows);
}

void AttachmentRows(IMessage* message, Rows* rows) {
  Ptr<IMAPITable> table;
  ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
  ReadAll(table.get(), rows);
}

// An address list of one entry per (name, type), as callers build them.
struct Recipients {
  std::vector<std::vector<SPropValue>> values;
  std::vector<BYTE> block;
  void Add(const char16_t* name, ULONG type, LONG rowId = -1) {
    std::vector<SPropValue> entry{Wide(PR_DISPLAY_NAME_W, name), Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type)),
                                  Wide(PR_EMAIL_ADDRESS_W, name), Wide(PR_ADDRTYPE_W, u"SMTP")};
    if (rowId >= 0) entry.push_back(Long(PR_ROWID, rowId));
    values.push_back(std::move(entry));
  }
  LPADRLIST List() {
    block.assign(CbNewADRLIST(static_cast<ULONG>(values.size())), 0);
    auto* list = reinterpret_cast<LPADRLIST>(block.data());
    list->cEntries = static_cast<ULONG>(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      list->aEntries[i].cValues = static_cast<ULONG>(values[i].size());
      list->aEntries[i].rgPropVals = values[i].data();
    }
    return list;
  }
};

size_t CountStorages(IStorage* storage, const std::u16string& prefix) {
  Ptr<IEnumSTATSTG> elements;
  EXPECT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
  size_t count = 0;
  STATSTG stat;
  ULONG fetched = 0;
  while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    if (stat.type == STGTY_STORAGE && std::u16string(stat.pwcsName).rfind(prefix, 0) == 0) ++count;
    CoTaskMemFree(stat.pwcsName);
  }
  return count;
}

TEST_F(MessageObjectsTest, RecipientsAddModifyRemoveByRowIdAndPersist) {
  const std::u16string path = folder_(u"recipients.msg");
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    Recipients add;
    add.Add(u"To One", MAPI_TO);
    add.Add(u"Cc Two", MAPI_CC);
    add.Add(u"Bcc Three", MAPI_BCC);
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, add.List()), S_OK);

    Recipients change;
    change.Add(u"Cc Changed", MAPI_CC, 1);
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_MODIFY, change.List()), S_OK);
    Recipients remove;
    remove.Add(u"ignored", MAPI_TO, 0);
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, remove.List()), S_OK);

    // Errors change nothing: an unknown row, a missing row id, two operations at once.
    Recipients unknown;
    unknown.Add(u"x", MAPI_TO, 9);
    EXPECT_EQ(message->ModifyRecipients(MODRECIP_MODIFY, unknown.List()), MAPI_E_NOT_FOUND);
    Recipients noRowId;
    noRowId.Add(u"x", MAPI_TO);
    EXPECT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, noRowId.List()), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD | MODRECIP_REMOVE, noRowId.List()), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(message->ModifyRecipients(0x100, noRowId.List()), MAPI_E_UNKNOWN_FLAGS);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(path, storage, message), S_OK);
  Rows rows;
  RecipientRows(message.get(), &rows);
  ASSERT_EQ(rows.set->cRows, 2u);
  EXPECT_EQ(rows.Find(0, PR_ROWID)->Value.l, 1);
  EXPECT_EQ(std::u16string(rows.Find(0, PR_DISPLAY_NAME_W)->Value.lpszW), u"Cc Changed");
  EXPECT_EQ(rows.Find(1, PR_ROWID)->Value.l, 2);
  EXPECT_EQ(rows.Find(1, PR_RECIPIENT_TYPE)->Value.l, static_cast<LONG>(MAPI_BCC));
  // The display lists follow the recipients saved.
  EXPECT_EQ(Text(message.get(), PR_DISPLAY_CC_W), u"Cc Changed");
  EXPECT_EQ(Text(message.get(), PR_DISPLAY_BCC_W), u"Bcc Three");
  EXPECT_EQ(Text(message.get(), PR_DISPLAY_TO_W), u"");
  // Storages are numbered by row id.
  Ptr<IStorage> second;
  EXPECT_EQ(storage->OpenStorage(u"__recip_version1.0_#00000002", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr,
                                 0, &second),
            S_OK);

  // Flags 0 replace the whole list; new rows get numbers never used before.
  Ptr<IStorage> writable;
  Ptr<IMessage> changed;
  second.Reset();
  message.Reset();
  storage.Reset();
  ASSERT_EQ(OpenFile(path, writable, changed, vntest::kOpenFileWriteMode), S_OK);
  Recipients replace;
  replace.Add(u"Only", MAPI_TO);
  ASSERT_EQ(changed->ModifyRecipients(0, replace.List()), S_OK);
  Rows after;
  RecipientRows(changed.get(), &after);
  ASSERT_EQ(after.set->cRows, 1u);
  EXPECT_EQ(after.Find(0, PR_ROWID)->Value.l, 3);
}

TEST_F(MessageObjectsTest, AttachmentsLiveInNumberedStoragesAndTheTable) {
  const std::u16string path = folder_(u"attachments.msg");
  const std::string data(70000, '\x5A');
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    for (int i = 0; i < 3; ++i) {
      Ptr<IAttach> attach;
      ULONG number = 99;
      ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
      EXPECT_EQ(number, static_cast<ULONG>(i));
      EXPECT_EQ(LongOf(attach.get(), PR_ATTACH_NUM), i);
      if (i == 1) continue;  // released unsaved: leaves nothing behind
      ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Wide(PR_ATTACH_LONG_FILENAME_W, u"a.bin"),
                                   Binary(PR_ATTACH_DATA_BIN, data)}),
                S_OK);
      EXPECT_EQ(Set(attach.get(), {Long(PR_ATTACH_NUM, 7)}), MAPI_E_COMPUTED);
      ASSERT_EQ(attach->SaveChanges(0), S_OK);
    }
    Rows rows;
    AttachmentRows(message.get(), &rows);
    ASSERT_EQ(rows.set->cRows, 2u);
    EXPECT_EQ(rows.Find(1, PR_ATTACH_NUM)->Value.l, 2);
    EXPECT_EQ(rows.Find(1, PR_ATTACH_DATA_BIN), nullptr);  // the data is read through the attachment
    EXPECT_GT(rows.Find(1, PR_ATTACH_SIZE)->Value.l, static_cast<LONG>(data.size()));
    ASSERT_EQ(message->DeleteAttach(0, 0, nullptr, 0), S_OK);
    EXPECT_EQ(message->DeleteAttach(0, 0, nullptr, 0), MAPI_E_NOT_FOUND);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    EXPECT_EQ(CountStorages(storage.get(), u"__attach_version1.0_#"), 1u);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(OpenFile(path, storage, message), S_OK);
  Ptr<IAttach> attach;
  EXPECT_EQ(message->OpenAttach(0, nullptr, 0, &attach), MAPI_E_NOT_FOUND);
  EXPECT_EQ(message->OpenAttach(2, &IID_IMessage, 0, &attach), MAPI_E_INTERFACE_NOT_SUPPORTED);
  ASSERT_EQ(message->OpenAttach(2, nullptr, 0, &attach), S_OK);
  EXPECT_EQ(vntest::Bytes(attach.get(), PR_ATTACH_DATA_BIN), data);
  EXPECT_EQ(Text(attach.get(), PR_ATTACH_LONG_FILENAME_W), u"a.bin");
  // A second opening of an open attachment is the same object.
  Ptr<IAttach> again;
  ASSERT_EQ(message->OpenAttach(2, nullptr, 0, &again), S_OK);
  EXPECT_EQ(again.get(), attach.get());
  Ptr<IStream> stream;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, stream.AsUnknownOut()), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, data.size());
}

TEST_F(MessageObjectsTest, AnAttachmentNotYetSavedLeavesTheSavedFileValid) {
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(CreateFile(folder_(u"pending.msg"), storage, message), S_OK);
  Ptr<IAttach> pending;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &pending), S_OK);
  ASSERT_EQ(Set(pending.get(), {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Binary(PR_ATTACH_DATA_BIN, "later")}), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  {
    Ptr<IMessage> reread;
    ASSERT_EQ(OpenOn(storage.get(), &reread), S_OK);
    EXPECT_EQ(CountStorages(storage.get(), u"__attach_version1.0_#"), 0u);
  }
  // Saved later, it takes its place.
  ASSERT_EQ(pending->SaveChanges(0), S_OK);
  ASSERT_EQ(message->SaveChanges(0), S_OK);
  pending.Reset();  // its storage is open exclusively while it lives
  Ptr<IMessage> reread;
  ASSERT_EQ(OpenOn(storage.get(), &reread), S_OK);
  Ptr<IAttach> attach;
  ASSERT_EQ(reread->OpenAttach(number, nullptr, 0, &attach), S_OK);
  EXPECT_EQ(vntest::Bytes(attach.get(), PR_ATTACH_DATA_BIN), "later");
}

TEST_F(MessageObjectsTest, EmbeddedMessagesNestAndReopen) {
  const std::u16string path = folder_(u"embedded.msg");
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"outer")}), S_OK);
    Ptr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG), Wide(PR_DISPLAY_NAME_W, u"inner")}), S_OK);
    Ptr<IMessage> inner;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   inner.AsUnknownOut()),
              S_OK);
    ASSERT_EQ(Set(inner.get(), {Wide(PR_SUBJECT_W, u"inner subject")}), S_OK);
    Recipients to;
    to.Add(u"Inner To", MAPI_TO);
    ASSERT_EQ(inner->ModifyRecipients(MODRECIP_ADD, to.List()), S_OK);
    // A third level: a file attached to the embedded message.
    Ptr<IAttach> deep;
    ASSERT_EQ(inner->CreateAttach(nullptr, 0, &number, &deep), S_OK);
    ASSERT_EQ(Set(deep.get(), {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Binary(PR_ATTACH_DATA_BIN, "deep")}), S_OK);
    ASSERT_EQ(deep->SaveChanges(0), S_OK);
    ASSERT_EQ(inner->SaveChanges(0), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  Ptr<IAttach> attach;
  ReopenFirstAttachment(path, storage, message, attach);
  Ptr<IMessage> inner;
  EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStream, 0, 0, inner.AsUnknownOut()),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, inner.AsUnknownOut()), S_OK);
  EXPECT_EQ(Text(inner.get(), PR_SUBJECT_W), u"inner subject");
  Rows recipients;
  RecipientRows(inner.get(), &recipients);
  ASSERT_EQ(recipients.set->cRows, 1u);
  Ptr<IAttach> deep;
  ASSERT_EQ(inner->OpenAttach(0, nullptr, 0, &deep), S_OK);
  EXPECT_EQ(vntest::Bytes(deep.get(), PR_ATTACH_DATA_BIN), "deep");
  // Opened for reading, the embedded message cannot be saved.
  EXPECT_EQ(inner->SaveChanges(0), MAPI_E_NO_ACCESS);
}

TEST_F(MessageObjectsTest, OleAttachmentStorageIsTheCallersOwn) {
  const std::u16string path = folder_(u"ole.msg");
  const CLSID oleClass = {0x0003000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    Ptr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_OLE)}), S_OK);
    Ptr<IStorage> object;
    EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, object.AsUnknownOut()), MAPI_E_NOT_FOUND);
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   object.AsUnknownOut()),
              S_OK);
    ASSERT_EQ(WriteClassStg(object.get(), oleClass), S_OK);
    Ptr<IStream> contents;
    ASSERT_EQ(object->CreateStream(u"CONTENTS", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &contents),
              S_OK);
    ASSERT_EQ(contents->Write("ole", 3, nullptr), S_OK);
    contents.Reset();
    ASSERT_EQ(object->Commit(STGC_DEFAULT), S_OK);
    object.Reset();
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  Ptr<IAttach> attach;
  ReopenFirstAttachment(path, storage, message, attach);
  Ptr<IStorage> object;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, object.AsUnknownOut()), S_OK);
  CLSID read{};
  ASSERT_EQ(ReadClassStg(object.get(), &read), S_OK);
  EXPECT_TRUE(IsEqualCLSID(read, oleClass));
}

// A message with every part, for the copy tests.
void FillSource(IMessage* message, ULONG* namedId) {
  static const GUID kSet = {0xABCDEF01, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  MAPINAMEID name{const_cast<LPGUID>(&kSet), MNID_STRING, {}};
  name.Kind.lpwstrName = const_cast<LPWSTR>(u"Tag");
  LPMAPINAMEID names[1] = {&name};
  // Take an id first so the named property does not land on the same id by chance.
  MAPINAMEID filler{const_cast<LPGUID>(&kSet), MNID_ID, {}};
  LPMAPINAMEID fillers[1] = {&filler};
  MapiBuffer<SPropTagArray> tags;
  ASSERT_EQ(message->GetIDsFromNames(1, fillers, MAPI_CREATE, tags.out()), S_OK);
  ASSERT_EQ(message->GetIDsFromNames(1, names, MAPI_CREATE, tags.out()), S_OK);
  *namedId = PROP_ID(tags.p->aulPropTag[0]);
  ASSERT_EQ(Set(message, {Wide(PR_SUBJECT_W, u"copied"), Wide(PR_BODY_W, u"body"), Long(PR_IMPORTANCE, 2),
                          Wide(PROP_TAG(PT_UNICODE, *namedId), u"named value")}),
            S_OK);
  Recipients to;
  to.Add(u"Someone", MAPI_TO);
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, to.List()), S_OK);
  Ptr<IAttach> attach;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG)}), S_OK);
  Ptr<IMessage> inner;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, inner.AsUnknownOut()),
            S_OK);
  ASSERT_EQ(Set(inner.get(), {Wide(PR_SUBJECT_W, u"inside")}), S_OK);
  ASSERT_EQ(inner->SaveChanges(0), S_OK);
  ASSERT_EQ(attach->SaveChanges(0), S_OK);
}

ULONG RecipientCount(IMessage* message) {
  Rows rows;
  RecipientRows(message, &rows);
  return rows.set == nullptr ? 0 : rows.set->cRows;
}
ULONG AttachmentCount(IMessage* message) {
  Rows rows;
  AttachmentRows(message, &rows);
  return rows.set == nullptr ? 0 : rows.set->cRows;
}

TEST_F(MessageObjectsTest, CopyToCarriesPropertiesNamesRecipientsAndAttachments) {
  Ptr<IStorage> sourceStorage, targetStorage;
  Ptr<IMessage> source, target;
  ASSERT_EQ(CreateFile(folder_(u"source.msg"), sourceStorage, source), S_OK);
  ASSERT_EQ(CreateFile(folder_(u"target.msg"), targetStorage, target), S_OK);
  ULONG namedId = 0;
  FillSource(source.get(), &namedId);
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.get(), 0, &problems), S_OK);
  MAPIFreeBuffer(problems);
  EXPECT_EQ(Text(target.get(), PR_SUBJECT_W), u"copied");
  // The target maps the name to its own id.
  static const GUID kSet = {0xABCDEF01, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  MAPINAMEID name{const_cast<LPGUID>(&kSet), MNID_STRING, {}};
  name.Kind.lpwstrName = const_cast<LPWSTR>(u"Tag");
  LPMAPINAMEID names[1] = {&name};
  MapiBuffer<SPropTagArray> tags;
  ASSERT_EQ(target->GetIDsFromNames(1, names, 0, tags.out()), S_OK);
  EXPECT_NE(PROP_ID(tags.p->aulPropTag[0]), namedId);
  EXPECT_EQ(Text(target.get(), PROP_TAG(PT_UNICODE, PROP_ID(tags.p->aulPropTag[0]))), u"named value");
  EXPECT_EQ(RecipientCount(target.get()), 1u);
  ASSERT_EQ(AttachmentCount(target.get()), 1u);
  Ptr<IAttach> attach;
  ASSERT_EQ(target->OpenAttach(0, nullptr, 0, &attach), S_OK);
  Ptr<IMessage> inner;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, inner.AsUnknownOut()), S_OK);
  EXPECT_EQ(Text(inner.get(), PR_SUBJECT_W), u"inside");
  // Onto itself: refused.
  EXPECT_EQ(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, source.get(), 0, nullptr),
            MAPI_E_NO_ACCESS);
}

struct ExclusionCase {
  const char* name;
  std::vector<ULONG> excludedTags;
  std::vector<IID> excludedIids;
  bool subject, recipients, attachments, embedded;
};

TEST_F(MessageObjectsTest, CopyToLeavesOutWhatIsExcluded) {
  const ExclusionCase cases[] = {
      {"subject", {PR_SUBJECT_W}, {}, false, true, true, true},
      {"recipients", {PR_MESSAGE_RECIPIENTS}, {}, true, false, true, true},
      {"attachments", {PR_MESSAGE_ATTACHMENTS}, {}, true, true, false, false},
      {"embedded messages", {}, {IID_IMessage}, true, true, true, false},
  };
  int round = 0;
  for (const ExclusionCase& test : cases) {
    SCOPED_TRACE(test.name);
    Ptr<IStorage> sourceStorage, targetStorage;
    Ptr<IMessage> source, target;
    ASSERT_EQ(CreateFile(folder_(vntest::JoinedText(u"s", std::u16string(1, u'a' + round))), sourceStorage, source), S_OK);
    ASSERT_EQ(CreateFile(folder_(vntest::JoinedText(u"t", std::u16string(1, u'a' + round++))), targetStorage, target), S_OK);
    ULONG namedId = 0;
    FillSource(source.get(), &namedId);
    std::vector<BYTE> block(CbNewSPropTagArray(static_cast<ULONG>(test.excludedTags.size())));
    auto* excluded = reinterpret_cast<LPSPropTagArray>(block.data());
    excluded->cValues = static_cast<ULONG>(test.excludedTags.size());
    std::copy(test.excludedTags.begin(), test.excludedTags.end(), excluded->aulPropTag);
    ASSERT_EQ(source->CopyTo(static_cast<ULONG>(test.excludedIids.size()), test.excludedIids.data(), excluded, 0, nullptr,
                             &IID_IMessage, target.get(), 0, nullptr),
              S_OK);
    EXPECT_EQ(Text(target.get(), PR_SUBJECT_W) == u"copied", test.subject);
    EXPECT_EQ(RecipientCount(target.get()) == 1, test.recipients);
    EXPECT_EQ(AttachmentCount(target.get()) == 1, test.attachments);
    if (test.attachments) {
      Ptr<IAttach> attach;
      ASSERT_EQ(target->OpenAttach(0, nullptr, 0, &attach), S_OK);
      Ptr<IMessage> inner;
      EXPECT_EQ(SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, inner.AsUnknownOut())),
                test.embedded);
    }
  }
}

TEST_F(MessageObjectsTest, CopyPropsWithNoReplaceAndMove) {
  Ptr<IStorage> sourceStorage, targetStorage;
  Ptr<IMessage> source, target;
  ASSERT_EQ(CreateFile(folder_(u"ps.msg"), sourceStorage, source), S_OK);
  ASSERT_EQ(CreateFile(folder_(u"pt.msg"), targetStorage, target), S_OK);
  ASSERT_EQ(Set(source.get(), {Wide(PR_SUBJECT_W, u"from source"), Wide(PR_BODY_W, u"source body"),
                               Long(PR_IMPORTANCE, 2)}),
            S_OK);
  ASSERT_EQ(Set(target.get(), {Wide(PR_SUBJECT_W, u"kept")}), S_OK);
  SizedSPropTagArray(2, include) = {2, {PR_SUBJECT_W, PR_BODY_W}};
  ASSERT_EQ(source->CopyProps(reinterpret_cast<LPSPropTagArray>(&include), 0, nullptr, &IID_IMessage, target.get(),
                              MAPI_NOREPLACE | MAPI_MOVE, nullptr),
            S_OK);
  EXPECT_EQ(Text(target.get(), PR_SUBJECT_W), u"kept");
  EXPECT_EQ(Text(target.get(), PR_BODY_W), u"source body");
  EXPECT_EQ(LongOf(target.get(), PR_IMPORTANCE), -1);  // not listed
  EXPECT_EQ(Text(source.get(), PR_BODY_W), u"<missing>");  // moved
  EXPECT_EQ(LongOf(source.get(), PR_IMPORTANCE), 2);
  EXPECT_EQ(source->CopyProps(nullptr, 0, nullptr, &IID_IMessage, target.get(), 0, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(source->CopyProps(reinterpret_cast<LPSPropTagArray>(&include), 0, nullptr, &IID_IMessage, target.get(),
                              0x100, nullptr),
            MAPI_E_UNKNOWN_FLAGS);
}

TEST_F(MessageObjectsTest, ReadFlagAndSubmit) {
  Ptr<IStorage> storage;
  Ptr<IMessage> message;
  ASSERT_EQ(CreateFile(folder_(u"read.msg"), storage, message), S_OK);
  ASSERT_EQ(Set(message.get(), {Long(PR_MESSAGE_FLAGS, MSGFLAG_UNSENT | MSGFLAG_RN_PENDING)}), S_OK);
  ASSERT_EQ(message->SetReadFlag(0), S_OK);
  EXPECT_EQ(LongOf(message.get(), PR_MESSAGE_FLAGS), static_cast<LONG>(MSGFLAG_UNSENT | MSGFLAG_RN_PENDING | MSGFLAG_READ));
  ASSERT_EQ(message->SetReadFlag(CLEAR_READ_FLAG | CLEAR_RN_PENDING), S_OK);
  EXPECT_EQ(LongOf(message.get(), PR_MESSAGE_FLAGS), static_cast<LONG>(MSGFLAG_UNSENT));
  EXPECT_EQ(message->SetReadFlag(SUPPRESS_RECEIPT | CLEAR_READ_FLAG), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(message->SubmitMessage(0), MAPI_E_NO_SUPPORT);
}

}  // namespace
