// The reply recipients of a mail (PR_REPLY_RECIPIENT_ENTRIES and PR_REPLY_RECIPIENT_NAMES),
// which Outlook reads to prefill a reply. One rule for every source: a value stored with the
// item as it stands, else the sender alone (the sent-representing sender before the sender).
// Recipients of the mail are never reply recipients: a CC made Reply act as Reply All, a
// BCC would have been disclosed.
#pragma once

#include <string>

#include "storekit/properties/flat_entry_list.h"
#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"

// One of the three reply-recipient tags.
bool IsReplyRecipientTag(ULONG tag);

// One person's name, address and address type.
struct ReplyPerson {
  std::u16string name;
  std::u16string address;
  std::u16string type;
  // A person needs an address and its type; the name may stand in for neither.
  bool Complete() const { return !address.empty() && !type.empty(); }
};

// The reply recipients being put together: the names joined with "; " and one one-off
// entry identifier each.
class ReplyRecipientValues {
 public:
  // Appends the person: its one-off entry identifier made by the support object (E_FAIL when
  // it cannot be), its name (else its address) to the names.
  HRESULT Add(LPMAPISUP support, const ReplyPerson& person);
  bool Empty() const { return count_ == 0; }
  // The value of the asked tag appended: the FLATENTRYLIST, or the names in the tag's width;
  // PT_ERROR MAPI_E_NOT_FOUND when no one was added.
  HRESULT AddValue(ULONG tag, MAPIPropValues& out);

 private:
  MAPIFlatEntryList entries_;
  std::u16string names_;
  ULONG count_ = 0;
};

// The reply recipients of a stored message file that keeps none: its sender alone (the
// sent-representing sender before the sender), as the asked tag's value appended;
// MAPI_E_NOT_FOUND when the file names no complete sender.
HRESULT AddReplyRecipientsOfFile(IMessage* file, LPMAPISUP support, ULONG tag, MAPIPropValues& out);
