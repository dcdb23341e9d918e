#include <gtest/gtest.h>

#include <vector>

#include "ole/picture_files.h"

namespace {

TEST(PictureFiles, RowsArePaddedToWholeWords) {
  const struct {
    LONG width;
    WORD bits;
    ULONGLONG bytes;
  } cases[] = {{1, 24, 4}, {4, 24, 12}, {5, 24, 16}, {1, 1, 4}, {33, 1, 8}, {3, 32, 12}};
  for (const auto& c : cases) EXPECT_EQ(vnp::DibRowBytes(c.width, c.bits), c.bytes) << c.width << "x" << c.bits;
}

TEST(PictureFiles, BmpHeadersDescribeTheRowsThatFollow) {
  const std::vector<BYTE> rows = {1, 2, 3, 0, 4, 5, 6, 0};  // 1x2, bottom row first
  std::vector<BYTE> file;
  ASSERT_TRUE(vnp::EncodeBmpFile(1, 2, rows, &file));
  ASSERT_EQ(file.size(), 54u + 8u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(file[2], 62);   // bfSize
  EXPECT_EQ(file[10], 54);  // bfOffBits
  EXPECT_EQ(file[14], 40);  // biSize
  EXPECT_EQ(file[22], 2);   // biHeight, positive
  EXPECT_EQ(file[28], 24);  // biBitCount
  EXPECT_EQ(file[34], 8);   // biSizeImage
  EXPECT_EQ(std::vector<BYTE>(file.begin() + 54, file.end()), rows);

  EXPECT_FALSE(vnp::EncodeBmpFile(2, 2, rows, &file));  // rows too short for the image
  EXPECT_FALSE(vnp::EncodeBmpFile(0, 2, rows, &file));
  EXPECT_FALSE(vnp::EncodeBmpFile(70000, 70000, rows, &file));
}

TEST(PictureFiles, IcoMaskMarksWhitePixelsTransparent) {
  // 2x1 icon: colour rows 32-bit; the mask's first pixel white (transparent), second black.
  const std::vector<BYTE> colour = {10, 20, 30, 255, 40, 50, 60, 255};
  const std::vector<BYTE> mask = {255, 255, 255, 0, 0, 0, 0, 0};
  std::vector<BYTE> file;
  ASSERT_TRUE(vnp::EncodeIcoFile(2, 1, colour, mask, &file));
  ASSERT_EQ(file.size(), 6u + 16u + 40u + 8u + 4u);
  EXPECT_EQ(file[2], 1);   // type: icon
  EXPECT_EQ(file[4], 1);   // one image
  EXPECT_EQ(file[6], 2);   // width
  EXPECT_EQ(file[7], 1);   // height
  EXPECT_EQ(file[12], 32); // bit count
  EXPECT_EQ(file[18], 22); // image offset
  EXPECT_EQ(file[22 + 8], 2);  // the image header's height counts the mask too
  EXPECT_EQ(file[22 + 40], 10);
  EXPECT_EQ(file[22 + 48], 0x80);  // mask row: first pixel set
  EXPECT_FALSE(vnp::EncodeIcoFile(300, 1, colour, mask, &file));
}

}  // namespace
