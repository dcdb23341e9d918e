// Item: a message of a store of the session as Outlook's items show it (MailItem,
// DocumentItem, PostItem, AppointmentItem: which typed interfaces it answers is the
// simulation's setting, by default its message class's). Members: EntryID, StoreID,
// Display, MAPIOBJECT (the message), MessageClass, Subject and Body (get, put: a written
// Body is the text body), Body and HTMLBody read as the item window reads them, Attachments, Save, SaveAs (a .msg file) and Reply; an
// appointment also its timing, location, reminder and series (appointment_members.cpp). A source of ItemEvents_10,
// whose by-reference Cancel is honoured: a cancelled Write saves nothing.
#pragma once

#include <string>

#include "object_model/outlook_object.h"

namespace vnoutlook {

class Item : public SourceObject {
 public:
  static constexpr DISPID kItemStart = 20;
  static constexpr DISPID kItemEnd = 21;
  static constexpr DISPID kItemAllDayEvent = 22;
  static constexpr DISPID kItemDuration = 23;
  static constexpr DISPID kItemLocation = 24;
  static constexpr DISPID kItemReminderSet = 25;
  static constexpr DISPID kItemReminderMinutes = 26;
  static constexpr DISPID kItemIsRecurring = 27;
  static constexpr DISPID kItemGetRecurrencePattern = 28;

  // message: held while the item lives; folderId: the folder it was found in (empty: its
  // PR_PARENT_ENTRYID tells).
  Item(HostCorePtr core, IMessage* message, const Bytes& entryId, const Bytes& storeId, const Bytes& folderId);

  IMessage* Message() const { return message_.p; }
  const std::u16string& EntryHex() const { return entryIdHex_; }
  const std::u16string& StoreHex() const { return storeIdHex_; }
  std::u16string Subject() const;
  std::u16string MessageClass() const;
  // As Item.Save: Write(Cancel); unless cancelled SaveChanges and AfterWrite. S_FALSE when
  // a sink cancelled.
  HRESULT Save();
  // As Item.Reply: the response (a post in the item's folder quoting the post, else a mail to
  // the item's reply recipients, not saved; both continuing the conversation) and
  // Reply(Response, Cancel); S_FALSE and no response when a sink cancelled.
  HRESULT Reply(IDispatch** response);
  // Fires the attachment event (Attachment, Cancel) for the attachment at the position
  // (from 0); true when a sink cancelled. MAPI_E_NOT_FOUND for no such attachment.
  HRESULT FireAttachmentEvent(DISPID event, size_t position, bool* cancelled);

 protected:
  void* OtherInterface(REFIID riid) override;

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override;
  HRESULT PutText(vnp::DispatchCall& call, ULONG tag);
  // The AppointmentItem members; DISP_E_MEMBERNOTFOUND for an item that is no appointment.
  bool IsAppointment() const;
  HRESULT AppointmentMember(DISPID member, vnp::DispatchCall& call);
  HRESULT AppointmentTime(vnp::DispatchCall& call, bool start);
  HRESULT AppointmentFlag(vnp::DispatchCall& call, bool allDay);
  // SaveAs(Path, [Type]): the message as a .msg file (olMSGUnicode only).
  HRESULT SaveAs(vnp::DispatchCall& call);

  Held<IMessage> message_;
  std::u16string entryIdHex_;
  const std::u16string storeIdHex_;
  const Bytes storeId_;
  const Bytes folderId_;
  // A post reply not posted yet: the post it answers, marked as replied to when it is.
  Held<IMessage> repliedPost_;
};

}  // namespace vnoutlook
