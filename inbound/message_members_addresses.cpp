/*
 * Turns the address texts stored in an item record into recipient members. AddRecipientsFromRecord
 * drives the work: ReadRecordTexts takes the texts of one named list out of the record,
 * ParseWithOneOff splits each through ParseAddressText and asks the support object for a one-off
 * entry identifier, and the pieces become the values of a new member. Nothing is kept between
 * calls but the caller's list, whose length supplies the next row id.
 */
#include "inbound/message_members_addresses.h"

#include <memory>
#include <new>
#include <vector>

#include "inbound/message_members.h"
#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"

namespace {

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// Only a to z change, whatever the locale, so a search key does not depend on the machine's
// language settings.
WCHAR UpperAscii(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// `part` is lower-case ASCII.
bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  // The sum on the left avoids the unsigned wrap that subtracting the sizes would give when the
  // text is shorter than the part.
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && UpperAscii(text[at + i]) == UpperAscii(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

// The first of the two characters that stands outside double quotes (a '\' escaping the
// character after it); npos when there is none.
size_t FindOutsideQuotes(std::u16string_view text, WCHAR wanted) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The skip applies outside quotes too. A quote that is never closed hides the rest of the
    // text.
    if (text[i] == u'\\') {
      ++i;
    } else if (text[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == wanted) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

HRESULT ReadRecordTexts(const BYTE* record, const WCHAR* listName, std::vector<std::u16string>& texts) {
  auto editor = ItemPropRecord::OpenEditor(record);
  if (!editor) return E_FAIL;
  RecordValueList* list = editor->FindSubEntry(editor->FindEntryByName(listName), item_record::kSubEntryValues);
  if (!list) return E_FAIL;
  if (list->empty()) return kItemRecordNoMoreItems;
  texts.reserve(list->size());
  for (const RecordValue& value : *list) {
    // A negative length counts as no text, and an odd last byte is dropped: 7 bytes give 3 units.
    const size_t units = value.Length() > 0 ? static_cast<size_t>(value.Length()) / sizeof(WCHAR) : 0;
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
      const WCHAR unit = item_record::ReadU16(value.Bytes() + i * sizeof(WCHAR));
      if (unit == 0) break;
      text.push_back(unit);
    }
    texts.push_back(std::move(text));
  }
  return S_OK;
}

const WCHAR* AddressTypeOf(std::u16string_view address) {
  if (Contains(address, u"@")) return kAddressTypeSmtp;
  if (ContainsNoCase(address, u"/cn=")) return kAddressTypeExchange;
  if (Contains(address, u"http://") || Contains(address, u"https://")) return kAddressTypeServer;
  return nullptr;
}

void CleanDisplayName(std::u16string& name) {
  while (!name.empty() && name.back() == u' ') name.pop_back();
  if (name.empty()) return;
  // Trailing blanks are gone by now, so a closing quote is the last character. The outer quotes go
  // before the escapes are undone, which keeps escaped quotes inside the name.
  if (name.front() == u'"') {
    name.erase(0, 1);
    if (!name.empty() && name.back() == u'"') name.pop_back();
  }
  std::u16string kept;
  kept.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'\\' && ++i == name.size()) break;
    kept.push_back(name[i]);
  }
  name = std::move(kept);
}

ParsedAddress ParseAddressText(std::u16string_view text) {
  ParsedAddress parsed;
  // A '[' outside quotes wins over '<' wherever it stands. "Ann <a@b>" has none, so it splits at
  // '<' into "Ann " and "a@b>".
  size_t split = FindOutsideQuotes(text, u'[');
  if (split == std::u16string_view::npos) split = FindOutsideQuotes(text, u'<');
  std::u16string_view addressPart;
  bool hasAddress = false;
  if (split != std::u16string_view::npos) {
    parsed.name = std::u16string(text.substr(0, split));
    addressPart = text.substr(split + 1);
    hasAddress = true;
  } else if (!text.empty()) {
    parsed.name = std::u16string(text);
    if (const WCHAR* type = AddressTypeOf(text)) {
      addressPart = text;
      hasAddress = true;
      // A bare "sales@b" is named "sales" while its address stays whole; a bare address of another
      // type is its own name.
      if (std::u16string_view(type) == kAddressTypeSmtp) parsed.name = std::u16string(text.substr(0, text.find(u'@')));
    }
  }
  CleanDisplayName(parsed.name);
  if (hasAddress) {
    // Without a closing bracket the end is npos and substr takes all that is left, which also
    // serves a bare address.
    size_t end = addressPart.rfind(u']');
    if (end == std::u16string_view::npos) end = addressPart.rfind(u'>');
    parsed.address = std::u16string(addressPart.substr(0, end));
    const WCHAR* type = AddressTypeOf(parsed.address);
    parsed.type = type ? type : u"";
    // "a@b" gives "SMTP:A@B"; an address of no known type gives a key that starts with ':'. The
    // key is therefore empty only when the text had no address part.
    parsed.searchKey = parsed.type + u":" + parsed.address;
    for (WCHAR& c : parsed.searchKey) c = UpperAscii(c);
  }
  // "<a@b>" has nothing before the bracket, so the address stands in as the name.
  if (parsed.name.empty() && !parsed.address.empty() && _wcsicmp(parsed.type.c_str(), kAddressTypeSmtp) == 0)
    parsed.name = parsed.address;
  return parsed;
}

HRESULT ParseWithOneOff(std::u16string_view text, LPMAPISUP support, OneOffRecipient& recipient) {
  recipient.parsed = ParseAddressText(text);
  if (!support) return S_OK;
  const ParsedAddress& p = recipient.parsed;
  return support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(p.name.c_str())),
                               reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(p.type.c_str())),
                               reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(p.address.c_str())), MAPI_UNICODE,
                               &recipient.entryIdBytes, &recipient.entryId);
}

HRESULT AddRecipientsFromRecord(LPMAPISUP support, const BYTE* record, const WCHAR* listName, LONG recipientType,
                                VNInstancePropOuterPropList& list) {
  std::vector<std::u16string> texts;
  HRESULT hr = ReadRecordTexts(record, listName, texts);
  if (FAILED(hr)) return hr;
  for (const std::u16string& text : texts) {
    OneOffRecipient recipient;
    if (FAILED(ParseWithOneOff(text, support, recipient))) continue;  // no one-off identifier: passed over
    const ParsedAddress& parsed = recipient.parsed;
    const ULONG entryIdSize = recipient.entryIdBytes;
    const LPENTRYID entryId = recipient.entryId;
    SPropValue row[7] = {};
    ULONG count = 0;
    row[count].ulPropTag = PR_ROWID;
    // The id is the list's present length: a second call on a list of 2 starts at 2, and a text
    // passed over leaves no gap.
    row[count++].Value.l = static_cast<LONG>(list.Count());
    row[count].ulPropTag = PR_RECIPIENT_TYPE;
    row[count++].Value.l = recipientType;
    row[count].ulPropTag = PR_DISPLAY_NAME_W;
    row[count++].Value.lpszW = const_cast<WCHAR*>(parsed.name.c_str());
    row[count].ulPropTag = PR_EMAIL_ADDRESS_W;
    row[count++].Value.lpszW = const_cast<WCHAR*>(parsed.address.c_str());
    row[count].ulPropTag = PR_ADDRTYPE_W;
    row[count++].Value.lpszW = const_cast<WCHAR*>(parsed.type.c_str());
    if (entryId) {
      row[count].ulPropTag = PR_ENTRYID;
      row[count++].Value.bin = {entryIdSize, reinterpret_cast<BYTE*>(entryId)};
    }
    if (!parsed.searchKey.empty()) {
      row[count].ulPropTag = PR_SEARCH_KEY;
      // The size is in bytes without an ending zero: the 8 characters of "SMTP:A@B" give 16.
      row[count++].Value.bin = {static_cast<ULONG>(parsed.searchKey.size() * sizeof(WCHAR)),
                                reinterpret_cast<BYTE*>(const_cast<WCHAR*>(parsed.searchKey.data()))};
    }
    auto member = std::unique_ptr<VNInstancePropInnerPropCollection>(new (std::nothrow)
                                                                         VNInstancePropInnerPropCollection());
    // The row only points into the recipient's texts and identifier, so SetProps must copy them
    // before the recipient goes out of scope at the end of this round.
    hr = member ? member->SetProps(count, row, CP_ACP) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = list.Append(std::move(member));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
