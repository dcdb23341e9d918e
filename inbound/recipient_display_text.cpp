/*
 * Turns the property values of one Outlook recipient row into a single list text. SetFromRow sorts
 * the values into fields, picks one name and address pair and leaves the text in result_, which
 * AddToList appends, so the row is read first. Fields are not cleared between calls, so each row
 * needs its own object.
 */
#include "inbound/recipient_display_text.h"

#include "state/service_settings.h"
#include "server/object_descriptor.h"
#include "support/registry_keys.h"

namespace {

constexpr ULONG kPropIdSmtpAddress = 0x39FE;
constexpr ULONG kPropIdRecipientDisplayName = 0x5FF6;

std::u16string TextOf(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) return value.Value.lpszW ? value.Value.lpszW : u"";
  return value.Value.lpszA ? WideOfAnsi(value.Value.lpszA) : std::u16string();
}

}  // namespace

HRESULT RecipientDisplayText::SetFromRow(ULONG count, const SPropValue* values) {
  for (ULONG i = 0; i < count && values; ++i) {
    const SPropValue& value = values[i];
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (type == PT_ERROR) continue;
    if (value.ulPropTag == PR_RECIPIENT_TYPE) {
      type_ = value.Value.l;
      continue;
    }
    if (type != PT_UNICODE && type != PT_STRING8) continue;
    switch (PROP_ID(value.ulPropTag)) {
      case PROP_ID(PR_DISPLAY_NAME_W): displayName_ = TextOf(value); break;
      case PROP_ID(PR_EMAIL_ADDRESS_W): emailAddress_ = TextOf(value); break;
      case kPropIdSmtpAddress: smtpAddress_ = TextOf(value); break;
      case kPropIdRecipientDisplayName: recipientDisplayName_ = TextOf(value); break;
      default: break;
    }
  }
  const bool smtp = !smtpAddress_.empty();
  // The SMTP address alone decides the pair: with one but no recipient display name, the text is
  // the bare address and displayName_ is not consulted.
  const std::u16string& name = smtp ? recipientDisplayName_ : displayName_;
  const std::u16string& address = smtp ? smtpAddress_ : emailAddress_;
  if (name.empty() || address.empty()) {
    result_ = address.empty() ? name : address;
    return S_OK;
  }
  result_ = name + u" [" + address + u"]";
  // The space and brackets add three characters, so a name of 240 and an address of 20 give 263
  // and reach the limit.
  if (result_.size() >= kLongRecipientTextChars) {
    VNClientRegistryKey settings(kServiceSettingsSection);
    if (settings.QueryDword(kCanDiscardAddressName, 0) != 0) result_ = address;
  }
  return S_OK;
}

HRESULT RecipientDisplayText::AddToList(std::vector<std::u16string>* list) const {
  if (!list) return E_POINTER;
  list->push_back(result_);
  return S_OK;
}
