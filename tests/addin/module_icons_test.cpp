// The module's icon resources, the ribbon's pictures: each found by its name without regard
// to case, in the system's icon size and in its small size, each its own picture.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/ole.h"

namespace {

constexpr char16_t kIconModule[] = u"VNOLAddin.dll";
constexpr int kIconSize = 32;
constexpr int kSmallSize = 16;
constexpr const char16_t* kIconNames[] = {u"VIEWPROP.ICO", u"CHECKOUT.ICO", u"ROUTEDOC.ICO", u"PSTTOVN.ICO",
                                          u"VNTOLFS.ICO",  u"HELP.ICO",     u"ABOUT.ICO"};

std::u16string LowerCase(std::u16string text) {
  for (char16_t& c : text) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  return text;
}

// The icon's width and its colour pixels along its second row.
struct IconPicture {
  int width = 0;
  std::vector<COLORREF> row;
};

IconPicture ReadIcon(HICON icon) {
  IconPicture picture;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return picture;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  picture.width = bitmap.bmWidth;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, info.hbmColor);
  for (int x = 0; x < bitmap.bmWidth; ++x) picture.row.push_back(GetPixel(dc, x, 1));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return picture;
}

class ModuleIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(kIconModule);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(ModuleIconsTest, EachRibbonIconLoadsByItsNameInBothSizes) {
  std::set<std::vector<COLORREF>> pictures;
  for (const char16_t* name : kIconNames) {
    const std::u16string lower = LowerCase(name);
    SCOPED_TRACE(std::string(lower.begin(), lower.end()));
    HICON shared = LoadIconW(module_, name);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ReadIcon(shared).width, kIconSize);
    // The ribbon asks with the file's own name, in lower case.
    auto small = static_cast<HICON>(
        LoadImageW(module_, lower.c_str(), IMAGE_ICON, kSmallSize, kSmallSize, LR_DEFAULTCOLOR));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(ReadIcon(small).width, kSmallSize);
    DestroyIcon(small);
    pictures.insert(ReadIcon(shared).row);
  }
  EXPECT_EQ(pictures.size(), std::size(kIconNames)) << "every name has a picture of its own";
}

// Only the seven names are icons; the images' numbers are not, and the names are the
// module's own.
TEST_F(ModuleIconsTest, OtherNamesAndModulesFindNoIcon) {
  struct Case {
    const char* what;
    HMODULE module;
    LPCWSTR name;
  };
  const Case cases[] = {
      {"the refresh button's picture is Office's", module_, u"REFRESH.ICO"},
      {"a name without its extension", module_, u"HELP"},
      {"an image's number", module_, MAKEINTRESOURCEW(101)},
      {"another module", GetModuleHandleW(nullptr), u"HELP.ICO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(LoadIconW(c.module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  }
}

}  // namespace
