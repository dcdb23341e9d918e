/*
 * Exercises the Windows file calls against real files on a POSIX host, from share modes and
 * read-only files to replacing, names, data, folders and path building. Tests work in a
 * ScratchFolder, whose call operator gives a Windows path and whose hostPath gives the host's path
 * to the same entry. An action goes through the Windows call, and the result is read back either
 * the same way or directly from the host, which shows what is really stored. Error codes are read
 * right after the failing call, before another call can replace them. Tests that change
 * process-wide state, such as the umask, current directory or TMP, put it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/common/scratch_folder.h"

namespace {

using vntest::ScratchFolder;

// Closes its handle at the end of the scope, also when a fatal assertion returns early. It must
// stay the sole owner: a test that closes the handle itself has to store INVALID_HANDLE_VALUE
// here, or it would be closed twice.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// The defaults open an existing file only, so a test that means to create one has to say so. Flags
// such as FILE_FLAG_DELETE_ON_CLOSE travel in the attributes argument.
HANDLE Open(const std::u16string& name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name.c_str(), access, share, nullptr, disposition, attributes, nullptr);
}

// Replaces the whole content through an exclusive open, so it fails while another handle holds the
// file. It returns void because fatal assertions need that; a failure leaves this helper, not the
// calling test.
void WriteText(const std::u16string& name, const std::string& text) {
  HANDLE file = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ASSERT_EQ(written, text.size());
  CloseHandle(file);
}

// Reads on from the handle's current position. A successful read of 0 bytes is the end of the
// file; a failed read also ends the loop and returns what was gathered so far.
std::string ReadAll(HANDLE file) {
  std::string text;
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  return text;
}

// Shares everything, so it is refused only when another handle does not share reading. A failed
// open comes back as text, such as "<error 2>", which lets tests compare content and errors in one
// expression.
std::string ReadText(const std::u16string& name) {
  HandleCloser file{Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)};
  if (file.handle == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
  return ReadAll(file.handle);
}

// Reads past the Windows layer, so share modes do not apply and the name must match the host's
// spelling exactly. A missing file gives an empty string.
std::string HostText(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- share modes ----

struct ShareCase {
  // One pair of opens on the same file; the second is tried while the first is still held.
  const char* what;
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

TEST(FileSharing, SecondOpenFollowsWindowsShareRules) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
              SD = FILE_SHARE_DELETE;
  // The check runs both ways: each open's access must be covered by the other's sharing. In the
  // second case the first open shares only reading, so a writer is refused; in the third the
  // newcomer shares only reading while a writer is already there. Asking for attributes alone
  // takes no part in the check.
  const ShareCase cases[] = {
      {"two readers sharing read", R, SR, R, SR, true},
      {"writer where the first does not share write", R, SR, W, SR | SW, false},
      {"reader denying write to an open writer", W, SR | SW, R, SR, false},
      {"reader sharing write with an open writer", W, SR | SW, R, SR | SW, true},
      {"any reader after an exclusive open", R, 0, R, SR | SW | SD, false},
      {"attributes only after an exclusive open", R | W, 0, FILE_READ_ATTRIBUTES, 0, true},
      {"delete access without share delete", R, SR, DELETE, SR | SW | SD, false},
      {"delete access with share delete", R, SR | SD, DELETE, SR | SW | SD, true},
      {"second denies what the first holds", R | W, SR | SW | SD, R, SR, false},
  };
  ScratchFolder folder;
  std::u16string name = folder(u"shared.bin");
  // The writing handle is closed on return, so the first open of each case meets no other.
  WriteText(name, "data");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both handles live in the loop body and close at its end, so no case inherits a share mode
    // from the one before.
    HandleCloser first{Open(name, c.firstAccess, c.firstShare)};
    ASSERT_NE(first.handle, INVALID_HANDLE_VALUE);
    HandleCloser second{Open(name, c.secondAccess, c.secondShare)};
    if (c.secondOpens) {
      EXPECT_NE(second.handle, INVALID_HANDLE_VALUE) << GetLastError();
    } else {
      EXPECT_EQ(second.handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
  }
}

TEST(FileSharing, RefusedTruncationLeavesTheDataAlone) {
  ScratchFolder folder;
  std::u16string name = folder(u"keep.txt");
  WriteText(name, "precious");
  HandleCloser reader{Open(name, GENERIC_READ, FILE_SHARE_READ)};
  ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS empties an existing file, so the share check has to come before the truncation.
  // Checking afterwards would return the right error with the data already lost.
  EXPECT_EQ(Open(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(HostText(folder.hostPath("keep.txt")), "precious");
}

TEST(FileSharing, DeleteNeedsShareDeleteAndWorksAfterClose) {
  ScratchFolder folder;
  std::u16string name = folder(u"busy.txt");
  WriteText(name, "x");
  {
    HandleCloser open{Open(name, GENERIC_READ, FILE_SHARE_READ)};
    EXPECT_FALSE(DeleteFileW(name.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // A duplicated handle keeps the file object, and with it the share mode.
    HANDLE duplicate = nullptr;
    // Both handles refer to one file object, so closing the first does not end the share mode;
    // only closing the last one does.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), open.handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(open.handle);
    // Marks the handle as closed, so the destructor leaves it alone.
    open.handle = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(DeleteFileW(name.c_str()));
    CloseHandle(duplicate);
  }
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  {
    // Creating the name again also shows that the delete above freed it.
    WriteText(name, "y");
    HandleCloser open{Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE)};
    // The delete succeeds at once because the reader shares deletion; the name goes while the data
    // lasts for the open handle.
    EXPECT_TRUE(DeleteFileW(name.c_str()));
    EXPECT_EQ(ReadAll(open.handle), "y");  // the open handle still reads the deleted file
  }
}

TEST(FileSharing, HoldsBetweenProcesses) {
  ScratchFolder folder;
  std::u16string name = folder(u"cross.txt");
  WriteText(name, "x");
  // Two pipes fix the order of events: the child reports on the first once it holds the file, then
  // waits on the second until the parent has made its checks.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened after the fork, so the share mode belongs to the child alone and the parent can meet
    // it only through the host.
    HANDLE file = Open(name, GENERIC_READ | GENERIC_WRITE, 0);
    char signal = file != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!write(ready[1], &signal, 1);
    (void)!read(release[0], &signal, 1);
    // Leaves without running destructors or the rest of the test program, which belong to the
    // parent.
    _exit(0);
  }
  char signal = 0;
  // Blocks until the child has tried its open; without this the checks below could run too early.
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  ASSERT_EQ(signal, 'y');
  // Generous sharing on this side does not help, since the child's open shares nothing.
  EXPECT_EQ(Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  (void)!write(release[1], "x", 1);
  int status = 0;
  // The child must be gone before the next open, because its exit is what ends the share mode.
  waitpid(child, &status, 0);
  HandleCloser after{Open(name, GENERIC_READ, FILE_SHARE_READ)};
  EXPECT_NE(after.handle, INVALID_HANDLE_VALUE);  // the child's exit released its locks
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// A program being started elsewhere in the process holds a copy of every descriptor between
// its fork and its exec; the handle's close must still end the share mode there and then.
TEST(FileSharing, CloseEndsTheShareModeWhileAChildHoldsACopy) {
  ScratchFolder folder;
  std::u16string name = folder(u"copied.txt");
  WriteText(name, "x");
  // Opened before the fork, so that the child inherits a copy of the descriptor.
  HANDLE exclusive = Open(name, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // holds the inherited descriptor until told to go, as before an exec
    char signal = 0;
    (void)!read(release[0], &signal, 1);
    _exit(0);
  }
  // Closes the parent's handle only; the child is still blocked on its pipe with its copy open.
  ASSERT_TRUE(CloseHandle(exclusive));
  // An exclusive open succeeds only if nothing is left of the old share mode. A lock that lived as
  // long as the last descriptor copy would still refuse it here.
  HandleCloser again{Open(name, GENERIC_READ | GENERIC_WRITE, 0)};
  EXPECT_NE(again.handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  EXPECT_TRUE(DeleteFileW(folder(u"copied.txt").c_str()) == FALSE);  // the new open denies delete
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {release[0], release[1]}) close(fd);
}

// ---- read-only ----

TEST(FileReadOnly, BlocksWritingAndDeletingUntilCleared) {
  ScratchFolder folder;
  std::u16string name = folder(u"locked.txt");
  std::u16string other = folder(u"other.txt");
  WriteText(name, "old");
  WriteText(other, "new");
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Open(name, GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Only reading is asked for, but CREATE_ALWAYS would replace the content, so the read-only
  // attribute must refuse it as well.
  EXPECT_EQ(Open(name, GENERIC_READ, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Replacing a file removes the old one, so a read-only target is protected from that too.
  EXPECT_FALSE(MoveFileExW(other.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HandleCloser reader{Open(name, GENERIC_READ, FILE_SHARE_READ)};
  EXPECT_EQ(ReadAll(reader.handle), "old");
  // Closed by hand because this open does not share deletion, and the final delete would otherwise
  // fail for sharing rather than test the attribute.
  CloseHandle(reader.handle);
  reader.handle = INVALID_HANDLE_VALUE;
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute and so clears the read-only one.
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
}

TEST(FileReadOnly, CreatedReadOnlyIsWritableThroughTheCreatingHandleOnly) {
  ScratchFolder folder;
  std::u16string name = folder(u"fresh.txt");
  // The attribute is set with the creation, yet this handle keeps the write access it was granted.
  // Later opens are judged by the attribute.
  HANDLE file = Open(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  CloseHandle(file);
  EXPECT_TRUE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Open(name, GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  std::u16string copy = folder(u"copy.txt");
  // The copy must be filled although it ends up read-only, so both its attribute and its content
  // are checked.
  ASSERT_TRUE(CopyFileW(name.c_str(), copy.c_str(), TRUE));
  EXPECT_TRUE(GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadText(copy), "abc");
}

// ---- replacing ----

TEST(FileReplace, MoveWithReplaceSwapsContentAndKeepsOpenReadersOnTheOldFile) {
  ScratchFolder folder;
  std::u16string target = folder(u"state.dat");
  std::u16string fresh = folder(u"state.new");
  WriteText(target, "version 1");
  // Sharing deletion is what lets the target be replaced while this handle stays open.
  HandleCloser oldReader{Open(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE)};
  WriteText(fresh, "version 2");
  // Without the replace flag an existing target is an error, and both files must survive for the
  // next call.
  EXPECT_FALSE(MoveFileExW(fresh.c_str(), target.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  // Opening by name reaches the new file, while the handle opened earlier still reads the old one
  // to its end.
  EXPECT_EQ(ReadText(target), "version 2");
  EXPECT_EQ(GetFileAttributesW(fresh.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadAll(oldReader.handle), "version 1");
}

TEST(FileReplace, RefusedReplaceLeavesBothFiles) {
  ScratchFolder folder;
  std::u16string target = folder(u"state.dat");
  std::u16string fresh = folder(u"state.new");
  WriteText(target, "old");
  WriteText(fresh, "new");
  HandleCloser holder{Open(target, GENERIC_READ, FILE_SHARE_READ)};  // no FILE_SHARE_DELETE
  // Refused because the holder does not share deletion. The source must still be in place too, so
  // a move that took it away before checking the target would fail here.
  EXPECT_FALSE(MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(HostText(folder.hostPath("state.dat")), "old");
  EXPECT_EQ(HostText(folder.hostPath("state.new")), "new");
}

TEST(FileReplace, ReadersNeverSeeAMissingOrPartialFile) {
  ScratchFolder folder;
  std::u16string target = folder(u"live.dat");
  // Both contents have the same length and no letter in common, so a short or mixed read equals
  // neither.
  const std::string versionA(4096, 'a'), versionB(4096, 'b');
  WriteText(target, versionA);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Opens the file by name over and over while the main thread replaces it. ReadText shares
  // deletion, so the reader does not block the replacing.
  std::thread reader([&] {
    while (!done) {
      std::string seen = ReadText(target);
      // A missing file is caught here as well, because ReadText then returns its error text, which
      // equals neither version.
      if (seen != versionA && seen != versionB) ++bad;
    }
  });
  for (int round = 0; round < 200; ++round) {
    std::u16string fresh = folder(u"live.tmp");
    // Round 0 writes version b over the initial a, and the rounds then alternate, so each
    // replacement changes the content.
    WriteText(fresh, round % 2 ? versionA : versionB);
    ASSERT_TRUE(MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  }
  // Set before the join, since the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST(FileReplace, ReplacingAnotherSpellingKeepsOneEntryWithTheNewSpelling) {
  ScratchFolder folder;
  WriteText(folder(u"report.txt"), "old");
  WriteText(folder(u"incoming.txt"), "new");
  // The target exists as report.txt but is named in capitals. On a host that tells case apart, a
  // plain rename would leave both entries side by side.
  ASSERT_TRUE(MoveFileExW(folder(u"incoming.txt").c_str(), folder(u"REPORT.TXT").c_str(), MOVEFILE_REPLACE_EXISTING));
  std::vector<std::string> names;
  // Lists the host's own entries, so a second spelling could not hide behind the lookup that
  // ignores case.
  for (const auto& entry : std::filesystem::directory_iterator(folder.host())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"REPORT.TXT"});
  EXPECT_EQ(ReadText(folder(u"report.txt")), "new");
}

TEST(FileReplace, FoldersMoveAndCaseOnlyRenamesWork) {
  ScratchFolder folder;
  ASSERT_TRUE(CreateDirectoryW(folder(u"old").c_str(), nullptr));
  WriteText(folder(u"old\\inner.txt"), "x");
  // The source is found ignoring case, and the folder takes its content along.
  ASSERT_TRUE(MoveFileExW(folder(u"OLD").c_str(), folder(u"new").c_str(), 0));
  EXPECT_EQ(ReadText(folder(u"new\\inner.txt")), "x");
  // Source and target find the same entry, which must not count as an existing target even though
  // the replace flag is missing.
  ASSERT_TRUE(MoveFileExW(folder(u"new\\inner.txt").c_str(), folder(u"new\\INNER.TXT").c_str(), 0));
  EXPECT_EQ(HostText(folder.hostPath("new/INNER.TXT")), "x");
  WriteText(folder(u"file.txt"), "y");
  // The replace flag covers files only, so the error is a refusal of access rather than an
  // existing name.
  EXPECT_FALSE(MoveFileExW(folder(u"file.txt").c_str(), folder(u"new").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder is never replaced
  EXPECT_FALSE(MoveFileExW(folder(u"missing").c_str(), folder(u"x").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileReplace, AcrossFileSystemsOnlyWhenCopyingIsAllowed) {
  ScratchFolder folder;
  struct stat temp, shared;
  // Two paths lie on different file systems when their device numbers differ. With equal numbers a
  // rename would simply work and the test would show nothing.
  if (stat(folder.host().c_str(), &temp) != 0 || stat("/dev/shm", &shared) != 0 || temp.st_dev == shared.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps test runs side by side from sharing this name. The file lies outside the
  // scratch folder, so the test deletes it itself.
  std::u16string elsewhere = vnp::HostToWindowsPath("/dev/shm") + u"\\vnfiles-" +
                             vnp::Utf8ToUtf16(std::to_string(getpid())) + u".txt";
  WriteText(folder(u"source.txt"), "travels");
  WriteText(elsewhere, "old");
  // A rename cannot cross file systems, and without leave to copy the move has to fail.
  EXPECT_FALSE(MoveFileExW(folder(u"source.txt").c_str(), elsewhere.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), 17u);  // ERROR_NOT_SAME_DEVICE
  // With copying allowed the move becomes a copy followed by removal of the source, and the checks
  // below cover both halves.
  ASSERT_TRUE(MoveFileExW(folder(u"source.txt").c_str(), elsewhere.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadText(elsewhere), "travels");
  EXPECT_EQ(GetFileAttributesW(folder(u"source.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW(elsewhere.c_str()));
}

// ---- names ----

TEST(FileNames, ExistingEntriesAreFoundIgnoringCase) {
  ScratchFolder folder;
  ASSERT_TRUE(CreateDirectoryW(folder(u"Cache").c_str(), nullptr));
  WriteText(folder(u"Cache\\MixedCase.Txt"), "hello");
  EXPECT_EQ(ReadText(folder(u"CACHE\\mixedcase.TXT")), "hello");
  // CREATE_NEW must see the entry under its other spelling; creating by the exact name would add a
  // second file on a host that tells case apart.
  EXPECT_EQ(Open(folder(u"cache\\MIXEDCASE.txt"), GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  WriteText(folder(u"cache\\mixedcase.txt"), "rewritten");  // the same entry, not a second one
  // Read under the first spelling: a second entry would have left "hello" here.
  EXPECT_EQ(HostText(folder.hostPath("Cache/MixedCase.Txt")), "rewritten");
  EXPECT_FALSE(CreateDirectoryW(folder(u"CACHE").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(folder(u"cache\\MIXEDCASE.TXT").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The search reports the stored spelling, not the one asked for.
  EXPECT_EQ(std::u16string(data.cFileName), u"MixedCase.Txt");
  FindClose(search);
  // Forward slashes are separators too.
  std::u16string slashed = folder(u"cache/mixedcase.txt");
  EXPECT_NE(GetFileAttributesW(slashed.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileNames, BadNamesGiveTheDocumentedErrors) {
  ScratchFolder folder;
  struct Case {
    std::u16string name;
    DWORD error;
  };
  // The error tells which part is missing: a missing parent folder gives "path not found", a
  // missing last component "file not found". Wildcards cannot name a file to open, and 300 letters
  // are more than the 255 a component may have.
  const Case cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {folder(u"wild*.txt"), ERROR_INVALID_NAME},
      {folder(u"what?.txt"), ERROR_INVALID_NAME},
      {folder(u"pipe|name"), ERROR_INVALID_NAME},
      {folder(std::u16string(300, u'x')), ERROR_FILENAME_EXCED_RANGE},
      {folder(u"missing\\file.txt"), ERROR_PATH_NOT_FOUND},
      {folder(u"missing.txt"), ERROR_FILE_NOT_FOUND},
      {u"C:\\Windows\\win.ini", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(c.name));
    EXPECT_EQ(Open(c.name, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(FileNames, DispositionsFollowWindows) {
  ScratchFolder folder;
  std::u16string name = folder(u"d.txt");
  HANDLE file = Open(name, GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The last error is set on success too: it is how a caller of OPEN_ALWAYS tells a file just
  // created from one that was there.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(file);
  WriteText(name, "content");
  file = Open(name, GENERIC_WRITE, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The 7 bytes of "content" are still there: OPEN_ALWAYS keeps an existing file as it is.
  EXPECT_EQ(GetFileSize(file, nullptr), 7u);
  CloseHandle(file);
  file = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  // CREATE_ALWAYS reports an existing file with the same code, but the size of 0 shows it was
  // emptied.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(file, nullptr), 0u);
  CloseHandle(file);
  WriteText(name, "content");
  file = Open(name, GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(file, nullptr), 0u);
  CloseHandle(file);
  // Truncating needs write access, so asking for it with reading alone is a wrong argument,
  // refused before the file is touched.
  EXPECT_EQ(Open(name, GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(folder(u"none.txt"), GENERIC_WRITE, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A folder cannot be opened like a file without a special flag.
  EXPECT_EQ(Open(folder.windows(), GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);  // a folder
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileNames, DeleteOnCloseRemovesTheFileWithTheLastHandle) {
  ScratchFolder folder;
  std::u16string name = folder(u"scratch.tmp");
  HANDLE file = Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Asking for attributes works although the open handle does not share reading, and shows the
  // file exists until the close.
  EXPECT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---- data ----

TEST(FileData, PointerSizeAndEndOfFile) {
  ScratchFolder folder;
  std::u16string name = folder(u"data.bin");
  HandleCloser file{Open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW)};
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file.handle, "0123456789", 10, &done, nullptr));
  // Three back from the end of 10 bytes is position 7, where SetEndOfFile then cuts the file.
  EXPECT_EQ(SetFilePointer(file.handle, -3, nullptr, FILE_END), 7u);
  EXPECT_TRUE(SetEndOfFile(file.handle));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file.handle, &size));
  EXPECT_EQ(size.QuadPart, 7);
  // From position 7, eight back would be -1. The move is refused and the error tells why.
  EXPECT_EQ(SetFilePointer(file.handle, -8, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file.handle, 2, nullptr, FILE_BEGIN), 2u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file.handle, buffer, sizeof buffer, &done, nullptr));
  // The read starts at 2 and stops at the new end, so five bytes come back although 16 were asked
  // for.
  EXPECT_EQ(std::string(buffer, done), "23456");
  ASSERT_TRUE(ReadFile(file.handle, buffer, sizeof buffer, &done, nullptr));  // at the end: success, nothing
  EXPECT_EQ(done, 0u);
  // The high half is both input and output; the return value carries only the low half. Moving
  // past the end is allowed and does not itself fail.
  LONG high = 1;  // 4 GiB + 5: a sparse position past 32 bits
  EXPECT_EQ(SetFilePointer(file.handle, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  // A valid low half can equal the failure value, so a caller can only tell them apart if success
  // clears the last error.
  EXPECT_EQ(GetLastError(), NO_ERROR);
  OVERLAPPED at{};
  // The read takes its position from the OVERLAPPED, not from the pointer now far past the end:
  // three bytes from offset 1 are "123".
  at.u.s.Offset = 1;
  ASSERT_TRUE(ReadFile(file.handle, buffer, 3, &done, &at));
  EXPECT_EQ(std::string(buffer, done), "123");
  EXPECT_TRUE(FlushFileBuffers(file.handle));
}

TEST(FileData, HandlesKeepToTheirAccess) {
  ScratchFolder folder;
  std::u16string name = folder(u"a.txt");
  WriteText(name, "abc");
  HandleCloser reader{Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)};
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(reader.handle, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Moving the end of the file changes it, so a read handle is refused here too.
  EXPECT_FALSE(SetEndOfFile(reader.handle));
  // Three handles are open at once from here on, which works because each shares both reading and
  // writing.
  HandleCloser writer{Open(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE)};
  char c;
  EXPECT_FALSE(ReadFile(writer.handle, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Append access alone is enough to write, and the byte lands after "abc" with no pointer moved
  // first.
  HandleCloser appender{Open(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE)};
  EXPECT_TRUE(WriteFile(appender.handle, "d", 1, &done, nullptr));
  EXPECT_EQ(HostText(folder.hostPath("a.txt")), "abcd");
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileData, CopyKeepsOrRefusesTheTarget) {
  ScratchFolder folder;
  std::u16string source = folder(u"src.txt"), target = folder(u"dst.txt");
  WriteText(source, "source");
  WriteText(target, "target");
  // The last argument TRUE means an existing target is an error; FALSE below allows overwriting.
  EXPECT_FALSE(CopyFileW(source.c_str(), target.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadText(target), "target");
  {
    // The holder does not share writing, so even an allowed overwrite must be refused while it is
    // open.
    HandleCloser busy{Open(target, GENERIC_READ, FILE_SHARE_READ)};
    EXPECT_FALSE(CopyFileW(source.c_str(), target.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE));
  EXPECT_EQ(ReadText(target), "source");
  EXPECT_FALSE(CopyFileW(folder(u"none").c_str(), target.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---- folders ----

TEST(Folders, CreateRemoveAndTheirErrors) {
  ScratchFolder folder;
  std::u16string sub = folder(u"sub");
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  // Compared as a whole rather than by bit, so a new folder must carry no other attribute.
  EXPECT_EQ(GetFileAttributesW(sub.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // Only the last component is created; the missing parent "a" is an error.
  EXPECT_FALSE(CreateDirectoryW(folder(u"a\\b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Windows limits a folder path to 248 characters, leaving room for a short file name, so 250
  // letters are too many even before the parent path is added.
  EXPECT_FALSE(CreateDirectoryW(folder(std::u16string(250, u'd')).c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  WriteText(folder(u"sub\\f.txt"), "x");
  EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // Each removal call refuses the other kind of entry, with its own error: RemoveDirectoryW a
  // file, and DeleteFileW a folder.
  EXPECT_FALSE(RemoveDirectoryW(folder(u"sub\\f.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The file has to go first, since a folder must be empty to be removed.
  EXPECT_TRUE(DeleteFileW(folder(u"SUB\\F.TXT").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(folder(u"Sub").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Folders, FindMatchesWildcardsIgnoringCaseInWindowsOrder) {
  ScratchFolder folder;
  // Created out of order, so a sorted listing cannot come from the order of creation.
  for (const char16_t* name : {u"b.TXT", u"a.txt", u"abc.txt", u"aXc.txt", u"noext", u"notes.doc"}) {
    WriteText(folder(name), "x");
  }
  ASSERT_TRUE(CreateDirectoryW(folder(u"Dir").c_str(), nullptr));
  struct Case {
    const char16_t* pattern;
    std::vector<std::u16string> names;
  };
  // The order ignores case, so abc.txt comes before aXc.txt and Dir stands between b.TXT and
  // noext. An old Windows rule makes "*.*" match names without a dot, and "noext.*" matches the
  // bare name. The two dot entries appear only where the pattern covers them.
  const Case cases[] = {
      {u"*", {u".", u"..", u"a.txt", u"abc.txt", u"aXc.txt", u"b.TXT", u"Dir", u"noext", u"notes.doc"}},
      {u"*.txt", {u"a.txt", u"abc.txt", u"aXc.txt", u"b.TXT"}},
      {u"A?C.TXT", {u"abc.txt", u"aXc.txt"}},
      {u"noext.*", {u"noext"}},
      {u"*.*", {u".", u"..", u"a.txt", u"abc.txt", u"aXc.txt", u"b.TXT", u"Dir", u"noext", u"notes.doc"}},
      {u"dir", {u"Dir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(c.pattern));
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(folder(c.pattern).c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> found;
    // FindFirstFileW already delivers the first match, so it is stored before the next one is
    // asked for.
    do {
      found.push_back(data.cFileName);
      if (found.back() == u"Dir") {
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
      }
    } while (FindNextFileW(search, &data));
    // The loop ends on any failure, and this code is what shows that the listing was complete.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(found, c.names);
  }
  WIN32_FIND_DATAW data;
  // An existing folder without a match and a missing folder give different errors.
  EXPECT_EQ(FindFirstFileW(folder(u"*.xls").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(folder(u"nowhere\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  HANDLE one = FindFirstFileW(folder(u"notes.doc").c_str(), &data);
  ASSERT_NE(one, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  // File times count 100-nanosecond steps from 1601, so the high half of a present-day time is not
  // zero.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(one);
  HandleCloser file{Open(folder(u"a.txt"), GENERIC_READ, FILE_SHARE_READ)};
  EXPECT_FALSE(FindClose(file.handle));  // a file handle is not a search
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- one spelling, one entry ----

// A Windows spelling names one host entry for every file function: a search for the name,
// its attributes and an open all meet the same entry, and a host name no spelling reaches
// ("d " names "d"; "a\b" would be two components) is never listed.
TEST(FileNames, EverySpellingNamesOneEntryForEveryFunction) {
  ScratchFolder folder;
  ScratchFolder outside;
  WriteText(outside(u"t.txt"), "outside");
  // The host entries are made directly, because the Windows names cannot tell these pairs apart
  // when creating: SUB is a real folder beside the link sub, and "d " a real folder beside the
  // link d.
  ASSERT_EQ(symlink(outside.host().c_str(), folder.hostPath("lnk").c_str()), 0);
  ASSERT_EQ(mkdir(folder.hostPath("SUB").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.host().c_str(), folder.hostPath("sub").c_str()), 0);
  ASSERT_EQ(mkdir(folder.hostPath("d ").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.host().c_str(), folder.hostPath("d").c_str()), 0);
  std::ofstream(folder.hostPath("a\\b")) << "x";
  struct Case {
    const char16_t* spelling;
    const char16_t* entry;
    bool link;
  };
  // An exact match wins, so "sub" reaches the link and "SUB" the folder. "Sub" matches neither
  // exactly and gets SUB, which also comes first in the listing. Trailing dots and blanks are
  // dropped before the lookup, so "d. " and "d " both mean d.
  for (const Case& c : {Case{u"lnk.", u"lnk", true}, Case{u"lnk ", u"lnk", true}, Case{u"LNK", u"lnk", true},
                        Case{u"sub", u"sub", true}, Case{u"SUB", u"SUB", false}, Case{u"Sub", u"SUB", false},
                        Case{u"d ", u"d", true}, Case{u"d. ", u"d", true}}) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(c.spelling));
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(folder(c.spelling).c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), c.entry);
    EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, c.link);
    EXPECT_FALSE(FindNextFileW(search, &data));  // one entry, never its twin
    FindClose(search);
    const DWORD attributes = GetFileAttributesW(folder(c.spelling).c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, c.link);
    // A link to a folder carries the folder attribute beside the link one.
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // What the search reported is what a use of the spelling reaches.
    EXPECT_EQ(ReadText(folder(c.spelling) + u"\\t.txt"), c.link ? "outside" : "<error 2>");
  }
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(folder(u"*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> listed;
  do {
    listed.push_back(data.cFileName);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  // Neither "d " nor the host name with a backslash is listed, while the twins SUB and sub both
  // are, as each has an exact spelling.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u".", u"..", u"d", u"lnk", u"SUB", u"sub"}));
}

// A link answers for itself: its attributes are its own, setting them never changes the
// target, and an open that asks for the link itself never reaches the target.
TEST(FileNames, TheLinkItselfIsNeverWrittenThrough) {
  ScratchFolder folder;
  ScratchFolder outside;
  WriteText(outside(u"t.txt"), "outside");
  // Fixes the target's rights whatever the umask, so that the check below would notice a change.
  ASSERT_EQ(chmod(outside.hostPath("t.txt").c_str(), 0644), 0);
  ASSERT_EQ(symlink(outside.hostPath("t.txt").c_str(), folder.hostPath("rolink").c_str()), 0);
  // Making the link read-only is refused rather than passed on to the target; asking for no
  // attributes succeeds.
  EXPECT_FALSE(SetFileAttributesW(folder(u"rolink.").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(SetFileAttributesW(folder(u"ROLINK").c_str(), FILE_ATTRIBUTE_NORMAL));
  struct stat info;
  ASSERT_EQ(stat(outside.hostPath("t.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(GetFileAttributesW(folder(u"rolink").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
  // Two of these would empty the target if the link were followed, and OPEN_ALWAYS must not take
  // the link for a missing file.
  for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING}) {
    SCOPED_TRACE(disposition);
    HANDLE file = Open(folder(u"rolink"), GENERIC_WRITE, 0, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_EQ(HostText(outside.hostPath("t.txt")), "outside");
  }
  EXPECT_EQ(ReadText(folder(u"rolink")), "outside");  // without the flag a link is followed, as on Windows
  // The flag concerns links only, so a new plain file is created as usual.
  HandleCloser made{Open(folder(u"New.txt"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)};
  ASSERT_NE(made.handle, INVALID_HANDLE_VALUE);
  WCHAR final[MAX_PATH];
  // Shares writing because the creating handle is still open for it, and asks under another
  // spelling so the result shows which one is kept.
  HandleCloser again{Open(folder(u"NEW.TXT"), GENERIC_READ, FILE_SHARE_WRITE)};
  // On success the length leaves out the terminator, so it equals the size of the path.
  ASSERT_EQ(GetFinalPathNameByHandleW(again.handle, final, MAX_PATH, 0), folder(u"New.txt").size());
  EXPECT_EQ(std::u16string(final), folder(u"New.txt"));  // the host's spelling
}

// Files and folders the layer makes are the user's alone, whatever the umask.
TEST(FileNames, NewFilesAndFoldersArePrivate) {
  ScratchFolder folder;
  // With 022, files made with ordinary rights would be readable by others, so the checks show that
  // the layer asks for narrower ones.
  const mode_t saved = umask(022);
  WriteText(folder(u"created.txt"), "x");
  const bool madeFolder = CreateDirectoryW(folder(u"Folder").c_str(), nullptr);
  WCHAR temp[MAX_PATH];
  // The number 0 makes the call create the file, whose rights are then checked with the others.
  const UINT unique = GetTempFileNameW(folder.windows().c_str(), u"VNC", 0, temp);
  const bool copied = CopyFileW(folder(u"created.txt").c_str(), folder(u"copy.txt").c_str(), TRUE);
  // The umask belongs to the whole process, so it is restored before the fatal assertions, which
  // could leave the test early. The results are kept in variables for that reason.
  umask(saved);
  ASSERT_TRUE(madeFolder);
  ASSERT_NE(unique, 0u);
  ASSERT_TRUE(copied);
  struct stat info;
  // The temporary name is known only from the call, so the folder and one separator are cut from
  // its front.
  for (const std::string& name : {std::string("created.txt"), std::string("copy.txt"),
                                  vnp::Utf16ToUtf8(std::u16string(temp).substr(folder.windows().size() + 1))}) {
    ASSERT_EQ(stat(folder.hostPath(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  ASSERT_EQ(stat(folder.hostPath("Folder").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// ---- path names ----

TEST(PathNames, FullPathsFoldDotsAndUseTheCurrentDirectory) {
  ScratchFolder folder;
  std::u16string saved(MAX_PATH, 0);
  // The returned length leaves out the terminator, which trims the string to the path itself.
  saved.resize(GetCurrentDirectoryW(MAX_PATH, saved.data()));
  ASSERT_TRUE(SetCurrentDirectoryW(folder.windows().c_str()));
  struct Case {
    std::u16string input, full, filePart;
  };
  // Names are folded as text, whether or not they exist. "a\..\b\.\c.txt" loses "a" with its ".."
  // and the single dot, leaving b\c.txt under the current directory. ".. ." is not a parent step:
  // it is only dots and blanks, so it vanishes and \srv\data stays whole.
  const Case cases[] = {
      {u"x.txt", folder(u"x.txt"), u"x.txt"},
      {u"a\\..\\b\\.\\c.txt", folder(u"b\\c.txt"), u"c.txt"},
      {u"\\srv\\data\\", u"\\srv\\data\\", u""},
      {u"/srv/data/file. . ", u"\\srv\\data\\file", u"file"},
      {u"\\..\\..\\x", u"\\x", u"x"},
      {u"C:\\Temp\\x", u"C:\\Temp\\x", u"x"},
      // ".." stops at a share or drive; runs of separators, "...", " ." and trailing dots
      // and blanks leave nothing of a component; a drive or share alone is its root.
      {u"\\\\srv\\share\\a\\..\\..\\b", u"\\\\srv\\share\\b", u"b"},
      {u"\\\\srv\\share", u"\\\\srv\\share\\", u""},
      {u"C:", u"C:\\", u""},
      {u"C:x\\y", u"C:\\x\\y", u"y"},
      {u"C:\\..", u"C:\\", u""},
      {u"/", u"\\", u""},
      {u"C:\\a\\...\\b", u"C:\\a\\b", u"b"},
      {u"C:\\a\\ .\\b\\", u"C:\\a\\b\\", u""},
      {u"C:\\a\\b\\..\\", u"C:\\a\\", u""},
      {u"a\\\\\\b", folder(u"a\\b"), u"b"},
      {u"\\x\\..", u"\\", u""},
      {u"\\srv\\data\\.. .\\y", u"\\srv\\data\\y", u"y"},
      {u"\\a. \\b.\\c..\\", u"\\a\\b\\c\\", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(c.input));
    WCHAR buffer[MAX_PATH];
    LPWSTR part = nullptr;
    DWORD length = GetFullPathNameW(c.input.c_str(), MAX_PATH, buffer, &part);
    EXPECT_EQ(std::u16string(buffer, length), c.full);
    // A path ending in a separator has no file part, and the pointer may then be null, which
    // counts as empty.
    EXPECT_EQ(part == nullptr ? std::u16string() : std::u16string(part), c.filePart);
  }
  WCHAR tiny[4];
  // Too small a buffer returns the size needed, terminator included.
  EXPECT_EQ(GetFullPathNameW(u"x.txt", 4, tiny, nullptr), folder(u"x.txt").size() + 1);
  EXPECT_FALSE(SetCurrentDirectoryW(folder(u"missing").c_str()));
  // The current directory is shared by the whole process, so later tests need the old one back.
  ASSERT_TRUE(SetCurrentDirectoryW(saved.c_str()));
}

TEST(PathNames, ShortNameIsTheLongNameOfAnExistingEntry) {
  ScratchFolder folder;
  std::u16string name = folder(u"A Long File Name.text");
  WriteText(name, "x");
  WCHAR buffer[MAX_PATH];
  DWORD length = GetShortPathNameW(name.c_str(), buffer, MAX_PATH);
  // No separate short name is made up; the long one is returned unchanged.
  EXPECT_EQ(std::u16string(buffer, length), name);
  EXPECT_EQ(GetShortPathNameW(name.c_str(), buffer, 3), name.size() + 1);
  // Unlike a full path, a short name is given only for an entry that exists.
  EXPECT_EQ(GetShortPathNameW(folder(u"nothing").c_str(), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PathNames, TempPathAndTempFileNames) {
  ScratchFolder folder;
  // The variable holds a host path here, and the result must still be in Windows form with a
  // closing backslash.
  ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", vnp::Utf8ToUtf16(folder.host()).c_str()));
  WCHAR buffer[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(buffer, length), folder.windows() + u"\\");
  EXPECT_EQ(GetTempPathW(2, buffer), length + 1);
  SetEnvironmentVariableW(u"TMP", nullptr);

  WCHAR first[MAX_PATH], second[MAX_PATH];
  // Only the first three letters of the prefix are used, so VNCX gives names that start with VNC.
  UINT a = GetTempFileNameW(folder.windows().c_str(), u"VNCX", 0, first);
  UINT b = GetTempFileNameW(folder.windows().c_str(), u"VNCX", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::u16string(first), std::u16string(second));
  std::u16string firstName(first);
  // The 4 covers the separator and the three letters of the prefix.
  EXPECT_EQ(firstName.substr(0, folder.windows().size() + 4), folder.windows() + u"\\VNC");
  EXPECT_EQ(firstName.substr(firstName.size() - 4), u".TMP");
  EXPECT_NE(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);  // created, empty
  // A given number is written in hexadecimal between the prefix and .TMP and returned as it is.
  EXPECT_EQ(GetTempFileNameW(folder.windows().c_str(), u"ab", 0x1A2F, first), 0x1A2Fu);
  EXPECT_EQ(std::u16string(first), folder(u"ab1A2F.TMP"));
  EXPECT_EQ(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
  EXPECT_EQ(GetTempFileNameW(folder(u"missing").c_str(), u"VNC", 0, first), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// The temporary folder is the user's own, as on Windows: in a shared folder the user gets a
// private folder of their own, and a name taken there by someone else is refused.
TEST(PathNames, TheTemporaryFolderIsPrivateToTheUser) {
  ScratchFolder shared;
  // Writable by everyone with the sticky bit, like a usual /tmp, which is what calls for a private
  // folder inside.
  ASSERT_EQ(chmod(shared.host().c_str(), 01777), 0);
  ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", shared.windows().c_str()));
  const std::string own = shared.hostPath("vntemp-" + std::to_string(getuid()));
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(buffer, length), vnp::HostToWindowsPath(own) + u"\\");
  struct stat info;
  // lstat does not follow links, so a link at this name would not pass for a folder.
  ASSERT_EQ(lstat(own.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), length);  // the same folder again
  // Clears the name so that each case below can put its own entry there.
  ASSERT_EQ(rmdir(own.c_str()), 0);

  struct Taken {
    const char* how;
    std::function<void()> plant;
  };
  // Each entry breaks one condition on the private folder: a real folder, closed to others, owned
  // by the user. The chmod after mkdir is needed because the umask may take bits away from the
  // mode given to mkdir.
  const std::vector<Taken> taken = {
      {"a link", [&] { ASSERT_EQ(symlink(shared.host().c_str(), own.c_str()), 0); }},
      {"open to others", [&] { ASSERT_EQ(mkdir(own.c_str(), 0777), 0); ASSERT_EQ(chmod(own.c_str(), 0777), 0); }},
      {"another user's", [&] {
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         // Root can give the folder away, so only the owner is wrong. Others cannot, and 0750 then
         // makes its rights wrong instead.
         if (geteuid() == 0) ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
         else ASSERT_EQ(chmod(own.c_str(), 0750), 0);  // without root: refused for its rights instead
       }},
  };
  for (const Taken& t : taken) {
    SCOPED_TRACE(t.how);
    t.plant();
    // An unfit entry is neither repaired nor avoided by another name: the call returns no path at
    // all.
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::error_code ignored;
    // Removes a link itself rather than its target, which here is the shared folder, and frees the
    // name for the next case.
    std::filesystem::remove(own, ignored);
  }
  SetEnvironmentVariableW(u"TMP", nullptr);
}

}  // namespace
