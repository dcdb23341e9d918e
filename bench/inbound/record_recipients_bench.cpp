// The "to" list of a record with 10,000 addresses made into recipient members with one-off
// entry identifiers (the runtime's support object), written as member text, and that text
// parsed back into members: each direction alone, and at a tenth of the size to show that
// both grow linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "inbound/message_members.h"
#include "inbound/message_members_addresses.h"
#include "platform/testing/mapi_runtime.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"

namespace {

constexpr const WCHAR* kToList = u"to";

// A record holding `count` address texts of the forms the server keeps.
class ToListRecord {
 public:
  explicit ToListRecord(int count) {
    ItemPropRecordEditor editor;
    editor.Open(nullptr, 0);
    RecordValueList* values = editor.AddSubEntry(editor.AddEntryByName(kToList), item_record::kSubEntryValues);
    for (int i = 0; i < count; ++i) {
      const std::u16string number(std::u16string(u"0000") + static_cast<char16_t>(u'0' + i % 10));
      std::u16string text;
      switch (i % 3) {
        case 0: text = u"\"Reader, No " + number + u"\" <reader" + number + u"@halvik.example>"; break;
        case 1: text = u"Zoë Ångström [zoe" + number + u"@halvik.example]"; break;
        default: text = u"plain" + number + u"@halvik.example"; break;
      }
      editor.AppendString(values, text.c_str());
    }
    editor.CommitTo(&block_);
  }
  ~ToListRecord() {
    if (block_) GlobalFree(block_);
  }
  ToListRecord(const ToListRecord&) = delete;
  ToListRecord& operator=(const ToListRecord&) = delete;
  const BYTE* Get() const { return block_; }

 private:
  BYTE* block_ = nullptr;
};

// MAPI and a support object for the whole run.
class Support {
 public:
  Support() {
    MAPIInitialize(nullptr);
    vnp::testing::NewProviderSupport(&support_);
  }
  ~Support() {
    if (support_) support_->Release();
    MAPIUninitialize();
  }
  IMAPISupport* Get() const { return support_; }

 private:
  IMAPISupport* support_ = nullptr;
};

Support& TheSupport() {
  static Support support;
  return support;
}

// The members' text as the upload writes it: straight into one text.
void WriteMemberText(const VNInstancePropOuterPropList& members, MemberTextWriter& written) {
  for (size_t i = 0; i < members.Count(); ++i) {
    const MAPIPropValues* values = members.At(i).Values();
    written.Append(values->Count(), &(*values)[0]);
  }
}

void BM_RecordAddressesToMemberText(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const ToListRecord record(count);
  IMAPISupport* const support = TheSupport().Get();  // MAPI started outside the timing
  for (auto _ : state) {
    VNInstancePropOuterPropList members(kMemberListRecipients);
    if (AddRecipientsFromRecord(support, record.Get(), kToList, MAPI_TO, members) != S_OK ||
        members.Count() != static_cast<size_t>(count) || !members.At(0).Find(PR_ENTRYID))
      state.SkipWithError("the addresses did not all become members with an entry identifier");
    MemberTextWriter written(kMemberListRecipients);
    WriteMemberText(members, written);
    benchmark::DoNotOptimize(written.Text().size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RecordAddressesToMemberText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MemberTextToRecipients(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const ToListRecord record(count);
  VNInstancePropOuterPropList members(kMemberListRecipients);
  AddRecipientsFromRecord(TheSupport().Get(), record.Get(), kToList, MAPI_TO, members);
  MemberTextWriter written(kMemberListRecipients);
  WriteMemberText(members, written);
  const std::u16string& text = written.Text();
  for (auto _ : state) {
    VNInstancePropOuterPropList read(kMemberListRecipients);
    if (read.ParseRecipients(text, TheSupport().Get()) != S_OK || read.Count() != static_cast<size_t>(count))
      state.SkipWithError("the text did not read back whole");
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * sizeof(char16_t)));
}
BENCHMARK(BM_MemberTextToRecipients)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
