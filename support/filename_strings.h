// The wide-string kinds that hold paths. Their directory helpers and four overridable
// file-system operations (find first, find next, remove directory, delete file) are the
// data-folder code's.
#pragma once

#include "support/wide_strings.h"

class TFilenameString : public WString {};

// Log file paths.
class TLogFilenameString : public TFilenameString {};
