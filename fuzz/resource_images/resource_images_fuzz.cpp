// Resource bytes come from module files: every reader must refuse damage without reading
// past the resource.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/user/dialog_template.h"
#include "win32/gdi/dib_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of exactly the resource's size, so that a read past it is caught.
  std::vector<BYTE> resource(data + 1, data + size);
  const BYTE* bytes = resource.empty() ? nullptr : resource.data();
  switch (data[0] % 4) {
    case 0:
      vnp::ParseDialogTemplate(bytes, resource.size());
      break;
    case 1: {
      vnp::DecodedImage image;
      vnp::DecodePackedDib(bytes, resource.size(), false, &image);
      break;
    }
    case 2: {
      vnp::DecodedImage image;
      vnp::DecodePackedDib(bytes, resource.size(), true, &image);
      break;
    }
    default:
      vnp::ParseIconGroup(bytes, resource.size());
      break;
  }
  return 0;
}
