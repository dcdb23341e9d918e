// SMTP recipients gathered into the ADRLIST that IMessage::ModifyRecipients takes: each row
// its type, display name, address and address type, held as long as the list.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "platform/mapi.h"

namespace testfiles {

class SmtpRecipientList {
 public:
  void Add(LONG type, std::u16string name, std::u16string address) {
    people_.push_back({type, std::move(name), std::move(address)});
  }
  // The list over the rows added so far; valid until the next Add.
  ADRLIST* List() {
    buffer_.assign(CbNewADRLIST(people_.size()), 0);
    auto* list = reinterpret_cast<ADRLIST*>(buffer_.data());
    list->cEntries = static_cast<ULONG>(people_.size());
    rows_.assign(people_.size(), {});
    for (size_t i = 0; i < people_.size(); ++i) {
      Person& p = people_[i];
      auto& row = rows_[i];
      row[0].ulPropTag = PR_RECIPIENT_TYPE;
      row[0].Value.l = p.type;
      row[1].ulPropTag = PR_DISPLAY_NAME_W;
      row[1].Value.lpszW = p.name.data();
      row[2].ulPropTag = PR_EMAIL_ADDRESS_W;
      row[2].Value.lpszW = p.address.data();
      row[3].ulPropTag = PR_ADDRTYPE_W;
      row[3].Value.lpszW = const_cast<LPWSTR>(u"SMTP");
      list->aEntries[i].cValues = static_cast<ULONG>(row.size());
      list->aEntries[i].rgPropVals = row.data();
    }
    return list;
  }

 private:
  struct Person {
    LONG type;
    std::u16string name;
    std::u16string address;
  };
  std::deque<Person> people_;
  std::vector<BYTE> buffer_;
  std::vector<std::array<SPropValue, 4>> rows_;
};

}  // namespace testfiles
