// Multistatus replies from the server: scanned into reply objects, every object turned into
// its property record (which must open again), properties looked up, and the value of every
// property read as both date forms. The input is copied to a buffer of exactly its size, so
// any read past the reply is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win32.h"
#include "server/item_prop_record.h"
#include "server/propfind_dates.h"
#include "server/reply_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> reply(data, data + size);
  const std::string_view text(reply.data(), reply.size());
  const VnxClassMaps maps = {{"Contract", 34, 3}, {"Note", 35, 0}};
  VnXmlObjectCollection objects;
  ParseMultistatusReply(text, &maps, objects);
  for (const VnXmlObject& object : objects) {
    std::string_view value;
    object.FindProp("displayname", &value);
    BYTE* block = object.ToPropRecord(1);
    if (block) {
      if (!ItemPropRecord::OpenEditor(block)) abort();
      GlobalFree(block);
    }
    for (int set = 0; set < VnXmlObject::kPropertySets; ++set) {
      for (const VnXmlElement& element : object.PropertySet(set)) {
        const std::string_view property = element.Value();
        PropfindDateParser iso(property.data(), static_cast<int32_t>(property.size()));
        iso.ParseIso8601();
        PropfindDateParser rfc(property.data(), static_cast<int32_t>(property.size()));
        rfc.ParseRfc1123();
        std::string_view name;
        element.GetRefDisplayName(&name);
      }
    }
  }
  return 0;
}
