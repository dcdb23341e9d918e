// Status notices to the network-drive program's window in another process, and the
// notifier's switches and clock.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/testing/clock.h"
#include "server_link_fixture.h"
#include "tests/common/other_program_window.h"

namespace vntest {
namespace {

std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// The notice's fields as the receiver sees them.
struct DecodedNotice {
  std::u16string caption;
  std::u16string message;
  bool leadZero = false;
  bool trailZero = false;
};

// The layout is 24 lead bytes, the caption, a two-byte terminator, the message, another terminator
// and 8 closing bytes, hence the 36 besides the texts. A 16-unit caption takes 32 bytes, so its
// message starts at 26 + 32 = 58.
DecodedNotice Decode(const std::vector<BYTE>& bytes, size_t captionUnits, size_t messageUnits) {
  DecodedNotice notice;
  const size_t expected = 2 * captionUnits + 2 * messageUnits + 36;
  // A wrong size returns an empty notice with both flags false. The comparisons in the test then
  // fail, and nothing is read past the end of the buffer.
  if (bytes.size() != expected) return notice;
  notice.leadZero = std::all_of(bytes.begin(), bytes.begin() + kStatusNoticeLeadBytes, [](BYTE b) { return b == 0; });
  notice.trailZero = std::all_of(bytes.end() - kStatusNoticeTrailBytes, bytes.end(), [](BYTE b) { return b == 0; });
  notice.caption.resize(captionUnits);
  std::memcpy(notice.caption.data(), bytes.data() + kStatusNoticeLeadBytes, 2 * captionUnits);
  notice.message.resize(messageUnits);
  std::memcpy(notice.message.data(), bytes.data() + 26 + 2 * captionUnits, 2 * messageUnits);
  const BYTE* captionEnd = bytes.data() + 24 + 2 * captionUnits;
  const BYTE* messageEnd = bytes.data() + 26 + 2 * captionUnits + 2 * messageUnits;
  // A terminator that is not zero clears the caption, so the fault shows up in the test's caption
  // check.
  if (captionEnd[0] != 0 || captionEnd[1] != 0 || messageEnd[0] != 0 || messageEnd[1] != 0) notice.caption.clear();
  return notice;
}

class StatusNotices : public ServerLinkTest {};

TEST_F(StatusNotices, ReachTheDriveProgramInAnotherProcessUpToTheSizeLimit) {
  OtherProgramWindow drive(kDriveUiWindowClass, "pump");
  ASSERT_TRUE(drive.Started());
  // The notifier finds the window by itself, so the other program has to be up before this call.
  StatusNotifier notifier;
  // The login notice, formatted from its string with the user and server names.
  ASSERT_EQ(notifier.NotifyUntimed(1194, u"anna", u"Halvik Research"), S_OK);
  // 16 caption units and 239 message units fill 510 bytes: sent; one unit more is refused.
  HWND window = FindWindowW(kDriveUiWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  const std::u16string fits = Repeat(u'm', 239);
  const std::u16string tooLong = Repeat(u'm', 240);
  // "Vantorial Client" has 16 units: 2 * (16 + 239) = 510 bytes, while 240 units would make 512.
  EXPECT_EQ(DriveUiMessenger(window).Send(fits.c_str(), u"Vantorial Client"), 1);
  EXPECT_EQ(DriveUiMessenger(window).Send(tooLong.c_str(), u"Vantorial Client"), 0);

  const auto received = drive.Received();
  // Two notices for three sends: the refused one must not arrive, not even cut short.
  ASSERT_EQ(received.size(), 2u);
  for (const auto& notice : received) EXPECT_EQ(notice.kind, kStatusNoticeKind);
  const std::u16string login = u"User login in progress for 'anna' on 'Halvik Research'...";
  const DecodedNotice first = Decode(received[0].bytes, 16, login.size());
  EXPECT_EQ(first.caption, u"Vantorial Client");
  EXPECT_EQ(first.message, login);
  EXPECT_TRUE(first.leadZero);
  EXPECT_TRUE(first.trailZero);
  const DecodedNotice second = Decode(received[1].bytes, 16, 239);
  EXPECT_EQ(second.message, fits);
  EXPECT_EQ(received[1].bytes.size(), 510u + 36u);
}

// The other program has a window but does not handle messages, so a send without a time limit
// would block the calling thread for good.
TEST_F(StatusNotices, AHungDriveProgramDoesNotHoldTheSender) {
  OtherProgramWindow drive(kDriveUiWindowClass, "hang");
  ASSERT_TRUE(drive.Started());
  HWND window = FindWindowW(kDriveUiWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  // The send gives up after its timeout; the notifier reports as usual.
  EXPECT_EQ(DriveUiMessenger(window).Send(u"still there?", u"Vantorial Client"), 0);
  StatusNotifier notifier;
  // SendText answers S_OK although the messenger gave up. A caller learns nothing about delivery
  // from this result.
  EXPECT_EQ(notifier.SendText(u"still there?"), S_OK);
  EXPECT_TRUE(drive.Received().empty());
}

TEST_F(StatusNotices, WithoutTheWindowOrWithNoticesOffNothingIsSent) {
  StatusNotifier notifier;
  // The checks below hold just when no window of this class exists, so a drive program left over
  // from another test must stop this one.
  ASSERT_EQ(FindWindowW(kDriveUiWindowClass, nullptr), nullptr);
  EXPECT_EQ(notifier.SendText(u"nobody listens"), S_OK);
  EXPECT_EQ(notifier.NotifyUntimed(0), S_OK);

  // The switch stays on for the rest of this test, and SetUp of the next one writes the option
  // words anew.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord3 |= kOptions3StatusNoticesOff; });
  // Switched-off notices give MAPI_E_USER_CANCEL, unlike an absent window, which still gives S_OK.
  EXPECT_EQ(notifier.SendText(u"x"), MAPI_E_USER_CANCEL);
  EXPECT_EQ(notifier.NotifyUntimed(1177), MAPI_E_USER_CANCEL);
  EXPECT_EQ(notifier.Notify(1177), MAPI_E_USER_CANCEL);
  EXPECT_EQ(notifier.ShownRecently(), 0);  // a refused notice records no time
}

TEST_F(StatusNotices, ShownRecentlyLastsFifteenSeconds) {
  // The third field is the day of the week and the fourth the day, so this is 2 March 2026, 10:00.
  SYSTEMTIME now{2026, 3, 0, 2, 10, 0, 0, 0};
  vnp::testing::SetSystemClock(now);
  StatusNotifier notifier;
  EXPECT_EQ(notifier.ShownRecently(), 0);
  EXPECT_EQ(notifier.NotifyUntimed(1177), S_OK);
  // NotifyUntimed sends without touching the time that ShownRecently compares with. Notify does
  // both.
  EXPECT_EQ(notifier.ShownRecently(), 0);  // untimed notices do not count
  EXPECT_EQ(notifier.Notify(1177), S_OK);
  EXPECT_EQ(notifier.ShownRecently(), 1);
  // System time counts in steps of 100 nanoseconds, so a second has ten million of them.
  constexpr ULONGLONG kSecond = 10000000;
  vnp::testing::AdvanceSystemClock(14 * kSecond);
  EXPECT_EQ(notifier.ShownRecently(), 1);
  // This makes 15 seconds in all, and the limit itself no longer counts as recent.
  vnp::testing::AdvanceSystemClock(kSecond);
  EXPECT_EQ(notifier.ShownRecently(), 0);
  // The test clock applies to the whole program, so it has to be given back before other tests
  // run.
  vnp::testing::UseHostClock();
}

}  // namespace
}  // namespace vntest
