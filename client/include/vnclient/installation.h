// The desktop client's installed files that the system reads: the summary-page templates and
// sections, the images the pages link to, and the folder home-page template pieces with their
// images. The project writes them itself (never copied from anywhere) into a folder that
// tests and the main job name in the registry ("Location" "Data.VNClient" and the machine-wide
// "Data.OLClient"; "VNCMS\WebView" "DataFolder" for the home-page pieces).
#pragma once

#include <string>

namespace vnclient::sim {

// Host paths of what WriteClientInstallation wrote below its root.
struct InstallationFolders {
  std::string templates;  // "Data.VNClient": holds OLClient\Summary*.htm|txt and Section*.htm
  std::string images;     // "Data.OLClient": vndriver.gif, checkout.gif, doclock.gif, Empty.htm,
                          // the help file VantorialOutlookClient.chm
  std::string homePage;   // the home-page pieces *_template.htm, with the images and common folders
};

// The site key of the sample server's URL, whose own logo the home-page images carry.
inline constexpr const char* kSampleSiteKey = "dms.halvik.example";

// The titles of the check-in wizard's two form pages (below "Data.OLClient", in
// "Scripts\Forms\VnWebCheckinUI": "DocVersionCheckin.htm" and "DocVersionCheckin\wizard1.htm");
// the wizard's caption joins them with " - ".
inline constexpr const char* kCheckinWizardTitle = "Vantorial Check-in";
inline constexpr const char* kCheckinCommentTitle = "Version Comment";

// Writes the files below `root` (created when missing): the summary templates use every
// placeholder of their page kind, SummaryBulletin.htm is UTF-16 with a byte-order mark and
// the others UTF-8; one home-page piece has a line longer than 2048 bytes and uses a
// placeholder twice. False with the reason when a file cannot be written.
bool WriteClientInstallation(const std::string& root, InstallationFolders* folders, std::string* error);

// The companion tools the add-in starts from the programs folder ("Programs.OLClient").
inline constexpr const char* kClientProgramFiles[] = {"PstToVN.exe", "VnToLfs.exe"};
// Copies the tools' stand-ins the build made in `builtFolder` into `root`/Programs (a copy,
// so that each records its runs beside itself there); the folder's host path goes to
// *programs. False with the reason when a tool is missing or cannot be copied.
bool InstallClientPrograms(const std::string& root, const std::string& builtFolder, std::string* programs,
                           std::string* error);

}  // namespace vnclient::sim
