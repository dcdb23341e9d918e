// vnshell: the sample server's store in a terminal, as Outlook shows it.
//
//   vnshell [--data <folder>] [--samples <folder>] [tree | list <folder> | save <folder> <number> [<file>] | shell
//            | ribbon | press <id> | check <id> on|off]
//
// "shell" runs the Outlook view (outlook_view.h): Outlook driven from the terminal.
// Without a command it shows everything once: the folder tree, the messages of "Policies"
// and the first document there saved as a .msg file. Folders are paths of display names
// below the store's top separated by '/'. The data folder (default: "demo-data" in the build
// folder) keeps the registry, the profile, the client's server model and the caches between
// runs; the samples folder is the sample server the model starts from.
// Exit codes: 0 done, 2 bad arguments, 3 the machine or Outlook could not start, 4 the
// command failed (the reason on standard error).
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "outlook/object_model/msg_save_as.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/contents_listing.h"
#include "tools/vnshell/folder_tree.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/msg_file_name.h"
#include "tools/vnshell/outlook_view.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/shell_session.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoSession = 3;
constexpr int kExitCommandFailed = 4;

constexpr const char16_t* kDemoFolder = u"Policies";
constexpr const char16_t* kDocumentClassPrefix = u"IPM.Document";
constexpr const char* kSavedFolder = "saved";

struct Arguments {
  vnshell::ShellOptions options;
  std::vector<std::string> command;  // empty: the whole demo
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: vnshell [--data <folder>] [--samples <folder>] [command]\n"
      "  (no command)                      the tree, the messages of \"Policies\", its first document saved\n"
      "  tree                              every folder with its message count\n"
      "  list <folder>                     a folder's messages: number, date, size, class, subject\n"
      "  save <folder> <number> [<file>]   a message saved as a .msg file\n"
      "  shell                             Outlook driven from the terminal (\"help\" there lists its commands)\n"
      "  ribbon                            the add-ins loaded and their ribbon in the explorer\n"
      "  press <id>                        a ribbon button pressed, then the ribbon\n"
      "  check <id> on|off                 a ribbon check box ticked or cleared, then the ribbon\n"
      "folders are paths of display names separated by '/', e.g. \"Projects (Vantorial Workspace)/Project Aurora\"\n");
  return kExitUsage;
}

bool ParseArguments(int argc, char** argv, Arguments* arguments) {
  arguments->options.dataFolder = VNSHELL_DEFAULT_DATA_FOLDER;
  arguments->options.sampleFolder = VNSHELL_DEFAULT_SAMPLE_FOLDER;
  for (int i = 1; i < argc; ++i) {
    const bool data = std::strcmp(argv[i], "--data") == 0;
    const bool samples = std::strcmp(argv[i], "--samples") == 0;
    if (data || samples) {
      if (i + 1 >= argc) return false;
      (data ? arguments->options.dataFolder : arguments->options.sampleFolder) = argv[++i];
    } else {
      arguments->command.push_back(argv[i]);
    }
  }
  if (arguments->options.dataFolder.empty() || arguments->options.sampleFolder.empty()) return false;
  // Absolute, so that the registry's paths stay right whatever the working folder.
  std::error_code ignored;
  arguments->options.dataFolder = std::filesystem::absolute(arguments->options.dataFolder, ignored).string();
  arguments->options.sampleFolder = std::filesystem::absolute(arguments->options.sampleFolder, ignored).string();
  if (arguments->command.empty()) return true;
  const std::string& name = arguments->command[0];
  const size_t count = arguments->command.size();
  return (name == "tree" && count == 1) || (name == "shell" && count == 1) || (name == "list" && count == 2) ||
         (name == "save" && (count == 3 || count == 4)) || vnshell::IsRibbonCommand(arguments->command);
}

int Failed(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "vnshell: %s: %s\n", what.c_str(), vnshell::ResultText(hr).c_str());
  return kExitCommandFailed;
}

// A message number as the user types it: decimal digits only (no sign, blank or prefix), at
// least 1, and small enough to be one.
bool ParseMessageNumber(const std::string& text, size_t* number) {
  constexpr size_t kDecimalBase = 10;
  if (text.empty()) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const size_t digit = static_cast<size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / kDecimalBase) return false;
    value = value * kDecimalBase + digit;
  }
  if (value == 0) return false;
  *number = value;
  return true;
}

std::u16string StoreName(vnshell::ShellSession& session) {
  std::u16string name;
  session.RunOnUiThread([&] {
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(session.Store(), PR_DISPLAY_NAME_W, &value))) name = value->Value.lpszW;
    MAPIFreeBuffer(value);
  });
  return name;
}

int ShowTree(vnshell::ShellSession& session) {
  std::vector<vnshell::TreeLine> lines;
  const HRESULT hr =
      vnshell::ReadFolderTree(session.Outlook(), session.Store(), session.Subtree(), &lines, &session.Views());
  if (FAILED(hr)) return Failed("the folder tree cannot be read", hr);
  vnshell::PrintFolderTree(StoreName(session), lines);
  return kExitDone;
}

// The folder's rows, printed.
int ListFolder(vnshell::ShellSession& session, const std::u16string& path, std::vector<vnshell::ContentsRow>* rows) {
  IMAPIFolder* folder = nullptr;
  HRESULT hr = vnshell::OpenFolderByPath(session.Outlook(), session.Store(), session.Subtree(), path, &folder);
  if (FAILED(hr)) return Failed("no folder \"" + vnshell::Shown(path) + "\"", hr);
  hr = vnshell::ReadContents(session.Outlook(), folder, rows, &session.Views());
  session.RunOnUiThread([&] { folder->Release(); });
  if (FAILED(hr)) return Failed("the messages of \"" + vnshell::Shown(path) + "\" cannot be read", hr);
  vnshell::PrintContents(path, *rows);
  return kExitDone;
}

// The row's message saved to the file (by default named by its subject in the data folder's
// "saved" folder).
int SaveRow(vnshell::ShellSession& session, const vnshell::ContentsRow& row, size_t number, std::string file,
            const std::string& dataFolder) {
  std::error_code failed;
  if (file.empty()) {
    const std::string folder = dataFolder + "/" + kSavedFolder;
    if (!vnshell::MakePrivateFolder(folder, &failed))
      return Failed("the folder " + vnshell::Shown(folder) + " cannot be made: " + failed.message(), E_FAIL);
    const std::u16string name = vnshell::FreeMsgFileName(vnshell::WindowsPath(folder), row.subject);
    if (name.empty()) return Failed("no free file name in " + vnshell::Shown(folder), STG_E_FILEALREADYEXISTS);
    file = folder + "/" + vnshell::Utf8(name);
  }
  file = std::filesystem::absolute(file, failed).string();
  HRESULT hr = S_OK;
  vnoutlook::MsgSaveResult saved;
  session.RunOnUiThread([&] {
    IMessage* message = nullptr;
    ULONG type = 0;
    hr = session.Store()->OpenEntry(static_cast<ULONG>(row.entryId.size()),
                                    reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(row.entryId.data())), nullptr,
                                    MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&message));
    if (FAILED(hr)) return;
    if (type == MAPI_MESSAGE)
      hr = vnoutlook::SaveAsMsgFile(message, vnshell::WindowsPath(file), &saved);
    else
      hr = MAPI_E_INVALID_OBJECT;
    message->Release();
  });
  if (FAILED(hr)) return Failed("message " + std::to_string(number) + " cannot be saved as " + vnshell::Shown(file), hr);
  // The platform finds names ignoring case: the file written may be spelt otherwise.
  const std::u16string onDisk = vnshell::NameOnDisk(vnshell::WindowsPath(file));
  if (!onDisk.empty()) file = file.substr(0, file.rfind('/') + 1) + vnshell::Utf8(onDisk);
  std::printf("Saved message %zu \"%s\" (%s, %lu attachment%s, %lu recipient%s%s) as:\n%s\n", number,
              vnshell::Shown(row.subject).c_str(), vnshell::Shown(row.messageClass).c_str(),
              static_cast<unsigned long>(saved.attachments), saved.attachments == 1 ? "" : "s",
              static_cast<unsigned long>(saved.recipients), saved.recipients == 1 ? "" : "s",
              saved.copiedWhole ? "" : ", copied piece by piece", vnshell::Shown(file).c_str());
  return kExitDone;
}

int SaveCommand(vnshell::ShellSession& session, const Arguments& arguments) {
  const std::vector<std::string>& command = arguments.command;
  size_t number = 0;
  if (!ParseMessageNumber(command[2], &number)) return Usage();
  std::vector<vnshell::ContentsRow> rows;
  const int listed = ListFolder(session, vnshell::Utf16(command[1]), &rows);
  if (listed != kExitDone) return listed;
  if (number > rows.size()) {
    std::fprintf(stderr, "vnshell: \"%s\" has no message %zu\n", vnshell::Shown(command[1]).c_str(), number);
    return kExitCommandFailed;
  }
  std::printf("\n");
  return SaveRow(session, rows[number - 1], number, command.size() == 4 ? command[3] : std::string(),
                 arguments.options.dataFolder);
}

int Demo(vnshell::ShellSession& session, const Arguments& arguments) {
  int result = ShowTree(session);
  if (result != kExitDone) return result;
  std::printf("\n");
  std::vector<vnshell::ContentsRow> rows;
  if ((result = ListFolder(session, kDemoFolder, &rows)) != kExitDone) return result;
  std::printf("\n");
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].messageClass.rfind(kDocumentClassPrefix, 0) == 0)
      return SaveRow(session, rows[i], i + 1, std::string(), arguments.options.dataFolder);
  std::fprintf(stderr, "vnshell: \"%s\" holds no document\n", vnshell::Utf8(kDemoFolder).c_str());
  return kExitCommandFailed;
}

int RibbonCommand(vnshell::ShellSession& session, const std::vector<std::string>& command) {
  std::vector<std::u16string> lines;
  const HRESULT hr = vnshell::RunRibbonCommand(session, command, &lines);
  for (const std::u16string& line : lines) std::printf("%s\n", vnshell::Shown(line).c_str());
  std::fflush(stdout);
  if (FAILED(hr)) return Failed(command[0] == "ribbon" ? "the ribbon cannot be shown" : "no such control to use", hr);
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, &arguments)) return Usage();
  vnshell::ShellSession session;
  std::string error;
  if (!session.Start(arguments.options, &error)) {
    std::fprintf(stderr, "vnshell: %s\n", error.c_str());
    return kExitNoSession;
  }
  std::printf("\n");
  std::fflush(stdout);
  if (arguments.command.empty()) return Demo(session, arguments);
  const std::string& name = arguments.command[0];
  if (name == "tree") return ShowTree(session);
  if (name == "shell") return vnshell::RunOutlookView(session, stdin, stdout);
  if (name == "save") return SaveCommand(session, arguments);
  if (vnshell::IsRibbonCommand(arguments.command)) return RibbonCommand(session, arguments.command);
  std::vector<vnshell::ContentsRow> rows;
  return ListFolder(session, vnshell::Utf16(arguments.command[1]), &rows);
}
