// Dialog templates as the resource compiler writes them: DLGTEMPLATE or DLGTEMPLATEEX,
// followed by their items. Parsed with every read checked against the template's size.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp {

struct DialogItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;  // predefined classes by name ("Button"...)
  std::u16string title;      // empty when the title is a resource ordinal
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  std::vector<DialogItem> items;
};

// Null when the bytes are not a well-formed template.
std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* data, size_t size);

}  // namespace vnp
