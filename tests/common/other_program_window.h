// A window of another program for tests of messages between processes: vn_test_child
// ("window" mode) started for real, sharing one window of the given class. In "pump" mode
// it records each WM_COPYDATA it receives in a file; in "hang" mode it never answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/child_program.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {

struct ReceivedCopyData {
  uint64_t kind = 0;
  std::vector<BYTE> bytes;
};

class OtherProgramWindow {
 public:
  static constexpr DWORD kStartTimeoutMs = 30000;

  OtherProgramWindow(const std::u16string& className, const char* mode) : folder_("vnwindow") {
    // Built piece by piece: g++ 12 warns falsely about "literal" + string temporaries.
    std::u16string eventName(u"vntest.window.");
    eventName += vnp::Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
    eventName += u".";
    eventName += vnp::Utf8ToUtf16(std::to_string(++Counter()));
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    file_ = folder_.hostPath("received.bin");
    std::u16string arguments(u"window ");
    arguments += className;
    arguments += u" ";
    arguments += eventName;
    arguments += u" \"";
    arguments += vnp::Utf8ToUtf16(file_);
    arguments += u"\" ";
    arguments += vnp::Utf8ToUtf16(mode);
    started_ = StartChildProgram(arguments, &info_) && WaitForSingleObject(ready, kStartTimeoutMs) == WAIT_OBJECT_0;
    CloseHandle(ready);
  }
  ~OtherProgramWindow() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 0);
    FinishChildProgram(info_);
  }
  OtherProgramWindow(const OtherProgramWindow&) = delete;
  OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

  bool Started() const { return started_; }
  DWORD ProcessId() const { return info_.dwProcessId; }

  // Every WM_COPYDATA the window has recorded so far.
  std::vector<ReceivedCopyData> Received() const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ReceivedCopyData> records;
    size_t at = 0;
    while (all.size() - at >= sizeof(uint64_t) + sizeof(uint32_t)) {
      ReceivedCopyData record;
      uint32_t size = 0;
      std::memcpy(&record.kind, all.data() + at, sizeof record.kind);
      std::memcpy(&size, all.data() + at + sizeof record.kind, sizeof size);
      at += sizeof record.kind + sizeof size;
      if (all.size() - at < size) break;
      record.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
      records.push_back(std::move(record));
    }
    return records;
  }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }

  ScratchFolder folder_;
  std::string file_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

}  // namespace vntest
