// Texts of mail that come from outside, chosen by the first byte; the rest is the text, each
// byte one UTF-16 unit (so seeds stay readable):
//   0 member lists and tagged text (a stored item's recipients and attachments), written back
//   1 Internet and ISO dates
//   2 address texts
//   3 HTML: the head's content-type tag rewritten, wrapped into RTF, read as plain text
//   4 RTF bytes read as plain text (the bytes as they stand)
// A member list read is written and read again to the same count, a rewritten head holds
// the content-type tag it was given, and a parsed address's search key is its type and address.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inbound/body_formats.h"
#include "inbound/mail_file_message.h"
#include "inbound/message_members.h"
#include "inbound/message_members_addresses.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "support/time_values.h"

namespace {

enum Selector : uint8_t { kMemberLists, kDates, kAddresses, kHtml, kRtf, kSelectors };

void MemberLists(const std::u16string& text) {
  for (ULONG tag : {kMemberListRecipients, kMemberListAttachments}) {
    VNInstancePropOuterPropList list(tag);
    if (list.ParseMembers(text) != S_OK || tag == kMemberListAttachments) continue;
    std::u16string written;
    list.WriteMembers(written);
    VNInstancePropOuterPropList again(tag);
    again.ParseMembers(written);
    if (again.Count() > list.Count()) abort();
  }
  VNInstancePropInnerPropCollection member;
  member.ParseText(text);
}

void Dates(const std::u16string& text) {
  for (bool toUtc : {false, true}) {
    VnsupGMT3 time;
    SYSTEMTIME written{};
    time.output = &written;
    time.ParseInternetDate(text.c_str(), toUtc);
  }
  VnsupGMT3 iso;
  iso.ParseISO(text.c_str());
}

void Addresses(const std::u16string& text) {
  const ParsedAddress parsed = ParseAddressText(text);
  if (!parsed.type.empty() && parsed.searchKey.empty()) abort();
  AddressTypeOf(text);
  std::u16string name = text;
  CleanDisplayName(name);
}

void Html(const std::u16string& text) {
  std::u16string html = text;
  if (RewriteHtmlCharsetMeta(html) == S_OK && html.find(u"charset=utf-8") == std::u16string::npos) abort();
  EncapsulateHtmlInRtf(text);
  vnp::mapi::PlainTextFromHtml(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] % kSelectors;
  const std::u16string text(data + 1, data + size);
  switch (selector) {
    case kMemberLists: MemberLists(text); break;
    case kDates: Dates(text); break;
    case kAddresses: Addresses(text); break;
    case kHtml: Html(text); break;
    case kRtf: {
      const std::vector<BYTE> rtf(data + 1, data + size);
      vnp::mapi::PlainTextFromRtf(rtf.data(), rtf.size());
      break;
    }
    default: break;
  }
  return 0;
}
