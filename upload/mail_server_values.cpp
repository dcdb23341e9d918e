/*
 * Reads a mail's header values and sender through MAPI and passes named texts, lists and times to
 * a property target. MailHeaderProps::Read has to succeed first: Find and Text only look into the
 * block it fetched, which the object owns until it is destroyed. SenderText builds on those values
 * and turns to the directory, through GetSenderSmtpAddress, for an address whose type is not SMTP.
 * The write methods do not shorten anything, so a caller that must keep to the length limit runs
 * ClipForServer on the text beforehand.
 */
#include "upload/mail_server_values.h"

#include <cstdio>

#include "inbound/item_prop_target.h"
#include "support/ole_holders.h"
#include "support/core_link.h"
#include "support/time_values.h"
#include "support/wide_strings.h"

namespace {

// The server kinds of a text and of a list of texts.
constexpr LONG kKindText = 1;
// The text kind 1 with the top bit set; the cast is needed because the value does not fit a
// positive LONG.
constexpr LONG kKindTextList = static_cast<LONG>(0x80000001);
constexpr const WCHAR* kSmtpType = u"SMTP";
constexpr UINT kUtf8CodePage = 65001;

// GetProps answers in the order asked, and Find relies on that by comparing position by position.
// A tag not listed here is never found.
constexpr ULONG kHeaderTags[] = {PR_CLIENT_SUBMIT_TIME,    PR_MESSAGE_DELIVERY_TIME,  PR_SUBJECT_W,
                                 PR_CONVERSATION_TOPIC_W,  PR_INTERNET_MESSAGE_ID_W,  PR_SENDER_NAME_W,
                                 PR_SENDER_EMAIL_ADDRESS_W, PR_SENT_REPRESENTING_NAME_W, PR_SENDER_ADDRTYPE_W};
constexpr ULONG kHeaderTagCount = sizeof kHeaderTags / sizeof kHeaderTags[0];

std::u16string IsoText(const SYSTEMTIME& time) {
  VnsupGMT2 iso;
  iso.gmt = time;
  return iso.FormatISO();
}

}  // namespace

// The result is always below the limit: 249 kept characters plus the 4 of the mark make 253, so a
// second call leaves a clipped text alone.
int ClipForServer(std::u16string& text) {
  if (text.size() < kServerTextLimit) return 0;
  text = text.substr(0, kServerTextKept) + kClipMark;
  return 1;
}

std::u16string PropText(IMAPIProp* object, ULONG tag) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  std::u16string text;
  // GetProps can succeed with a warning and an error value in the property's place; its tag then
  // differs from the one asked, and lpszW must not be read.
  if (object && SUCCEEDED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &values)) &&
      count == 1 && values[0].ulPropTag == tag && values[0].Value.lpszW)
    text = values[0].Value.lpszW;
  MAPIFreeBuffer(values);
  return text;
}

std::u16string ResourceText(UINT id) {
  WString text;
  text.LoadString(VnsupGetResourceModule(), id);
  return text.GetTextOrEmpty();
}

// ---- Server values ------------------------------------------------------------------------------

HRESULT MailServerValues::WriteText(const WCHAR* name, const std::u16string& text) {
  OwnedBstr nameText(name);
  OwnedBstr valueText(text.c_str());
  return target_.SetProp(nameText.Get(), kKindText, valueText.AsVariant());
}

HRESULT MailServerValues::WriteList(const WCHAR* name, const std::vector<std::u16string>& texts) {
  OwnedBstr nameText(name);
  // Each write of the name appends one more value to the record's entry.
  for (const std::u16string& text : texts) {
    OwnedBstr valueText(text.c_str());
    const HRESULT hr = target_.SetProp(nameText.Get(), kKindTextList, valueText.AsVariant());
    // Stops at the first failure; the texts before it have already gone to the target and are not
    // taken back.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MailServerValues::WriteTime(const WCHAR* name, const SPropValue* time) {
  SYSTEMTIME calendar{};
  // A time that cannot be converted is treated like a missing one. The value's type is not
  // checked, so pass only time properties.
  if (!time || !FileTimeToSystemTime(&time->Value.ft, &calendar)) GetSystemTime(&calendar);
  return WriteText(name, IsoText(calendar));
}

// ---- The mail's values --------------------------------------------------------------------------

MailHeaderProps::~MailHeaderProps() { MAPIFreeBuffer(values_); }

HRESULT MailHeaderProps::Read(IMAPIProp* cached) {
  if (!cached) return E_UNEXPECTED;
  SizedSPropTagArray(kHeaderTagCount, tags) = {kHeaderTagCount, {}};
  for (ULONG i = 0; i < kHeaderTagCount; ++i) tags.aulPropTag[i] = kHeaderTags[i];
  const HRESULT hr = cached->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count_, &values_);
  // Missing properties give a success code other than S_OK, which is folded into S_OK here; Find
  // sorts them out. Call Read once per object, as the destructor frees only the last block.
  return FAILED(hr) ? hr : S_OK;
}

// The pointer leads into the block the object owns, so it must not outlive the object.
const SPropValue* MailHeaderProps::Find(ULONG tag) const {
  for (ULONG i = 0; i < count_ && i < kHeaderTagCount && values_; ++i)
    if (kHeaderTags[i] == tag && values_[i].ulPropTag == tag) return &values_[i];
  return nullptr;
}

std::u16string MailHeaderProps::Text(ULONG tag) const {
  const SPropValue* value = Find(tag);
  return value && value->Value.lpszW ? std::u16string(value->Value.lpszW) : std::u16string();
}

// ---- The sender ---------------------------------------------------------------------------------

HRESULT GetSenderSmtpAddress(LPMAPISUP support, IMAPIProp* cached, std::u16string& address) {
  if (!support || !cached) return E_FAIL;
  SizedSPropTagArray(1, entryTag) = {1, {PR_SENDER_ENTRYID}};
  ULONG count = 0;
  LPSPropValue entry = nullptr;
  // Compared with S_OK, not tested with FAILED: a warning would mean the entry id itself is
  // missing.
  if (cached->GetProps(reinterpret_cast<LPSPropTagArray>(&entryTag), 0, &count, &entry) != S_OK || count != 1) {
    MAPIFreeBuffer(entry);
    return E_FAIL;
  }
  ULONG type = 0;
  IMailUser* user = nullptr;
  HRESULT hr = support->OpenEntry(entry->Value.bin.cb, reinterpret_cast<LPENTRYID>(entry->Value.bin.lpb),
                                  &IID_IMailUser, 0, &type, reinterpret_cast<LPUNKNOWN*>(&user));
  MAPIFreeBuffer(entry);
  if (FAILED(hr) || !user) return E_FAIL;
  SizedSPropTagArray(1, smtpTag) = {1, {PR_SMTP_ADDRESS_A}};
  LPSPropValue smtp = nullptr;
  hr = user->GetProps(reinterpret_cast<LPSPropTagArray>(&smtpTag), 0, &count, &smtp);
  if (hr == S_OK && count == 1 && smtp && smtp->Value.lpszA) {
    // With length -1 the count includes the closing null, so a 5-letter ASCII address measures 6
    // units and pop_back below brings it back to 5.
    const int units = MultiByteToWideChar(kUtf8CodePage, 0, smtp->Value.lpszA, -1, nullptr, 0);
    std::u16string wide(units > 0 ? static_cast<size_t>(units) : 0, u'\0');
    if (units > 0) MultiByteToWideChar(kUtf8CodePage, 0, smtp->Value.lpszA, -1, wide.data(), units);
    if (!wide.empty()) wide.pop_back();
    address = wide;
  } else {
    hr = E_FAIL;
  }
  MAPIFreeBuffer(smtp);
  user->Release();
  return hr == S_OK ? S_OK : E_FAIL;
}

std::u16string SenderText(const MailHeaderProps& props, LPMAPISUP support, IMAPIProp* cached,
                          const std::u16string& unspecified) {
  // An empty sender name that is present still counts; the represented name is used only when the
  // property is absent.
  std::u16string name = props.Find(PR_SENDER_NAME_W) ? props.Text(PR_SENDER_NAME_W)
                                                     : props.Text(PR_SENT_REPRESENTING_NAME_W);
  std::u16string address = props.Text(PR_SENDER_EMAIL_ADDRESS_W);
  // The lookup's result can be ignored because a failure leaves the original address in place.
  // Without an address type no lookup is made.
  if (props.Find(PR_SENDER_ADDRTYPE_W) && _wcsicmp(props.Text(PR_SENDER_ADDRTYPE_W).c_str(), kSmtpType) != 0)
    GetSenderSmtpAddress(support, cached, address);
  if (!name.empty() && !address.empty()) return name + u" [" + address + u"]";
  if (!name.empty()) return name;
  if (!address.empty()) return address;
  return unspecified;
}
