/*
 * Opens a profile section, turns its values into a ServiceConfig and writes a changed
 * configuration back. Open or OpenProviderSectionOfStore has to put a section in section_ first;
 * without one, reading and writing answer E_UNEXPECTED. ReadConfig hands the value array over to
 * the configuration it creates, while the write methods only borrow the configuration's memory
 * during SetProps. WriteServiceSection runs WriteConfig first, then opens a second section just
 * for that call.
 */
#include "store/session_profile.h"

#include <cstring>
#include <new>

#include "store/service_config.h"
#include "support/wide_strings.h"

namespace {

using ConfigTags = struct {
  // Laid out like SPropTagArray, because ReadConfig passes it to GetProps through a cast.
  ULONG cValues;
  ULONG aulPropTag[kConfigPropCount];
};

// Only PT_UNICODE tags change type for the 8-bit form; order and count stay the same, so
// ServiceConfigIndex holds for both.
ConfigTags ConfigTagsOfWidth(bool wide) {
  ConfigTags tags{kConfigPropCount, {}};
  for (ULONG i = 0; i < kConfigPropCount; ++i) {
    const ULONG tag = kServiceConfigTags[i];
    tags.aulPropTag[i] = !wide && PROP_TYPE(tag) == PT_UNICODE ? CHANGE_PROP_TYPE(tag, PT_STRING8) : tag;
  }
  return tags;
}

}  // namespace

SessionProfile::SessionProfile(HINSTANCE instance, IMAPISupport* support) : instance_(instance), support_(support) {
  if (support_) {
    support_->AddRef();
    support_->GetMemAllocRoutines(&allocateBuffer_, &allocateMore_, &freeBuffer_);
  }
  if (!freeBuffer_) freeBuffer_ = MAPIFreeBuffer;
}

SessionProfile::~SessionProfile() {
  if (section_) section_->Release();
  if (support_) support_->Release();
}

HRESULT SessionProfile::Open() {
  if (!support_) return E_UNEXPECTED;
  // The old section is let go before the new one is opened, so a failure loses it;
  // OpenProviderSectionOfStore keeps the old one on failure.
  if (section_) {
    section_->Release();
    section_ = nullptr;
  }
  return support_->OpenProfileSection(nullptr, MAPI_MODIFY, &section_);
}

HRESULT SessionProfile::OpenProviderSection(IProviderAdmin* providerAdmin, ULONG uidTag, IProfSect** section) {
  if (!providerAdmin || !section) return E_INVALIDARG;
  *section = nullptr;
  IMAPITable* table = nullptr;
  HRESULT hr = providerAdmin->GetProviderTable(0, &table);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {uidTag}};
  hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  SRowSet* rows = nullptr;
  if (SUCCEEDED(hr)) hr = table->QueryRows(1, 0, &rows);
  table->Release();
  if (FAILED(hr)) return hr;
  hr = MAPI_E_NOT_FOUND;
  if (rows && rows->cRows > 0 && rows->aRow[0].cValues > 0) {
    const SPropValue& uid = rows->aRow[0].lpProps[0];
    // A column the row lacks comes back with an error tag, so the tag is compared before the
    // binary value is read. The UID points into the row set, so FreeProws has to wait until the
    // section is open.
    if (uid.ulPropTag == uidTag && uid.Value.bin.cb == sizeof(MAPIUID) && uid.Value.bin.lpb)
      hr = providerAdmin->OpenProfileSection(reinterpret_cast<LPMAPIUID>(uid.Value.bin.lpb), nullptr, MAPI_MODIFY,
                                             section);
  }
  FreeProws(rows);
  return hr;
}

HRESULT SessionProfile::OpenProviderSectionOfStore(IProviderAdmin* providerAdmin) {
  IProfSect* section = nullptr;
  const HRESULT hr = OpenProviderSection(providerAdmin, PR_PROVIDER_UID, &section);
  if (FAILED(hr)) return hr;
  if (section_) section_->Release();
  section_ = section;
  return hr;
}

HRESULT SessionProfile::ReadConfig(ServiceConfig** config, ULONG flags) {
  if (!config) return E_INVALIDARG;
  *config = nullptr;
  if (!section_) return E_UNEXPECTED;
  ConfigTags tags = ConfigTagsOfWidth(true);
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT hr = section_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), flags, &count, &values);
  // GetProps can succeed with a warning and mark single values as errors, so the tag at index 0
  // decides as well. A section without any service name therefore also goes through the second
  // read.
  if (FAILED(hr) || !values || count == 0 || values[0].ulPropTag != PR_SERVICE_NAME_W) {
    // A section that keeps 8-bit strings is read with them.
    if (values) freeBuffer_(values);
    values = nullptr;
    tags = ConfigTagsOfWidth(false);
    hr = section_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), flags, &count, &values);
    if (FAILED(hr)) return hr;
  }
  if (!values || count != kConfigPropCount) {
    if (values) freeBuffer_(values);
    return MAPI_E_CORRUPT_DATA;
  }
  *config = new (std::nothrow) ServiceConfig(instance_, support_, values, count);
  // The configuration owns the array once constructed; it is freed here only when none was made.
  if (!*config) {
    freeBuffer_(values);
    return E_OUTOFMEMORY;
  }
  return hr;
}

HRESULT SessionProfile::WriteConfig(ServiceConfig* config) {
  if (!section_ || !config) return E_UNEXPECTED;
  SPropValue values[kConfigPropCount];
  ULONG count = 0;
  const SPropValue* props = config->GetProps();
  // Copies the structures but not what they point to, so config must stay alive and unchanged
  // until SetProps returns. With 3 errors among 16 values, 13 are written.
  for (ULONG i = 0; props && i < config->GetPropCount() && count < kConfigPropCount; ++i)
    if (PROP_TYPE(props[i].ulPropTag) != PT_ERROR) values[count++] = props[i];
  SPropProblemArray* problems = nullptr;
  HRESULT hr = section_->SetProps(count, values, &problems);
  if (problems) freeBuffer_(problems);
  if (FAILED(hr)) return hr;
  return section_->SaveChanges(0);
}

HRESULT SessionProfile::GetProviderDllName(char* buffer) {
  buffer[0] = 0;
  if (!section_) return E_UNEXPECTED;
  SPropValue* name = nullptr;
  // HrGetOneProp allocates with MAPI's own allocator, hence MAPIFreeBuffer below rather than
  // freeBuffer_.
  const HRESULT hr = HrGetOneProp(section_, PR_PROVIDER_DLL_NAME_A, &name);
  if (FAILED(hr)) return hr;
  if (name->Value.lpszA) {
    std::strncpy(buffer, name->Value.lpszA, kProviderDllNameBytes - 1);
    buffer[kProviderDllNameBytes - 1] = 0;
  }
  MAPIFreeBuffer(name);
  return hr;
}

HRESULT SessionProfile::WriteServiceSection(IProviderAdmin* providerAdmin, ServiceConfig* config) {
  if (FAILED(WriteConfig(config))) return E_FAIL;
  IProfSect* service = nullptr;
  HRESULT hr = OpenProviderSection(providerAdmin, PR_SERVICE_UID, &service);
  if (FAILED(hr)) return hr;
  SPropValue values[2] = {};
  ULONG count = 0;
  // Declared outside the branch because values points to its 8-bit text until SetProps has run.
  WString shortName;
  if (config->IsWide()) {
    values[count].ulPropTag = PR_DISPLAY_NAME_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(config->GetShortDisplayName());
  } else {
    shortName.Assign(config->GetShortDisplayName());
    values[count].ulPropTag = PR_DISPLAY_NAME_A;
    values[count++].Value.lpszA = const_cast<char*>(shortName.GetAnsi());
  }
  // An entry identifier that could not be read has an error tag in its place; then only the
  // display name is written.
  const SPropValue* entryId = config->GetPropCount() > kConfigEntryId ? config->GetProps() + kConfigEntryId : nullptr;
  if (entryId && entryId->ulPropTag == PR_ENTRYID) {
    values[count].ulPropTag = PR_STORE_ENTRYID;
    values[count++].Value.bin = entryId->Value.bin;
  }
  SPropProblemArray* problems = nullptr;
  hr = service->SetProps(count, values, &problems);
  if (problems) freeBuffer_(problems);
  if (SUCCEEDED(hr)) hr = service->SaveChanges(0);
  service->Release();
  return hr;
}
