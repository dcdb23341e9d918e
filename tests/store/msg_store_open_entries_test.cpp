// The store's OpenEntry of what is no folder: an associated message by its ".ams" identifier
// (object type 69, read-only unless asked to write, through the store and through its
// folder), and a one-off message of a server item named by the desktop client's 44-byte
// item identifier, asked with the private message interface.
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "messages/associated_message.h"
#include "messages/message_object.h"
#include "messages/oneoff_message.h"
#include "state/global_options.h"
#include "store/msg_store_open_messages.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

// The desktop client's identifier of a server item: its byte count, the class code and the
// object id.
std::array<BYTE, kItemIdentifierBytes> ItemIdentifier(ULONG statedCount, uint16_t classCode, uint32_t objectId) {
  // Zero-filled first, so the bytes no field covers, such as 6 and 7 between the two-byte class
  // code and the object id at offset 8, are equal in every identifier made here. The stated count
  // is only written, never compared with the array's size, which lets a test make the two
  // disagree.
  std::array<BYTE, kItemIdentifierBytes> id{};
  std::memcpy(id.data(), &statedCount, sizeof statedCount);
  std::memcpy(id.data() + 4, &classCode, sizeof classCode);
  std::memcpy(id.data() + 8, &objectId, sizeof objectId);
  return id;
}

constexpr uint16_t kDocumentClass = 3;
constexpr uint32_t kEmployeeHandbook = 100;  // "Document-100" in "Policies"

// Adds to the server fixture one cached IPM subtree folder and helpers that make, read and
// re-address associated messages.
class OpenEntriesTest : public ServerMessageTest {
 protected:
  // The cached folder goes back before the base teardown, so this class holds no reference into
  // the store by then. A test that never called Subtree() has nothing to release.
  void TearDown() override {
    if (subtree_) static_cast<IVNMapiFolder*>(subtree_)->Release();
    subtree_ = nullptr;
    ServerMessageTest::TearDown();
  }
  // Opens the subtree on the first call and returns the same pointer afterwards without a further
  // reference, so callers must not release it. The expectation does not stop the test: after a
  // failed open the caller gets whatever OpenIpmSubtree left in the field.
  VNMAPIFolder* Subtree() {
    if (!subtree_) {
      EXPECT_EQ(logged_.Object()->OpenIpmSubtree(&subtree_), S_OK);
    }
    return subtree_;
  }
  // An associated message of the IPM subtree with a subject, saved; its identifier.
  std::array<BYTE, kEntryIdBytes> SavedAssociated(const char16_t* subject) {
    // Stays all zero if the message cannot be made or its identifier has another size; the path is
    // then empty, and the caller's check for ".ams" stops the test.
    std::array<BYTE, kEntryIdBytes> id{};
    LPMESSAGE message = nullptr;
    EXPECT_EQ(static_cast<IVNMapiFolder*>(Subtree())->CreateMessage(nullptr, MAPI_ASSOCIATED, &message), S_OK);
    if (!message) return id;
    SPropValue value{};
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<WCHAR*>(subject);
    EXPECT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    // Saved before the identifier is read, because MAPI lets a provider withhold PR_ENTRYID until
    // the first save.
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    SPropValue* entryId = Get(message, PR_ENTRYID);
    EXPECT_NE(entryId, nullptr);
    if (entryId && entryId->Value.bin.cb == kEntryIdBytes) std::memcpy(id.data(), entryId->Value.bin.lpb, kEntryIdBytes);
    MAPIFreeBuffer(entryId);
    message->Release();
    return id;
  }
  static std::u16string Subject(IMessage* message) {
    SPropValue* value = Get(message, PR_SUBJECT_W);
    // A property that cannot be read may come back as a PT_ERROR value, whose union holds no
    // string, so the type is checked before lpszW is used. The text is copied before the buffer is
    // freed.
    std::u16string text = value && PROP_TYPE(value->ulPropTag) == PT_UNICODE ? value->Value.lpszW : u"<none>";
    MAPIFreeBuffer(value);
    return text;
  }
  // Works on its own copy of the identifier. The whole path field is cleared first, so a shorter
  // path leaves no tail of the old one; the new path and its terminator must fit in
  // kObjectPathBytes.
  static std::array<BYTE, kEntryIdBytes> WithPath(std::array<BYTE, kEntryIdBytes> id, const char* path) {
    std::memset(id.data() + kEntryIdPathOffset, 0, kObjectPathBytes);
    std::strcpy(reinterpret_cast<char*>(id.data() + kEntryIdPathOffset), path);
    return id;
  }

  // Owned reference, released in TearDown.
  VNMAPIFolder* subtree_ = nullptr;
};

TEST_F(OpenEntriesTest, AnAssociatedMessageOpensWithItsOwnObjectType) {
  const auto id = SavedAssociated(u"Design view");
  const std::string path(reinterpret_cast<const char*>(id.data() + kEntryIdPathOffset));
  ASSERT_NE(path.find(".ams"), std::string::npos) << path;
  // The extra digit changes only the leading number: a path "3-0.ams" would become "93-0.ams",
  // which still parses but names no saved message.
  const auto otherNumber = WithPath(id, ("9" + path).c_str());
  const auto missingFolder = WithPath(id, "7-55-0.ams");

  struct Case {
    const char* what;
    const std::array<BYTE, kEntryIdBytes>* id;
    ULONG flags;
    HRESULT result;
    bool writable;
  };
  // The last two rows keep apart two kinds of absence: an unknown entry gives MAPI_E_NOT_FOUND, an
  // unknown folder E_NOINTERFACE.
  const Case cases[] = {
      {"read-only by default", &id, 0, S_OK, false},
      {"MAPI_MODIFY", &id, MAPI_MODIFY, S_OK, true},
      {"MAPI_BEST_ACCESS", &id, MAPI_BEST_ACCESS, S_OK, true},
      {"no such entry in its folder", &otherNumber, 0, MAPI_E_NOT_FOUND, false},
      {"its folder is missing", &missingFolder, 0, E_NOINTERFACE, false},
  };
  using Opener = std::function<HRESULT(const BYTE*, ULONG, ULONG*, LPUNKNOWN*)>;
  // Both openers share one signature, so the same rows run through each. They pass no interface,
  // which is why the loop has to query for IMessage itself.
  const std::pair<const char*, Opener> openers[] = {
      {"store",
       [this](const BYTE* bytes, ULONG flags, ULONG* type, LPUNKNOWN* object) {
         return logged_.store->OpenEntry(kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(bytes)),
                                         nullptr, flags, type, object);
       }},
      {"folder",
       [this](const BYTE* bytes, ULONG flags, ULONG* type, LPUNKNOWN* object) {
         return static_cast<IVNMapiFolder*>(Subtree())->OpenEntry(
             kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(bytes)), nullptr, flags, type, object);
       }},
  };
  for (const auto& [opener, open] : openers) {
    for (const Case& c : cases) {
      // The folder hands what is not below it to the store, which answers for both.
      if (std::string(opener) == "folder" && c.result == E_NOINTERFACE) continue;
      SCOPED_TRACE(std::string(opener) + ": " + c.what);
      ULONG type = 0;
      LPUNKNOWN object = nullptr;
      ASSERT_EQ(open(c.id->data(), c.flags, &type, &object), c.result);
      if (FAILED(c.result)) {
        EXPECT_EQ(object, nullptr);
        continue;
      }
      EXPECT_EQ(type, kObjectTypeAssociatedMessage);
      IMessage* message = nullptr;
      // The query adds a second reference to the one from OpenEntry, hence the two releases at the
      // end of the loop.
      ASSERT_EQ(object->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message)), S_OK);
      EXPECT_EQ(Subject(message), u"Design view");
      SPropValue value{};
      value.ulPropTag = PR_COMMENT_W;
      value.Value.lpszW = const_cast<WCHAR*>(u"changed");
      // Writing a property is the probe for access. The change is never saved, so the following
      // rows open the message as it was stored.
      EXPECT_EQ(message->SetProps(1, &value, nullptr), c.writable ? S_OK : E_ACCESSDENIED);
      message->Release();
      object->Release();
    }
  }
}

TEST_F(OpenEntriesTest, AnItemIdentifierOpensAOneOffMessageOfTheItem) {
  const auto handbook = ItemIdentifier(kItemIdentifierBytes, kDocumentClass, kEmployeeHandbook);
  ULONG type = 0;
  LPUNKNOWN object = nullptr;
  // The interface matters as much as the bytes: the next test passes this same identifier with
  // IID_IMessage and is refused.
  ASSERT_EQ(logged_.store->OpenEntry(kItemIdentifierBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(handbook.data())),
                                     &IID_IVNMapiMessage, 0, &type, &object),
            S_OK);
  EXPECT_EQ(type, static_cast<ULONG>(MAPI_MESSAGE));
  // GetProviderObject returns a counted reference, given back through common; oneOff is the same
  // object under another type and has no count of its own.
  VNMAPICommon* common = GetProviderObject(object);
  auto* oneOff = dynamic_cast<VNMAPIMessageOneOff*>(common);
  ASSERT_NE(oneOff, nullptr);
  // The identifier carried only class 3 and object id 100, so the container name and the
  // "Document-100" reference must have been looked up from the item.
  EXPECT_EQ(oneOff->GetContainerName(), u"Policies");
  EXPECT_EQ(oneOff->Descriptor().GetServerReference(), "Document-100");
  EXPECT_TRUE(oneOff->GetStateFlags() & kMsgOneOff);
  SPropValue* parent = Get(static_cast<IMessage*>(oneOff), PR_PARENT_DISPLAY_A);
  ASSERT_NE(parent, nullptr);
  // Guards the string comparison below: an error value in place of the property would hold no
  // lpszA.
  ASSERT_EQ(parent->ulPropTag, PR_PARENT_DISPLAY_A);
  EXPECT_STREQ(parent->Value.lpszA, "Policies");
  MAPIFreeBuffer(parent);
  common->Release();
  object->Release();
  // Status notices were off only while the message was made.
  EXPECT_EQ(CurrentOptions()->OptionWord3 & kOptions3StatusNoticesOff, 0u);
}

// Each row differs in one respect from the call that succeeds in the test above, so a refusal can
// be put down to that difference.
TEST_F(OpenEntriesTest, OnlyAnItemIdentifierAskedAsTheProviderMessageIsAOneOff) {
  const auto handbook = ItemIdentifier(kItemIdentifierBytes, kDocumentClass, kEmployeeHandbook);
  // The buffers are still 44 bytes long, but state 45 and 43.
  const auto overstated = ItemIdentifier(kItemIdentifierBytes + 1, kDocumentClass, kEmployeeHandbook);
  const auto understated = ItemIdentifier(kItemIdentifierBytes - 1, kDocumentClass, kEmployeeHandbook);
  // Well formed in every field, so only the lookup of the item can refuse it.
  const auto noSuchItem = ItemIdentifier(kItemIdentifierBytes, kDocumentClass, 99999);
  struct Case {
    const char* what;
    const BYTE* id;
    ULONG cb;
    const IID* iid;
  };
  const Case cases[] = {
      {"asked as IMessage", handbook.data(), kItemIdentifierBytes, &IID_IMessage},
      {"asked without an interface", handbook.data(), kItemIdentifierBytes, nullptr},
      {"a count above its size", overstated.data(), kItemIdentifierBytes, &IID_IVNMapiMessage},
      {"a count below its size", understated.data(), kItemIdentifierBytes, &IID_IVNMapiMessage},
      {"shorter than an item identifier", handbook.data(), kItemIdentifierBytes - 4, &IID_IVNMapiMessage},
      {"an item the server does not have", noSuchItem.data(), kItemIdentifierBytes, &IID_IVNMapiMessage},
  };
  for (const Case& c : cases) {
    // Starts at 99 so that the zero expected below proves that OpenEntry cleared it on refusal.
    ULONG type = 99;
    LPUNKNOWN object = nullptr;
    EXPECT_EQ(logged_.store->OpenEntry(c.cb, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(c.id)), c.iid, 0, &type,
                                       &object),
              E_NOINTERFACE)
        << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
    EXPECT_EQ(type, 0u) << c.what;
  }
  // The refused opens, too, must leave the option bit clear, since it would otherwise outlast the
  // call.
  EXPECT_EQ(CurrentOptions()->OptionWord3 & kOptions3StatusNoticesOff, 0u);
}

}  // namespace
}  // namespace vntest
