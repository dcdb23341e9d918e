// Local files the caller names by Windows path (content files of items), read and written
// through the platform's file functions.
#pragma once

#include <string>

namespace vnclient::com {

// Content larger than this is refused rather than read into memory.
constexpr unsigned long long kMaxLocalContent = 512ull << 20;

bool ReadLocalFile(const std::u16string& path, std::string& bytes);
bool WriteLocalFile(const std::u16string& path, const std::string& bytes);

}  // namespace vnclient::com
