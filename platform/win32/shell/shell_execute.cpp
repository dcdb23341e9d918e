// ShellExecuteW and ShellExecuteExW: a verb on a file runs the command the registry
// associates with the file's type.
#include <optional>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/processes.h"
#include "platform/win32/shell/shell.h"
#include "platform/win32/registry/registry.h"
#include "win32/kernel/command_line.h"
#include "win32/kernel/process_object.h"

namespace vnp {
namespace {

constexpr INT_PTR kShellSuccess = 33;  // any value above 32 means success
constexpr char16_t kDefaultVerb[] = u"open";
// Registry classes of folders, in the order Windows asks them.
constexpr const char16_t* kFolderClasses[] = {u"Directory", u"Folder"};

// Asks twice: first for the size in bytes, then for the text itself. Null means that the value is
// missing, is not a string or cannot be read; a value that holds only its terminator comes back as
// an empty string, so callers test for both.
std::optional<std::u16string> ReadClassesText(const std::u16string& subKey, LPCWSTR valueName = nullptr) {
  DWORD size = 0;
  DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
  if (RegGetValueW(HKEY_CLASSES_ROOT, subKey.c_str(), valueName, flags, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(WCHAR)) {
    return std::nullopt;
  }
  std::u16string text(size / sizeof(WCHAR), u'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, subKey.c_str(), valueName, flags, nullptr, text.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size counts the terminator: "open" arrives as 10 bytes, 5 units. Left in, that zero would
  // end any longer key path built from this text at the next c_str().
  text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
  return text;
}

// The registry classes that may hold the verb for this file, most specific first.
std::vector<std::u16string> ClassesOf(const std::u16string& file, bool isFolder) {
  // A folder's name plays no part, so "photos.old" as a folder is not looked up by ".old".
  if (isFolder) return {kFolderClasses[0], kFolderClasses[1]};
  size_t slash = file.find_last_of(u"\\/");
  size_t dot = file.find_last_of(u'.');
  // A dot before the last slash belongs to a folder: in "C:\a.b\readme" the dot is at 4 and the
  // slash at 6, so the file has no extension and no class.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  // The default value of the extension's key, dot included (".txt"), names the class.
  std::optional<std::u16string> progId = ReadClassesText(file.substr(dot));
  if (!progId || progId->empty()) return {};
  return {*progId};
}

// The command template of the verb: the class's own default verb when none is asked for.
std::optional<std::u16string> FindCommand(const std::vector<std::u16string>& classes, LPCWSTR verb) {
  // The first class with a non-empty command wins. The verb is chosen afresh for each class, so
  // the default verb of "Directory" is not carried over to "Folder".
  for (const std::u16string& name : classes) {
    std::u16string chosen = verb != nullptr && verb[0] != 0 ? std::u16string(verb) : u"";
    if (chosen.empty()) {
      std::optional<std::u16string> defaultVerb = ReadClassesText(name + u"\\shell");
      chosen = defaultVerb && !defaultVerb->empty() ? *defaultVerb : kDefaultVerb;
    }
    if (std::optional<std::u16string> command = ReadClassesText(name + u"\\shell\\" + chosen + u"\\command")) {
      if (!command->empty()) return command;
    }
  }
  return std::nullopt;
}

// The argument vector of the command: the template is split first, then "%1" and "%L" are
// replaced inside each argument and "%*" stands for the parameters, so that a file name or
// a parameter stays one argument whatever it contains.
std::vector<std::u16string> BuildArguments(const std::u16string& command, const std::u16string& file,
                                           const std::vector<std::u16string>& parameters) {
  // For example, app.exe "%1" /p %* with the file C:\my file.txt and the parameters a and b gives
  // five arguments: app.exe, C:\my file.txt, /p, a, b.
  std::vector<std::u16string> result;
  bool namedFile = false;
  bool namedParameters = false;
  for (const std::u16string& piece : SplitCommandLine(command)) {
    // Only a whole argument counts: in "/x:%*" the text stays as it is, and the parameters go to
    // the end instead.
    if (piece == u"%*") {
      result.insert(result.end(), parameters.begin(), parameters.end());
      namedParameters = true;
      continue;
    }
    std::u16string argument;
    for (size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == u'%' && i + 1 < piece.size() && (piece[i + 1] == u'1' || piece[i + 1] == u'L' || piece[i + 1] == u'l')) {
        argument += file;
        namedFile = true;
        ++i;
      } else {
        argument.push_back(piece[i]);
      }
    }
    result.push_back(std::move(argument));
  }
  // A template that names no file, such as a bare program path, still gets it, ahead of any
  // parameters added below. The result is therefore never empty.
  if (!namedFile) result.push_back(file);
  if (!namedParameters) result.insert(result.end(), parameters.begin(), parameters.end());
  return result;
}

// These codes are all 32 or less, so a caller's test for "above 32" sees a failure.
// ERROR_NO_ASSOCIATION takes the default branch.
INT_PTR ShellErrorOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    case ERROR_SHARING_VIOLATION:
      return SE_ERR_SHARE;
    default:
      return SE_ERR_NOASSOC;
  }
}

// Runs the verb on the file; ERROR_SUCCESS or a Win32 error.
DWORD Execute(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, HANDLE* process) {
  if (file == nullptr || file[0] == 0) return ERROR_FILE_NOT_FOUND;
  DWORD attributes = GetFileAttributesW(file);
  // Any failure other than a missing path is reported as a missing file.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  std::u16string path(file);
  std::vector<std::u16string> classes = ClassesOf(path, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  std::optional<std::u16string> command = FindCommand(classes, verb);
  if (!command) return ERROR_NO_ASSOCIATION;
  std::vector<std::u16string> parameterList;
  if (parameters != nullptr && parameters[0] != 0) {
    // The "x" stands in the program name's place, so that the first real parameter is split as a
    // parameter; it is dropped again below.
    parameterList = SplitCommandLine(std::u16string(u"x ") + parameters);
    parameterList.erase(parameterList.begin());
  }
  testing::LaunchRequest request;
  request.arguments = BuildArguments(*command, path, parameterList);
  request.program = request.arguments.front();
  // The split arguments are quoted again one by one, so that a file name with spaces is still one
  // argument in the joined command line.
  for (const std::u16string& argument : request.arguments) {
    if (!request.commandLine.empty()) request.commandLine += u' ';
    request.commandLine += QuoteArgument(argument);
  }
  request.currentDirectory = directory != nullptr ? directory : u"";
  // The verb as the caller gave it: empty when the class's default was used.
  request.verb = verb != nullptr ? verb : u"";
  request.file = path;
  // A template that begins with an empty quoted argument leaves no program to start.
  if (request.program.empty()) return ERROR_NO_ASSOCIATION;
  if (!StartProcess(request, process, nullptr, nullptr, nullptr)) return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace vnp

HINSTANCE ShellExecuteW(HWND /*owner*/, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT /*showCommand*/) {
  HANDLE process = nullptr;
  DWORD error = vnp::Execute(verb, file, parameters, directory, &process);
  if (process != nullptr) CloseHandle(process);
  // Set after CloseHandle, so that closing the handle cannot replace the error reported here.
  SetLastError(error);
  INT_PTR result = error == ERROR_SUCCESS ? vnp::kShellSuccess : vnp::ShellErrorOf(error);
  // Not a real instance handle: it carries 33 or one of the SE_ERR codes.
  return reinterpret_cast<HINSTANCE>(result);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that the caller finds null here after a failure, or when it did not ask for
  // the handle.
  info->hProcess = nullptr;
  HANDLE process = nullptr;
  DWORD error = vnp::Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, &process);
  // Filled in on failure as well, before the early return.
  info->hInstApp = reinterpret_cast<HINSTANCE>(error == ERROR_SUCCESS ? vnp::kShellSuccess : vnp::ShellErrorOf(error));
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // With this flag the handle passes to the caller, who has to close it; otherwise it is closed
  // here.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = process;
  } else {
    CloseHandle(process);
  }
  return TRUE;
}
