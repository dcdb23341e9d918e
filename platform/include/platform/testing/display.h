// The display the GDI subset draws for: size, colour depth and pixels per inch.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp::testing {

struct DisplaySettings {
  int width = 1920;
  int height = 1080;
  int bitsPerPixel = 32;  // 16, 24 or 32
  int logPixelsX = 96;
  int logPixelsY = 96;
};

// Device contexts made afterwards see the new settings. False for unsupported values.
bool SetDisplaySettings(const DisplaySettings& settings);
DisplaySettings GetDisplaySettings();

}  // namespace vnp::testing
