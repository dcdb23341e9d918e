// The conversions the client's import objects were asked for in this process, in order.
#pragma once

#include <vector>

#include "vnclient/message_import.h"

namespace vntest {

inline std::vector<vnclient::sim::ImportCall> Converts() {
  std::vector<vnclient::sim::ImportCall> converts;
  for (const auto& call : vnclient::sim::MessageImportCalls())
    if (call.call == "Convert") converts.push_back(call);
  return converts;
}

}  // namespace vntest
