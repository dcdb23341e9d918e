/*
 * Stores MAPI profiles below one key of HKEY_CURRENT_USER: a profile is a sub-key, a section is a
 * sub-key of that named by its UID in hex, and a property is a binary value named by its tag.
 * Write sends a property through Encode to the registry, and Load and LoadSections bring raw
 * values back through Decode into property bags. Those two loads, and the lookups of a profile's
 * section keys, go through KeptOrRead, which reuses earlier readings while the registry stamp is
 * unchanged. Writes, removals and snapshots open the registry directly.
 */
#include "mapi/runtime/runtime_profile_store.h"

#include <cstring>
#include <memory>

#include "mapi/runtime/runtime_profile_readings.h"
#include "platform/win32/registry/registry_read_batch.h"

namespace vn::mapirt {

namespace {

constexpr WCHAR kProfilesKey[] =
    u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
constexpr WCHAR kDefaultProfileValue[] = u"DefaultProfile";
// Counted in characters without the terminator, so a buffer for a name needs one more.
constexpr size_t kMaxProfileName = 64;
constexpr size_t kUidHexLength = 32;
constexpr size_t kTagNameLength = 8;

// Closes the key on every way out of a function. It must not be copied, or the same handle would
// be closed twice.
struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key != nullptr) RegCloseKey(key);
  }
};

// The missing-key and access codes become the MAPI errors that callers test for; other codes keep
// their number inside an HRESULT.
HRESULT FromWin32(LSTATUS status) {
  if (status == ERROR_SUCCESS) return S_OK;
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return MAPI_E_NOT_FOUND;
  if (status == ERROR_ACCESS_DENIED) return MAPI_E_NO_ACCESS;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

WideString ProfilePath(const WideString& profile) { return WideString(kProfilesKey) + u"\\" + profile; }
WideString SectionPath(const WideString& profile, const MAPIUID& section) {
  return ProfilePath(profile) + u"\\" + HexOfUid(section);
}

// Eight lower-case hex digits, filled in from the right: 0x3001001F becomes "3001001f", its lowest
// four bits giving the last digit.
WideString TagName(ULONG tag) {
  static const char digits[] = "0123456789abcdef";
  WideString name(kTagNameLength, u'0');
  for (size_t i = 0; i < kTagNameLength; ++i) name[kTagNameLength - 1 - i] = digits[(tag >> (4 * i)) & 0xF];
  return name;
}

// The inverse of TagName, though it takes upper-case digits too. Names of another length or with
// other characters are no property, and *tag is then left alone.
bool TagOfName(const WideString& name, ULONG* tag) {
  if (name.size() != kTagNameLength) return false;
  ULONG value = 0;
  for (char16_t c : name) {
    int digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return false;
    value = (value << 4) | static_cast<ULONG>(digit);
  }
  *tag = value;
  return true;
}

using profile_readings::RawValues;
using profile_readings::SectionsReading;
using profile_readings::ValuesReading;

// Every value of a key, raw.
RawValues ReadRawValues(HKEY key) {
  RawValues values;
  for (DWORD index = 0;; ++index) {
    WCHAR name[REG_MAX_VALUE_NAME_LENGTH + 1];
    DWORD nameLength = REG_MAX_VALUE_NAME_LENGTH + 1;
    DWORD type = 0;
    DWORD size = 0;
    // This first call passes no data buffer and so learns just the size. The loop ends at the
    // first index that cannot be read, normally the one past the last value.
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    // The data by the same index: the enumeration's list is read once, a query by name is not.
    std::vector<BYTE> data(size);
    DWORD got = size;
    nameLength = REG_MAX_VALUE_NAME_LENGTH + 1;
    if (!data.empty() &&
        RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &got) != ERROR_SUCCESS)
      continue;
    data.resize(got);
    values.emplace_back(WideString(name, nameLength), std::move(data));
  }
  return values;
}

// The sections below an open profile key: the sub-keys named by a UID, with their names.
std::vector<std::pair<MAPIUID, WideString>> SectionKeys(HKEY profileKey) {
  std::vector<std::pair<MAPIUID, WideString>> sections;
  for (DWORD index = 0;; ++index) {
    WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
    DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
    if (RegEnumKeyExW(profileKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WideString text(name, length);
    MAPIUID uid;
    // Sub-keys whose names are not 32 hex digits are passed over. The name is kept as found, so
    // LoadSections can open the key without spelling it again.
    if (UidOfHex(text, &uid)) sections.emplace_back(uid, std::move(text));
  }
  return sections;
}

bool IsMissingKey(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// A reading of a key below HKEY_CURRENT_USER: the one kept while the registry is unchanged,
// else `fill` reads the open key now (kept when the key was read or was not there).
template <class Reading, class Fill>
std::shared_ptr<const Reading> KeptOrRead(const WideString& path, Fill fill) {
  // The stamp must be read before the key. If the registry changes between the two, the reading is
  // kept under a stamp that is already old, and later lookups under the new stamp do not find it.
  // Read the other way round, old values could be kept under the new stamp.
  vnp::RegistryStamp stamp;
  const bool stamped = vnp::ReadRegistryStamp(&stamp);
  std::shared_ptr<const Reading> kept;
  if (stamped) profile_readings::Find(stamp, path, &kept);
  if (kept) return kept;
  auto reading = std::make_shared<Reading>();
  KeyCloser key;
  // A failure to open is recorded in the reading, so callers get an object in any case and must
  // test its status before using the contents.
  reading->status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.key);
  if (reading->status == ERROR_SUCCESS) fill(key.key, reading.get());
  // A missing key is worth keeping, as it spares opening the path again for each lookup of an
  // absent section. Without a stamp nothing is kept and each call reads the registry.
  if (stamped && (reading->status == ERROR_SUCCESS || IsMissingKey(reading->status)))
    profile_readings::Keep(stamp, path, std::shared_ptr<const Reading>(reading));
  return reading;
}

std::shared_ptr<const ValuesReading> KeyValues(const WideString& path) {
  return KeptOrRead<ValuesReading>(path, [](HKEY key, ValuesReading* reading) { reading->values = ReadRawValues(key); });
}

std::shared_ptr<const SectionsReading> ProfileSectionKeys(const WideString& profile) {
  return KeptOrRead<SectionsReading>(ProfilePath(profile), [](HKEY key, SectionsReading* reading) {
    reading->sections = SectionKeys(key);
  });
}

// The values of a section's key that decode, into the bag.
void DecodeValues(const RawValues& values, PropertyBag* bag) {
  for (const auto& [name, data] : values) {
    ULONG tag = 0;
    // Names that are no tag, and data that does not decode, are skipped one by one, so a bad value
    // does not hide the others of its section.
    if (!TagOfName(name, &tag)) continue;
    MapiPtr<SPropValue> value = profile_store::Decode(tag, data.data(), data.size());
    if (value) bag->Set(*value);
  }
}

// Grows the buffer and copies into its new end. (Inserting a range at the end of a vector
// that may be empty makes g++ 12 at -O3 warn of a memmove into no room: the move of the
// empty old contents, which never happens. This path has no such move.)
void Append(std::vector<BYTE>* out, const void* data, size_t size) {
  if (size == 0) return;  // data may be null then
  const size_t at = out->size();
  out->resize(at + size);
  std::memcpy(out->data() + at, data, size);
}

// Writes a 32-bit number in the machine's byte order, which Reader::Length copies back. It serves
// for element counts as well as byte lengths.
void AppendLength(std::vector<BYTE>* out, size_t size) {
  const ULONG length = static_cast<ULONG>(size);
  Append(out, &length, sizeof length);
}

// Size of a fixed-size type, 0 for the others.
size_t FixedSize(ULONG type) {
  // Encode writes exactly this many bytes and Decode refuses any other length, so changing a size
  // makes values already stored unreadable.
  switch (type) {
    case PT_I2:
    case PT_BOOLEAN:
      return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR:
      return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
      return 8;
    case PT_CLSID:
      return 16;
    default:
      return 0;
  }
}

bool IsStorableType(ULONG type) {
  switch (type) {
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_MV_LONG:
    case PT_MV_BINARY:
    case PT_MV_UNICODE:
    case PT_MV_STRING8:
      return true;
    default:
      // PT_ERROR has a size but is not accepted for storing. Types that Encode has no layout for,
      // such as PT_OBJECT, are refused too; Encode would give no bytes for them.
      return FixedSize(type) != 0 && type != PT_ERROR;
  }
}

// Reads bounded input; every read checks the bytes left.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool Take(size_t count, const BYTE** out) {
    // Comparing with the bytes left, not adding count to the offset, keeps a huge count from
    // overflowing. The offset never passes size_, so the subtraction cannot wrap. With 10 bytes
    // and offset 6, a count of 4 is taken and 5 is refused.
    if (count > size_ - offset_) return false;
    *out = data_ + offset_;
    offset_ += count;
    return true;
  }
  bool Length(ULONG* out) {
    const BYTE* bytes = nullptr;
    if (!Take(sizeof(ULONG), &bytes)) return false;
    // Copied with memcpy because a length can follow a string of odd size and so lie at an
    // unaligned address.
    std::memcpy(out, bytes, sizeof(ULONG));
    return true;
  }
  bool AtEnd() const { return offset_ == size_; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A copy of count bytes on the chain, with room for a terminator of terminatorSize zero bytes.
bool CopyOnChain(const BYTE* bytes, size_t count, size_t terminatorSize, LPVOID chain, LPVOID* out) {
  LPVOID block = nullptr;
  // Memory from MAPIAllocateMore is freed together with the block it is chained to, so Decode has
  // nothing of its own to free when a later step fails. With neither bytes nor terminator, one
  // byte is asked for, so there is still a block to point at.
  if (MAPIAllocateMore(static_cast<ULONG>(count + terminatorSize + (count + terminatorSize == 0 ? 1 : 0)), chain,
                       &block) != S_OK)
    return false;
  if (count != 0) std::memcpy(block, bytes, count);
  std::memset(static_cast<BYTE*>(block) + count, 0, terminatorSize);
  *out = block;
  return true;
}

// A stored string: its bytes without the terminator; the width is 1 or 2.
bool TakeString(Reader* reader, size_t width, size_t* length, const BYTE** bytes) {
  ULONG size = 0;
  // The stored length is in bytes, so for UTF-16 it must be even: 6 is three units and 5 is
  // refused.
  if (!reader->Length(&size) || size % width != 0) return false;
  *length = size;
  return reader->Take(size, bytes);
}

}  // namespace

// The bytes are taken in array order, high half first, so 0xA3 gives "a3". Section keys are made
// with this spelling.
WideString HexOfUid(const MAPIUID& uid) {
  static const char digits[] = "0123456789abcdef";
  WideString text;
  text.reserve(kUidHexLength);
  for (BYTE b : uid.ab) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

// Accepts both letter cases, although HexOfUid writes lower case. When a wrong digit is met, the
// bytes before it have already been written to *uid.
bool UidOfHex(const WideString& text, MAPIUID* uid) {
  if (text.size() != kUidHexLength) return false;
  for (size_t i = 0; i < sizeof uid->ab; ++i) {
    int value = 0;
    for (size_t j = 0; j < 2; ++j) {
      const char16_t c = text[2 * i + j];
      int digit;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
      else return false;
      // For "a3" the value goes from 10 to 10 * 16 + 3 = 163.
      value = value * 16 + digit;
    }
    uid->ab[i] = static_cast<BYTE>(value);
  }
  return true;
}

namespace profile_store {

bool IsValidProfileName(LPCWSTR name) {
  if (name == nullptr) return false;
  size_t length = 0;
  for (; name[length] != 0; ++length) {
    // The test is reached only for a character that is not the terminator, so a name of 64
    // characters passes and a 65th is refused. A backslash would split the name into two levels of
    // the registry path.
    if (length >= kMaxProfileName || name[length] == u'\\') return false;
  }
  return length != 0;
}

// Uses the same reading as the section list, so asking again costs no new walk while the registry
// is unchanged.
bool Exists(const WideString& profile) { return ProfileSectionKeys(profile)->status == ERROR_SUCCESS; }

HRESULT Create(const WideString& profile) {
  KeyCloser key;
  DWORD disposition = 0;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, ProfilePath(profile).c_str(), 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key.key, &disposition);
  if (status != ERROR_SUCCESS) return FromWin32(status);
  // RegCreateKeyExW also succeeds on a key that is already there; the disposition tells the two
  // apart, and an existing profile gives MAPI_E_NO_ACCESS.
  return disposition == REG_OPENED_EXISTING_KEY ? MAPI_E_NO_ACCESS : S_OK;
}

HRESULT Remove(const WideString& profile) {
  // SHDeleteKeyW takes the section keys along, where a plain key deletion refuses a key that has
  // sub-keys.
  const HRESULT hr = FromWin32(SHDeleteKeyW(HKEY_CURRENT_USER, ProfilePath(profile).c_str()));
  if (FAILED(hr)) return hr;
  // Otherwise the default would go on naming a profile that is gone. Its result does not change
  // that of the removal.
  if (DefaultProfile() == profile) SetDefaultProfile(WideString());
  return S_OK;
}

std::vector<WideString> List() {
  std::vector<WideString> names;
  KeyCloser key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProfilesKey, 0, KEY_READ, &key.key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
    DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
    if (RegEnumKeyExW(key.key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Empty stands for no default: the value is missing, is not a string or does not fit in 64
// characters and a terminator.
WideString DefaultProfile() {
  WCHAR name[kMaxProfileName + 1] = {};
  DWORD size = sizeof name;
  if (RegGetValueW(HKEY_CURRENT_USER, kProfilesKey, kDefaultProfileValue, RRF_RT_REG_SZ, nullptr, name, &size) !=
      ERROR_SUCCESS)
    return WideString();
  name[kMaxProfileName] = 0;
  return WideString(name);
}

HRESULT SetDefaultProfile(const WideString& profile) {
  KeyCloser key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kProfilesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key,
                                   nullptr);
  if (status != ERROR_SUCCESS) return FromWin32(status);
  // An empty name means no default, and removing a value that is not there counts as success.
  if (profile.empty()) {
    status = RegDeleteValueW(key.key, kDefaultProfileValue);
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(status);
  }
  // The size is in bytes and includes the terminator: "Work" takes (4 + 1) * 2 = 10.
  return FromWin32(RegSetValueExW(key.key, kDefaultProfileValue, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(profile.c_str()),
                                  static_cast<DWORD>((profile.size() + 1) * sizeof(WCHAR))));
}

// Opens the key itself and does not go through the kept readings.
bool SectionExists(const WideString& profile, const MAPIUID& section) {
  KeyCloser key;
  return RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath(profile, section).c_str(), 0, KEY_READ, &key.key) ==
         ERROR_SUCCESS;
}

HRESULT Load(const WideString& profile, const MAPIUID& section, PropertyBag* bag) {
  // Cleared before anything can fail, so a failed load leaves an empty bag and not the caller's
  // earlier values. ProfileSection's reads depend on this.
  bag->Clear();
  const std::shared_ptr<const ValuesReading> reading = KeyValues(SectionPath(profile, section));
  if (reading->status != ERROR_SUCCESS) return FromWin32(reading->status);
  DecodeValues(reading->values, bag);
  return S_OK;
}

std::vector<std::pair<MAPIUID, PropertyBag>> LoadSections(const WideString& profile) {
  // Every section's key (or the check of its kept reading): one snapshot, one transaction.
  vnp::RegistryReadBatch reads;
  std::vector<std::pair<MAPIUID, PropertyBag>> sections;
  const std::shared_ptr<const SectionsReading> keys = ProfileSectionKeys(profile);
  if (keys->status != ERROR_SUCCESS) return sections;
  const WideString profilePath = ProfilePath(profile);
  for (const auto& [uid, name] : keys->sections) {
    const std::shared_ptr<const ValuesReading> reading = KeyValues(profilePath + u"\\" + name);
    // A section whose key went away after the names were listed, or cannot be opened, is left out,
    // and the rest are still returned.
    if (reading->status != ERROR_SUCCESS) continue;
    PropertyBag bag;
    DecodeValues(reading->values, &bag);
    sections.emplace_back(uid, std::move(bag));
  }
  return sections;
}

HRESULT Write(const WideString& profile, const MAPIUID& section, const SPropValue& value) {
  // Tested before the key is created, so a refused type leaves no empty section behind.
  if (!IsStorableType(PROP_TYPE(value.ulPropTag))) return MAPI_E_INVALID_TYPE;
  const std::vector<BYTE> data = Encode(value);
  KeyCloser key;
  // Creates the section's key when it is missing, along with any missing key above it. This is how
  // a new section comes into being.
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, SectionPath(profile, section).c_str(), 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key.key, nullptr);
  if (status != ERROR_SUCCESS) return FromWin32(status);
  // A value of the same id with another type goes.
  for (const auto& entry : ReadRawValues(key.key)) {
    ULONG tag = 0;
    // Writing 3001001f removes a stored 3001001e, the 8-bit form of the same property. Lookups go
    // by id, so two types of one id would be ambiguous. The same tag needs no removal, since the
    // write below replaces it. The names were all read beforehand, so deleting does not shift the
    // walk.
    if (TagOfName(entry.first, &tag) && PROP_ID(tag) == PROP_ID(value.ulPropTag) && tag != value.ulPropTag)
      RegDeleteValueW(key.key, entry.first.c_str());
  }
  return FromWin32(RegSetValueExW(key.key, TagName(value.ulPropTag).c_str(), 0, REG_BINARY,
                                  data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())));
}

// Takes the bare property id, such as 0x3001, not the full tag.
HRESULT Erase(const WideString& profile, const MAPIUID& section, ULONG propId) {
  KeyCloser key;
  // Opens the key and does not create it, so erasing from an absent section gives MAPI_E_NOT_FOUND
  // and leaves no new key.
  const LSTATUS status =
      RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath(profile, section).c_str(), 0, KEY_ALL_ACCESS, &key.key);
  if (status != ERROR_SUCCESS) return FromWin32(status);
  bool found = false;
  for (const auto& entry : ReadRawValues(key.key)) {
    ULONG tag = 0;
    if (TagOfName(entry.first, &tag) && PROP_ID(tag) == propId) {
      RegDeleteValueW(key.key, entry.first.c_str());
      found = true;
    }
  }
  return found ? S_OK : MAPI_E_NOT_FOUND;
}

HRESULT RemoveSection(const WideString& profile, const MAPIUID& section) {
  return FromWin32(SHDeleteKeyW(HKEY_CURRENT_USER, SectionPath(profile, section).c_str()));
}

std::vector<MAPIUID> Sections(const WideString& profile) {
  std::vector<MAPIUID> sections;
  for (const auto& section : ProfileSectionKeys(profile)->sections) sections.push_back(section.first);
  return sections;
}

// Values are saved raw, under their registry names, so those that Decode would refuse are carried
// along as well.
Snapshot Take(const WideString& profile, const std::vector<MAPIUID>& sections) {
  Snapshot snapshot;
  snapshot.profile = profile;
  for (const MAPIUID& uid : sections) {
    Snapshot::Section saved;
    saved.uid = uid;
    KeyCloser key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath(profile, uid).c_str(), 0, KEY_READ, &key.key) ==
        ERROR_SUCCESS) {
      // A section without a key is recorded too, with existed false, so that Restore removes it if
      // it has been created since.
      saved.existed = true;
      saved.values = ReadRawValues(key.key);
    }
    snapshot.sections.push_back(std::move(saved));
  }
  return snapshot;
}

void Restore(const Snapshot& snapshot) {
  for (const Snapshot::Section& saved : snapshot.sections) {
    // The key goes first, so values added after the snapshot do not survive beside the saved ones.
    // Having no key to remove is no obstacle.
    RemoveSection(snapshot.profile, saved.uid);
    if (!saved.existed) continue;
    KeyCloser key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SectionPath(snapshot.profile, saved.uid).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key.key, nullptr) != ERROR_SUCCESS)
      continue;
    for (const auto& [name, data] : saved.values)
      RegSetValueExW(key.key, name.c_str(), 0, REG_BINARY, data.empty() ? nullptr : data.data(),
                     static_cast<DWORD>(data.size()));
  }
}

// Turns a property into the bytes of one registry value. The pointers of string and array values
// must not be null, as they are followed without a test, and types without a layout here give no
// bytes.
std::vector<BYTE> Encode(const SPropValue& value) {
  std::vector<BYTE> out;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  const size_t fixed = FixedSize(type);
  if (fixed != 0) {
    Append(&out, &value.Value, fixed);
    return out;
  }
  switch (type) {
    case PT_STRING8:
      // No terminator is stored: the size of the registry value gives the length, and Decode adds
      // the terminator again.
      Append(&out, value.Value.lpszA, std::strlen(value.Value.lpszA));
      break;
    case PT_UNICODE:
      Append(&out, value.Value.lpszW, wcslen(value.Value.lpszW) * sizeof(WCHAR));
      break;
    case PT_BINARY:
      Append(&out, value.Value.bin.lpb, value.Value.bin.cb);
      break;
    case PT_MV_LONG:
      // The element count comes first and the numbers follow without gaps, so two numbers take 4 +
      // 2 * 4 = 12 bytes.
      AppendLength(&out, value.Value.MVl.cValues);
      Append(&out, value.Value.MVl.lpl, value.Value.MVl.cValues * sizeof(LONG));
      break;
    case PT_MV_BINARY:
      AppendLength(&out, value.Value.MVbin.cValues);
      for (ULONG i = 0; i < value.Value.MVbin.cValues; ++i) {
        AppendLength(&out, value.Value.MVbin.lpbin[i].cb);
        Append(&out, value.Value.MVbin.lpbin[i].lpb, value.Value.MVbin.lpbin[i].cb);
      }
      break;
    case PT_MV_UNICODE:
      // The layout is a count, then for each string its length in bytes and its units. "ab" and
      // "c" take 4 + (4 + 4) + (4 + 2) = 18 bytes.
      AppendLength(&out, value.Value.MVszW.cValues);
      for (ULONG i = 0; i < value.Value.MVszW.cValues; ++i) {
        const size_t bytes = wcslen(value.Value.MVszW.lppszW[i]) * sizeof(WCHAR);
        AppendLength(&out, bytes);
        Append(&out, value.Value.MVszW.lppszW[i], bytes);
      }
      break;
    case PT_MV_STRING8:
      AppendLength(&out, value.Value.MVszA.cValues);
      for (ULONG i = 0; i < value.Value.MVszA.cValues; ++i) {
        const size_t bytes = std::strlen(value.Value.MVszA.lppszA[i]);
        AppendLength(&out, bytes);
        Append(&out, value.Value.MVszA.lppszA[i], bytes);
      }
      break;
    default:
      break;
  }
  return out;
}

// The inverse of Encode, for data that may have any content. The result is one MAPI block with its
// strings and arrays chained to it, so freeing the value frees them all. Data that does not fit
// the layout of the tag's type exactly gives null.
MapiPtr<SPropValue> Decode(ULONG tag, const BYTE* data, size_t size) {
  const ULONG type = PROP_TYPE(tag);
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(sizeof(SPropValue), &block) != S_OK) return nullptr;
  // Held by the smart pointer from here on, so each early return frees the block and whatever has
  // been chained to it.
  MapiPtr<SPropValue> value(static_cast<LPSPropValue>(block));
  std::memset(value.get(), 0, sizeof(SPropValue));
  value->ulPropTag = tag;
  const size_t fixed = FixedSize(type);
  if (fixed != 0) {
    if (size != fixed) return nullptr;
    std::memcpy(&value->Value, data, fixed);
    return value;
  }
  LPVOID copy = nullptr;
  switch (type) {
    case PT_STRING8:
      if (!CopyOnChain(data, size, 1, block, &copy)) return nullptr;
      value->Value.lpszA = static_cast<LPSTR>(copy);
      return value;
    case PT_UNICODE:
      // An odd number of bytes cannot be UTF-16 and is refused before anything is copied.
      if (size % sizeof(WCHAR) != 0 || !CopyOnChain(data, size, sizeof(WCHAR), block, &copy)) return nullptr;
      value->Value.lpszW = static_cast<LPWSTR>(copy);
      return value;
    case PT_BINARY:
      if (!CopyOnChain(data, size, 0, block, &copy)) return nullptr;
      value->Value.bin.cb = static_cast<ULONG>(size);
      value->Value.bin.lpb = static_cast<LPBYTE>(copy);
      return value;
    default:
      break;
  }
  Reader reader(data, size);
  ULONG count = 0;
  // Each element takes at least one byte of data, so a count above the size cannot be true. This
  // also bounds the array allocated below: 12 bytes that claim 1000 elements end here.
  if (!reader.Length(&count) || count > size) return nullptr;
  switch (type) {
    case PT_MV_LONG: {
      const BYTE* bytes = nullptr;
      // The count is widened before the multiplication so that the product does not wrap at 32
      // bits. The numbers must fill the rest of the data exactly.
      if (!reader.Take(static_cast<size_t>(count) * sizeof(LONG), &bytes) || !reader.AtEnd() ||
          !CopyOnChain(bytes, count * sizeof(LONG), 0, block, &copy))
        return nullptr;
      value->Value.MVl.cValues = count;
      value->Value.MVl.lpl = static_cast<LONG*>(copy);
      return value;
    }
    case PT_MV_BINARY:
    case PT_MV_UNICODE:
    case PT_MV_STRING8: {
      const size_t elementSize = type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(LPVOID);
      LPVOID elements = nullptr;
      // An empty list still gets room for one element, so its array pointer is not null.
      if (MAPIAllocateMore(static_cast<ULONG>(elementSize * (count == 0 ? 1 : count)), block, &elements) != S_OK)
        return nullptr;
      for (ULONG i = 0; i < count; ++i) {
        const size_t width = type == PT_MV_UNICODE ? sizeof(WCHAR) : 1;
        size_t length = 0;
        const BYTE* bytes = nullptr;
        if (!TakeString(&reader, width, &length, &bytes)) return nullptr;
        // Strings get a terminator of their own width; binary elements carry their length instead
        // and need none.
        const size_t terminator = type == PT_MV_BINARY ? 0 : width;
        if (!CopyOnChain(bytes, length, terminator, block, &copy)) return nullptr;
        if (type == PT_MV_BINARY) {
          static_cast<SBinary*>(elements)[i] = SBinary{static_cast<ULONG>(length), static_cast<LPBYTE>(copy)};
        } else {
          static_cast<LPVOID*>(elements)[i] = copy;
        }
      }
      // Bytes left over after the last element mean that the count and the data disagree, so the
      // whole value is refused.
      if (!reader.AtEnd()) return nullptr;
      if (type == PT_MV_BINARY) {
        value->Value.MVbin = SBinaryArray{count, static_cast<SBinary*>(elements)};
      } else if (type == PT_MV_UNICODE) {
        value->Value.MVszW = SWStringArray{count, static_cast<LPWSTR*>(elements)};
      } else {
        value->Value.MVszA = SLPSTRArray{count, static_cast<LPSTR*>(elements)};
      }
      return value;
    }
    default:
      // Reached by types with no stored layout, when a value's name happens to spell such a tag.
      return nullptr;
  }
}

}  // namespace profile_store
}  // namespace vn::mapirt
