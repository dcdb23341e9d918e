// Server object handles. A handle names a server object as "<class>-<object number>"
// (Collection-42, Server-3). Text handles read a handle text into its type code, object id
// and container test; numeric handles hold (type code, object id) and give the class name,
// the handle text and the type code of the usual container. Built-in classes have codes
// 0-22; classes a server defines beyond them are mapped under "VNSUP\CustomTypes" of the
// client key to codes from 33 upward, each with a built-in base class.
//
// Handles are small value objects built on the caller's stack; they keep no registry key
// open beyond one call and allocate nothing, except the mapped variant's server URL.
#pragma once

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/types.h"

// Built-in type codes.
enum VNXItemTypeCode : int {
  kTypeVNClient = 0,
  kTypeServer = 1,
  kTypeCollection = 2,
  kTypeDocument = 3,
  kTypeDocumentContent = 4,
  kTypeCalendar = 5,
  kTypeBulletinBoard = 6,
  kTypeURL = 7,
  kTypeBulletin = 8,
  kTypeSavedQuery = 9,
  kTypeEvent = 10,
  kTypeRendition = 11,
  kTypeVersion = 12,
  kTypeSubscription = 13,
  kTypeUser = 14,
  kTypeGroup = 15,
  kTypeUnknown = 16,
  kTypeObject = 17,
  kTypeContElem = 18,
  kTypeMailMessage = 19,
  kTypeWorkspace = 20,
  kTypeWiki = 21,
  kTypeWeblog = 22,
  kTypeLastBuiltIn = 32,  // codes 23-32 are unused
};
// A custom class mapped with the number n has the code n + kCustomTypeCodeBase.
inline constexpr int kCustomTypeCodeBase = 32;
inline constexpr int kNoParentTypeCode = -1;
// The object id of a numeric handle that names a class rather than one object.
inline constexpr ULONG kClassOnlyObjectId = 0xFFFFFFFF;

// Registry sections under the client key.
inline constexpr const WCHAR* kCustomTypeMapsSection = u"VNSUP\\CustomTypes\\Maps";
inline constexpr const WCHAR* kCustomTypeClassesSection = u"VNSUP\\CustomTypes\\Classes";

class VNXITEM_StringHandle {
 public:
  explicit VNXITEM_StringHandle(const WCHAR* text) : text_(text ? text : u"") {}
  virtual ~VNXITEM_StringHandle() = default;

  virtual int GetCustomBaseTypeCode() { return 0; }
  virtual int IsContainerClass();
  virtual int GetTypeCode();
  virtual LONG GetObjectId();

  // The type code and, when `objectId` is given, the object id.
  int GetTypeAndId(LONG* objectId);
  const WCHAR* GetText() const { return text_; }

  // The built-in code of a handle text's class part (kTypeUnknown when none matches).
  static int BuiltInTypeCode(const WCHAR* text);

 protected:
  const WCHAR* text_;
};

// The escaped class name: the class part of a handle text (at most its first 80 units),
// each unit as four upper-case hexadecimal digits.
class VNXID_Escaped {
 public:
  static constexpr size_t kMaxClassUnits = 80;
  static constexpr size_t kEscapedChars = 321;

  void Escape(const WCHAR* handleText);
  const WCHAR* GetEscaped() const { return escaped_; }

 protected:
  WCHAR escaped_[kEscapedChars] = {};
};

class VNXITEM_StringHandleOfCustomClass : public VNXITEM_StringHandle, public VNXID_Escaped {
 public:
  explicit VNXITEM_StringHandleOfCustomClass(const WCHAR* text);

  // The base class of the custom class as the first server that describes it gives it.
  int GetCustomBaseTypeCode() override;
  // The built-in code, else the mapped code n + 32, else kTypeUnknown.
  int GetTypeCode() override;
};

class VNXITEM_StringHandleOfMappedCustomClass : public VNXITEM_StringHandleOfCustomClass {
 public:
  VNXITEM_StringHandleOfMappedCustomClass(const WCHAR* text, const WCHAR* serverUrl);
  ~VNXITEM_StringHandleOfMappedCustomClass() override;
  VNXITEM_StringHandleOfMappedCustomClass(const VNXITEM_StringHandleOfMappedCustomClass&) = delete;
  VNXITEM_StringHandleOfMappedCustomClass& operator=(const VNXITEM_StringHandleOfMappedCustomClass&) = delete;

  // The base class as the handle's own server describes it.
  int GetCustomBaseTypeCode() override;

 private:
  BSTR serverUrl_;
};

class VNXITEM_NumericHandle {
 public:
  VNXITEM_NumericHandle(int typeCode, ULONG objectId) : typeCode_(typeCode), objectId_(objectId) {}
  virtual ~VNXITEM_NumericHandle() = default;

  // Never null; empty for codes without a name.
  virtual const WCHAR* GetClassName();
  // Copies the class name (at most size - 1 units, terminated): 1; "Unknown" when there is
  // no name: 0.
  virtual int GetDisplayName(WCHAR* buffer, int size);
  // The usual container's code; `nested` decides for Collection and Workspace.
  virtual int GetParentTypeCode(int nested);
  virtual int GetParentClassName(WCHAR* buffer, int size, int nested);

  // "<class>-<id>", or "<class>" for kClassOnlyObjectId, the class name cut to 79 units;
  // copied when a buffer is given. Answers the length of the whole text.
  int FormatHandleText(WCHAR* buffer, int size);

  int GetTypeCode() const { return typeCode_; }
  ULONG GetObjectId() const { return objectId_; }
  LONG GetLastStatus() const { return lastStatus_; }

  // The class name of a built-in code ("" for unused codes and custom codes).
  static const WCHAR* BuiltInClassName(int typeCode);

 protected:
  LONG lastStatus_ = 0;
  int typeCode_;
  ULONG objectId_;
};

class VNXID_Unescaped {
 public:
  static constexpr size_t kDecodedChars = 81;
  static constexpr size_t kCachedChars = 80;

  // Decodes an escaped value name into the decoded buffer: 1, or 0 (empty) when the text is
  // not a whole number of four-digit groups, longer than one character.
  int Unescape(const WCHAR* escaped);
  const WCHAR* GetDecoded() const { return decoded_; }

 protected:
  WCHAR decoded_[kDecodedChars] = {};
  WCHAR cached_[kCachedChars] = {};
};

class VNXITEM_NumericHandleOfCustomClass : public VNXITEM_NumericHandle, public VNXID_Unescaped {
 public:
  VNXITEM_NumericHandleOfCustomClass(int typeCode, ULONG objectId) : VNXITEM_NumericHandle(typeCode, objectId) {}

  // Codes above 32: the name of the "Maps" value whose number + 32 is the code (cached).
  const WCHAR* GetClassName() override;
  int GetDisplayName(WCHAR* buffer, int size) override;
};

// 1 when a UTF-8 handle text names a Collection, Calendar, BulletinBoard or Workspace.
int IsFolderClassText(const char* handleText);
// The type code of the custom class "WeblogEntry", looked up once per process.
int GetWeblogEntryTypeCode();
// The base type code of a custom code (33-255) as the server at `serverUrl` describes it.
int ResolveCustomBaseTypeCode(int typeCode, const WCHAR* serverUrl);
