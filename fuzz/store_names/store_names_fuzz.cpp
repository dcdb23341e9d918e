// Names the store reads back from outside, each byte of the input one UTF-16 unit: a cached
// object's stream name (a name that parses is one the store makes, and reads back to its
// tag), a record's "client_data" message class, a server handle text (built-in classes and a
// custom class map) and the document class of an extension or content type.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/message_classes.h"
#include "server/reply_scanner.h"
#include "storekit/cache/cached_property_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text(data, data + size);
  ULONG tag = 0;
  if (ParsePropStreamName(text.c_str(), &tag)) {
    WCHAR name[kPropStreamNameChars];
    MakePropStreamName(tag, name);
    ULONG again = 0;
    if (!ParsePropStreamName(name, &again) || again != tag) abort();
  }
  std::string messageClass;
  ParseClientDataMessageClass(text.c_str(), &messageClass);
  const std::string narrow(data, data + size);
  const VnxClassMaps maps = {{"Contract", 34, 3}, {"Note", 35, 0}};
  int classCode = 0, baseCode = 0;
  int32_t id = 0;
  ParseItemHandle(narrow, &classCode, &id, &baseCode, &maps);
  DocumentClassFor(text.c_str(), narrow.c_str(), size % 2 == 0);
  return 0;
}
