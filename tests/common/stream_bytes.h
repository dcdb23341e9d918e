// What an IStream holds from its position to its end, as bytes, for tests.
#pragma once

#include <string>

#include "platform/ole.h"

namespace vntest {

inline std::string ReadStreamToEnd(IStream* stream) {
  std::string bytes;
  char chunk[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) bytes.append(chunk, read);
  return bytes;
}

}  // namespace vntest
