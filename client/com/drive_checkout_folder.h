// The drive's web check-out folder "(Extracciones de la web)": a path "<folder>\<handle>\<file>"
// that names a document of the server by its handle and file name checks the document out
// (locked for the user, unless the user holds the lock already) and puts its content there,
// as the drive does when the document is opened from it. Another user's lock, an unknown
// handle or another file name leaves the folder as it is.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/host_configuration.h"
#include "vnclient/network_drive.h"

namespace vnclient::com {

inline constexpr const char16_t* kWebCheckoutFolder = u"(Extracciones de la web)";

class DriveCheckoutFolder final : public vnhost::MappedContentServer {
 public:
  // hostRoot: the host folder the drive's letter stands for.
  explicit DriveCheckoutFolder(std::string hostRoot) : hostRoot_(std::move(hostRoot)) {}

  void Prepare(std::u16string_view path) override;
  std::vector<drive::Checkout> Checkouts() const;

 private:
  void CheckOut(const std::u16string& handle, const std::u16string& fileName);

  const std::string hostRoot_;
  mutable std::mutex lock_;
  std::vector<drive::Checkout> checkouts_;
};

}  // namespace vnclient::com
