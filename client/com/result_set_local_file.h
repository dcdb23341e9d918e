// A result set written as a local file the caller names, in the model's text form.
#pragma once

#include "model/result_set_file.h"

namespace vnclient::com {

// A null path fails.
bool WriteResultSet(const char16_t* path, const model::ResultSet& results);

}  // namespace vnclient::com
