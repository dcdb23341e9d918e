// The welcome message's gate: the user's mark is written before the attempt, so a second
// start tries nothing, also after a first one that found no WELCOME.MSG; the file is looked
// for in the Data location with or without its final backslash.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "addin/command_extension.h"
#include "addin/welcome_message.h"
#include "support/client_data_location.h"
#include "support/registry_keys.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/message_import.h"
#include "vnclient/registration.h"

namespace {

class WelcomeMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    vnclient::sim::ResetMessageImport();
    ForgetMark();
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientLocationKey);
    ForgetMark();
    CoUninitialize();
  }
  static void ForgetMark() {
    VNClientRegistryKey settings(kClientSettingsSection);
    settings.SetDword(kWelcomeMarkValue, 0);
  }
  static DWORD Mark() {
    VNClientRegistryKey settings(kClientSettingsSection);
    return settings.QueryDword(kWelcomeMarkValue, 0);
  }
  static void SetDataLocation(const std::u16string& folder) {
    RegistryKey location(HKEY_LOCAL_MACHINE, kClientLocationKey);
    ASSERT_EQ(location.WriteString(kClientDataLocationValue, folder.c_str()), ERROR_SUCCESS);
  }
  void WriteWelcomeFile() { std::ofstream(scratch_.hostPath("WELCOME.MSG"), std::ios::binary) << "msg"; }

  vntest::ScratchFolder scratch_{"addin-welcome"};
};

TEST_F(WelcomeMessageTest, TheFileIsFoundWithOrWithoutTheLocationsBackslash) {
  WriteWelcomeFile();
  struct Case {
    const char* name;
    std::u16string location;
    HRESULT expected;  // E_POINTER: found, and refused for want of a session
  };
  const Case cases[] = {
      {"plain location", scratch_.windows(), E_POINTER},
      {"final backslash", scratch_.windows() + u"\\", E_POINTER},
      {"another folder", scratch_.windows() + u"\\missing", S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetMark();
    SetDataLocation(c.location);
    EXPECT_EQ(DeliverWelcomeMessage(nullptr), c.expected);
    EXPECT_EQ(Mark(), 1u) << "marked before the attempt";
  }
  EXPECT_TRUE(vnclient::sim::MessageImportCalls().empty());
}

TEST_F(WelcomeMessageTest, ASecondStartTriesNothingEvenAfterAMissingFile) {
  SetDataLocation(scratch_.windows());
  EXPECT_EQ(DeliverWelcomeMessage(nullptr), S_FALSE) << "no WELCOME.MSG yet";
  EXPECT_EQ(Mark(), 1u);
  WriteWelcomeFile();
  EXPECT_EQ(DeliverWelcomeMessage(nullptr), S_FALSE) << "the mark stops it before the file is looked for";

  ForgetMark();
  EXPECT_EQ(DeliverWelcomeMessage(nullptr), E_POINTER) << "the file is there for a user without the mark";
}

}  // namespace
