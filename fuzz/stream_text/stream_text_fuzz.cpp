// Outside bytes through the stream readers of the strings and the comma-list splitter: the
// stored length stays inside the buffer, the BSTR length inside what was read, and every
// part of the list inside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ole.h"
#include "support/narrow_strings.h"
#include "support/string_lists.h"
#include "support/system_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return 0;
  ULONG written = 0;
  if (size) stream->Write(data, static_cast<ULONG>(size), &written);

  AString narrow;
  if (narrow.ReadStream(stream) == S_OK) {
    if (!narrow.GetText() || narrow.GetStoredLength() >= narrow.GetCapacity()) __builtin_trap();
    if (narrow.GetText()[narrow.GetStoredLength()] != 0) __builtin_trap();
    CSVEnumeratorA list(narrow.GetText());
    for (int64_t i = 0; i < list.GetCount(); ++i) {
      const char* part = list.GetPart(i);
      if (!part || std::strlen(part) > narrow.GetStoredLength()) __builtin_trap();
    }
    BSTR joined = nullptr;
    if (list.JoinToBstr(&joined) == S_OK) SysFreeString(joined);
  }
  for (int wide = 0; wide <= 1; ++wide) {
    BString text;
    if (text.ReadStream(stream, wide) == S_OK && text.GetText() &&
        SysStringLen(text.GetText()) > size) {
      __builtin_trap();
    }
  }
  stream->Release();
  return 0;
}
