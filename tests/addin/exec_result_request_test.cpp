// Recorded requests: only a waiting request with the notice's exact text is taken; its answer
// is the provider's, written in order into the request's own key; without the provider
// nothing is touched.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "addin/command_extension.h"
#include "addin/exec_result_request.h"
#include "addin/provider_exports.h"
#include "support/external_library.h"
#include "support/registry_keys.h"

namespace {

// Each test records a request in the registry, hands its number and notice to the handler, and
// then compares the key's value names and contents with what they were or should have become.
// Section turns a request number into its key path, which both the recording and the reading
// helpers use. The expected answer is not hard-coded: the test calls the provider's own export
// first and requires the handler to store the same code. Requests live in real keys that outlast a
// test body, so TearDown deletes them, and the loops also call it between cases.
constexpr LONG kItemRequest = 3;
constexpr LONG kNoticeValue = 0x0B000123;
constexpr const WCHAR* kNoticeText = u"VnRequest:Document-5";

// The number is plain ASCII digits, so widening it character by character is enough: request 3
// gives kExecResultSection followed by "3".
std::u16string Section(LONG n) {
  const std::string number = std::to_string(n);
  return kExecResultSection + std::u16string(number.begin(), number.end());
}

// The values of request n in the order they were added.
std::vector<std::u16string> ValueNames(LONG n) {
  // A key that cannot be opened gives an empty list. The unnamed value, which holds the request
  // text, is listed as an empty name.
  VNClientRegistryKey key(Section(n).c_str());
  std::vector<std::u16string> names;
  if (key.Open() != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256] = {};
    // RegEnumValueW overwrites the length with that of the name it read, so the full buffer size
    // has to be set again on each turn.
    DWORD length = 256;
    if (RegEnumValueW(key.GetOpenKey(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name);
  }
  return names;
}

class ExecResultRequestTest : public ::testing::Test {
 protected:
  // Both keys are deleted whichever one the test used, and the results are ignored because a key
  // may not exist.
  void TearDown() override {
    for (LONG n : {kItemRequest, kFolderRequest}) {
      VNClientRegistryKey parent(u"VNCMS\\ExecResult");
      const std::string number = std::to_string(n);
      const std::u16string name(number.begin(), number.end());
      parent.DeleteSubKey(name.c_str());
    }
  }

  // A request as another program records it: its text and ids, then "Time".
  void Record(LONG n, const std::u16string& text, const DWORD* time, const WCHAR* storeHex = nullptr,
              const DWORD* options = nullptr) {
    // A null pointer leaves its value out of the key altogether. That is how a case gets a request
    // without "Time", "StoreId" or "Options".
    VNClientRegistryKey key(Section(n).c_str());
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(nullptr, text.c_str()));
    if (storeHex != nullptr) key.WriteString(u"StoreId", storeHex);
    key.WriteString(u"EntryId", u"00000000ABCD");
    if (options != nullptr) key.SetDword(u"Options", *options);
    if (time != nullptr) key.SetDword(u"Time", *time);
  }

  // The default for an absent value is an unlikely number, so a missing value can be told from a
  // stored 0.
  DWORD ReadDword(LONG n, const WCHAR* name, DWORD absent = 0xDEADBEEF) {
    VNClientRegistryKey key(Section(n).c_str());
    return key.QueryDword(name, absent);
  }
};

TEST_F(ExecResultRequestTest, OnlyAWaitingRequestWithTheNoticesExactTextIsTaken) {
  const DWORD waiting = kRequestWaiting;
  const DWORD taken = kRequestTaken;
  const DWORD answered = 1700000000;
  struct Case {
    const char* name;
    std::u16string text;
    const DWORD* time;
  };
  // The last text begins with the exact notice text and is 20 characters longer than
  // kRequestTextChars, so a match on the beginning alone would wrongly take it.
  const Case cases[] = {
      {"no time", kNoticeText, nullptr},
      {"taken", kNoticeText, &taken},
      {"answered", kNoticeText, &answered},
      {"other letter case", u"vnrequest:document-5", &waiting},
      {"longer than is read", std::u16string(kNoticeText) + std::u16string(kRequestTextChars, u'x'), &waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record(kItemRequest, c.text, c.time);
    const std::vector<std::u16string> before = ValueNames(kItemRequest);
    EXPECT_EQ(kRequestNotWaiting, HandleExecResultRequest(kItemRequest, kNoticeValue, kNoticeText));
    EXPECT_EQ(before, ValueNames(kItemRequest)) << "nothing written";
    // In the case without a time, reading back the absent marker shows that the handler did not
    // create "Time".
    EXPECT_EQ(c.time != nullptr ? *c.time : 0xDEADBEEF, ReadDword(kItemRequest, u"Time"));
    TearDown();
  }
}

TEST_F(ExecResultRequestTest, AnswerIsTheProvidersWrittenInOrderIntoTheRequestsKey) {
  const DWORD waiting = kRequestWaiting;
  const DWORD refresh = kRequestRefreshFolder;
  struct Case {
    LONG n;
    const DWORD* options;
  };
  const Case cases[] = {{kItemRequest, nullptr}, {kFolderRequest, &refresh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // "StoreId" is missing: the provider is asked with an empty text and its code is the answer.
    Record(c.n, kNoticeText, &waiting, nullptr, c.options);
    // The provider is loaded and asked directly before the handler runs, so the two codes can be
    // compared without knowing the number beforehand.
    VNCMSLib direct;
    ASSERT_EQ(1, direct.Load());
    LONG expected = 0;
    if (c.n == kFolderRequest) {
      IVNMapiFolder* folder = nullptr;
      expected = ProviderExport<OpenFolderFunction>(direct.GetModule(), kOpenFolderExport)(u"", u"00000000ABCD",
                                                                                          nullptr, &folder, nullptr);
      if (folder != nullptr) folder->Release();
    } else {
      IUnknown* item = nullptr;
      expected = ProviderExport<ItemObjFromEntryIdFunction>(direct.GetModule(), kItemObjFromEntryIdExport)(
          u"", u"00000000ABCD", 0, &item, nullptr);
      if (item != nullptr) item->Release();
    }
    // A nonzero code means nothing was opened, which the later expectation of 0 in "HR" relies on.
    ASSERT_NE(0, expected) << "no store can be opened without its identifier";

    const auto before = static_cast<DWORD>(std::time(nullptr));
    EXPECT_EQ(expected, HandleExecResultRequest(c.n, kNoticeValue, kNoticeText));
    const auto after = static_cast<DWORD>(std::time(nullptr));
    // "Time" keeps its early place because the handler rewrites a value that exists already, while
    // the four values after it are new and come last.
    std::vector<std::u16string> order{u"", u"EntryId", u"Time", u"ServerId", u"RES", u"HR", u"Handle"};
    // Record writes "Options" between "EntryId" and "Time", which is index 2 of the list.
    if (c.options != nullptr) order.insert(order.begin() + 2, u"Options");
    EXPECT_EQ(order, ValueNames(c.n));
    EXPECT_EQ(static_cast<DWORD>(kNoticeValue), ReadDword(c.n, u"ServerId"));
    EXPECT_EQ(static_cast<DWORD>(expected), ReadDword(c.n, u"RES"));
    EXPECT_EQ(0u, ReadDword(c.n, u"HR")) << "nothing was opened to refresh or read";
    VNClientRegistryKey key(Section(c.n).c_str());
    // Filled with a character that is not the answer, so the empty text found below must have come
    // from the registry.
    WCHAR handle[16] = {u'?'};
    EXPECT_EQ(ERROR_SUCCESS, key.QueryString(u"Handle", handle, 16));
    EXPECT_EQ(std::u16string(), handle);
    const DWORD time = ReadDword(c.n, u"Time");
    // The waiting mark has been replaced by the answering time in seconds, which must lie between
    // the clock readings taken around the call.
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    // A second notice of the same request finds it answered.
    EXPECT_EQ(kRequestNotWaiting, HandleExecResultRequest(c.n, kNoticeValue, kNoticeText));
    EXPECT_EQ(time, ReadDword(c.n, u"Time"));
    TearDown();
  }
}

TEST_F(ExecResultRequestTest, WithoutTheProviderNothingIsTouched) {
  const DWORD waiting = kRequestWaiting;
  // The request is complete and waiting, so the missing library is the one reason left for it not
  // to be answered.
  Record(kItemRequest, kNoticeText, &waiting, u"0011");
  const std::vector<std::u16string> before = ValueNames(kItemRequest);
  ExternalLibrary missing(u"/nowhere/VNCMS32.dll");
  EXPECT_EQ(kRequestNoProvider, HandleExecResultRequestWith(missing, kItemRequest, kNoticeValue, kNoticeText));
  EXPECT_EQ(before, ValueNames(kItemRequest));
  // The mark must still say waiting: a request already marked as taken would be refused at the
  // next notice.
  EXPECT_EQ(kRequestWaiting, ReadDword(kItemRequest, u"Time"));
}

}  // namespace
