// The named-property mapping storage: GUID, entry and string streams, and the hash buckets
// other readers look names up in.
#include "mapi/msg/msg_named_properties.h"

#include <cstring>
#include <map>

#include "mapi/msg/msg_format.h"
#include "mapi/msg/msg_storage_io.h"
#include "platform/mapi/base/errors.h"

namespace vn::msg {

namespace {

// Translates between the named-property tables in memory and the mapping storage in the file's
// root. Load rebuilds the tables from the GUID, entry and string streams, IdFromName appends to
// them, and Save writes the whole storage anew from them. The slot index ties everything together:
// slot i is id kFirstNamedId + i, and it travels inside the entry's second word, so an entry's
// position in the stream carries no meaning on reading. names_, present_ and ids_ must change
// together, since one lookup direction uses the vectors and the other uses the hash map.
constexpr size_t kMaxMappingStream = 16 * 1024 * 1024;
constexpr ULONG kMaxNamedProperties = kLastNamedId - kFirstNamedId + 1;
constexpr ULONG kStringLengthSize = 4;
constexpr ULONG kStringAlignment = 4;

bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

// Zero means that the GUID has no index yet, which Save relies on to collect each GUID once.
// Stored GUIDs count up from kFirstStoredGuidIndex in list order, so the third one gets that value
// plus 2.
ULONG GuidIndexOf(const GUID& guid, const std::vector<GUID>& stored) {
  if (SameGuid(guid, kPsMapi)) return kGuidIndexPsMapi;
  if (SameGuid(guid, kPsPublicStrings)) return kGuidIndexPsPublicStrings;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (SameGuid(stored[i], guid)) return kFirstStoredGuidIndex + static_cast<ULONG>(i);
  }
  return 0;
}

// Only Internet header names are folded, and only for the hash: "X-Mailer" hashes as "x-mailer",
// while the string stream keeps the name as given. Each character becomes two bytes, low byte
// first.
Bytes HashedNameBytes(const PropertyName& name) {
  std::u16string text = name.name;
  if (SameGuid(name.guid, kPsInternetHeaders)) {
    for (char16_t& c : text) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

void Append(Bytes* out, ULONG value) {
  BYTE bytes[4];
  PutUlong(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

}  // namespace

// The kind byte keeps a numeric name apart from a two-character string whose four bytes happen to
// equal the id. Text is compared by exact case.
std::string NameIdMap::Key(const PropertyName& name) {
  std::string key(reinterpret_cast<const char*>(&name.guid), sizeof(GUID));
  key.push_back(static_cast<char>(name.kind));
  if (name.kind == MNID_ID) {
    key.append(reinterpret_cast<const char*>(&name.id), sizeof name.id);
  } else {
    key.append(reinterpret_cast<const char*>(name.name.data()), name.name.size() * sizeof(char16_t));
  }
  return key;
}

// Earlier content is dropped first. A corrupt entry stops the loop with the preceding entries
// already in the tables, so use the map only after a success return.
HRESULT NameIdMap::Load(IStorage* root) {
  names_.clear();
  present_.clear();
  ids_.clear();
  IStorage* mapping = nullptr;
  HRESULT hr = root->OpenStorage(kNameIdStorageName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &mapping);
  if (hr == STG_E_FILENOTFOUND) return S_OK;
  if (FAILED(hr)) return hr;
  Bytes guids, entries, strings;
  hr = ReadStream(mapping, kGuidStreamName, kMaxMappingStream, &guids);
  if (SUCCEEDED(hr)) hr = ReadStream(mapping, kEntryStreamName, kMaxMappingStream, &entries);
  if (SUCCEEDED(hr)) hr = ReadStream(mapping, kStringStreamName, kMaxMappingStream, &strings);
  mapping->Release();
  if (FAILED(hr)) return hr;
  if (guids.size() % sizeof(GUID) != 0 || entries.size() % kNameEntrySize != 0) return MAPI_E_CORRUPT_DATA;
  if (entries.size() / kNameEntrySize > kMaxNamedProperties) return MAPI_E_CORRUPT_DATA;
  const size_t guidCount = guids.size() / sizeof(GUID);
  for (size_t at = 0; at < entries.size(); at += kNameEntrySize) {
    const ULONG first = ReadUlong(&entries[at]);
    const ULONG word = ReadUlong(&entries[at + 4]);
    // The second word packs three values: the string bit, the GUID index and the slot index. The
    // first word is a numeric id or an offset into the string stream, depending on that bit.
    const ULONG guidIndex = (word >> kNameGuidIndexShift) & kNameGuidIndexMask;
    const ULONG index = word >> kNamePropIndexShift;
    PropertyName name;
    if (guidIndex == kGuidIndexPsMapi) {
      name.guid = kPsMapi;
    } else if (guidIndex == kGuidIndexPsPublicStrings) {
      name.guid = kPsPublicStrings;
    } else if (guidIndex >= kFirstStoredGuidIndex && guidIndex - kFirstStoredGuidIndex < guidCount) {
      std::memcpy(&name.guid, &guids[(guidIndex - kFirstStoredGuidIndex) * sizeof(GUID)], sizeof(GUID));
    } else {
      return MAPI_E_CORRUPT_DATA;
    }
    if (word & kNameKindBit) {
      name.kind = MNID_STRING;
      // The offset is compared before the subtraction so that the unsigned difference can't wrap.
      // With a 10-byte stream, offset 8 leaves 2 bytes, too few for the 4-byte length.
      if (first > strings.size() || strings.size() - first < kStringLengthSize) return MAPI_E_CORRUPT_DATA;
      const ULONG length = ReadUlong(&strings[first]);
      if (length % 2 != 0 || length > strings.size() - first - kStringLengthSize) return MAPI_E_CORRUPT_DATA;
      const BYTE* text = &strings[first + kStringLengthSize];
      for (ULONG i = 0; i < length; i += 2) name.name.push_back(static_cast<char16_t>(text[i] | text[i + 1] << 8));
    } else {
      name.kind = MNID_ID;
      name.id = static_cast<LONG>(first);
    }
    if (index >= kMaxNamedProperties) return MAPI_E_CORRUPT_DATA;
    // Entries may arrive in any order and leave gaps. If the first one has index 5, six slots
    // appear and slots 0 to 4 stay marked absent.
    if (index >= names_.size()) {
      names_.resize(index + 1);
      present_.resize(index + 1, false);
    }
    if (present_[index]) return MAPI_E_CORRUPT_DATA;
    const std::string key = Key(name);
    // A second id for the same name is refused, as is a second name for the same slot above, so
    // both lookup directions agree.
    if (ids_.count(key) != 0) return MAPI_E_CORRUPT_DATA;
    ids_.emplace(key, kFirstNamedId + index);
    names_[index] = std::move(name);
    present_[index] = true;
  }
  return S_OK;
}

HRESULT NameIdMap::Save(IStorage* root) const {
  std::vector<GUID> guids;
  // All GUIDs are collected before any entry is written, so the lookup in the second pass finds an
  // index for every name.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (present_[i] && GuidIndexOf(names_[i].guid, guids) == 0) guids.push_back(names_[i].guid);
  }
  Bytes entries, strings, guidBytes;
  std::map<ULONG, Bytes> buckets;
  for (const GUID& guid : guids) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
    guidBytes.insert(guidBytes.end(), bytes, bytes + sizeof(GUID));
  }
  for (size_t i = 0; i < names_.size(); ++i) {
    if (!present_[i]) continue;
    const PropertyName& name = names_[i];
    const ULONG guidIndex = GuidIndexOf(name.guid, guids);
    // The slot number is stored, not the count of entries written, so ids survive a save and
    // reload even when there are gaps.
    ULONG word = guidIndex << kNameGuidIndexShift | static_cast<ULONG>(i) << kNamePropIndexShift;
    ULONG first, hashKey;
    if (name.kind == MNID_STRING) {
      word |= kNameKindBit;
      first = static_cast<ULONG>(strings.size());
      const Bytes text = HashedNameBytes(name);
      // The length counts bytes and leaves out the padding. A three-character name stores 6, fills
      // 4 + 6 = 10 bytes and is padded to 12, where the next name starts.
      Append(&strings, static_cast<ULONG>(name.name.size() * 2));
      for (char16_t c : name.name) {
        strings.push_back(static_cast<BYTE>(c));
        strings.push_back(static_cast<BYTE>(c >> 8));
      }
      while (strings.size() % kStringAlignment != 0) strings.push_back(0);
      hashKey = NameCrc(text.data(), text.size());
    } else {
      first = static_cast<ULONG>(name.id);
      hashKey = first;
    }
    Append(&entries, first);
    Append(&entries, word);
    // The mixer spreads equal hashes of different sets or kinds over the buckets. A numeric name
    // 0x8005 with GUID index 5 has mixer 10, and 0x8005 ^ 10 = 0x800F is then reduced modulo the
    // bucket count.
    const ULONG mixer = guidIndex << 1 | (name.kind == MNID_STRING ? 1 : 0);
    Bytes& bucket = buckets[kFirstNameBucketStream + (hashKey ^ mixer) % kNameBucketCount];
    Append(&bucket, hashKey);
    Append(&bucket, word);
  }
  // Removing the old storage also removes bucket streams that the current names no longer fill,
  // since only buckets with entries are written below.
  HRESULT hr = root->DestroyElement(kNameIdStorageName);
  if (FAILED(hr) && hr != STG_E_FILENOTFOUND) return hr;
  IStorage* mapping = nullptr;
  hr = root->CreateStorage(kNameIdStorageName, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &mapping);
  if (FAILED(hr)) return hr;
  hr = WriteStream(mapping, kGuidStreamName, guidBytes.data(), guidBytes.size());
  if (SUCCEEDED(hr)) hr = WriteStream(mapping, kEntryStreamName, entries.data(), entries.size());
  if (SUCCEEDED(hr)) hr = WriteStream(mapping, kStringStreamName, strings.data(), strings.size());
  for (const auto& [streamId, bucket] : buckets) {
    if (SUCCEEDED(hr)) hr = WriteStream(mapping, NameBucketStreamName(streamId), bucket.data(), bucket.size());
  }
  mapping->Release();
  return hr;
}

// New names go after the last slot and gaps are not reused, so gaps count towards the limit. With
// three slots in use, the next id is kFirstNamedId + 3.
HRESULT NameIdMap::IdFromName(const PropertyName& name, bool create, ULONG* id) {
  const std::string key = Key(name);
  const auto found = ids_.find(key);
  if (found != ids_.end()) {
    *id = found->second;
    return S_OK;
  }
  if (!create) return MAPI_E_NOT_FOUND;
  if (names_.size() >= kMaxNamedProperties) return MAPI_E_NOT_ENOUGH_RESOURCES;
  const ULONG index = static_cast<ULONG>(names_.size());
  names_.push_back(name);
  present_.push_back(true);
  ids_.emplace(key, kFirstNamedId + index);
  *id = kFirstNamedId + index;
  return S_OK;
}

// The pointer refers into names_, so a later IdFromName that adds a name, or a Load, can
// invalidate it.
const PropertyName* NameIdMap::NameFromId(ULONG id) const {
  if (id < kFirstNamedId || id - kFirstNamedId >= names_.size() || !present_[id - kFirstNamedId]) return nullptr;
  return &names_[id - kFirstNamedId];
}

std::vector<ULONG> NameIdMap::Ids() const {
  std::vector<ULONG> ids;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (present_[i]) ids.push_back(kFirstNamedId + static_cast<ULONG>(i));
  }
  return ids;
}

}  // namespace vn::msg
