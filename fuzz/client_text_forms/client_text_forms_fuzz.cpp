// Outside bytes read as the client's text forms: sample and stored records (sections, the
// server description, items) and result-set files. Nothing may be read past the input, and a
// result set that parses must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/result_set_file.h"
#include "model/sample_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vnclient::model::ResultSet results;
  std::string error;
  if (vnclient::model::ParseResultSet(text, results, error)) {
    vnclient::model::ResultSet again;
    if (!vnclient::model::ParseResultSet(vnclient::model::FormatResultSet(results), again, error) ||
        again.serverId != results.serverId || again.entries != results.entries)
      abort();
  }

  std::vector<vnclient::model::Section> sections;
  vnclient::model::FormatError formatError;
  if (!vnclient::model::ParseSections(text, "fuzz.txt", sections, formatError)) return 0;
  vnclient::model::ServerSection server;
  vnclient::model::ReadServerSections(sections, "fuzz.txt", server, formatError);
  std::vector<vnclient::model::ServerItem> items;
  std::vector<vnclient::model::Reference> references;
  const vnclient::model::ContentResolver noContent = [](const std::string&, vnclient::model::Bytes&, std::string& why) {
    why = "no content in fuzzing";
    return false;
  };
  vnclient::model::ReadItemSections(sections, "fuzz.txt", server.classes, noContent, items, references, formatError);
  return 0;
}
