// A BMP picture read by an outside reader (PIL, from the Debian package python3-pil): its
// format, mode, size and the colours of some pixels, as one line of text, so that tests
// compare what another program sees in the bytes the system wrote.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vntest {

struct OutsideBmpReading {
  bool readerMissing = false;  // python3 or PIL is not installed: nothing was read
  int exitStatus = 0;
  // "<format> <mode> <width> <height>" and "(r, g, b)" of each pixel asked for, blank-separated.
  std::string description;
};

inline OutsideBmpReading ReadBmpWithPil(const std::string& bytes, const std::vector<std::pair<int, int>>& pixels) {
  OutsideBmpReading reading;
  if (access("/usr/bin/python3", X_OK) != 0) {
    reading.readerMissing = true;
    return reading;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "vnbmp-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    reading.exitStatus = -1;
    return reading;
  }
  const std::string file = folder + "/picture.bmp";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string script =
      "import sys\n"
      "try:\n"
      "    from PIL import Image\n"
      "except ImportError:\n"
      "    print('NO-PIL'); sys.exit(0)\n"
      "image = Image.open(sys.argv[1]); image.load()\n"
      "print(image.format, image.mode, image.size[0], image.size[1]";
  for (const auto& [x, y] : pixels) script += ", image.getpixel((" + std::to_string(x) + ", " + std::to_string(y) + "))";
  script += ")\n";
  std::ofstream(folder + "/check.py") << script;
  FILE* pipe = popen(("/usr/bin/python3 " + folder + "/check.py " + file + " 2>&1").c_str(), "r");
  if (pipe) {
    char chunk[256];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) reading.description.append(chunk, got);
    reading.exitStatus = pclose(pipe);
  } else {
    reading.exitStatus = -1;
  }
  std::filesystem::remove_all(folder);
  reading.readerMissing = reading.description.find("NO-PIL") != std::string::npos;
  return reading;
}

}  // namespace vntest
