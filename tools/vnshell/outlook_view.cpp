/*
 * Runs a text command loop over an Outlook session: each line is split into words, matched to a
 * command with its argument count, and carried out as a user action whose outcome is printed.
 * State is carried between commands: "cd" sets the shown folder, "list" fills the numbered rows
 * that later commands pick items from, and "checkout" remembers the document that "checkin" waits
 * for. Store reads go through the session's UI thread. Boxes that come up during a command are
 * answered at the same terminal, by a responder installed for as long as the loop runs.
 */
#include "tools/vnshell/outlook_view.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vnshell/checkout_drive.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/document_steps.h"
#include "tools/vnshell/item_details.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/server_items.h"
#include "tools/vnshell/terminal_responder.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace vnshell {
namespace {

namespace actions = vnoutlook::actions;

constexpr size_t kLongestLine = 4096;
constexpr const char* kHelp =
    "commands:\n"
    "  tree                               the folders with their counts ([icon]: a custom icon)\n"
    "  cd <folder>                        show the folder (a path of names separated by '/')\n"
    "  list                               the shown folder's items, numbered\n"
    "  select <n> [<n>...]                select items of the list\n"
    "  open <n>                           open item n in a window and show it\n"
    "  drop <file>                        drop a file of this computer into the shown folder\n"
    "  move <n> <folder>                  drag item n into another folder\n"
    "  new mail|appointment|task [<subject>]  a new item in a window\n"
    "  save                               save the item of the last window opened\n"
    "  ui                                 what Outlook shows, and the boxes and dialogs so far\n"
    "  ribbon                             the add-ins and the explorer's ribbon\n"
    "  press <id>                         press the ribbon's button (btnTmpVnCheckout: check the\n"
    "                                     selected document out into its editor, vnedit; when\n"
    "                                     vnedit ends, the drive's check-in wizard is answered\n"
    "                                     by its default button and the edit stored)\n"
    "  check <id> on|off                  tick or clear the ribbon's check box\n"
    "  checkout <n>                       check document n of the list out into vnedit (the ribbon's\n"
    "                                     check-out on it selected)\n"
    "  checkin                            wait for the check-in of the document checked out last\n"
    "                                     (vnedit ends, the drive's wizard is answered), then show\n"
    "                                     its versions, size and lock on the server\n"
    "  properties <n>                     the properties dialog of item n (the ribbon's properties)\n"
    "  drive                              the network drive's check-outs and check-ins so far\n"
    "  quit                               close Outlook\n";

// The words of a line; a word in double quotes may hold blanks.
std::vector<std::string> Words(const std::string& line) {
  // "any" tells an empty quoted word from no word at all: new mail "" gives three words, the last
  // one empty, while a run of blanks gives none. Quotes may also open inside a word, so a"b c"d is
  // the single word ab cd.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// A positive decimal number of at most six digits.
bool Number(const std::string& text, size_t* number) {
  // Checked before std::stoul, which throws on text without digits and on overflow; six digits end
  // at 999999. Leading zeros are taken, so "007" is 7, while "0" is refused by the last test.
  constexpr size_t kMostDigits = 6;
  if (text.empty() || text.size() > kMostDigits || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *number = std::stoul(text);
  return *number >= 1;
}

// One object serves the whole loop, as its fields are the only link between one command and the
// next. Item numbers typed by the user count from 1 and mean positions in rows_, so whatever makes
// those rows stale has to clear them.
class OutlookView {
 public:
  OutlookView(ShellSession& session, std::FILE* out) : session_(session), outlook_(session.Outlook()), out_(out) {}

  // False when the view ends.
  bool Run(const std::vector<std::string>& words) {
    // Needs at least one word; the loop in RunOutlookView passes over blank lines. A known name
    // with the wrong number of arguments matches no branch and ends at the "unknown command"
    // message, unless IsRibbonCommand takes it.
    const std::string& name = words[0];
    const size_t count = words.size();
    if (name == "quit") return false;
    if (name == "help") std::fputs(kHelp, out_);
    else if (name == "tree" && count == 1) Tree();
    else if (name == "cd" && count <= 2) ChangeFolder(count == 2 ? words[1] : std::string());
    else if (name == "list" && count == 1) List();
    else if (name == "select" && count >= 2) Select(std::vector<std::string>(words.begin() + 1, words.end()));
    else if (name == "open" && count == 2) Open(words[1]);
    else if (name == "drop" && count == 2) Say("drop", actions::DropFile(outlook_, folder_.folderHex, folder_.storeHex,
                                                                         WindowsPath(words[1])));
    else if (name == "move" && count == 3) Move(words[1], words[2]);
    else if (name == "new" && (count == 2 || count == 3)) New(words[1], count == 3 ? words[2] : std::string());
    else if (name == "save" && count == 1) Save();
    else if (name == "ui" && count == 1) Ui();
    else if (name == "drive" && count == 1) Drive();
    else if (name == "checkout" && count == 2) CheckOut(words[1]);
    else if (name == "checkin" && count == 1) CheckIn();
    else if (name == "properties" && count == 2) Properties(words[1]);
    else if (IsRibbonCommand(words)) Ribbon(words);
    else std::fprintf(out_, "unknown command or wrong arguments; \"help\" lists the commands\n");
    return true;
  }

 private:
  void Say(const char* what, HRESULT hr) {
    // S_FALSE is a success code to SUCCEEDED, but here it means that an add-in cancelled the
    // action, so it is told apart from S_OK. Callers that change their own state compare with S_OK
    // for the same reason.
    if (hr == S_OK) std::fprintf(out_, "%s: done\n", what);
    else if (hr == S_FALSE) std::fprintf(out_, "%s: cancelled by an add-in\n", what);
    else std::fprintf(out_, "%s: failed: %s\n", what, ResultText(hr).c_str());
  }

  // The folder of the path, found in Outlook's tree: below the first store's top that has
  // the path's first name (the first store's top for "").
  bool FindFolder(const std::string& path, vnoutlook::UiFolder* found) {
    // Relies on the tree being listed parents first, each folder followed by its subfolders, with
    // the stores' tops at depth 0.
    const std::vector<vnoutlook::UiFolder> tree = vnoutlook::ReadFolderTree(outlook_);
    std::vector<std::u16string> names;
    std::stringstream parts(path);
    // Empty parts are dropped, so "/A//B/" is the same path as "A/B", and "/" is the same as "",
    // the first store's top.
    for (std::string part; std::getline(parts, part, '/');)
      if (!part.empty()) names.push_back(Utf16(part));
    // The number of path names matched so far, which is also the depth of the last folder matched.
    // For "A/B", A at depth 1 makes it 1, then only a folder named B at depth 2 completes the
    // path; others at depth 2 or below are passed over.
    size_t matched = 0;
    for (const vnoutlook::UiFolder& folder : tree) {
      if (folder.depth == 0) {
        if (matched > 0) break;  // the store the path began in ends
        if (names.empty()) {
          *found = folder;
          return true;
        }
        continue;
      }
      if (static_cast<size_t>(folder.depth) == matched + 1 && folder.name == names[matched]) {
        if (++matched == names.size()) {
          *found = folder;
          return true;
        }
      } else if (static_cast<size_t>(folder.depth) <= matched) {
        // With "A" matched, another folder at depth 1 means that A's subfolders are over. The
        // search does not start again from a later folder of the same name: the first match
        // decides. With nothing matched yet this cannot be reached, as depth 0 was handled above.
        break;  // left the branch matched so far
      }
    }
    std::fprintf(out_, "no folder \"%s\"\n", Shown(path).c_str());
    return false;
  }

  void Tree() {
    for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(outlook_)) {
      // The width argument pads an empty string, two blanks for each level: a folder at depth 2 is
      // indented by four. A negative count leaves the number out.
      std::fprintf(out_, "%*s%s", folder.depth * 2, "", Shown(folder.name).c_str());
      if (folder.count >= 0) std::fprintf(out_, " (%ld)", static_cast<long>(folder.count));
      std::fprintf(out_, "%s\n", folder.customIcon ? " [icon]" : "");
    }
  }

  void ChangeFolder(const std::string& path) {
    vnoutlook::UiFolder folder;
    if (!FindFolder(path, &folder)) return;
    const HRESULT hr = actions::SelectFolder(outlook_, folder.folderHex, folder.storeHex);
    // Only a completed switch moves the view: when an add-in cancels it or it fails, the old
    // folder and its list stay valid. The rows go with the old folder, since their numbers would
    // otherwise pick items that are no longer shown.
    if (hr == S_OK) {
      folder_ = folder;
      path_ = path;
      rows_.clear();
    }
    Say("cd", hr);
  }

  bool HasFolder() {
    if (!folder_.folderHex.empty()) return true;
    std::fprintf(out_, "no folder shown; \"cd <folder>\" first\n");
    return false;
  }

  void List() {
    if (!HasFolder()) return;
    // Cleared first, so that when the folder cannot be opened no numbers of an earlier list remain
    // usable.
    rows_.clear();
    HRESULT hr = S_OK;
    // The folder is opened, read and released within one call on the UI thread. The lambda works
    // on locals and fields by reference, and its result is read right after the call.
    session_.RunOnUiThread([&] {
      std::vector<BYTE> id;
      IMAPIFolder* folder = nullptr;
      ULONG type = 0;
      if (!actions::EntryIdBytes(folder_.folderHex, &id)) {
        hr = E_INVALIDARG;
        return;
      }
      // MAPI_BEST_ACCESS asks for the highest access the user has, so a folder that may only be
      // read still opens.
      hr = session_.Store()->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                                       MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&folder));
      if (FAILED(hr)) return;
      hr = ReadContents(outlook_, folder, &rows_, &session_.Views());
      folder->Release();
    });
    if (FAILED(hr)) return Say("list", hr);
    PrintContents(Utf16(path_), rows_);
  }

  bool Row(const std::string& text, std::u16string* hex) {
    size_t number = 0;
    // The upper bound also covers the empty list: before "list", or after a command that cleared
    // the rows, every number is refused.
    if (!Number(text, &number) || number > rows_.size()) {
      std::fprintf(out_, "no item %s in the list; \"list\" first\n", Shown(text).c_str());
      return false;
    }
    *hex = actions::EntryIdHex(rows_[number - 1].entryId);
    return true;
  }

  void Select(const std::vector<std::string>& numbers) {
    std::vector<std::u16string> items;
    for (const std::string& number : numbers) {
      std::u16string hex;
      // One bad number ends the command before SelectItems is reached, so the selection is either
      // replaced by all the items named or left as it was.
      if (!Row(number, &hex)) return;
      items.push_back(hex);
    }
    Say("select", actions::SelectItems(outlook_, items));
  }

  void Open(const std::string& number) {
    std::u16string hex;
    if (!Row(number, &hex)) return;
    HRESULT hr = actions::SelectItems(outlook_, {hex});
    if (SUCCEEDED(hr)) hr = actions::OpenSelectedItem(outlook_);
    Say("open", hr);
    // A cancelled open (S_FALSE) ends here too, as no window is to be counted or described.
    if (hr != S_OK) return;
    ++windows_;
    // What the window shows.
    size_t row = 0;
    // Cannot fail here: Row has already accepted the same text, so row is between 1 and the size
    // of the list.
    Number(number, &row);
    ItemDetails details;
    session_.RunOnUiThread([&] { hr = ReadItemDetails(session_.Store(), rows_[row - 1].entryId, &details); });
    if (FAILED(hr)) return Say("the item's details", hr);
    for (const std::string& line : ItemDetailLines(details)) std::fprintf(out_, "  %s\n", line.c_str());
  }

  void Move(const std::string& number, const std::string& path) {
    std::u16string hex;
    vnoutlook::UiFolder target;
    // Checked from left to right and stopped at the first failure, so just one message is printed
    // and nothing is dragged unless the source folder, the item and the target are all known.
    if (!HasFolder() || !Row(number, &hex) || !FindFolder(path, &target)) return;
    Say("move", actions::DragItems(outlook_, {folder_.folderHex, folder_.storeHex}, {hex},
                                   {target.folderHex, target.storeHex}, false));
    // Dropped whatever the outcome, so a "list" is needed before the next item number.
    rows_.clear();
  }

  void New(const std::string& kind, const std::string& subject) {
    actions::NewItemKind made;
    if (kind == "mail") made = actions::NewItemKind::kMail;
    else if (kind == "appointment") made = actions::NewItemKind::kAppointment;
    else if (kind == "task") made = actions::NewItemKind::kTask;
    else return (void)std::fprintf(out_, "new mail, new appointment or new task\n");
    const HRESULT hr = actions::NewItem(outlook_, made, Utf16(subject));
    Say("new", hr);
    // Counted only when the window was made, because "save" finds the last window from this count.
    if (hr == S_OK) ++windows_;
  }

  void Save() {
    if (windows_ == 0) return (void)std::fprintf(out_, "no window is open; \"open\" or \"new\" first\n");
    // Inspectors are indexed from 0: after two windows were opened the count is 2 and the item
    // saved is that of index 1, which "ui" prints as window 2.
    Say("save", actions::SaveInspectorItem(outlook_, windows_ - 1));
  }

  void Ribbon(const std::vector<std::string>& command) {
    std::vector<std::u16string> lines;
    const HRESULT hr = RunRibbonCommand(session_, command, &lines);
    for (const std::u16string& line : lines) std::fprintf(out_, "%s\n", Utf8(line).c_str());
    // "ribbon" only lists what is there, so its lines stand alone; the commands that act also get
    // an outcome line.
    if (command[0] != "ribbon") Say(command[0].c_str(), hr);
  }

  // Item n selected, as the ribbon's commands act on the selection.
  bool SelectRow(const std::string& number) {
    std::u16string hex;
    if (!Row(number, &hex)) return false;
    const HRESULT hr = actions::SelectItems(outlook_, {hex});
    if (hr == S_OK) return true;
    Say("select", hr);
    return false;
  }

  void ServerState(const std::string& handle) {
    ServerDocument document;
    const HRESULT hr = ReadServerDocument(Utf16(handle), &document);
    if (FAILED(hr)) return Say("the server's document", hr);
    std::fprintf(out_, "on the server: %s\n", ServerDocumentText(Utf16(handle), document).c_str());
  }

  void CheckOut(const std::string& number) {
    if (!SelectRow(number)) return;
    // Counted before the check-out, so that a check-in that follows at once is still seen as new
    // by WaitForCheckin. It is stored only after success: a failed check-out leaves the document
    // remembered earlier in place.
    const size_t checkins = CheckinCount();
    std::string handle;
    const HRESULT hr = CheckOutSelected(session_, &handle);
    if (hr != S_OK) return (void)std::fprintf(out_, "checkout: nothing checked out (%s)\n", ResultText(hr).c_str());
    checkedOut_ = handle;
    checkinsBefore_ = checkins;
    std::fprintf(out_, "checked out %s; vnedit edits the copy (\"checkin\" waits for its check-in)\n",
                 Shown(handle).c_str());
    ServerState(handle);
  }

  void CheckIn() {
    if (checkedOut_.empty()) return (void)std::fprintf(out_, "nothing checked out; \"checkout <n>\" first\n");
    std::fprintf(out_, "waiting for vnedit to end and the drive's check-in...\n");
    // The wait below blocks, and without the flush the message could stay in the buffer until it
    // is over.
    std::fflush(out_);
    bool accepted = false, stored = false;
    // When no check-in came, checkedOut_ is kept, so "checkin" can be given again for the same
    // document. It is cleared only at the end, after a check-in was seen, whether or not the
    // wizard was accepted.
    if (!WaitForCheckin(checkedOut_, checkinsBefore_, &accepted, &stored))
      return (void)std::fprintf(out_, "checkin: none came for %s\n", Shown(checkedOut_).c_str());
    std::fprintf(out_, "checked in %s: wizard %s, new version %s\n", Shown(checkedOut_).c_str(),
                 accepted ? "accepted" : "cancelled", stored ? "stored" : "not stored");
    ServerState(checkedOut_);
    checkedOut_.clear();
  }

  void Properties(const std::string& number) {
    // The dialog is shown for the selection, so the row has to be selected first; this selection
    // stays afterwards.
    if (!SelectRow(number)) return;
    std::u16string caption;
    std::vector<std::u16string> lines;
    const HRESULT hr = ShowSelectedProperties(session_, &caption, &lines);
    if (FAILED(hr)) return Say("properties", hr);
    std::fprintf(out_, "dialog \"%s\":\n", Shown(caption).c_str());
    for (const std::u16string& line : lines) std::fprintf(out_, "  %s\n", Shown(line).c_str());
  }

  void Drive() {
    const std::vector<std::string> lines = CheckoutDriveLines();
    if (lines.empty()) std::fprintf(out_, "nothing checked out\n");
    for (const std::string& line : lines) std::fprintf(out_, "%s\n", line.c_str());
  }

  void Ui() {
    const vnoutlook::UiState ui = vnoutlook::ReadUiState(outlook_);
    // An empty path_ has two meanings, told apart by the folder's id: no folder shown yet gives
    // "(none)", the first store's top gives "/".
    std::fprintf(out_, "folder: %s\nselected: %zu item(s)\nreading pane: %s\n",
                 path_.empty() && folder_.folderHex.empty() ? "(none)" : Shown(path_.empty() ? "/" : path_).c_str(),
                 ui.selectionHexes.size(), ui.readingPane ? "shown" : "hidden");
    for (size_t i = 0; i < ui.inspectorSubjects.size(); ++i)
      std::fprintf(out_, "window %zu: %s\n", i + 1, Shown(ui.inspectorSubjects[i]).c_str());
    if (ui.waitCursor) std::fprintf(out_, "the wait cursor shows\n");
    for (const vnoutlook::UiBox& box : ui.boxes)
      std::fprintf(out_, "box \"%s\": %s (style 0x%X, answered %d)\n", Shown(box.caption).c_str(),
                   Shown(box.text).c_str(), box.style, box.answer);
    for (const vnoutlook::UiDialog& dialog : ui.dialogs) {
      std::fprintf(out_, "dialog %s \"%s\"\n", DialogName(dialog.templateName, dialog.templateId).c_str(),
                   Shown(dialog.caption).c_str());
      for (const std::u16string& line : dialog.lines) std::fprintf(out_, "  %s\n", Shown(line).c_str());
    }
  }

  ShellSession& session_;
  vnoutlook::Host& outlook_;
  std::FILE* out_;
  // An empty folderHex means that no folder has been shown yet; HasFolder tests this.
  vnoutlook::UiFolder folder_;
  std::string path_;
  std::vector<ContentsRow> rows_;
  // Windows opened by "open" and "new"; nothing lowers it.
  size_t windows_ = 0;
  std::string checkedOut_;     // the document checked out last, until its check-in is seen
  size_t checkinsBefore_ = 0;  // the drive's check-ins before it
};

}  // namespace

// The responder reads its answers from the same input as the commands, so in scripted input the
// answer to a box has to follow the command that raises it. End of input ends the view just as
// "quit" does, and both ways pass through the timing line and the restoring of the previous
// responder.
int RunOutlookView(ShellSession& session, std::FILE* in, std::FILE* out) {
  // Every box is asked at the terminal and kept for "ui".
  const std::shared_ptr<vnp::testing::UiResponder> previous = vnp::testing::InstallUiResponder(
      vnoutlook::RecordingUiResponder(std::make_shared<TerminalResponder>(in, out)));
  // Starts the timing afresh, so that the line printed at the end covers this view alone.
  vnoutlook::ResetUiTiming();
  OutlookView view(session, out);
  std::fputs("Outlook is running. \"help\" lists the commands.\n", out);
  char line[kLongestLine];
  for (;;) {
    std::fputs("outlook> ", out);
    std::fflush(out);
    if (std::fgets(line, sizeof line, in) == nullptr) break;
    const std::vector<std::string> words = Words(line);
    if (!words.empty() && !view.Run(words)) break;
  }
  std::fprintf(out, "%s\n", vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming()).c_str());
  vnp::testing::InstallUiResponder(previous);
  return 0;
}

}  // namespace vnshell
