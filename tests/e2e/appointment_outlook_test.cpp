// An appointment written in vnshell's Outlook into a server calendar, a picture pasted into its
// body, and saved as the user saves it: the server gets an event in the calendar whose
// attachment is the picture drawn as a bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extended_classes.h"
#include "newest_window_item.h"
#include "pasted_picture.h"
#include "store_logon_fixture.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/store_records.h"
#include "vnoutlook/user_actions.h"

namespace appointment_outlook_e2e {
namespace {

using rttest::Ref;

// The picture is pasted and later checked with this same position, so both calls must keep using
// the one constant.
constexpr LONG kRenderedAt = 0;
// 1 July 2026, 10:00 to 11:00, as OLE dates.
constexpr double kStartDate = 46204.0 + 10.0 / 24, kEndDate = 46204.0 + 11.0 / 24;

// Puts a date property on an automation object by name. An OLE date counts days from 30 December
// 1899 with the time as the fraction, so 10:00 on day 46204 is about 46204.4167. The variant owns
// no memory for VT_DATE and needs no clearing.
HRESULT SetDate(IDispatch* item, const char16_t* member, double date) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DATE;
  value.date = date;
  return vnp::InvokeByName(item, member, DISPATCH_PROPERTYPUT, &value, 1, nullptr);
}

TEST(AppointmentInOutlook, APastedPictureGoesUpAsABitmapOfTheCalendarsNewEvent) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnappointmentoutlook"};
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  // The class list and the setting below are written before the session starts, so they are in
  // place when Outlook loads.
  ASSERT_NO_FATAL_FAILURE(e2etest::ListExtendedClasses(options.dataFolder));
  // The sample calendars have no access list naming the user: the store's check is switched off.
  HKEY settings = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(vnshell::kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &settings, nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueExW(settings, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(settings);
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;

  std::u16string storeHex, subtreeHex, calendarHex;
  // Folders are opened and released on Outlook's thread; only their entry ids leave it, as hex
  // strings for the user actions.
  session.RunOnUiThread([&] {
    Ref<IMAPIFolder> projects, calendar;
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Projects (Vantorial Workspace)"),
                        projects);
    ASSERT_NE(projects.p, nullptr);
    storetest::OpenById(session.Store(), storetest::ChildId(projects.p, u"Edge calendar (Vantorial Calendar)"),
                        calendar);
    ASSERT_NE(calendar.p, nullptr);
    storeHex = e2etest::EntryIdHex(session.Store());
    subtreeHex = e2etest::EntryIdHex(session.Subtree());
    calendarHex = e2etest::EntryIdHex(calendar.p);
  });
  // A failed assertion inside the lambda ends only the lambda. The empty id is what stops the test
  // here.
  ASSERT_FALSE(calendarHex.empty());
  ASSERT_EQ(vnoutlook::actions::ExpandFolder(session.Outlook(), {subtreeHex, storeHex}), S_OK);
  // The calendar has to be selected before the new item is made: the parent handle checked at the
  // end depends on it.
  ASSERT_EQ(vnoutlook::actions::SelectFolder(session.Outlook(), calendarHex, storeHex), S_OK);
  ASSERT_EQ(vnoutlook::actions::NewItem(session.Outlook(), vnoutlook::actions::NewItemKind::kAppointment, u"Site walk"),
            S_OK);
  // Cleared just before the edit, so the records read later come from filling in and saving the
  // appointment.
  vnclient::sim::ClearStoreRecords();

  // Starts as a failure and takes the result of each step, so an early return from the lambda
  // carries its reason to the assertion below.
  HRESULT saved = E_FAIL;
  session.RunOnUiThread([&] {
    Ref<IDispatch> item;
    if ((saved = e2etest::LastInspectorItem(item)) != S_OK) return;
    if ((saved = SetDate(item.p, u"Start", kStartDate)) != S_OK || (saved = SetDate(item.p, u"End", kEndDate)) != S_OK) return;
    // The picture pasted into the body: Outlook writes it into the item's message.
    VARIANT object;
    VariantInit(&object);
    if ((saved = vnp::InvokeByName(item.p, u"MAPIOBJECT", DISPATCH_PROPERTYGET, nullptr, 0, &object)) != S_OK) return;
    Ref<IMessage> message;
    if (object.vt == VT_UNKNOWN && object.punkVal != nullptr)
      saved = object.punkVal->QueryInterface(IID_IMessage, message.out_void());
    else
      saved = E_UNEXPECTED;
    // Runs on both branches, so the variant's reference is released even when the query fails; the
    // message keeps the reference QueryInterface gave it.
    VariantClear(&object);
    if (saved != S_OK) return;
    e2etest::PastePicture(message.p, kRenderedAt);
    saved = vnp::InvokeByName(item.p, u"Save", DISPATCH_METHOD, nullptr, 0, nullptr);
  });
  ASSERT_EQ(saved, S_OK);

  // The two pointers below point into this vector, so it must stay alive and unchanged until the
  // last check.
  const std::vector<vnclient::sim::StoreRecord> records = vnclient::sim::StoreRecords();
  const vnclient::sim::StoreRecord* event = nullptr;
  const vnclient::sim::StoreRecord* drawn = nullptr;
  // A later match replaces an earlier one, and a pointer stays null when nothing matches, which
  // the assertions below report.
  for (const auto& record : records) {
    if (record.call == "Create") event = &record;
    else if (record.call == "CreateWithContent" && record.contentType == "image/bmp") drawn = &record;
  }
  ASSERT_NE(event, nullptr) << "the appointment went up as an event";
  EXPECT_TRUE(event->succeeded);
  EXPECT_EQ(event->parentHandle, "Calendar-560");
  EXPECT_EQ(event->title, "Site walk");
  ASSERT_NE(drawn, nullptr) << "the picture went up as a bitmap";
  e2etest::ExpectPastedPicture(*drawn, kRenderedAt);
}

}  // namespace
}  // namespace appointment_outlook_e2e
