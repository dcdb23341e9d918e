// Profile sections read once and kept: a kept reading answers as a fresh read after every
// kind of change (a write through the same section object, through another one, another
// process's write, a removed section). Each case reads first, so that a reading kept past
// the change would answer the old value.
#include "runtime_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../../win32/registry_peer_run.h"
#include "mapi/runtime/runtime_profile_store.h"
#include "platform/host_configuration.h"

namespace rttest {
namespace {

using vn::mapirt::profile_store::Load;
using vn::mapirt::profile_store::LoadSections;
using vn::mapirt::profile_store::RemoveSection;
using vn::mapirt::profile_store::Sections;

// Writes a name into a profile section, reads it through an open section object, the whole-profile
// reading and the section list, makes one change, and reads all of them again. The test parameter
// picks the change and the name expected afterwards. The readings before the change are essential:
// without them nothing would be kept and a stale answer could not show. Each run works on a fresh
// profile in a data folder of its own, which the peer process is given too.
constexpr MAPIUID kSection = {{0x5a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                               0xee, 0x01}};
// The bytes of kSection in lower-case hex, as they appear in the registry path handed to the peer
// process. The two constants must change together, or the peer writes to another section and the
// test sees no change.
constexpr char kSectionHex[] = "5a112233445566778899aabbccddee01";
constexpr char kProfilesPath[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\";
constexpr char kDisplayNameValue[] = "3001001f";  // PR_DISPLAY_NAME_W as the profile store names it

enum class Change { kNone, kSameObject, kOtherObject, kOtherProcess, kRemovedSection };

struct ReadingCase {
  const char* name;
  Change change;
  const char16_t* expected;  // null: the section is gone
};

class ProfileReadingsTest : public ::testing::TestWithParam<ReadingCase> {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. The folder is removed
    // first because an id can be reused, and a profile left there would make CreateProfile fail.
    folder_ = std::filesystem::temp_directory_path() / ("vnrt-readings-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(vnhost::UseDataFolder(folder_.string().c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->CreateProfile(const_cast<LPWSTR>(kProfile), nullptr, 0, 0), S_OK);
    ASSERT_EQ(admin->AdminServices(const_cast<LPWSTR>(kProfile), nullptr, 0, 0, services_.out()), S_OK);
  }
  void TearDown() override {
    // The service admin object is released while MAPI is still initialized. The data folder is
    // then given up before its files are deleted.
    services_.reset();
    MAPIUninitialize();
    vnhost::UseDataFolder(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // Opens with MAPI_MODIFY because the cases write through the object. A failed ASSERT in this
  // helper leaves only the helper, so the test goes on and fails at a later check.
  void OpenSection(Ref<IProfSect>& section) {
    ASSERT_EQ(services_->OpenProfileSection(const_cast<LPMAPIUID>(&kSection), nullptr, MAPI_MODIFY, section.out()),
              S_OK);
  }

  static void SetName(IProfSect* section, const char16_t* name) {
    SPropValue value{};
    value.ulPropTag = PR_DISPLAY_NAME_W;
    value.Value.lpszW = const_cast<LPWSTR>(name);
    ASSERT_EQ(HrSetOneProp(section, &value), S_OK);
  }

  // The section's display name as the object reads it; empty when it has none.
  static std::u16string NameOf(IProfSect* section) {
    LPSPropValue value = nullptr;
    if (HrGetOneProp(section, PR_DISPLAY_NAME_W, &value) != S_OK) return std::u16string();
    std::u16string name(value->Value.lpszW);
    MAPIFreeBuffer(value);
    return name;
  }

  static bool Listed(const std::vector<MAPIUID>& sections) {
    // MAPIUID has no comparison operator of its own, so the sixteen bytes are compared directly.
    return std::any_of(sections.begin(), sections.end(),
                       [](const MAPIUID& uid) { return std::memcmp(uid.ab, kSection.ab, sizeof uid.ab) == 0; });
  }

  // The name in the store's whole-profile reading; empty when the section is not there.
  static std::u16string NameInProfile() {
    // Goes through the reading of all sections instead of loading the one, because that is a
    // separate path that could keep an old answer. A section without a name and a missing section
    // both give an empty string.
    for (const auto& [uid, bag] : LoadSections(kProfile)) {
      if (std::memcmp(uid.ab, kSection.ab, sizeof uid.ab) != 0) continue;
      const SPropValue* value = bag.Find(PROP_ID(PR_DISPLAY_NAME_W));
      return value == nullptr ? std::u16string() : std::u16string(value->Value.lpszW);
    }
    return std::u16string();
  }

  static constexpr char16_t kProfile[] = u"Readings";
  std::filesystem::path folder_;
  Ref<IMsgServiceAdmin> services_;
};

TEST_P(ProfileReadingsTest, AKeptReadingAnswersAsAFreshRead) {
  const ReadingCase& c = GetParam();
  Ref<IProfSect> section;
  OpenSection(section);
  SetName(section.p, u"before");
  // Read through every path that keeps a reading.
  ASSERT_EQ(NameOf(section.p), u"before");
  ASSERT_EQ(NameInProfile(), u"before");
  ASSERT_TRUE(Listed(Sections(kProfile)));

  switch (c.change) {
    case Change::kNone:
      break;
    case Change::kSameObject:
      SetName(section.p, u"after");
      break;
    case Change::kOtherObject: {
      // A second object on the same section makes the write, while the first object, which has
      // already read "before", must answer "after".
      Ref<IProfSect> other;
      OpenSection(other);
      SetName(other.p, u"after");
      break;
    }
    case Change::kOtherProcess: {
      std::string output;
      // The peer writes the registry value directly, so no code in this process takes part in the
      // write. The kept readings have to notice the change by themselves. The path ends in
      // "Readings\" and the section's hex name.
      ASSERT_EQ(vntest::RunPeer({folder_.string(), "write", std::string(kProfilesPath) + "Readings\\" + kSectionHex,
                                 kDisplayNameValue, "after"},
                                &output),
                0);
      break;
    }
    case Change::kRemovedSection:
      // The section object stays open across the removal, so the checks below also cover an object
      // whose section no longer exists.
      ASSERT_EQ(RemoveSection(kProfile, kSection), S_OK);
      break;
  }

  vn::mapirt::PropertyBag bag;
  if (c.expected == nullptr) {
    // With the section gone, the direct load reports not found, both name readings are empty and
    // the list no longer has the id. All four are checked because each could answer from a
    // different kept reading.
    EXPECT_EQ(Load(kProfile, kSection, &bag), MAPI_E_NOT_FOUND);
    EXPECT_EQ(NameOf(section.p), u"");
    EXPECT_EQ(NameInProfile(), u"");
    EXPECT_FALSE(Listed(Sections(kProfile)));
    return;
  }
  EXPECT_EQ(NameOf(section.p), c.expected);
  EXPECT_EQ(NameInProfile(), c.expected);
  // Load fills a bag for this one section, a further path beside the object and the whole-profile
  // reading.
  ASSERT_EQ(Load(kProfile, kSection, &bag), S_OK);
  const SPropValue* name = bag.Find(PROP_ID(PR_DISPLAY_NAME_W));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name->Value.lpszW), c.expected);
  EXPECT_TRUE(Listed(Sections(kProfile)));
}

// The first case changes nothing and expects "before" again, which shows that repeated reading
// alone gives the same answer. The null in the last case selects the branch for a removed section.
INSTANTIATE_TEST_SUITE_P(Changes, ProfileReadingsTest,
                         ::testing::Values(ReadingCase{"ReadAgain", Change::kNone, u"before"},
                                           ReadingCase{"WriteThroughTheSameObject", Change::kSameObject, u"after"},
                                           ReadingCase{"WriteThroughAnotherObject", Change::kOtherObject, u"after"},
                                           ReadingCase{"AnotherProcessWrites", Change::kOtherProcess, u"after"},
                                           ReadingCase{"SectionRemoved", Change::kRemovedSection, nullptr}),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rttest
