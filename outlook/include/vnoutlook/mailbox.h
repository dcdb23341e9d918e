// Outlook's own mailbox: a message store of Outlook's (the library OLMAILBOX.dll, with its
// service "OLMAILBOX") that keeps its folders and messages in one compound file, with a root,
// the IPM subtree, Inbox, Deleted Items and Sent Items. Every profile the host makes has it
// as its default store.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnoutlook {

constexpr char16_t kMailboxServiceName[] = u"OLMAILBOX";
constexpr char16_t kMailboxLibrary[] = u"OLMAILBOX.dll";
// The mailbox file, in the provider's profile section (a temp-folder file when absent).
constexpr ULONG PR_MAILBOX_FILE_W = PROP_TAG(PT_UNICODE, 0x6720);
constexpr MAPIUID kMailboxMdbProvider = {
    {0x3f, 0x82, 0x5c, 0x11, 0x7a, 0x04, 0x4e, 0x93, 0xa6, 0x2d, 0x18, 0xc0, 0x55, 0x6b, 0x09, 0xe2}};

// Writes the mailbox service into the machine's service table.
DWORD RegisterMailboxService();
// Makes a profile as Outlook's setup does: the profile with the mailbox service, whose store
// (kept in mailboxFile) is its default store.
HRESULT MakeProfile(const std::u16string& name, const std::u16string& mailboxFile);

}  // namespace vnoutlook
