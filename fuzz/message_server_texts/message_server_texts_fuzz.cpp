// Outside bytes read as the server texts a message takes apart: client data numbers, tag
// lists, decimal numbers, record texts of every tag type and the merge of a server value
// into an item record. Nothing may read past the text, and a number found must be the one
// the text spells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inbound/message_item_record.h"
#include "server/server_prop_names.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_item_data.h"
#include "messages/record_merge.h"
#include "server/item_prop_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the tag type; the rest is UTF-16 text.
  if (size < 1) return 0;
  static const ULONG kTypes[] = {PT_I2, PT_LONG, PT_BOOLEAN, PT_SYSTIME, PT_BINARY, PT_UNICODE, PT_STRING8, PT_DOUBLE};
  const ULONG type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

  LONG number = 0;
  if (FindClientDataNumberInText(text, u"PrSmartNoAttach", &number) == S_OK &&
      text.find(u"PrSmartNoAttach({") == std::u16string::npos)
    std::abort();
  ParseServerTagList(text);
  TagFromServerPropName(text);
  if (ParseServerDecimal(text, &number) && text.empty()) std::abort();

  const std::u16string terminated = text.substr(0, text.find(u'\0'));
  MAPIPropValues out(1);
  AddRecordText(PROP_TAG(type, 0x6700), terminated.c_str(), kRecordOptionRecipients, out);
  AddRecordText(PROP_TAG(type, 0x6701), terminated.c_str(), kRecordOptionPerson, out);

  BYTE* block = nullptr;
  const std::u16string name = ServerPropNameOfTag(PROP_TAG(type, 0x6702));
  if (SUCCEEDED(MergeServerText(name.c_str(), terminated.c_str(), &block)) && block) GlobalFree(block);
  return 0;
}
