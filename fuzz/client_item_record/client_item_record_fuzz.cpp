// Outside bytes read as an item property record, the block the system hands the client: a
// record that parses must serialise and parse back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "com/item_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnclient::com::ItemRecord record;
  if (!vnclient::com::ParseRecord(data, size, record)) return 0;
  const std::vector<uint8_t> written = vnclient::com::SerializeRecord(record);
  vnclient::com::ItemRecord again;
  if (!vnclient::com::ParseRecord(written.data(), written.size(), again)) std::abort();
  if (again.byId.size() != record.byId.size() || again.named.size() != record.named.size()) std::abort();
  for (const auto& [id, entry] : record.byId)
    if (again.byId.at(id).values != entry.values) std::abort();
  return 0;
}
