#include "ribbon_selection.h"

#include "runtime_fixture.h"
#include "tests/common/hex_text.h"
#include "vnoutlook/ui_state.h"

namespace e2etest {

std::u16string EntryIdHex(IMAPIProp* object) {
  // Starts as null so that the free below is harmless when the property could not be read.
  LPSPropValue value = nullptr;
  std::u16string hex;
  if (SUCCEEDED(HrGetOneProp(object, PR_ENTRYID, &value))) {
    hex = vntest::UpperHex(std::string(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb));
  }
  MAPIFreeBuffer(value);
  return hex;
}

std::u16string FirstItemWith(IMAPIFolder* folder, ULONG textTag, const std::u16string& prefix) {
  rttest::Ref<IMAPITable> table;
  if (folder->GetContentsTable(MAPI_UNICODE, table.out()) != S_OK) return u"";
  // The loop below reads the values by this order: entry id at 0, text at 1.
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, textTag}};
  LPSRowSet rows = nullptr;
  if (HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK) {
    return u"";
  }
  std::u16string hex;
  for (ULONG i = 0; rows != nullptr && i < rows->cRows && hex.empty(); ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    // A row lacking the text carries an error tag instead, and its value is then no string pointer
    // to read.
    if (values[1].ulPropTag != textTag || std::u16string(values[1].Value.lpszW).rfind(prefix, 0) != 0) continue;
    hex = vntest::UpperHex(std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb));
  }
  FreeProws(rows);
  return hex;
}

std::u16string FirstItemOfClass(IMAPIFolder* folder, const std::u16string& classPrefix) {
  return FirstItemWith(folder, PR_MESSAGE_CLASS_W, classPrefix);
}

std::u16string ControlLine(vnshell::ShellSession& session, const std::u16string& id) {
  const vnoutlook::UiState ui = vnoutlook::ReadUiState(session.Outlook());
  for (const std::u16string& line : ui.ribbon) {
    // The spaces on both sides keep an id such as "Open" from matching "OpenAll"; the line must
    // also be indented by at least four spaces.
    const size_t at = line.find(u" " + id + u" ");
    if (at != std::u16string::npos && line.rfind(u"    ", 0) == 0) return line;
  }
  return u"<none>";
}

}  // namespace e2etest
