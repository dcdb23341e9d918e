// MessageContentLoader: what a message loads from its server item on demand. Property rules
// ask it for a value: the item record's, else one already loaded, else the tag is queued
// (with the server name and kind when given) and PT_ERROR MAPI_E_NOT_FOUND is answered; the
// next LoadProps fetches everything queued in one server request. It also keeps the item's
// list of named-property tags ("zpv_OLCPropTags").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "inbound/inline_images_relink.h"
#include "inbound/record_bodies.h"
#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"

class MAPIObject;
class MessageItemRecord;
struct IPropertyNameList;
struct IXMLDOMDocument;
struct IXMLDOMElement;
struct IXMLDOMNode;
class VNInstancePropOuterPropList;
class VNMAPICommon;
struct IItemCollection;
struct IItemObj;
class ItemPropTarget;

// Kinds of a named fetch (what the server value is).
inline constexpr ULONG kFetchKindText = 1;
inline constexpr ULONG kFetchKindName = 2;
inline constexpr ULONG kFetchKindSummary = 4;
inline constexpr ULONG kFetchKindPlainBody = 8;
inline constexpr ULONG kFetchKindHtmlBody = 32;
inline constexpr ULONG kFetchKindDate = 256;
inline constexpr ULONG kFetchKindContentLength = 0x80000040;
// Server status of an HTTP failure.
inline constexpr LONG kServerStatusHttpFailure = -400;
// The local file a message's content is downloaded into: its extension, and the file path
// mode that turns the handle's characters outside [0-9A-Za-z[]^_`] into '_'.
inline constexpr const WCHAR* kMessageFileExtension = u".msg";
inline constexpr int kCleanFileName = 1;
// The item's flag word around the download: a plain content transfer into the local file.
inline constexpr ULONG kDownloadFlagBits = 0x810001;
inline constexpr ULONG kDownloadClearedFlags = 0x2000000;

class MessageContentLoader {
 public:
  struct Request {
    ULONG tag = 0;
    std::u16string name;  // empty: asked for by the tag's "zpv_0x%08X" name
    ULONG kind = 0;
    ULONG option = 0;     // how a text answer becomes the value (kRecordOption*)
  };

  MessageContentLoader(VNMAPICommon* owner, MessageItemRecord* record);
  ~MessageContentLoader();
  MessageContentLoader(const MessageContentLoader&) = delete;
  MessageContentLoader& operator=(const MessageContentLoader&) = delete;

  // Reads the named-property tag list from the record once: 0 when it is loaded and not
  // empty, else 1.
  HRESULT LoadNamedPropTags();
  bool NamedTagsLoaded() const { return namedTagsLoaded_; }
  // Takes the tag-list text read from the live item when the record had none; a list
  // already loaded stays. Not counted as additions.
  void AdoptNamedTags(const std::u16string& text);
  const std::vector<ULONG>& NamedTags() const { return namedTags_; }
  // Whether the list holds the tag (exact, or when only a string or binary type differs).
  bool NamedTagsContain(ULONG tag) const;
  bool NamedTagsContainId(ULONG tag) const;

  // A server mail opened for reading: its next PROPFIND also asks for what a reader shows
  // of it and the record cannot answer (size, sender, To, Cc, attachment flag, submit time,
  // the bodies unless an RTF is kept, the item's listed values), so that one request serves
  // the whole reading. Once per loader; nothing for other items.
  void RequestReadingSet();

  // The record's value, else the loaded value, else queued with PT_ERROR MAPI_E_NOT_FOUND
  // (pending set). 0 with a value appended; a failure of the append.
  HRESULT GetProp(ULONG tag, const WCHAR* name, MAPIPropValues& out, ULONG option, bool* pending);
  // The same for a named fetch: the loaded value, else queued with its name and kind.
  HRESULT GetBodyProp(ULONG tag, ULONG kind, const WCHAR* name, MAPIPropValues& out, bool* pending);
  // What a fetched description's RTF and plain body are made by (record_bodies.h): a server
  // item's bodies answer by its kind, as the record's own description would.
  void SetBodyFacts(const RecordBodyFacts& facts) {
    bodyFacts_ = facts;
    hasBodyFacts_ = true;
  }
  // PR_REPLY_RECIPIENT_ENTRIES or _NAMES appended to `out` (reply_recipients.cpp): the loaded
  // value; for a value the item keeps on the server, 1 when the cached object holds it, else
  // the record's or a queued request; else the sender alone, sent-representing before
  // sender, from the loaded values or the cached object, else from the record. Recipients
  // of the mail are never reply recipients. 1 for another tag or without a sender.
  HRESULT GetReplyRecipientProps(ULONG tag, MAPIPropValues& out, MAPIObject* cached);
  // Queues the tag alone (AfterReadProp's missing values).
  void RequestTag(ULONG tag);
  void RequestNamed(ULONG tag, const WCHAR* name, ULONG kind, ULONG option = 0);

  // A loaded value with exactly this tag; null when none.
  const SPropValue* FindLoaded(ULONG tag) const;
  const SPropValue* FindLoadedId(ULONG tag) const;
  bool HoldsValue(ULONG tag) const { return FindLoaded(tag) != nullptr; }
  // The loaded values; null before the first load.
  const MAPIPropValues* Loaded() const { return loaded_.get(); }
  const std::vector<Request>& Requests() const { return requests_; }
  bool HasPending() const { return !requests_.empty(); }

  // Fetches every queued request in one PROPFIND of the item. 0 on success, 1 when nothing
  // was queued; *httpFailure is set when the server answered -400. The requests are emptied
  // whatever happened.
  HRESULT LoadProps(bool* httpFailure);

  // ---- Property requests to the server (server_prop_requests.cpp) ------------------------
  // PROPFIND of the item for the names of the list. A status answer sends its notice to the
  // drive window (E_FAIL; *httpFailure set for -400). A reply that is no XML has the CDATA
  // sections of the escape names the list holds repaired (when `repair`); E_NOINTERFACE when
  // it still reads as none.
  HRESULT SendPropfindForNames(IPropertyNameList* names, bool repair, IXMLDOMDocument** document,
                               bool* httpFailure);
  // PROPFIND of the item with the body "<propfind>\r\n" + part + "\r\n</propfind>\r\n".
  // Any status answer sends notice 1233 (E_FAIL); a reply that is no XML has the element
  // the part names repaired.
  HRESULT SendPropfind(const std::u16string& part, IXMLDOMDocument** document);
  // One property by its server name (an XML name only: E_INVALIDARG otherwise): the
  // element at "response/propstat/prop/<name>" of the reply.
  HRESULT FetchServerProp(const std::u16string& name, IXMLDOMElement** element);
  // The successful propstats of a reply walked into the loaded values: every request the
  // element answers gets its value, in its own type. The failure of a conversion or of the
  // path search.
  HRESULT WalkReply(IXMLDOMNode* root, MAPIPropValues& into);
  // The stored RTF body of a mail (its size kept as "PrRtfSize" in the record's client data,
  // its compressed bytes as the server value of PR_RTF_COMPRESSED): loaded (fetched alone
  // when the loaded values lack it), then the HTML derived when `htmlTag` is asked for. The
  // plain body is not derived here: asked for without HTML, it is left to the message (the
  // deferred-body flag). 1 without a stored RTF body; 0 once the RTF is loaded, whatever the
  // derivation gave; the failure of the fetch or of the value.
  HRESULT LoadStoredRtfBody(ULONG bodyTag, ULONG htmlTag);
  // Set by LoadStoredRtfBody when the plain body was asked for and left underived.
  bool DeferredBody() const { return deferredBody_; }

  // ---- The item's own content as a message (content_message.cpp) ------------------------
  // The message's server item is itself a stored mail file, an Outlook message file (".msg")
  // or an Internet mail file (".eml"): LoadProps takes every requested value from it.
  void SetStoredMailFile(bool stored, bool internetMail) {
    storedMailFile_ = stored;
    internetMailFile_ = internetMail;
  }
  bool IsStoredMailFile() const { return storedMailFile_; }
  // The file, downloaded once into the cache's item folder under the item's handle and
  // reused while it is there, opened as a standalone message on the store's message session
  // (an Internet mail file converted by the client's MIME mail object). The message opened is
  // kept while the loader lives, so one reading's values, members and attachment data come
  // from one opening of the file; Reset and DeleteContentFile let it go.
  HRESULT OpenContentMessage(IMessage** message);
  // OpenContentMessage, then the requested values copied from it; E_PENDING while such a
  // load of this message runs. The requested tags are emptied whatever happened.
  HRESULT LoadPropsFromContentMessage();
  // The requested tags the loader has no value for, read from the message into the loaded
  // values (a loaded value of the same tag is replaced). A missing compressed RTF is made
  // from the message's HTML (or, in a message file, its plain body); named properties
  // (ids 0x8000 and up) are found in the message by the names the message's cached object
  // gives their ids, and loaded under the store's ids.
  HRESULT CopyPropsFromMessage(IMessage* message);
  // The values of `tags` from the content message, appended to `values`; E_NOTIMPL (after
  // the others were copied) when `tags` holds a named property.
  HRESULT CopyContentMessageProps(const SPropTagArray* tags, MAPIPropValues& values);
  // One value of the content message, read once and kept with the loaded values (an error
  // value when the message has none); the failure of opening the message.
  HRESULT GetContentMessageValue(ULONG tag, const SPropValue** value);
  // Removes the local content file: 0 when it was deleted, else 1.
  HRESULT DeleteContentFile();
  // The members of the content message: its recipient rows, its attachments with all their
  // values but the data (each numbered by its own attachment number, its data opened from the
  // file), every row of their tables.
  HRESULT LoadRecipientsFromContentMessage(VNInstancePropOuterPropList& list);
  HRESULT LoadAttachmentsFromContentMessage(VNInstancePropOuterPropList& list);

  // ---- The native rendition (native_rendition.cpp) --------------------------------------
  // A ".msg" copy of the Outlook message the server keeps beside a mail item, found in the
  // mail's attachment tree or in the message's cached object (0x6601001E).
  bool HasNativeRendition() const { return nativeRendition_; }
  // The rendition downloaded once into the cache's item folder and opened (kept as the
  // content message is, for the handle it was opened under); E_HANDLE (and no rendition
  // known from then on) when the server has none or the file is no message file.
  HRESULT OpenNativeMessage(IMessage** message);
  // OpenNativeMessage, then the requested values copied from it; every result but E_HANDLE
  // empties the requested tags.
  HRESULT LoadPropsFromNativeMessage();
  // The rendition's handle as 0x6601001E appended to `values`: the loader's, else the cached
  // object's (PT_ERROR MAPI_E_NOT_FOUND and a warning when it has none).
  HRESULT GetNativeMessageHandle(MAPIPropValues& values);
  // Records the handle (kept by the loader and written into the cached object) and marks the
  // rendition known; the result of the cache write.
  HRESULT SetNativeMessageHandle(const std::u16string& handle);
  // The rendition's attachments appended to the list.
  HRESULT LoadAttachmentsFromNativeMessage(VNInstancePropOuterPropList& list);
  // The recipient rows of a message appended as members, to the end of its table.
  HRESULT AddRecipientsFromMessage(IMessage* message, VNInstancePropOuterPropList& list);
  // The attachments of a message appended as members, to the end of its table.
  HRESULT AddAttachmentsFromMessage(IMessage* message, VNInstancePropOuterPropList& list);
  // One batch of attachment-table rows (PR_ATTACH_NUM) appended as members.
  HRESULT AddAttachmentRows(IMessage* message, const SRowSet& rows, UINT codePage, VNInstancePropOuterPropList& list);

  // ---- Member lists (message_members_loading.cpp) ---------------------------------------
  // The recipients of a mail, post or event: the record's "to" (MAPI_TO) and "cc" (MAPI_CC)
  // address lists. The result of the "cc" list; the record's failure when it cannot load.
  HRESULT LoadRecipients(VNInstancePropOuterPropList& list);
  // The attachments: 1 when the server counts none (no request is made), else the pieces of
  // the mail's attachment tree.
  HRESULT LoadAttachments(VNInstancePropOuterPropList& list);
  // The attachments the upload stored as tagged text ("zpv_0x0E13001F", when the item's tag
  // list names it): 0 with members appended, 1 when there is no such text or it held none.
  HRESULT LoadStoredAttachments(VNInstancePropOuterPropList& list);
  // Asks the server for the mail's attachment tree ("mail_message_tree": the mail, then one
  // item per piece) and appends one member per piece: numbered by position, OLE pairs joined,
  // inline pieces given content ids "VNINLN%02d". 1 for an item that is no mail; E_FAIL when
  // the server answers a status; MAPI_E_NETWORK_ERROR when the last piece could not be
  // fetched (it is left out).
  HRESULT LoadAttachmentTree(VNInstancePropOuterPropList* list);
  // Records the first piece of the tree after the mail whose mail attachment type marks the
  // native rendition, when no rendition is known yet; the result of recording it.
  HRESULT FindNativeRendition(IItemCollection* tree);
  // The loader's own attachment list, built from the tree on first use; null when that
  // fails (the next call tries again).
  VNInstancePropOuterPropList* GetAttachmentList();
  // The members of one list (kMemberListRecipients or kMemberListAttachments) as copies of
  // their values, for the message's directories: the recipients from the record, the
  // attachments of the loader's attachment list. MAPI_E_NOT_FOUND when there are none.
  HRESULT LoadMembers(ULONG listTag, std::vector<std::unique_ptr<MAPIPropValues>>* members);

  // ---- Inline images of the loaded body (inline_image_links.cpp) ------------------------
  // The image references of the HTML body last encoded into the loaded RTF.
  bool HasImageList() const { return !images_.empty(); }
  // The image sources of a server mail's HTML body become the image list, unless one is held.
  void CollectServerHtmlImages(std::u16string_view html);
  // Called with the message's opened attachments after a load, before the loaded values go
  // to the cache; the list is used up. 1 without a list. 0 when the loaded RTF was rewritten:
  // `output`'s PR_RTF_COMPRESSED becomes PT_ERROR MAPI_E_NOT_FOUND so that the rewritten one
  // answers, and the plain and HTML bodies derived from the old RTF are forgotten. 1 when
  // nothing was rewritten: each image source then names its attachment, by file name (or
  // stored name, `storedNames` beside the attachments) contained in it, else by its place
  // among the image attachments without a content id; the attachment takes the source as
  // content id (contentIdSet, for the caller to store). The failure of storing the
  // rewritten RTF.
  HRESULT RelinkInlineImages(std::vector<InlineAttachment>& attachments, const std::vector<std::string>& storedNames,
                             MAPIPropValues& output);

  // ---- Named properties stored on the server (upload/named_prop_upload.cpp) --------------
  // Adds the tags the list lacks (the list is loaded first); each added tag is counted.
  void MergeNamedTags(const std::vector<ULONG>& tags);
  // Writes the list as "zpv_OLCPropTags" when a tag was added since it was loaded; on
  // servers that keep it, with named properties listed, also the store's name map as read
  // from the cached object when names were created. The last write's result; 1 when nothing
  // was written. The target form writes into the target's record when it has one open (the
  // list replacing the one the record held), else through the item.
  HRESULT SaveNamedPropTags(IItemObj* item, IMAPIProp* cached, ULONG serverVersion, bool namesCreated);
  HRESULT SaveNamedPropTagsToTarget(ItemPropTarget& target, IMAPIProp* cached, ULONG serverVersion,
                                    bool namesCreated);
  // Empties the list (a failed commit): the next use reads it from the record again.
  void ForgetNamedTags();

  // Forgets the loaded values of the tag's property id, as the message's own value now
  // answers for it; a body (plain, RTF or HTML) takes the other forms of the body along.
  void ForgetLoadedId(ULONG tag);
  // Forgets the requests, the loaded values, the tag list and the attachment list.
  void Reset();
  // Copies the loaded values into another loader.
  HRESULT CopyLoadedTo(MessageContentLoader& other) const;

 private:
  // A description fetched for the RTF or plain body, made that body by the item's kind.
  bool IsKindBody(const Request& request) const;
  // The server name a request asks for.
  std::u16string NameOf(const Request& request) const;
  // The tag-list entry a tag is asked for as: the tag itself, else the list's string of the
  // same id in the other width; 0 when the list has neither.
  ULONG ListedFormOf(ULONG tag) const;
  // The requests a reply element of this name answers (a "zpv_0x" name answers the request
  // of the same property id, whatever its type).
  bool Answers(const Request& request, std::u16string_view name, ULONG nameTag) const;
  // The room the 8-bit display lists loaded beside the queued Unicode ones take.
  ULONG DisplayListRoom() const;
  // The values of one reply element for the requests it answers (a display list asked in
  // Unicode also in 8 bits, room allowing).
  HRESULT AddReplyElement(IXMLDOMElement* element, const std::u16string& name, const WCHAR* summary,
                          const std::u16string& url, std::vector<char>& answered, MAPIPropValues& into);
  // The name list of the queued requests, and the PROPFIND of LoadProps with its fallback:
  // the escape names fetched one by one and the rest asked again.
  HRESULT NewRequestNameList(IPropertyNameList** names);
  HRESULT PropfindQueued(IXMLDOMDocument** document, bool* httpFailure);
  // The requested body tags of a mail with a stored RTF body, taken out of the requests
  // (PR_RTF_COMPRESSED asked for by its server name in their place): true when there were
  // any. `bodyTag` and `htmlTag` get the body and HTML tags asked for, else 0.
  bool TakeStoredRtfBodyRequests(ULONG* bodyTag, ULONG* htmlTag);
  // The record's stored RTF size ("PrRtfSize"); 0 without one.
  LONG StoredRtfSize() const;
  // The plain and HTML bodies (a tag of 0 is not asked for) derived from the loaded
  // PR_RTF_COMPRESSED into the loaded values; 1 without it, else the derivation's result.
  HRESULT DeriveFromLoadedRtf(ULONG plainTag, ULONG htmlTag);
  // The image list of the loaded kept RTF, for a mail with attachments and no list yet.
  void CollectStoredRtfImages();
  // A mail's requests without a server name: one the tag list holds is asked for as listed
  // (an 8-bit string and a Unicode one stand for each other); the sender, the display lists
  // and the size ask for the mail's own fields; any other is not asked for.
  void NameMailRequests();
  // A mail's PR_RTF_COMPRESSED is asked for and kept on the server (its tag list holds it).
  bool HasStoredRtf() const;
  // Whether the PROPFIND asks for the request's name.
  bool IsAsked(const Request& request, bool storedRtf) const;
  bool IsMail() const;
  // The server body's content type: the reply's, else the record's; empty when neither has
  // one.
  std::u16string KnownContentType() const;
  // It names UTF-8: the server's HTML body is kept in UTF-8 bytes.
  bool HtmlIsUtf8() const;
  // It, or "text/html" when none is known.
  std::u16string ServerBodyContentType() const;
  // The HTML body is asked for by the server's body name.
  bool AsksServerHtml() const;
  // Queues the tag under the name unless the record answers it or it is loaded.
  void RequestUnanswered(ULONG tag, const WCHAR* name, ULONG option);
  // What a successful reply of this item gave no value for is not asked again while the
  // message lives (the server was asked once): a property id in any type, and a name the
  // reply held no element of.
  void DropAbsentRequests();
  void NoteAbsentRequests();
  // Runs one PROPFIND of the item; `result` is the server's status or its reply.
  HRESULT ExecutePropfind(IPropertyNameList* names, const std::u16string* body, VARIANT* result);
  // The notice of a result that is no reply; always E_FAIL.
  HRESULT ReportFailedRequest(const VARIANT& result, bool statusTexts, bool* httpFailure);
  // The item's display name for notices ("" without one).
  std::u16string ItemName() const;
  // CopyPropsFromMessage's steps: the tags that are not named, then the named ones.
  HRESULT CopyPlainProps(IMessage* message, const std::vector<ULONG>& tags, MAPIPropValues& into);
  HRESULT CopyNamedProps(IMessage* message, const std::vector<ULONG>& tags, MAPIPropValues& into);
  // PR_RTF_COMPRESSED of the message's HTML (its PR_INTERNET_CPID says whether the bytes are
  // UTF-8, else they are ANSI), else of a message file's plain body; MAPI_E_NOT_FOUND
  // without either.
  HRESULT BuildRtfBody(IMessage* message, MAPIPropValues& into);
  // A new value array with room for `more` values after the loaded ones (copied over).
  HRESULT GrowLoaded(ULONG more, std::unique_ptr<MAPIPropValues>* grown) const;
  // Lets the kept content and rendition messages go.
  void ReleaseOpenedMessages();

  VNMAPICommon* owner_;
  MessageItemRecord* record_;
  std::vector<ULONG> namedTags_;
  bool namedTagsLoaded_ = false;
  ULONG namedTagAdditions_ = 0;  // tags added since the list was loaded
  std::vector<Request> requests_;
  RecordBodyFacts bodyFacts_;
  bool hasBodyFacts_ = false;
  std::unique_ptr<MAPIPropValues> loaded_;
  bool deferredBody_ = false;
  std::unique_ptr<VNInstancePropOuterPropList> attachmentList_;
  bool storedMailFile_ = false;
  bool internetMailFile_ = false;
  bool contentLoadRunning_ = false;  // refuses a nested content-message load
  bool nativeRendition_ = false;
  std::u16string nativeHandle_;
  std::vector<HtmlImgSrcToAttachMap> images_;
  bool readingSetAsked_ = false;
  std::vector<ULONG> absentTags_;  // property ids asked of the server, no value in its reply
  std::vector<std::u16string> absentNames_;  // names asked of the server, not in its reply
  std::vector<std::u16string> replyNames_;   // the element names of the last reply walked
  std::u16string replyContentType_;  // the last reply's "contentType"
  // The messages opened from the local files, each opened once while the loader lives: the
  // item's own content (of the file kind it was opened as) and the native rendition (of the
  // handle it was opened under).
  IMessage* contentMessage_ = nullptr;
  bool contentMessageInternetMail_ = false;
  IMessage* nativeMessage_ = nullptr;
  std::u16string nativeMessageHandle_;
};

// The provider property holding the native rendition's handle text.
inline constexpr ULONG kNativeRenditionHandleTag = 0x6601001E;

// Content ids of inline pieces: the piece's place among the remaining pieces, from 1.
inline constexpr const char* kInlineContentIdFormat = "VNINLN%02d";
// The mail attachment type of a piece that is the mail's native rendition.
inline constexpr LONG kMailAttachTypeNativeRendition = 2;

// The item's "MailAttachType" attribute (namespace "VNXAttrib"); 0 when it has none.
LONG GetMailAttachType(IItemObj* item);
