/*
 * Loads string-table texts by id, answering empty text when one cannot be loaded.
 */
#include "messages/pages/summary_strings.h"

#include "support/core_link.h"
#include "support/wide_strings.h"

std::u16string LoadSummaryString(UINT id) {
  WString text;
  if (!text.LoadString(VnsupGetResourceModule(), id)) return {};
  return text.GetTextOrEmpty();
}
