// The store's way into Outlook's object model: the held Application, the Application of the
// registering thread, and the parts of "outlook://" addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ole.h"
#include "platform/win32/kernel/threads.h"
#include "state/lib_control_data.h"
#include "store/outlook_app_link.h"
#include "tests/store/test_objects.h"

namespace {

using vntest::CountedDispatch;

TEST(UrlPathPartTest, OnlyPartsWithASlashAreEncoded) {
  struct Case {
    const char16_t* part;
    const char16_t* appended;
  };
  for (const Case& c : {Case{u"Sales/Marketing", u"Sales%2FMarketing/"}, Case{u"Q1 Reports", u"Q1 Reports/"},
                        Case{u"a/b~c_d.e-f", u"a%2Fb~c_d.e-f/"}, Case{u"Zürich/Nord", u"Z%C3%BCrich%2FNord/"},
                        Case{u"", u"/"}}) {
    std::u16string url = u"outlook://";
    AppendUrlPathPart(url, c.part);
    EXPECT_EQ(url, std::u16string(u"outlook://") + c.appended);
  }
}

TEST(OutlookAppLinkTest, HeldApplicationServesItsOwnerThreadOnly) {
  OutlookAppLink link(GetCurrentThreadId());
  CountedDispatch held;
  EXPECT_EQ(link.SetOutlookApplication(&held), S_OK);
  EXPECT_EQ(held.references.load(), 2u);
  IDispatch* application = nullptr;
  ASSERT_EQ(link.GetApplication(&application), S_OK);
  EXPECT_EQ(application, &held);
  application->Release();

  // Another thread gets the Application registered for it, never the held one.
  CountedDispatch registered;
  IDispatch* elsewhere = nullptr;
  std::thread other([&] {
    RegisterApplication(&registered);
    link.GetApplication(&elsewhere);
    if (elsewhere) elsewhere->Release();
    RegisterApplication(nullptr);
  });
  other.join();
  EXPECT_EQ(elsewhere, &registered);
  EXPECT_EQ(registered.references.load(), 1u);

  EXPECT_EQ(link.SetOutlookApplication(nullptr), S_FALSE);
  EXPECT_EQ(held.references.load(), 1u);
}

}  // namespace
