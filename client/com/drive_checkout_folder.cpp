/*
 * Prepare splits a drive path into names and, when it has the right shape, hands the handle and
 * file name to CheckOut. CheckOut finds the item in the process's server model, settles the lock
 * and only then writes the content to the host folder and adds an entry to the list that Checkouts
 * copies out. Nothing is reported back: a path or item that does not qualify just ends the call.
 */
#include "com/drive_checkout_folder.h"

#include <filesystem>
#include <fstream>

#include "com/client_runtime.h"
#include "com/wide_text.h"

namespace vnclient::com {
namespace {

// Empty parts are dropped, so "\a\\b" and "a\b" both give "a" and "b". The views point into path
// and are valid only as long as its text is.
std::vector<std::u16string_view> DrivePathNames(std::u16string_view path) {
  std::vector<std::u16string_view> names;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

char16_t FoldDriveAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Only A to Z are folded; accented letters must match exactly.
bool SameDriveName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldDriveAscii(a[i]) != FoldDriveAscii(b[i])) return false;
  }
  return true;
}

// A server's file name becomes a host file only as one plain name.
bool IsPlainHostName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // The cast keeps UTF-8 bytes from 0x80 up from counting as negative and so as control
  // characters.
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

void DriveCheckoutFolder::Prepare(std::u16string_view path) {
  const auto names = DrivePathNames(path);
  if (names.empty() || !SameDriveName(names[0], kWebCheckoutFolder)) return;
  std::error_code ignored;
  std::filesystem::create_directories(hostRoot_ + "/" + Utf8(kWebCheckoutFolder), ignored);
  if (names.size() == 3) CheckOut(std::u16string(names[1]), std::u16string(names[2]));
}

void DriveCheckoutFolder::CheckOut(const std::u16string& handle, const std::u16string& fileName) {
  model::ServerModel& model = ClientRuntime::Get().Model();
  const auto item = model.GetByHandle(Utf8(handle));
  if (!item || !item->content || !IsPlainHostName(item->fileName) || !SameDriveName(Utf16(item->fileName), fileName)) return;
  // The host path is built from the model's handle and file name, not from the spelling in the
  // request.
  const std::string canonicalHandle = model.HandleOf(*item);
  const uint32_t user = model.Info().currentUser;
  if (item->lockOwner != 0 && item->lockOwner != user) return;
  if (item->lockOwner == 0 && !model.Lock(item->id, true).ok()) return;

  const std::string folder = hostRoot_ + "/" + Utf8(kWebCheckoutFolder) + "/" + canonicalHandle;
  const std::string file = folder + "/" + item->fileName;
  std::error_code failed;
  if (std::filesystem::exists(file, failed)) return;  // checked out before: the user's edits stay
  std::filesystem::create_directories(folder, failed);
  std::ofstream(file, std::ios::binary).write(item->content->data(), static_cast<std::streamsize>(item->content->size()));
  std::lock_guard<std::mutex> guard(lock_);
  checkouts_.push_back({canonicalHandle, file, *item->content});
}

std::vector<drive::Checkout> DriveCheckoutFolder::Checkouts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return checkouts_;
}

}  // namespace vnclient::com
