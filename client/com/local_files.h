// Local files the caller names by Windows path (content files of items, mail files), read and
// written through the platform's file functions, as the caller's own program would.
#pragma once

#include <string>

namespace vnclient::com {

// Content larger than this is refused rather than read into memory.
constexpr unsigned long long kMaxLocalContent = 512ull << 20;

// Files larger than maxSize are refused.
bool ReadLocalFile(const std::u16string& path, std::string& bytes, unsigned long long maxSize = kMaxLocalContent);
bool WriteLocalFile(const std::u16string& path, const std::string& bytes);

}  // namespace vnclient::com
