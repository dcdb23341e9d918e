/*
 * Deletes temporary attachment files from the cache folder, for one message or for all.
 */
#include "messages/attachment_temp_files.h"

#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/text.h"
#include "support/data_folders.h"

#include <string>

namespace {

constexpr const WCHAR* kItemFolder = u"\\MS\\";
constexpr const WCHAR* kPrefix = u"ATT_";
constexpr const WCHAR* kSuffix = u"*.tmp";

}  // namespace

void DeleteAttachmentTempFiles(const WCHAR* messageNamePart) {
  // A separator or wildcard would widen the search; part "12" gives ATT_12*.tmp, and null gives
  // ATT_*.tmp.
  if (messageNamePart && wcspbrk(messageNamePart, u"\\/*?")) return;
  WCHAR cache[kPathChars];
  if (!GetCacheMapiFolder(cache)[0]) return;
  const std::u16string folder = std::u16string(cache) + kItemFolder;
  const std::u16string pattern = folder + kPrefix + (messageNamePart ? messageNamePart : u"") + kSuffix;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue still evaluates the condition, so the search moves on past
    // directories and links.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    DeleteFileW((folder + data.cFileName).c_str());
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void DeleteAllAttachmentTempFiles() { DeleteAttachmentTempFiles(nullptr); }
