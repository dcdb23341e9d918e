/*
 * Exercises handle ownership, Win32 error values and UTF conversion. The handle tests put an
 * object into the handle table and watch a counter that its destructor raises, so they can tell
 * closing one handle from destroying the object. The error tests check HRESULT arithmetic and that
 * each thread has its own last error. The conversion test covers valid text, then malformed input.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/win32.h"
#include "win32/kernel/kernel_object.h"
#include "platform/win32/kernel/utf.h"

namespace {

struct CountingObject : vnp::KernelObject {
  explicit CountingObject(int* destroyed) : destroyed_(destroyed) {}
  ~CountingObject() override { ++*destroyed_; }
  int* destroyed_;
};

TEST(Handles, ObjectLivesUntilItsLastHandleIsClosed) {
  int destroyed = 0;
  // The temporary pointer leaves the test with no reference of its own, so the counter depends on
  // the handles alone.
  HANDLE first = vnp::InsertHandle(std::make_shared<CountingObject>(&destroyed));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &second, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(first, second);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(destroyed, 1);
}

TEST(Handles, ClosingAnUnknownOrClosedHandleFailsWithInvalidHandle) {
  int destroyed = 0;
  HANDLE handle = vnp::InsertHandle(std::make_shared<CountingObject>(&destroyed));
  ASSERT_TRUE(CloseHandle(handle));
  // Clears the value first, so the error read below must come from this failing close.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, DuplicateWithCloseSourceMovesTheHandle) {
  int destroyed = 0;
  HANDLE source = vnp::InsertHandle(std::make_shared<CountingObject>(&destroyed));
  HANDLE target = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &target, 0, FALSE,
                              DUPLICATE_CLOSE_SOURCE));
  // A null result shows the source is closed, while the zero count shows the target keeps the
  // object alive.
  EXPECT_EQ(vnp::ReferenceHandle(source), nullptr);
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(CloseHandle(target));
  EXPECT_EQ(destroyed, 1);
}

TEST(Errors, HresultHelpersFollowThePublishedLayout) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  // Severity bit 0x80000000, facility 7 shifted left by 16 and code 5 combine to 0x80070005.
  EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);  // already an HRESULT
  EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), FACILITY_WIN32);
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x10F), static_cast<HRESULT>(0x8004010Fu));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_UNEXPECTED));
}

TEST(Errors, LastErrorIsPerThread) {
  SetLastError(ERROR_MORE_DATA);
  // A start value that differs from ERROR_SUCCESS proves the thread really stored its own reading.
  DWORD seenOnOtherThread = 12345;
  std::thread other([&] { seenOnOtherThread = GetLastError(); });
  other.join();
  EXPECT_EQ(seenOnOtherThread, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST(Utf, RoundTripsAndReplacesIllFormedInput) {
  // These characters take one to four bytes in UTF-8, and the last needs a surrogate pair in
  // UTF-16.
  const std::u16string wide = u"Caf\u00e9 \u20ac \U0001F600";
  EXPECT_EQ(vnp::Utf8ToUtf16(vnp::Utf16ToUtf8(wide)), wide);
  EXPECT_EQ(vnp::Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");       // lone high surrogate
  EXPECT_EQ(vnp::Utf8ToUtf16("\xC3"), u"\xFFFD");                   // truncated sequence
  // Both bytes together yield one replacement character, not one each.
  EXPECT_EQ(vnp::Utf8ToUtf16("\xC0\xAF"), u"\xFFFD");               // overlong form
  EXPECT_EQ(vnp::Utf8ToUtf16("\xED\xA0\x80"), u"\xFFFD");           // encoded surrogate
  // The literals are split because b is a hex digit and would otherwise extend the escape.
  EXPECT_EQ(vnp::Utf8ToUtf16("a\xFF" "b"), u"a\xFFFD" u"b");
}

}  // namespace
