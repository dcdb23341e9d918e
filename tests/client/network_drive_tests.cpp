// The simulated network drive: its device answers the user's state per server and records
// editor notices, refusing records that do not fit their layout; its check-out folder puts
// a document there and locks it for the user when a path names it by handle and file name.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "com/client_runtime.h"
#include "com/drive_device.h"
#include "com/drive_reflector.h"
#include "com/server_object.h"
#include "com_test_support.h"
#include "platform/testing/launcher.h"
#include "platform/testing/ui_responder.h"
#include "platform/win32.h"
#include "test_support.h"
#include "vnclient/installation.h"
#include "vnclient/network_drive.h"

namespace vnclient::testing {
namespace {

using Bytes = std::vector<BYTE>;

// A state request as the add-in writes it: user, kind 2, server name with its terminator.
Bytes StateRequest(const std::string& user, const std::u16string& server) {
  // The record is zero-filled and sized for one extra UTF-16 unit, so the copies below leave out
  // the terminators and the fill supplies them. For u"Halvik" the name part is (6 + 1) * 2 = 14
  // bytes, the last two being the terminator.
  Bytes record(com::kDriveRequestServerOffset + (server.size() + 1) * 2, 0);
  std::memcpy(record.data(), user.data(), user.size());
  record[com::kDriveRequestKindOffset] = 2;
  std::memcpy(record.data() + com::kDriveRequestServerOffset, server.data(), server.size() * 2);
  return record;
}

// Copies four bytes in the host's byte order; memcpy because an offset into a byte vector need not
// be aligned for a uint32_t. Nothing is range-checked: offset + 4 must lie within the vector.
void PutWord(Bytes& bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
uint32_t GetWord(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Sends one request with the vectors' own sizes as the buffer sizes, so a caller chooses the reply
// capacity by sizing `out`. Without `out` the device gets a null buffer of size 0. The returned
// byte count is dropped; a test that needs it calls Control itself.
DWORD Call(com::DriveDevice& device, DWORD code, const Bytes& in, Bytes* out = nullptr) {
  DWORD returned = 0;
  return device.Control(code, in.data(), static_cast<DWORD>(in.size()), out ? out->data() : nullptr,
                        out ? static_cast<DWORD>(out->size()) : 0, &returned);
}

// Reads a state nobody has written, sends the block back in two partial updates, then reads it
// again. The first reply already carries the user and server, so the same block can serve as the
// write record without filling those fields in.
TEST(DriveDevice, StateIsKeptPerUserAndServerAndTheLetterIsAnnounced) {
  std::vector<std::pair<std::u16string, char16_t>> announced;
  com::DriveDevice device([&](const std::u16string& server, char16_t letter) { announced.push_back({server, letter}); });

  // Sized for a write record, which is longer than a reply: the buffer first receives the reply
  // and is then sent back with the update kind filled in.
  Bytes block(com::kDriveBlockBytes, 0);
  ASSERT_EQ(ERROR_SUCCESS, Call(device, com::kDeviceReadState, StateRequest("ANA", u"Halvik"), &block));
  const Bytes request = StateRequest("ANA", u"Halvik");
  EXPECT_EQ(request, Bytes(block.begin(), block.begin() + request.size())) << "the reply names its user and server";
  EXPECT_EQ(0u, GetWord(block, com::kDriveFirstWordOffset));

  PutWord(block, com::kDriveFirstWordOffset, 0x41);
  block[com::kDriveLetterOffset] = 'Q';
  // The update kind selects which fields of the block are taken. This one covers the first word
  // and, as the checks below show, the drive letter stored with it.
  PutWord(block, com::kDriveUpdateKindOffset, com::kUpdateFirstWord);
  ASSERT_EQ(ERROR_SUCCESS, Call(device, com::kDeviceWriteState, block));
  PutWord(block, com::kDriveSecondWordOffset, 7);
  PutWord(block, com::kDriveFirstWordOffset, 0xFFFF);  // not written with the second word's kind
  PutWord(block, com::kDriveUpdateKindOffset, com::kUpdateSecondWord);
  ASSERT_EQ(ERROR_SUCCESS, Call(device, com::kDeviceWriteState, block));

  // The first word must still be 0x41: the 0xFFFF in the block went out with the second word's
  // update kind and so must have been ignored.
  const drive::ServerState state = device.StateOf("ANA", u"Halvik");
  EXPECT_EQ(0x41u, state.first);
  EXPECT_EQ(7u, state.second);
  EXPECT_EQ(u'Q', state.letter);
  // The second write still had 'Q' in its letter byte, yet one announcement is expected, not two.
  EXPECT_EQ((std::vector<std::pair<std::u16string, char16_t>>{{u"Halvik", u'Q'}}), announced);
  EXPECT_EQ(0u, device.StateOf("BOB", u"Halvik").first) << "another user has a state of his own";

  // Filled with 0xEE so that a byte the device leaves untouched shows up; a buffer of zeros would
  // hide it. It has the exact reply size, the smallest capacity the device accepts.
  Bytes again(com::kDriveReplyBytes, 0xEE);
  ASSERT_EQ(ERROR_SUCCESS, Call(device, com::kDeviceReadState, StateRequest("ANA", u"Halvik"), &again));
  EXPECT_EQ(0x41u, GetWord(again, com::kDriveFirstWordOffset));
  EXPECT_EQ(7u, GetWord(again, com::kDriveSecondWordOffset));
  EXPECT_EQ('Q', again[com::kDriveLetterOffset]);
  EXPECT_EQ(0, again[1000]) << "the reply is zero-filled";
}

// The companion tools are copied into the installation only when the copy there is missing or
// differs from what the build made: a start that finds them in place writes nothing.
TEST(ClientPrograms, AreCopiedOnlyWhenMissingOrChanged) {
  ScratchFolder scratch;
  const std::filesystem::path built = scratch.path() / "built";
  const std::filesystem::path installed = scratch.path() / "root" / "Programs";
  std::filesystem::create_directories(built);
  // Truncates an existing file in place, so it keeps its inode but gets a new modification time.
  // Cases that damage an installed copy must therefore set the old time again afterwards.
  auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Gives 0 for a file that is not there, which lets a lost copy be compared with the one that
  // replaces it.
  auto inode = [](const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  for (const char* name : vnclient::sim::kClientProgramFiles) write(built / name, std::string("tool ") + name);
  std::string programs, error;
  ASSERT_TRUE(vnclient::sim::InstallClientPrograms((scratch.path() / "root").string(), built.string(), &programs, &error))
      << error;
  EXPECT_EQ(programs, installed.string());
  const std::string first = vnclient::sim::kClientProgramFiles[0];
  const std::string second = vnclient::sim::kClientProgramFiles[1];
  // A copy that is written again is a new file (copy_file truncates it in place, so the
  // modification time is what shows it): set both back to an old time.
  const auto old = std::filesystem::file_time_type() + std::chrono::hours(24);
  for (const std::string& name : {first, second}) std::filesystem::last_write_time(installed / name, old);
  struct Case {
    const char* name;
    std::function<void()> change;
    // Whether the install run after the change is expected to write each of the two copies again.
    bool firstWritten, secondWritten;
  };
  // The cases run in order on the same folders and build on each other: the large copy with a
  // changed last byte needs the 150000-byte tool of the case before it, and the last case needs
  // the repair made by the one before that.
  const Case cases[] = {
      {"all in place", [] {}, false, false},
      {"the build made a new first tool", [&] { write(built / first, "tool rebuilt"); }, true, false},
      {"a copy cut short",
       [&] {
         write(installed / second, "to");
         // Undoes the time change made by the test's own write; otherwise the check after the
         // install would take it for a write by the installer.
         std::filesystem::last_write_time(installed / second, old);
       },
       false, true},
      {"a copy lost", [&] { std::filesystem::remove(installed / first); }, true, false},
      {"a copy of the same size changed",
       [&] {
         // Flipping the lowest bit of the last byte keeps the length the same, and the time is set
         // back as well, so just a comparison of the contents can tell this copy from the built
         // tool.
         std::string changed = read(installed / second);
         changed.back() ^= 1;
         write(installed / second, changed);
         std::filesystem::last_write_time(installed / second, old);
       },
       false, true},
      // Tools larger than the blocks they are compared in, one differing in its last byte only.
      {"a large tool built anew", [&] { write(built / first, std::string(150000, 'a')); }, true, false},
      {"a large copy changed in its last byte",
       [&] {
         // 149999 + 1 bytes, the same 150000 as the built tool, with the difference in the very
         // last byte: a comparison that stopped after its first block would miss it.
         write(installed / first, std::string(149999, 'a') + "b");
         std::filesystem::last_write_time(installed / first, old);
       },
       true, false},
      {"a large copy in place", [] {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // Taken after the change and before the install. For the lost copy it is 0, so the file the
    // installer creates counts as written whatever its time is.
    const ino_t firstInode = inode(installed / first);
    ASSERT_TRUE(vnclient::sim::InstallClientPrograms((scratch.path() / "root").string(), built.string(), &programs, &error))
        << error;
    // Either sign counts as a write: a new time shows a copy overwritten in place, a new inode one
    // that was created afresh. The second tool is never removed from the installation in these
    // cases, so its time is enough.
    EXPECT_EQ(std::filesystem::last_write_time(installed / first) != old || inode(installed / first) != firstInode,
              c.firstWritten);
    EXPECT_EQ(std::filesystem::last_write_time(installed / second) != old, c.secondWritten);
    for (const std::string& name : {first, second}) {
      // Checked whether or not a write was expected: after each run the copies must equal the
      // built tools. The times are then set back so the next case starts from the same mark.
      EXPECT_EQ(read(installed / name), read(built / name));
      std::filesystem::last_write_time(installed / name, old);
    }
  }
  // A tool the build did not make is still reported.
  std::filesystem::remove(built / second);
  // The installed copy of this tool is still in place from the last case, so the failure comes
  // from the build folder lacking it, and the error has to name it.
  EXPECT_FALSE(vnclient::sim::InstallClientPrograms((scratch.path() / "root").string(), built.string(), &programs, &error));
  EXPECT_NE(error.find(second), std::string::npos);
}

// Each bad record is made from a well-formed one by changing one thing, so a refusal can be traced
// to that one rule. A correct notice at the end shows that the device still works after the
// refusals.
TEST(DriveDevice, RecordsThatDoNotFitTheirLayoutAreRefused) {
  com::DriveDevice device(nullptr);
  Bytes reply(com::kDriveReplyBytes, 0);
  Bytes noTerminator = StateRequest("ANA", u"S");
  // Drops the last two bytes, which are the UTF-16 terminator; the user, the kind and the server's
  // one letter stay intact.
  noTerminator.resize(noTerminator.size() - 2);
  Bytes wrongKind = StateRequest("ANA", u"S");
  wrongKind[com::kDriveRequestKindOffset] = 3;
  // The base for the damaged blocks: user and server are filled in and the rest is zero, including
  // the update kind. It is not sent in this form.
  Bytes goodBlock(com::kDriveBlockBytes, 0);
  const Bytes head = StateRequest("ANA", u"S");
  std::copy(head.begin(), head.end(), goodBlock.begin());
  Bytes unknownKind = goodBlock;
  PutWord(unknownKind, com::kDriveUpdateKindOffset, 0x1000);
  Bytes badLetter = goodBlock;
  // A valid update kind, so that the letter is the one thing wrong with this block.
  PutWord(badLetter, com::kDriveUpdateKindOffset, com::kUpdateFirstWord);
  badLetter[com::kDriveLetterOffset] = 'C';
  // Four bytes longer than a reply but shorter than a full block, so a check against the reply
  // size alone would let it through.
  Bytes shortBlock(goodBlock.begin(), goodBlock.begin() + com::kDriveReplyBytes + 4);
  Bytes notice(com::kDriveNoticeBytes, 0);
  // A notice states its own length in its first word and its kind in the second. The variants
  // below break one at a time: noticeWrongLength keeps the full size but claims 95 bytes, while
  // noticeShort claims 96 and is one byte short of the buffer.
  PutWord(notice, 0, 96);
  PutWord(notice, 4, 1025);
  Bytes noticeWrongLength = notice;
  PutWord(noticeWrongLength, 0, 95);
  Bytes noticeWrongKind = notice;
  PutWord(noticeWrongKind, 4, 1024);
  Bytes noticeShort(notice.begin(), notice.end() - 1);

  struct Case {
    const char* name;
    DWORD code;
    Bytes in;
    // The reply capacity told to the device; it can differ from the real size of the buffer passed
    // along.
    DWORD outSize;
    DWORD result;
  };
  const Case cases[] = {
      {"request without a server", com::kDeviceReadState, StateRequest("ANA", u""), com::kDriveReplyBytes,
       ERROR_INVALID_PARAMETER},
      {"request without terminator", com::kDeviceReadState, noTerminator, com::kDriveReplyBytes,
       ERROR_INVALID_PARAMETER},
      {"request of another kind", com::kDeviceReadState, wrongKind, com::kDriveReplyBytes, ERROR_INVALID_PARAMETER},
      {"request too short", com::kDeviceReadState, Bytes(20, 0), com::kDriveReplyBytes, ERROR_INVALID_PARAMETER},
      {"reply buffer too small", com::kDeviceReadState, head, com::kDriveReplyBytes - 1, ERROR_INSUFFICIENT_BUFFER},
      {"block of unknown update kind", com::kDeviceWriteState, unknownKind, 0, ERROR_INVALID_PARAMETER},
      {"block with letter C", com::kDeviceWriteState, badLetter, 0, ERROR_INVALID_PARAMETER},
      {"block cut short", com::kDeviceWriteState, shortBlock, 0, ERROR_INVALID_PARAMETER},
      {"notice of another length", com::kDeviceEditorNotice, noticeWrongLength, 0, ERROR_INVALID_PARAMETER},
      {"notice of another kind", com::kDeviceEditorNotice, noticeWrongKind, 0, ERROR_INVALID_PARAMETER},
      {"notice cut short", com::kDeviceEditorNotice, noticeShort, 0, ERROR_INVALID_PARAMETER},
      {"unknown code", 0x140000, head, 0, ERROR_INVALID_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value other than 0, so the check below proves that a refused request sets the
    // count to 0 and does not merely leave it alone.
    DWORD returned = 7;
    EXPECT_EQ(c.result, device.Control(c.code, c.in.data(), static_cast<DWORD>(c.in.size()), reply.data(), c.outSize,
                                       &returned));
    EXPECT_EQ(0u, returned);
  }
  EXPECT_TRUE(device.Notices().empty());
  EXPECT_EQ(0u, device.StateOf("ANA", u"S").first);

  // The variants were copies, so `notice` still has its correct length and kind and needs just its
  // fields filled in. The three bytes of "ANA" are ended by the zero fill.
  PutWord(notice, com::kDriveNoticeProcessOffset, 4242);
  PutWord(notice, com::kDriveNoticeServerOffset, 1);
  PutWord(notice, com::kDriveNoticeClassOffset, 3);
  PutWord(notice, com::kDriveNoticeItemOffset, 105);
  std::memcpy(notice.data() + com::kDriveNoticeUserOffset, "ANA", 3);
  ASSERT_EQ(ERROR_SUCCESS, Call(device, com::kDeviceEditorNotice, notice));
  const auto notices = device.Notices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(4242u, notices[0].processId);
  EXPECT_EQ(1u, notices[0].serverId);
  EXPECT_EQ(3, notices[0].classCode);
  EXPECT_EQ(105u, notices[0].itemId);
  EXPECT_EQ("ANA", notices[0].user);
  EXPECT_EQ(cases[0].code, device.Requests().front().code);
  // Refused requests count too: 12 cases plus the accepted notice make 13. The StateOf and Notices
  // calls above do not go through Control and add nothing.
  EXPECT_EQ(std::size(cases) + 1, device.Requests().size()) << "every request is recorded";
}

// The drive and the client runtime are reached through global functions, not owned by the fixture,
// so SetUp configures and starts them for each test and TearDown stops the drive. A test may stop
// the drive earlier itself; TearDown then calls Stop again.
class NetworkDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    ASSERT_EQ(ERROR_SUCCESS, drive::Start(u'Q', (scratch_.path() / "drive").string()));
  }
  void TearDown() override { drive::Stop(); }

  // A file's text read through the drive, or "<error N>".
  static std::string Read(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string text;
    char chunk[256];
    // ReadFile reports the end of the file as success with 0 bytes, so the loop ends on that or on
    // a failure. A 600-byte file arrives as 256, 256 and 88 bytes, then 0. A failure midway
    // returns the text read so far, without an error mark.
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return text;
  }
  // 0 means nobody holds the lock. The handle must name an item that exists, since the lookup
  // result is dereferenced unchecked.
  static uint32_t LockOwner(const char* handle) {
    return com::ClientRuntime::Get().Model().GetByHandle(handle)->lockOwner;
  }

  // Destroyed after TearDown, so the drive has been stopped by the time its host folder's owner
  // goes away.
  ScratchFolder scratch_;
};

TEST_F(NetworkDrive, ServerGetsItsLetterAndTheCheckoutFolderExists) {
  Ref<IServerObject> server(com::NewServerObject());
  VARIANT letter;
  ASSERT_EQ(S_OK, server->GetServerProperty(kServerPropertyDriveLetter, &letter));
  // The letter comes back as its UTF-16 code in the integer member, 81 for 'Q', not as a string.
  EXPECT_EQ(u'Q', letter.lVal);
  WIN32_FIND_DATAW found;
  // Without a wildcard the search finds the folder's own entry, not its contents. The data is
  // copied into `found`, so it stays readable after FindClose.
  HANDLE search = FindFirstFileW(u"Q:\\(Extracciones de la web)", &found);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  FindClose(search);
  EXPECT_NE(0u, found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);

  drive::Stop();
  VariantInit(&letter);
  // S_FALSE is still a success code, so a caller that tests with SUCCEEDED cannot tell "no letter"
  // from a letter; it has to compare with S_OK.
  EXPECT_EQ(S_FALSE, server->GetServerProperty(kServerPropertyDriveLetter, &letter));
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"Q:\\(Extracciones de la web)", &found));
}

TEST_F(NetworkDrive, NamingADocumentChecksItOutIntoTheFolder) {
  const uint32_t user = com::ClientRuntime::Get().Model().Info().currentUser;
  const std::string minutes = *com::ClientRuntime::Get().Model().GetByHandle("Document-105")->content;
  // Opening the path is what triggers the check-out: the one read must return the content, lock
  // the document for the current user and add the entry checked below.
  EXPECT_EQ(minutes, Read(u"Q:\\(Extracciones de la web)\\Document-105\\Minutes 2024-02-12.txt"));
  EXPECT_EQ(user, LockOwner("Document-105"));
  ASSERT_EQ(1u, drive::Checkouts().size());
  EXPECT_EQ("Document-105", drive::Checkouts()[0].handle);
  EXPECT_EQ(minutes, drive::Checkouts()[0].content);

  // Noted before the refused reads, to show afterwards that an attempt on a document locked by
  // someone else does not take over the lock.
  const uint32_t other = LockOwner("Document-102");
  struct Case {
    const char* name;
    std::u16string path;
  };
  const Case refused[] = {
      {"another user's lock", u"Q:\\(Extracciones de la web)\\Document-102\\Aurora requirements.docx"},
      {"another file name", u"Q:\\(Extracciones de la web)\\Document-104\\other.txt"},
      {"unknown handle", u"Q:\\(Extracciones de la web)\\Document-999\\README.txt"},
      {"outside the folder", u"Q:\\Document-104\\README.txt"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string read = Read(c.path);
    // rfind with position 0 can match just at the start of the text, so this tests for the prefix
    // that Read puts on a failed open.
    EXPECT_EQ(0u, read.rfind("<error ", 0)) << read;
  }
  EXPECT_EQ(other, LockOwner("Document-102")) << "another user's lock stays";
  // Two of the refused paths name this document; neither may leave a lock behind.
  EXPECT_EQ(0u, LockOwner("Document-104"));
  EXPECT_EQ(1u, drive::Checkouts().size());
}

// Answers the wizard as scripted, noting whether it was the reflector's "#32770" with the
// form pages' caption.
class WizardResponder final : public vnp::testing::ScriptedUiResponder {
 public:
  void DriveDialog(const vnp::testing::DialogRequest& request) override {
    HWND reflector = FindWindowW(com::kReflectorClass, com::kReflectorTitle);
    DWORD reflectorThread = reflector != nullptr ? GetWindowThreadProcessId(reflector, nullptr) : 0;
    // Looked up before the base class gives the scripted answer, since the dialog may be gone
    // afterwards. The thread check ties it to the reflector: with no reflector window the thread
    // id is 0, which no live dialog's thread has, and the result is false.
    wizardFound = FindWindowW(u"#32770", com::CheckinWizardCaption().c_str()) == request.dialog &&
                  GetWindowThreadProcessId(request.dialog, nullptr) == reflectorThread;
    ScriptedUiResponder::DriveDialog(request);
  }
  // Set while the dialog is driven, during the test's wait for the check-in, and read by the test
  // later; atomic so that the two may be on different threads.
  std::atomic<bool> wizardFound{false};
};

// Plays one whole edit for each answer: check out by reading, change the host file, start an
// editor process, report it to the device, end it, then wait for the check-in. The wizard must
// come from the process ending, not from the notice.
TEST_F(NetworkDrive, EndedEditorBringsTheWizardAndAnAcceptedOneStoresTheNewVersion) {
  EXPECT_EQ(std::u16string(sim::kInstalledCheckinCaption), com::CheckinWizardCaption());
  struct Case {
    const char* name;
    int answer;
    bool stored;
  };
  const Case cases[] = {{"accepted", IDOK, true}, {"cancelled", IDCANCEL, false}};
  const std::u16string path = u"Q:\\(Extracciones de la web)\\Document-105\\Minutes 2024-02-12.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto launcher = std::make_shared<vnp::testing::RecordingLauncher>();
    // The launcher and the responder have to be in place before the editor starts: the first
    // supplies the process the test ends by hand, the second the answer to a wizard that appears
    // without further action by the test.
    vnp::testing::InstallLauncher(launcher);
    auto responder = std::make_shared<WizardResponder>();
    responder->DriveNextDialog({static_cast<int>(c.answer)});
    vnp::testing::InstallUiResponder(responder);

    model::ServerModel& model = com::ClientRuntime::Get().Model();
    // A copy, not a reference, so it still holds the old content and version count when the model
    // changes.
    const auto before = *model.GetByHandle("Document-105");
    ASSERT_NE("<error", Read(path).substr(0, 6));  // checked out
    const std::string edited = *before.content + "\r\nEdited.";
    {
      // Writes to the host file behind the checked-out document, as a saving editor would. The
      // inner scope closes the stream, so the bytes are in the file before the editor is reported
      // and ended.
      std::ofstream(drive::Checkouts().back().hostFile, std::ios::binary) << edited;
    }
    // The editor, as the add-in tells the drive of it.
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    // CreateProcessW may modify its command line, so it needs a writable buffer, not a literal.
    std::u16string command = u"editor.exe";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    Bytes notice(com::kDriveNoticeBytes, 0);
    // The same two leading words as in the layout test, length then kind, followed by the process
    // to watch and the item it edits.
    PutWord(notice, 0, com::kDriveNoticeBytes);
    PutWord(notice, 4, com::kDriveNoticeKind);
    PutWord(notice, com::kDriveNoticeProcessOffset, started.dwProcessId);
    PutWord(notice, com::kDriveNoticeServerOffset, model.Info().id);
    PutWord(notice, com::kDriveNoticeClassOffset, before.classCode);
    PutWord(notice, com::kDriveNoticeItemOffset, before.id);
    HANDLE device = CreateFileW(u"\\\\.\\HVNMRXDN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, com::kDeviceEditorNotice, notice.data(), com::kDriveNoticeBytes, nullptr, 0,
                                &returned, nullptr));
    CloseHandle(device);

    // Three poll intervals give the reflector time to look at the running process and, if it were
    // wrong, to bring the wizard too early.
    Sleep(3 * com::kReflectorPollMs);
    EXPECT_TRUE(drive::Checkins().empty()) << "no wizard while the editor runs";
    // The editor is the latest process launched, hence back(). Its end is the event the reflector
    // is waiting for.
    launcher->Processes().back()->Exit(0);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    // Waits up to 500 * 20 ms = 10 s and stops at the first check-in; on a timeout the size check
    // below fails the test.
    for (int i = 0; i < 500 && drive::Checkins().empty(); ++i) Sleep(20);
    const auto checkins = drive::Checkins();
    ASSERT_EQ(1u, checkins.size());
    EXPECT_EQ("Document-105", checkins[0].handle);
    // Two separate results: `accepted` is the user's answer, `stored` whether a new version
    // reached the model.
    EXPECT_EQ(c.answer == IDOK, checkins[0].accepted);
    EXPECT_EQ(c.stored, checkins[0].stored);
    EXPECT_TRUE(responder->wizardFound) << "the reflector's wizard with the form pages' caption";

    const auto after = *model.GetByHandle("Document-105");
    if (c.stored) {
      EXPECT_EQ(edited, *after.content);
      EXPECT_EQ(before.versions.size() + 1, after.versions.size());
      EXPECT_EQ(0u, after.lockOwner);
      EXPECT_FALSE(std::filesystem::exists(drive::Checkouts().back().hostFile)) << "its place is emptied";
    } else {
      EXPECT_EQ(*before.content, *after.content);
      EXPECT_EQ(before.versions.size(), after.versions.size());
      EXPECT_EQ(model.Info().currentUser, after.lockOwner) << "still checked out";
      EXPECT_TRUE(std::filesystem::exists(drive::Checkouts().back().hostFile));
    }
    vnp::testing::InstallUiResponder(nullptr);
    vnp::testing::InstallLauncher(nullptr);
    // The next case expects no check-ins at first and then exactly one, so the drive is stopped
    // and the samples are configured again. The case name gives the new drive a host folder of its
    // own, and TearDown stops the one started after the last case.
    drive::Stop();
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    ASSERT_EQ(ERROR_SUCCESS, drive::Start(u'Q', (scratch_.path() / c.name).string()));
  }
}

}  // namespace
}  // namespace vnclient::testing
