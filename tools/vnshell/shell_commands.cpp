/*
 * Carries out one-shot commands on a running session, prints their results and turns failures into
 * exit codes through Failed. ListFolder fills the rows, and SaveRow takes one such row and reopens
 * its message by entry id. Direct MAPI calls are made inside RunOnUiThread; their results come out
 * through variables captured by reference, and printing follows afterwards.
 */
#include "tools/vnshell/shell_commands.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "outlook/object_model/msg_save_as.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/folder_tree.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/msg_file_name.h"

namespace vnshell {

// Answers the exit code so that a caller can report and leave in one return statement.
int Failed(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "vnshell: %s: %s\n", what.c_str(), ResultText(hr).c_str());
  return kExitCommandFailed;
}

std::u16string StoreName(ShellSession& session) {
  std::u16string name;
  session.RunOnUiThread([&] {
    LPSPropValue value = nullptr;
    // A store whose name cannot be read gives an empty name, not a failure.
    if (SUCCEEDED(HrGetOneProp(session.Store(), PR_DISPLAY_NAME_W, &value))) name = value->Value.lpszW;
    MAPIFreeBuffer(value);
  });
  return name;
}

int ShowTree(ShellSession& session) {
  std::vector<TreeLine> lines;
  const HRESULT hr =
      ReadFolderTree(session.Outlook(), session.Store(), session.Subtree(), &lines, &session.Views());
  if (FAILED(hr)) return Failed("the folder tree cannot be read", hr);
  PrintFolderTree(StoreName(session), lines);
  return kExitDone;
}

int ListFolder(ShellSession& session, const std::u16string& path, std::vector<ContentsRow>* rows) {
  IMAPIFolder* folder = nullptr;
  HRESULT hr = OpenFolderByPath(session.Outlook(), session.Store(), session.Subtree(), path, &folder);
  if (FAILED(hr)) return Failed("no folder \"" + Shown(path) + "\"", hr);
  hr = ReadContents(session.Outlook(), folder, rows, &session.Views());
  // Released before the result of the reading is checked, so the failure path lets go of the
  // folder too.
  session.RunOnUiThread([&] { folder->Release(); });
  if (FAILED(hr)) return Failed("the messages of \"" + Shown(path) + "\" cannot be read", hr);
  PrintContents(path, *rows);
  return kExitDone;
}

int SaveRow(ShellSession& session, const ContentsRow& row, size_t number, std::string file,
            const std::string& dataFolder) {
  std::error_code failed;
  // Only an empty file asks for a default name, built from the subject and not yet taken in the
  // saved folder; a path given by the caller skips this search.
  if (file.empty()) {
    const std::string folder = dataFolder + "/" + kSavedFolder;
    if (!MakePrivateFolder(folder, &failed))
      return Failed("the folder " + Shown(folder) + " cannot be made: " + failed.message(), E_FAIL);
    const std::u16string name = FreeMsgFileName(WindowsPath(folder), row.subject);
    if (name.empty()) return Failed("no free file name in " + Shown(folder), STG_E_FILEALREADYEXISTS);
    file = folder + "/" + Utf8(name);
  }
  // Made absolute so that the printed path does not depend on the current directory.
  file = std::filesystem::absolute(file, failed).string();
  HRESULT hr = S_OK;
  vnoutlook::MsgSaveResult saved;
  session.RunOnUiThread([&] {
    IMessage* message = nullptr;
    ULONG type = 0;
    // The entry id is opened with no interface asked for, so the object's kind is known only from
    // type; anything but a message is refused below, yet still released.
    hr = session.Store()->OpenEntry(static_cast<ULONG>(row.entryId.size()),
                                    reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(row.entryId.data())), nullptr,
                                    MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&message));
    // Leaves only the lambda; hr carries the failure to the check after RunOnUiThread.
    if (FAILED(hr)) return;
    if (type == MAPI_MESSAGE)
      hr = vnoutlook::SaveAsMsgFile(message, WindowsPath(file), &saved);
    else
      hr = MAPI_E_INVALID_OBJECT;
    message->Release();
  });
  if (FAILED(hr)) return Failed("message " + std::to_string(number) + " cannot be saved as " + Shown(file), hr);
  // The platform finds names ignoring case: the file written may be spelt otherwise.
  const std::u16string onDisk = NameOnDisk(WindowsPath(file));
  // Keeps the folder part with its slash and swaps the last name: for "/d/saved/note.msg" found as
  // "Note.msg", rfind gives 8, the first 9 characters are "/d/saved/", and the result is
  // "/d/saved/Note.msg".
  if (!onDisk.empty()) file = file.substr(0, file.rfind('/') + 1) + Utf8(onDisk);
  // Each count picks its own plural: 1 attachment and 0 recipients print as "1 attachment, 0
  // recipients".
  std::printf("Saved message %zu \"%s\" (%s, %lu attachment%s, %lu recipient%s%s) as:\n%s\n", number,
              Shown(row.subject).c_str(), Shown(row.messageClass).c_str(),
              static_cast<unsigned long>(saved.attachments), saved.attachments == 1 ? "" : "s",
              static_cast<unsigned long>(saved.recipients), saved.recipients == 1 ? "" : "s",
              saved.copiedWhole ? "" : ", copied piece by piece", Shown(file).c_str());
  return kExitDone;
}

}  // namespace vnshell
