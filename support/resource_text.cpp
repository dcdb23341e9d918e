#include "support/resource_text.h"

#include "platform/win32/user/resources.h"
#include "support/code_page_text.h"

namespace vnsup {

int FindResourceText(HINSTANCE module, UINT id, const WCHAR** text) {
  *text = nullptr;
  // A buffer size of 0 asks for the text in place instead of a copy that might be cut.
  const WCHAR* found = nullptr;
  const int length = LoadStringW(module, id, reinterpret_cast<WCHAR*>(&found), 0);
  if (length <= 0 || !found) return 0;
  *text = found;
  return length;
}

ResourceLoad LoadResourceText(HINSTANCE module, UINT id, WCHAR** text, size_t* length) {
  const WCHAR* found = nullptr;
  const size_t count = static_cast<size_t>(FindResourceText(module, id, &found));
  *text = NewWideCopy(found, count);
  *length = *text ? count : 0;
  return *text ? ResourceLoad::Loaded : ResourceLoad::OutOfMemory;
}

}  // namespace vnsup
