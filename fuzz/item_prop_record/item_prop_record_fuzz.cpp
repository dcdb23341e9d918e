// Item property record blocks from the desktop client or the cache: opened, walked,
// re-serialised and reopened. The reopened record must serialise to the same bytes.
#include "server/item_prop_record_editor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input, so that any read past the block is caught.
  std::vector<BYTE> block(data, data + size);
  ItemPropRecordEditor editor;
  if (FAILED(editor.Open(size ? block.data() : nullptr, size))) return 0;
  size_t walked = 0;
  for (const auto& [id, entry] : editor.EntriesById()) {
    for (const auto& [type, values] : entry) {
      for (const RecordValue& value : values) walked += static_cast<size_t>(value.Length());
    }
  }
  (void)walked;
  const size_t capacity = static_cast<size_t>(editor.GetSize());
  std::vector<BYTE> written(capacity);
  const size_t bytes = editor.WriteTo(written.data(), written.size());
  if (bytes == 0) return 0;
  ItemPropRecordEditor reopened;
  if (FAILED(reopened.Open(written.data(), bytes))) abort();
  std::vector<BYTE> again(bytes);
  if (reopened.WriteTo(again.data(), again.size()) != bytes) abort();
  if (memcmp(again.data(), written.data(), bytes) != 0) abort();
  return 0;
}
