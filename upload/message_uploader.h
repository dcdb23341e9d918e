// MessageUploader: the upload layer's MessageUpload: what a message written in a server
// folder keeps for its upload: the server item that written values go to and the list of the
// tags written; its converters, which fill that item from the message by the kind of Outlook
// item, and the server calls that create or update it.
#pragma once

#include <string>
#include <vector>

#include "messages/message_upload.h"
#include "platform/mapi.h"

class ItemPropTarget;
class MemberTextWriter;
class VNMAPIMessage;
struct IItemCollection;
struct IItemObj;
struct IObjectCreationService;
struct IServerObject;

// The status notice of a document or mail stored on the server.
inline constexpr UINT IDS_STORING_ITEM = 1195;
inline constexpr UINT IDS_NO_SUBJECT = 1043;
// An attachment of a new mail whose data cannot be opened: its number and display name.
inline constexpr UINT IDS_ATTACHMENT_DATA_MISSING = 1336;
// A value a new mail does not have ("to", "subject", "from").
inline constexpr UINT IDS_UNSPECIFIED = 1197;
// The question before an Outlook-only property of a stored mail is saved.
inline constexpr UINT IDS_ASK_SAVE_OUTLOOK_PROPS = 1216;

// Sets the item's "PreloadAttachProps" attribute: the item's answer.
HRESULT SetPreloadAttachProps(IItemObj* item, bool preload);

struct MAPIMsgSession;

// The upload backup file of a message (backup_msg_file.cpp): the whole message written into
// "<name>.part" of the upload backup folder, then renamed durably into its "VNX_*.msg" name
// (a second name with the tick when the first is taken); 0 with the path, else the failure
// with nothing left on disk.
HRESULT WriteUploadBackupFile(MAPIMsgSession& session, IMessage* message, const std::u16string& subject,
                              std::u16string* written);

class MessageUploader final : public MessageUpload {
 public:
  // `message` is not held (the uploader lives inside it).
  explicit MessageUploader(VNMAPIMessage* message) : message_(message) {}
  ~MessageUploader() override;
  MessageUploader(const MessageUploader&) = delete;
  MessageUploader& operator=(const MessageUploader&) = delete;

  // Makes the server item of the message (with its stored record) once; its failure.
  HRESULT FetchServerItem() override;
  // The server item (not referenced for the caller); null before FetchServerItem.
  IItemObj* GetServerItem() const override { return serverItem_; }
  // Lets the server item go (a failed commit of a new message).
  void ReleaseServerItem() override;

  // Adds a written tag: 1 when the very tag is listed already, else 0.
  int AddTag(ULONG tag) override;
  // Adds the tag unless one with its property id is listed: 1 when one was, else 0.
  int AddTagOfNewId(ULONG tag) override;
  const std::vector<ULONG>& Tags() const { return tags_; }
  // Removes the written tags that mean nothing to the server: the last verb and its time, and
  // the Internet code page of a document.
  void DropIgnoredTags();
  // Forgets the written tags once they reached the server.
  void ClearTags() override { tags_.clear(); }

  // ---- Converters (message_converters.cpp): each fills the server item from the message's
  // cached object: kConverted, kConvertedDone or a failure.
  HRESULT ConvertMail(IMAPIProp* cached) override;
  HRESULT ConvertDocument(IMAPIProp* cached) override;
  HRESULT ConvertInternetMail(IMAPIProp* cached) override;
  HRESULT ConvertNoteDocument(IMAPIProp* cached) override;
  HRESULT ConvertMessageDocument(IMAPIProp* cached) override;
  HRESULT ConvertTaskDocument(IMAPIProp* cached) override;
  HRESULT ConvertUnsupported(IMAPIProp* cached) override;
  HRESULT ConvertDiscussionPost(IMAPIProp* cached) override;
  HRESULT ConvertAppointment(IMAPIProp* cached) override;

  // The server class of the new item: the default, or what the user assigned to the Outlook
  // class under the default's class name; set on the server item and answered.
  int AssignCreationType(int defaultCode, const char* outlookClass);

  // ---- The server calls (message_store_calls.cpp): 0 stored, handed to the queue or nothing
  // to store; else the failure, recorded in the message's last error.
  HRESULT CommitNewItem() override;
  HRESULT CommitItemUpdate() override;
  // ---- The check-in settings (checkin_dialog.cpp): what the desktop client asks the user
  // before the item is stored: the check-in dialog of a new item, the new-version dialog of an
  // existing document. 0 go on and store, 1 nothing to store, MAPI_E_USER_CANCEL, or another
  // failure.
  HRESULT RunCheckinDialog(bool existingItem);
  // An item whose conversion added entries gets the message's display name as its title when
  // it has none.
  void EnsureItemTitle();
  // Removes the cached PR_LAST_MODIFICATION_TIME after a commit (the server's time is the
  // message's from now on).
  HRESULT DropCachedModificationTime(IMAPIProp* cached) override;

  // The reply a topic's save links to the topic (the user replied to it): the store's first
  // open, never-saved message of the topic's conversation (same conversation topic, an index
  // continuing the topic's), with a reference; null when there is none.
  VNMAPIMessage* FindOpenReply(IMAPIProp* cached);

  // The server status of the last store call.
  LONG GetResultWord() const { return resultWord_; }
  // The sub-item entries (attachments) the running conversion added to the server item.
  ULONG GetEntryCount() const { return entryCount_; }

  // ---- Named properties (named_prop_upload.cpp) ----------------------------------------
  // Stores every listed changed property on the server item as "zpv_0x%08X" and the item's
  // list of them as "zpv_OLCPropTags": the list's write result; 1 when there was nothing to
  // store; the read's failure.
  HRESULT StoreChangedProps(IMAPIProp* cached);
  // The changed properties alone, through a target (into the item's record when the target
  // has one open), their tags merged into the content loader's list: the read's failure,
  // else S_OK.
  HRESULT StoreChangedPropsOn(ItemPropTarget& target, IMAPIProp* cached);
  // The content loader's tag list (and name map) written through the target (into its
  // record when it has one open): its result.
  HRESULT SaveNamedTagList(ItemPropTarget& target, IMAPIProp* cached);

 private:
  // A stored body's size becomes the message's size value (what a queued upload counts).
  void RecordBodySize(ULONGLONG size);
  // The new item's check-in and store; CommitNewItem settles the backup after it.
  HRESULT StoreNewItem();
  // The title and body every converter gives the item: the message's display name, and its
  // plain-text body when it has one.
  HRESULT FillTitleAndBody(IMAPIProp* cached);
  // The message's first attachment that has data, opened for writing, with its data stream:
  // S_OK with both (the caller's), MAPI_E_NOT_FOUND without attachments, else a failure.
  HRESULT OpenFirstAttachmentData(IAttach** attachment, IStream** data);
  // A document's content from its first attachment that has data.
  HRESULT TakeFirstAttachment();
  // Notes, tasks and other items stored as documents: the message written into a .msg file
  // of its own, which the client's import object fills the item from; the file stays as the
  // item's content until the store call ended.
  HRESULT ConvertWithMsgParser(IMAPIProp* cached);
  // The item filled by the client's import object from `source` (the message, or the path of
  // its mail file) with the flags: 0 keeps the conversion file at `path` as the item's content
  // until the store call ended, any other outcome deletes it. `noImport` answers when the
  // import object cannot be made.
  HRESULT ConvertThroughImport(const VARIANT& source, DWORD flags, const std::u16string& path, HRESULT noImport);
  // Ends the conversion file: deleted, or only forgotten when the upload queue took the item
  // with it.
  void DiscardConvertedFile(bool handedOn);
  // ---- The mail conversion (mail_conversion.cpp) ----------------------------------------
  // A stored mail: only Outlook properties may change, after the user's consent.
  HRESULT ConvertStoredMail(IMAPIProp* cached);
  // A new mail: attachments, recipients, the mail's server values and its tagged text.
  HRESULT ConvertNewMail(IMAPIProp* cached);
  // A new mail's attachments as entries of its server item, each with its data, number and
  // upload name, and as members of `members` (their tagged text); S_OK also when there is
  // none. Marks the message data's flags word with MSGFLAG_HASATTACH, which makes the commit
  // store the item with its content.
  HRESULT AddAttachmentEntries(MemberTextWriter& members);
  // A new mail's recipients as members of `members` and their display texts in `to` and
  // `cc` by recipient type; S_OK also when there is none.
  HRESULT CollectRecipients(MemberTextWriter& members, std::vector<std::u16string>& to,
                            std::vector<std::u16string>& cc);
  // The named server values of a new mail (lists, headers, dates, subject, message id,
  // sender) written through the target: the read's failure, else S_OK.
  HRESULT WriteMailValues(ItemPropTarget& target, IMAPIProp* cached, const std::vector<std::u16string>& to,
                          const std::vector<std::u16string>& cc);
  // ---- Posts and appointments (post_appointment_conversion.cpp) ------------------------
  // An appointment's attachments as entries of its server item (a drawn OLE object counted
  // in `objects`): the failure of an attachment that does not open, else S_OK.
  HRESULT AddEventEntries(ULONG* objects);
  // "PrSender" and "PrSndrAdr" when the appointment has them; "PrTo" and "PrCc" (the
  // display names joined with ";") when its recipients changed.
  HRESULT WriteEventPeople(IMAPIProp* cached);
  // A post's or event's title, and, when the body changed, its body read from the cached
  // object through the body extractor (the attachment counts as the extractor takes them): the store's result, the
  // extractor's failure, or `answer` when there is nothing to store. `stored` tells whether
  // a body was stored.
  HRESULT StoreTitleAndPostBody(IMAPIProp* cached, ULONG objectAttachments, ULONG otherAttachments, HRESULT answer,
                                bool* stored);
  // A failed store call: its answer after the item's error went to the last error.
  HRESULT StoreFailed(HRESULT hr);
  // A failed store of a drag-and-drop's item ends the drag-and-drop in its folder.
  void EndBulkCheckinOnFailure();
  // A failed check-in: recorded in the message's last error (the user's cancel, or an
  // internal error) and answered.
  HRESULT CheckinFailed(HRESULT hr);
  HRESULT RunNewItemCheckin(IObjectCreationService* service, IItemCollection* list);
  // The creation service's answer for the list, then the item's own check or the dialog of the
  // mode: S_OK with the dialog's code (accepted when no dialog was needed), else the failure.
  HRESULT AskNewItemCheckin(IObjectCreationService* service, IItemCollection* list, const WCHAR* mode, LONG kind,
                            LONG flags, bool silent, LONG* code);
  // The backup file of a queued upload (backup_msg_file.cpp): written whole, then renamed
  // into "VNX_*.msg" of the upload backup folder; 0 with the path kept, else the failure
  // (nothing left on disk).
  HRESULT SaveBackupMsgFile();
  // Queues the create or update with the backup file written first; the queue owns the file
  // from then on, a failed queueing deletes it.
  HRESULT QueueWithBackup(int operation);
  // A direct commit's backup (a mail of a folder move) once the commit ended: deleted after a
  // store the server confirmed or a user cancel (nothing acknowledged), else recovered and
  // the user told where it went (backup_msg_file.cpp).
  void SettleDirectBackup(HRESULT commit);
  HRESULT RunVersionCheckin(IServerObject* server);

  VNMAPIMessage* message_;
  IItemObj* serverItem_ = nullptr;
  std::vector<ULONG> tags_;
  LONG resultWord_ = 0;
  ULONG entryCount_ = 0;
  bool ranDialog_ = false;  // the last new-item check-in showed the dialog
  bool preloadAttachProps_ = false;  // the new mail's attachments carry the user's attributes
  std::u16string backupPath_;  // the backup file until the queue took it or the commit settled it
  std::u16string convertedFile_;  // the file the import object converted, until stored
  bool dropLocalWhenStored_ = false;  // a mail made from a mail file: its local entry goes once stored
};
