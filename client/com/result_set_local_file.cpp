/*
 * Formats a result set and writes it out, skipping both for a null path.
 */
#include "com/result_set_local_file.h"

#include "com/local_files.h"

namespace vnclient::com {

bool WriteResultSet(const char16_t* path, const model::ResultSet& results) {
  return path && WriteLocalFile(path, model::FormatResultSet(results));
}

}  // namespace vnclient::com
