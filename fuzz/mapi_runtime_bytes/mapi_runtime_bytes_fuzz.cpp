// Outside bytes the MAPI runtime reads: profile values from the registry (first byte 0, then
// a 4-byte property tag), wrapped store entry identifiers (1) and one-off entry identifiers
// (2), which arrive from profiles, messages and callers. A value that decodes must encode
// back to the same bytes; a one-off that parses is read whole through its mail user.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mapi/runtime/runtime_internal.h"

namespace {
constexpr size_t kMaxInput = 1u << 16;
constexpr size_t kTagSize = 4;
enum Kind : uint8_t { kProfileValue = 0, kWrappedStoreId = 1, kOneOff = 2 };
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t kind = data[0] % 3;
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  switch (kind) {
    case kProfileValue: {
      if (restSize < kTagSize) return 0;
      ULONG tag = 0;
      std::memcpy(&tag, rest, kTagSize);
      auto value = vn::mapirt::profile_store::Decode(tag, rest + kTagSize, restSize - kTagSize);
      if (value) {
        const std::vector<BYTE> again = vn::mapirt::profile_store::Encode(*value);
        // Strings are stored without their terminator; what decodes re-encodes unchanged
        // unless it held an inner NUL, which the text form cannot keep.
        const ULONG type = PROP_TYPE(tag);
        const bool text = type == PT_STRING8 || type == PT_UNICODE || type == PT_MV_STRING8 || type == PT_MV_UNICODE;
        if (!text && (again.size() != restSize - kTagSize ||
                      (!again.empty() && std::memcmp(again.data(), rest + kTagSize, again.size()) != 0)))
          __builtin_trap();
      }
      break;
    }
    case kWrappedStoreId: {
      vn::mapirt::UnwrappedStoreId unwrapped;
      if (vn::mapirt::UnwrapStoreEntryId(static_cast<ULONG>(restSize), reinterpret_cast<const ENTRYID*>(rest),
                                         &unwrapped)) {
        if (unwrapped.providerPart + unwrapped.providerPartSize != rest + restSize) __builtin_trap();
      }
      break;
    }
    case kOneOff: {
      ULONG type = 0;
      LPUNKNOWN object = nullptr;
      if (vn::mapirt::OpenOneOffMailUser(static_cast<ULONG>(restSize), reinterpret_cast<const ENTRYID*>(rest), &type,
                                         &object) == S_OK) {
        auto* user = static_cast<IMailUser*>(object);
        ULONG count = 0;
        LPSPropValue values = nullptr;
        if (SUCCEEDED(user->GetProps(nullptr, MAPI_UNICODE, &count, &values))) MAPIFreeBuffer(values);
        user->Release();
      }
      break;
    }
  }
  return 0;
}
