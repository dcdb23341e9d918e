// vnshell's one-shot commands on a running session, each printing what it shows and answering
// its exit code: the folder tree, a folder's messages, and a message saved as a .msg file.
// The whole demo strings them together with the steps of document_steps.h.
#pragma once

#include <string>
#include <vector>

#include "tools/vnshell/contents_listing.h"
#include "tools/vnshell/shell_session.h"

namespace vnshell {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoSession = 3;
inline constexpr int kExitCommandFailed = 4;

// The data folder's folder the save command writes to by default.
inline constexpr const char* kSavedFolder = "saved";

// Says on standard error what failed and why; kExitCommandFailed.
int Failed(const std::string& what, HRESULT hr);

// The display name of the server's store.
std::u16string StoreName(ShellSession& session);

// The tree with counts, printed.
int ShowTree(ShellSession& session);
// The folder's rows, printed.
int ListFolder(ShellSession& session, const std::u16string& path, std::vector<ContentsRow>* rows);
// The row's message saved to the file (by default named by its subject in the data folder's
// "saved" folder), and the file's path printed.
int SaveRow(ShellSession& session, const ContentsRow& row, size_t number, std::string file,
            const std::string& dataFolder);

}  // namespace vnshell
