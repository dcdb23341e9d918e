/*
 * Carries the changed properties of a message to its server item and keeps the stored list of
 * their tags in step. StoreChangedProps reads the changed tags from the cached message in one
 * call, turns each value into a VARIANT through ServerPropValue and writes it to one shared
 * ItemPropTarget. The tags are then merged into the content loader's list, which goes to the same
 * target only when its count of additions is not zero. The merge has to come before that save, or
 * the new tags would be missing from the list.
 */
#include "upload/named_prop_upload.h"

#include <algorithm>
#include <vector>

#include "inbound/item_prop_target.h"
#include "inbound/message_content_loader.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_variants.h"
#include "messages/message_object.h"
#include "support/text_encodings.h"
#include "upload/message_uploader.h"
#include "vnclient/item.h"

namespace {

// Times before this year are no dates the server keeps.
constexpr WORD kFirstStoredYear = 1900;


// A time the server can hold: not zero, a calendar date, from 1900 on.
bool IsStorableTime(const FILETIME& time) {
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return false;
  SYSTEMTIME calendar{};
  // FILETIME counts from 1601, so a tiny nonzero value still converts: a time of 1 gives the year
  // 1601, which the year test turns away.
  return FileTimeToSystemTime(&time, &calendar) && calendar.wYear >= kFirstStoredYear;
}

}  // namespace

ServerPropValue::ServerPropValue() { VariantInit(&value_); }

ServerPropValue::~ServerPropValue() { VariantClear(&value_); }

// Clears the old state first, so one object can be filled again and a skipped or failed value does
// not keep the earlier name. The name is set last, after the conversion has succeeded.
HRESULT ServerPropValue::SetFromPropValue(const SPropValue& value) {
  VariantClear(&value_);
  name_.clear();
  kind_ = 0;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if (type == PT_UNSPECIFIED || type == PT_ERROR) return S_FALSE;
  if (type == PT_SYSTIME && !IsStorableTime(value.Value.ft)) return S_FALSE;
  // A text with control characters travels in their escaped form, which the readers undo.
  SPropValue converted = value;
  // converted borrows the encoder's text, so the encoder has to stay alive until
  // PropValueToVariant has run.
  ControlCharEncoder escaped(type == PT_UNICODE ? value.Value.lpszW : nullptr);
  if (type == PT_UNICODE && value.Value.lpszW && escaped.Escape() > 0)
    converted.Value.lpszW = const_cast<WCHAR*>(escaped.Result().GetText());
  const HRESULT hr = PropValueToVariant(converted, &value_, &kind_);
  if (hr == MAPI_E_NO_SUPPORT) return S_FALSE;
  if (FAILED(hr)) return hr;
  name_ = ServerPropNameOfTag(value.ulPropTag);
  return S_OK;
}

HRESULT ServerPropValue::StoreOnItem(IItemObj* item) const {
  if (!item) return E_INVALIDARG;
  ItemPropTarget target(item);
  return StoreOnTarget(target);
}

HRESULT ServerPropValue::StoreOnTarget(ItemPropTarget& target) const {
  OwnedBstr name(name_.c_str());
  return target.SetProp(name.Get(), static_cast<LONG>(kind_), value_);
}

std::u16string NamedTagListText(const std::vector<ULONG>& tags) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (ULONG tag : tags) {
    const ULONG type = PROP_TYPE(tag);
    if (type == PT_NULL || type == PT_ERROR) continue;
    if (!text.empty()) text += u", ";
    std::u16string digits;
    // Takes the lowest four bits and puts each digit in front, so leading zeros vanish: 0x8001001F
    // and 0x0037001E give "8001001f, 37001e".
    for (ULONG rest = tag; rest != 0; rest >>= 4) digits.insert(digits.begin(), kDigits[rest & 0xF]);
    text += digits.empty() ? u"0" : digits;
  }
  return text;
}

// ---- The content loader's list of named-property tags ------------------------------------

void MessageContentLoader::MergeNamedTags(const std::vector<ULONG>& tags) {
  // Loading comes first because a save rewrites the whole list from namedTags_, and tags absent
  // from it would be lost.
  LoadNamedPropTags();
  for (ULONG tag : tags) {
    if (tag == 0 || NamedTagsContainId(tag)) continue;
    namedTags_.push_back(tag);
    ++namedTagAdditions_;
  }
}

void MessageContentLoader::ForgetNamedTags() {
  namedTags_.clear();
  namedTagsLoaded_ = false;
  namedTagAdditions_ = 0;
}

HRESULT MessageContentLoader::SaveNamedPropTags(IItemObj* item, IMAPIProp* cached, ULONG serverVersion,
                                                bool namesCreated) {
  if (!item) return E_INVALIDARG;
  ItemPropTarget target(item);
  return SaveNamedPropTagsToTarget(target, cached, serverVersion, namesCreated);
}

HRESULT MessageContentLoader::SaveNamedPropTagsToTarget(ItemPropTarget& target, IMAPIProp* cached,
                                                        ULONG serverVersion, bool namesCreated) {
  if (!target.Item()) return E_INVALIDARG;
  const bool named = std::any_of(namedTags_.begin(), namedTags_.end(), IsNamedPropTag);
  // The map needs both a named tag in the list and a server from 0x50000 on. At 0x4FFFF new tags
  // are still saved, but the map is neither added to the list here nor sent.
  const bool keepsNameMap = named && serverVersion >= kServerVersionNameMap;
  // The tags mean nothing on the server without the map that names them.
  if (keepsNameMap && !NamedTagsContainId(kPropNameIdMap)) {
    namedTags_.push_back(kPropNameIdMap);
    ++namedTagAdditions_;
  }
  HRESULT result = S_FALSE;
  if (namedTagAdditions_ != 0) {
    const std::u16string text = NamedTagListText(namedTags_);
    if (!text.empty()) {
      OwnedBstr name(kServerNameTagList);
      OwnedBstr listText(text.c_str());
      // The list is rewritten whole: a record's older list must not stay its first value.
      result = target.ReplaceProp(name.Get(), static_cast<LONG>(kServerKindString), listText.AsVariant());
      // The count survives a failed write, so the next save tries the list again.
      if (SUCCEEDED(result)) namedTagAdditions_ = 0;
    }
  }
  if (!keepsNameMap || !namesCreated || !cached) return result;
  SizedSPropTagArray(1, mapTag) = {1, {kPropNameIdMap}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // A property the message lacks comes back with its type changed to PT_ERROR, so comparing the
  // full tag rejects it.
  if (SUCCEEDED(cached->GetProps(reinterpret_cast<LPSPropTagArray>(&mapTag), 0, &count, &values)) && count == 1 &&
      values[0].ulPropTag == kPropNameIdMap) {
    ServerPropValue map;
    if (map.SetFromPropValue(values[0]) == S_OK) result = map.StoreOnTarget(target);
  }
  MAPIFreeBuffer(values);
  return result;
}

// ---- The uploader's changed properties ---------------------------------------------------

HRESULT MessageUploader::StoreChangedProps(IMAPIProp* cached) {
  if (tags_.empty()) return S_FALSE;
  ItemPropTarget target(serverItem_);
  const HRESULT stored = StoreChangedPropsOn(target, cached);
  if (FAILED(stored)) return stored;
  return SaveNamedTagList(target, cached);
}

HRESULT MessageUploader::SaveNamedTagList(ItemPropTarget& target, IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  return message_->ItemData().Loader().SaveNamedPropTagsToTarget(
      target, cached, message_->ServerVersion(), (message_->GetStateFlags() & kMsgNamesCreated) != 0);
}

HRESULT MessageUploader::StoreChangedPropsOn(ItemPropTarget& target, IMAPIProp* cached) {
  if (!serverItem_ || !cached) return E_UNEXPECTED;
  if (tags_.empty()) return S_OK;
  std::vector<BYTE> block(CbNewSPropTagArray(tags_.size()));
  auto* tags = reinterpret_cast<LPSPropTagArray>(block.data());
  tags->cValues = static_cast<ULONG>(tags_.size());
  std::copy(tags_.begin(), tags_.end(), tags->aulPropTag);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // GetProps can succeed with some properties missing. Those arrive as PT_ERROR entries, which
  // SetFromPropValue answers with S_FALSE, and the loop skips them.
  const HRESULT read = cached->GetProps(tags, 0, &count, &values);
  if (FAILED(read)) return read;
  // A value the server refuses is left out; the others still go.
  for (ULONG i = 0; i < count; ++i) {
    ServerPropValue value;
    if (value.SetFromPropValue(values[i]) == S_OK) value.StoreOnTarget(target);
  }
  MAPIFreeBuffer(values);
  // Reached only after a successful read, so a failed one leaves the loader's list and its count
  // of additions as they were.
  message_->ItemData().Loader().MergeNamedTags(tags_);
  return S_OK;
}
