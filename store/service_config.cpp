/*
 * Keeps one message service's configuration in a single MAPI property array, where a property's
 * slot is fixed by its position and PT_ERROR in a slot means the value is absent. Readers look a
 * slot up by its exact tag, and the texts they return live in the array or in members that the
 * next call overwrites. ApplyConfigProps replaces the whole array with a merged copy, while
 * FillServiceProps writes into the existing one and so needs it at full length. CheckConfig then
 * decides from the registry identity, the server name and an attempt to open the server whether
 * the service is usable.
 */
#include "store/service_config.h"

#include <cstring>

#include "state/global_options.h"
#include "state/service_settings.h"
#include "server/store_descriptor.h"
#include "server/store_server_link.h"
#include "support/core_link.h"
#include "support/registry_keys.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kEmailNameValue = u"EmailName";
constexpr const WCHAR* kEmailAddressValue = u"EmailAddress";
constexpr const WCHAR* kEmailAddressTypeValue = u"EmailAddressType";

// The empty texts that defaults point at: the array is freed as one block, so a value may
// point outside it.
const WCHAR kEmptyWide[] = u"";
// Not const because lpszA points to writable characters. Several slots may share it, so nothing
// may be written through it.
char kEmptyNarrow[] = "";

bool IsServiceStringId(ULONG id) {
  return id == 0x6607 || id == 0x6608 || id == 0x6609 || id == PROP_ID(kPropServerName) ||
         id == PROP_ID(kPropServiceText660F) || id == PROP_ID(kPropServiceText6610);
}

bool IsServiceFlagId(ULONG id) {
  return id == PROP_ID(kPropServiceFlag660A) || id == PROP_ID(kPropCheckinOption) ||
         id == PROP_ID(kPropServiceFlag660E);
}

// Whether a given value is one the configuration takes: a provider property in its type.
bool IsAcceptedConfigProp(const SPropValue& value) {
  const ULONG id = PROP_ID(value.ulPropTag);
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if (IsServiceStringId(id)) return type == PT_UNICODE || type == PT_STRING8;
  if (IsServiceFlagId(id)) return type == PT_BOOLEAN;
  // The server ID has one accepted type, so the whole tag is compared; the same id with another
  // type is refused.
  return value.ulPropTag == kPropServerId;
}

void SetEmptyText(SPropValue& value, ULONG id, bool wide) {
  if (wide) {
    value.ulPropTag = PROP_TAG(PT_UNICODE, id);
    value.Value.lpszW = const_cast<WCHAR*>(kEmptyWide);
  } else {
    value.ulPropTag = PROP_TAG(PT_STRING8, id);
    value.Value.lpszA = kEmptyNarrow;
  }
}

void SetFlag(SPropValue& value, ULONG tag, bool on) {
  value.ulPropTag = tag;
  value.Value.b = on ? 1 : 0;
}

// Does no range check. An id one below the base wraps to 0xFFFFFFFF, which a comparison with
// count_ then rejects, so callers compare before they index.
ULONG IndexOf(ULONG tag) { return PROP_ID(tag) - kServicePropIndexBase; }

}  // namespace

// Takes ownership of props, which the destructor frees with freeBuffer_; the array must therefore
// come from the allocator chosen here. A null array forces the count to 0, whatever the caller
// passed.
ServiceConfig::ServiceConfig(HINSTANCE instance, IMAPISupport* support, SPropValue* props, ULONG count)
    : instance_(instance), support_(support), count_(props ? count : 0), props_(props) {
  if (support_) {
    support_->AddRef();
    support_->GetMemAllocRoutines(&allocateBuffer_, &allocateMore_, &freeBuffer_);
  }
  // The free routine stands for all three: without it the whole set comes from MAPI, so that
  // allocation and release are never mixed between two allocators.
  if (!freeBuffer_) {
    allocateBuffer_ = MAPIAllocateBuffer;
    allocateMore_ = MAPIAllocateMore;
    freeBuffer_ = MAPIFreeBuffer;
  }
  displayName_.LoadString(VnsupGetResourceModule(), IDS_STORE_PRODUCT_NAME);
  shortDisplayName_.LoadString(VnsupGetResourceModule(), IDS_SHORT_PRODUCT_NAME);
}

ServiceConfig::~ServiceConfig() {
  // The array goes first, while the support object that supplied the free routine is still held.
  if (props_) freeBuffer_(props_);
  if (support_) support_->Release();
}

// The type of slot 0 decides the width for the whole array. Without an array, or with an absent
// service name, the answer is narrow.
bool ServiceConfig::IsWide() const { return props_ && count_ > 0 && props_[0].ulPropTag == PR_SERVICE_NAME_W; }

// Matches type as well as id, so an absent value (PT_ERROR) or a string of the other width gives
// null. This lets callers read the union member without a further type check.
SPropValue* ServiceConfig::Find(ULONG index, ULONG tag) {
  return props_ && index < count_ && props_[index].ulPropTag == tag ? &props_[index] : nullptr;
}

bool ServiceConfig::IsMissing(ULONG index) const {
  return !props_ || index >= count_ || PROP_TYPE(props_[index].ulPropTag) == PT_ERROR;
}

ULONG ServiceConfig::GetServerId() {
  const SPropValue* id = Find(kConfigServerId, kPropServerId);
  // A slot may carry the right tag but hold MAPI_E_NOT_FOUND as its number; that too reads as 0,
  // the value for no server.
  if (!id || id->Value.l == static_cast<LONG>(MAPI_E_NOT_FOUND)) return 0;
  return static_cast<ULONG>(id->Value.l);
}

// A wide name is returned straight from the array and dies with it; a narrow one is converted into
// serverName_. The result is never null, so callers may test its first character directly.
const WCHAR* ServiceConfig::GetServerName() {
  if (const SPropValue* wide = Find(kConfigServerName, kPropServerName))
    return wide->Value.lpszW ? wide->Value.lpszW : kEmptyWide;
  if (const SPropValue* narrow = Find(kConfigServerName, CHANGE_PROP_TYPE(kPropServerName, PT_STRING8))) {
    if (narrow->Value.lpszA && serverName_.AssignAnsi(narrow->Value.lpszA)) return serverName_.GetTextOrEmpty();
  }
  return kEmptyWide;
}

HRESULT ServiceConfig::OpenServerObject(IServerObject** server) { return OpenServerObjectById(GetServerId(), server); }

const BYTE* ServiceConfig::GetStoreUid() {
  const SPropValue* uid = Find(kConfigRecordKey, PR_RECORD_KEY);
  // A record key of another length is not taken for a UID, since callers get no size and would
  // assume 16 bytes.
  return uid && uid->Value.bin.cb == 16 ? uid->Value.bin.lpb : nullptr;
}

const WCHAR* ServiceConfig::GetDisplayName() {
  WString product;
  product.LoadString(VnsupGetResourceModule(), IDS_STORE_PRODUCT_NAME);
  const WCHAR* name = GetServerName();
  const ULONG id = GetServerId();
  if (id != 0 && *name) {
    // The ID is printed in hexadecimal: server 31 named Docs ends in "Docs [ID 1F]". With either
    // the name or the ID lacking, the product name stands alone.
    displayName_.Format(u"%s - %s [ID %X]", product.GetTextOrEmpty(), name, id);
  } else {
    displayName_.Assign(product.GetTextOrEmpty());
  }
  return displayName_.GetTextOrEmpty();
}

const WCHAR* ServiceConfig::GetShortDisplayName() {
  WString product;
  product.LoadString(VnsupGetResourceModule(), IDS_SHORT_PRODUCT_NAME);
  const WCHAR* name = GetServerName();
  if (GetServerId() != 0 && *name) {
    shortDisplayName_.Format(u"%s - %s", product.GetTextOrEmpty(), name);
  } else {
    shortDisplayName_.Assign(product.GetTextOrEmpty());
  }
  return shortDisplayName_.GetTextOrEmpty();
}

// Fills the buffer even on failure, which is why the three callers ignore the result. The count
// must be at least 1, because the fallback text is cut to count - 1 characters to leave room for
// the NUL.
HRESULT ServiceConfig::ReadIdentityValue(const WCHAR* name, WCHAR* buffer, DWORD count) {
  buffer[0] = 0;
  VNClientRegistryKey settings(kServiceSettingsSection);
  const LONG read = settings.QueryString(name, buffer, count);
  if (read == ERROR_SUCCESS) return S_OK;
  // Unreadable: the identity is unknown, which still counts as given.
  WString unknown;
  unknown.LoadString(VnsupGetResourceModule(), IDS_UNKNOWN_IDENTITY);
  const WCHAR* text = unknown.GetTextOrEmpty();
  const size_t length = std::min<size_t>(wcslen(text), count - 1);
  std::memcpy(buffer, text, length * sizeof(WCHAR));
  buffer[length] = 0;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(read));
}

const WCHAR* ServiceConfig::EmailName() {
  ReadIdentityValue(kEmailNameValue, emailName_, kEmailNameChars);
  return emailName_;
}

const WCHAR* ServiceConfig::EmailAddress() {
  ReadIdentityValue(kEmailAddressValue, emailAddress_, kEmailAddressChars);
  return emailAddress_;
}

const WCHAR* ServiceConfig::EmailAddressType() {
  ReadIdentityValue(kEmailAddressTypeValue, emailAddressType_, kEmailAddressTypeChars);
  return emailAddressType_;
}

void ServiceConfig::ApplyDefaults() {
  const bool wide = IsWide();
  // Only values the array has room for and does not hold are filled.
  auto missing = [this](ULONG tag) { return props_ && IndexOf(tag) < count_ && IsMissing(IndexOf(tag)); };
  if (missing(kPropServiceFlag660E)) SetFlag(props_[IndexOf(kPropServiceFlag660E)], kPropServiceFlag660E, false);
  if (missing(kPropServiceText660F))
    SetEmptyText(props_[IndexOf(kPropServiceText660F)], PROP_ID(kPropServiceText660F), wide);
  if (missing(kPropServiceFlag660A)) SetFlag(props_[IndexOf(kPropServiceFlag660A)], kPropServiceFlag660A, true);
  if (missing(kPropCheckinOption)) SetFlag(props_[IndexOf(kPropCheckinOption)], kPropCheckinOption, false);
  // Runs even when no slot was filled, so the process's control bits follow the option the array
  // already held.
  UpdateCheckinControlBit();
}

// Overwrites the values whether or not they are present, unlike ApplyDefaults, and does nothing on
// a short array. Replaced texts need no release here, as they belong to the array's block. The
// server's ID and name stay.
void ServiceConfig::ResetForCreate() {
  if (!props_ || count_ < kConfigPropCount) return;
  const bool wide = IsWide();
  SetFlag(props_[IndexOf(kPropServiceFlag660E)], kPropServiceFlag660E, false);
  SetEmptyText(props_[IndexOf(kPropServiceText660F)], PROP_ID(kPropServiceText660F), wide);
  SetFlag(props_[IndexOf(kPropServiceFlag660A)], kPropServiceFlag660A, true);
  SetFlag(props_[IndexOf(kPropCheckinOption)], kPropCheckinOption, false);
  SetEmptyText(props_[IndexOf(kPropServiceText6609)], PROP_ID(kPropServiceText6609), wide);
}

HRESULT ServiceConfig::ApplyConfigProps(ULONG count, const SPropValue* props, bool refuseServerChange) {
  if (count && !props) return E_INVALIDARG;
  const ULONG storedServer = GetServerId();
  if (refuseServerChange && storedServer != 0) {
    for (ULONG i = 0; i < count; ++i) {
      // Naming the stored server again is no change: with 5 stored, a given 5 passes and a given 7
      // is refused. The refusal is E_ACCESSDENIED only if the stored server still opens, otherwise
      // MAPI_E_CORRUPT_DATA.
      if (props[i].ulPropTag != kPropServerId || static_cast<ULONG>(props[i].Value.l) == storedServer) continue;
      IServerObject* server = nullptr;
      if (FAILED(OpenServerObject(&server))) return MAPI_E_CORRUPT_DATA;
      server->Release();
      return E_ACCESSDENIED;
    }
  }
  // Every given value is checked before anything changes.
  for (ULONG i = 0; i < count; ++i)
    if (!IsAcceptedConfigProp(props[i])) return E_INVALIDARG;

  // Must precede the merge: a slot filled here is no longer PT_ERROR, so the gap filling below
  // leaves its value alone.
  ApplyDefaults();
  SPropValue merged[kConfigPropCount];
  for (ULONG i = 0; i < kConfigPropCount; ++i) {
    if (props_ && i < count_) {
      // A shallow copy: strings and binaries still point into the old array, which has to live
      // until ScDupPropset has copied them.
      merged[i] = props_[i];
    } else {
      merged[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(kServiceConfigTags[i]));
      merged[i].Value.err = MAPI_E_NOT_FOUND;
    }
  }
  for (ULONG id = kFirstServicePropId; id <= kLastServicePropId; ++id) {
    SPropValue& value = merged[id - kServicePropIndexBase];
    if (PROP_TYPE(value.ulPropTag) != PT_ERROR) continue;
    if (IsServiceFlagId(id)) {
      SetFlag(value, PROP_TAG(PT_BOOLEAN, id), false);
    } else if (id == PROP_ID(kPropServerId)) {
      value.ulPropTag = kPropServerId;
      value.Value.l = 0;
    } else {
      SetEmptyText(value, id, true);
    }
  }
  for (ULONG i = 0; i < count; ++i) {
    // The acceptance check above limits which ids reach this index. When a property is given
    // twice, the later one wins.
    SPropValue& value = merged[PROP_ID(props[i].ulPropTag) - kServicePropIndexBase];
    value = props[i];
    // A null string becomes the empty text, since ScDupPropset measures and copies each string.
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && !value.Value.lpszW) value.Value.lpszW = const_cast<WCHAR*>(kEmptyWide);
    if (PROP_TYPE(value.ulPropTag) == PT_STRING8 && !value.Value.lpszA) value.Value.lpszA = kEmptyNarrow;
  }
  SPropValue* copy = nullptr;
  const SCODE sc = ScDupPropset(static_cast<int>(kConfigPropCount), merged, allocateBuffer_, &copy);
  if (FAILED(sc)) return sc;
  // Only now is the old block unreferenced. Had the duplication failed, the old array would have
  // stayed in place, with its defaults applied.
  if (props_) freeBuffer_(props_);
  props_ = copy;
  count_ = kConfigPropCount;
  return S_OK;
}

// The caller guarantees an array that contains the index. The copy is chained to props_ and freed
// with it, so a replaced text occupies memory until then. On failure the slot is unchanged. "abc"
// takes 8 bytes wide and, in ANSI, 4.
HRESULT ServiceConfig::SetText(ULONG index, ULONG id, const WCHAR* text) {
  void* data = nullptr;
  if (IsWide()) {
    const size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    if (FAILED(allocateMore_(static_cast<ULONG>(bytes), props_, &data))) return E_OUTOFMEMORY;
    std::memcpy(data, text, bytes);
    props_[index].ulPropTag = PROP_TAG(PT_UNICODE, id);
    props_[index].Value.lpszW = static_cast<WCHAR*>(data);
    return S_OK;
  }
  WString converted;
  if (!converted.Assign(text)) return E_OUTOFMEMORY;
  const char* narrow = converted.GetAnsi();
  const size_t bytes = std::strlen(narrow) + 1;
  if (FAILED(allocateMore_(static_cast<ULONG>(bytes), props_, &data))) return E_OUTOFMEMORY;
  std::memcpy(data, narrow, bytes);
  props_[index].ulPropTag = PROP_TAG(PT_STRING8, id);
  props_[index].Value.lpszA = static_cast<char*>(data);
  return S_OK;
}

HRESULT ServiceConfig::SetBinary(ULONG index, ULONG tag, const BYTE* bytes, ULONG size) {
  void* data = nullptr;
  // An empty value still gets one byte, so its pointer is never null while cb is 0.
  if (FAILED(allocateMore_(size ? size : 1, props_, &data))) return E_OUTOFMEMORY;
  if (size) std::memcpy(data, bytes, size);
  props_[index].ulPropTag = tag;
  props_[index].Value.bin.cb = size;
  props_[index].Value.bin.lpb = static_cast<BYTE*>(data);
  return S_OK;
}

HRESULT ServiceConfig::FillServiceProps(VNObjectDescriptorMsgStore& store) {
  if (!props_ || count_ < kConfigPropCount) return E_UNEXPECTED;
  SPropValue row[kStoreRowMaxValues];
  ULONG rowCount = 0;
  store.AppendStoreRowProps(&rowCount, row);
  const SPropValue* entryId = PpropFindProp(row, rowCount, PR_ENTRYID);
  const BYTE* uid = store.GetStoreUid();
  // Both store values are required before the first slot is written. A later allocation failure,
  // however, leaves the slots already written with their new values.
  if (!entryId || !uid) return E_UNEXPECTED;

  HRESULT hr = SetText(kConfigServiceName, PROP_ID(PR_SERVICE_NAME_W), kServiceName);
  if (SUCCEEDED(hr)) hr = SetText(kConfigProviderDisplay, PROP_ID(PR_PROVIDER_DISPLAY_W), GetDisplayName());
  if (SUCCEEDED(hr)) hr = SetText(kConfigDisplayName, PROP_ID(PR_DISPLAY_NAME_W), GetShortDisplayName());
  if (SUCCEEDED(hr)) hr = SetBinary(kConfigEntryId, PR_ENTRYID, entryId->Value.bin.lpb, entryId->Value.bin.cb);
  if (SUCCEEDED(hr)) hr = SetBinary(kConfigMdbProvider, PR_MDB_PROVIDER, kMdbProviderUid, sizeof kMdbProviderUid);
  if (SUCCEEDED(hr)) hr = SetBinary(kConfigRecordKey, PR_RECORD_KEY, uid, 16);
  if (FAILED(hr)) return hr;
  if (IsMissing(kConfigServerId)) {
    props_[kConfigServerId].ulPropTag = kPropServerId;
    props_[kConfigServerId].Value.l = 0;
  }
  if (IsMissing(kConfigServerName)) SetEmptyText(props_[kConfigServerName], PROP_ID(kPropServerName), IsWide());
  return S_OK;
}

HRESULT ServiceConfig::CheckConfig() {
  // Drops the reason of an earlier check, so that a success or a missing identity leaves no old
  // text behind.
  checkReason_.Free();
  // An unreadable registry value arrives here as the unknown-identity text and passes; only a
  // value that is empty counts as missing.
  if (!*EmailName() || !*EmailAddress() || !*EmailAddressType()) return kConfigIdentityMissing;
  UINT reasonId = 0;
  IServerObject* server = nullptr;
  if (!*GetServerName()) {
    reasonId = IDS_SERVER_MISSING;
  } else if (FAILED(OpenServerObject(&server))) {
    reasonId = IDS_SERVER_NOT_MAPPED;
  } else {
    // Opening was only the test, so the reference is given back at once.
    server->Release();
    return S_OK;
  }
  // The reason is composed for the callers; they decide whether to show it.
  WString reason;
  if (!reason.LoadString(VnsupGetResourceModule(), reasonId) || reason.IsEmpty()) return E_OUTOFMEMORY;
  if (!checkReason_.FormatResource(IDS_SERVICE_NOT_CONFIGURED, reason.GetText())) return E_OUTOFMEMORY;
  return MAPI_E_UNCONFIGURED;
}

int ServiceConfig::NeedsConfiguration() {
  if (!props_) return 1;
  const HRESULT check = CheckConfig();
  // Other failures, such as E_OUTOFMEMORY while composing the reason, answer 0 and do not ask for
  // configuration.
  return check == MAPI_E_UNCONFIGURED || check == MAPI_E_USER_CANCEL ? 1 : 0;
}

void ServiceConfig::UpdateCheckinControlBit() {
  const SPropValue* option = Find(IndexOf(kPropCheckinOption), kPropCheckinOption);
  // An absent option counts as off and clears the bit.
  if (option && option->Value.b) {
    SetCheckinControlBits(kCheckinOptionBit);
  } else {
    ClearCheckinControlBits(kCheckinOptionBit);
  }
}
