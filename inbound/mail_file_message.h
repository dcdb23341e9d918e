// An Internet mail file (".eml") made a standalone MAPI message: the desktop client's MIME
// mail object reads the file, `VnMailObj` walks its sections, and `VnMailObjToMapiMsg` writes
// subject, sender, flags, To and Cc, times, importance, one body and every other section as an
// attachment into a new message in memory. 8-bit texts of that message are UTF-7, so that
// the loader's copy (which decodes them) gets every character back.
#pragma once

#include <string>

#include "platform/mapi.h"

struct IMimeMail;
struct IMimeMailEntity;
struct IMimeMailPartList;
struct MAPIMsgSession;
class VnsupGMT3;

class VnMailObj {
 public:
  enum State { kNew = 0, kLoaded = 1, kHeaders = 2, kBody = 3, kParts = 4, kDone = 5 };

  VnMailObj() = default;
  virtual ~VnMailObj();
  VnMailObj(const VnMailObj&) = delete;
  VnMailObj& operator=(const VnMailObj&) = delete;

  // Creates the client's MIME mail object (by class identifier); its failure.
  HRESULT CreateMailObject();
  // 1 when the file was read and parsed and the root entity obtained, else 0.
  int LoadFile(const WCHAR* path);

  // The steps: 1 to go on, 0 to stop. The base versions stop at once.
  virtual int ConvertHeaders();
  virtual int ConvertBody();
  int ConvertParts();
  virtual int MarkDone();
  virtual int AddAttachment(const std::u16string& path, const std::u16string& name, const std::u16string& fileName);

  // Picks the body among the sections (0 when an HTML body was set); `containers` counts the
  // "multipart/" sections entered over the whole walk.
  HRESULT ChooseBodyPart(IMimeMailPartList* parts, int* containers);
  // Saves every attachment and enclosed mail of the list beside the mail file and adds it.
  HRESULT ExtractParts(IMimeMailPartList* parts, int* containers);

  int State() const { return state_; }
  HRESULT LastResult() const { return lastResult_; }
  const std::u16string& BodyText() const { return bodyText_; }
  const std::u16string& BodyContentType() const { return bodyContentType_; }

 protected:
  int state_ = kNew;
  HRESULT lastResult_ = S_OK;
  ULONGLONG fileSize_ = 0;
  std::u16string subject_;
  std::u16string bodyText_;
  std::u16string bodyContentType_;
  std::u16string path_;
  IMimeMail* mail_ = nullptr;
  IMimeMailEntity* root_ = nullptr;
  int depth_ = 0;  // containers entered on the way down the current walk
};

// Containers nested deeper than this are not entered (a mail may nest without end).
inline constexpr int kDeepestMailContainer = 32;

class VnMailObjToMapiMsg : public VnMailObj {
 public:
  // Holds references to both (the support object may be null).
  VnMailObjToMapiMsg(IMessage* message, LPMAPISUP support);
  ~VnMailObjToMapiMsg() override;

  int ConvertHeaders() override;
  int ConvertBody() override;
  int AddAttachment(const std::u16string& path, const std::u16string& name, const std::u16string& fileName) override;
  // Sets PR_HASATTACH, and MSGFLAG_HASATTACH in the flags, from the attachments added, as a
  // store computes them: the stored-mail document's row and opened message read the flag here.
  void MarkAttachments();

  // A body character above U+00FF.
  bool BodyNeedsUnicode() const;
  // The time after the last ';' of the "Received" header, as written (no zone applied): 1 or
  // -1 when it parses, else 0 or a failure.
  int GetReceivedTime(VnsupGMT3& time);

 private:
  IMessage* message_;
  LPMAPISUP support_;
  ULONG attachmentsAdded_ = 0;
};

// A new in-memory message on the session, converted from the mail file. The message is
// handed out (empty and unsaved when the MIME object or the file cannot be had) and the
// result is that of creating it.
HRESULT ConvertMailFileToMessage(MAPIMsgSession& session, const WCHAR* path, IMessage** message);

// The META tag of the HTML head that names the content type: the positions after its '<'
// and of its '>', 0; 1 without a head; E_FAIL without such a tag.
HRESULT FindHtmlHeadMeta(const std::u16string& text, size_t* start, size_t* end);
// That tag rewritten to name UTF-8; the text is unchanged when there is none.
HRESULT RewriteHtmlCharsetMeta(std::u16string& text);
