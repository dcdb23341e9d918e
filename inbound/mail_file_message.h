// An Internet mail file (".eml") made a standalone MAPI message: the desktop client's MIME
// mail object reads the file, `VnMailObj` walks its sections, and `VnMailObjToMapiMsg` writes
// subject, sender, flags, To and Cc, times, importance, one body and every other section as an
// attachment into a new message in memory. Its texts are Unicode; an HTML body is UTF-8 bytes
// (PR_INTERNET_CPID 65001), a plain one PR_BODY_W; every section streams from the MIME object
// into its attachment's data, so nothing of the mail is left on disk.
#pragma once

#include <string>

#include "platform/mapi.h"

struct IMimeMail;
struct IMimeMailEntity;
struct IMimeMailPart;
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

  virtual int AddAttachment(IMimeMailPart* part, const std::u16string& fileName);

  // Picks the body among the sections (0 when an HTML body was set); `containers` counts the
  // "multipart/" sections entered over the whole walk.
  HRESULT ChooseBodyPart(IMimeMailPartList* parts, int* containers);
  // Adds every attachment and enclosed mail of the list, then walks its containers.
  HRESULT ExtractParts(IMimeMailPartList* parts, int* containers);

  int State() const { return state_; }
  HRESULT LastResult() const { return lastResult_; }
  const std::u16string& BodyText() const { return bodyText_; }
  const std::u16string& BodyContentType() const { return bodyContentType_; }

 protected:
  // A text read from the mail, failing the step past `limit` characters.
  bool TakeBounded(BSTR text, size_t limit, std::u16string& into);
  // The list's count, failing the step past the sections a mail may hold.
  bool CountParts(IMimeMailPartList* parts, LONG* count);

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
  LONG partsSeen_ = 0;
};

// What a mail may hold. Past any of them the conversion fails (MAPI_E_TOO_COMPLEX for the
// counts, MAPI_E_TOO_BIG for the sizes) rather than showing part of the mail as the whole.
inline constexpr int kDeepestMailContainer = 32;
inline constexpr LONG kMostMailParts = 10000;         // sections over the whole walk
inline constexpr size_t kMostMailAddresses = 10000;   // mailboxes of one address header
inline constexpr size_t kLongestMailHeader = 1 << 18; // characters of one header text
inline constexpr size_t kLongestMailName = 1024;      // characters of a section's name
inline constexpr ULONGLONG kLargestMailPart = 0x7FFF0000;

class VnMailObjToMapiMsg : public VnMailObj {
 public:
  // Holds references to both (the support object may be null).
  VnMailObjToMapiMsg(IMessage* message, LPMAPISUP support);
  ~VnMailObjToMapiMsg() override;

  int ConvertHeaders() override;
  int ConvertBody() override;
  int AddAttachment(IMimeMailPart* part, const std::u16string& fileName) override;
  // Sets PR_HASATTACH, and MSGFLAG_HASATTACH in the flags, from the attachments added, as a
  // store computes them: the stored-mail document's row and opened message read the flag here.
  void MarkAttachments();

  // The time after the last ';' of the "Received" header, as written (no zone applied): 1 or
  // -1 when it parses, else 0 or a failure.
  int GetReceivedTime(VnsupGMT3& time);

 private:
  IMessage* message_;
  LPMAPISUP support_;
  ULONG attachmentsAdded_ = 0;
};

// A new in-memory message on the session, converted from the mail file. A file that cannot
// be read or converted gives the failure and no message: an empty message would pass for
// an empty mail.
HRESULT ConvertMailFileToMessage(MAPIMsgSession& session, const WCHAR* path, IMessage** message);

// The META tag of the HTML head that names the content type: the positions after its '<'
// and of its '>', 0; 1 without a head; E_FAIL without such a tag.
HRESULT FindHtmlHeadMeta(const std::u16string& text, size_t* start, size_t* end);
// That tag rewritten to name UTF-8; the text is unchanged when there is none.
HRESULT RewriteHtmlCharsetMeta(std::u16string& text);
