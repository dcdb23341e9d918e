// MAPIObject over a real compound file: every property type saved and read back from the
// file, the string-width pairs, records that do not belong to their stream, read-only
// refusals, type resolution and the owner's hooks.
#include "storekit/cache/cached_property_object.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storekit/cache/mirror_file_writes.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"
#include "platform/ole/memory_streams.h"
#include "platform/storage.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/platform/mapi/msg/msg_test_support.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::ElementBytes;
using vntest::Long;
using vntest::RecordOf;
using vntest::TestCacheStore;
using vntest::kTransactedFile;
using vntest::kSubjectA;
using vntest::kSubjectW;
using vntest::kBodyW;

struct Values {
  ULONG count = 0;
  SPropValue* p = nullptr;
  ~Values() { MAPIFreeBuffer(p); }
  SPropValue* operator->() const { return p; }
  const SPropValue& operator[](ULONG i) const { return p[i]; }
};

// A tag array of up to 8 tags on the stack.
struct Tags {
  ULONG cValues;
  ULONG aulPropTag[8];
  Tags(std::initializer_list<ULONG> tags) : cValues(static_cast<ULONG>(tags.size())), aulPropTag{} {
    ULONG i = 0;
    for (ULONG tag : tags) aulPropTag[i++] = tag;
  }
  SPropTagArray* get() { return reinterpret_cast<SPropTagArray*>(this); }
};

SPropValue StringA(ULONG tag, const char* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszA = const_cast<char*>(text);
  return value;
}
SPropValue StringW(ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<char16_t*>(text);
  return value;
}

// An object cache root file in the scratch folder with the sub-storage of one folder.
class CachedObjectTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    file_ = Path(u"objstg.dat");
    IStorage* root = nullptr;
    ASSERT_EQ(StgCreateDocfile(file_.c_str(), kTransactedFile | STGM_CREATE, 0, &root), S_OK);
    ASSERT_EQ(root->Commit(0), S_OK);
    root->Release();
    Open();
  }
  void TearDown() override {
    Close();
    SupportMachineTest::TearDown();
  }

  // Opens the root file and the folder's sub-storage (created when missing) and makes the
  // cached object over them.
  void Open(int readOnly = 0) {
    ASSERT_EQ(StgOpenStorage(file_.c_str(), nullptr, kTransactedFile, nullptr, 0, &root_), S_OK);
    if (FAILED(root_->OpenStorage(u"5.fld", nullptr, kTransactedFile, nullptr, 0, &storage_))) {
      ASSERT_EQ(root_->CreateStorage(u"5.fld", kTransactedFile | STGM_CREATE, 0, 0, &storage_), S_OK);
    }
    object_ = new MAPIObject("5.fld", storage_, root_, &store_, readOnly);
  }
  void Close() {
    if (object_) object_->Release();
    if (storage_) storage_->Release();
    if (root_) root_->Release();
    object_ = nullptr;
    storage_ = nullptr;
    root_ = nullptr;
  }
  void Reopen() {
    Close();
    Open();
  }

  HRESULT Get(std::initializer_list<ULONG> tags, Values& values, ULONG flags = 0) {
    Tags array(tags);
    return object_->GetProps(array.get(), flags, &values.count, &values.p);
  }
  HRESULT Set(std::vector<SPropValue> values, SPropProblemArray** problems = nullptr) {
    return object_->SetProps(static_cast<ULONG>(values.size()), values.data(), problems);
  }
  // Writes raw record bytes into the stream of a tag, bypassing the object.
  void PutRecord(const char16_t* name, const std::string& bytes) {
    IStream* stream = vntest::StreamWith(storage_, name, bytes);
    ASSERT_NE(stream, nullptr);
    stream->Commit(0);
    stream->Release();
  }

  TestCacheStore store_{5, u"{c5}"};
  std::u16string file_;
  IStorage* root_ = nullptr;
  IStorage* storage_ = nullptr;
  MAPIObject* object_ = nullptr;
};

TEST(PropStreamNames, AreTheWholeTagInUpperCaseHex) {
  WCHAR name[kPropStreamNameChars];
  MakePropStreamName(kSubjectW, name);
  EXPECT_EQ(std::u16string(name), u"0x0037001F");
  MakePropStreamName(0xABCD0102, name);
  EXPECT_EQ(std::u16string(name), u"0xABCD0102");

  struct Case {
    const char16_t* name;
    bool isProperty;
    ULONG tag;
  };
  const Case cases[] = {{u"0x0037001F", true, kSubjectW}, {u"0xabcd0102", true, 0xABCD0102},
                        {u"0x", false, 0},           {u"0x123456789", false, 0},
                        {u"0x0037001G", false, 0},   {u"1x0037001F", false, 0},
                        {u"objstg.dat", false, 0}};
  for (const Case& c : cases) {
    ULONG tag = 0;
    EXPECT_EQ(ParsePropStreamName(c.name, &tag), c.isProperty) << std::string(c.name, c.name + 2);
    if (c.isProperty) {
      EXPECT_EQ(tag, c.tag);
    }
  }
}

TEST_F(CachedObjectTest, EveryTypeSurvivesSaveAndReopenOfTheFile) {
  const std::vector<SPropValue> values = vncache::EveryTypeValues();

  SPropProblemArray* problems = nullptr;
  ASSERT_EQ(Set(values, &problems), S_OK);
  EXPECT_EQ(problems, nullptr);
  EXPECT_NE(ElementBytes(storage_, u"0x68000002"), "<missing>");
  ASSERT_EQ(object_->SaveChanges(0), S_OK);
  Reopen();

  std::vector<ULONG> tags;
  for (const SPropValue& v : values) tags.push_back(v.ulPropTag);
  for (size_t start = 0; start < tags.size(); start += 8) {
    Tags part({});
    part.cValues = 0;
    for (size_t i = start; i < tags.size() && i < start + 8; ++i) part.aulPropTag[part.cValues++] = tags[i];
    Values chunk;
    ASSERT_EQ(object_->GetProps(part.get(), MAPI_UNICODE, &chunk.count, &chunk.p), S_OK);
    ASSERT_EQ(chunk.count, part.cValues);
    for (ULONG i = 0; i < chunk.count; ++i) {
      EXPECT_EQ(RecordOf(chunk[i]), RecordOf(values[start + i])) << std::hex << tags[start + i];
    }
  }
  Values text1;
  ASSERT_EQ(Get({values[10].ulPropTag}, text1), S_OK);
  EXPECT_EQ(std::u16string(text1->Value.lpszW), std::u16string(values[10].Value.lpszW));
}

TEST_F(CachedObjectTest, ChangesWithoutSaveDoNotReachTheFile) {
  ASSERT_EQ(Set({Long(0x68010003, 7)}), S_OK);
  ASSERT_EQ(object_->SaveChanges(0), S_OK);
  ASSERT_EQ(Set({Long(0x68010003, 8), Long(0x68020003, 9)}), S_OK);
  Reopen();
  Values values;
  EXPECT_EQ(Get({0x68010003, 0x68020003}, values), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(values.count, 2u);
  EXPECT_EQ(values[0].Value.l, 7);
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, 0x6802));
  EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
}

TEST_F(CachedObjectTest, TheSaveFlagLeavingTheRootUncommittedKeepsTheChangeOutOfTheFile) {
  ASSERT_EQ(Set({Long(0x68010003, 7)}), S_OK);
  ASSERT_EQ(object_->SaveChanges(kSaveLeaveRootUncommitted), S_OK);
  Reopen();
  Values values;
  EXPECT_EQ(Get({0x68010003}, values), MAPI_W_ERRORS_RETURNED);
}

TEST_F(CachedObjectTest, RevertKeepsItsMeaningWhenTheRootCommitWaits) {
  // A save that leaves the root uncommitted is still the object's last commit: its own
  // storage reverts to it, not to what the medium holds.
  ASSERT_EQ(Set({Long(0x68010003, 7)}), S_OK);
  ASSERT_EQ(object_->SaveChanges(0), S_OK);
  ASSERT_EQ(Set({Long(0x68010003, 8)}), S_OK);
  ASSERT_EQ(object_->SaveChanges(kSaveLeaveRootUncommitted), S_OK);
  ASSERT_EQ(Set({Long(0x68010003, 9)}), S_OK);
  ASSERT_EQ(object_->Storage()->Revert(), S_OK);
  Values values;
  ASSERT_EQ(Get({0x68010003}, values), S_OK);
  EXPECT_EQ(values[0].Value.l, 8);
  // The root's own Revert goes back to its last commit on the medium, the first save's.
  object_->Release();
  object_ = nullptr;
  storage_->Release();
  storage_ = nullptr;
  ASSERT_EQ(root_->Revert(), S_OK);
  ASSERT_EQ(root_->OpenStorage(u"5.fld", nullptr, kTransactedFile, nullptr, 0, &storage_), S_OK);
  object_ = new MAPIObject("5.fld", storage_, root_, &store_, 1);
  Values reverted;
  ASSERT_EQ(Get({0x68010003}, reverted), S_OK);
  EXPECT_EQ(reverted[0].Value.l, 7);
}

TEST_F(CachedObjectTest, StringWidthsStandForEachOtherAndChangeTogether) {
  // One width stored: the other is answered converted.
  ASSERT_EQ(Set({StringA(kSubjectA, "caf\xE9")}), S_OK);
  Values wide;
  ASSERT_EQ(Get({kSubjectW}, wide), S_OK);
  EXPECT_EQ(std::u16string(wide->Value.lpszW), u"café");
  EXPECT_EQ(wide->ulPropTag, kSubjectW);

  // Writing the other width replaces the value for both widths.
  ASSERT_EQ(Set({StringW(kSubjectW, u"new")}), S_OK);
  EXPECT_EQ(ElementBytes(storage_, u"0x0037001E"), "<missing>");
  Values narrow;
  ASSERT_EQ(Get({kSubjectA}, narrow), S_OK);
  EXPECT_STREQ(narrow->Value.lpszA, "new");

  // Both streams on file (as an older cache may hold them): deleting one width deletes both.
  PutRecord(u"0x0037001E", RecordOf(StringA(kSubjectA, "stale")));
  Tags gone({kSubjectW});
  ASSERT_EQ(object_->DeleteProps(gone.get(), nullptr), S_OK);
  Values after;
  EXPECT_EQ(Get({kSubjectA, kSubjectW}, after), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(PROP_TYPE(after[0].ulPropTag), PT_ERROR);
  EXPECT_EQ(PROP_TYPE(after[1].ulPropTag), PT_ERROR);

  // The same through the class writer.
  ASSERT_EQ(Set({StringA(kSubjectA, "old")}), S_OK);
  SPropValue replaced = StringW(kSubjectW, u"replaced");
  ASSERT_EQ(object_->WriteProps(1, &replaced), S_OK);
  EXPECT_EQ(ElementBytes(storage_, u"0x0037001E"), "<missing>");
}

TEST_F(CachedObjectTest, ARecordOfAnotherPropertyAnswersAnError) {
  struct Case {
    const char16_t* stream;
    SPropValue record;
    ULONG asked;
    bool answered;
    bool zeroTag = false;  // the record's tag field holds 0
  };
  const Case cases[] = {
      {u"0x0037001F", Long(0x00370003, 5), kSubjectW, false},           // same id, other type
      {u"0x0037001F", StringW(0x0E1D001F, u"x"), kSubjectW, false},     // other id
      {u"0x68050003", Long(0x68060003, 5), 0x68050003, false},          // other id, same type
      {u"0x0037001F", StringA(kSubjectA, "narrow"), kSubjectW, true},   // the other width
      {u"0x68050003", Long(0x68050003, 42), 0x68050003, true, true},    // tag 0 takes the stream's
      {u"0x6807001F", StringW(0x6807001F, u"zero"), 0x6807001F, true, true},
  };
  for (const Case& c : cases) {
    std::string record = RecordOf(c.record);
    if (c.zeroTag) record.replace(0, 4, std::string(4, '\0'));
    PutRecord(c.stream, record);
    Values values;
    const HRESULT hr = Get({c.asked}, values, MAPI_UNICODE);
    ASSERT_EQ(values.count, 1u);
    if (c.answered) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(values[0].ulPropTag, c.asked);
    } else {
      EXPECT_EQ(hr, MAPI_W_ERRORS_RETURNED) << std::hex << c.record.ulPropTag;
      EXPECT_EQ(values[0].ulPropTag, CHANGE_PROP_TYPE(c.asked, PT_ERROR));
      EXPECT_EQ(values[0].Value.err, MAPI_E_NOT_FOUND);
    }
    MAPIPropValues one(1);
    object_->ReadProp(c.asked, one);
    ASSERT_EQ(one.Count(), 1u);
    EXPECT_EQ(PROP_TYPE(one[0].ulPropTag) != PT_ERROR, c.answered);
  }
  Values answered;
  ASSERT_EQ(Get({kSubjectW, 0x68050003, 0x6807001F}, answered), S_OK);
  EXPECT_EQ(std::u16string(answered[0].Value.lpszW), u"narrow");
  EXPECT_EQ(answered[1].Value.l, 42);
  EXPECT_EQ(std::u16string(answered[2].Value.lpszW), u"zero");
}

TEST_F(CachedObjectTest, AReadOnlyObjectRefusesEveryWrite) {
  ASSERT_EQ(Set({Long(0x68010003, 1)}), S_OK);
  ASSERT_EQ(object_->SaveChanges(0), S_OK);
  Close();
  Open(1);
  Tags tags({0x68010003});
  EXPECT_EQ(Set({Long(0x68010003, 2)}), MAPI_E_NO_ACCESS);
  EXPECT_EQ(object_->DeleteProps(tags.get(), nullptr), MAPI_E_NO_ACCESS);
  EXPECT_EQ(object_->SaveChanges(0), E_ACCESSDENIED);
  Values values;
  ASSERT_EQ(Get({0x68010003}, values), S_OK);
  EXPECT_EQ(values[0].Value.l, 1);

  // KEEP_OPEN_READONLY makes a writable object read-only, unless the root is left.
  Close();
  Open();
  EXPECT_EQ(object_->SaveChanges(KEEP_OPEN_READONLY | kSaveLeaveRootUncommitted), S_OK);
  EXPECT_FALSE(object_->IsReadOnly());
  EXPECT_EQ(object_->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_TRUE(object_->IsReadOnly());
  EXPECT_EQ(Set({Long(0x68010003, 3)}), MAPI_E_NO_ACCESS);
  EXPECT_EQ(object_->SaveChanges(0), E_ACCESSDENIED);
}

TEST_F(CachedObjectTest, TypelessTagsResolve) {
  ASSERT_EQ(Set({Long(0x68100003, 4)}), S_OK);
  struct Case {
    ULONG tag;
    ULONG flags;
    ULONG resolved;
  };
  const Case cases[] = {
      {0x00370000, MAPI_UNICODE, kSubjectW},   {0x00370000, 0, kSubjectA},
      {0x0E040000, MAPI_UNICODE, 0x0E04101F},  {0x0E040000, 0, 0x0E04101E},
      {0x00170000, 0, 0x00170003},             {0x0E1B0000, 0, 0x0E1B000B},
      {0x30070000, 0, 0x30070040},             {0x0FFF0000, 0, 0x0FFF0102},
      {0x68100000, 0, 0x68100003},             {0x68110000, 0, 0x68110000},
      {0x6810001F, 0, 0x6810001F},
  };
  for (const Case& c : cases) EXPECT_EQ(object_->ResolvePropType(c.tag, c.flags), c.resolved) << std::hex << c.tag;
  Values values;
  EXPECT_EQ(Get({0x68100000, 0x68110000}, values), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(values[0].Value.l, 4);
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, 0x6811));
}

TEST_F(CachedObjectTest, ListsAndEdgeCasesOfGetAndSet) {
  Values none;
  EXPECT_EQ(object_->GetProps(nullptr, 0, &none.count, &none.p), E_INVALIDARG);  // nothing stored
  EXPECT_EQ(Get({}, none), E_INVALIDARG);

  SPropValue skipped[2] = {Long(0x00000003, 1), Long(PROP_TAG(PT_ERROR, 0x6820), 0)};
  SPropProblemArray* problems = nullptr;
  EXPECT_EQ(object_->SetProps(2, skipped, &problems), S_OK);
  EXPECT_EQ(problems, nullptr);

  ASSERT_EQ(Set({Long(0x68010003, 1), StringW(kBodyW, u"body")}), S_OK);
  PutRecord(u"0x68020003", "short");  // unreadable record
  SPropTagArray* listed = nullptr;
  ASSERT_EQ(object_->GetPropList(0, &listed), S_OK);
  ASSERT_EQ(listed->cValues, 3u);
  MAPIFreeBuffer(listed);

  // All properties: the unreadable one is left out; asked for by tag it answers an error.
  Values all;
  ASSERT_EQ(object_->GetProps(nullptr, MAPI_UNICODE, &all.count, &all.p), S_OK);
  EXPECT_EQ(all.count, 2u);
  Values asked;
  EXPECT_EQ(Get({0x68020003}, asked), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(object_->HasPropId(0x10000000), 1);
  EXPECT_EQ(object_->HasPropId(0x6803001F), 0);
  ULONG type = 0;
  EXPECT_EQ(object_->FindStoredPropType(0x1000, &type), 0);
  EXPECT_EQ(type, PT_UNICODE);

  ASSERT_EQ(Set({Long(0x3FFD0003, 1252)}), S_OK);
  EXPECT_EQ(object_->GetInternetCodePage(), 1252u);
  ASSERT_EQ(Set({Long(0x3FDE0003, 65001)}), S_OK);
  EXPECT_EQ(object_->GetInternetCodePage(), 65001u);
}

TEST(CachedObjectWithoutStorage, AnswersTheDocumentedErrors) {
  MAPIObject* object = new MAPIObject("12-5-0.msg", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(object->ObjectKey(), (ULONGLONG{5} << 32) | 12);
  Values values;
  Tags tags({kSubjectW});
  EXPECT_EQ(object->GetProps(tags.get(), 0, &values.count, &values.p), E_UNEXPECTED);
  EXPECT_EQ(values.count, 0u);
  SPropValue value = Long(0x68010003, 1);
  EXPECT_EQ(object->SetProps(1, &value, nullptr), E_POINTER);
  EXPECT_EQ(object->DeleteProps(tags.get(), nullptr), E_UNEXPECTED);
  EXPECT_EQ(object->SaveChanges(0), E_UNEXPECTED);
  SPropTagArray* list = nullptr;
  EXPECT_EQ(object->GetPropList(0, &list), E_UNEXPECTED);
  EXPECT_EQ(object->DeleteLastModificationTime(), E_POINTER);
  MAPIERROR* error = nullptr;
  EXPECT_EQ(object->GetLastError(E_FAIL, 0, &error), MAPI_E_NOT_FOUND);
  object->Release();

  MAPIObject* storeObject = new MAPIObject(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(storeObject->ObjectType(), 1u);
  EXPECT_EQ(storeObject->ObjectNumber(), 0u);
  storeObject->Release();
}

// An owner that computes one property, adds its tag to lists and hides another.
class OwnerHooks : public MAPIPropProcessor {
 public:
  static constexpr ULONG kComputed = 0x68300003;
  static constexpr ULONG kHidden = 0x68310003;
  HRESULT AddPropTags(ULONG, MAPIPropTagArray2& tags, MAPIObject*) override { return tags.AppendTag(kComputed); }
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject*) override {
    if (tag != kComputed) return kNotHandled;
    SPropValue value = Long(kComputed, 99);
    return values.AddValueCopy(value);
  }
  HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems&, MAPIObject*) override {
    return values[index].ulPropTag == kHidden ? kHandled : kNotHandled;
  }
};

TEST_F(CachedObjectTest, TheOwnersHooksTakePart) {
  OwnerHooks hooks;
  object_->SetProcessor(&hooks);
  ASSERT_EQ(Set({Long(0x68010003, 1), Long(OwnerHooks::kHidden, 2)}), S_OK);
  EXPECT_EQ(ElementBytes(storage_, u"0x68310003"), "<missing>");
  Values all;
  ASSERT_EQ(object_->GetProps(nullptr, 0, &all.count, &all.p), S_OK);
  ASSERT_EQ(all.count, 2u);
  EXPECT_EQ(all[0].Value.l, 1);
  EXPECT_EQ(all[1].ulPropTag, OwnerHooks::kComputed);
  EXPECT_EQ(all[1].Value.l, 99);
  object_->SetProcessor(nullptr);
}

}  // namespace

namespace {

// The ".xstg" file of folder 1 beside a memory root.
class MirroredObjectTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    root_ = vntest::MemoryStorage();
    ASSERT_NE(root_, nullptr);
    ASSERT_EQ(root_->CreateStorage(u"1.fld", kTransactedFile | STGM_CREATE, 0, 0, &storage_), S_OK);
  }
  void TearDown() override {
    storage_->Release();
    root_->Release();
    SupportMachineTest::TearDown();
  }

  // The record bytes of a stream in the file; "<missing>" without file or stream.
  std::string FileElement(const std::u16string& path, const char16_t* name) {
    IStorage* file = nullptr;
    if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, nullptr, 0,
                              &file))) {
      return "<missing>";
    }
    std::string bytes = ElementBytes(file, name);
    file->Release();
    return bytes;
  }

  TestCacheStore store_{5, u"{c5}"};
  IStorage* root_ = nullptr;
  IStorage* storage_ = nullptr;
};

TEST_F(MirroredObjectTest, EverySaveReplacesTheFileWhole) {
  const std::u16string path = Path(u"dir_1_3.xstg");
  // A side file left by a save that was cut short does not stand in the way.
  std::ofstream(HostPath("dir_1_3.xstg.new")) << "half a file";
  MAPIObject3* object = new MAPIObject3(path.c_str(), "1.fld", storage_, root_, &store_);
  EXPECT_EQ(object->ObjectKey(), (ULONGLONG{3} << 32) | 1);
  SPropValue first = StringW(kSubjectW, u"first");
  ASSERT_EQ(object->SetProps(1, &first, nullptr), S_OK);
  ASSERT_EQ(object->SaveChanges(0), S_OK);
  EXPECT_EQ(FileElement(path, u"0x0037001F"), RecordOf(first));
  EXPECT_FALSE(std::filesystem::exists(HostPath("dir_1_3.xstg.new")));

  SPropValue second = StringW(kSubjectW, u"second");
  SPropValue number = Long(0x68010003, 3);
  ASSERT_EQ(object->SetProps(1, &second, nullptr), S_OK);
  ASSERT_EQ(object->SetProps(1, &number, nullptr), S_OK);
  ASSERT_EQ(object->SaveChanges(0), S_OK);
  EXPECT_EQ(FileElement(path, u"0x0037001F"), RecordOf(second));
  EXPECT_EQ(FileElement(path, u"0x68010003"), RecordOf(number));
  object->Release();

  // A file that cannot be written fails the save and leaves no side file.
  const std::u16string unreachable = Path(u"missing\\dir_2_3.xstg");
  object = new MAPIObject3(unreachable.c_str(), "2.fld", storage_, root_, &store_);
  EXPECT_TRUE(FAILED(object->SaveChanges(0)));
  EXPECT_FALSE(std::filesystem::exists(HostPath("missing")));
  object->Release();
}

// Inode and modification time: a file moved over the old one, or written in place, changes
// one of them.
std::pair<ino_t, timespec> FileIdentity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mtim};
}

bool SameIdentity(const std::pair<ino_t, timespec>& a, const std::pair<ino_t, timespec>& b) {
  return a.first == b.first && a.second.tv_sec == b.second.tv_sec && a.second.tv_nsec == b.second.tv_nsec;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(MirroredObjectTest, AFileThatHoldsTheImageAlreadyIsLeftAloneAndABatchWritesItOnce) {
  const std::u16string path = Path(u"dir_1_3.xstg");
  const std::string host = HostPath("dir_1_3.xstg");
  MAPIObject3* object = new MAPIObject3(path.c_str(), "1.fld", storage_, root_, &store_);
  SPropValue first = StringW(kSubjectW, u"first");
  SPropValue created{};
  created.ulPropTag = PR_CREATION_TIME;
  created.Value.ft = {0x12345678, 0x01D9ABCD};
  ASSERT_EQ(object->SetProps(1, &first, nullptr), S_OK);
  ASSERT_EQ(object->SetProps(1, &created, nullptr), S_OK);
  ASSERT_EQ(object->SaveChanges(0), S_OK);
  // Set back to an old time, so that a write within the same clock tick still shows.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old, 0), 0);
  const auto written = FileIdentity(host);

  // The same values saved again: the file is neither written nor replaced.
  ASSERT_EQ(object->SetProps(1, &first, nullptr), S_OK);
  ASSERT_EQ(object->SaveChanges(0), S_OK);
  EXPECT_TRUE(SameIdentity(FileIdentity(host), written));
  EXPECT_FALSE(std::filesystem::exists(HostPath("dir_1_3.xstg.new")));

  // An object made again over the file finds the time it holds; one without a file, none.
  IStorage* remade = nullptr;
  ASSERT_EQ(root_->CreateStorage(u"1.fld.again", kTransactedFile | STGM_CREATE, 0, 0, &remade), S_OK);
  MAPIObject3* again = new MAPIObject3(path.c_str(), "1.fld", remade, root_, &store_);
  FILETIME kept{};
  ASSERT_TRUE(again->KeptFileTime(PR_CREATION_TIME, &kept));
  EXPECT_EQ(kept.dwLowDateTime, created.Value.ft.dwLowDateTime);
  EXPECT_EQ(kept.dwHighDateTime, created.Value.ft.dwHighDateTime);
  EXPECT_FALSE(again->KeptFileTime(PR_LAST_MODIFICATION_TIME, &kept));
  again->Release();
  remade->Release();
  const std::u16string lost = Path(u"dir_4_3.xstg");
  MAPIObject3* unfiled = new MAPIObject3(lost.c_str(), "4.fld", storage_, root_, &store_);
  EXPECT_FALSE(unfiled->KeptFileTime(PR_CREATION_TIME, &kept));
  unfiled->Release();

  // Within the store's batch the saves wait; the file then takes the last image once.
  {
    MirrorWriteBatch batch(&store_);
    MirrorWriteBatch nested(&store_);  // holds nothing of its own
    for (const char16_t* subject : {u"second", u"third"}) {
      SPropValue value = StringW(kSubjectW, subject);
      ASSERT_EQ(object->SetProps(1, &value, nullptr), S_OK);
      ASSERT_EQ(object->SaveChanges(0), S_OK);
    }
    EXPECT_EQ(nested.Flush(), S_OK);
    EXPECT_TRUE(SameIdentity(FileIdentity(host), written));
    EXPECT_EQ(FileElement(path, u"0x0037001F"), RecordOf(first));
    ASSERT_EQ(batch.Flush(), S_OK);
    EXPECT_FALSE(SameIdentity(FileIdentity(host), written));
    SPropValue third = StringW(kSubjectW, u"third");
    EXPECT_EQ(FileElement(path, u"0x0037001F"), RecordOf(third));
  }
  // After the batch, a save writes at once again.
  ASSERT_EQ(object->SetProps(1, &first, nullptr), S_OK);
  ASSERT_EQ(object->SaveChanges(0), S_OK);
  EXPECT_EQ(FileElement(path, u"0x0037001F"), RecordOf(first));
  object->Release();
}

// A file a batch defers (the IPM subtree's list, which the logon leaves short and the tree
// fills again) keeps what it held until a later write of its path, which replaces the deferred
// content, or until its store's end, which writes it when no later write came.
TEST_F(MirroredObjectTest, AWriteDeferredPastItsBatchWaitsForTheNextWriteOrTheStoresEnd) {
  const std::u16string path = Path(u"dir_2_3.xstrm");
  const std::string host = HostPath("dir_2_3.xstrm");
  const std::vector<BYTE> held = {1, 2, 3, 4}, shortened = {1, 2}, completed = {1, 2, 3, 4, 5};
  TestCacheStore other{6, u"{c6}"};
  enum class Then { kWriteAgain, kOtherStoreWrites, kOtherStoreEnds, kNothing };
  struct Case {
    const char* name;
    bool fileThere;  // a file the batch does not find is written by the batch, as ever
    Then then;
    std::vector<BYTE> written;  // what the later write hands over
    std::vector<BYTE> atEnd;    // the file after the store's end
    bool untouched;             // the file never written
  };
  const Case cases[] = {
      {"the tree completes it as it was", true, Then::kWriteAgain, held, held, true},
      {"the tree completes it otherwise", true, Then::kWriteAgain, completed, completed, false},
      {"another store writes it", true, Then::kOtherStoreWrites, completed, completed, false},
      {"nothing follows: the store's end writes it", true, Then::kNothing, {}, shortened, false},
      {"another store's end leaves it waiting", true, Then::kOtherStoreEnds, {}, shortened, false},
      {"no file yet", false, Then::kNothing, {}, shortened, false},
  };
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host);
    if (c.fileThere) {
      ASSERT_EQ(WriteMirrorFile(nullptr, path.c_str(), u".aside", held), S_OK);
      ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old, 0), 0);
    }
    const auto before = FileIdentity(host);
    {
      MirrorWriteBatch batch(&store_);
      batch.DeferPastBatch(path.c_str());
      ASSERT_EQ(WriteMirrorFile(&store_, path.c_str(), u".aside", shortened), S_OK);
      ASSERT_EQ(batch.Flush(), S_OK);
    }
    if (c.fileThere) {
      EXPECT_TRUE(SameIdentity(FileIdentity(host), before));
    } else {
      EXPECT_EQ(FileText(host), std::string(shortened.begin(), shortened.end()));
    }
    if (c.then == Then::kWriteAgain) {
      ASSERT_EQ(WriteMirrorFile(&store_, path.c_str(), u".aside", c.written), S_OK);
    }
    if (c.then == Then::kOtherStoreWrites) {
      ASSERT_EQ(WriteMirrorFile(&other, path.c_str(), u".aside", c.written), S_OK);
    }
    if (c.then == Then::kOtherStoreEnds) {
      ASSERT_EQ(FlushDeferredMirrorFiles(&other), S_OK);
      EXPECT_TRUE(SameIdentity(FileIdentity(host), before));
    }
    ASSERT_EQ(FlushDeferredMirrorFiles(&store_), S_OK);
    EXPECT_EQ(FileText(host), std::string(c.atEnd.begin(), c.atEnd.end()));
    EXPECT_EQ(SameIdentity(FileIdentity(host), before), c.untouched);
    // Written once: a second end finds nothing left.
    const auto settled = FileIdentity(host);
    ASSERT_EQ(FlushDeferredMirrorFiles(&store_), S_OK);
    EXPECT_TRUE(SameIdentity(FileIdentity(host), settled));
  }
}

}  // namespace
