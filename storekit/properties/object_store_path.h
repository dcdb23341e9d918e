// Object paths: the lower-case text that names every provider object in the local cache and
// forms the last 128 bytes of its entry identifier ("0.fld", "7-5-0.fld", "12-5-0.msg",
// "13-5-0.ams", "786435-12-5-0.att", "786436-12-5-0.rcp"), and MAPIObjectStorePath, which
// derives from a path the names the cache keeps the object under.
#pragma once

#include "platform/win32.h"
#include "support/narrow_strings.h"

// MAPI object types as the cache uses them (the extension of a path picks one).
inline constexpr ULONG kObjectTypeStore = 1;
inline constexpr ULONG kObjectTypeFolder = 3;
inline constexpr ULONG kObjectTypeMessage = 5;
inline constexpr ULONG kObjectTypeRecipient = 6;
inline constexpr ULONG kObjectTypeAttachment = 7;
inline constexpr ULONG kObjectTypeAssociatedMessage = 0x45;
// Bit of a message type that marks the associated kind; the low four bits name the kind.
inline constexpr ULONG kAssociatedTypeBit = 0x40;
inline constexpr ULONG kObjectKindMask = 0xF;

// The entry identifier of every provider object and the path field inside it.
inline constexpr size_t kEntryIdBytes = 152;
inline constexpr size_t kEntryIdPathOffset = 24;
inline constexpr size_t kObjectPathBytes = 128;  // 127 characters and the terminating zero
inline constexpr size_t kObjectPathMaxChars = kObjectPathBytes - 1;

// The store's own cache file, named by the empty path.
inline constexpr const char* kStoreCacheFileName = "objstg.dat";

// Attachments and recipients are numbered (message number << 16) | (own number & 0xFFFF) in
// 32 bits: a message number above 16 bits loses its high bits, so messages whose numbers
// differ by a multiple of 65,536 give their members the same numbers. What tells them apart
// is the message part of the path and of the cache name (MakeObjectName).
inline constexpr int kSubObjectShift = 16;
inline constexpr ULONG kSubObjectNumberLimit = 1u << kSubObjectShift;

// A character an object path may hold: lower-case letters, digits, '.', '_' and '-'.
bool IsObjectPathCharacter(char c);
// The extension of an object type (".fld" for types without one of their own).
const char* ObjectTypeExtension(ULONG type);
// The object type of an extension (from the '.' on), exact lower-case text; 1 for others.
ULONG ObjectTypeOfExtension(const char* extension);
// The unsigned decimal number at the start of a path or name; 0 without leading digits or
// when the digits do not fit 32 bits.
ULONG LeadingObjectNumber(const char* text);
// The number of an attachment or recipient of a message, the message number's high bits
// shifted out. E_HANDLE when the own number does not fit its 16 bits (it would change the
// message part).
HRESULT ComposeSubObjectNumber(ULONG messageNumber, ULONG ownNumber, ULONG* number);
// The number of the message an attachment's or recipient's path or cache name shows after
// its '-' ("786435-65548-5-0.att", "786435-65548.att": 65548) when that message is numbered
// 65,536 or above; 0 for every other object. Such a member shares its number and type with
// the members of other messages, so whatever it is found by must carry this number too.
ULONG WideMessageNumberOfMember(const char* nameOrPath);

// An object key holds the type in bits 32 to 47 and the number in the low 32 bits; a member
// of a message numbered 65,536 or above also holds its message's high 16 bits from bit 48
// (0 for every other object, whose key is type << 32 | number).
inline constexpr int kObjectKeyTypeShift = 32;
inline constexpr ULONGLONG kObjectKeyTypeMask = 0xFFFF;
inline constexpr int kObjectKeyMessageHighShift = 48;
ULONGLONG MakeObjectKey(ULONG type, ULONG number, ULONG wideMessageNumber);

class MAPIObjectStorePath : public AStringW {
 public:
  // Which derived text the string part holds.
  enum DerivedName { kNoDerivedName = 0, kObjectName = 1, kParentObjectName = 2, kParentPath = 3 };

  // From the path field of a 152-byte entry identifier (none: the empty path). The field
  // comes from any MAPI caller: its last byte is taken as the terminator, and a path with a
  // character outside [0-9a-z._-] is refused.
  explicit MAPIObjectStorePath(const BYTE* entryId);
  // From a text (none: the empty path); a text longer than 127 characters is refused.
  explicit MAPIObjectStorePath(const char* text);
  // From an object key (MakeObjectKey): "12-.msg"; a member of a message numbered 65,536 or
  // above names its message, "786435-65548-.att"; a type without an extension of its own
  // gives the empty path.
  explicit MAPIObjectStorePath(ULONGLONG objectKey);
  ~MAPIObjectStorePath() override;

  // The derivations answer null for a refused path (callers treat it as an invalid name).
  // The object's name in the cache: "objstg.dat" for the empty path, "12.msg" for
  // 12-5-0.msg, "0.fld" for 0.fld, "abc.fld" for abc, "786435.att" for 786435-12-5-0.att;
  // a member of a message numbered above 16 bits keeps its message's number in its name,
  // "786435-65548.att" for 786435-65548-5-0.att.
  const char* MakeObjectName();
  const WCHAR* GetObjectNameW();
  // The parent's path: 5-0.fld for 12-5-0.msg, 12-5-0.msg for 3-12-5-0.rcp, "" for 0.fld.
  const char* MakeParentPath();
  // The parent's object name: 5.fld for 12-5-0.msg, 12.msg for 786435-12-5-0.att, "" for 0.fld.
  const char* MakeParentObjectName();
  // The object type from the path's extension; 1 for none or an unknown one, 0 for a
  // refused path.
  ULONG GetObjectType() const;

  // The path text ("" for the empty path and for a refused one).
  const char* GetPath() const { return path_; }
  bool IsRefused() const { return refused_; }

 private:
  const char* Derive(DerivedName kind);
  int ComputeObjectName();
  int ComputeParentPath();
  int ComputeParentObjectName();

  char path_[kObjectPathBytes] = {};
  DerivedName derived_ = kNoDerivedName;
  bool refused_ = false;
};
