// The tagged text of member lists: a member's values as "<TAG>value</TAG>" elements (TAG the
// full tag in eight upper-case hexadecimal digits), a list as one "<member>...</member>\r\n"
// block per member, stored on the server item under the name of the list's Unicode tag. The
// upload writes it; the loader reads it back. Texts escape '&', '<' and '>' as "&amp;",
// "&lt;" and "&gt;", so that no value can close its element or its member and open others.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "inbound/item_prop_target.h"
#include "inbound/message_members.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "support/time_values.h"
#include "storekit/properties/prop_variants.h"
#include "storekit/properties/server_text.h"
#include "server/object_descriptor.h"
#include "vnclient/item.h"

namespace {

// Property ids that never go into a member text: the provider's raw recipient id, the
// entry identifier, attachment data and paths.
constexpr ULONG kPropIdRawRecipientId = 0x6616;
constexpr ULONG kPropIdEntryId = 0x0FFF;
constexpr ULONG kPropIdAttachData = 0x3701;
constexpr ULONG kPropIdAttachPathName = 0x3708;
constexpr ULONG kPropIdAttachLongPathName = 0x370D;
// A provider entry identifier has this size and is only valid in this store.
constexpr ULONG kProviderEntryIdBytes = 152;

// Left out when written and when read: a stored member never carries attachment data or a
// path for Outlook to open, nor an identifier only this store can resolve.
bool IsLeftOut(ULONG tag, ULONG binaryBytes) {
  const ULONG id = PROP_ID(tag);
  if (PROP_TYPE(tag) == PT_ERROR || id == 0 || id == kPropIdRawRecipientId) return true;
  if (id == kPropIdEntryId && PROP_TYPE(tag) == PT_BINARY && binaryBytes == kProviderEntryIdBytes) return true;
  return id == kPropIdAttachData || id == kPropIdAttachPathName || id == kPropIdAttachLongPathName;
}

bool IsLeftOut(const SPropValue& value) {
  return IsLeftOut(value.ulPropTag, PROP_TYPE(value.ulPropTag) == PT_BINARY ? value.Value.bin.cb : 0);
}

// The escapes of a value text.
struct TextEscape {
  char16_t character;
  std::u16string_view escaped;
};
constexpr TextEscape kTextEscapes[] = {{u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}};

// The characters the escapes stand for, searched for at once.
constexpr std::u16string_view kEscapedCharacters = u"&<>";

// Runs without a character to escape are copied whole: a long value costs one copy.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t special = std::min(text.find_first_of(kEscapedCharacters, at), text.size());
    out.append(text.substr(at, special - at));
    if (special == text.size()) break;
    for (const TextEscape& escape : kTextEscapes)
      if (text[special] == escape.character) out += escape.escaped;
    at = special + 1;
  }
}

// The escapes undone; an '&' that begins none of them stays as it is.
std::u16string Unescaped(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t amp = std::min(text.find(u'&', i), text.size());
    out.append(text.substr(i, amp - i));
    if (amp == text.size()) break;
    i = amp;
    bool undone = false;
    for (const TextEscape& escape : kTextEscapes) {
      if (text.substr(i, escape.escaped.size()) != escape.escaped) continue;
      out.push_back(escape.character);
      i += escape.escaped.size();
      undone = true;
      break;
    }
    if (!undone) out.push_back(text[i++]);
  }
  return out;
}

constexpr char16_t kUpperHexDigits[] = u"0123456789ABCDEF";
// "<TAG></TAG>" and the longest value text of a number or a time.
constexpr size_t kElementMarkupChars = 19;
constexpr size_t kShortValueChars = 24;
constexpr int kHexDigitsOfTag = 8;

// The tag in eight upper-case hexadecimal digits ("%08X").
void AppendTagDigits(std::u16string& out, ULONG tag) {
  for (int shift = (kHexDigitsOfTag - 1) * 4; shift >= 0; shift -= 4) out.push_back(kUpperHexDigits[(tag >> shift) & 0xF]);
}

void AppendAscii(std::u16string& out, const char* text) {
  for (const char* at = text; *at; ++at) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*at)));
}

// The value text of one element; empty for the types that have none.
void AppendValueText(std::u16string& out, const SPropValue& value) {
  char buffer[64] = {};
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_LONG:
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value.Value.l));
      AppendAscii(out, buffer);
      break;
    case PT_BOOLEAN:
      out.push_back(value.Value.b ? u'1' : u'0');
      break;
    case PT_STRING8:
      if (value.Value.lpszA) AppendEscaped(out, WideOfAnsi(value.Value.lpszA));
      break;
    case PT_UNICODE:
      if (value.Value.lpszW) AppendEscaped(out, value.Value.lpszW);
      break;
    case PT_SYSTIME: {
      VnsupGMT2 time;
      if (FileTimeToSystemTime(&value.Value.ft, &time.gmt)) out += time.FormatISO();
      break;
    }
    case PT_BINARY:
      // Two upper-case hexadecimal digits a byte ("%02X").
      for (ULONG i = 0; i < value.Value.bin.cb && value.Value.bin.lpb; ++i) {
        out.push_back(kUpperHexDigits[value.Value.bin.lpb[i] >> 4]);
        out.push_back(kUpperHexDigits[value.Value.bin.lpb[i] & 0xF]);
      }
      break;
    default:
      break;
  }
}

// A tag text read as strtoul reads a hexadecimal number (leading blanks, a sign and "0x"
// accepted, reading stops at the first character that is no hexadecimal digit, a number too
// large for 64 bits saturates), read in place: no narrowed copy per element.
ULONG TagOfText(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  auto digit = [&](size_t i) -> int {
    if (i >= text.size()) return -1;
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  if (at + 1 < text.size() && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X') && digit(at + 2) >= 0)
    at += 2;
  uint64_t number = 0;
  bool saturated = false;
  for (int d = digit(at); d >= 0; d = digit(++at)) {
    if (number > (UINT64_MAX >> 4)) saturated = true;
    number = (number << 4) | static_cast<uint64_t>(d);
  }
  if (saturated) return static_cast<ULONG>(UINT64_MAX);
  return static_cast<ULONG>(negative ? 0 - number : number);
}

// The ASCII characters of a text that holds digits; any other character becomes '?', which
// no digit reader takes (as the code page's narrowing leaves it no digit either).
std::string NarrowDigits(std::u16string_view text) {
  std::string narrow(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] < 0x80) narrow[i] = static_cast<char>(text[i]);
  return narrow;
}

}  // namespace

// ---- Member ----------------------------------------------------------------------------------

namespace {

// The characters the values' elements take, about: room reserved at once, so that the text
// does not grow piece by piece.
size_t ElementsLength(ULONG count, const SPropValue* values) {
  size_t length = 0;
  for (ULONG i = 0; i < count && values; ++i) {
    length += kElementMarkupChars + kShortValueChars;
    if (PROP_TYPE(values[i].ulPropTag) == PT_BINARY) length += 2 * static_cast<size_t>(values[i].Value.bin.cb);
    if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE && values[i].Value.lpszW)
      length += std::char_traits<char16_t>::length(values[i].Value.lpszW);
  }
  return length;
}

void AppendElements(std::u16string& out, ULONG count, const SPropValue* values) {
  for (ULONG i = 0; i < count && values; ++i) {
    const SPropValue& value = values[i];
    if (IsLeftOut(value)) continue;
    out.push_back(u'<');
    AppendTagDigits(out, value.ulPropTag);
    out.push_back(u'>');
    AppendValueText(out, value);
    out += u"</";
    AppendTagDigits(out, value.ulPropTag);
    out.push_back(u'>');
  }
}

}  // namespace

HRESULT VNInstancePropInnerPropCollection::AppendPropsAsText(ULONG count, const SPropValue* values) {
  text_.reserve(text_.size() + ElementsLength(count, values));
  AppendElements(text_, count, values);
  return S_OK;
}

HRESULT VNInstancePropInnerPropCollection::ParseText(const std::u16string& text) {
  // Every element ends with an end tag: their number bounds the values (one more for an
  // entry identifier a recipient may be given).
  ULONG endTags = 0;
  for (size_t at = text.find(u"</"); at != std::u16string::npos && endTags < kMemberValueCapacity;
       at = text.find(u"</", at + 2))
    ++endTags;
  const HRESULT made = Restart(endTags + 1);
  if (FAILED(made)) return made;
  size_t cursor = 0;
  std::u16string endTag;  // reused: no allocation per element
  while (cursor < text.size()) {
    const size_t open = text.find(u'<', cursor);
    if (open == std::u16string::npos) break;
    const size_t openEnd = text.find(u'>', open + 1);
    if (openEnd == std::u16string::npos) return E_UNEXPECTED;
    const std::u16string_view startTag = std::u16string_view(text).substr(open + 1, openEnd - open - 1);
    // The value runs to this element's own end tag, spelled exactly as the start tag.
    endTag.assign(u"</");
    endTag.append(startTag);
    endTag.push_back(u'>');
    const size_t close = text.find(endTag, openEnd + 1);
    if (close == std::u16string::npos) return E_UNEXPECTED;
    const std::u16string valueText = Unescaped(std::u16string_view(text).substr(openEnd + 1, close - openEnd - 1));
    cursor = close + endTag.size();

    const ULONG tag = TagOfText(startTag);
    // A value that cannot be added (the member is full, a text that does not convert) is
    // dropped; reading goes on. So is one the writer never writes (two hex digits a byte).
    if (values_->Count() >= values_->Capacity()) continue;
    if (IsLeftOut(tag, static_cast<ULONG>(valueText.size() / 2))) continue;
    switch (PROP_TYPE(tag)) {
      case PT_LONG:
      case PT_BOOLEAN: {
        const LONG number = static_cast<LONG>(std::strtol(NarrowDigits(valueText).c_str(), nullptr, 10));
        values_->AddNumber(tag, PROP_TYPE(tag) == PT_BOOLEAN ? (number != 0 ? 1 : 0) : number);
        break;
      }
      case PT_STRING8:
        values_->AddStringA(tag, AnsiOfWide(valueText).c_str());
        break;
      case PT_UNICODE: {
        std::u16string decoded;
        values_->AddStringW(tag, DecodeEscapedText(valueText.c_str(), decoded) ? decoded.c_str() : valueText.c_str());
        break;
      }
      case PT_SYSTIME: {
        VnsupGMT3 time;
        FILETIME filetime{};
        if (time.ParseISO(valueText.c_str()) == 1 && SystemTimeToFileTime(&time.gmt, &filetime))
          values_->AddFileTime(tag, filetime);
        else
          values_->AddErrorValue(tag);
        break;
      }
      case PT_BINARY:
        // Two hexadecimal digits a byte, decoded from the text in place; other texts are no value.
        if (std::vector<BYTE> bytes; !valueText.empty() && DecodeHexText(valueText.c_str(), bytes))
          values_->AddBinary(tag, bytes.data(), static_cast<ULONG>(bytes.size()));
        break;
      default:
        values_->AddErrorValue(tag);
        break;
    }
  }
  return S_OK;
}

// ---- List --------------------------------------------------------------------------------------

HRESULT VNInstancePropOuterPropList::WriteMembers(std::u16string& out) const {
  if (members_.empty()) return S_FALSE;
  size_t length = out.size();
  for (const auto& member : members_)
    if (member) length += std::char_traits<char16_t>::length(kMemberOpen) + member->GetText().size() +
                          std::char_traits<char16_t>::length(kMemberEnd);
  out.reserve(length);
  for (const auto& member : members_) {
    if (!member) continue;
    out += kMemberOpen;
    out += member->GetText();
    out += kMemberEnd;
  }
  return S_OK;
}

HRESULT VNInstancePropOuterPropList::ParseMembers(const std::u16string& text) {
  const std::u16string_view open = kMemberOpen;
  const std::u16string_view close = kMemberClose;
  bool any = false;
  size_t cursor = 0;
  while (cursor < text.size()) {
    const size_t start = text.find(open, cursor);
    if (start == std::u16string::npos) break;
    const size_t end = text.find(close, start + open.size());
    if (end == std::u16string::npos) return E_FAIL;
    any = true;
    auto member = std::unique_ptr<VNInstancePropInnerPropCollection>(new (std::nothrow)
                                                                         VNInstancePropInnerPropCollection());
    if (!member) return E_OUTOFMEMORY;
    const std::u16string body = text.substr(start + open.size(), end - start - open.size());
    cursor = end + close.size();
    // A member that does not read is passed over; those around it stay.
    if (member->ParseText(body) != S_OK) continue;
    // An attachment is kept only as data, an embedded message or an OLE object: never one
    // that refers Outlook to a file elsewhere.
    const SPropValue* method = tag_ == kMemberListAttachments ? member->Find(PR_ATTACH_METHOD) : nullptr;
    if (method && method->Value.l != ATTACH_BY_VALUE && method->Value.l != ATTACH_EMBEDDED_MSG &&
        method->Value.l != ATTACH_OLE)
      continue;
    const HRESULT kept = Append(std::move(member));
    if (FAILED(kept)) return kept;
  }
  return any ? S_OK : S_FALSE;
}

HRESULT VNInstancePropOuterPropList::ParseRecipients(const std::u16string& text, LPMAPISUP support) {
  const HRESULT parsed = ParseMembers(text);
  if (parsed != S_OK) return parsed;
  for (auto& member : members_) {
    const MAPIPropValues* values = member ? member->Values() : nullptr;
    if (!values || values->Count() == 0 || !support) continue;
    bool hasEntryId = false;
    for (ULONG i = 0; i < values->Count(); ++i) hasEntryId |= PROP_ID((*values)[i].ulPropTag) == PROP_ID(PR_ENTRYID);
    if (hasEntryId) continue;
    ULONG size = 0;
    LPENTRYID entryId = nullptr;
    HRESULT made = E_FAIL;
    const SPropValue* name = member->Find(PR_DISPLAY_NAME_W);
    const SPropValue* address = member->Find(PR_EMAIL_ADDRESS_W);
    const SPropValue* type = member->Find(PR_ADDRTYPE_W);
    if (name && address && type)
      made = support->CreateOneOff(reinterpret_cast<LPTSTR>(name->Value.lpszW),
                                   reinterpret_cast<LPTSTR>(type->Value.lpszW),
                                   reinterpret_cast<LPTSTR>(address->Value.lpszW), MAPI_UNICODE, &size, &entryId);
    if (FAILED(made)) {
      name = member->Find(PR_DISPLAY_NAME_A);
      address = member->Find(PR_EMAIL_ADDRESS_A);
      type = member->Find(PR_ADDRTYPE_A);
      if (name && address && type)
        made = support->CreateOneOff(reinterpret_cast<LPTSTR>(name->Value.lpszA),
                                     reinterpret_cast<LPTSTR>(type->Value.lpszA),
                                     reinterpret_cast<LPTSTR>(address->Value.lpszA), 0, &size, &entryId);
    }
    if (FAILED(made) || !entryId) continue;
    SPropValue id{};
    id.ulPropTag = PR_ENTRYID;
    id.Value.bin = {size, reinterpret_cast<BYTE*>(entryId)};
    member->AddValue(id);
    MAPIFreeBuffer(entryId);
  }
  return S_OK;
}

namespace {

// A list's member text stored as the text value named after the list's Unicode tag.
HRESULT SaveMemberText(ItemPropTarget& target, ULONG unicodeTag, const std::u16string& members) {
  OwnedBstr nameText(ServerPropNameOfTag(unicodeTag).c_str());
  OwnedBstr text(members.c_str());
  if (!nameText.Get() || !text.Get()) return E_OUTOFMEMORY;
  return target.SetProp(nameText.Get(), static_cast<LONG>(kServerKindString), text.AsVariant());
}

}  // namespace

HRESULT VNInstancePropOuterPropList::SaveToItem(IItemObj* item) const {
  if (!item) return E_INVALIDARG;
  // A target without a record writes straight onto the item.
  ItemPropTarget target(item);
  return SaveToTarget(target);
}

HRESULT VNInstancePropOuterPropList::SaveToTarget(ItemPropTarget& target) const {
  std::u16string members;
  const HRESULT made = WriteMembers(members);
  if (made != S_OK) return made;
  return SaveMemberText(target, UnicodeTag(), members);
}

// ---- Writer ------------------------------------------------------------------------------------

void MemberTextWriter::Append(ULONG count, const SPropValue* values) {
  const std::u16string_view open = kMemberOpen;
  const std::u16string_view end = kMemberEnd;
  const size_t needed = text_.size() + open.size() + ElementsLength(count, values) + end.size();
  // Doubling when the reserve runs out: growing by each member's size would copy the text
  // once per member.
  if (needed > text_.capacity()) text_.reserve(std::max(needed, 2 * text_.capacity()));
  text_ += open;
  AppendElements(text_, count, values);
  text_ += end;
  ++count_;
}

HRESULT MemberTextWriter::SaveToItem(IItemObj* item) const {
  if (!item) return E_INVALIDARG;
  ItemPropTarget target(item);
  return SaveToTarget(target);
}

HRESULT MemberTextWriter::SaveToTarget(ItemPropTarget& target) const {
  if (count_ == 0) return S_FALSE;
  return SaveMemberText(target, UnicodeTag(), text_);
}
