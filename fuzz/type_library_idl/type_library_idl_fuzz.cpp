// Interface descriptions as a library's "TYPELIB" resource holds them: any bytes either
// parse within the bounds or are refused with a line; what parses is consistent (every
// class names a known interface, retval only last and by reference).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "atl/idl_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnp::atl::IdlLibrary library;
  vnp::atl::IdlError error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vnp::atl::ParseIdl(text, &library, &error)) {
    if (error.message.empty()) abort();
    return 0;
  }
  for (const vnp::atl::IdlInterface& interface : library.interfaces) {
    if (interface.methods.size() > vnp::atl::kIdlMaxMethods) abort();
    for (const vnp::atl::IdlMethod& method : interface.methods) {
      if (method.parameters.size() > vnp::atl::kIdlMaxParameters) abort();
      for (size_t i = 0; i < method.parameters.size(); ++i) {
        const vnp::atl::IdlParameter& parameter = method.parameters[i];
        if (parameter.retval && (i + 1 != method.parameters.size() || !parameter.byReference)) abort();
      }
    }
  }
  for (const vnp::atl::IdlCoclass& coclass : library.coclasses) {
    for (const std::string& name : coclass.interfaces) {
      bool known = false;
      for (const vnp::atl::IdlInterface& interface : library.interfaces) known = known || interface.name == name;
      if (!known) abort();
    }
  }
  return 0;
}
