/*
 * Derives cache names and parent paths from object paths, and converts between paths, object
 * types, sub-object numbers and 64-bit object keys. A MAPIObjectStorePath takes its path text at
 * construction, from an entry identifier, a text or a key; the first two can refuse it. The Make
 * methods then go through Derive, which fills the one inherited string with the requested text and
 * remembers which kind it holds. Because that string is shared, a caller must finish with one
 * derived text before asking for another kind.
 */
#include "storekit/properties/object_store_path.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kExtensionFolder = ".fld";
constexpr const char* kExtensionMessage = ".msg";
constexpr const char* kExtensionAssociated = ".ams";
constexpr const char* kExtensionAttachment = ".att";
constexpr const char* kExtensionRecipient = ".rcp";

constexpr ULONG kDecimalBase = 10;
constexpr const char* kDecimalDigits = "0123456789";

// The parent of an attachment or recipient is a message; of anything else a folder.
const char* ParentExtension(ULONG ownType) {
  return ownType == kObjectTypeAttachment || ownType == kObjectTypeRecipient ? kExtensionMessage : kExtensionFolder;
}

}  // namespace

bool IsObjectPathCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
}

const char* ObjectTypeExtension(ULONG type) {
  switch (type) {
    case kObjectTypeMessage:
      return kExtensionMessage;
    case kObjectTypeAssociatedMessage:
      return kExtensionAssociated;
    case kObjectTypeAttachment:
      return kExtensionAttachment;
    case kObjectTypeRecipient:
      return kExtensionRecipient;
    default:
      return kExtensionFolder;
  }
}

ULONG ObjectTypeOfExtension(const char* extension) {
  if (!extension) return kObjectTypeStore;
  if (!std::strcmp(extension, kExtensionMessage)) return kObjectTypeMessage;
  if (!std::strcmp(extension, kExtensionFolder)) return kObjectTypeFolder;
  if (!std::strcmp(extension, kExtensionAssociated)) return kObjectTypeAssociatedMessage;
  if (!std::strcmp(extension, kExtensionAttachment)) return kObjectTypeAttachment;
  if (!std::strcmp(extension, kExtensionRecipient)) return kObjectTypeRecipient;
  return kObjectTypeStore;
}

ULONG LeadingObjectNumber(const char* text) {
  if (!text) return 0;
  // The running value is 64 bits wide and checked after each digit, so it cannot wrap:
  // "4294967295" is returned as it is, while "4294967296" exceeds the limit at its last digit and
  // gives 0.
  ULONGLONG number = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
    number = number * kDecimalBase + static_cast<ULONG>(*c - '0');
    if (number > 0xFFFFFFFFull) return 0;
  }
  return static_cast<ULONG>(number);
}

// Message 12 with own number 3 gives 12 * 65,536 + 3 = 786435, and message 65548 gives the same
// number, because its bit 16 is shifted out.
HRESULT ComposeSubObjectNumber(ULONG messageNumber, ULONG ownNumber, ULONG* number) {
  if (!number) return E_POINTER;
  if (ownNumber >= kSubObjectNumberLimit) return E_HANDLE;
  // 32-bit arithmetic: the message number's bits above the low 16 are shifted out.
  *number = static_cast<ULONG>(messageNumber << kSubObjectShift) | ownNumber;
  return S_OK;
}

ULONG WideMessageNumberOfMember(const char* nameOrPath) {
  if (!nameOrPath) return 0;
  const ULONG type = ObjectTypeOfExtension(std::strchr(nameOrPath, '.'));
  if (type != kObjectTypeAttachment && type != kObjectTypeRecipient) return 0;
  const char* dash = std::strchr(nameOrPath, '-');
  const ULONG messageNumber = dash ? LeadingObjectNumber(dash + 1) : 0;
  return messageNumber >= kSubObjectNumberLimit ? messageNumber : 0;
}

ULONGLONG MakeObjectKey(ULONG type, ULONG number, ULONG wideMessageNumber) {
  const ULONGLONG messageHigh = wideMessageNumber >> kSubObjectShift;
  // Type 7, number 786435 (0xC0003) and message 65548 (0x1000C) give the key 0x00010007000C0003.
  // The 64-bit type mask widens the type before its shift by 32 bits.
  return (messageHigh << kObjectKeyMessageHighShift) | ((type & kObjectKeyTypeMask) << kObjectKeyTypeShift) | number;
}

MAPIObjectStorePath::MAPIObjectStorePath(const BYTE* entryId) {
  if (!entryId) return;
  std::memcpy(path_, entryId + kEntryIdPathOffset, kObjectPathMaxChars);
  path_[kObjectPathMaxChars] = 0;
  for (const char* c = path_; *c; ++c) {
    if (!IsObjectPathCharacter(*c)) {
      refused_ = true;
      path_[0] = 0;
      return;
    }
  }
}

MAPIObjectStorePath::MAPIObjectStorePath(const char* text) {
  if (!text) return;
  // The scan stops after 128 characters, which is enough to tell that a text is too long; the
  // zeros already in path_ terminate the copy.
  const size_t length = strnlen(text, kObjectPathBytes);
  if (length > kObjectPathMaxChars) {
    refused_ = true;
    return;
  }
  std::memcpy(path_, text, length);
}

MAPIObjectStorePath::MAPIObjectStorePath(ULONGLONG objectKey) {
  const ULONG type = static_cast<ULONG>((objectKey >> kObjectKeyTypeShift) & kObjectKeyTypeMask);
  const ULONG number = static_cast<ULONG>(objectKey);
  const ULONG messageHigh = static_cast<ULONG>(objectKey >> kObjectKeyMessageHighShift);
  switch (type) {
    case kObjectTypeRecipient:
    case kObjectTypeAttachment:
      // A non-zero high part marks a member of a wide message: for 0x00010007000C0003 it is 1, the
      // number's upper half is 12, and 65,536 + 12 restores 65548.
      if (messageHigh) {
        // The message's low 16 bits are the member number's high half.
        const ULONG messageNumber = (messageHigh << kSubObjectShift) | (number >> kSubObjectShift);
        std::snprintf(path_, sizeof(path_), "%u-%u-%s", number, messageNumber, ObjectTypeExtension(type));
        break;
      }
      [[fallthrough]];
    case kObjectTypeFolder:
    case kObjectTypeMessage:
    case kObjectTypeAssociatedMessage:
      std::snprintf(path_, sizeof(path_), "%u-%s", number, ObjectTypeExtension(type));
      break;
    default:
      break;
  }
}

MAPIObjectStorePath::~MAPIObjectStorePath() = default;

const char* MAPIObjectStorePath::MakeObjectName() { return Derive(kObjectName); }

const WCHAR* MAPIObjectStorePath::GetObjectNameW() {
  if (!MakeObjectName()) return nullptr;
  if (FAILED(UpdateWide())) return nullptr;
  return GetWide();
}

const char* MAPIObjectStorePath::MakeParentPath() { return Derive(kParentPath); }

const char* MAPIObjectStorePath::MakeParentObjectName() { return Derive(kParentObjectName); }

ULONG MAPIObjectStorePath::GetObjectType() const {
  if (refused_) return 0;
  return ObjectTypeOfExtension(std::strchr(path_, '.'));
}

const char* MAPIObjectStorePath::Derive(DerivedName kind) {
  if (refused_) return nullptr;
  // A text of the same kind is reused unless it is empty: an empty parent name is computed again
  // on each call.
  if (derived_ != kind || IsEmpty()) {
    int made = 0;
    switch (kind) {
      case kObjectName:
        made = ComputeObjectName();
        break;
      case kParentPath:
        made = ComputeParentPath();
        break;
      case kParentObjectName:
        made = ComputeParentObjectName();
        break;
      case kNoDerivedName:
        break;
    }
    // A failed derivation resets the kind as well, so the next call computes again instead of
    // answering with a partial text.
    if (!made) {
      Free();
      derived_ = kNoDerivedName;
      return nullptr;
    }
    derived_ = kind;
  }
  return GetAnsi();
}

int MAPIObjectStorePath::ComputeObjectName() {
  if (!path_[0]) return Assign(kStoreCacheFileName);
  const char* dash = std::strchr(path_, '-');
  const char* dot = std::strchr(path_, '.');
  if (dash) {
    // The member of a message numbered above 16 bits shares its number with the members of
    // the messages whose numbers have the same low 16 bits: its name carries the message's.
    const char* end = dash;
    // For 786435-65548-5-0.att the end moves from the first dash past the digits of 65548, so the
    // name becomes 786435-65548.att; for 786435-12-5-0.att it stays and gives 786435.att.
    if (WideMessageNumberOfMember(path_)) end = dash + 1 + std::strspn(dash + 1, kDecimalDigits);
    if (!AssignN(path_, end - path_)) return 0;
    return dot ? Append(dot) : 1;
  }
  if (!AssignN(path_, dot ? dot - path_ : static_cast<int64_t>(std::strlen(path_)))) return 0;
  return Append(kExtensionFolder);
}

int MAPIObjectStorePath::ComputeParentPath() {
  const char* dash = std::strchr(path_, '-');
  const char* dot = dash ? std::strchr(dash + 1, '.') : nullptr;
  // No parent part ("12-.msg", made from an object key) names no parent.
  if (!dot || dot == dash + 1) return Assign("");
  if (!AssignN(dash + 1, dot - (dash + 1))) return 0;
  // The path holds only the parent's numbers, so the parent's extension follows from this object's
  // own type: .rcp in 3-12-5-0.rcp leads to 12-5-0.msg.
  return Append(ParentExtension(GetObjectType()));
}

int MAPIObjectStorePath::ComputeParentObjectName() {
  const char* dash = std::strchr(path_, '-');
  if (!dash) return Assign("");
  const char* rest = dash + 1;
  const char* restDot = std::strchr(rest, '.');
  if (!restDot) return Assign("");
  const char* restDash = std::strchr(rest, '-');
  // The parent's own number ends at the next dash, or at the dot when the parent has no parent:
  // 7-5-0.fld gives 5.fld, and 5-0.fld gives 0.fld.
  const char* end = restDash ? restDash : restDot;
  if (end == rest) return Assign("");
  if (!AssignN(rest, end - rest)) return 0;
  return Append(ParentExtension(GetObjectType()));
}
