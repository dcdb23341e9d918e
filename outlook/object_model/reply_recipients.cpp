/*
 * Carries the reply-to list of one message over to another. AddReplyRecipients reads the packed
 * entry list, ParseEntries cuts it into one byte string per entry, SplitNames cuts the display
 * names, and the two are joined by position into address rows for a single ModifyRecipients call.
 * The rows only point into the local vectors, so those must stay unchanged until that call
 * returns.
 */
#include "object_model/reply_recipients.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "object_model/mapi_entry.h"

namespace vnoutlook {
namespace {

// FLATENTRYLIST: the entry count, the byte size of the entries, then each entry as its byte
// count and bytes, starting on a 4-byte boundary.
constexpr size_t kListHeaderBytes = 8;
constexpr size_t kEntryCountBytes = 4;
constexpr size_t kEntryAlignment = 4;
constexpr const char16_t* kNameSeparator = u"; ";
constexpr ULONG kRecipientValues = 3;

// Does no bounds check itself, so the caller must know that four bytes remain at the position.
ULONG ReadCount(const Bytes& bytes, size_t at) {
  ULONG value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The entries of the list, every count checked against the bytes there are.
bool ParseEntries(const Bytes& list, std::vector<Bytes>* entries) {
  if (list.size() < kListHeaderBytes) return false;
  const ULONG count = ReadCount(list, 0);
  // The stated size must match exactly, so a list with bytes left over is refused as well as a
  // short one.
  if (ReadCount(list, kEntryCountBytes) != list.size() - kListHeaderBytes) return false;
  size_t at = kListHeaderBytes;
  for (ULONG i = 0; i < count; ++i) {
    if (list.size() - at < kEntryCountBytes) return false;
    const size_t size = ReadCount(list, at);
    at += kEntryCountBytes;
    if (list.size() - at < size) return false;
    entries->emplace_back(list.begin() + static_cast<std::ptrdiff_t>(at),
                          list.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    // Rounds up to the next multiple of four: an entry of 5 bytes starting at 12 ends at 17, and
    // the next count is read at 20.
    at = (at + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
  }
  return true;
}

// "A; B" gives two names and an empty text gives none, while a separator at the end adds an empty
// last name.
std::vector<std::u16string> SplitNames(const std::u16string& names) {
  std::vector<std::u16string> parts;
  const size_t separator = std::char_traits<char16_t>::length(kNameSeparator);
  size_t at = 0;
  while (!names.empty()) {
    const size_t end = names.find(kNameSeparator, at);
    parts.push_back(names.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
    if (end == std::u16string::npos) break;
    at = end + separator;
  }
  return parts;
}

}  // namespace

HRESULT AddReplyRecipients(IMessage* original, IMessage* reply) {
  Bytes list;
  HRESULT hr = BinaryProperty(original, PR_REPLY_RECIPIENT_ENTRIES, &list);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  std::vector<Bytes> entries;
  if (!ParseEntries(list, &entries)) return MAPI_E_CORRUPT_DATA;
  if (entries.empty()) return S_OK;
  // Names go with entries only when there is one for each.
  std::vector<std::u16string> names = SplitNames(TextProperty(original, PR_REPLY_RECIPIENT_NAMES_W));
  // With three entries and two names, all three go unnamed rather than risk a wrong pairing.
  if (names.size() != entries.size()) names.assign(entries.size(), std::u16string());
  std::vector<BYTE> buffer(CbNewADRLIST(entries.size()));
  auto* recipients = reinterpret_cast<ADRLIST*>(buffer.data());
  recipients->cEntries = static_cast<ULONG>(entries.size());
  // Sized once before the loop, so the row pointers stored below stay valid.
  std::vector<std::array<SPropValue, kRecipientValues>> rows(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ULONG n = 0;
    rows[i][n].ulPropTag = PR_RECIPIENT_TYPE;
    rows[i][n++].Value.l = MAPI_TO;
    rows[i][n].ulPropTag = PR_ENTRYID;
    rows[i][n].Value.bin.cb = static_cast<ULONG>(entries[i].size());
    rows[i][n++].Value.bin.lpb = entries[i].data();
    if (!names[i].empty()) {
      rows[i][n].ulPropTag = PR_DISPLAY_NAME_W;
      rows[i][n++].Value.lpszW = names[i].data();
    }
    recipients->aEntries[i].cValues = n;
    recipients->aEntries[i].rgPropVals = rows[i].data();
  }
  return reply->ModifyRecipients(MODRECIP_ADD, recipients);
}

}  // namespace vnoutlook
