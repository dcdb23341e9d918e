// A folder web view value as Outlook writes it: read with its bounds, and a value that says
// something encodes back to a value that reads the same. The input is copied to a buffer of
// exactly its size, so any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "folders/folder_home_page_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<BYTE> bytes(data, data + size);
  bool shown = false;
  std::u16string url;
  if (!DecodeWebViewInfo(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &shown, &url)) {
    if (shown || !url.empty()) abort();
    return 0;
  }
  if (size < kWebViewFixedBytes || (url.size() + 1) * 2 > size - kWebViewUrlOffset) abort();
  const std::vector<BYTE> again = EncodeWebViewInfo(shown, url);
  bool shownAgain = !shown;
  std::u16string urlAgain;
  if (!DecodeWebViewInfo(again.data(), again.size(), &shownAgain, &urlAgain)) abort();
  if (shownAgain != shown || urlAgain != url) abort();
  return 0;
}
