// Multistatus replies from the server: scanned into reply objects (the single pass must read
// exactly what the element-by-element reader reads), every object turned into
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

namespace {

bool SameView(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

bool SameObjects(const VnXmlObjectCollection& a, const VnXmlObjectCollection& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ClassCode() != b[i].ClassCode() || a[i].ObjectId() != b[i].ObjectId() || !SameView(a[i].Href(), b[i].Href()))
      return false;
    for (int set = 0; set < VnXmlObject::kPropertySets; ++set) {
      const VnXmlPropertySet& x = a[i].PropertySet(set);
      const VnXmlPropertySet& y = b[i].PropertySet(set);
      if (x.Status() != y.Status() || x.IsFilled() != y.IsFilled() || x.Size() != y.Size() ||
          !SameView(x.RawText(), y.RawText()))
        return false;
      for (size_t e = 0; e < x.Size(); ++e) {
        if (!SameView(x.begin()[e].Name(), y.begin()[e].Name()) ||
            !SameView(x.begin()[e].AttributeText(), y.begin()[e].AttributeText()) ||
            !SameView(x.begin()[e].Value(), y.begin()[e].Value()))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> reply(data, data + size);
  const std::string_view text(reply.data(), reply.size());
  const VnxClassMaps maps = {{"Contract", 34, 3}, {"Note", 35, 0}};
  VnXmlObjectCollection objects;
  const HRESULT read = ParseMultistatusReply(text, &maps, objects);
  VnXmlObjectCollection byElements;
  if (ParseMultistatusReplyByElements(text, &maps, byElements) != read || !SameObjects(byElements, objects)) abort();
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
