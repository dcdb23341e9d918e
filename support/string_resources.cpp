// Strings taken from the string table: LoadString of the wide and narrow strings and the
// resource forms of the three formatters.
#include <cstdarg>
#include <cstdlib>

#include "platform/win32/kernel/codepages.h"
#include "support/core_link.h"
#include "support/narrow_strings.h"
#include "support/resource_text.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"

// The old text is given up first, so a failed load does not leave it behind. The loaded buffer is
// handed to Adopt with its size in characters and in bytes, terminator included: 4 and 8 for
// "abc".
int WString::LoadString(HINSTANCE module, UINT id) {
  Free();
  WCHAR* text = nullptr;
  size_t length = 0;
  switch (vnsup::LoadResourceText(module, id, &text, &length)) {
    case vnsup::ResourceLoad::Loaded:
      Adopt(text, length + 1, 2 * (length + 1));
      return 1;
    case vnsup::ResourceLoad::OutOfMemory:
      break;
  }
  return 0;
}

// Converts the loaded wide text with CP_ACP. The wide buffer is freed here whatever the conversion
// answers; when the load fails, the string's own text is not touched.
int AString::LoadString(HINSTANCE module, UINT id) {
  WCHAR* wide = nullptr;
  size_t wideLength = 0;
  switch (vnsup::LoadResourceText(module, id, &wide, &wideLength)) {
    case vnsup::ResourceLoad::Loaded: {
      const int result = AssignWideCount(CP_ACP, wide, -1);
      std::free(wide);
      return result;
    }
    case vnsup::ResourceLoad::OutOfMemory:
      break;
  }
  return 0;
}

// The format is loaded into a separate string, so this string's own text can serve as an argument,
// and a failed load answers 0 before anything is changed.
int WString::FormatResource(UINT id, ...) {
  WString loaded;
  if (!loaded.LoadString(VnsupGetResourceModule(), id)) return 0;
  va_list args;
  va_start(args, id);
  const int result = FormatV(loaded.GetTextOrEmpty(), args);
  va_end(args);
  return result;
}

int AString::FormatResourceV(HINSTANCE module, UINT id, va_list args) {
  AString loaded;
  if (!loaded.LoadString(module, id)) return 0;
  return FormatV(loaded.GetTextOrEmpty(), args);
}

// This form and FormatResourceFrom differ only in the module; both pass their arguments on to
// FormatResourceV.
int AString::FormatResource(UINT id, ...) {
  va_list args;
  va_start(args, id);
  const int result = FormatResourceV(VnsupGetResourceModule(), id, args);
  va_end(args);
  return result;
}

int AString::FormatResourceFrom(HINSTANCE module, UINT id, ...) {
  va_list args;
  va_start(args, id);
  const int result = FormatResourceV(module, id, args);
  va_end(args);
  return result;
}

int BString::FormatResource(UINT id, ...) {
  // A private copy of the format out of the core's string cache: no buffer shared between
  // threads while formatting.
  WCHAR* format = VnsupCopyResourceString(id);
  if (!format) return 0;
  va_list args;
  va_start(args, id);
  const int result = FormatV(format, args);
  va_end(args);
  std::free(format);
  return result;
}
