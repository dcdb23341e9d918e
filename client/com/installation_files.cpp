// The client's installed templates and images, written by the project, and the drive
// installer's version (see include/vnclient/installation.h).
#include "vnclient/installation.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi.h"
#include "platform/mapi/msg/message_on_storage.h"
#include "platform/storage.h"
#include "platform/win32.h"

namespace vnclient::sim {
namespace {

// The installed tools are compared with the built ones this many bytes at a time.
constexpr size_t kCompareBlockBytes = 64 * 1024;

// A 1x1 transparent GIF.
constexpr unsigned char kPixelGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00,
                                       0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                       0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

// Opens the page and its body, which kTail closes, so a template built on this must end with that.
// The names between double underscores are written to disk as they stand; nothing here fills them
// in.
constexpr std::string_view kHead =
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<title>__ItemTitle__</title>\r\n"
    "<style>body { font-family: Arial, sans-serif; } td.label { font-weight: bold; }</style>\r\n"
    "</head>\r\n<body>\r\n";
constexpr std::string_view kTail =
    "<p class=\"appears\">Appears in: __ItemAppearsIn__</p>\r\n"
    "<p class=\"services\"><a href=\"__ServicesURL__\"><img src=\"__ServicesIconPath__\" alt=\"\">"
    "Properties on the server</a> (map __VNServerMapId__)</p>\r\n"
    "</body>\r\n</html>\r\n";
// A bare table row, so it must be placed while a table is open. The owner's name occurs twice,
// once inside an attribute and once as text, so whatever replaces it has to suit both places.
constexpr std::string_view kOwnerRows =
    "<tr><td class=\"label\">Created by</td><td><a href=\"__ItemOwnerURL__\" title=\"__ItemOwnerName__\">"
    "__ItemOwnerName__</a> on __ItemCreationTime__</td></tr>\r\n";

// The two status placeholders stand between the table and the closing paragraphs, outside any
// cell, so block markup can take their place. Among the pages built here only this one has the
// version status and the checkout link.
std::string FileHtml() {
  return std::string(kHead) +
         "<table>\r\n<tr><td><img src=\"__ItemIconPath__\" alt=\"__ItemName__\"></td>"
         "<td><a href=\"__ItemURL__\" title=\"__ItemTitle__\">__ItemTitle__</a> (__ItemName__)</td></tr>\r\n"
         "<tr><td class=\"label\">Summary</td><td>__ItemSummary__</td></tr>\r\n" +
         std::string(kOwnerRows) +
         "</table>\r\n__ItemModificationStatus__\r\n__ItemVersionStatus__\r\n"
         "<p class=\"checkout\"><a href=\"__ItemCheckoutURL__\"><img src=\"__ItemCheckoutIconPath__\" alt=\"\">"
         "__ItemCheckoutStatus__</a></p>\r\n" +
         std::string(kTail);
}

// The repeats and frequency placeholders meet without a space, which puts four underscores in a
// row. A reader has to end the first name at two of them and begin the next with the other two.
std::string EventHtml() {
  return std::string(kHead) +
         "<table>\r\n<tr><td colspan=\"2\"><a href=\"__ItemURL__\">__ItemTitle__</a></td></tr>\r\n"
         "<tr><td class=\"label\">Date</td><td>__ItemEventDate__</td></tr>\r\n"
         "<tr><td class=\"label\">Time</td><td>__ItemEventTime__</td></tr>\r\n"
         "<tr><td class=\"label\">Repeats</td><td title=\"__ItemEventRepeats__\">__ItemEventRepeats__"
         "__ItemEventFrequency__</td></tr>\r\n"
         "<tr><td class=\"label\">Description</td><td>__ItemDescription__</td></tr>\r\n" +
         std::string(kOwnerRows) + "</table>\r\n__ItemModificationStatus__\r\n" + std::string(kTail);
}

// Serves two templates: without the summary for SummaryBulletin.htm and with it for
// SummaryObject.htm. A change to the shared markup therefore reaches both, though the first is
// written in UTF-16.
std::string PostHtml(bool withSummary) {
  return std::string(kHead) + "<h2><a href=\"__ItemURL__\">__ItemTitle__</a></h2>\r\n" +
         (withSummary ? "<p class=\"summary\">__ItemSummary__</p>\r\n" : "") +
         "<div class=\"description\">__ItemDescription__</div>\r\n<table>\r\n" + std::string(kOwnerRows) +
         "</table>\r\n__ItemModificationStatus__\r\n" + std::string(kTail);
}

// A fragment, as is the version section below: it has no head or tail and no line break at its
// end, so it can be set into a page that already has them.
constexpr std::string_view kSectionModify =
    "<p class=\"modified\">Last changed on __ItemModificationTime__ by <a href=\"__ItemUserURL__\">"
    "__ItemUserName__</a></p>";
constexpr std::string_view kSectionVersion = "<p class=\"version\">Current version: __ItemVersionComment__</p>";

// The plain-text templates carry the same kind of placeholders as the HTML pages but no markup,
// and they end each line with CR LF.
constexpr std::string_view kFileText =
    "__ItemSummary__\r\n\r\nOwner: __ItemOwnerName__\r\nOpen: __ItemURL__\r\n"
    "In: __ItemContainerName__ (__ItemContainerURL__)\r\n";
// As in the HTML page, two placeholders touch in the repeats line and form a run of four
// underscores.
constexpr std::string_view kEventText =
    "__ItemDescription__\r\n\r\nDate: __ItemEventDate__\r\nTime: __ItemEventTime__\r\n"
    "Repeats: __ItemEventRepeats____ItemEventFrequency__\r\nOwner: __ItemOwnerName__\r\nOpen: __ItemURL__\r\n"
    "In: __ItemContainerName__ (__ItemContainerURL__)\r\n";
constexpr std::string_view kBulletinText =
    "__ItemDescription__\r\n\r\nOwner: __ItemOwnerName__\r\nOpen: __ItemURL__\r\n"
    "In: __ItemContainerName__ (__ItemContainerURL__)\r\n";
// Differs from the bulletin text only by its leading summary line, just as PostHtml differs
// between its two uses.
constexpr std::string_view kObjectText =
    "__ItemSummary__\r\n__ItemDescription__\r\n\r\nOwner: __ItemOwnerName__\r\nOpen: __ItemURL__\r\n"
    "In: __ItemContainerName__ (__ItemContainerURL__)\r\n";

// Home-page pieces. The page writer puts <html>, <head> with its <base>, </head> and </html>
// around them.
constexpr std::string_view kHomeHead =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<title>__VnServerName__</title>\r\n"
    "<link rel=\"stylesheet\" href=\"__VnSiteCommon(home.css)__\">\r\n";
// Leaves both the body and the shortcut list open. The pieces make well-formed HTML only in the
// order start, shortcuts or the none entry, mid, collections, end, because later pieces close what
// earlier ones opened.
constexpr std::string_view kHomeStart =
    "<body data-seq=\"__VnSeqNum__\" data-server=\"__VnServerId__\">\r\n"
    "<img src=\"__VnSiteImage(logo.gif)__\" alt=\"__VnServerName__\">\r\n"
    "<h1><a href=\"__VnServerUrl__\" title=\"__VnServerName__\">__VnServerName__</a></h1>\r\n"
    "<h2>Shortcuts</h2>\r\n<ul class=\"shortcuts\">\r\n";
// One complete list entry, so it can be repeated for each shortcut without touching the list
// around it.
constexpr std::string_view kHomeShortcut =
    "<li data-seq=\"__VnSeqNum__\" data-handle=\"__VnFolderHandle__\" data-path=\"__VnFolderPath__\" "
    "data-key=\"__VnFolderCannonicalName__\"><a href=\"__VnFolderUrl__\" title=\"__VnFolderName__\">"
    "__VnFolderName__</a></li>\r\n";
// Also a list entry, so that it fits into the same open list when there are no shortcuts to show.
constexpr std::string_view kHomeNone = "<li data-seq=\"__VnSeqNum__\" class=\"none\">No shortcuts</li>\r\n";
// Closes the list that kHomeStart opened and opens the second one, which stays open until the end
// piece.
constexpr std::string_view kHomeMid =
    "</ul>\r\n<h2 data-seq=\"__VnSeqNum__\">Collections</h2>\r\n"
    "<ul class=\"collections\" data-store=\"__VnFolderStoreId__\" data-entry=\"__VnFolderEntryId__\" "
    "data-profile=\"__VnMapiProfileKey__\">\r\n";
constexpr std::string_view kHomeTopColl =
    "<li data-seq=\"__VnSeqNum__\" data-handle=\"__VnFolderHandle__\" data-path=\"__VnFolderPath__\">"
    "<a href=\"__VnFolderUrl__\">__VnFolderName__</a></li>\r\n";

std::string HomeEnd() {
  // One line longer than a 2048-byte block, with a placeholder across the block's edge.
  std::string longLine = "<p class=\"end\" data-seq=\"__VnSeqNum__\" data-pad=\"";
  // Padding brings the line to 2030 characters whatever the prefix's length, as long as that is
  // below 2030. After the 7 bytes of the closing list tag and the 2 that end the attribute, the
  // first placeholder begins at byte 2039 of the file. It is 16 bytes long and so runs across
  // 2048. Changing the text before it means working these numbers out again.
  longLine.append(2030 - longLine.size(), 'x');
  longLine += "\">__VnServerName__ and __VnServerName__</p>\r\n";
  return "</ul>\r\n" + longLine + "</body>\r\n";
}

constexpr std::string_view kHomeCss = "body { font-family: Arial, sans-serif; }\r\n";

// Writes the little-endian byte order mark, then each character followed by a zero byte: "<h"
// becomes FF FE 3C 00 68 00. This is right only for ASCII; the bytes of a longer UTF-8 sequence
// would each turn into a character of their own.
std::string Utf16WithMark(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The help file the ribbon's help button opens; nothing reads its content.
constexpr const char* kHelpFileName = "VantorialOutlookClient.chm";
constexpr std::string_view kHelpFile = "Vantorial Outlook client help\r\n";
constexpr const char* kProgramsFolderName = "Programs";

// The page a body shows when the RTF-to-HTML converter wrote nothing.
constexpr std::string_view kEmptyPage = "<html><body></body></html>\r\n";

// The check-in wizard's form pages: the first in UTF-16, the second's title with a named
// reference the escape table below decodes.
constexpr std::string_view kCheckinFirstPage =
    "<html>\r\n<head>\r\n<title>  New Version Wizard  </title>\r\n</head>\r\n"
    "<body><form id=\"checkin\"></form></body>\r\n</html>\r\n";
// The title tag is in capitals here and in small letters on the first page, so a reader must match
// it without regard to case.
constexpr std::string_view kCheckinSecondPage =
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n"
    "<TITLE>Edit Comment &amp; Notes</TITLE>\r\n</head>\r\n"
    "<body><textarea name=\"comment\"></textarea></body>\r\n</html>\r\n";

// The client's table of HTML character references: a row per character, its numeric
// reference, then the escaped numeric and named references.
struct EscapeRow {
  // The character's code point, which is written in decimal.
  unsigned code;
  // The name alone; EscapeTable adds the ampersand and the semicolon.
  const char* name;
};
constexpr EscapeRow kEscapeRows[] = {
    {34, "quot"},   {38, "amp"},    {60, "lt"},     {62, "gt"},     {160, "nbsp"},  {169, "copy"},
    {174, "reg"},   {196, "Auml"},  {214, "Ouml"},  {220, "Uuml"},  {223, "szlig"}, {228, "auml"},
    {232, "egrave"}, {233, "eacute"}, {246, "ouml"}, {252, "uuml"}, {8211, "ndash"}, {8212, "mdash"},
    {8364, "euro"},
};

std::string EscapeTable() {
  std::string page =
      "<html>\r\n<head>\r\n<title>HTML Escape Characters</title>\r\n</head>\r\n<body>\r\n<table>\r\n"
      "<tr>\t<th>Character</th>\t<th>Numeric</th>\t<th>Named</th></tr>\r\n";
  for (const EscapeRow& row : kEscapeRows) {
    const std::string code = std::to_string(row.code);
    // Only the first cell holds a live reference. The others escape their ampersand so that the
    // page shows the reference itself: for code 38 the cells display as &, &#38; and &amp;.
    page += "<tr>\t<td>&#" + code + ";</td>\t<td>&amp;#" + code + ";</td>\t<td>&amp;" + row.name + ";</td></tr>\r\n";
  }
  return page + "</table>\r\n</body>\r\n</html>\r\n";
}

// The welcome message the add-in delivers once per user.
constexpr const WCHAR* kWelcomeSubject = kInstalledWelcomeSubject;
constexpr const WCHAR* kWelcomeBody =
    u"Your document servers now appear in Outlook's folder list. Open a collection to see its documents, "
    u"drag mail onto it to file it on the server, and use the Vantorial tab to check documents out and in.\r\n";
// STGM_CREATE replaces a file that is already there, so running the installation again writes the
// message anew.
constexpr DWORD kNewMessageFileMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// The tag must be of the Unicode string type, because the text goes into the wide member of the
// value. The cast only satisfies that member's type. No problem array is requested, so callers
// judge by the returned HRESULT.
HRESULT SetMessageText(IMessage* message, ULONG tag, const WCHAR* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<WCHAR*>(text);
  return message->SetProps(1, &value, nullptr);
}

// A .msg file made by the platform's message library.
bool WriteWelcomeMessage(const std::filesystem::path& path, std::string* error) {
  // A folder that cannot be created is not reported here; creating the file inside it fails next
  // and sets the error.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const std::string host = path.string();
  // A buffer of one unit per UTF-8 byte is large enough, since UTF-16 never needs more units than
  // that: a 2-byte letter becomes one unit and a 4-byte character two.
  std::u16string windowsPath(host.size(), u'\0');
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, host.data(), static_cast<int>(host.size()), windowsPath.data(),
                          static_cast<int>(windowsPath.size()));
  // Cuts the buffer to the units written, as unused zeros would otherwise stay in the string.
  windowsPath.resize(length > 0 ? static_cast<size_t>(length) : 0);
  for (char16_t& c : windowsPath)
    if (c == u'/') c = u'\\';
  IStorage* file = nullptr;
  // From here on hr carries the first failure. Later steps are skipped once it is set, while the
  // releases at the end depend on which objects exist, so a failure partway still frees what was
  // obtained.
  HRESULT hr = StgCreateDocfile(windowsPath.c_str(), kNewMessageFileMode, 0, &file);
  LPMALLOC malloc = nullptr;
  if (SUCCEEDED(hr)) CoGetMalloc(1, &malloc);
  LPMSGSESS session = nullptr;
  if (SUCCEEDED(hr)) hr = OpenIMsgSession(malloc, 0, &session);
  IMessage* message = nullptr;
  if (SUCCEEDED(hr))
    hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, file, nullptr, 0,
                        MAPI_UNICODE, &message);
  // The order matters: SaveChanges puts the properties into the storage, the message is released,
  // and then the file is committed. The session closes after the message that was opened in it,
  // and the allocator goes last because the session and message were given it.
  if (SUCCEEDED(hr)) {
    hr = SetMessageText(message, PR_MESSAGE_CLASS_W, u"IPM.Note");
    if (SUCCEEDED(hr)) hr = SetMessageText(message, PR_SUBJECT_W, kWelcomeSubject);
    if (SUCCEEDED(hr)) hr = SetMessageText(message, PR_BODY_W, kWelcomeBody);
    if (SUCCEEDED(hr)) hr = message->SaveChanges(0);
    message->Release();
  }
  if (file) {
    if (SUCCEEDED(hr)) hr = file->Commit(0);
    file->Release();
  }
  if (session) CloseIMsgSession(session);
  if (malloc) malloc->Release();
  if (FAILED(hr) && error) *error = "cannot write " + host;
  return SUCCEEDED(hr);
}

bool Write(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one test covers both opening
  // and writing.
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// The whole file, or nothing when it cannot be read.
// Whether two files hold the same bytes, read a block at a time side by side (a byte at a time
// the comparison was a hundredth of a warm start).
bool SameContents(const std::filesystem::path& first, const std::filesystem::path& second) {
  std::ifstream one(first, std::ios::binary);
  std::ifstream two(second, std::ios::binary);
  if (!one || !two) return false;
  std::vector<char> oneBlock(kCompareBlockBytes);
  std::vector<char> twoBlock(kCompareBlockBytes);
  for (;;) {
    one.read(oneBlock.data(), static_cast<std::streamsize>(oneBlock.size()));
    two.read(twoBlock.data(), static_cast<std::streamsize>(twoBlock.size()));
    // A read that meets the end of the file sets the fail bit without being an error. The byte
    // count therefore tells how far each file went, and only bad() means trouble.
    const std::streamsize got = one.gcount();
    if (one.bad() || two.bad() || got != two.gcount()) return false;
    if (std::memcmp(oneBlock.data(), twoBlock.data(), static_cast<size_t>(got)) != 0) return false;
    // A short block means that both files have ended. A file of 100,000 bytes takes one round of
    // 65,536 and one of 34,464; one of exactly 65,536 needs a second round, which reads 0 bytes
    // and ends here.
    if (got < static_cast<std::streamsize>(oneBlock.size())) return true;
  }
}

// A tool already in place with the built bytes is left alone, so a start that finds the
// installation as it was writes nothing.
bool HoldsSameBytes(const std::filesystem::path& built, const std::filesystem::path& installed) {
  std::error_code failed;
  // The sizes are compared first, which spares reading files that differ in length. A missing file
  // on either side gives false, so the caller goes on to copy, and that copy reports a missing
  // built file.
  const auto builtSize = std::filesystem::file_size(built, failed);
  if (failed) return false;
  const auto installedSize = std::filesystem::file_size(installed, failed);
  if (failed || installedSize != builtSize) return false;
  return SameContents(built, installed);
}

}  // namespace

bool WriteClientInstallation(const std::string& root, InstallationFolders* folders, std::string* error) {
  const std::filesystem::path base(root);
  const std::filesystem::path templates = base / "VNClient";
  // Two folders are named OLClient: this one under the templates holds the summary and section
  // files, while the one directly under the root holds images, forms and the welcome message.
  const std::filesystem::path summary = templates / "OLClient";
  const std::filesystem::path images = base / "OLClient";
  const std::filesystem::path homePage = base / "Data" / "Falrune" / "HomePage";
  // The length is given explicitly because the image contains zero bytes, at the first of which a
  // view made from the pointer alone would end.
  const std::string_view gif(reinterpret_cast<const char*>(kPixelGif), sizeof kPixelGif);
  // The chain stops at the first file that cannot be written, so error names that one. Files
  // written before it stay in place, and a later run writes every file again.
  const bool written =
      Write(summary / "SummaryFile.htm", FileHtml(), error) && Write(summary / "SummaryEvent.htm", EventHtml(), error) &&
      Write(summary / "SummaryBulletin.htm", Utf16WithMark(PostHtml(false)), error) &&
      Write(summary / "SummaryObject.htm", PostHtml(true), error) &&
      Write(summary / "SectionModify.htm", kSectionModify, error) &&
      Write(summary / "SectionVersion.htm", kSectionVersion, error) &&
      Write(summary / "SummaryFile.txt", kFileText, error) && Write(summary / "SummaryEvent.txt", kEventText, error) &&
      Write(summary / "SummaryBulletin.txt", kBulletinText, error) &&
      Write(summary / "SummaryObject.txt", kObjectText, error) && Write(images / "vndriver.gif", gif, error) &&
      Write(images / "checkout.gif", gif, error) && Write(images / "doclock.gif", gif, error) &&
      Write(images / "Empty.htm", kEmptyPage, error) && Write(images / kHelpFileName, kHelpFile, error) &&
      Write(images / "Scripts" / "Forms" / "VnWebCheckinUI" / "DocVersionCheckin.htm",
            Utf16WithMark(std::string(kCheckinFirstPage)), error) &&
      Write(images / "Scripts" / "Forms" / "VnWebCheckinUI" / "DocVersionCheckin" / "wizard1.htm", kCheckinSecondPage,
            error) &&
      Write(images / "HTMLEscapeCharacterList.htm", EscapeTable(), error) &&
      WriteWelcomeMessage(images / "WELCOME.MSG", error) &&
      Write(homePage / "head_template.htm", kHomeHead, error) &&
      Write(homePage / "start_template.htm", kHomeStart, error) &&
      Write(homePage / "shortcut_template.htm", kHomeShortcut, error) &&
      Write(homePage / "none_template.htm", kHomeNone, error) && Write(homePage / "mid_template.htm", kHomeMid, error) &&
      Write(homePage / "topcoll_template.htm", kHomeTopColl, error) &&
      Write(homePage / "end_template.htm", HomeEnd(), error) && Write(homePage / "images" / "logo.gif", gif, error) &&
      Write(homePage / "images" / (std::string(kSampleSiteKey) + "logo.gif"), gif, error) &&
      Write(homePage / "common" / "home.css", kHomeCss, error);
  if (!written) return false;
  // Filled only after everything was written, so after a failure the caller's folders keep their
  // old values. The templates entry is the parent of the summary folder, not that folder itself.
  if (folders) {
    folders->templates = templates.string();
    folders->images = images.string();
    folders->homePage = homePage.string();
  }
  return true;
}

// Creates the installer's key under the machine hive when it is missing, and returns the Win32
// status of the first step that failed, or ERROR_SUCCESS.
long WriteDriveProductVersion(unsigned long version) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriveInstallerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // A REG_DWORD must be exactly 4 bytes, whereas unsigned long can be 8 on some platforms, so the
  // value is narrowed before its address is passed.
  const DWORD value = static_cast<DWORD>(version);
  status = RegSetValueExW(key, kDriveProductVersionValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
  RegCloseKey(key);
  return status;
}

bool InstallClientPrograms(const std::string& root, const std::string& builtFolder, std::string* programs,
                           std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(root) / kProgramsFolderName;
  std::error_code failed;
  // The result is not examined here: if the folder is missing, the first copy fails and reports
  // it.
  std::filesystem::create_directories(folder, failed);
  for (const char* name : kClientProgramFiles) {
    if (HoldsSameBytes(std::filesystem::path(builtFolder) / name, folder / name)) continue;
    // Without overwrite_existing a file already in place would count as an error, and an outdated
    // tool could not be replaced.
    std::filesystem::copy_file(std::filesystem::path(builtFolder) / name, folder / name,
                               std::filesystem::copy_options::overwrite_existing, failed);
    // Stops at the first tool that cannot be copied. Those already copied remain, and programs is
    // left unset.
    if (failed) {
      if (error) *error = "cannot install " + std::string(name) + ": " + failed.message();
      return false;
    }
  }
  if (programs) *programs = folder.string();
  return true;
}

}  // namespace vnclient::sim
