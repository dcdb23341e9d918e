/*
 * Fills the value array of one recipient row or attachment, hands out copies of it, and keeps such
 * members in an owning list. Filling begins with Restart, which swaps in an empty array; SetProps
 * then copies a caller's values into it, while SetFromAttachmentItem reads them from a server item
 * through ReadText and ReadDate. AddValue is the one path here that enlarges the array, so the two
 * fillers must get their room from Restart beforehand. Find and GetProps read the same array,
 * which is null until something fills it.
 */
#include "inbound/message_members.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "support/file_name_text.h"
#include "support/ole_holders.h"
#include "support/time_values.h"
#include "support/text_encodings.h"
#include "vnclient/item.h"

namespace {

constexpr std::u16string_view kOleObjectPrefix = u"OLEOBJ_";
constexpr std::u16string_view kEmbeddedMessagePrefix = u"EMBMSG_";
constexpr std::u16string_view kEmbeddedMessageExtension = u".msg";
constexpr std::u16string_view kOctetStreamMimeType = u"application/octet-stream";
constexpr const WCHAR* kSignedMimeType = u"multipart/signed";
constexpr const WCHAR* kSignatureNames[] = {u"smime.p7m", u"smime.txt"};

// One text read of the item; empty when the item has none.
template <typename Getter>
std::u16string ReadText(IItemObj* item, Getter getter) {
  BSTR text = nullptr;
  std::u16string result;
  // Only S_OK counts, so any other answer gives the empty text. The string is freed on both paths;
  // SysFreeString accepts null.
  if ((item->*getter)(&text) == S_OK) result = CountedBstrText(text);
  SysFreeString(text);
  return result;
}

// A date read while the item gives dates in the form the store keeps (option 0x10 on).
template <typename Getter>
DATE ReadDate(IItemObj* item, Getter getter) {
  // The option is on only around this one getter, and a failed read still reaches the call that
  // clears it.
  item->SetOptions(vnclient::kOptionsSet | vnclient::kOptionDateForm);
  DATE date = 0;
  if ((item->*getter)(&date) != S_OK) date = 0;
  item->SetOptions(vnclient::kOptionsClear | vnclient::kOptionDateForm);
  return date;
}

}  // namespace

// ---- Member --------------------------------------------------------------------------------

HRESULT VNInstancePropInnerPropCollection::Restart(ULONG capacity) {
  // Sized to what is to come: a list of thousands of members would otherwise zero and
  // carry room for 512 values each.
  capacity = std::clamp<ULONG>(capacity, kMemberFirstRoom, kMemberValueCapacity);
  // The new array takes its place only once its buffer exists, so a failed allocation leaves the
  // old values untouched. The clamp turns a request for 3 into 8 and one for 600 into 512.
  auto fresh = std::unique_ptr<MAPIPropValues>(new (std::nothrow) MAPIPropValues(capacity));
  if (!fresh || !fresh->Values()) return E_OUTOFMEMORY;
  values_ = std::move(fresh);
  return S_OK;
}

HRESULT VNInstancePropInnerPropCollection::AddValue(const SPropValue& value) {
  if (!values_) {
    const HRESULT hr = Restart(kMemberFirstRoom);
    if (FAILED(hr)) return hr;
  }
  // Room doubles when used up: 8, 16, 32 and on to 512, while 300 goes straight to 512. At 512 a
  // further value is refused and those held stay.
  if (values_->Count() >= values_->Capacity()) {
    if (values_->Capacity() >= kMemberValueCapacity) return MAPI_E_NOT_ENOUGH_MEMORY;
    auto larger = std::unique_ptr<MAPIPropValues>(
        new (std::nothrow) MAPIPropValues(std::min<ULONG>(values_->Capacity() * 2, kMemberValueCapacity)));
    if (!larger || !larger->Values()) return E_OUTOFMEMORY;
    // All values are copied before the swap, so a copy that fails halfway leaves the member as it
    // was.
    for (ULONG i = 0; i < values_->Count(); ++i) {
      const HRESULT copied = larger->AddValueCopy((*values_)[i]);
      if (FAILED(copied)) return copied;
    }
    values_ = std::move(larger);
  }
  return values_->AddValueCopy(value);
}

// The pointer leads into the member's own array: Restart, or an AddValue that enlarges the array,
// makes it invalid.
const SPropValue* VNInstancePropInnerPropCollection::Find(ULONG tag) const {
  if (!values_) return nullptr;
  const int at = values_->FindTag(tag);
  return at < 0 ? nullptr : &(*values_)[static_cast<ULONG>(at)];
}

HRESULT VNInstancePropInnerPropCollection::SetProps(ULONG count, const SPropValue* values, UINT codePage) {
  // One more for the entry identifier a recipient may be given.
  HRESULT hr = Restart(count + 1);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count && values; ++i) {
    const SPropValue& value = values[i];
    if (PROP_TYPE(value.ulPropTag) == PT_ERROR) continue;
    // Restart caps the room at 512, so only a list with more than 512 values besides errors gets
    // here; the first 512 stay.
    if (values_->Count() >= values_->Capacity()) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (PROP_TYPE(value.ulPropTag) == PT_STRING8) {
      const char* narrow = value.Value.lpszA ? value.Value.lpszA : "";
      // The length -1 makes the count include the ending zero, so a successful conversion gives at
      // least 1. A result of 0 is a failure, and the single zero character then stores an empty
      // text.
      const int units = MultiByteToWideChar(codePage, 0, narrow, -1, nullptr, 0);
      std::u16string wide(units > 0 ? static_cast<size_t>(units) : 1, u'\0');
      if (units > 0) MultiByteToWideChar(codePage, 0, narrow, -1, wide.data(), units);
      hr = values_->AddStringW(PROP_TAG(PT_UNICODE, PROP_ID(value.ulPropTag)), wide.c_str());
    } else {
      hr = values_->AddValueCopy(value);
    }
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT VNInstancePropInnerPropCollection::GetProps(const SPropTagArray* tags, ULONG* count,
                                                    LPSPropValue* values) const {
  if (!count || !values) return E_POINTER;
  *count = 0;
  *values = nullptr;
  if (!values_) return MAPI_E_NOT_FOUND;
  const ULONG wanted = tags ? tags->cValues : values_->Count();
  MAPIPropValues answer(wanted);
  if (wanted && !answer.Values()) return E_OUTOFMEMORY;
  bool missing = false;
  for (ULONG i = 0; i < wanted; ++i) {
    HRESULT hr = S_OK;
    if (!tags) {
      hr = answer.AddValueCopy((*values_)[i]);
    } else if (const SPropValue* found = Find(tags->aulPropTag[i])) {
      hr = answer.AddValueCopy(*found);
    } else {
      missing = true;
      // Each tag asked for gets one value, in the order of the tag array, so a caller can match
      // answers by index. One missing tag is enough for the warning result.
      hr = answer.AddErrorValue(tags->aulPropTag[i]);
    }
    if (FAILED(hr)) return hr;
  }
  answer.Detach(count, values);
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT VNInstancePropInnerPropCollection::SetFromAttachmentItem(LONG number, IItemObj* item, bool signedMessage) {
  if (!item) return E_INVALIDARG;
  // The default room of 512 is taken because the values below go straight into the array, past the
  // enlarging in AddValue.
  const HRESULT made = Restart();
  if (FAILED(made)) return made;
  attachNumber_ = number;
  // Values that cannot be added (the member is full) are dropped, as any member drops them.
  const std::u16string storedName = ReadText(item, &IItemObj::GetContentFile);
  values_->AddStringW(kPropAttachStoredName, storedName.c_str());
  const WCHAR* afterPrefix = SkipAttachPrefix(storedName.c_str());
  std::u16string plainName = afterPrefix ? std::u16string(afterPrefix) : storedName;
  LONG method = ATTACH_BY_VALUE;
  std::u16string title;
  for (const auto& [prefix, kind] : {std::pair{kOleObjectPrefix, ATTACH_OLE},
                                     std::pair{kEmbeddedMessagePrefix, ATTACH_EMBEDDED_MSG}}) {
    // Once "Attach-3_" is stepped over in "Attach-3_OLEOBJ_chart", the OLEOBJ_ match gives
    // ATTACH_OLE and leaves "chart" as both file name and title. The comparison is case-sensitive
    // and looks only at the start.
    if (plainName.compare(0, prefix.size(), prefix) == 0) {
      method = kind;
      plainName.erase(0, prefix.size());
      title = plainName;
    }
  }
  if (method == ATTACH_BY_VALUE) title = ReadText(item, &IItemObj::GetDisplayName);
  values_->AddNumber(PR_ATTACH_NUM, number);
  values_->AddNumber(PR_ATTACH_METHOD, method);

  const std::u16string handle = ReadText(item, &IItemObj::GetHandle);
  values_->AddWideAsString(kPropAttachServerHandle, handle.c_str());
  LONG size = -1;
  // Starting at -1 means a getter that succeeds without writing a size adds none, just like one
  // that answers -1.
  if (item->GetSize(&size) == S_OK && size != -1) values_->AddNumber(PR_ATTACH_SIZE, size);
  const std::pair<ULONG, HRESULT (STDMETHODCALLTYPE IItemObj::*)(DATE*)> dates[] = {
      {PR_CREATION_TIME, &IItemObj::GetCreationDate},
      {PR_LAST_MODIFICATION_TIME, &IItemObj::GetModificationDate},
      {PR_EXPIRY_TIME, &IItemObj::GetExpiryDate}};
  for (const auto& [tag, getter] : dates) {
    FILETIME time = {};
    if (OleDateToFileTime(ReadDate(item, getter), &time)) values_->AddFileTime(tag, time);
  }

  if (signedMessage) {
    for (const WCHAR* signature : kSignatureNames) {
      if (_wcsicmp(plainName.c_str(), signature) != 0) continue;
      // The signature of an S/MIME mail is no file for the user: it shows no names.
      for (ULONG tag : {PR_DISPLAY_NAME_W, PR_COMMENT_W, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_EXTENSION_W})
        values_->AddErrorValue(tag);
      values_->AddStringW(PR_ATTACH_MIME_TAG_W, kSignedMimeType);
      // The number, method, handle, size and dates added above stay; the item's own comment and
      // MIME type are not even read.
      return S_OK;
    }
  }

  // Names keep their full Unicode text (titles of any script survive).
  values_->AddStringW(PR_DISPLAY_NAME_W, title.c_str());
  const std::u16string comment = ReadText(item, &IItemObj::GetComment);
  values_->AddStringW(PR_COMMENT_W, comment.c_str());
  if (!plainName.empty()) values_->AddStringW(PR_ATTACH_LONG_FILENAME_W, plainName.c_str());

  const std::u16string mimeType = ReadText(item, &IItemObj::GetContentType);
  std::u16string extension = GetFileExtension(plainName);
  // Only a plain file without an extension borrows one from its MIME type: "report" with a type
  // that maps to ".pdf" gets the long name "report.pdf".
  if (extension.empty() && method == ATTACH_BY_VALUE && !mimeType.empty()) {
    WCHAR found[kExtensionChars] = {};
    if (MimeTypeToExtension(mimeType.c_str(), found) == S_OK && found[0]) {
      extension = found;
      const std::u16string longer = plainName + extension;
      // The long name given above is replaced by the one with the type's extension.
      const int at = values_->FindTag(PR_ATTACH_LONG_FILENAME_W);
      SPropValue value = {};
      value.ulPropTag = PR_ATTACH_LONG_FILENAME_W;
      value.Value.lpszW = const_cast<WCHAR*>(longer.c_str());
      // For an empty plain name no long name was stored above, so there is nothing to replace and
      // the value is added.
      if (at >= 0) values_->SetValueAt(static_cast<ULONG>(at), value);
      else values_->AddStringW(PR_ATTACH_LONG_FILENAME_W, longer.c_str());
    }
  } else if (extension.empty() && method == ATTACH_EMBEDDED_MSG) {
    extension = kEmbeddedMessageExtension;
    values_->AddWideAsString(PR_ATTACH_LONG_FILENAME_A, (plainName + extension).c_str());
  }
  // A longer extension is left out only as a property; the long file name still carries it.
  if (!extension.empty() && extension.size() < kMaxAttachExtensionChars)
    values_->AddStringW(PR_ATTACH_EXTENSION_W, extension.c_str());
  if (method == ATTACH_BY_VALUE && !mimeType.empty() && mimeType != kOctetStreamMimeType)
    values_->AddStringW(PR_ATTACH_MIME_TAG_W, mimeType.c_str());
  return S_OK;
}

// ---- List ----------------------------------------------------------------------------------

HRESULT VNInstancePropOuterPropList::Append(std::unique_ptr<VNInstancePropInnerPropCollection> member) {
  if (!member) return E_INVALIDARG;
  try {
    // The vector may throw while growing; callers expect a result code. A member that cannot be
    // kept is destroyed with the parameter.
    members_.push_back(std::move(member));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
