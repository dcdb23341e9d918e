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

// The texts of a record list, each read within its value's length.
HRESULT ReadRecordTexts(const BYTE* record, const WCHAR* listName, std::vector<std::u16string>& texts) {
  auto editor = ItemPropRecord::OpenEditor(record);
  if (!editor) return E_FAIL;
  RecordValueList* list = editor->FindSubEntry(editor->FindEntryByName(listName), item_record::kSubEntryValues);
  if (!list) return E_FAIL;
  if (list->empty()) return kItemRecordNoMoreItems;
  for (const RecordValue& value : *list) {
    if (texts.size() == kMaxRecordRecipients) break;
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

}  // namespace

const WCHAR* AddressTypeOf(std::u16string_view address) {
  if (Contains(address, u"@")) return kAddressTypeSmtp;
  if (Contains(address, u"/CN=") || Contains(address, u"/cn=")) return kAddressTypeExchange;
  if (Contains(address, u"http://") || Contains(address, u"https://")) return kAddressTypeServer;
  return nullptr;
}

void CleanDisplayName(std::u16string& name) {
  while (!name.empty() && name.back() == u' ') name.pop_back();
  if (name.empty()) return;
  if (name.front() == u'"') {
    name.erase(0, 1);
    if (!name.empty() && name.back() == u'"') name.pop_back();
  }
  std::erase(name, u'\\');
}

ParsedAddress ParseAddressText(std::u16string_view text) {
  ParsedAddress parsed;
  size_t split = text.find(u'[');
  if (split == std::u16string_view::npos) split = text.find(u'<');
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
      if (std::u16string_view(type) == kAddressTypeSmtp) parsed.name = std::u16string(text.substr(0, text.find(u'@')));
    }
  }
  CleanDisplayName(parsed.name);
  if (hasAddress) {
    size_t end = addressPart.rfind(u']');
    if (end == std::u16string_view::npos) end = addressPart.rfind(u'>');
    parsed.address = std::u16string(addressPart.substr(0, end));
    const WCHAR* type = AddressTypeOf(parsed.address);
    parsed.type = type ? type : u"";
    parsed.searchKey = parsed.type + u":" + parsed.address;
  }
  if (parsed.name.empty() && !parsed.address.empty() && _wcsicmp(parsed.type.c_str(), kAddressTypeSmtp) == 0)
    parsed.name = parsed.address;
  return parsed;
}

HRESULT AddRecipientsFromRecord(LPMAPISUP support, const BYTE* record, const WCHAR* listName, LONG recipientType,
                                VNInstancePropOuterPropList& list) {
  std::vector<std::u16string> texts;
  HRESULT hr = ReadRecordTexts(record, listName, texts);
  if (FAILED(hr)) return hr;
  for (const std::u16string& text : texts) {
    const ParsedAddress parsed = ParseAddressText(text);
    ULONG entryIdSize = 0;
    LPENTRYID entryId = nullptr;
    if (support &&
        FAILED(support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(parsed.name.c_str())),
                                     reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(parsed.type.c_str())),
                                     reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(parsed.address.c_str())),
                                     MAPI_UNICODE, &entryIdSize, &entryId)))
      continue;  // an address that makes no one-off identifier is passed over
    SPropValue row[7] = {};
    ULONG count = 0;
    row[count].ulPropTag = PR_ROWID;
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
      row[count++].Value.bin = {static_cast<ULONG>(parsed.searchKey.size() * sizeof(WCHAR)),
                                reinterpret_cast<BYTE*>(const_cast<WCHAR*>(parsed.searchKey.data()))};
    }
    auto member = std::unique_ptr<VNInstancePropInnerPropCollection>(new (std::nothrow)
                                                                         VNInstancePropInnerPropCollection());
    hr = member ? member->SetProps(count, row, CP_ACP) : E_OUTOFMEMORY;
    if (entryId) MAPIFreeBuffer(entryId);
    if (SUCCEEDED(hr)) hr = list.Append(std::move(member));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
