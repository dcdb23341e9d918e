// A tree planted under a clean-up's root by someone who wants it to delete elsewhere: links
// in the middle and at the end of paths, spellings with trailing dots and blanks that
// Windows drops, and case twins (a link "sub" beside a real folder "SUB"). Every hostile path
// names, by the platform's spelling rule, an entry of the outside folder; OutsideState()
// captures that folder whole (names, bytes, modes) so a test can show nothing there changed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vntest {

class HostileTree {
 public:
  // hostRoot/windowsRoot: the root the deleter works in (made when missing);
  // hostOutside: a folder outside it, filled here.
  HostileTree(const std::string& hostRoot, const std::u16string& windowsRoot, const std::string& hostOutside)
      : outside_(hostOutside) {
    namespace fs = std::filesystem;
    fs::create_directories(hostRoot);
    fs::create_directories(hostOutside + "/inner");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "f.txt", "ro.txt", "inner/x.txt"}) {
      std::ofstream(hostOutside + "/" + name) << "outside " << name;
    }
    chmod((hostOutside + "/ro.txt").c_str(), 0444);
    fs::create_directory_symlink(hostOutside, hostRoot + "/lnk");
    fs::create_directory(hostRoot + "/SUB");
    fs::create_directory_symlink(hostOutside, hostRoot + "/sub");
    fs::create_symlink(hostOutside + "/ro.txt", hostRoot + "/rolink");
    fs::create_symlink(hostOutside + "/f.txt", hostRoot + "/filelink");
    // A real folder "d " whose Windows spelling names the link "d".
    fs::create_directory(hostRoot + "/d ");
    std::ofstream(hostRoot + "/d /inside.txt") << "inside";
    fs::create_directory_symlink(hostOutside + "/inner", hostRoot + "/d");
    const std::u16string root = windowsRoot + u"\\";
    paths_ = {root + u"lnk\\a.txt",  root + u"lnk.\\a.txt",     root + u"lnk \\b.txt",  root + u"sub\\c.txt",
              root + u"LNK\\inner\\x.txt", root + u"rolink.", root + u"rolink",        root + u"filelink",
              root + u"filelink ",    root + u"d \\x.txt",       root + u"d.\\x.txt"};
  }

  const std::vector<std::u16string>& Paths() const { return paths_; }

  std::string OutsideState() const {
    std::ostringstream state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside_)) {
      struct stat info;
      lstat(entry.path().c_str(), &info);
      state << entry.path().string() << ' ' << std::oct << (info.st_mode & 07777) << std::dec << ' ';
      if (entry.is_regular_file()) state << std::ifstream(entry.path()).rdbuf();
      state << '\n';
    }
    return state.str();
  }

 private:
  std::string outside_;
  std::vector<std::u16string> paths_;
};

// A log entry in the file-creation log's format.
inline std::string LogEntry(const std::u16string& path, const std::string& creator = "VNCMS") {
  std::string bytes;
  for (char16_t c : path) bytes.push_back(static_cast<char>(c));  // the trees are ASCII
  return "<<+> <TIME=1/1 0:0:0> <PATH=" + bytes + "> <CREATER=" + creator + ">>\r\n";
}

}  // namespace vntest
