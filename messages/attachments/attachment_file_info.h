// VNAttachFileInfo: the file-name record of an attachment. It keeps the file-related
// properties (names, extension, MIME tag, comment, content id, size, times, the name of the
// data on the server) in memory, answers them without the cache, takes them in when they are
// written, fills itself from a server item and writes itself into a new one. Beside it, the
// naming rules around attachments: the server file name "Attach-%d_%s", the 8.3 short name,
// the upload name, the MIME type of an extension and the image tests.
#pragma once

#include <string>

#include "platform/mapi.h"

class MAPIPropTagArray2;
class MAPIPropValues;
class MAPIObject;
class VNMAPIAttachment;
struct IItemObj;

// The name of the attachment's data on the server.
inline constexpr ULONG kPropIdServerFileName = 0x6611;
inline constexpr ULONG kPropServerFileNameW = PROP_TAG(PT_UNICODE, kPropIdServerFileName);
inline constexpr ULONG kPropServerFileNameA = PROP_TAG(PT_STRING8, kPropIdServerFileName);
// The attachment's server handle (its descriptor's server reference).
inline constexpr ULONG kAttachServerHandleTag = PROP_TAG(PT_STRING8, 0x6612);

// A server file name is at most this long.
inline constexpr size_t kServerFileNameChars = 80;
// The server file name's index of the first character after "Attach-".
inline constexpr size_t kServerFileNameSanitiseFrom = 7;
// The local temp file path, without terminator.
inline constexpr size_t kAttachPathChars = 259;
// A MIME type found for an extension, without terminator.
inline constexpr size_t kMimeTypeChars = 80;

// The OLE name of an attachment that has none.
inline constexpr const WCHAR* kUntitledOleObject = u"OLEOBJ_Untitled";
// The extension of data whose kind is not known.
inline constexpr const WCHAR* kUnknownDataExtension = u".dat";
// The MIME type of data of no known kind, and that of a signed mail with the extension its
// signature attachment is named with.
inline constexpr const WCHAR* kMimeTypeOctetStream = u"application/octet-stream";
inline constexpr const WCHAR* kMimeTypeSignedMultipart = u"multipart/signed";
inline constexpr const WCHAR* kSignedAttachmentExtension = u".p7m";

// The name of the messaging object's non-viewable attachment data, and an untitled one.
inline constexpr UINT IDS_OLE_ATTACHMENT_DESCRIPTION = 1226;
inline constexpr UINT IDS_UNTITLED = 1111;

// The attachment's server item, made once on the first property write after initialisation.
struct AttachServerItemHolder {
  AttachServerItemHolder() = default;
  AttachServerItemHolder(const AttachServerItemHolder&) = delete;
  AttachServerItemHolder& operator=(const AttachServerItemHolder&) = delete;
  ~AttachServerItemHolder();
  IItemObj* item = nullptr;  // held
};

class VNAttachFileInfo {
 public:
  explicit VNAttachFileInfo(VNMAPIAttachment* attachment);
  ~VNAttachFileInfo();
  VNAttachFileInfo(const VNAttachFileInfo&) = delete;
  VNAttachFileInfo& operator=(const VNAttachFileInfo&) = delete;

  // The twelve tags the record answers alone.
  static HRESULT AddPropTags(MAPIPropTagArray2& tags);
  // 1 when every tag is one of the twelve (an empty array counts), 0 otherwise or for none.
  static int HasOnlyFileTags(const SPropTagArray* tags);

  // Appends the tag's value (or PT_ERROR MAPI_E_NOT_FOUND): 0; 1 when the tag is not the
  // record's.
  HRESULT ComputeProp(ULONG tag, MAPIPropValues* values);
  // Takes a written or loaded value: 0 for the content id and the two binaries, else 1.
  HRESULT AbsorbProp(const SPropValue& value);
  // Stops at the first negative result.
  HRESULT AbsorbProps(const SPropValue* values, ULONG count);
  // Fills the record from a server item; the fetch's result when the MIME type had to be
  // fetched, else 0.
  HRESULT LoadFromItem(IItemObj* item);
  // Writes the record into a new server item. The content file stays the item's own (the
  // local temp path): names never become paths.
  HRESULT SaveToItem(IItemObj* item);
  // Names, extension, comment, MIME tag, binaries, size and times; not the path, the parent
  // handle, the content id or the server file name.
  void CopyTo(VNAttachFileInfo& other) const;

  // serverFileName = "Attach-%d_%s" of the attach number and the name, cut to 80 characters;
  // the last `keep` characters stay as they are.
  void SetServerFileName(const std::u16string& name, size_t keep);
  // The 8.3 form of a name (E_INVALIDARG for an empty name).
  HRESULT MakeShortName(const std::u16string& name, std::u16string* out) const;
  // The name an upload converter gives the attachment's server item: 1 when the server file
  // name was made here (and must be stored), 0 when it was not.
  HRESULT PrepareUploadName(IItemObj* item);

  // The record's own fields.
  const std::u16string& Path() const { return path_; }
  HRESULT SetPath(const std::u16string& path);
  const std::u16string& LongName() const { return longName_; }
  void SetLongName(const std::u16string& name) { longName_ = name; }
  const std::u16string& ShortName() const { return shortName_; }
  void SetShortName(const std::u16string& name);
  const std::u16string& Extension() const { return extension_; }
  void SetExtension(const std::u16string& extension) { extension_ = extension; }
  void SetExtensionFromPath(const std::u16string& path);
  const std::u16string& MimeTag() const { return mimeTag_; }
  void SetMimeTag(const std::u16string& mimeTag) { mimeTag_ = mimeTag; }
  const std::u16string& ContentId() const { return contentId_; }
  const std::u16string& Comment() const { return comment_; }
  const std::u16string& ServerFileName() const { return serverFileName_; }
  void SetServerFileNameText(const std::u16string& name);
  const std::u16string& ParentHandle() const { return parentHandle_; }
  LONG Size() const { return size_; }
  void SetSize(LONG size) { size_ = size; }
  const FILETIME& CreationTime() const { return creationTime_; }
  IItemObj* HeldItem() const { return holder_ ? holder_->item : nullptr; }

 private:
  void SetItemFileName(const std::u16string& name);
  void AbsorbLongName(const std::u16string& name, const std::u16string& ansiForm);
  void AbsorbMimeTag(const std::u16string& mimeTag);
  static void SetBinary(SBinary** field, const SBinary& value);
  static void FreeBinary(SBinary** field);

  VNMAPIAttachment* attachment_;  // the owner, not held
  std::u16string path_;
  std::u16string parentHandle_;
  std::u16string longName_;
  std::u16string shortName_;       // sanitised
  std::u16string extension_;
  std::u16string comment_;
  std::u16string mimeTag_;
  std::u16string contentId_;
  std::u16string serverFileName_;  // sanitised
  SBinary* attachTag_ = nullptr;
  SBinary* encoding_ = nullptr;
  LONG size_ = -1;
  FILETIME creationTime_ = {};
  FILETIME modificationTime_ = {};
  FILETIME expiryTime_ = {};
  AttachServerItemHolder* holder_ = nullptr;  // owned
};

// ---- Naming rules ------------------------------------------------------------------------

// "Attach-%d_%s" cut to 80 characters (an extension kept at the end, or the last `keep`
// characters), every character below '0' and each of :\/*?"<>| after "Attach-" made '_'
// except the kept tail. An empty OLE name (attach method 6) is "OLEOBJ_Untitled".
std::u16string BuildServerFileName(LONG attachNumber, LONG attachMethod, const std::u16string& name,
                                   const std::u16string& extension, size_t keep);
// The 8.3 short form: the name when its base has at most 8 characters, else the first six
// characters, "~n" (n below 10) or "n", and the extension, which is never shortened.
HRESULT MakeShortFileName(const std::u16string& name, LONG attachNumber, std::u16string* out);
// The extension of the last path component with its dot ("" when none).
std::u16string ExtensionOfPath(const std::u16string& path);
// The MIME type of a path's extension: the registry's extension key ("Content Type", at least
// 9 bytes), the MIME database's "Extension" values, the built-in table; "" when none.
std::u16string ExtensionMimeLookup(const WCHAR* path);
// "image/" MIME tag and an image extension (.png .jpg .jpeg .bmp .gif .tif): both for
// IsImageFile, either for IsImage.
bool IsImageFileOf(const std::u16string& mimeTag, const std::u16string& longName);
bool IsImageOf(const std::u16string& mimeTag, const std::u16string& longName);
// The upload name: the server file name, else "Attach-%d_" and the display name, in UTF-8,
// percent-encoded.
HRESULT EncodeUploadName(const std::u16string& serverFileName, LONG attachNumber,
                         const std::u16string& displayName, std::string* out);
// The temp file of an attachment ("ATT_<handle>_<n>.tmp") in the item folder Cache\MAPI\MS,
// made through the support library's safe item path and logged when new; the handle comes
// from the server and is made a safe name part first.
HRESULT MakeAttachmentTempPath(const char* messageHandle, LONG attachNumber, std::u16string* path);
