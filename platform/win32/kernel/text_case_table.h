// The simple case mappings of the non-ASCII characters, sorted by source character.
#pragma once

#include <cstddef>

namespace vnp {

struct CaseMapping {
  char16_t from;
  char16_t to;
};

extern const CaseMapping kUpperCaseMappings[];
extern const size_t kUpperCaseMappingCount;
extern const CaseMapping kLowerCaseMappings[];
extern const size_t kLowerCaseMappingCount;

}  // namespace vnp
