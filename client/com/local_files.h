// Local files the caller names by Windows path (content files of items, result-set files),
// read and written through the platform's file functions, as the caller's own program would.
#pragma once

#include <string>

#include "model/result_set_file.h"

namespace vnclient::com {

// Content larger than this is refused rather than read into memory.
constexpr unsigned long long kMaxLocalContent = 512ull << 20;

// Files larger than maxSize are refused.
bool ReadLocalFile(const std::u16string& path, std::string& bytes, unsigned long long maxSize = kMaxLocalContent);
bool WriteLocalFile(const std::u16string& path, const std::string& bytes);
// A result-set file, in the model's text form; a null path fails.
bool WriteResultSet(const char16_t* path, const model::ResultSet& results);

}  // namespace vnclient::com
