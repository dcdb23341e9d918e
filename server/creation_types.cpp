/*
 * Turns the default code into a class name, that name into a settings key, and the text stored
 * there back into a code. Every lookup that finds nothing falls back to the default.
 */
#include "server/creation_types.h"

#include <string>

#include "server/object_handles.h"
#include "support/registry_keys.h"

namespace {

// A class name becomes one path segment of the settings key: it must name exactly one.
bool IsSectionName(const WCHAR* name) {
  if (!name || !*name) return false;
  for (const WCHAR* c = name; *c; ++c)
    if (*c == u'\\') return false;
  return true;
}

}  // namespace

int ResolveCreationType(int defaultCode, const WCHAR* outlookClass) {
  if (!outlookClass) return defaultCode;
  VNXITEM_NumericHandleOfCustomClass handle(defaultCode, kClassOnlyObjectId);
  const WCHAR* className = handle.GetClassName();
  if (!IsSectionName(className)) return defaultCode;
  std::u16string section(kCreationTypeAssignmentsSection);
  section += className;
  VNClientRegistryKey key(section.c_str());
  WCHAR assigned[kCreationTypeValueChars + 1] = {};
  if (key.QueryString(outlookClass, assigned, kCreationTypeValueChars + 1) != ERROR_SUCCESS) return defaultCode;
  // The buffer has one character more than the longest assignment, so this write stays inside it
  // and ends a string that was read without a terminator.
  assigned[kCreationTypeValueChars] = 0;
  VNXITEM_StringHandleOfCustomClass parsed(assigned);
  const int code = parsed.GetTypeCode();
  return code == kTypeUnknown ? 0 : code;
}
