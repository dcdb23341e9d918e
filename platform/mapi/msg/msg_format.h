// The .msg layout on a storage: element names, property-stream headers and entry fields,
// named-property mapping values. Shared by the reader and the writer of message storages.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/kernel/types.h"

namespace vn::msg {

constexpr ULONG kHeaderSizeTopMessage = 32;
constexpr ULONG kHeaderSizeEmbeddedMessage = 24;
constexpr ULONG kHeaderSizeSubObject = 8;  // attachments and recipients

// Header fields of message storages (after 8 reserved bytes).
constexpr size_t kHeaderNextRecipientId = 8;
constexpr size_t kHeaderNextAttachmentId = 12;
constexpr size_t kHeaderRecipientCount = 16;
constexpr size_t kHeaderAttachmentCount = 20;

// A property entry: tag, flags, then 8 bytes of value (fixed types) or size and reserved.
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryTag = 0;
constexpr size_t kEntryFlags = 4;
constexpr size_t kEntryValue = 8;
constexpr size_t kEntryValueSize = 8;

constexpr ULONG kPropAttrReadable = 0x00000002;
constexpr ULONG kPropAttrWritable = 0x00000004;
constexpr ULONG kEntryFlagsWritten = kPropAttrReadable | kPropAttrWritable;
constexpr ULONG kObjectValueSize = 0xFFFFFFFF;  // size field of a PT_OBJECT entry

// At most this many recipient or attachment storages in one message.
constexpr ULONG kMaxSubObjects = 2048;

// Named properties: ids from 0x8000 on, one per entry of the entry stream.
constexpr ULONG kFirstNamedId = 0x8000;
constexpr ULONG kLastNamedId = 0xFFFE;
constexpr ULONG kNameEntrySize = 8;
constexpr ULONG kNameKindBit = 0x00000001;  // set for string names
constexpr ULONG kNameGuidIndexShift = 1;
constexpr ULONG kNameGuidIndexMask = 0x7FFF;
constexpr ULONG kNamePropIndexShift = 16;
constexpr ULONG kGuidIndexPsMapi = 1;
constexpr ULONG kGuidIndexPsPublicStrings = 2;
constexpr ULONG kFirstStoredGuidIndex = 3;
constexpr ULONG kNameBucketCount = 0x1F;
constexpr ULONG kFirstNameBucketStream = 0x1000;

extern const char16_t kPropertiesStreamName[];   // __properties_version1.0
extern const char16_t kNameIdStorageName[];       // __nameid_version1.0
extern const char16_t kGuidStreamName[];          // __substg1.0_00020102
extern const char16_t kEntryStreamName[];         // __substg1.0_00030102
extern const char16_t kStringStreamName[];        // __substg1.0_00040102
extern const char16_t kEmbeddedObjectName[];      // __substg1.0_3701000D

// "__substg1.0_TTTTTTTT" and "__substg1.0_TTTTTTTT-NNNNNNNN" (upper-case hex).
std::u16string ValueStreamName(ULONG tag);
std::u16string ValueElementStreamName(ULONG tag, ULONG index);
// "__substg1.0_HHHH0102" for a bucket stream id 0x1000-0x101E.
std::u16string NameBucketStreamName(ULONG streamId);
std::u16string RecipientStorageName(ULONG number);
std::u16string AttachmentStorageName(ULONG number);

// The number of a "__recip_version1.0_#NNNNNNNN" / "__attach_version1.0_#NNNNNNNN" name;
// false for any other name.
bool ParseRecipientStorageName(const char16_t* name, ULONG* number);
bool ParseAttachmentStorageName(const char16_t* name, ULONG* number);
// Whether the name is a value stream name ("__substg1.0_...").
bool IsValueStreamName(const char16_t* name);

// The CRC-32 used by compressed RTF (initial 0, no final XOR), which hashes string names.
ULONG NameCrc(const BYTE* data, size_t size);

}  // namespace vn::msg
