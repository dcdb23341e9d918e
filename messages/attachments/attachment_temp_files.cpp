/*
 * Deletes the temporary files that hold attachment data in the item folder, and tells whether a
 * path names such a file. Deletion and path test both build the folder from the cache folder and
 * the constants below, so a change to the prefix or the extension has to reach both. When there is
 * no cache folder, the deletion does nothing and the test answers false.
 */
#include "messages/attachments/attachment_temp_files.h"

#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/text.h"
#include "support/data_folders.h"

#include <string>

namespace {

constexpr const WCHAR* kItemFolder = u"\\MS\\";
constexpr const WCHAR* kPrefix = u"ATT_";
constexpr const WCHAR* kSuffix = u"*.tmp";
constexpr const WCHAR* kExtension = u".tmp";

}  // namespace

void DeleteAttachmentTempFiles(const WCHAR* messageNamePart) {
  // A separator could lead the pattern into another folder and a wildcard could widen it to other
  // messages' files. Null is allowed and gives the pattern ATT_*.tmp.
  if (messageNamePart && wcspbrk(messageNamePart, u"\\/*?")) return;
  WCHAR cache[kPathChars];
  if (!GetCacheMapiFolder(cache)[0]) return;
  const std::u16string folder = std::u16string(cache) + kItemFolder;
  const std::u16string pattern = folder + kPrefix + (messageNamePart ? messageNamePart : u"") + kSuffix;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched after
    // a directory or reparse point is passed over.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    DeleteFileW((folder + data.cFileName).c_str());
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void DeleteAllAttachmentTempFiles() { DeleteAttachmentTempFiles(nullptr); }

bool IsAttachmentTempPath(const WCHAR* path) {
  WCHAR cache[kPathChars];
  if (!path || !GetCacheMapiFolder(cache)[0]) return false;
  const std::u16string folder = std::u16string(cache) + kItemFolder + kPrefix;
  const std::u16string candidate(path);
  const size_t extensionLength = wcslen(kExtension);
  // The <= asks for at least one character between prefix and extension: ATT_.tmp is refused,
  // ATT_a.tmp is not. folder already ends in the prefix here, and upper and lower case count as
  // different.
  if (candidate.size() <= folder.size() + extensionLength || candidate.compare(0, folder.size(), folder) != 0 ||
      candidate.compare(candidate.size() - extensionLength, extensionLength, kExtension) != 0) {
    return false;
  }
  // What remains is the middle part, "ab1" for ATT_ab1.tmp. A separator in it would place the file
  // in some other folder.
  const std::u16string name = candidate.substr(folder.size(), candidate.size() - folder.size() - extensionLength);
  return name.find_first_of(u"\\/*?:") == std::u16string::npos;
}
