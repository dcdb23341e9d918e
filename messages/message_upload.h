// MessageUpload: what a message written in a server folder asks of its upload: the server
// item its written values go to, the list of the tags written, the converters that fill that
// item by the kind of Outlook item and the server calls that create or update it. The
// message owns one while it has values to send; the store's ServerUploads makes it, so the
// message never depends on how the upload is done.
#pragma once

#include "platform/mapi.h"

struct IItemObj;

// Converter answers beside failures: converted (the commit follows), done (nothing more).
inline constexpr HRESULT kConverted = S_OK;
inline constexpr HRESULT kConvertedDone = 1;

class MessageUpload {
 public:
  virtual ~MessageUpload() = default;

  // Makes the server item of the message (with its stored record) once; its failure.
  virtual HRESULT FetchServerItem() = 0;
  // The server item (not referenced for the caller); null before FetchServerItem.
  virtual IItemObj* GetServerItem() const = 0;
  // Lets the server item go (a failed commit of a new message).
  virtual void ReleaseServerItem() = 0;

  // Adds a written tag: 1 when the very tag is listed already, else 0.
  virtual int AddTag(ULONG tag) = 0;
  // Adds the tag unless one with its property id is listed: 1 when one was, else 0.
  virtual int AddTagOfNewId(ULONG tag) = 0;
  // Forgets the written tags once they reached the server.
  virtual void ClearTags() = 0;

  // ---- Converters: each fills the server item from the message's cached object:
  // kConverted, kConvertedDone or a failure.
  virtual HRESULT ConvertMail(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertDocument(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertInternetMail(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertNoteDocument(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertMessageDocument(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertTaskDocument(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertUnsupported(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertDiscussionPost(IMAPIProp* cached) = 0;
  virtual HRESULT ConvertAppointment(IMAPIProp* cached) = 0;

  // ---- The server calls: 0 stored, handed to the queue or nothing to store; else the
  // failure, recorded in the message's last error.
  virtual HRESULT CommitNewItem() = 0;
  virtual HRESULT CommitItemUpdate() = 0;
  // Removes the cached PR_LAST_MODIFICATION_TIME after a commit (the server's time is the
  // message's from now on).
  virtual HRESULT DropCachedModificationTime(IMAPIProp* cached) = 0;
};
