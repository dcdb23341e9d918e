/*
 * Runs a fixed tour of the server's store and prints it as numbered steps, each ending in a "->"
 * line when it succeeds. The steps drive Outlook through its explorer selection and the ribbon,
 * then read back from the store or the server to show what came of it. They share one object: a
 * folder listed or a document chosen in one step is used by later ones, so their order matters.
 * The first failure skips the steps after it, except the closing timing report, and becomes the
 * result.
 */
#include "tools/vnshell/whole_demo.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/testing/ui_responder.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/document_steps.h"
#include "tools/vnshell/folder_icons.h"
#include "tools/vnshell/folder_tree.h"
#include "tools/vnshell/item_details.h"
#include "tools/vnshell/server_items.h"
#include "tools/vnshell/shell_commands.h"
#include "tools/vnshell/terminal_responder.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace vnshell {
namespace {

namespace actions = vnoutlook::actions;

constexpr const char16_t* kMailClass = u"IPM.Note";
constexpr const char* kDetailIndent = "  ";

void Heading(int step, const std::string& title) {
  std::printf("\n== %d. %s ==\n", step, title.c_str());
}

// The flush puts a step's text out before the next step starts, even when standard output is
// buffered into a file or pipe.
void Outcome(const std::string& text) {
  std::printf("-> %s\n", text.c_str());
  std::fflush(stdout);
}

// A folder of the server's store as the explorer and the server name it.
struct DemoFolder {
  std::u16string path;
  // Ids as hex text, so they stay usable after the opened folder is released.
  actions::FolderRef ref;
  // The server's name for the folder, with which Upload asks for the container's children.
  std::u16string handle;
  // The listing as ShowFolder got it. Later steps do not refresh it, so the mail that Upload adds
  // is not in it.
  std::vector<ContentsRow> rows;
};

// The folder at the path, listed (and printed) and shown in the explorer.
int ShowFolder(ShellSession& session, const std::u16string& path, DemoFolder* folder) {
  folder->path = path;
  IMAPIFolder* opened = nullptr;
  HRESULT hr = OpenFolderByPath(session.Outlook(), session.Store(), session.Subtree(), path, &opened);
  if (FAILED(hr)) return Failed("no folder \"" + Shown(path) + "\"", hr);
  // The opened folder is read and released on Outlook's thread. Only text is carried out of the
  // block, so nothing later depends on the folder pointer.
  session.RunOnUiThread([&] {
    folder->ref = {EntryIdHexOf(opened), EntryIdHexOf(session.Store())};
    folder->handle = FolderHandle(opened);
    opened->Release();
  });
  const int listed = ListFolder(session, path, &folder->rows);
  if (listed != kExitDone) return listed;
  if (FAILED(hr = actions::SelectFolder(session.Outlook(), folder->ref.folderHex, folder->ref.storeHex)))
    return Failed("\"" + Shown(path) + "\" cannot be shown", hr);
  return kExitDone;
}

// The folder's first row of the class (a prefix); 0 when none, else its number.
size_t FirstOfClass(const DemoFolder& folder, const std::u16string& classPrefix) {
  // A search limited to position 0 matches only a prefix: "IPM.Note" also takes "IPM.Note.SMIME",
  // but not "REPORT.IPM.Note". Numbers are the index plus 1, which leaves 0 free to mean none.
  for (size_t i = 0; i < folder.rows.size(); ++i)
    if (folder.rows[i].messageClass.rfind(classPrefix, 0) == 0) return i + 1;
  return 0;
}

// The row selected, opened in a window and its details printed.
int OpenRow(ShellSession& session, const DemoFolder& folder, size_t number, ItemDetails* details) {
  // The number must be from 1 to the row count. Callers turn away the 0 of FirstOfClass first, as
  // it would wrap round to a huge index here.
  const ContentsRow& row = folder.rows[number - 1];
  // Opening takes no id and works on the selection, so a failed selection must skip it.
  HRESULT hr = actions::SelectItems(session.Outlook(), {actions::EntryIdHex(row.entryId)});
  if (SUCCEEDED(hr)) hr = actions::OpenSelectedItem(session.Outlook());
  if (FAILED(hr)) return Failed("message " + std::to_string(number) + " cannot be opened", hr);
  // The work sets hr by reference; since RunOnUiThread waits for it, hr and the details are ready
  // on the next line.
  session.RunOnUiThread([&] { hr = ReadItemDetails(session.Store(), row.entryId, details); });
  if (FAILED(hr)) return Failed("message " + std::to_string(number) + " cannot be read", hr);
  std::printf("\nOpened message %zu of \"%s\" in a window:\n", number, Shown(folder.path).c_str());
  for (const std::string& line : ItemDetailLines(*details)) std::printf("%s%s\n", kDetailIndent, line.c_str());
  return kExitDone;
}

// The UTC time, 19 characters long, tells one run's mail from another's. Two runs in the same
// second would share a subject, but Upload looks for its mail by handle.
std::string DemoMailSubject() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string(kDemoMailSubject) + " " + stamp;
}

class WholeDemo {
 public:
  WholeDemo(ShellSession& session, std::string dataFolder) : session_(session), dataFolder_(std::move(dataFolder)) {}

  // Stopping at the first failure also protects the shared members: Upload needs the folder that
  // Mail showed, CheckoutAndCheckin the row that Document chose, and Properties that row and the
  // checked-out handle.
  int Run() {
    int result = Tree();
    if (result == kExitDone) result = Document();
    if (result == kExitDone) result = Mail();
    if (result == kExitDone) result = Upload();
    if (result == kExitDone) result = CheckoutAndCheckin();
    if (result == kExitDone) result = Properties();
    // The timing is shown whatever came before: it tells how Outlook fared until then.
    const int timed = Timing();
    // An earlier failure wins over the timing's own result.
    return result != kExitDone ? result : timed;
  }

 private:
  int Tree() {
    Heading(1, "The folder tree: each folder's count, \"[icon]\" where the add-in set the server's icon");
    std::vector<TreeLine> lines;
    HRESULT hr = ReadFolderTree(session_.Outlook(), session_.Store(), session_.Subtree(), &lines, &session_.Views());
    if (FAILED(hr)) return Failed("the folder tree cannot be read", hr);
    // The result has three cases: a failure ends the step, S_OK means the icons were all marked in
    // time, and another success code only adds a remark to the outcome.
    const HRESULT marked = ShowFolderIcons(session_.Outlook(), session_.Store(), session_.Subtree(), &lines);
    if (FAILED(marked)) return Failed("the folders cannot be expanded", marked);
    PrintFolderTree(StoreName(session_), lines);
    size_t icons = 0;
    for (const TreeLine& line : lines) icons += line.icon ? 1 : 0;
    Outcome(std::to_string(lines.size()) + " folders, " + std::to_string(icons) + " with the add-in's icon" +
            (marked == S_OK ? "" : " (the add-in had not marked every expanded folder in time)"));
    return kExitDone;
  }

  int Document() {
    Heading(2, "A document opened");
    int result = ShowFolder(session_, kDemoDocumentFolder, &documents_);
    if (result != kExitDone) return result;
    // Kept for the check-out and properties steps, which index the same rows with it.
    documentNumber_ = FirstOfClass(documents_, kDocumentClassPrefix);
    if (documentNumber_ == 0) return Failed("\"" + Utf8(kDemoDocumentFolder) + "\" holds no document", MAPI_E_NOT_FOUND);
    ItemDetails details;
    if ((result = OpenRow(session_, documents_, documentNumber_, &details)) != kExitDone) return result;
    std::printf("\n");
    // The empty file name is what the save command passes when the user types none.
    if ((result = SaveRow(session_, documents_.rows[documentNumber_ - 1], documentNumber_, std::string(),
                          dataFolder_)) != kExitDone)
      return result;
    Outcome("document \"" + Shown(details.subject) + "\" opened, " + std::to_string(details.attachments.size()) +
            " attachment(s), and saved as a .msg file");
    return kExitDone;
  }

  int Mail() {
    Heading(3, "A mail opened");
    int result = ShowFolder(session_, kDemoMailFolder, &mails_);
    if (result != kExitDone) return result;
    const size_t number = FirstOfClass(mails_, kMailClass);
    if (number == 0) return Failed("\"" + Utf8(kDemoMailFolder) + "\" holds no mail", MAPI_E_NOT_FOUND);
    ItemDetails details;
    if ((result = OpenRow(session_, mails_, number, &details)) != kExitDone) return result;
    Outcome("mail \"" + Shown(details.subject) + "\" opened: from " +
            Shown(details.senderName.empty() ? details.senderAddress : details.senderName) + ", " +
            std::to_string(details.recipients.size()) + " recipient(s), " + std::to_string(details.attachments.size()) +
            " attachment(s)");
    return kExitDone;
  }

  int Upload() {
    Heading(4, "A mail saved into \"" + Utf8(kDemoMailFolder) + "\" and uploaded");
    // SaveNewMail is given no folder, so the mail folder is put on show in the explorer first.
    HRESULT hr = actions::SelectFolder(session_.Outlook(), mails_.ref.folderHex, mails_.ref.storeHex);
    if (FAILED(hr)) return Failed("\"" + Utf8(kDemoMailFolder) + "\" cannot be shown", hr);
    const std::string subject = DemoMailSubject();
    std::printf("\nA new mail \"%s\" saved in \"%s\"; the upload's progress window:\n", subject.c_str(),
                Utf8(kDemoMailFolder).c_str());
    std::vector<std::string> progress;
    std::string handle;
    hr = SaveNewMail(session_, Utf16(subject), &progress, &handle);
    // Progress is printed before hr is judged, so a failed or late upload still shows how far it
    // came.
    for (const std::string& shown : ProgressShown(progress))
      std::printf("%s%s\n", kDetailIndent, Shown(shown).c_str());
    if (progress.empty()) std::printf("%s(no progress shown)\n", kDetailIndent);
    if (FAILED(hr)) return Failed("the mail cannot be saved", hr);
    // A success code other than S_OK gets past FAILED but means the mail was not made in time, so
    // it is reported as a timeout.
    if (hr != S_OK) return Failed("the server did not make the mail in time", MAPI_E_TIMEOUT);
    std::vector<ServerChild> children;
    // The upload is proved by the server's own list: the handle SaveNewMail gave must be among the
    // children.
    if (FAILED(hr = ListServerContainer(mails_.handle, &children)))
      return Failed("the server cannot list \"" + Utf8(kDemoMailFolder) + "\"", hr);
    std::printf("\n\"%s\" (%s) as the server lists it now:\n", Utf8(kDemoMailFolder).c_str(), Shown(mails_.handle).c_str());
    bool listed = false;
    for (const ServerChild& child : children) {
      const bool uploaded = Utf8(child.handle) == handle;
      listed = listed || uploaded;
      std::printf("%s%s %-14s %-12s %8ld  %s\n", kDetailIndent, uploaded ? "*" : " ", Shown(child.handle).c_str(),
                  Shown(child.className).c_str(), static_cast<long>(child.size), Shown(child.name).c_str());
    }
    // Tested after the loop, so the whole list is printed even when the mail is not in it.
    if (!listed) return Failed("the server does not list the uploaded mail " + Shown(handle), MAPI_E_NOT_FOUND);
    Outcome("uploaded: the server lists \"" + subject + "\" as " + Shown(handle) + " (marked *)");
    return kExitDone;
  }

  int CheckoutAndCheckin() {
    Heading(5, "The document checked out, edited by vnedit and checked in");
    const ContentsRow& row = documents_.rows[documentNumber_ - 1];
    // Upload left the explorer on the mail folder, so the document's folder is shown again before
    // its row is selected.
    HRESULT hr = actions::SelectFolder(session_.Outlook(), documents_.ref.folderHex, documents_.ref.storeHex);
    if (SUCCEEDED(hr)) hr = actions::SelectItems(session_.Outlook(), {actions::EntryIdHex(row.entryId)});
    if (FAILED(hr)) return Failed("the document cannot be selected", hr);
    // Both counts are taken before the check-out. Taken after it, a quick check-in or wizard could
    // already be included and would not stand out as new.
    const size_t checkinsBefore = CheckinCount();
    const size_t dialogsBefore = vnoutlook::ReadUiState(session_.Outlook()).dialogs.size();
    // Only S_OK means something was checked out. Another success code is no error to report, so
    // MAPI_E_CALL_FAILED takes its place.
    if ((hr = CheckOutSelected(session_, &documentHandle_)) != S_OK)
      return Failed("the ribbon's check-out checked nothing out", FAILED(hr) ? hr : MAPI_E_CALL_FAILED);
    // The state before the check-in, though after the check-out; its version count is the base for
    // the comparison below.
    ServerDocument before;
    if (FAILED(hr = ReadServerDocument(Utf16(documentHandle_), &before)))
      return Failed("the server cannot be asked for " + Shown(documentHandle_), hr);
    std::printf("Checked out with the ribbon's \"%s\"; vnedit edits the drive's copy.\n", Utf8(kCheckoutButton).c_str());
    std::printf("%sOn the server now: %s\n", kDetailIndent, ServerDocumentText(Utf16(documentHandle_), before).c_str());
    bool accepted = false, stored = false;
    if (!WaitForCheckin(documentHandle_, checkinsBefore, &accepted, &stored))
      return Failed("no check-in came after vnedit", MAPI_E_TIMEOUT);
    const std::vector<vnoutlook::UiDialog> dialogs = vnoutlook::ReadUiState(session_.Outlook()).dialogs;
    // Entries from the old count on are the new ones: with 2 before and 3 now, only index 2 is
    // printed.
    for (size_t i = dialogsBefore; i < dialogs.size(); ++i)
      std::printf("%sThe drive's wizard \"%s\" answered with its default button\n", kDetailIndent,
                  Shown(dialogs[i].caption).c_str());
    std::printf("%sThe drive's check-in: wizard %s, new version %s\n", kDetailIndent, accepted ? "accepted" : "cancelled",
                stored ? "stored" : "not stored");
    ServerDocument after;
    if (FAILED(hr = ReadServerDocument(Utf16(documentHandle_), &after)))
      return Failed("the server cannot be asked for " + Shown(documentHandle_), hr);
    std::printf("%sOn the server now: %s\n", kDetailIndent, ServerDocumentText(Utf16(documentHandle_), after).c_str());
    // The drive's report alone is not enough: with 3 versions before and 3 after, the step fails
    // even if stored is true. A lock still held fails it too. The wizard's acceptance is only
    // printed.
    if (!stored || after.versions <= before.versions || after.locked)
      return Failed("the check-in left no new version or the lock held", MAPI_E_CALL_FAILED);
    Outcome("checked in: version " + std::to_string(after.versions) + " of " + std::to_string(after.size) +
            " bytes on the server, the lock released");
    return kExitDone;
  }

  int Properties() {
    Heading(6, "Its properties");
    const ContentsRow& row = documents_.rows[documentNumber_ - 1];
    // No folder is selected here; the step relies on the check-out step having left the explorer
    // on the document's folder.
    HRESULT hr = actions::SelectItems(session_.Outlook(), {actions::EntryIdHex(row.entryId)});
    std::u16string caption;
    std::vector<std::u16string> lines;
    if (SUCCEEDED(hr)) hr = ShowSelectedProperties(session_, &caption, &lines);
    if (FAILED(hr)) return Failed("the properties dialog did not come up", hr);
    std::printf("The ribbon's \"%s\": the dialog \"%s\" showed\n", Utf8(kPropertiesButton).c_str(),
                Shown(caption).c_str());
    for (const std::u16string& line : lines) std::printf("%s%s\n", kDetailIndent, Shown(line).c_str());
    Outcome("the properties of " + documentHandle_ + " shown, closed with their default button");
    return kExitDone;
  }

  int Timing() {
    Heading(7, "Outlook's user-interface thread");
    const vnoutlook::UiTimingReport report = vnoutlook::ReadUiTiming();
    std::printf("%s\n", vnoutlook::FormatUiTiming(report).c_str());
    // A missed goal is printed but still returns kExitDone, so slowness does not change the exit
    // code. The 100 ms is fixed text, not read from the report, and must be kept in step with the
    // limit behind overLimit.
    if (report.overLimit == 0) {
      Outcome("goal met: no call kept Outlook's thread over 100 ms");
      return kExitDone;
    }
    Outcome("goal missed: " + std::to_string(report.overLimit) + " call(s) kept Outlook's thread over 100 ms");
    return kExitDone;
  }

  ShellSession& session_;
  const std::string dataFolder_;
  DemoFolder documents_;
  DemoFolder mails_;
  // Counted from 1; 0 until Document finds a row.
  size_t documentNumber_ = 0;
  std::string documentHandle_;
};

}  // namespace

int RunWholeDemo(ShellSession& session, const std::string& dataFolder) {
  // Boxes and dialogs are kept for the steps that show them, and answered as before.
  const std::shared_ptr<vnp::testing::UiResponder> previous = vnp::testing::InstallUiResponder(
      vnoutlook::RecordingUiResponder(std::make_shared<vnp::testing::PrintingUiResponder>()));
  // The result is held back until the previous responder is in place again. A return added between
  // the two installs would leave the recording one answering later boxes.
  const int result = WholeDemo(session, dataFolder).Run();
  vnp::testing::InstallUiResponder(previous);
  return result;
}

}  // namespace vnshell
