// Item property record blocks from the desktop client or the cache: opened, walked,
// re-serialised and reopened (the reopened record must serialise to the same bytes), and
// read through the typed accessors from a global block of exactly the input's size.
#include "platform/win32/kernel/global_memory.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_editor.h"
#include "support/wide_strings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void ReadThroughAccessors(const uint8_t* data, size_t size) {
  if (size == 0) return;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, size));
  if (!block) return;
  memcpy(block, data, size);
  const WCHAR* text = nullptr;
  int32_t number = 0;
  FILETIME date = {};
  SYSTEMTIME systemTime = {};
  DATE oleDate = 0;
  ItemPropRecord::GetNamedString(block, u"subject", &text);
  ItemPropRecord::GetNamedInt(block, u"getattachmentcount", &number);
  ItemPropRecord::GetNamedInt(block, u"isAssociatedCollection", &number);
  ItemPropRecord::GetNamedDate(block, u"received", &date);
  ItemPropRecord::GetReceivedVariantTime(block, &oleDate);
  const BYTE* values[4] = {};
  ULONG count = 4;
  ItemPropRecord::GetNamedValueList(block, u"to", 0, &count, values);
  for (int32_t id : {2, 32, 64, 1024, 0x10000, static_cast<int32_t>(0x80000040)}) {
    ItemPropRecord::GetStringById(block, id, &text);
    ItemPropRecord::GetIntById(block, id, &number);
  }
  ItemPropRecord::GetDateById(block, 128, &systemTime);
  ItemPropRecord::GetVariantDateById(block, 256, &oleDate);
  ItemPropRecord::HasNoExpirationDate(block);
  WString contentType;
  ItemPropRecord::GetContentType(block, contentType);
  // A setter rewrites the block; the old one is freed on success.
  if (ItemPropRecord::SetNamedInt(u"x-fuzz", 1, &block) == S_OK) {
    if (ItemPropRecord::GetNamedInt(block, u"x-fuzz", &number) != S_OK || number != 1) abort();
  }
  GlobalFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadThroughAccessors(data, size);
  // A copy of exactly the input, so that any read past the block is caught.
  std::vector<BYTE> block(data, data + size);
  ItemPropRecordEditor editor;
  if (FAILED(editor.Open(size ? block.data() : nullptr, size))) return 0;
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
