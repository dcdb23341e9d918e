// STATSTG records of elements, for Stat and for the element enumerator.
#pragma once

#include <string>
#include <vector>

#include "platform/ole/storage_interfaces.h"
#include "storage/element_tree.h"

namespace vn::storage {

// A STATSTG without its name, and the name to hand out with it.
struct ElementStat {
  STATSTG stat{};
  std::u16string name;
};

ElementStat DescribeElement(const Node& node, DWORD mode);
// Copies into out; the name (unless STATFLAG_NONAME) is allocated with CoTaskMemAlloc.
HRESULT HandOutStat(const ElementStat& element, DWORD stat_flag, STATSTG* out);

// IEnumSTATSTG over a storage's children as they were when EnumElements was called, in
// the order of the directory's sibling tree.
HRESULT CreateElementEnumerator(std::vector<ElementStat> elements, IEnumSTATSTG** out);

}  // namespace vn::storage
