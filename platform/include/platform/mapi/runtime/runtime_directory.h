// The organisation's directory, the runtime's stand-in for a server address book: the
// users that messages name by a directory identifier (address type "EX", the address a
// distinguished name such as "/o=Halvik/ou=Site/cn=Recipients/cn=ann"). Kept in the
// registry, so that every process sharing a data folder sees the same users:
//
//   HKCU\Software\Microsoft\Windows Messaging Subsystem\Directory\<DN in upper case>
//     "DisplayName" REG_SZ, "SmtpAddress" REG_SZ (absent for a user without one)
//
// IMAPISupport::OpenEntry and IMAPISession::OpenEntry open a directory identifier as a
// read-only IMailUser: PR_DISPLAY_NAME, PR_ADDRTYPE "EX", PR_EMAIL_ADDRESS (the DN),
// PR_SMTP_ADDRESS when the user has one, PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE and
// PR_SEARCH_KEY ("EX:<DN>" in upper case). Not Windows interfaces: how a host or a test
// fills the directory.
#pragma once

#include "platform/mapi/base/types.h"

namespace vnhost {

// Provider UID of directory identifiers. The layout: flags (4 bytes, 0), this UID, version
// (4 bytes, 1), display type (4 bytes, DT_MAILUSER), the DN as terminated 8-bit text.
constexpr MAPIUID kDirectoryProviderUid = {
    {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A, 0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82}};

// Adds or replaces a user. smtpAddress may be null or empty: a user without one. A DN that
// is empty, longer than 255 characters, not plain ASCII or holding '\' is refused with
// MAPI_E_INVALID_PARAMETER (it names a registry key).
HRESULT AddDirectoryUser(LPCWSTR distinguishedName, LPCWSTR displayName, LPCWSTR smtpAddress);
HRESULT RemoveDirectoryUser(LPCWSTR distinguishedName);
// The directory identifier of a DN (whether the directory holds it or not), one
// MAPIAllocateBuffer block.
HRESULT CreateDirectoryEntryId(LPCWSTR distinguishedName, ULONG* cb, LPENTRYID* entryId);

}  // namespace vnhost
