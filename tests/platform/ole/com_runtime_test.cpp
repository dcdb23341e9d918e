/*
 * Checks the basic services of the COM runtime separately: GUID text and generation, the task
 * allocator, initialisation per thread, and the table of running objects. The tests share no state
 * except the process-wide runtime, so each one releases, frees or revokes what it obtained.
 * Reference counts from TestObject show which calls hold an object and which do not.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "com_test_objects.h"
#include "platform/ole.h"

namespace {

constexpr GUID kSample = {0x00020D0B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

TEST(GuidText, RegistryFormRoundTripsAndRejectsMalformedText) {
  OLECHAR text[CHARS_IN_GUID];
  // The result counts the terminating null: 32 digits, 4 hyphens and 2 braces make 38 characters,
  // plus one. A buffer one shorter gets 0 and no partial success.
  ASSERT_EQ(StringFromGUID2(kSample, text, CHARS_IN_GUID), CHARS_IN_GUID);
  EXPECT_EQ(std::u16string(text), u"{00020D0B-0000-0000-C000-000000000046}");
  EXPECT_EQ(StringFromGUID2(kSample, text, CHARS_IN_GUID - 1), 0);

  IID parsed{};
  ASSERT_EQ(IIDFromString(u"{7bf80980-bf32-101a-8bbb-00aa00300cab}", &parsed), S_OK);
  EXPECT_EQ(parsed, IID_IPicture);
  // The first text has no braces, the second no closing brace, the third a character after it, the
  // fourth lacks a hyphen and the fifth has a G among the hex digits.
  for (const char16_t* bad : {u"7BF80980-BF32-101A-8BBB-00AA00300CAB", u"{7BF80980-BF32-101A-8BBB-00AA00300CAB",
                              u"{7BF80980-BF32-101A-8BBB-00AA00300CAB}x", u"{7BF80980-BF32-101A-8BBB00AA00300CAB}",
                              u"{7BF8098G-BF32-101A-8BBB-00AA00300CAB}", u""}) {
    EXPECT_EQ(IIDFromString(bad, &parsed), E_INVALIDARG) << std::string(bad, bad + std::u16string(bad).size());
  }

  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(IID_IDispatch, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), u"{00020400-0000-0000-C000-000000000046}");
  CoTaskMemFree(allocated);
}

TEST(GuidText, NewGuidsAreVersion4AndDistinct) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    // The version is the top four bits of Data3: 0x4ABC >> 12 gives 4.
    EXPECT_EQ(guid.Data3 >> 12, 4);
    // The variant is the top two bits, binary 10, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    OLECHAR text[CHARS_IN_GUID];
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(TaskMemory, BlocksKeepTheirSizeThroughTheAllocator) {
  IMalloc* allocator = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &allocator), S_OK);
  void* block = allocator->Alloc(10);
  ASSERT_NE(block, nullptr);
  std::memset(block, 'a', 10);
  EXPECT_EQ(allocator->GetSize(block), 10u);
  // The function and the allocator object must work on the same heap: a block from Alloc is
  // resized here and goes back through Free. Growing may move it, so the old pointer is replaced.
  block = CoTaskMemRealloc(block, 100000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<char*>(block)[9], 'a');
  EXPECT_EQ(allocator->GetSize(block), 100000u);
  allocator->Free(block);
  allocator->Release();
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoTaskMemAlloc(~static_cast<SIZE_T>(0)), nullptr);
  EXPECT_EQ(CoGetMalloc(0, &allocator), E_INVALIDARG);
}

TEST(Apartments, InitialisationIsCountedPerThreadAndModel) {
  // A thread of its own starts with no initialisation and leaves none behind for other tests.
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Two calls balance S_OK and S_FALSE, which both counted; the refused change of model did not
    // count and gets no matching call.
    CoUninitialize();
    CoUninitialize();
    // Fully uninitialised: the other model may be chosen now.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
  }).join();
}

TEST(RunningObjects, RegisteredObjectsAreFoundByClassUntilRevoked) {
  constexpr CLSID kApplication = {0x5A1E0002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto* application = new ole_test::TestObject<IUnknown>(IID_IUnknown);
  IUnknown* found = nullptr;
  EXPECT_EQ(GetActiveObject(kApplication, nullptr, &found), MK_E_UNAVAILABLE);
  DWORD cookie = 0;
  ASSERT_EQ(RegisterActiveObject(application, kApplication, ACTIVEOBJECT_STRONG, &cookie), S_OK);
  EXPECT_EQ(application->References(), 2u);
  ASSERT_EQ(GetActiveObject(kApplication, nullptr, &found), S_OK);
  EXPECT_EQ(found, application);
  found->Release();

  DWORD second = 0;
  // This is a success code: the second registration exists beside the first and has its own cookie
  // to revoke.
  EXPECT_EQ(RegisterActiveObject(application, kApplication, ACTIVEOBJECT_WEAK, &second),
            MK_S_MONIKERALREADYREGISTERED);
  EXPECT_EQ(application->References(), 2u);  // weak: not held
  EXPECT_EQ(RevokeActiveObject(second, nullptr), S_OK);
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetActiveObject(kApplication, nullptr, &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(application->Release(), 0u);
}

}  // namespace
