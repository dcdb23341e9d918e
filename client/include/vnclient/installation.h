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
                          // the help file VantorialOutlookClient.chm, WELCOME.MSG,
                          // HTMLEscapeCharacterList.htm and the check-in wizard's form pages
                          // below Scripts\Forms\VnWebCheckinUI
  std::string homePage;   // the home-page pieces *_template.htm, with the images and common folders
};

// The site key of the sample server's URL, whose own logo the home-page images carry.
inline constexpr const char* kSampleSiteKey = "dms.halvik.example";
// The check-in wizard's caption from the installed form pages, references decoded.
inline constexpr const char16_t* kInstalledCheckinCaption = u"New Version Wizard - Edit Comment & Notes";
inline constexpr const char16_t* kInstalledWelcomeSubject = u"Welcome to Vantorial for Outlook";

// Writes the files below `root` (created when missing): the summary templates use every
// placeholder of their page kind, SummaryBulletin.htm is UTF-16 with a byte-order mark and
// the others UTF-8; one home-page piece has a line longer than 2048 bytes and uses a
// placeholder twice. The wizard's first form page is UTF-16 too; the caption its two titles
// make is kInstalledCheckinCaption. False with the reason when a file cannot be written.
bool WriteClientInstallation(const std::string& root, InstallationFolders* folders, std::string* error);

// The drive's installer leaves its version in HKEY_LOCAL_MACHINE; the drive this installation
// plays is newer than the versions that report a server count.
inline constexpr const char16_t* kDriveInstallerKey = u"SOFTWARE\\Halvik\\VantorialDrive\\Installer";
inline constexpr const char16_t* kDriveProductVersionValue = u"ProductVersion";
inline constexpr unsigned long kInstalledDriveVersion = 0x20000;
// Writes the drive's "ProductVersion"; the Win32 code.
long WriteDriveProductVersion(unsigned long version);

// The companion tools the add-in starts from the programs folder ("Programs.OLClient").
inline constexpr const char* kClientProgramFiles[] = {"PstToVN.exe", "VnToLfs.exe"};
// Copies the tools' stand-ins the build made in `builtFolder` into `root`/Programs (a copy,
// so that each records its runs beside itself there; a copy that holds the built bytes
// already is not written again); the folder's host path goes to
// *programs. False with the reason when a tool is missing or cannot be copied.
bool InstallClientPrograms(const std::string& root, const std::string& builtFolder, std::string* programs,
                           std::string* error);

}  // namespace vnclient::sim
