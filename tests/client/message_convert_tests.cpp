// The import object filling an item for an upload: from a message (title and summary), from an
// Internet mail file (title, body, the file as content), the answers it was planned to give,
// and what it refuses.
#include <fstream>

#include "mapped_server_fixture.h"
#include "platform/mapi.h"
#include "platform/mapi/msg/message_on_storage.h"
#include "platform/storage.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/message_import.h"

namespace vnclient::testing {
namespace {

// STGM_CREATE replaces a file already there, and StgCreateDocfile needs exclusive sharing for a
// storage opened in direct mode.
constexpr DWORD kNewFileMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr LONG kFlags = 0x8100;

// Each test starts with a new Document item and an opened import object. A message is made on
// demand by Message(), and TearDown gives back whatever it opened.
class MessageConvert : public MappedServerFixture {
 protected:
  void SetUp() override {
    MappedServerFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves that function only. Without this check the code
    // below would go on to use a server_ that may not have been opened.
    if (HasFatalFailure()) return;
    sim::ResetMessageImport();
    ASSERT_EQ(server_->NewItem(Bstr("Document"), item_.put()), S_OK);
    import_ = CreateByClass<IMessageImport>(CLSID_MessageImport, IID_IMessageImport);
    ASSERT_TRUE(import_);
    LONG session = 0;
    ASSERT_EQ(import_->Open(0, &session), S_OK);
  }
  void TearDown() override {
    // The message goes first because it rests on the session, the allocator and the storage
    // released after it. The raw pointers are null in tests that made no message. The base
    // TearDown comes last, since it ends COM and the objects here must be released before that.
    message_ = Ref<IMessage>();
    if (msgSession_) CloseIMsgSession(msgSession_);
    if (malloc_) malloc_->Release();
    if (file_) file_->Release();
    import_ = Ref<IMessageImport>();
    item_ = Ref<IItemObj>();
    sim::ResetMessageImport();
    MappedServerFixture::TearDown();
  }

  // A message over a new .msg file, with this subject and body.
  IMessage* Message(const std::u16string& subject, const std::u16string& body) {
    // The storage, allocator and session are kept in members because the message needs them while
    // it lives. Call this at most once a test: a second call would overwrite the raw pointers, and
    // TearDown could release only the later ones.
    EXPECT_EQ(StgCreateDocfile(scratch_(u"item.msg").c_str(), kNewFileMode, 0, &file_), S_OK);
    CoGetMalloc(1, &malloc_);
    EXPECT_EQ(OpenIMsgSession(malloc_, 0, &msgSession_), S_OK);
    EXPECT_EQ(OpenIMsgOnIStg(msgSession_, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc_, nullptr, file_,
                             nullptr, 0, MAPI_UNICODE, message_.put()),
              S_OK);
    SPropValue values[2]{};
    values[0].ulPropTag = PR_SUBJECT_W;
    // SPropValue has no const string pointer, hence the cast; SetProps only reads the values.
    values[0].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
    values[1].ulPropTag = PR_BODY_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(body.c_str());
    EXPECT_EQ(message_->SetProps(2, values, nullptr), S_OK);
    return message_.get();
  }
  // The VARIANT borrows the pointer without AddRef, so it must not be passed to VariantClear, and
  // the object has to outlive it.
  static VARIANT Unknown(IUnknown* object) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = object;
    return v;
  }
  std::string ItemText(HRESULT (STDMETHODCALLTYPE IItemObj::*read)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((item_.get()->*read)(&text), S_OK);
    return Take(text);
  }
  // An empty record fails the test but still returns a blank call, as back() on an empty vector is
  // undefined.
  sim::ImportCall LastCall() {
    const auto calls = sim::MessageImportCalls();
    EXPECT_FALSE(calls.empty());
    return calls.empty() ? sim::ImportCall{} : calls.back();
  }

  vntest::ScratchFolder scratch_{"vnconvert"};
  Ref<IItemObj> item_;
  Ref<IMessageImport> import_;
  IStorage* file_ = nullptr;
  LPMALLOC malloc_ = nullptr;
  LPMSGSESS msgSession_ = nullptr;
  Ref<IMessage> message_;
};

TEST_F(MessageConvert, AMessageGivesTheItemItsSubjectAndBody) {
  IMessage* message = Message(u"Quarterly plan", u"Figures attached.");
  // The start value differs from the expected status, so a 0 afterwards shows that Convert wrote
  // it.
  LONG status = -99;
  ASSERT_EQ(import_->Convert(Unknown(message), item_.get(), Long(kFlags), &status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ItemText(&IItemObj::GetDisplayName), "Quarterly plan");
  EXPECT_EQ(ItemText(&IItemObj::GetSummary), "Figures attached.");
  const sim::ImportCall call = LastCall();
  EXPECT_EQ(call.call, "Convert");
  EXPECT_EQ(call.target, "message");
  EXPECT_EQ(call.title, "Quarterly plan");
  EXPECT_EQ(call.flags, kFlags);
}

TEST_F(MessageConvert, AMailFileGivesTitleBodyAndBecomesTheContent) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Convert opens it. The HTML alternative stands before the plain one, so the description checked
  // below cannot come from simply taking the first section.
  std::ofstream(scratch_.hostPath("OrigMail.eml"), std::ios::binary)
      << "From: Ana Ruiz <ana.ruiz@halvik.example>\r\nTo: jonas@halvik.example\r\nSubject: Site visit\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/html\r\n\r\n<p>Tuesday</p>\r\n"
         "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nTuesday at nine.\r\n--b--\r\n";
  const std::u16string path = scratch_(u"OrigMail.eml");
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_BSTR;
  V_BSTR(&source) = SysAllocString(path.c_str());
  LONG status = -99;
  ASSERT_EQ(import_->Convert(source, item_.get(), Long(256), &status), S_OK);
  VariantClear(&source);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ItemText(&IItemObj::GetDisplayName), "Site visit");
  // rfind with position 0 tests for a prefix, so text after the sentence, such as a line end, is
  // allowed.
  EXPECT_EQ(ItemText(&IItemObj::GetDescription).rfind("Tuesday at nine.", 0), 0u);
  EXPECT_EQ(ItemText(&IItemObj::GetContentFile), com::Utf8(path));
  EXPECT_EQ(LastCall().target, "file");
  EXPECT_EQ(LastCall().flags, 256);
}

TEST_F(MessageConvert, APlannedAnswerIsGivenAndLeavesTheItemAlone) {
  IMessage* message = Message(u"Not taken", u"");
  struct Case {
    long result;
    long status;
  };
  // Two answers succeed with result 1, which is S_FALSE, and one fails. The item is shared by the
  // rounds, so its name must still be empty after each.
  for (const Case& planned : {Case{1, kConvertFinished}, Case{1, kConvertSaveAgain}, Case{E_ACCESSDENIED, 0}}) {
    SCOPED_TRACE(planned.status);
    sim::PlanConvertAnswer(planned.result, planned.status);
    LONG status = -99;
    EXPECT_EQ(import_->Convert(Unknown(message), item_.get(), Long(kFlags), &status), planned.result);
    EXPECT_EQ(status, planned.status);
    EXPECT_EQ(ItemText(&IItemObj::GetDisplayName), "");
  }
  // A plan is for one conversion only.
  LONG status = -99;
  EXPECT_EQ(import_->Convert(Unknown(message), item_.get(), Long(kFlags), &status), S_OK);
  EXPECT_EQ(ItemText(&IItemObj::GetDisplayName), "Not taken");
}

TEST_F(MessageConvert, SourcesItCannotReadFailWithoutStatusZero) {
  const std::u16string missing = scratch_(u"missing.eml");
  struct Case {
    const char* name;
    VARIANT source;
  };
  VARIANT missingFile;
  VariantInit(&missingFile);
  V_VT(&missingFile) = VT_BSTR;
  V_BSTR(&missingFile) = SysAllocString(missing.c_str());
  Ref<IItemObj> notAMessage;
  ASSERT_EQ(server_->NewItem(Bstr("Document"), notAMessage.put()), S_OK);
  // Copying a VARIANT into a Case copies the string pointer and not the string. All copies share
  // the one BSTR, which is freed once, after the loop.
  for (const Case& c : {Case{"no source", NoValue()}, Case{"a missing file", missingFile},
                        Case{"not a message", Unknown(notAMessage.get())}}) {
    SCOPED_TRACE(c.name);
    LONG status = -99;
    EXPECT_TRUE(FAILED(import_->Convert(c.source, item_.get(), Long(kFlags), &status)));
    // Both an untouched -99 and a failure code pass; what must not appear is the 0 of a finished
    // conversion.
    EXPECT_NE(status, 0);
  }
  VariantClear(&missingFile);
  // A closed import converts nothing.
  ASSERT_EQ(import_->Close(), S_OK);
  IMessage* message = Message(u"Late", u"");
  LONG status = -99;
  // The message is a good one, so the refusal can come only from the closed import.
  EXPECT_EQ(import_->Convert(Unknown(message), item_.get(), Long(kFlags), &status), E_UNEXPECTED);
  EXPECT_EQ(ItemText(&IItemObj::GetDisplayName), "");
}

}  // namespace
}  // namespace vnclient::testing
