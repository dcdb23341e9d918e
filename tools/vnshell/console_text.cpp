/*
 * Turns texts, times and results into what the terminal shows. The UTF-8 form of Shown goes
 * through UTF-16 to the other form, so one loop does the escaping for both, and IsControlCharacter
 * decides there what is escaped besides the backslash. TimeText and ResultText stand apart from
 * this and format into fixed local buffers.
 */
#include "tools/vnshell/console_text.h"

#include <cstdio>

#include "platform/storage.h"
#include "platform/win32.h"
#include "platform/win32/kernel/utf.h"

namespace vnshell {
namespace {

constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kDelete = 0x7F;
constexpr char16_t kLastC1Control = 0x9F;
constexpr char16_t kBackslash = u'\\';

struct ResultWords {
  HRESULT hr;
  const char* words;
};

// Searched from the top, and the first match wins. Storage, Win32 and MAPI codes for the same
// trouble can share their words; ResultText prints the code after them, so they can still be told
// apart.
const ResultWords kResultWords[] = {
    {STG_E_FILENOTFOUND, "the file does not exist"},
    {STG_E_PATHNOTFOUND, "the folder does not exist"},
    {STG_E_ACCESSDENIED, "access is denied"},
    {E_ACCESSDENIED, "access is denied"},
    {STG_E_MEDIUMFULL, "the disk is full"},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "the disk is full"},
    {STG_E_WRITEFAULT, "the file cannot be written"},
    {STG_E_READFAULT, "the file cannot be read"},
    {STG_E_SHAREVIOLATION, "another program has the file open"},
    {STG_E_LOCKVIOLATION, "another program has the file locked"},
    {STG_E_INVALIDNAME, "the name is not a valid file name"},
    {STG_E_FILEALREADYEXISTS, "the file already exists"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the file does not exist"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "the folder does not exist"},
    {HRESULT_FROM_WIN32(ERROR_DIRECTORY), "the folder does not exist"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "access is denied"},
    {E_OUTOFMEMORY, "out of memory"},
    {MAPI_E_NOT_FOUND, "not found"},
    {MAPI_E_NO_SUPPORT, "not supported"},
    {MAPI_E_NETWORK_ERROR, "the server cannot be reached"},
    {MAPI_E_DISK_ERROR, "the disk cannot be read or written"},
    {MAPI_E_INVALID_OBJECT, "not a message"},
};

void AppendEscaped(std::string* shown, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  shown->append(escape);
}

}  // namespace

std::string Utf8(const std::u16string& text) { return vnp::Utf16ToUtf8(text); }

std::u16string Utf16(const std::string& text) { return vnp::Utf8ToUtf16(text); }

bool IsControlCharacter(char16_t c) { return c < kFirstPrintable || (c >= kDelete && c <= kLastC1Control); }

std::string Shown(const std::u16string& text) {
  std::string shown;
  size_t plainFrom = 0;
  // Converts the unescaped run that starts at plainFrom in one piece. Runs end only at a control
  // character, a backslash or the end of the text, never inside a surrogate pair, so both halves
  // reach the conversion together.
  auto flushPlain = [&](size_t to) {
    if (to > plainFrom) shown += Utf8(text.substr(plainFrom, to - plainFrom));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (!IsControlCharacter(c) && c != kBackslash) continue;
    flushPlain(i);
    plainFrom = i + 1;
    if (c == kBackslash)
      shown += "\\\\";
    else if (c <= kDelete)
      AppendEscaped(&shown, "\\x%02X", c);
    else
      AppendEscaped(&shown, "\\u%04X", c);
  }
  flushPlain(text.size());
  return shown;
}

std::string Shown(const std::string& utf8) {
  // Bytes that are no UTF-8 become U+FFFD in the conversion: no raw byte gets through.
  return Shown(Utf16(utf8));
}

std::string TimeText(const FILETIME& time) {
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return {};
  SYSTEMTIME parts{};
  if (!FileTimeToSystemTime(&time, &parts)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
                parts.wMinute);
  return text;
}

std::string ResultText(HRESULT hr) {
  const char* words = "it failed";
  for (const ResultWords& known : kResultWords)
    if (known.hr == hr) {
      words = known.words;
      break;
    }
  char code[16];
  // The cast gives %X the unsigned value it expects; a code that is not in the table reads like
  // "it failed (0x80004005)".
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string(words) + " (" + code + ")";
}

}  // namespace vnshell
