// Devices a program registers: opened by "\\.\<name>", requests carried both ways, and the
// errors of wrong handles, arguments and removed devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "tests/common/scratch_folder.h"

namespace {

// The first two codes drive one request each; the fixture's list later shows them in call order.
constexpr DWORD kEchoCode = 0x14233C;
constexpr DWORD kFailCode = 0x142340;
constexpr DWORD kOverreportCode = 0x14A350;
constexpr DWORD kDeviceFailure = ERROR_NOT_READY;

// Echoes its input reversed; fails or over-reports on two codes; records each request.
class EchoDevice : public vnhost::DeviceHandler {
 public:
  // The result is a Windows error code rather than a BOOL. The failing paths return without
  // writing *returned, so the count a caller sees after an error is not this handler's.
  DWORD Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) override {
    // Recorded before any outcome is chosen, so failed requests are listed too and an empty list
    // proves that nothing reached the handler.
    codes.push_back(code);
    if (code == kFailCode) return kDeviceFailure;
    // With an 8-byte buffer this claims 108 bytes while writing none.
    if (code == kOverreportCode) {
      *returned = outSize + 100;
      return ERROR_SUCCESS;
    }
    // Checked before the copy, which writes inSize bytes: 3 bytes of input with room for 2 stop
    // here and out stays as it was.
    if (inSize > outSize) return ERROR_INSUFFICIENT_BUFFER;
    // For input 1, 2, 3 the first byte written is in[2], giving 3, 2, 1. Empty input skips the
    // loop and succeeds with a count of 0.
    for (DWORD i = 0; i < inSize; ++i) out[i] = in[inSize - 1 - i];
    *returned = inSize;
    return ERROR_SUCCESS;
  }
  std::vector<DWORD> codes;
};

class Devices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vnhost::RegisterDevice(u"HVNTESTDEV", device_), ERROR_SUCCESS); }
  // A null handler takes the name away, so the next test can register it again. This also runs
  // after a test that has already removed the device, hence the unchecked result.
  void TearDown() override { vnhost::RegisterDevice(u"HVNTESTDEV", nullptr); }
  // GoogleTest builds a new fixture for each test, so the list of codes starts empty. The fixture
  // keeps its own share to read that list.
  std::shared_ptr<EchoDevice> device_ = std::make_shared<EchoDevice>();
};

HANDLE OpenDevice(const char16_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(Devices, RequestsReachTheRegisteredDeviceAndItsAnswerComesBack) {
  HANDLE handle = OpenDevice(u"\\\\.\\hvntestdev");  // names ignore case
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  const BYTE in[] = {1, 2, 3};
  BYTE out[8] = {};
  // A start value that no request here yields, so a count left unwritten would show.
  DWORD returned = 99;
  ASSERT_TRUE(DeviceIoControl(handle, kEchoCode, const_cast<BYTE*>(in), sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, 3u);
  // Compares one byte more than the answer, to show that the byte after it is still zero.
  EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{3, 2, 1, 0}));

  // The device's error is the caller's, with the count it wrote.
  EXPECT_FALSE(DeviceIoControl(handle, kFailCode, nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), kDeviceFailure);
  // The 3 from the first request must be gone although the handler wrote no count.
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(DeviceIoControl(handle, kEchoCode, const_cast<BYTE*>(in), sizeof in, out, 2, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // A count past the caller's buffer is cut to it; an OVERLAPPED gets the count too.
  OVERLAPPED overlapped{};
  // The count pointer may be null here because an OVERLAPPED is given. The handler claims 108 and
  // the caller sees 8.
  ASSERT_TRUE(DeviceIoControl(handle, kOverreportCode, nullptr, 0, out, sizeof out, nullptr, &overlapped));
  EXPECT_EQ(overlapped.InternalHigh, sizeof out);
  // The echo refused for its small buffer is listed as well, since the handler itself refused it.
  EXPECT_EQ(device_->codes, (std::vector<DWORD>{kEchoCode, kFailCode, kEchoCode, kOverreportCode}));
  EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(Devices, WrongHandlesArgumentsAndNamesAreRefused) {
  BYTE out[4] = {};
  DWORD returned = 0;
  const struct {
    const char16_t* name;
    DWORD error;
  } names[] = {{u"\\\\.\\NOSUCHDEV", ERROR_FILE_NOT_FOUND}};
  for (const auto& c : names) {
    EXPECT_EQ(OpenDevice(c.name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE handle = OpenDevice(u"\\\\.\\HVNTESTDEV");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Neither a count pointer nor an OVERLAPPED is given, so the count would have nowhere to go.
  EXPECT_FALSE(DeviceIoControl(handle, kEchoCode, nullptr, 0, out, sizeof out, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null buffer is refused only with a size: here 4 bytes are claimed at null, while null with 0
  // passes elsewhere.
  EXPECT_FALSE(DeviceIoControl(handle, kEchoCode, nullptr, 4, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeviceIoControl(handle, kEchoCode, out, 0, nullptr, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // All three refusals must come before the handler is called.
  EXPECT_TRUE(device_->codes.empty());

  // A file is no device; a closed handle is nothing.
  vntest::ScratchFolder folder;
  HANDLE file = CreateFileW(folder(u"f.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // An open handle of the wrong kind gives a different error from a closed one, tested below.
  EXPECT_FALSE(DeviceIoControl(file, kEchoCode, nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(file);
  CloseHandle(handle);
  EXPECT_FALSE(DeviceIoControl(handle, kEchoCode, nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Registration takes the bare name, so an empty one or one with either separator is refused.
  for (const char16_t* bad : {u"", u"A\\B", u"a/b"}) EXPECT_EQ(vnhost::RegisterDevice(bad, device_), ERROR_INVALID_NAME);
}

TEST_F(Devices, AHandleOutlivingItsDeviceAnswersDeviceGone) {
  HANDLE handle = OpenDevice(u"\\\\.\\HVNTESTDEV");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::weak_ptr<EchoDevice> watched = device_;
  ASSERT_EQ(vnhost::RegisterDevice(u"hvntestdev", nullptr), ERROR_SUCCESS);
  // The fixture's share must go as well, or the weak pointer could not expire.
  device_.reset();
  EXPECT_TRUE(watched.expired()) << "an open handle must not keep a removed device alive";
  BYTE out[4] = {};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(handle, kEchoCode, nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), 55u);  // ERROR_DEV_NOT_EXIST
  // The open handle does not keep the name: new opens fail as if it had never been registered.
  EXPECT_EQ(OpenDevice(u"\\\\.\\HVNTESTDEV"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
