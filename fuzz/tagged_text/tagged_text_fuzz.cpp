// A stored item's member lists and tagged text, as the server hands them over (each byte
// one UTF-16 unit, so seeds stay readable). What is read is written and read again: the
// same members with the same values come back, for both lists, and a single member's text
// reads within its capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "inbound/message_members.h"

namespace {

bool SameValue(const SPropValue& a, const SPropValue& b) {
  if (a.ulPropTag != b.ulPropTag) return false;
  switch (PROP_TYPE(a.ulPropTag)) {
    case PT_LONG: return a.Value.l == b.Value.l;
    case PT_BOOLEAN: return (a.Value.b != 0) == (b.Value.b != 0);
    case PT_UNICODE: return std::u16string(a.Value.lpszW) == std::u16string(b.Value.lpszW);
    case PT_BINARY:
      return a.Value.bin.cb == b.Value.bin.cb && std::memcmp(a.Value.bin.lpb, b.Value.bin.lpb, a.Value.bin.cb) == 0;
    default: return true;  // 8-bit texts pass the code page, times lose what ISO text drops
  }
}

// Each member's values as a new member's text, the list written and read back.
void RoundTrip(const VNInstancePropOuterPropList& list) {
  VNInstancePropOuterPropList written(list.GetTag());
  for (size_t i = 0; i < list.Count(); ++i) {
    const MAPIPropValues* values = list.At(i).Values();
    auto member = std::make_unique<VNInstancePropInnerPropCollection>();
    if (values) member->AppendPropsAsText(values->Count(), &(*values)[0]);
    if (FAILED(written.Append(std::move(member)))) return;
  }
  std::u16string text;
  if (written.WriteMembers(text) != S_OK) return;
  VNInstancePropOuterPropList again(list.GetTag());
  if (again.ParseMembers(text) != S_OK || again.Count() != list.Count()) abort();
  for (size_t i = 0; i < list.Count(); ++i) {
    const MAPIPropValues* before = list.At(i).Values();
    const MAPIPropValues* after = again.At(i).Values();
    if (!before || !after) continue;
    // Values without a value text come back as errors, and an empty binary not at all.
    ULONG b = 0, a = 0;
    for (; b < before->Count() && a < after->Count(); ++b) {
      const SPropValue& value = (*before)[b];
      if (PROP_TYPE(value.ulPropTag) == PT_ERROR) continue;
      if (PROP_TYPE(value.ulPropTag) == PT_BINARY && value.Value.bin.cb == 0) continue;
      if (!SameValue(value, (*after)[a++])) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text(data, data + size);
  for (ULONG tag : {kMemberListRecipients, kMemberListAttachments}) {
    VNInstancePropOuterPropList list(tag);
    if (list.ParseMembers(text) == S_OK) RoundTrip(list);
  }
  VNInstancePropInnerPropCollection member;
  if (member.ParseText(text) == S_OK && member.Values()->Count() > kMemberValueCapacity) abort();
  return 0;
}
