// The outside programs that check our file formats (msgconvert, olefile, the npm readers,
// pandoc, PIL). ./run test installs them all and sets VN_REQUIRE_OUTSIDE_READERS, so there a
// missing one fails the test that needs it: a check that silently skips in CI cannot catch
// anything. A developer's build without them skips those tests and runs the rest.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vntest {

// The npm readers' folder ./run test installs (VN_NODE_MODULES); empty when it is not set.
inline std::string NodeModules() {
  const char* folder = std::getenv("VN_NODE_MODULES");
  return folder != nullptr ? folder : "";
}

inline bool OutsideReadersRequired() {
  const char* required = std::getenv("VN_REQUIRE_OUTSIDE_READERS");
  return required != nullptr && std::strcmp(required, "1") == 0;
}

// For a check inside a longer test: whether to run it. A missing reader where the readers are
// required is a failure; the rest of the test goes on either way.
inline bool OutsideReaderPresent(bool present, const char* what) {
  if (!present && OutsideReadersRequired()) ADD_FAILURE() << what << " is missing";
  return present;
}

}  // namespace vntest

// Ends the calling test (or fixture set-up) when an outside reader is missing: a failure where
// the readers are required, a skip elsewhere. Usable only where GTEST_SKIP is.
#define VN_REQUIRE_OUTSIDE_READER(present, what)                      \
  do {                                                               \
    if (!(present)) {                                                \
      if (::vntest::OutsideReadersRequired()) FAIL() << (what);      \
      GTEST_SKIP() << (what);                                        \
    }                                                                \
  } while (0)
