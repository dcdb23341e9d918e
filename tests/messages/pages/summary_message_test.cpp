// Summary and posted messages over the message tests' store: their flags, their missing
// attachment and recipient directories, and which opens of a body they build themselves.
#include <gtest/gtest.h>

#include "messages/pages/summary_message.h"
#include "tests/messages/message_fixture.h"

namespace {

using vntest::MessageTest;

template <typename Kind>
Kind* NewKind(VNMAPIFolder* folder) {
  auto* message = new Kind(folder);
  EXPECT_EQ(S_OK, message->CreateCacheEntry());
  return message;
}

TEST_F(MessageTest, SummaryAndPostedMessagesCarryTheirFlagsAndNoDirectories) {
  vntest::Held<VNMAPISummaryMessage> summary{NewKind<VNMAPISummaryMessage>(Folder())};
  vntest::Held<VNMAPIPostedMessage> posted{NewKind<VNMAPIPostedMessage>(Folder())};
  EXPECT_EQ(33u, summary->GetStateFlags() & 0xFF);
  EXPECT_EQ(16u, posted->GetStateFlags() & 0xFF);
  for (VNMAPISummaryMessage* message : {summary.p, static_cast<VNMAPISummaryMessage*>(posted.p)}) {
    MAPIDirectory* directory = reinterpret_cast<MAPIDirectory*>(1);
    EXPECT_EQ(STG_E_FILENOTFOUND, message->OpenAttachmentDirectory(0, &directory));
    EXPECT_EQ(nullptr, directory);
    directory = reinterpret_cast<MAPIDirectory*>(1);
    EXPECT_EQ(STG_E_FILENOTFOUND, message->OpenRecipientDirectory(0, &directory));
    EXPECT_EQ(nullptr, directory);
  }
  std::u16string note = u"left";
  EXPECT_EQ(S_OK, summary->AppendBodyNote(PR_HTML, &note));
  EXPECT_TRUE(note.empty());
}

TEST_F(MessageTest, BodiesAreBuiltFromTheServerItemNeverReadFromTheCache) {
  vntest::Held<VNMAPISummaryMessage> summary{NewKind<VNMAPISummaryMessage>(Folder())};
  // Without a server item there is nothing to build: the failure comes back for each body,
  // and no stored value stands in.
  for (ULONG tag : {PR_HTML, PR_BODY_W, PR_RTF_COMPRESSED, PROP_TAG(PT_STRING8, 0x1000)}) {
    IUnknown* stream = nullptr;
    const HRESULT hr = summary->BuildBodyStream(tag, &IID_IStream, &stream);
    EXPECT_TRUE(FAILED(hr)) << std::hex << tag;
    EXPECT_EQ(nullptr, stream);
  }
  // Other tags, and opens with MAPI_CREATE, take the message's own path.
  IUnknown* result = nullptr;
  EXPECT_EQ(kNotHandled, summary->BeforeOpenProperty(PR_SUBJECT_W, &IID_IStream, 0, 0, &result, nullptr));
  EXPECT_EQ(kNotHandled, summary->BeforeOpenProperty(PR_HTML, &IID_IStream, 0, MAPI_CREATE, &result, nullptr));
  EXPECT_TRUE(FAILED(summary->BeforeOpenProperty(PR_HTML, &IID_IStream, 0, 0, &result, nullptr)));
}

}  // namespace
