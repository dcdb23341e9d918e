// A document's dates as its rows answer them when its item data was loaded from its record's
// times: each date column is the file time the trip through the OLE date and back gives (or
// the missing error where the trip gives none), also for times the date cannot hold to the
// tick, before its zero, at its zero and past its range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "folders/server_item_row_record.h"
#include "messages/message_item_data.h"
#include "messages/message_rule_subject.h"
#include "server/message_descriptor.h"
#include "server/object_handles.h"
#include "storekit/properties/last_error.h"
#include "support/time_values.h"

namespace {

// A message of no folder that its item data's rules ask: a plain document of the sample's
// class, stored nowhere.
class DatesSubject final : public MessageRuleSubject, public VNDescriptorOwner {
 public:
  VNObjectDescriptorMessage& Descriptor() override { return descriptor_; }
  VNDescriptorOwner* DescriptorOwner() override { return this; }
  ULONG GetStateFlags() const override { return flags_; }
  void AddStateFlags(ULONG flags) override { flags_ |= flags; }
  int GetFamily() const override { return descriptor_.GetFamily(); }
  int GetFolderKind() const override { return -1; }
  VNMAPIFolder* GetFolder() const override { return nullptr; }
  VNFolderStore* GetFolderStore() const override { return nullptr; }
  HRESULT GetServerObject(IServerObject** server) override {
    if (server) *server = nullptr;
    return E_FAIL;
  }
  const WCHAR* GetParentHandleW() override { return u""; }
  VNMAPIMessage* OpenedMessage() override { return nullptr; }

  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNDescriptorOwner* GetParentOwner() override { return nullptr; }
  VNDescriptorStore* GetDescriptorStore() override { return nullptr; }
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return flags_; }
  void AddOwnerFlags(ULONG flags) override { flags_ |= flags; }

  MessageItemData& Data() { return data_; }

 private:
  VNObjectDescriptorMessage descriptor_;
  ULONG flags_ = 0;
  MAPILastError lastError_;
  MessageItemData data_{this, nullptr};
};

FILETIME DatesFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms, ULONG extra) {
  SYSTEMTIME system{year, month, 0, day, hour, minute, second, ms};
  FILETIME time{};
  EXPECT_TRUE(SystemTimeToFileTime(&system, &time));
  const uint64_t ticks = ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) + extra;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The column as the date's trip gives it: the file time, or the missing error (also for the
// file time's zero, which no value holds).
std::string TripColumn(ULONG tag, const FILETIME& time) {
  const DATE date = FileTimeToOleDate(time);
  FILETIME tripped{};
  if (date == 0 || !OleDateToFileTime(date, &tripped)) return "missing";
  if (tripped.dwLowDateTime == 0 && tripped.dwHighDateTime == 0) return "missing";
  return std::to_string(tripped.dwHighDateTime) + ":" + std::to_string(tripped.dwLowDateTime) + " " +
         std::to_string(tag);
}

std::string DateColumn(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) == PT_ERROR) return value.Value.err == MAPI_E_NOT_FOUND ? "missing" : "error";
  if (PROP_TYPE(value.ulPropTag) != PT_SYSTIME) return "type " + std::to_string(PROP_TYPE(value.ulPropTag));
  return std::to_string(value.Value.ft.dwHighDateTime) + ":" + std::to_string(value.Value.ft.dwLowDateTime) + " " +
         std::to_string(value.ulPropTag);
}

TEST(MessageItemDates, ADocumentsDateColumnsAreTheTripThroughTheDate) {
  std::vector<FILETIME> times = {FILETIME{1, 0}, FILETIME{9'999'999, 0}, FILETIME{10'000'000, 0},
                                 FILETIME{0xFFFFFFFF, 0x7FFFFFFF}, FILETIME{0xFFFFFFFF, 0xFFFFFFFF}};
  for (ULONG extra : {0UL, 1UL, 4'999'999UL, 5'000'000UL, 9'999'999UL}) {
    for (WORD ms : {0, 499, 500, 999}) {
      times.push_back(DatesFileTime(1601, 1, 1, 0, 0, 0, ms, extra));
      times.push_back(DatesFileTime(1899, 12, 29, 23, 59, 59, ms, extra));
      times.push_back(DatesFileTime(1899, 12, 29, 6, 0, 0, ms, extra));
      times.push_back(DatesFileTime(1899, 12, 30, 0, 0, 0, ms, extra));
      times.push_back(DatesFileTime(1899, 12, 30, 0, 0, 1, ms, extra));
      times.push_back(DatesFileTime(2024, 2, 29, 12, 34, 56, ms, extra));
      times.push_back(DatesFileTime(9999, 12, 31, 23, 59, 59, ms, extra));
      times.push_back(DatesFileTime(10000, 1, 1, 0, 0, 0, ms, extra));
    }
  }
  const SizedSPropTagArray(3, columns) = {3, {PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME}};
  const FILETIME plain = DatesFileTime(2024, 5, 6, 18, 30, 0, 0, 0);
  for (size_t i = 0; i < times.size(); ++i) {
    // Each odd time as the creation time beside a plain modification time, and the other way.
    for (bool oddCreation : {true, false}) {
      const FILETIME created = oddCreation ? times[i] : plain;
      const FILETIME modified = oddCreation ? plain : times[i];
      SCOPED_TRACE(testing::Message() << "time " << i << (oddCreation ? " created" : " modified") << " "
                                      << std::hex << times[i].dwHighDateTime << ":" << times[i].dwLowDateTime);
      DatesSubject subject;
      ASSERT_EQ(subject.Descriptor().InitFromDocumentRecord(nullptr, kTypeDocument, 4711, "Document", u"Report",
                                                            u"report.docx", "IPM.Document.docx"),
                S_OK);
      ServerItemRowRecord read;
      read.base = kTypeDocument;
      read.classCode = kTypeDocument;
      read.objectId = 4711;
      read.plainDates = true;
      read.created = created;
      read.modified = modified;
      read.contentSize = 100;
      ASSERT_EQ(subject.Data().LoadFromDocumentRecord(read, u"Aurelia Quenby"), S_OK);
      ULONG count = 0;
      LPSPropValue values = nullptr;
      const HRESULT answer = subject.Data().ComputeColumns(
          *reinterpret_cast<const SPropTagArray*>(&columns), true, &count, &values);
      ASSERT_TRUE(answer == S_OK || answer == MAPI_W_ERRORS_RETURNED);
      ASSERT_EQ(count, 3u);
      // A creation time that makes no date is the modification time's, as the item's dates
      // go; the submit time is the creation date's.
      const FILETIME creationSource = FileTimeToOleDate(created) != 0 ? created : modified;
      EXPECT_EQ(DateColumn(values[0]), TripColumn(PR_CLIENT_SUBMIT_TIME, creationSource));
      EXPECT_EQ(DateColumn(values[1]), TripColumn(PR_CREATION_TIME, creationSource));
      EXPECT_EQ(DateColumn(values[2]), TripColumn(PR_LAST_MODIFICATION_TIME, modified));
      MAPIFreeBuffer(values);
    }
  }
}

}  // namespace
