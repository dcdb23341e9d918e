// The HTML a compressed-RTF body carries, as readers outside the system take it out: the RTF
// decompressed by @kenjiuno/decompressrtf and de-encapsulated by rtf-stream-parser (npm, run
// by node through tests/messages/pages/rtf_html_check.mjs).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/command_line.h"
#include "tests/common/scratch_folder.h"

namespace e2etest {

// Whether node and the npm readers are there (`./run test` installs them, VN_NODE_MODULES).
inline bool RtfReadersInstalled() {
  const char* modules = std::getenv("VN_NODE_MODULES");
  return modules && std::getenv("VN_SOURCE_DIR") &&
         std::filesystem::exists(std::filesystem::path(modules) / "rtf-stream-parser") &&
         std::system("node --version > /dev/null 2>&1") == 0;
}

// The HTML of the compressed RTF bytes, through files in the scratch folder; false when the
// readers failed (their error output in *html).
inline bool HtmlOfCompressedRtf(const std::string& compressed, const vntest::ScratchFolder& scratch, std::string* html) {
  const std::string rtfFile = scratch.hostPath("body.rtf.bin");
  const std::string htmlFile = scratch.hostPath("body.htm");
  std::ofstream(rtfFile, std::ios::binary) << compressed;
  const std::string reader = std::string(std::getenv("VN_SOURCE_DIR")) + "/tests/messages/pages/rtf_html_check.mjs";
  const vntest::CommandOutcome run =
      vntest::RunCommand("node " + vntest::ShellQuoted(reader) + " " + vntest::ShellQuoted(rtfFile) + " " +
                             vntest::ShellQuoted(htmlFile),
                         scratch.hostPath("reader.err"));
  if (run.status != 0) {
    *html = run.err;
    return false;
  }
  std::ifstream in(htmlFile, std::ios::binary);
  html->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace e2etest
