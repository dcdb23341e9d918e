// The attachments of a benchmark body's cid images, answered from memory: "imageNNN.png@01D0"
// is attachment NNN, so that only the work on the body's text is measured.
#pragma once

#include <string>
#include <string_view>

#include "upload/upload_image_markup.h"

namespace vnbench {

inline constexpr int kImages = 100;

class TableAttachments final : public UploadImageAttachments {
 public:
  ULONG Count() override { return kImages; }
  HRESULT UploadObjectPicture(ULONG, std::string*, std::u16string*) override { return E_NOTIMPL; }
  HRESULT FindForImage(std::string_view contentId, ULONG* index, std::string* uploadName,
                       std::u16string* name) override {
    const ULONG number = static_cast<ULONG>(std::stoul(std::string(contentId.substr(5, 3))));
    *index = number;
    *uploadName = "Attach-" + std::to_string(number) + "_image" + std::to_string(number) + ".png";
    *name = u"image.png";
    return S_OK;
  }
};

}  // namespace vnbench
