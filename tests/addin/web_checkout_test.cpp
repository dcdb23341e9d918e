// The web check-out: the drive device's records byte for byte, the read-modify-write of the
// drive's state, the check-out folder's paths and the refusal of hostile names, the choice
// of the "edit" verb, and the command on the desktop client's items (another user's lock,
// the user's own lock, check-outs turned off, the editor handed to the monitor).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/checkin_monitor.h"
#include "addin/checkin_notices.h"
#include "addin/attachment_preview.h"
#include "addin/web_checkout.h"
#include "addin/web_checkout_device.h"
#include "addin/web_checkout_verb.h"
#include "notice_reader.h"
#include "platform/host_configuration.h"
#include "platform/testing/ui_responder.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/scoped_launcher.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/notifications.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"

namespace web_checkout_test {

using Bytes = std::vector<BYTE>;

// The tests register their own handler under this name, so requests the check-out code sends to
// the drive end up in a RecordingDevice.
constexpr char16_t kDeviceName[] = u"HVNMRXDN";
constexpr char16_t kAddinLibrary[] = u"VNOLAddin.dll";

// Writes the low byte first: 0x12345678 becomes 78 56 34 12. Neither this nor the two helpers
// below check bounds, so the caller must have sized the vector to hold the whole field.
void PutLe(Bytes& bytes, size_t offset, DWORD value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}
// Inverse of PutLe. The cast to DWORD comes before the shift so that a byte of 0x80 or more is not
// shifted into the sign bit of an int.
DWORD GetLe(const Bytes& bytes, size_t offset) {
  DWORD value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<DWORD>(bytes[offset + i]) << (8 * i);
  return value;
}
// Copies the characters without their terminator. The expected records start zero-filled, and that
// is what supplies the terminator and the padding after the text.
void PutText(Bytes& bytes, size_t offset, const char* text) {
  std::memcpy(bytes.data() + offset, text, std::strlen(text));
}

// --- the records ---

TEST(WebCheckoutRecords, StateRequestIsItsWrittenLengthWithNameAndServerInPlace) {
  char user[kDriveUserNameBytes];
  UpperDriveUserName("j.berg-2", user);
  BYTE record[128];
  // Fills the buffer with a value the record does not contain, so a padding byte the builder
  // leaves unwritten shows up as 0xCC where zero is expected.
  std::memset(record, 0xCC, sizeof(record));
  ASSERT_EQ(52u, BuildStateRequest(user, u"Srv", record, sizeof(record)))
      << "44 bytes of header, then three characters and the terminator: 46 plus two per character";

  Bytes expected(52, 0);
  PutText(expected, 0, "J.BERG-2");
  PutLe(expected, 36, 2);
  // The server name is UTF-16 with the low byte first, so its characters sit at even offsets. The
  // zero bytes between them and the terminator at 50 and 51 come from the zero fill.
  expected[44] = 'S';
  expected[46] = 'r';
  expected[48] = 'v';
  EXPECT_EQ(expected, Bytes(record, record + 52));
  EXPECT_EQ(0xCC, record[52]) << "nothing is written past the record";

  EXPECT_EQ(0u, BuildStateRequest(user, u"Srv", record, 51)) << "a buffer one byte short takes nothing";
  // One character over the limit is refused as a whole with length 0; the name is not cut, unlike
  // the user name below.
  EXPECT_EQ(0u, BuildStateRequest(user, std::u16string(kMaxDriveServerChars + 1, u'a'), record, sizeof(record)));
}

TEST(WebCheckoutRecords, UserNameIsUpperCasedAndCutToFitWithItsTerminator) {
  struct Case {
    std::string name;
    std::string field;
  };
  // 31 characters is the longest name kept whole. With 32 or 200 characters the field still holds
  // 31, because the last byte belongs to the terminator.
  const Case cases[] = {
      {"", ""},
      {"maría", "MARíA"},  // only ASCII letters change
      {std::string(31, 'x'), std::string(31, 'X')},
      {std::string(32, 'y'), std::string(31, 'Y')},
      {std::string(200, 'z'), std::string(31, 'Z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char field[kDriveUserNameBytes];
    // A non-zero fill makes the comparison cover the whole field: the bytes after the name must
    // have been set to zero, not just the first one.
    std::memset(field, 0x55, sizeof(field));
    UpperDriveUserName(c.name, field);
    Bytes expected(kDriveUserNameBytes, 0);
    std::memcpy(expected.data(), c.field.data(), c.field.size());
    EXPECT_EQ(expected, Bytes(field, field + kDriveUserNameBytes));
  }
}

TEST(WebCheckoutRecords, EditorNoticeIsNinetySixBytesInItsLayout) {
  char user[kDriveUserNameBytes];
  UpperDriveUserName("ana", user);
  BYTE record[kEditorNoticeBytes];
  // The arguments all differ, so two fields written in each other's place would fail the
  // comparison. The record is not initialised here, so the builder itself has to write the gaps.
  BuildEditorNotice(user, 0x12345678, 7, 2, 0x00ABCDEF, record);

  // What is not set below must be zero: the high half of the process id at 12, the gap at 20 and
  // the rest after the three letters of the name.
  Bytes expected(96, 0);
  // The record begins with its own length.
  PutLe(expected, 0, 96);
  PutLe(expected, 4, 1025);
  PutLe(expected, 8, 0x12345678);  // 64 bits, high half 0
  PutLe(expected, 16, 7);
  PutLe(expected, 24, 2);
  PutLe(expected, 28, 0x00ABCDEF);
  PutText(expected, 32, "ANA");
  EXPECT_EQ(expected, Bytes(record, record + 96));
}

// --- the device ---

struct DeviceCall {
  DWORD code = 0;
  // A copy of the request, since the sender's buffer need not outlive the call.
  Bytes in;
  // Size of the reply buffer the sender offered; 0 means it expected no answer.
  DWORD outSize = 0;
};

// The drive's device as a test plays it: answers the state with a scripted reply, records
// every request.
class RecordingDevice final : public vnhost::DeviceHandler {
 public:
  // Control reads the reply and the two failure fields under the lock, but tests set them without
  // it. Set them before the code under test sends its first request.
  Bytes reply = Bytes(kStateReplyBytes, 0);
  DWORD failCode = 0;  // a control code answered with failError
  DWORD failError = ERROR_GEN_FAILURE;

  DWORD Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the failure check, so a request that is answered with an error still counts
    // in Calls().
    calls_.push_back({code, Bytes(in, in + inSize), outSize});
    *returned = 0;
    if (code == failCode) return failError;
    if (code == kDriveReadStateCode) {
      // Copies no more than the smaller of the two sizes, so neither the sender's buffer nor the
      // scripted reply is overrun when a test changes the reply's length.
      const DWORD size = std::min<DWORD>(outSize, static_cast<DWORD>(reply.size()));
      std::memcpy(out, reply.data(), size);
      *returned = size;
    }
    return ERROR_SUCCESS;
  }
  // Returns a copy taken under the lock, so a test can walk through the list while further
  // requests arrive.
  std::vector<DeviceCall> Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<DeviceCall> calls_;
};

// Puts a new recorder behind the device name for each test. A test may register another one
// midway; the name is what the code under test looks up, so the latest registration gets the
// requests.
class DriveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_shared<RecordingDevice>();
    ASSERT_EQ(ERROR_SUCCESS, vnhost::RegisterDevice(kDeviceName, device_));
  }
  // A null handler takes the name away again; from then on requests fail with
  // ERROR_FILE_NOT_FOUND, as the failing-step test relies on.
  void TearDown() override { vnhost::RegisterDevice(kDeviceName, nullptr); }
  std::shared_ptr<RecordingDevice> device_;
};

// The update reads the state, computes (word & ~clear) | set for the chosen word and writes the
// block back. The other word and the bytes around them must return as they were read, or the drive
// would lose state it had.
TEST_F(DriveDeviceTest, StateUpdateReadsTheReplyChangesOneWordAndWritesTheWholeBlockBack) {
  struct Case {
    const char* name;
    DriveStateWord which;
    DWORD clear;
    DWORD set;
    // The drive letter already in the state the drive returns; 0 when it has none.
    WCHAR replyLetter;
    DWORD first;  // the words written back
    DWORD second;
    // Tells the drive which of the two words the write changes, so it follows the chosen word and
    // not the bits.
    DWORD kind;
    WCHAR letter;
  };
  // First case: 0x60002211 without the bits of 0x20002200 leaves 0x40000011. In the next two, bit
  // 1 is already set in 0x60002211, so the word stays the same and only the letter differs: the
  // caller's Q fills an empty letter but does not replace E. The last case sets the same bit in
  // the second word, 0x0F0 to 0x0F1, and must leave the letter empty.
  const Case cases[] = {
      {"check-out clears its bits", DriveStateWord::kFirst, 0x20002200, 0, 0, 0x40000011, 0x0F0, 0x4000000, 0},
      {"drive bit fills an empty letter", DriveStateWord::kFirst, 0, 1, 0, 0x60002211, 0x0F0, 0x4000000, u'Q'},
      {"drive bit keeps a letter", DriveStateWord::kFirst, 0, 1, u'E', 0x60002211, 0x0F0, 0x4000000, u'E'},
      {"second word", DriveStateWord::kSecond, 0x0F0, 0x100, 0, 0x60002211, 0x100, 0x8000000, 0},
      {"second word and bit 1 leave the letter", DriveStateWord::kSecond, 0, 1, 0, 0x60002211, 0x0F1, 0x8000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so the call count and the indexes below start from zero.
    device_ = std::make_shared<RecordingDevice>();
    ASSERT_EQ(ERROR_SUCCESS, vnhost::RegisterDevice(kDeviceName, device_));
    // Gives neighbouring bytes different values, so a byte that is moved, dropped or zeroed on the
    // way back shows. Since 7 is odd, no value repeats within 256 bytes. The known fields are
    // written afterwards, over this pattern.
    for (size_t i = 0; i < kStateReplyBytes; ++i) device_->reply[i] = static_cast<BYTE>(i * 7 + 1);
    PutLe(device_->reply, kStateFirstWordOffset, 0x60002211);
    PutLe(device_->reply, kStateSecondWordOffset, 0x0F0);
    device_->reply[kStateDriveLetterOffset] = static_cast<BYTE>(c.replyLetter);
    // The letter is two bytes wide; without this its high byte would keep the fill pattern and the
    // letter would never count as empty.
    device_->reply[kStateDriveLetterOffset + 1] = 0;

    // A value neither word has, so the check below proves that the call stored the old word.
    DWORD previous = 0xFFFFFFFF;
    ASSERT_EQ(S_OK, UpdateDriveServerState({u"Srv", u'Q'}, c.which, c.clear, c.set, &previous));
    EXPECT_EQ(c.which == DriveStateWord::kFirst ? 0x60002211u : 0x0F0u, previous);

    const auto calls = device_->Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(kDriveReadStateCode, calls[0].code);
    EXPECT_EQ(kStateReplyBytes, calls[0].outSize) << "the reply is bounded by what is read";
    // Uses the name the code itself uses, so the test does not depend on the account it runs
    // under. The layout is checked byte for byte in the record tests; here it matters that exactly
    // this length is sent.
    char user[kDriveUserNameBytes];
    CurrentDriveUserName(user);
    BYTE request[64];
    const size_t length = BuildStateRequest(user, u"Srv", request, sizeof(request));
    EXPECT_EQ(Bytes(request, request + length), calls[0].in);

    EXPECT_EQ(kDriveWriteStateCode, calls[1].code);
    EXPECT_EQ(0u, calls[1].outSize);
    const Bytes& block = calls[1].in;
    ASSERT_EQ(kStateBlockBytes, block.size());
    // Starting from the reply makes each byte not overwritten below a check that it came back
    // unchanged.
    Bytes expected = device_->reply;
    PutLe(expected, kStateFirstWordOffset, c.first);
    PutLe(expected, kStateSecondWordOffset, c.second);
    expected[kStateDriveLetterOffset] = static_cast<BYTE>(c.letter);
    expected.resize(kStateBlockBytes, 0);  // what was not read goes back as zeros
    PutLe(expected, kStateUpdateKindOffset, c.kind);
    EXPECT_EQ(expected, block);
  }
}

TEST_F(DriveDeviceTest, StateUpdateStopsAtTheFailingStepWithItsError) {
  device_->failCode = kDriveReadStateCode;
  device_->failError = ERROR_ACCESS_DENIED;
  // An arbitrary value that must survive: the old word is handed out only when the read succeeded.
  DWORD previous = 5;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
            UpdateDriveServerState({u"Srv", 0}, DriveStateWord::kFirst, 0, 1, &previous));
  EXPECT_EQ(1u, device_->Calls().size()) << "nothing is written back after a failed read";
  EXPECT_EQ(5u, previous);

  // failError still holds ERROR_ACCESS_DENIED, but now the read succeeds and the write fails. The
  // null last argument shows that a caller may leave out the old word.
  device_->failCode = kDriveWriteStateCode;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
            UpdateDriveServerState({u"Srv", 0}, DriveStateWord::kFirst, 0, 1, nullptr));

  // With no device under the name, both the state update and the editor notice report that the
  // file was not found, which is what happens when the drive is not running.
  vnhost::RegisterDevice(kDeviceName, nullptr);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            UpdateDriveServerState({u"Srv", 0}, DriveStateWord::kFirst, 0, 1, nullptr));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), NotifyDriveEditorProcess(2, 5, 1, 77));
}

TEST_F(DriveDeviceTest, EditorNoticeSendsItsRecordWithoutReply) {
  // NotifyDriveEditorProcess and BuildEditorNotice take the same values in a different order: (2,
  // 105, 1, 4242) here is (4242, 1, 2, 105) in the builder call below.
  ASSERT_EQ(S_OK, NotifyDriveEditorProcess(2, 105, 1, 4242));
  const auto calls = device_->Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(kDriveEditorNoticeCode, calls[0].code);
  EXPECT_EQ(0u, calls[0].outSize);
  char user[kDriveUserNameBytes];
  CurrentDriveUserName(user);
  BYTE record[kEditorNoticeBytes];
  BuildEditorNotice(user, 4242, 1, 2, 105, record);
  EXPECT_EQ(Bytes(record, record + kEditorNoticeBytes), calls[0].in);
}

// --- paths ---

TEST(WebCheckoutPaths, OnlyLettersDToZNameADrive) {
  struct Case {
    LONG letter;
    std::u16string folder;
  };
  const std::u16string share = u"\\\\HVN@dms.example\\Vantorial\\(Extracciones de la web)";
  // Letters outside the range fall back to the share path. C and [ are the neighbours of D and Z,
  // lower-case q is not folded, and 0x10000 + Q would pass as Q if the value were cut to 16 bits
  // before the check.
  const Case cases[] = {
      {u'D', u"D:\\(Extracciones de la web)"}, {u'Q', u"Q:\\(Extracciones de la web)"},
      {u'Z', u"Z:\\(Extracciones de la web)"}, {0, share},
      {u'C', share},                           {u'[', share},
      {u'q', share},                           {0x10000 + u'Q', share},
      {-1, share},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(c.folder, WebCheckoutFolderPath(c.letter, u"dms.example"));
    EXPECT_EQ(c.folder + u"\\Document-5\\Plan.docx",
              CheckedOutFilePath(c.letter, u"dms.example", u"Document-5", u"Plan.docx", kDefaultPreviewExtensions));
  }
}

TEST(WebCheckoutPaths, HostileNamesAndExtensionsGiveNoPath) {
  struct Case {
    const char* name;
    // With a drive letter the server name is not part of the path, so the cases on server names
    // use 0 to force the share path.
    LONG letter;
    std::u16string server;
    std::u16string handle;
    std::u16string file;
  };
  const std::u16string ok = u"Document-5";
  // Each case spoils one part and keeps the others valid, so a refusal can only come from that
  // part. Reserved device names are recognised in other case and with an extension (Con.txt,
  // com1.txt), whereas the openable list is compared with case, so a.TXT is refused.
  const Case cases[] = {
      {"handle with backslash", u'Q', u"s", u"..\\..\\Windows", u"a.txt"},
      {"handle with slash", u'Q', u"s", u"a/b", u"a.txt"},
      {"handle dot-dot", u'Q', u"s", u"..", u"a.txt"},
      {"handle dot", u'Q', u"s", u".", u"a.txt"},
      {"handle empty", u'Q', u"s", u"", u"a.txt"},
      {"handle with colon", u'Q', u"s", u"C:x", u"a.txt"},
      {"handle device", u'Q', u"s", u"NUL", u"a.txt"},
      {"file with backslash", u'Q', u"s", ok, u"..\\evil.txt"},
      {"file dot-dot inside", u'Q', u"s", ok, u"a..txt"},
      {"file with quote", u'Q', u"s", ok, u"a\" b.txt"},
      {"file with wildcard", u'Q', u"s", ok, u"*.txt"},
      {"file with stream", u'Q', u"s", ok, u"a.txt:x"},
      {"file with control character", u'Q', u"s", ok, u"a\n.txt"},
      {"file trailing dot", u'Q', u"s", ok, u"a.txt."},
      {"file trailing blank", u'Q', u"s", ok, u"a.txt "},
      {"file device with extension", u'Q', u"s", ok, u"com1.txt"},
      {"file device in other case", u'Q', u"s", ok, u"Con.txt"},
      {"program", u'Q', u"s", ok, u"setup.exe"},
      {"script", u'Q', u"s", ok, u"run.VBS"},
      {"shortcut", u'Q', u"s", ok, u"a.lnk"},
      {"no extension", u'Q', u"s", ok, u"README"},
      {"extension not openable", u'Q', u"s", ok, u"a.dll"},
      {"extension listed in other case", u'Q', u"s", ok, u"a.TXT"},
      {"server with separator", 0, u"a\\b", ok, u"a.txt"},
      {"server dot-dot", 0, u"..", ok, u"a.txt"},
      {"server with blank", 0, u"a b", ok, u"a.txt"},
      {"server empty", 0, u"", ok, u"a.txt"},
      {"server with quote", 0, u"a\"b", ok, u"a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u"", CheckedOutFilePath(c.letter, c.server, c.handle, c.file, kDefaultPreviewExtensions));
  }
  // A program type stays refused even when the openable list names it.
  EXPECT_EQ(u"", CheckedOutFilePath(u'Q', u"s", ok, u"setup.exe", u".txt;.exe"));
  // A server with a bad name is never read for a drive letter.
  EXPECT_EQ(u"Q:\\(Extracciones de la web)\\Document-5\\a.txt",
            CheckedOutFilePath(u'Q', u"a\\..\\b", ok, u"a.txt", kDefaultPreviewExtensions));
}

TEST(WebCheckoutPaths, OpenableListMatchesWordsAndWildcards) {
  struct Case {
    const char* list;
    const char16_t* extension;
    bool listed;
  };
  // Blanks are skipped after a semicolon but kept elsewhere: "; .doc" matches .doc, while " .txt"
  // at the start does not match .txt. Inside an entry a blank is an ordinary character and no
  // separator: ".t *" matches ".t x", but "* *" needs a blank that .t does not have. Letters are
  // compared with case.
  const Case cases[] = {
      {".txt;.doc", u".doc", true},   {".txt; .doc", u".doc", true},  {" .txt", u".txt", false},
      {".txt;.doc", u".DOC", false},  {".t *", u".t x", true},        {"* *", u".t", false},
      {"*", u".anything", true},      {".T*", u".tx", false},         {"", u".txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Widening character by character is enough because the lists are plain ASCII; the narrow form
    // is kept for the trace message.
    const std::string narrow = c.list;
    EXPECT_EQ(c.listed, IsPreviewableExtension(std::u16string(narrow.begin(), narrow.end()), c.extension));
  }
}

// --- the verb ---

void SetText(HKEY root, const std::u16string& key, const WCHAR* name, const std::u16string& text) {
  HKEY opened = nullptr;
  // Creates the key with its missing parents or opens an existing one. A failed ASSERT leaves only
  // this helper, not the calling test. A null name further down writes the key's default value.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr));
  // The size is in bytes and includes the terminator: .fa2 has four characters and takes 10 bytes.
  RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(opened);
}

void SetDword(HKEY root, const std::u16string& key, const WCHAR* name, DWORD value) {
  HKEY opened = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr));
  RegSetValueExW(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(opened);
}

// Read under HKEY_LOCAL_MACHINE for types and program identifiers; the user's choices below are
// under HKEY_CURRENT_USER. Both end in a backslash so a name can be appended directly.
const std::u16string kClasses = u"Software\\Classes\\";
const std::u16string kUserChoices = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";

TEST(WebCheckoutVerb, EditVerbFollowsUserChoiceThenTypeThenForceList) {
  vnhost::UseDataFolder(nullptr);
  // The uneven blanks and the upper-case .FB are deliberate: later entries must match after
  // leading blanks are skipped and without regard to case.
  SetText(HKEY_LOCAL_MACHINE, kDriveCheckoutSettingsKey, kForceEditVerbValue, u".fa;  .FB; .fc;.fd;.fe");
  // Program identifiers: one with an edit command, one with an empty one, one without.
  SetText(HKEY_LOCAL_MACHINE, kClasses + u"Edits\\shell\\edit\\command", nullptr, u"editor.exe \"%1\"");
  SetText(HKEY_LOCAL_MACHINE, kClasses + u"EmptyEdit\\shell\\edit\\command", nullptr, u"");
  SetText(HKEY_LOCAL_MACHINE, kClasses + u"OpenOnly\\shell\\open\\command", nullptr, u"viewer.exe \"%1\"");
  struct Case {
    const char* name;
    std::u16string extension;
    const char16_t* userChoice;  // null: none
    const char16_t* type;        // null: the extension is not registered
    bool edit;
  };
  // The order of decision: a user's choice with an edit command wins; otherwise the registered
  // type decides. A type whose edit command exists but is empty says no at once, so .fa fails
  // although it is listed. Only a type without an edit command reaches the force list, and an
  // unregistered extension such as .fc never does. For .fa2 the entry .fa is only a prefix and
  // does not match.
  const Case cases[] = {
      {"user's choice edits over a type without edit", u".ua", u"Edits", u"OpenOnly", true},
      {"user's choice without edit falls to the type", u".ub", u"OpenOnly", u"Edits", true},
      {"type edits", u".ta", nullptr, u"Edits", true},
      {"type with empty edit skips the force list", u".fa", nullptr, u"EmptyEdit", false},
      {"type without edit, on the list (other case)", u".fb", nullptr, u"OpenOnly", true},
      {"type without edit, first entry", u".fa2", nullptr, u"OpenOnly", false},
      {"type without edit, not on the list", u".tb", nullptr, u"OpenOnly", false},
      {"unknown type although listed", u".fc", nullptr, nullptr, false},
      {"unknown type with a user's choice that edits", u".fd", u"Edits", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registry entries stay from one case to the next, which does no harm because each case has an
    // extension of its own.
    if (c.userChoice != nullptr) SetText(HKEY_CURRENT_USER, kUserChoices + c.extension + u"\\UserChoice", u"ProgID", c.userChoice);
    if (c.type != nullptr) SetText(HKEY_LOCAL_MACHINE, kClasses + c.extension, nullptr, c.type);
    EXPECT_EQ(c.edit, HasEditVerb(u"Q:\\(Extracciones de la web)\\Document-5\\file" + c.extension));
  }
  SetText(HKEY_LOCAL_MACHINE, kClasses + u".fa2", nullptr, u"OpenOnly");
  SetText(HKEY_LOCAL_MACHINE, kDriveCheckoutSettingsKey, kForceEditVerbValue, u".fa2");
  EXPECT_TRUE(HasEditVerb(u"x.fa2")) << "the first entry is matched as it stands";

  // Names without an extension open with "open" whatever the registry says.
  SetText(HKEY_LOCAL_MACHINE, kClasses + u".", nullptr, u"Edits");
  // The key for a lone dot is given an edit command so that "name." would succeed if its empty
  // extension were looked up. In "dir.x\file" the dot belongs to the folder, not to the file name.
  for (const char16_t* path : {u"README", u"name.", u"a.b c", u"dir.x\\file"}) {
    SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
    EXPECT_FALSE(HasEditVerb(path));
  }
}

// --- the command on the client's items ---

class CheckoutCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(ERROR_SUCCESS, vnhost::UseDataFolder(nullptr));
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    module_ = LoadLibraryW(kAddinLibrary);
    ASSERT_NE(nullptr, module_);
    SetAddinInstance(module_);
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);

    // What the drive serves once the document is checked out.
    std::filesystem::create_directories(drive_.hostPath("(Extracciones de la web)/Document-105"));
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a test opens the file. The name has to be the one the server gives for Document-105.
    std::ofstream(drive_.hostPath("(Extracciones de la web)/Document-105/Minutes 2024-02-12.txt")) << "minutes";
    ASSERT_EQ(ERROR_SUCCESS, vnhost::MapDriveFolder(u'Q', drive_.host().c_str()));
    device_ = std::make_shared<RecordingDevice>();
    ASSERT_EQ(ERROR_SUCCESS, vnhost::RegisterDevice(kDeviceName, device_));
    // Check-outs are switched on for the fixture; the test of refusals switches them off for
    // itself.
    SetDword(HKEY_LOCAL_MACHINE, kDriveParametersKey, kWebCheckoutsFolderValue, 1);
    // Gives .txt a type with an edit command, which is why the tests expect the verb "edit".
    SetText(HKEY_LOCAL_MACHINE, kClasses + u".txt", nullptr, u"txtfile");
    SetText(HKEY_LOCAL_MACHINE, kClasses + u"txtfile\\shell\\edit\\command", nullptr, u"vnedit.exe \"%1\"");
  }
  // Runs even when an ASSERT in SetUp failed, hence the null checks. The item goes first because
  // COM objects must be released before the library is freed and COM is shut down.
  void TearDown() override {
    ReleaseItem();
    vnhost::RegisterDevice(kDeviceName, nullptr);
    vnhost::MapDriveFolder(u'Q', nullptr);
    vnp::testing::InstallUiResponder(nullptr);
    SetAddinInstance(nullptr);
    if (module_ != nullptr) FreeLibrary(module_);
    CoUninitialize();
  }

  // The item of a handle, with its server's drive letter set to `letter`.
  IItemObj* Item(const char16_t* handle, LONG letter = u'Q') {
    // The fixture holds one item at a time and owns it. The returned pointer is borrowed: callers
    // do not release it, and the next call to Item makes it invalid.
    ReleaseItem();
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                     reinterpret_cast<void**>(&item_)));
    BSTR text = SysAllocString(handle);
    EXPECT_EQ(S_OK, item_->SetHandle(text));
    SysFreeString(text);
    IServerObject* server = nullptr;
    EXPECT_EQ(S_OK, item_->GetServerObject(&server));
    VARIANT value;
    V_VT(&value) = VT_I4;
    // A letter of 0 stands for a server without a drive, which sends the path to the share.
    value.lVal = letter;
    server->SetServerProperty(vnclient::kServerPropertyDriveLetter, value);
    server->Release();
    return item_;
  }
  void ReleaseItem() {
    if (item_ != nullptr) item_->Release();
    // Cleared so that the release in TearDown does not drop the same reference twice.
    item_ = nullptr;
  }
  std::u16string LockOwner() {
    BSTR owner = nullptr;
    item_->GetLockOwner(&owner);
    // A null owner becomes empty text. The copy is made before the string is freed, and
    // SysFreeString accepts null.
    std::u16string text = owner != nullptr ? owner : u"";
    SysFreeString(owner);
    return text;
  }

  HMODULE module_ = nullptr;
  vntest::ScratchFolder drive_;
  vntest::ScopedLauncher launcher_;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<RecordingDevice> device_;
  IItemObj* item_ = nullptr;
};

TEST_F(CheckoutCommandTest, AnotherUsersLockShowsTheWholeOwnerTextAndOpensNothing) {
  Item(u"Document-102");
  // A refused check-out still returns S_OK; the message box, the empty launch list and the silent
  // device are what show the refusal.
  ASSERT_EQ(S_OK, CheckoutDocument(item_, true, nullptr));
  const std::u16string owner = LockOwner();
  ASSERT_NE(std::u16string::npos, owner.find(u"(User-3)")) << "the owner text as the client gives it";

  const auto boxes = responder_->Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"El documento ya ha sido extraído para el usuario de Vantorial, " + owner + u".", boxes[0].text);
  EXPECT_EQ(u"Integración de Outlook y Vantorial Drive", boxes[0].caption);
  // The box has no owner window, so MB_TOPMOST is what keeps it above the other windows.
  EXPECT_EQ(static_cast<UINT>(MB_TOPMOST | MB_ICONWARNING), boxes[0].type);
  EXPECT_EQ(nullptr, boxes[0].owner);
  EXPECT_TRUE(launcher_->Requests().empty());
  EXPECT_TRUE(device_->Calls().empty()) << "the drive is not told of a refused check-out";
}

TEST_F(CheckoutCommandTest, DocumentOfTheUserOpensWithEditAndTellsTheDrive) {
  struct Case {
    const char* name;
    bool lockFirst;
  };
  for (const Case c : {Case{"not locked", false}, Case{"locked by the user", true}}) {
    SCOPED_TRACE(c.name);
    // A launcher for this round only, in place of the fixture's, so that exactly one request and
    // one process are expected each time.
    vntest::ScopedLauncher launcher;
    device_ = std::make_shared<RecordingDevice>();
    ASSERT_EQ(ERROR_SUCCESS, vnhost::RegisterDevice(kDeviceName, device_));
    Item(u"Document-105");
    LONG status = 0;
    // Sets the lock explicitly both ways, so a round does not depend on the state the previous one
    // left. The user's own lock must lead to the same result as no lock.
    ASSERT_EQ(S_OK, item_->SetLock(c.lockFirst ? 1 : 0, &status));

    ASSERT_EQ(S_OK, CheckoutDocument(item_, false, nullptr));
    EXPECT_TRUE(responder_->Boxes().empty());
    const auto requests = launcher->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(u"edit", requests[0].verb);
    EXPECT_EQ(u"Q:\\(Extracciones de la web)\\Document-105\\Minutes 2024-02-12.txt", requests[0].file);
    const auto changes = launcher->ShellChanges();
    // The shell is told once that the opened file changed, with the same path that was launched.
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(SHCNE_UPDATEITEM, changes[0].eventId);
    EXPECT_EQ(requests[0].file, changes[0].item1);

    const auto calls = device_->Calls();
    ASSERT_EQ(3u, calls.size()) << "state read, state written, editor notice";
    EXPECT_EQ(kDriveReadStateCode, calls[0].code);
    EXPECT_EQ(kDriveWriteStateCode, calls[1].code);
    EXPECT_EQ(kDriveEditorNoticeCode, calls[2].code);
    ASSERT_EQ(1u, launcher->Processes().size());
    // The process id takes 64 bits in the record; GetLe reads its low half, which holds the whole
    // id.
    EXPECT_EQ(launcher->Processes()[0]->Id(), GetLe(calls[2].in, kNoticeProcessOffset));
    EXPECT_EQ(105u, GetLe(calls[2].in, kNoticeItemOffset));
    LONG classCode = 0;
    ASSERT_EQ(S_OK, item_->GetClassCode(&classCode));
    EXPECT_EQ(static_cast<DWORD>(classCode), GetLe(calls[2].in, kNoticeClassOffset));
    item_->SetLock(0, &status);
  }
}

TEST_F(CheckoutCommandTest, NothingOpensWhenCheckoutsAreOffTheFolderIsMissingOrTheNameIsHostile) {
  SetDword(HKEY_LOCAL_MACHINE, kDriveParametersKey, kWebCheckoutsFolderValue, 0);
  ASSERT_EQ(S_OK, CheckoutDocument(Item(u"Document-105"), true, nullptr));
  EXPECT_TRUE(launcher_->Requests().empty());
  EXPECT_TRUE(responder_->Boxes().empty());
  // Switched on again, otherwise the checks below would pass for the wrong reason.
  SetDword(HKEY_LOCAL_MACHINE, kDriveParametersKey, kWebCheckoutsFolderValue, 1);

  // A server without a drive letter whose name is no host name: the share is never looked up.
  ASSERT_EQ(S_OK, CheckoutDocument(Item(u"Document-105", 0), true, nullptr));
  EXPECT_TRUE(launcher_->Requests().empty());

  // A file name from the server that would leave the folder.
  Item(u"Document-105");
  LONG status = 0;
  ASSERT_EQ(S_OK, item_->Fetch(&status));
  BSTR hostile = SysAllocString(u"..\\..\\..\\payload.txt");
  ASSERT_EQ(S_OK, item_->SetFileName(hostile));
  SysFreeString(hostile);
  // The steps are called directly because CheckoutDocument returns S_OK for a refusal too; here
  // S_FALSE can be seen. The context is built after the name was changed, so it carries the
  // hostile one.
  CheckoutContext context;
  ASSERT_EQ(S_OK, context.Build(item_));
  HANDLE process = nullptr;
  EXPECT_EQ(S_FALSE, OpenCheckedOutDocument(context, &process));
  EXPECT_EQ(nullptr, process);
  EXPECT_TRUE(launcher_->Requests().empty());
}

TEST_F(CheckoutCommandTest, EditorIsWatchedOnlyWithTheWatchOnARunningMonitor) {
  CheckinMonitor stopped(nullptr);
  struct Case {
    const char* name;
    const char16_t* handle;
    bool watch;
    bool monitor;
  };
  // Each case lacks one condition while the other is met. The monitor that was never started
  // follows as the third way to be refused.
  const Case refused[] = {
      {"watch off", u"Document-105", false, true},
      {"no monitor", u"Document-105", true, false},
  };
  CheckinMonitor running(nullptr);
  ASSERT_EQ(S_OK, running.Start());
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    CheckoutContext context;
    ASSERT_EQ(S_OK, context.Build(Item(c.handle)));
    // A real handle to the test's own process takes the editor's place: it stays running
    // throughout. GetCurrentProcess would give only a pseudo handle.
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, process);
    EXPECT_FALSE(HandEditorToMonitor(context, process, c.watch, c.monitor ? &running : nullptr));
  }
  {
    CheckoutContext context;
    ASSERT_EQ(S_OK, context.Build(Item(u"Document-105")));
    EXPECT_FALSE(HandEditorToMonitor(context, OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()), true,
                                     &stopped))
        << "a monitor that does not run";
  }

  // The watched editor: the monitor's worker reports it running, named by folder and item.
  addintest::NoticeReader reader;
  // The reader exists before the check-out, so the notice cannot arrive unheard.
  ASSERT_EQ(S_OK, CheckoutDocument(Item(u"Document-105"), true, &running));
  ASSERT_EQ(1u, launcher_->Processes().size());
  std::u16string url;
  const LONG value = reader.WaitFor(kNoticeEditorRunning, 15000, &url);
  LONG classCode = 0;
  ASSERT_EQ(S_OK, item_->GetClassCode(&classCode));
  // The notice packs the class code, shifted up, and the item number 105 into one value. The shift
  // is done on an unsigned value to keep it clear of the sign bit.
  EXPECT_EQ(static_cast<LONG>(static_cast<ULONG>(classCode) << kNoticeClassShift | 105u), value);
  IServerObject* server = nullptr;
  ASSERT_EQ(S_OK, item_->GetServerObject(&server));
  BSTR serverUrl = nullptr;
  server->GetUrl(&serverUrl);
  server->Release();
  EXPECT_EQ(std::u16string(serverUrl), url);
  SysFreeString(serverUrl);
  // The editor ends before the monitor is stopped, so no watched process is left running at that
  // point.
  launcher_->Processes()[0]->Exit(0);
  running.Stop();
}

}  // namespace web_checkout_test
