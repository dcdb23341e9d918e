// The diagnosis copies of outbound bodies in "<temp>\VantorialClient": the temporary folder is
// the user's own (the platform makes it so), the subfolder is made for the user alone, and
// each file is made new (never opened over an existing one, so no link planted there is
// followed and no copy overwrites another).
#include "upload/extracted_body_dumps.h"

#include <cstdint>

#include "state/service_settings.h"
#include "support/data_folders.h"
#include "support/registry_keys.h"
#include "support/support_core.h"

namespace {

constexpr size_t kMaxDumpNameChars = 40;
constexpr const WCHAR* kDefaultDumpName = u"ExtractedData";
constexpr const WCHAR* kRtfAndHtmlKind = u"MS";
constexpr const WCHAR* kHtmlOnlyKind = u"2P";
constexpr const WCHAR* kDumpPattern = u"DMP*";
// A copy is kept for a day: long enough to send it with a report, never piling up.
constexpr ULONGLONG kDumpLifetime100ns = 24ULL * 60 * 60 * 10000000;
// Names tried when the time's name is taken (two copies in the same tick).
constexpr int kMaxNameTries = 16;

// The number in upper-case hexadecimal, at least `digits` long.
std::u16string DumpHexText(ULONG number, size_t digits) {
  std::u16string text;
  do {
    text.insert(text.begin(), u"0123456789ABCDEF"[number & 0xF]);
    number >>= 4;
  } while (number != 0 || text.size() < digits);
  return text;
}

ULONGLONG FileTimeNumber(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// "<temp>\VantorialClient\" made when missing; empty when it cannot be had.
std::u16string DumpFolder() {
  WCHAR temp[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return {};
  std::u16string folder = std::u16string(temp) + kBodyDumpFolder;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return {};
  return folder + u"\\";
}

// The copies of earlier days go before new ones are written.
void DeleteOldDumps(const std::u16string& folder) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  WIN32_FIND_DATAW found{};
  HANDLE walk = FindFirstFileW((folder + kDumpPattern).c_str(), &found);
  if (walk == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (FileTimeNumber(now) - FileTimeNumber(found.ftLastWriteTime) > kDumpLifetime100ns)
      DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(walk, &found));
  FindClose(walk);
}

// The bytes in a file made new under the name, or under the name with "~n" before its
// extension when that is taken: S_OK with the path, else the failure (nothing left).
HRESULT WriteNewFile(const std::u16string& folder, const std::u16string& stem, const WCHAR* extension,
                     const std::string& bytes, std::u16string* path) {
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    path->assign(folder);
    path->append(stem);
    if (attempt) {
      path->push_back(u'~');
      path->append(DumpHexText(static_cast<ULONG>(attempt), 1));
    }
    path->append(extension);
    HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return HRESULT_FROM_WIN32(GetLastError());
    }
    DWORD written = 0;
    const BOOL done = bytes.size() <= UINT32_MAX &&
                      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!done || written != bytes.size()) {
      DeleteFileW(path->c_str());
      return E_FAIL;
    }
    GetSupportCore().Append(path->c_str(), kFileLogCreator, 0);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

}  // namespace

DWORD ReadHtmlExtractOptions() {
  VNClientRegistryKey settings(kServiceSettingsSection);
  return settings.QueryDword(kHtmlExtractOptions, 0);
}

HRESULT DumpExtractedBody(const std::u16string& name, const std::string* rtf, const std::string* html,
                          std::vector<std::u16string>* written) {
  if (!rtf && !html) return S_FALSE;
  const std::u16string folder = DumpFolder();
  if (folder.empty()) return E_ACCESSDENIED;
  DeleteOldDumps(folder);
  WCHAR safe[kMaxDumpNameChars + 1] = {};
  const std::u16string source = name.empty() ? kDefaultDumpName : name;
  source.copy(safe, kMaxDumpNameChars);
  MakeSafeNameComponent(safe, kMaxDumpNameChars + 1);
  if (!safe[0]) std::char_traits<char16_t>::copy(safe, kDefaultDumpName, std::char_traits<char16_t>::length(kDefaultDumpName) + 1);
  std::u16string stem(u"DMP");
  stem.append(DumpHexText(GetTickCount(), 8));
  stem.push_back(u'_');
  stem.append(rtf ? kRtfAndHtmlKind : kHtmlOnlyKind);
  stem.push_back(u'_');
  stem.append(safe);
  std::u16string path;
  if (rtf) {
    const HRESULT hr = WriteNewFile(folder, stem, u".rtf", *rtf, &path);
    if (FAILED(hr)) return hr;
    if (written) written->push_back(path);
  }
  if (html) {
    const HRESULT hr = WriteNewFile(folder, stem, u".htm", *html, &path);
    if (FAILED(hr)) return hr;
    if (written) written->push_back(path);
  }
  return S_OK;
}
