// Sample calendar events opened through the MAPI runtime and saved as .msg files, read back by
// the outside readers: @kenjiuno/msgreader finds the start and end the runtime answers, the
// recurrence pattern (frequency, period, count, first and last date, local times) and the
// machine zone's block; msgconvert turns each file into a mail with the event's subject.
#include "mail_members_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "outlook/object_model/msg_save_as.h"
#include "tests/common/command_line.h"
#include "tests/common/outside_readers.h"
#include "tests/inbound/calendar_zones.h"

namespace {

using namespace mailmembers;

constexpr ULONG kAppointmentStart = 0x820D0040;

constexpr const char* kAppointmentReadScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const data = new MsgReader(fs.readFileSync(process.argv[3])).getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
const day = (minutes) => new Date(Date.UTC(1601, 0, 1) + minutes * 60000).toISOString().slice(0, 10);
const lines = ['start=' + new Date(data.apptStartWhole).toISOString(), 'end=' + new Date(data.apptEndWhole).toISOString()];
if (data.apptRecur) {
  const p = data.apptRecur.recurrencePattern;
  lines.push('series=' + [p.recurFrequency.toString(16), p.patternType, p.period, p.occurrenceCount,
                          day(p.startDate), day(p.endDate), data.apptRecur.startTimeOffset,
                          data.apptRecur.endTimeOffset].join(' '));
}
if (data.timeZoneStruct) {
  const z = data.timeZoneStruct;
  lines.push('zone=' + [z.bias, z.standardBias, z.daylightBias].join(' '));
}
console.log(lines.join('\n'));
)JS";

class AppointmentMsgFileTest : public MailMembersTest {
 protected:
  void SetUp() override {
    VN_REQUIRE_OUTSIDE_READER(
        !vntest::NodeModules().empty() &&
            access((vntest::NodeModules() + "/@kenjiuno/msgreader/package.json").c_str(), R_OK) == 0 &&
            access("/usr/bin/node", X_OK) == 0 && access("/usr/bin/msgconvert", X_OK) == 0,
        "node with @kenjiuno/msgreader (VN_NODE_MODULES) or msgconvert");
    MailMembersTest::SetUp();
  }
  // A workspace's calendars are listed among its folders.
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }

  std::string Run(const std::string& command, const char* name) {
    const vntest::CommandOutcome outcome = vntest::RunCommand(command, scratch_.hostPath(name));
    EXPECT_EQ(outcome.status, 0) << command << "\n" << outcome.out << outcome.err;
    return outcome.out;
  }

  vntest::ScopedZone zone_{vntest::kCalendarZones[0].zone};  // Europe/Vienna
  vntest::ScratchFolder scratch_{"vnappointmentmsg"};
};

TEST_F(AppointmentMsgFileTest, TheOutsideReadersFindTheEventsTimesSeriesAndZone) {
  const std::vector<std::u16string> edge = {u"Projects (Vantorial Workspace)", u"Edge calendar (Vantorial Calendar)"};
  const struct {
    const std::vector<std::u16string>* folder;
    const char16_t* subject;
    const char* expected;
  } cases[] = {
      {&kTeamCalendar, u"Aurora kickoff", "start=2024-02-05T08:00:00.000Z\nend=2024-02-05T09:00:00.000Z\n"},
      // All day: the local day, midnight to midnight.
      {&kTeamCalendar, u"Company holiday", "start=2024-04-30T22:00:00.000Z\nend=2024-05-01T22:00:00.000Z\n"},
      // Twenty Mondays at 08:00 local; the last on 27 May.
      {&kTeamCalendar, u"Weekly status",
       "start=2024-01-15T07:00:00.000Z\nend=2024-01-15T07:30:00.000Z\n"
       "series=200b 1 1 20 2024-01-15 2024-05-27 480 510\nzone=-60 0 -60\n"},
      // Twelve months on the 31st: the last of each shorter month, the last on 31 December.
      {&kTeamCalendar, u"Monthly all-hands",
       "start=2024-01-31T14:00:00.000Z\nend=2024-01-31T15:00:00.000Z\n"
       "series=200c 2 1 12 2024-01-31 2024-12-31 900 960\nzone=-60 0 -60\n"},
      // Every second Wednesday, eight times, across the spring switch: local 14:00 throughout.
      {&edge, u"Fortnightly review",
       "start=2024-03-06T13:00:00.000Z\nend=2024-03-06T14:00:00.000Z\n"
       "series=200b 1 2 8 2024-03-06 2024-06-12 840 900\nzone=-60 0 -60\n"},
  };
  const std::string script = scratch_.hostPath("read.cjs");
  std::ofstream(script) << kAppointmentReadScript;
  for (const auto& c : cases) {
    const std::string name = Utf8(c.subject);
    SCOPED_TRACE(name);
    Ref<IMessage> message;
    OpenRow(*c.folder, c.subject, message);
    const std::string msg = scratch_.hostPath("event.msg");
    std::remove(msg.c_str());
    ASSERT_EQ(vnoutlook::SaveAsMsgFile(message.p, scratch_(u"event.msg")), S_OK);
    EXPECT_EQ(Run("/usr/bin/node " + vntest::ShellQuoted(script) + " " + vntest::ShellQuoted(vntest::NodeModules()) + " " +
                      vntest::ShellQuoted(msg),
                  "node-stderr.txt"),
              c.expected);
    // The start the file carries is the one the runtime answers.
    LPSPropValue start = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, kAppointmentStart, &start), S_OK);
    SYSTEMTIME time{};
    ASSERT_TRUE(FileTimeToSystemTime(&start->Value.ft, &time));
    MAPIFreeBuffer(start);
    char iso[64];
    std::snprintf(iso, sizeof iso, "start=%04u-%02u-%02uT%02u:%02u:00.000Z\n", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute);
    EXPECT_EQ(std::string(c.expected).rfind(iso, 0), 0u) << iso;

    const std::string eml = scratch_.hostPath("event.eml");
    Run("/usr/bin/msgconvert --outfile " + vntest::ShellQuoted(eml) + " " + vntest::ShellQuoted(msg),
        "msgconvert-stderr.txt");
    const std::string subject = Run(
        "/usr/bin/python3 -c " +
            vntest::ShellQuoted("import sys, email\nprint(email.message_from_binary_file(open(sys.argv[1], 'rb'))['Subject'])") +
            " " + vntest::ShellQuoted(eml),
        "python-stderr.txt");
    EXPECT_EQ(subject, name + "\n");
  }
}

}  // namespace
