// SHChangeNotify: shell change notices go to the launcher, which records them.
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/shell/shell.h"
#include "win32/kernel/process_object.h"

namespace vnp {
namespace {

// The bits under SHCNF_TYPE tell how to read the untyped pointer, so the caller's flags must match
// what it points to. Null items and kinds other than the two path forms give an empty text.
std::u16string ShellItemText(UINT flags, LPCVOID item) {
  if (item == nullptr) return std::u16string();
  switch (flags & SHCNF_TYPE) {
    case SHCNF_PATHW:
      return std::u16string(static_cast<const WCHAR*>(item));
    case SHCNF_PATHA: {
      const char* text = static_cast<const char*>(item);
      // With -1 the count includes the terminator: "abc" asks for 4 units, the second call fills
      // them, and the resize cuts back to 3.
      int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
      if (length <= 0) return std::u16string();
      std::u16string wide(static_cast<size_t>(length), u'\0');
      MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
      wide.resize(static_cast<size_t>(length) - 1);
      return wide;
    }
    default:
      return std::u16string();  // item lists are not read here
  }
}

}  // namespace
}  // namespace vnp

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) {
  vnp::CurrentLauncher()->OnShellChange(eventId, flags, vnp::ShellItemText(flags, item1),
                                        vnp::ShellItemText(flags, item2));
}
