// The named server values of a new mail item: its "to" and "cc" lists, transport headers,
// dates, subject, Internet message id and sender, each a text (or a list of texts) written
// through the item's property target; and the message values they are made of.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

class ItemPropTarget;

inline constexpr const WCHAR* kMailValueTo = u"to";
inline constexpr const WCHAR* kMailValueCc = u"cc";
inline constexpr const WCHAR* kMailValueHeaders = u"headers";
inline constexpr const WCHAR* kMailValuePosted = u"postedDate";
inline constexpr const WCHAR* kMailValueReceived = u"received";
inline constexpr const WCHAR* kMailValueSubject = u"subject";
inline constexpr const WCHAR* kMailValueMessageId = u"messageID";
inline constexpr const WCHAR* kMailValueFrom = u"from";

// Texts from this length on are clipped for the server.
inline constexpr size_t kServerTextLimit = 254;
// A clipped text keeps this many characters and gets kClipMark.
inline constexpr size_t kServerTextKept = 249;
inline constexpr const WCHAR* kClipMark = u" ...";

// A text of 254 characters or more becomes its first 249 characters and " ...": 1 when it
// was clipped, else 0.
int ClipForServer(std::u16string& text);

// The Unicode text of one property of an object; "" when it has none.
std::u16string PropText(IMAPIProp* object, ULONG tag);

// The text of a string resource of the library.
std::u16string ResourceText(UINT id);

class MailServerValues {
 public:
  explicit MailServerValues(ItemPropTarget& target) : target_(target) {}

  // A text value (kind 1).
  HRESULT WriteText(const WCHAR* name, const std::u16string& text);
  // One multi-valued text holding the texts; nothing for none.
  HRESULT WriteList(const WCHAR* name, const std::vector<std::u16string>& texts);
  // The time of the value as ISO text ("%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ"), the current
  // UTC time without one.
  HRESULT WriteTime(const WCHAR* name, const SPropValue* time);

 private:
  ItemPropTarget& target_;
};

// The mail's values the server values are made of, read in one GetProps: submit and
// delivery time, subject, conversation topic, Internet message id, sender name, address
// and address type, sent-representing name.
class MailHeaderProps {
 public:
  MailHeaderProps() = default;
  ~MailHeaderProps();
  MailHeaderProps(const MailHeaderProps&) = delete;
  MailHeaderProps& operator=(const MailHeaderProps&) = delete;

  // The GetProps' failure, else S_OK.
  HRESULT Read(IMAPIProp* cached);
  // The value of the tag when the mail has it (the answered tag is the asked one).
  const SPropValue* Find(ULONG tag) const;
  // The text of a Unicode value; "" when the mail has none.
  std::u16string Text(ULONG tag) const;

 private:
  ULONG count_ = 0;
  LPSPropValue values_ = nullptr;
};

// The sender's SMTP address from the directory entry of PR_SENDER_ENTRYID (the address
// being the sender's, not that of whom the sender sends for):
// S_OK with `address` set, else E_FAIL and `address` unchanged.
HRESULT GetSenderSmtpAddress(LPMAPISUP support, IMAPIProp* cached, std::u16string& address);

// "Name [address]", the name or the address alone when the other is empty, `unspecified`
// when both are. The name is the sender's, else the sent-representing one; an address of a
// type other than SMTP is replaced by the directory's SMTP address when it has one.
std::u16string SenderText(const MailHeaderProps& props, LPMAPISUP support, IMAPIProp* cached,
                          const std::u16string& unspecified);
