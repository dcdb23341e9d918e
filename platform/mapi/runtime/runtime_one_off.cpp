// One-off entry identifiers (recipients in no address book) and the read-only mail user
// MAPI opens for one (shared with the directory's users): flags, the one-off UID, version 0, a flag word, then the display
// name, address type and address, each terminated, as UTF-16 or 8-bit text.
#include "mapi/runtime/runtime_internal.h"

#include <cstring>
#include <new>

namespace vn::mapirt {

namespace {

// The strings begin at byte 24, so an identifier with fewer bytes than that has no complete fixed
// part and ParseOneOff refuses it.
constexpr size_t kVersionOffset = kEntryIdHeaderSize;                  // 20
constexpr size_t kFlagWordOffset = kVersionOffset + sizeof(USHORT);    // 22
constexpr size_t kStringsOffset = kFlagWordOffset + sizeof(USHORT);    // 24
constexpr USHORT kOneOffVersion = 0;

// The decoded form of a one-off identifier. The strings are wide here whichever width the
// identifier used, and richInfo is the inverse of the stored no-rich-info bit.
struct OneOff {
  WideString displayName;
  WideString addressType;
  WideString address;
  bool richInfo = true;
};

// Appends one terminated string of the chosen width.
void AppendText(std::vector<BYTE>* out, LPCVOID text, bool unicode) {
  // A null text is written as an empty string, so its terminator still holds the field's place and
  // the fields after it stay in order.
  if (unicode) {
    const auto* wide = static_cast<const WCHAR*>(text);
    // The length is in code units, so "AB" adds four bytes and then two zero bytes.
    const size_t chars = text == nullptr ? 0 : wcslen(wide);
    const auto* bytes = reinterpret_cast<const BYTE*>(wide);
    if (chars != 0) out->insert(out->end(), bytes, bytes + chars * sizeof(WCHAR));
    out->push_back(0);
    out->push_back(0);
  } else {
    const auto* narrow = static_cast<const char*>(text);
    const size_t chars = text == nullptr ? 0 : std::strlen(narrow);
    out->insert(out->end(), narrow, narrow + chars);
    out->push_back(0);
  }
}

// Reads one terminated string at *offset, inside size bytes.
bool ReadText(const BYTE* bytes, size_t size, bool unicode, size_t* offset, WideString* text) {
  text->clear();
  if (unicode) {
    // A unit is read only when both of its bytes lie inside size: with size 30 and offset 24 the
    // units at 24, 26 and 28 are tried. Running out before a zero unit means the string is not
    // terminated, and the identifier is refused.
    for (size_t at = *offset; at + 1 < size; at += 2) {
      // Putting the unit together byte by byte, low byte first, needs no alignment of the caller's
      // buffer.
      const char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
      if (c == 0) {
        *offset = at + 2;
        return true;
      }
      text->push_back(c);
    }
    return false;
  }
  // The subtraction cannot wrap: the offset starts at 24 in a block of at least 24 bytes and moves
  // just past a terminator found inside the block. With no bytes left memchr finds nothing and the
  // read fails.
  const void* end = std::memchr(bytes + *offset, 0, size - *offset);
  if (end == nullptr) return false;
  const size_t length = static_cast<const BYTE*>(end) - (bytes + *offset);
  std::string narrow(reinterpret_cast<const char*>(bytes + *offset), length);
  // A length of -1 makes the count include the terminator, so the buffer below has room for it and
  // the assign can stop at it. When the conversion gives nothing the text stays empty, but the
  // offset still moves on to the next field.
  const int chars = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
  if (chars > 0) {
    std::vector<WCHAR> wide(static_cast<size_t>(chars));
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), chars);
    text->assign(wide.data());
  }
  *offset += length + 1;
  return true;
}

// On false the strings read before the failure stay in *oneOff, so a caller must not use it then.
// Bytes after the third terminator are not looked at.
bool ParseOneOff(ULONG cb, const ENTRYID* entryId, OneOff* oneOff) {
  MAPIUID uid;
  // The size test has to pass before the version and flag words are read, since they reach up to
  // byte 23.
  if (!ProviderUidOf(cb, entryId, &uid) || !IsEqualMAPIUID(&uid, &MAPI_ONE_OFF_UID) || cb < kStringsOffset)
    return false;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(entryId);
  const USHORT version = static_cast<USHORT>(bytes[kVersionOffset] | (bytes[kVersionOffset + 1] << 8));
  if (version != kOneOffVersion) return false;
  const USHORT flags = static_cast<USHORT>(bytes[kFlagWordOffset] | (bytes[kFlagWordOffset + 1] << 8));
  const bool unicode = (flags & MAPI_ONE_OFF_UNICODE) != 0;
  oneOff->richInfo = (flags & MAPI_ONE_OFF_NO_RICH_INFO) == 0;
  size_t offset = kStringsOffset;
  // The order is that of the stored fields: each call leaves the offset at the start of the next
  // string, and the first failure ends the chain.
  return ReadText(bytes, cb, unicode, &offset, &oneOff->displayName) &&
         ReadText(bytes, cb, unicode, &offset, &oneOff->addressType) &&
         ReadText(bytes, cb, unicode, &offset, &oneOff->address);
}

}  // namespace

// The identifier is built in a vector, because its length is known only after the strings are
// added, and then copied into one MAPI block that the caller frees with MAPIFreeBuffer.
// ParseOneOff reads the same layout back.
HRESULT CreateOneOffEntryId(LPCVOID name, LPCVOID addressType, LPCVOID address, ULONG flags, ULONG* cb,
                            LPENTRYID* entryId) {
  if (cb == nullptr || entryId == nullptr) return MAPI_E_INVALID_PARAMETER;
  *cb = 0;
  *entryId = nullptr;
  // The display name may be null and is then stored empty; the address type and the address are
  // required. The outputs were cleared just before, so a caller sees no stale pointer on this
  // failure.
  if (addressType == nullptr || address == nullptr) return MAPI_E_INVALID_PARAMETER;
  const bool unicode = (flags & MAPI_UNICODE) != 0;
  USHORT word = unicode ? MAPI_ONE_OFF_UNICODE : 0;
  if (flags & MAPI_SEND_NO_RICH_INFO) word |= MAPI_ONE_OFF_NO_RICH_INFO;
  // The zero fill also supplies the version word, which is not written separately below.
  std::vector<BYTE> bytes(kStringsOffset, 0);
  std::memcpy(bytes.data() + kProviderUidOffset, MAPI_ONE_OFF_UID.ab, sizeof(MAPIUID));
  // The word goes in low byte first, as ParseOneOff reads it. With both flags set it is 0x8001,
  // stored as 01 80.
  bytes[kFlagWordOffset] = static_cast<BYTE>(word & 0xFF);
  bytes[kFlagWordOffset + 1] = static_cast<BYTE>(word >> 8);
  AppendText(&bytes, name, unicode);
  AppendText(&bytes, addressType, unicode);
  AppendText(&bytes, address, unicode);
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  std::memcpy(block, bytes.data(), bytes.size());
  *cb = static_cast<ULONG>(bytes.size());
  *entryId = static_cast<LPENTRYID>(block);
  return S_OK;
}

namespace {

// A mail user whose properties are fixed when it is made: reads are answered from the const bag,
// and saving, setting and deleting are refused with MAPI_E_NO_ACCESS.
class ReadOnlyMailUser final : public PropertyObject<IMailUser, IID_IMailUser> {
 public:
  explicit ReadOnlyMailUser(PropertyBag bag) : bag_(std::move(bag)) {}

  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return bag_.Read(tags, flags, false, count, values);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray* tags) override { return bag_.List(tags); }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override {
    // The problem array is cleared even though the call fails, so a caller that frees it does not
    // free an old pointer.
    if (problems != nullptr) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
 private:
  const PropertyBag bag_;
};

// SPropValue has no const pointers, hence the cast. The value built here just points at the
// caller's bytes.
void SetBinary(PropertyBag* bag, ULONG tag, const void* bytes, size_t size) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin.cb = static_cast<ULONG>(size);
  value.Value.bin.lpb = static_cast<LPBYTE>(const_cast<void*>(bytes));
  bag->Set(value);
}

void SetNumber(PropertyBag* bag, ULONG tag, LONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.l = number;
  bag->Set(value);
}

}  // namespace

// The tag must be of type PT_UNICODE, because the text is put in the wide-string member whatever
// the tag says.
void SetBagText(PropertyBag* bag, ULONG tag, const WideString& text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<LPWSTR>(text.c_str());
  bag->Set(value);
}

// Fills in the properties a mail user needs for its name, address and identity. The entry
// identifier serves as the record key too, so both hold the same bytes.
void SetMailUserValues(PropertyBag* bag, const WideString& name, const WideString& addressType,
                       const WideString& address, ULONG cb, const ENTRYID* entryId) {
  SetBagText(bag, PR_DISPLAY_NAME_W, name);
  SetBagText(bag, PR_ADDRTYPE_W, addressType);
  SetBagText(bag, PR_EMAIL_ADDRESS_W, address);
  SetBinary(bag, PR_ENTRYID, entryId, cb);
  SetBinary(bag, PR_RECORD_KEY, entryId, cb);
  SetNumber(bag, PR_OBJECT_TYPE, MAPI_MAILUSER);
  SetNumber(bag, PR_DISPLAY_TYPE, DT_MAILUSER);
  // The search key is "TYPE:ADDRESS" in upper case with its terminator.
  std::string searchKey;
  // "smtp" and "a@b" give "SMTP:A@B". Only ASCII letters are raised, and a code unit from 0x80 up
  // becomes '?', so a character stored as a surrogate pair gives two of them.
  for (char16_t c : addressType + u":" + address) {
    const char narrow = c < 0x80 ? static_cast<char>(c) : '?';
    searchKey.push_back(narrow >= 'a' && narrow <= 'z' ? static_cast<char>(narrow - 'a' + 'A') : narrow);
  }
  // The added 1 takes in the terminator that c_str() supplies: "SMTP:A@B" is stored as nine bytes.
  SetBinary(bag, PR_SEARCH_KEY, searchKey.c_str(), searchKey.size() + 1);
}

// The bag is taken by value and moved into the object. When the allocation fails, *objType and
// *out are left as they were.
HRESULT NewReadOnlyMailUser(PropertyBag bag, ULONG* objType, LPUNKNOWN* out) {
  auto* user = new (std::nothrow) ReadOnlyMailUser(std::move(bag));
  if (user == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  *objType = MAPI_MAILUSER;
  *out = static_cast<IMailUser*>(user);
  return S_OK;
}

// The identifier carries everything the user has to show, so no address book is asked. The
// caller's identifier bytes become the user's own entry identifier unchanged.
HRESULT OpenOneOffMailUser(ULONG cb, const ENTRYID* entryId, ULONG* objType, LPUNKNOWN* out) {
  OneOff oneOff;
  if (!ParseOneOff(cb, entryId, &oneOff)) return MAPI_E_INVALID_ENTRYID;
  PropertyBag bag;
  SetMailUserValues(&bag, oneOff.displayName, oneOff.addressType, oneOff.address, cb, entryId);
  // Set here and not in SetMailUserValues, because the setting comes from the flag word of a
  // one-off identifier.
  SPropValue rich{};
  rich.ulPropTag = PR_SEND_RICH_INFO;
  rich.Value.b = oneOff.richInfo ? 1 : 0;
  bag.Set(rich);
  return NewReadOnlyMailUser(std::move(bag), objType, out);
}

}  // namespace vn::mapirt
