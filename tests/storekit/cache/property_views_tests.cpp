// Stream, storage and message views of a cached object's properties: each kind read,
// written, committed, reverted and released; write-back reaching the cache file and
// surviving a reload; the owner released before its views; the calls that count as changes.
#include "storekit/cache/property_views.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/storage_on_memory.h"
#include "platform/mapi.h"
#include "platform/ole/memory_streams.h"
#include "platform/storage.h"
#include "platform/win32/kernel/global_memory.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/platform/mapi/msg/msg_test_support.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::Binary;
using vntest::TestCacheStore;
using vntest::kTransactedFile;
using vntest::kBodyW;
using vntest::kSubjectW;
using vntest::kAttachDataBin;
using vntest::kAttachDataObj;
using vntest::kAttachFilenameW;

// A property tag holds the property id in its upper 16 bits and the value type in the lower 16. So
// 0x1000001E is id 0x1000 as 8-bit text, 0x6F020102 is a binary and 0x0E080003 is a 32-bit number.
constexpr ULONG kBodyA = 0x1000001E;
constexpr ULONG kBlob = 0x6F020102;
constexpr ULONG kCount = 0x0E080003;

// Owns what one GetProps call hands out. MAPIFreeBuffer on the array also frees the strings and
// binaries allocated with it, so copy them out before this goes out of scope. Use a new holder for
// each call: a second GetProps into the same one would overwrite the pointer and leak the first
// array.
struct HandedOutValues {
  ULONG count = 0;
  SPropValue* p = nullptr;
  ~HandedOutValues() { MAPIFreeBuffer(p); }
};

// Borrows the text instead of copying it, so the text must outlive the value. The cast only
// satisfies the non-const field of SPropValue.
SPropValue TextValueW(ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<char16_t*>(text);
  return value;
}

// The bytes come without a terminator, two per code unit: u"Hello body" gives 20 bytes.
std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// Reads from the current position, not from the start, and leaves the stream at its end; a caller
// that wants to overwrite must seek back first. A failed read ends the loop just as the end of the
// stream does.
std::string ReadAll(IStream* stream) {
  std::string bytes;
  char chunk[256];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read) bytes.append(chunk, read);
  return bytes;
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this helper;
// the calling test goes on and fails at its own later checks.
void WriteText(IStream* stream, const std::string& bytes) {
  ULONG written = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  ASSERT_EQ(written, bytes.size());
}

// What the owner of write-back views was told; outlives the owner.
struct NotifyRecord {
  struct Call {
    ULONG size;
    ULONG flags;
    HRESULT result;
  };
  std::vector<Call> calls;
  bool ownerGone = false;
};

// An owner taking notices of all three view kinds, reference counted as a provider object is.
class TestViewOwner final : public MAPIPropValueStreamNotify,
                            public MAPIPropValueStorageNotify,
                            public MAPIPropValueMessageNotify {
 public:
  explicit TestViewOwner(std::shared_ptr<NotifyRecord> record) : record_(std::move(record)) {}

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied to a local because refs_ is gone after the delete. For the same reason
    // ownerGone is set through record_ before the delete, not after it.
    const ULONG left = --refs_;
    if (!left) {
      record_->ownerGone = true;
      delete this;
    }
    return left;
  }
  void OnStreamCommitted(MAPIPropValueStream2*, ULONG size, ULONG flags, HRESULT result) override {
    Take(size, flags, result);
  }
  void OnStorageCommitted(MAPIPropValueStorage2*, ULONG size, ULONG flags, HRESULT result) override {
    Take(size, flags, result);
  }
  void OnMessageSaved(MAPIPropValueMessage2*, ULONG size, ULONG flags, HRESULT result) override {
    Take(size, flags, result);
  }

  // Stays in force until it is cleared again; one throw does not reset it.
  bool throwNext = false;

 private:
  // Private, so that Release() is the way to end the object and a test cannot put one on the
  // stack.
  ~TestViewOwner() = default;
  void Take(ULONG size, ULONG flags, HRESULT result) {
    // Throws before the call is recorded, so a notice that failed leaves no entry in calls.
    if (throwNext) throw std::runtime_error("owner failed");
    record_->calls.push_back({size, flags, result});
  }

  // Starts at one for whoever created the owner; the fixture gives that reference back in
  // ReleaseOwner() or in TearDown().
  ULONG refs_ = 1;
  std::shared_ptr<NotifyRecord> record_;
};

// The hooks of an owner that hands out write-back views, as attachments and messages do.
class WriteBackHooks : public MAPIPropProcessor {
 public:
  HRESULT OpenPropertyAs(HRESULT status, ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** result,
                         MAPIObject* object, IStream** propertyStream) override {
    // Steps in only when the open has succeeded so far and an owner is set. Otherwise kNotHandled
    // leaves the answer to the object, which is how the errors and the views without an owner
    // still come about in this fixture.
    if (status != S_OK || !owner) return kNotHandled;
    // The view gets the object's key and store, not the object itself, so that it can have the
    // object reopened through the store when it writes back.
    const ULONGLONG key = object->ObjectKey();
    MAPICacheStore* store = object->Store();
    HRESULT hr;
    if (IsEqualIID(*iid, IID_IStorage)) {
      // The new view starts with the creator's reference and QueryInterface adds the caller's. The
      // Release() at the end of the branch drops the first one: after success the caller holds the
      // only reference handed out, and after a failed LoadValue the view is destroyed here. The
      // other two branches work the same way.
      auto* view = new MAPIPropValueStorage2(tag, key, store, owner, inMemory);
      hr = view->LoadValue(*propertyStream, flags);
      if (SUCCEEDED(hr)) hr = view->QueryInterface(IID_IStorage, reinterpret_cast<void**>(result));
      view->Release();
    } else if (IsEqualIID(*iid, IID_IMessage)) {
      auto* view = new MAPIPropValueMessage2(tag, key, store, owner, inMemory);
      hr = view->LoadValue(*propertyStream, flags);
      if (SUCCEEDED(hr)) hr = view->QueryInterface(IID_IMessage, reinterpret_cast<void**>(result));
      view->Release();
    } else {
      // Any interface other than IStorage and IMessage ends up here as a stream view. Unsuitable
      // interfaces have to be refused earlier, through the status that is checked at the top.
      auto* view = new MAPIPropValueStream2(tag, key, store, owner, inMemory);
      hr = view->LoadValue(*propertyStream, flags);
      if (SUCCEEDED(hr)) hr = view->QueryInterface(IID_IStream, reinterpret_cast<void**>(result));
      view->Release();
    }
    return hr;
  }

  TestViewOwner* owner = nullptr;  // not held: the views hold it
  bool inMemory = false;
};

// A cache root file with the sub-storage of message 12 and its cached object, findable by
// key through the test store.
class PropertyViewTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    file_ = Path(u"objstg.dat");
    IStorage* root = nullptr;
    ASSERT_EQ(StgCreateDocfile(file_.c_str(), kTransactedFile | STGM_CREATE, 0, &root), S_OK);
    // The new root is committed and released before Open() opens the same path again.
    ASSERT_EQ(root->Commit(0), S_OK);
    root->Release();
    Open();
  }
  void TearDown() override {
    Close();
    store_.reset();
    SupportMachineTest::TearDown();
  }

  void Open(int readOnly = 0) {
    ASSERT_EQ(StgOpenStorage(file_.c_str(), nullptr, kTransactedFile, nullptr, 0, &root_), S_OK);
    // Opening is tried first because STGM_CREATE would replace an existing sub-storage. On the
    // first run the open fails and "12-.msg" is created; after Reload() it succeeds and finds what
    // was saved before.
    if (FAILED(root_->OpenStorage(u"12-.msg", nullptr, kTransactedFile, nullptr, 0, &storage_))) {
      ASSERT_EQ(root_->CreateStorage(u"12-.msg", kTransactedFile | STGM_CREATE, 0, 0, &storage_), S_OK);
    }
    object_ = new MAPIObject("12-.msg", storage_, root_, store_.get(), readOnly);
    // Write-back looks the object up in the store, so it has to be registered before a view is
    // opened for writing.
    store_->Register(object_);
  }
  void Close() {
    // The store goes first, while the object it has registered is still alive; then the object,
    // its storage and the root are released, inner before outer. Views must be released before
    // this point, since the store they were given is destroyed here. The pointers are cleared so
    // that TearDown() can run this again after a test has called it.
    store_ = std::make_unique<TestCacheStore>(5, u"{c5}");  // forgets the registered object
    if (object_) object_->Release();
    if (storage_) storage_->Release();
    if (root_) root_->Release();
    object_ = nullptr;
    storage_ = nullptr;
    root_ = nullptr;
  }
  // Closes everything, so that only what reached the file is read again.
  void Reload() {
    Close();
    Open();
  }

  void Put(const SPropValue& value) {
    // SetProps takes a pointer to non-const, hence the copy.
    SPropValue copy = value;
    ASSERT_EQ(object_->SetProps(1, &copy, nullptr), S_OK);
    ASSERT_EQ(object_->SaveChanges(0), S_OK);
  }
  // The stored value's bytes: a binary's bytes, a string's text bytes; "<error>" when missing.
  std::string Stored(ULONG tag) {
    SizedSPropTagArray(1, one) = {1, {tag}};
    HandedOutValues values;
    // The return value is not checked here: a missing property shows up as an entry of type
    // PT_ERROR in the returned array, which the next line turns into "<error>".
    object_->GetProps(reinterpret_cast<SPropTagArray*>(&one), MAPI_UNICODE, &values.count, &values.p);
    if (!values.p || PROP_TYPE(values.p[0].ulPropTag) == PT_ERROR) return "<error>";
    const SPropValue& v = values.p[0];
    switch (PROP_TYPE(v.ulPropTag)) {
      // A binary is taken by its count, so zero bytes inside it are kept. The two text cases stop
      // at the terminator and do not include it.
      case PT_BINARY: return std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
      case PT_UNICODE: return Utf16Bytes(v.Value.lpszW);
      case PT_STRING8: return v.Value.lpszA;
      default: return "<other>";
    }
  }
  template <typename I>
  HRESULT OpenAs(ULONG tag, REFIID iid, ULONG flags, I** view, ULONG options = 0) {
    *view = nullptr;
    // OpenProperty takes the interface options before the flags, the reverse of this helper's
    // order, so that tests can leave the options out. The view was cleared first, so a test can
    // check that a refused open handed out nothing.
    return object_->OpenProperty(tag, &iid, options, flags, reinterpret_cast<IUnknown**>(view));
  }

  std::unique_ptr<TestCacheStore> store_ = std::make_unique<TestCacheStore>(5, u"{c5}");
  std::u16string file_;
  IStorage* root_ = nullptr;
  IStorage* storage_ = nullptr;
  MAPIObject* object_ = nullptr;
};

TEST_F(PropertyViewTest, APlainStreamViewReadsTheValueAndNeverWritesBack) {
  Put(TextValueW(kBodyW, u"Hello body"));
  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBodyW, IID_IStream, 0, &view), S_OK);
  EXPECT_EQ(ReadAll(view), Utf16Bytes(u"Hello body"));

  LARGE_INTEGER start{};
  // ReadAll left the position at the end. Back at the start, the 14 bytes of u"Changed" overwrite
  // the first 14 of the 20 bytes in the view's own copy.
  ASSERT_EQ(view->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  WriteText(view, Utf16Bytes(u"Changed"));
  // Commit succeeds on the copy even though nothing is passed on to the cached object. The empty
  // list of reopen flags below shows that no write-back was even tried.
  EXPECT_EQ(view->Commit(0), S_OK);
  view->Release();

  EXPECT_EQ(Stored(kBodyW), Utf16Bytes(u"Hello body"));
  EXPECT_TRUE(store_->reopenFlags().empty());
}

TEST_F(PropertyViewTest, AStreamOpenedForWritingWritesBackOnCommitAndSurvivesAReload) {
  Put(Binary(kBlob, "0123456789"));
  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBlob, IID_IStream, MAPI_MODIFY, &view), S_OK);
  EXPECT_EQ(view->Commit(0), S_OK);  // nothing written: nothing reopened
  EXPECT_TRUE(store_->reopenFlags().empty());

  LARGE_INTEGER at{};
  // Writing 10 bytes at offset 4 replaces the last 6 of the 10 stored bytes and lengthens the
  // value by 4. The value is then 14 bytes long, and the position stands at 4 + 10 = 14.
  at.QuadPart = 4;
  ASSERT_EQ(view->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
  WriteText(view, "ABCDEFGHIJ");
  ASSERT_EQ(view->Commit(0), S_OK);
  ULARGE_INTEGER position{};
  LARGE_INTEGER none{};
  // Seeking by zero from the current position moves nothing and just reports where the stream
  // stands. The write-back has to read the whole value, so the position must be restored
  // afterwards, or the "+" written next would land in the wrong place.
  ASSERT_EQ(view->Seek(none, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 14u);  // where it was before the commit
  EXPECT_EQ(Stored(kBlob), "0123ABCDEFGHIJ");
  ASSERT_EQ(store_->reopenFlags().size(), 1u);
  EXPECT_EQ(store_->reopenFlags()[0], kReopenForceSubStorage);

  WriteText(view, "+");
  view->Release();  // pending changes are written back on release
  // Without the reload the value could still come from the object's memory; reading it after
  // reopening the file shows that it was saved.
  Reload();
  EXPECT_EQ(Stored(kBlob), "0123ABCDEFGHIJ+");
}

TEST_F(PropertyViewTest, CreateOpensAnEmptyValueThatTheCallerFills) {
  SPropValue old{};
  // The old value is stored under the same property id but as 8-bit text, while the open below
  // asks for the Unicode width.
  old.ulPropTag = kBodyA;
  old.Value.lpszA = const_cast<char*>("old text");
  Put(old);

  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBodyW, IID_IStream, MAPI_CREATE | MAPI_MODIFY, &view), S_OK);
  // The view starts empty although old text exists: MAPI_CREATE replaces the value instead of
  // loading it.
  EXPECT_EQ(ReadAll(view), "");
  WriteText(view, Utf16Bytes(u"new text"));
  // There is no Commit before this, so the release alone has to write the new text back.
  view->Release();
  Reload();
  EXPECT_EQ(Stored(kBodyW), Utf16Bytes(u"new text"));
  EXPECT_EQ(Stored(kBodyA), "new text");  // the old 8-bit width is gone, the new text answers
}

TEST_F(PropertyViewTest, EightBitTextReadAsUnicodeIsTakenAsAnsiLikeGetProps) {
  SPropValue stored{};
  stored.ulPropTag = kBodyA;
  // The literal is split before the "e" because "e" is a hex digit: written as one piece, the
  // escape would run on to \xDFe, which does not fit in a char.
  stored.Value.lpszA = const_cast<char*>("Gr\xFC\xDF""e");  // "Grüße" in the ANSI code page
  Put(stored);

  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBodyW, IID_IStream, 0, &view), S_OK);
  EXPECT_EQ(ReadAll(view), Utf16Bytes(u"Grüße"));
  view->Release();
  EXPECT_EQ(Stored(kBodyW), Utf16Bytes(u"Grüße"));

  // For writing, the value moves to the asked width first, so the write-back finds it.
  ASSERT_EQ(OpenAs(kBodyW, IID_IStream, MAPI_MODIFY, &view), S_OK);
  LARGE_INTEGER end{};
  // An offset of zero from the end puts the position behind the last character, so the space and
  // the euro sign are appended: 10 bytes of existing text plus 4 new ones.
  ASSERT_EQ(view->Seek(end, STREAM_SEEK_END, nullptr), S_OK);
  WriteText(view, Utf16Bytes(u" €"));
  ASSERT_EQ(view->Commit(0), S_OK);
  view->Release();
  Reload();
  EXPECT_EQ(Stored(kBodyW), Utf16Bytes(u"Grüße €"));
}

TEST_F(PropertyViewTest, OpenPropertyAnswersTheDocumentedErrors) {
  Put(TextValueW(kBodyW, u"x"));
  struct Case {
    const char* what;
    ULONG tag;
    const IID* iid;
    ULONG flags;
    HRESULT expected;
  };
  const Case cases[] = {
      {"a number", kCount, &IID_IStream, 0, MAPI_E_NO_SUPPORT},
      {"a missing binary", kBlob, &IID_IStream, 0, MAPI_E_NOT_FOUND},
      {"a missing string of either width", kSubjectW, &IID_IStream, 0, MAPI_E_NOT_FOUND},
      {"a table interface", kBodyW, &IID_IMAPITable, 0, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // The result starts as a non-null pointer that is never dereferenced. Only then does the null
    // check below prove that OpenProperty clears the result when it fails, and not just that it
    // left it alone.
    IUnknown* result = reinterpret_cast<IUnknown*>(this);
    EXPECT_EQ(object_->OpenProperty(c.tag, c.iid, 0, c.flags, &result), c.expected) << c.what;
    EXPECT_EQ(result, nullptr) << c.what;
  }
}

TEST_F(PropertyViewTest, WriteAccessIsRefusedWhereNothingCanBeWrittenBack) {
  Put(TextValueW(kBodyW, u"kept"));
  Close();
  Open(/*readOnly=*/1);
  IStream* view = nullptr;
  EXPECT_EQ(OpenAs(kBodyW, IID_IStream, MAPI_MODIFY, &view), MAPI_E_NO_ACCESS);
  EXPECT_EQ(view, nullptr);
  // The value does not exist yet, so with MAPI_CREATE the refusal has to come before anything is
  // added to the object; the next line checks that.
  EXPECT_EQ(OpenAs(kBlob, IID_IStream, MAPI_CREATE | MAPI_MODIFY, &view), MAPI_E_NO_ACCESS);
  EXPECT_EQ(object_->HasPropId(kBlob), 0);  // nothing was created
  ASSERT_EQ(OpenAs(kBodyW, IID_IStream, 0, &view), S_OK);  // reading is fine
  view->Release();

  // An object of no store has nowhere to be reopened.
  MAPIObject* storeless = new MAPIObject("12-.msg", storage_, root_, nullptr, 0);
  IUnknown* result = nullptr;
  // This object is opened with readOnly 0, so the refusal comes from the missing store and not
  // from the read-only flag.
  EXPECT_EQ(storeless->OpenProperty(kBodyW, &IID_IStream, 0, MAPI_MODIFY, &result), MAPI_E_NO_ACCESS);
  storeless->Release();
}

TEST_F(PropertyViewTest, TheStreamViewAnswersItsInnerStreamAndClonesAreNotWrittenBack) {
  Put(Binary(kBlob, "abc"));
  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBlob, IID_IStream, MAPI_MODIFY, &view), S_OK);
  IStream* inner = nullptr;
  ASSERT_EQ(view->QueryInterface(IID_InnerStream, reinterpret_cast<void**>(&inner)), S_OK);
  // COM objects are compared through IUnknown. Different pointers show that IID_InnerStream
  // answers with a stream of its own and not with the view that wraps it.
  EXPECT_NE(static_cast<IUnknown*>(inner), static_cast<IUnknown*>(view));
  EXPECT_EQ(ReadAll(inner), "abc");
  inner->Release();

  IStream* clone = nullptr;
  ASSERT_EQ(view->Clone(&clone), S_OK);
  // Writing to the clone does not count as a change of the view. The Commit and the release that
  // follow therefore have nothing pending, and the stored value stays "abc".
  WriteText(clone, "XYZ");
  clone->Release();
  EXPECT_EQ(view->Commit(0), S_OK);
  view->Release();
  EXPECT_EQ(Stored(kBlob), "abc");
}

// ---- write-back views made by the owner's hooks ----

class WriteBackViewTest : public PropertyViewTest {
 protected:
  void SetUp() override {
    PropertyViewTest::SetUp();
    owner_ = new TestViewOwner(record_);
    // The hooks keep a bare pointer, so it has to be cleared when the fixture gives up its
    // reference, as ReleaseOwner() does.
    hooks_.owner = owner_;
    // Only the object opened by the base SetUp gets these hooks. Reload() puts a new object in its
    // place and does not set them again, so views opened after a reload do not come from
    // WriteBackHooks and report to no owner.
    object_->SetProcessor(&hooks_);
  }
  void TearDown() override {
    if (owner_) owner_->Release();
    // The hooks are a member of the fixture, so the object is detached from them before the base
    // class closes it.
    if (object_) object_->SetProcessor(nullptr);
    PropertyViewTest::TearDown();
  }
  // The owner goes before its views, as a message released while a view is open.
  void ReleaseOwner() {
    // Call this only while a view is open. Without one, this is the last reference: the owner
    // would be deleted here and the check below would fail. Clearing owner_ keeps TearDown() from
    // releasing it a second time.
    owner_->Release();
    owner_ = nullptr;
    hooks_.owner = nullptr;
    EXPECT_FALSE(record_->ownerGone);  // its views hold it
  }

  std::shared_ptr<NotifyRecord> record_ = std::make_shared<NotifyRecord>();
  TestViewOwner* owner_ = nullptr;
  WriteBackHooks hooks_;
};

TEST_F(WriteBackViewTest, AStreamViewOutlivingItsOwnerStillWritesBackAndTellsIt) {
  Put(Binary(kBlob, "old"));
  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBlob, IID_IStream, MAPI_MODIFY, &view), S_OK);
  ReleaseOwner();
  WriteText(view, "new!");
  // This last release does three things in turn: it writes the pending bytes back, tells the owner
  // and then drops the view's reference on it. That is why the owner is gone afterwards and yet
  // one call was recorded.
  view->Release();
  EXPECT_TRUE(record_->ownerGone);
  ASSERT_EQ(record_->calls.size(), 1u);
  // The size is that of the whole value after the write: the 4 bytes of "new!" cover the 3 of
  // "old".
  EXPECT_EQ(record_->calls[0].size, 4u);
  EXPECT_EQ(record_->calls[0].result, S_OK);
  Reload();
  EXPECT_EQ(Stored(kBlob), "new!");
}

TEST_F(WriteBackViewTest, AFailedWriteBackIsReportedAndNotRetriedOnRelease) {
  Put(Binary(kBlob, "old"));
  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBlob, IID_IStream, MAPI_MODIFY, &view), S_OK);
  WriteText(view, "lost");
  store_->FailReopen(STG_E_ACCESSDENIED);
  EXPECT_EQ(view->Commit(0), STG_E_ACCESSDENIED);
  ASSERT_EQ(record_->calls.size(), 1u);
  EXPECT_EQ(record_->calls[0].result, STG_E_ACCESSDENIED);
  // Reopening works again from here on. If the release did try once more, it would succeed, and
  // both the number of calls and the stored value would change.
  store_->FailReopen(S_OK);
  view->Release();
  EXPECT_EQ(record_->calls.size(), 1u);  // the copy was committed: nothing is pending any more
  EXPECT_EQ(Stored(kBlob), "old");
}

TEST_F(WriteBackViewTest, AnOwnerThatThrowsIsToldNoMore) {
  Put(Binary(kBlob, "old"));
  IStream* view = nullptr;
  ASSERT_EQ(OpenAs(kBlob, IID_IStream, MAPI_MODIFY, &view), S_OK);
  owner_->throwNext = true;
  WriteText(view, "one");
  // The exception must not cross the COM call, so Commit reports it as E_FAIL.
  EXPECT_EQ(view->Commit(0), E_FAIL);
  EXPECT_EQ(Stored(kBlob), "one");  // written back before the owner was told
  owner_->throwNext = false;
  // The position is still 3 after "one", so this is appended and the value becomes "onetwo".
  WriteText(view, "two");
  EXPECT_EQ(view->Commit(0), S_OK);
  view->Release();
  // The first notice threw before it was recorded, and the second commit sent none although the
  // owner would have taken it.
  EXPECT_TRUE(record_->calls.empty());
  EXPECT_EQ(Stored(kBlob), "onetwo");
}

TEST_F(WriteBackViewTest, AnInMemoryOwnerReopensItsObjectAsSuch) {
  hooks_.inMemory = true;
  Put(Binary(kBlob, "x"));
  IStream* stream = nullptr;
  ASSERT_EQ(OpenAs(kBlob, IID_IStream, MAPI_MODIFY, &stream), S_OK);
  WriteText(stream, "y");
  stream->Release();
  IStorage* storage = nullptr;
  ASSERT_EQ(OpenAs(kAttachDataBin, IID_IStorage, MAPI_CREATE | MAPI_MODIFY, &storage), S_OK);
  IStream* inner = nullptr;
  ASSERT_EQ(storage->CreateStream(u"s", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &inner), S_OK);
  inner->Release();
  storage->Release();
  // The flags appear in the order of the releases, stream first. The stream's write-back forces
  // the sub-storage and the storage's does not; both carry the in-memory flag that comes from the
  // hooks.
  EXPECT_EQ(store_->reopenFlags(), (std::vector<ULONG>{kReopenForceSubStorage | kReopenInMemoryObject,
                                                       kReopenInMemoryObject}));
}

// The image a storage or message view wrote back, opened as a storage.
IStorage* OpenImage(const std::string& bytes) {
  // The storage works on a memory block, so the bytes are copied into one; it is handed over and
  // not freed here.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStorage* storage = nullptr;
  // This is an EXPECT because the function returns a value and an ASSERT would not compile. After
  // a failure the caller gets null.
  EXPECT_EQ(OpenStorageOnMemory(nullptr, memory, 0, &storage), S_OK);
  return storage;
}

TEST_F(WriteBackViewTest, AStorageViewWritesItsCompoundFileBackAndCountsEveryChange) {
  IStorage* view = nullptr;
  ASSERT_EQ(OpenAs(kAttachDataObj, IID_IStorage, MAPI_CREATE | MAPI_MODIFY, &view), S_OK);
  IStream* contents = nullptr;
  ASSERT_EQ(view->CreateStream(u"Contents", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &contents),
            S_OK);
  WriteText(contents, "ole data");
  contents->Release();
  IStorage* sub = nullptr;
  ASSERT_EQ(view->CreateStorage(u"Sub", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &sub), S_OK);
  ASSERT_EQ(sub->Commit(0), S_OK);
  sub->Release();
  // This commit already writes the image back and tells the owner. The release further down finds
  // nothing pending, which is why exactly one call is expected.
  ASSERT_EQ(view->Commit(0), S_OK);
  ReleaseOwner();
  view->Release();
  ASSERT_EQ(record_->calls.size(), 1u);
  EXPECT_EQ(record_->calls[0].result, S_OK);

  Reload();
  const std::string image = Stored(kAttachDataBin);  // the object tag is stored as binary
  // The header of a compound file alone takes 512 bytes, so a longer image holds more than the
  // header.
  ASSERT_GT(image.size(), 512u);
  EXPECT_EQ(record_->calls[0].size, image.size());
  IStorage* written = OpenImage(image);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(vntest::ElementBytes(written, u"Contents"), "ole data");
  written->Release();

  // Each call that changes a storage is counted, so a change made only that way is kept.
  struct Case {
    const char* what;
    std::function<HRESULT(IStorage*)> call;
    int counted;
  };
  const FILETIME time{1, 2};
  const CLSID someClass = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Each case names one call and how much it must add to the count of pending changes. Opening a
  // child for writing counts at once, even if nothing is then written through it; reading calls
  // add nothing.
  const std::vector<Case> cases = {
      {"RenameElement", [](IStorage* s) { return s->RenameElement(u"Contents", u"Renamed"); }, 1},
      {"SetElementTimes", [&](IStorage* s) { return s->SetElementTimes(u"Contents", &time, &time, &time); }, 1},
      {"SetClass", [&](IStorage* s) { return s->SetClass(someClass); }, 1},
      {"SetStateBits", [](IStorage* s) { return s->SetStateBits(1, 1); }, 1},
      {"DestroyElement", [](IStorage* s) { return s->DestroyElement(u"Contents"); }, 1},
      {"OpenStorage for writing",
       [](IStorage* s) {
         IStorage* opened = nullptr;
         HRESULT hr = s->OpenStorage(u"Sub", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0, &opened);
         if (opened) opened->Release();
         return hr;
       },
       1},
      {"OpenStorage for reading",
       [](IStorage* s) {
         IStorage* opened = nullptr;
         HRESULT hr = s->OpenStorage(u"Sub", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &opened);
         if (opened) opened->Release();
         return hr;
       },
       0},
      {"OpenStream for reading",
       [](IStorage* s) {
         IStream* stream = nullptr;
         HRESULT hr = s->OpenStream(u"Contents", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream);
         if (stream) stream->Release();
         return hr;
       },
       0},
      {"OpenStream for writing",
       [](IStorage* s) {
         IStream* stream = nullptr;
         HRESULT hr = s->OpenStream(u"Contents", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &stream);
         if (stream) stream->Release();
         return hr;
       },
       1},
      {"Stat",
       [](IStorage* s) {
         STATSTG stat{};
         return s->Stat(&stat, STATFLAG_NONAME);
       },
       0},
  };
  // Each case gets a new view on the same image. The Revert at its end undoes what the call did,
  // so "Contents" and "Sub" are there again for the next case, even after the one that destroys
  // "Contents".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IStorage* again = nullptr;
    ASSERT_EQ(OpenAs(kAttachDataBin, IID_IStorage, MAPI_MODIFY, &again), S_OK);
    EXPECT_EQ(c.call(again), S_OK);
    // Read before the Revert, while the call under test is the only thing done on this view.
    EXPECT_EQ(static_cast<MAPIPropValueStorage*>(again)->PendingChanges(), c.counted);
    again->Revert();  // leaves the image as it was; a counted change still writes it back
    again->Release();
  }
  // The same rename once more, this time without a Revert or a Commit: the counted change alone
  // must make the release write the image back.
  IStorage* renamed = nullptr;
  ASSERT_EQ(OpenAs(kAttachDataBin, IID_IStorage, MAPI_MODIFY, &renamed), S_OK);
  EXPECT_EQ(renamed->RenameElement(u"Contents", u"Renamed"), S_OK);
  renamed->Release();
  Reload();
  written = OpenImage(Stored(kAttachDataBin));
  EXPECT_EQ(vntest::ElementBytes(written, u"Renamed"), "ole data");
  EXPECT_EQ(vntest::ElementBytes(written, u"Contents"), "<missing>");
  written->Release();
}

TEST_F(PropertyViewTest, APlainStorageViewIsReadOnlyButCountsTheAttempt) {
  IStorage* image = vntest::MemoryStorage();
  IStream* stream = nullptr;
  ASSERT_EQ(image->CreateStream(u"Contents", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream),
            S_OK);
  WriteText(stream, "abc");
  stream->Release();
  ASSERT_EQ(image->Commit(0), S_OK);
  ILockBytes* lockBytes = nullptr;
  ASSERT_EQ(image->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes)), S_OK);
  STATSTG stat{};
  // The length comes from Stat, since the memory block itself may be larger than the compound file
  // in it.
  lockBytes->Stat(&stat, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(lockBytes, &memory), S_OK);
  // Copied out before the lock bytes are released, because the block belongs to them.
  std::string bytes(static_cast<const char*>(GlobalLock(memory)), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  lockBytes->Release();
  image->Release();
  Put(Binary(kAttachDataBin, bytes));

  IStorage* view = nullptr;
  ASSERT_EQ(OpenAs(kAttachDataBin, IID_IStorage, 0, &view), S_OK);
  EXPECT_EQ(vntest::ElementBytes(view, u"Contents"), "abc");
  IStream* created = nullptr;
  EXPECT_NE(view->CreateStream(u"New", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &created), S_OK);
  // The failed attempt is counted all the same: the count goes up by the kind of call, not by its
  // success. The unchanged bytes at the end show that the count leads to no write-back in a view
  // opened for reading.
  EXPECT_EQ(static_cast<MAPIPropValueStorage*>(view)->PendingChanges(), 1);
  view->Release();
  EXPECT_EQ(Stored(kAttachDataBin), bytes);
}

TEST_F(WriteBackViewTest, AMessageViewWritesTheMessageBackWithItsAttachments) {
  IMessage* view = nullptr;
  ASSERT_EQ(OpenAs(kAttachDataObj, IID_IMessage, MAPI_CREATE | MAPI_MODIFY, &view), S_OK);
  SPropValue subject = TextValueW(kSubjectW, u"Embedded");
  ASSERT_EQ(view->SetProps(1, &subject, nullptr), S_OK);
  ULONG number = 0;
  IAttach* attach = nullptr;
  ASSERT_EQ(view->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  SPropValue name = TextValueW(kAttachFilenameW, u"a.txt");
  ASSERT_EQ(attach->SetProps(1, &name, nullptr), S_OK);
  // The attachment has to be saved before its message: its changes go into the open message, and
  // the message's own SaveChanges carries them on.
  ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  attach->Release();
  ASSERT_EQ(view->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ReleaseOwner();
  view->Release();
  ASSERT_EQ(record_->calls.size(), 1u);
  EXPECT_EQ(record_->calls[0].result, S_OK);
  Reload();

  // Changed only through an attachment opened for writing: still written back.
  object_->SetProcessor(nullptr);
  ASSERT_EQ(OpenAs(kAttachDataObj, IID_IMessage, MAPI_MODIFY, &view), S_OK);
  // Opening the attachment with MAPI_MODIFY is what counts as a change. The message view itself is
  // never saved in this part, so its release must write the new file name back.
  ASSERT_EQ(view->OpenAttach(number, nullptr, MAPI_MODIFY, &attach), S_OK);
  EXPECT_EQ(static_cast<MAPIPropValueMessage*>(view)->PendingChanges(), 1);
  name = TextValueW(kAttachFilenameW, u"b.txt");
  ASSERT_EQ(attach->SetProps(1, &name, nullptr), S_OK);
  ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  attach->Release();
  view->Release();
  Reload();

  ASSERT_EQ(OpenAs(kAttachDataObj, IID_IMessage, 0, &view), S_OK);
  SizedSPropTagArray(1, subjectTag) = {1, {kSubjectW}};
  HandedOutValues values;
  ASSERT_EQ(view->GetProps(reinterpret_cast<SPropTagArray*>(&subjectTag), 0, &values.count, &values.p), S_OK);
  EXPECT_EQ(std::u16string(values.p[0].Value.lpszW), u"Embedded");
  ASSERT_EQ(view->OpenAttach(number, nullptr, 0, &attach), S_OK);
  SizedSPropTagArray(1, nameTag) = {1, {kAttachFilenameW}};
  HandedOutValues names;
  ASSERT_EQ(attach->GetProps(reinterpret_cast<SPropTagArray*>(&nameTag), 0, &names.count, &names.p), S_OK);
  EXPECT_EQ(std::u16string(names.p[0].Value.lpszW), u"b.txt");
  attach->Release();
  // A view opened for reading never changes the cached value.
  subject = TextValueW(kSubjectW, u"Changed");
  // The results are ignored on purpose: it does not matter whether the calls are refused or work
  // on a private copy, only that the next open still finds "Embedded".
  view->SetProps(1, &subject, nullptr);
  view->SaveChanges(KEEP_OPEN_READWRITE);
  view->Release();
  ASSERT_EQ(OpenAs(kAttachDataObj, IID_IMessage, 0, &view), S_OK);
  HandedOutValues again;
  ASSERT_EQ(view->GetProps(reinterpret_cast<SPropTagArray*>(&subjectTag), 0, &again.count, &again.p), S_OK);
  EXPECT_EQ(std::u16string(again.p[0].Value.lpszW), u"Embedded");
  view->Release();
}

TEST(PropertyViewCounting, MessageCallsThatChangeTheMessageAreCounted) {
  TestCacheStore store(3, u"{c3}");
  auto* view = new MAPIPropValueMessage(kAttachDataBin, 0, &store);
  // With MAPI_CREATE no stored value is needed, so the view starts as an empty message without any
  // cached object behind it.
  ASSERT_EQ(view->LoadValue(nullptr, MAPI_CREATE), S_OK);
  SPropValue subject = TextValueW(kSubjectW, u"s");
  MAPINAMEID name{};
  GUID set = {0x1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  name.lpguid = &set;
  name.ulKind = MNID_ID;
  name.Kind.lID = 7;
  MAPINAMEID* names[] = {&name};
  struct Case {
    const char* what;
    std::function<void()> call;
    int counted;
  };
  // The calls return nothing, since only the count matters here; some may fail, hence the null
  // checks before the releases.
  const std::vector<Case> cases = {
      {"GetIDsFromNames", [&] {
         SPropTagArray* tags = nullptr;
         view->GetIDsFromNames(1, names, 0, &tags);
         MAPIFreeBuffer(tags);
       }, 0},
      {"GetIDsFromNames with create", [&] {
         SPropTagArray* tags = nullptr;
         view->GetIDsFromNames(1, names, MAPI_CREATE, &tags);
         MAPIFreeBuffer(tags);
       }, 1},
      {"OpenProperty for reading", [&] {
         IUnknown* unknown = nullptr;
         view->OpenProperty(kBodyW, &IID_IStream, 0, 0, &unknown);
         if (unknown) unknown->Release();
       }, 0},
      {"OpenProperty for writing", [&] {
         IUnknown* unknown = nullptr;
         view->OpenProperty(kBodyW, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &unknown);
         if (unknown) unknown->Release();
       }, 1},
      {"SetProps", [&] { view->SetProps(1, &subject, nullptr); }, 1},
      {"SetReadFlag", [&] { view->SetReadFlag(0); }, 1},
      {"GetPropList", [&] {
         SPropTagArray* tags = nullptr;
         view->GetPropList(0, &tags);
         MAPIFreeBuffer(tags);
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saving sets the count back to zero, so each case starts afresh on the same view.
    // KEEP_OPEN_READWRITE keeps the message usable for the next one.
    ASSERT_EQ(view->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(view->PendingChanges(), 0);
    c.call();
    EXPECT_EQ(view->PendingChanges(), c.counted);
  }
  view->Release();
  // The store is a local variable, so the view must have let go of it before this function ends.
  EXPECT_EQ(store.refs(), 0u);  // the view's reference on the store went with it
}

}  // namespace
