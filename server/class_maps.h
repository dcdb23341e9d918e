// VnxClassMaps: the server's custom classes as the folder loader reads them and hands them
// to the reply scanner: a narrow class name, its class code and its base class code (0 when
// it has none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VnxClassMap {
  std::string name;
  uint16_t classCode = 0;
  uint16_t baseCode = 0;
};

using VnxClassMaps = std::vector<VnxClassMap>;
