// The data of a server attachment as an IStream (PR_ATTACH_DATA_BIN). The desktop client
// fetches the content of the attachment's server item into the attachment's temp file; the
// stream opens that file (through CStreamOnFile) only when it is first used, and decides then
// whether it is writable, which may ask the user to lock the document. Commits rewrite the
// temp file and are reported to the attachment.
#pragma once

#include "messages/attachments/attachment_data_owner.h"
#include "platform/ole/storage_interfaces.h"
#include "support/com_object_base.h"

class CStreamOnFile;
struct IItemObj;

// Check-in control bits read when the data is first opened.
inline constexpr ULONG kCheckinEmptyAttachmentData = 0x10;   // an empty memory stream; no request
inline constexpr ULONG kCheckinDecideDocumentWrite = 0x20;   // one-shot: decide writing for a document
inline constexpr ULONG kCheckinWriteDocumentData = 0x40;     // one-shot, with 0x20: writable without asking

// "Do you want to lock the file so that another person cannot modify the contents ...?"
inline constexpr UINT IDS_ASK_LOCK_ATTACHMENT = 1109;

// What the three wrappers share: the attachment and its server item, and the opening of the
// item's content file.
class VNAttachStreamOnFile {
 public:
  // Holds the attachment; no item, flags 0.
  explicit VNAttachStreamOnFile(AttachmentDataOwner* attachment);
  virtual ~VNAttachStreamOnFile();
  VNAttachStreamOnFile(const VNAttachStreamOnFile&) = delete;
  VNAttachStreamOnFile& operator=(const VNAttachStreamOnFile&) = delete;

  // Has the client fetch the item's content into the attachment's temp file and opens that
  // file, for writing when the flags have MAPI_MODIFY. A server status is recorded with the
  // item's own error (E_FAIL), other failures with string 1174. Only the attachment's own
  // temp file in the item folder is ever opened (E_ACCESSDENIED for any other path).
  HRESULT OpenLocalFile(CStreamOnFile** file);
  // The item fetches the server's content into the temp file in the mode the access asks for.
  HRESULT FetchIntoLocalFile();

  bool IsWritable() const { return (flags_ & MAPI_MODIFY) != 0; }

 protected:
  void HoldItem(IItemObj* item);

  ULONG flags_ = 0;
  AttachmentDataOwner* attachment_;
  IItemObj* item_ = nullptr;
};

class VNAttachStream : public VNAttachStreamOnFile, public MyIUnknownImpl<IStream> {
 public:
  explicit VNAttachStream(AttachmentDataOwner* attachment);

  // Holds the item and keeps the OpenProperty flags; nothing is fetched yet.
  HRESULT Init(IItemObj* item, ULONG openFlags);

  int CommitCount() const { return commits_; }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  // STG_E_ACCESSDENIED unless writable (which the open may still decide); opens on first use.
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  // A move of 0 from the start or the current position is answered without opening.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // STG_E_ACCESSDENIED unless writable; a writable stream may be cut shorter.
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  // After writes: commits and rewrites the temp file; the result (a failure of the rewrite
  // included) is reported to the attachment.
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** copy) override;

 protected:
  // Tells the attachment first, then lets the backing stream go.
  ~VNAttachStream() override;
  int IsInterface(REFIID riid, void** object) override;

 private:
  // The backing stream on first use; a failure is recorded on the attachment.
  HRESULT EnsureOpen();
  HRESULT OpenBackingStream();
  // Opens on first use for a write or a resize; STG_E_ACCESSDENIED unless writable then.
  HRESULT OpenForChange();
  // Settles writability by the check-in control word and, when allowed, the user's answer.
  void DecideWriteAccess();

  IStream* backing_ = nullptr;
  CStreamOnFile* backingFile_ = nullptr;  // the backing stream when it is the temp file's (not held twice)
  int writes_ = 0;
  int commits_ = 0;
};
