// What loading the client loads: GMime and the libraries it pulls in come with the first mail
// object, not with the client, so that a program that reads no mail file (the store's start
// among them) never loads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"
#include "vnclient/mime_mail.h"
#include "vnclient/registration.h"

// After the system's headers: the ELF definitions reuse names the MAPI headers define.
#include <dlfcn.h>
#include <link.h>

namespace vnclient::testing {
namespace {

// The libraries the loaded object holding `address` names as its own dependencies.
std::vector<std::string> DependenciesOfObjectAt(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  link_map* map = nullptr;
  std::vector<std::string> needed;
  if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    const char* strings = nullptr;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry)
      if (entry->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(entry->d_un.d_ptr);
    for (const ElfW(Dyn)* entry = map->l_ld; strings && entry->d_tag != DT_NULL; ++entry)
      if (entry->d_tag == DT_NEEDED) needed.emplace_back(strings + entry->d_un.d_val);
  }
  if (handle != nullptr) dlclose(handle);
  return needed;
}

TEST(ClientLibrariesTest, GMimeIsLoadedWithTheFirstMailNotWithTheClient) {
  const std::vector<std::string> clientNeeds =
      DependenciesOfObjectAt(reinterpret_cast<const void*>(&RegisterClientClasses));
  ASSERT_FALSE(clientNeeds.empty()) << "the client's library and its dependencies were found";
  for (const std::string& library : clientNeeds)
    EXPECT_EQ(library.find("gmime"), std::string::npos) << library;

  CoInitializeEx(nullptr, 0);
  ASSERT_EQ(RegisterClientClasses(), S_OK);
  Ref<IMimeMail> mail;
  EXPECT_EQ(CoCreateInstance(CLSID_MimeMail, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMail,
                             reinterpret_cast<void**>(mail.put())),
            S_OK)
      << "the mail module was found beside the client";
  EXPECT_TRUE(mail);
  void* gmime = dlopen("libgmime-3.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(gmime, nullptr) << "the mail object came with GMime";
  if (gmime) dlclose(gmime);
  mail = Ref<IMimeMail>();
  CoUninitialize();
}

}  // namespace
}  // namespace vnclient::testing
