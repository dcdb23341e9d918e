// vnshell: the sample server's store in a terminal, as Outlook shows it.
//
//   vnshell [--data <folder>] [--samples <folder>] [tree | list <folder> | save <folder> <number> [<file>] | shell
//            | ribbon | press <id> | check <id> on|off]
//
// "shell" runs the Outlook view (outlook_view.h): Outlook driven from the terminal.
// Without a command it runs the whole demo once (whole_demo.h): the tree with the add-in's
// icons, a document and a mail opened, a mail saved and uploaded, a document checked out,
// edited and checked in, its properties, and how long Outlook's thread was kept. Folders are paths of display names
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

#include "tools/vnshell/console_text.h"
#include "tools/vnshell/contents_listing.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/outlook_view.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/shell_commands.h"
#include "tools/vnshell/shell_session.h"
#include "tools/vnshell/whole_demo.h"

namespace {

using vnshell::Failed;
using vnshell::kExitCommandFailed;
using vnshell::kExitDone;
using vnshell::kExitNoSession;
using vnshell::kExitUsage;
using vnshell::ListFolder;
using vnshell::SaveRow;

struct Arguments {
  vnshell::ShellOptions options;
  std::vector<std::string> command;  // empty: the whole demo
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: vnshell [--data <folder>] [--samples <folder>] [command]\n"
      "  (no command)                      the whole demo: tree, items opened, upload, check-out and check-in,\n"
      "                                    properties, Outlook's thread timing\n"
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
  // Lets the sample user file a mail into "Mail archive" (the demo's upload, the view's saves).
  vnshell::GrantSampleUserFiling();
  std::printf("\n");
  std::fflush(stdout);
  if (arguments.command.empty()) return vnshell::RunWholeDemo(session, arguments.options.dataFolder);
  const std::string& name = arguments.command[0];
  if (name == "tree") return vnshell::ShowTree(session);
  if (name == "shell") return vnshell::RunOutlookView(session, stdin, stdout);
  if (name == "save") return SaveCommand(session, arguments);
  if (vnshell::IsRibbonCommand(arguments.command)) return RibbonCommand(session, arguments.command);
  std::vector<vnshell::ContentsRow> rows;
  return ListFolder(session, vnshell::Utf16(arguments.command[1]), &rows);
}
