// ReplyRecordBuilder: makes the item property record of a reply object (every property the
// conversion knows, by id or by name, and the header). A builder used for many objects, as
// a folder's sync uses one, keeps its working buffers between them: after the first few
// records it allocates nothing, and each record is laid out once, straight from the reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "server/class_maps.h"
#include "server/item_prop_record_writer.h"

class VnXmlElement;
class VnXmlObject;

class ReplyRecordBuilder {
 public:
  // Lays out the object's record (its properties and header fields; `parentId` is the
  // container's id): the record's size in bytes, or 0 when memory runs out.
  size_t Lay(const VnXmlObject& object, int32_t parentId);
  // Writes the record laid out last into `block` of `capacity` bytes, so that a caller that
  // keeps the record writes it once, where it stays: its size, or 0 when it does not fit or
  // cannot be written (a count beyond 16 bits, a size beyond 32 bits).
  size_t WriteLaid(BYTE* block, size_t capacity) const;
  // The entries the queries ask for in `block`, where WriteLaid last wrote, as
  // item_record::FindEntries finds them there: a caller reading the record it just wrote
  // needs no walk over it.
  void FindWrittenEntries(const BYTE* block, const item_record::EntryQuery* queries, size_t count,
                          item_record::EntryView* views) const {
    writer_.FindWritten(block, queries, count, views);
  }
  // The object's record in `record` (its bytes replaced, zero-filled beyond the record, whose
  // length is in its header): false when memory runs out or the record cannot be written.
  bool Write(const VnXmlObject& object, int32_t parentId, std::vector<BYTE>& record);
  // The delivery time of the object last written, from the dates its record took, as
  // VNObjectDescriptorMessage::ReplyDeliveryTime reads it from the reply (the first element
  // of each name decides): a sync needs it per object and parses each date once.
  bool DeliveryTime(bool mail, FILETIME* time) const;

 private:
  // The first element of a date's name in the object: whether it parsed, and its time.
  struct FirstDate {
    bool seen = false;
    bool usable = false;
    FILETIME time{};
    void NoteFirst(bool usable, const FILETIME& date);
  };

  void Add(const VnXmlElement& element);
  // The named entry with its kind set.
  ItemRecordWriter::EntryIndex NamedEntry(std::u16string_view name, int32_t kind);
  void AddNamedText(std::u16string_view name, int32_t kind, std::string_view value);
  void AppendValueText(ItemRecordWriter::EntryIndex entry, std::string_view value);
  void AppendDate(ItemRecordWriter::EntryIndex entry, const FILETIME& date);
  void AddDateById(int32_t id, std::string_view value, bool rfc1123);
  // What a remembered reference is known by: the bytes of the element (or, for a property
  // holding one reference, of the property's value), how they split, and the class names
  // they were read against.
  static constexpr int32_t kValueKey = -1;  // the name's length of a property value's key
  struct ReferenceKey {
    std::string_view bytes;
    bool whole = false;  // the bytes are all in one piece: the key can be remembered
    int32_t nameLength = 0;
    int32_t attributeLength = 0;
    int32_t valueLength = 0;
    const VnxClassMaps* maps = nullptr;
  };
  // A reference as ParseRef reads it: whether it parsed, its class code, id and name.
  struct ParsedReference {
    std::string text;  // the key's bytes, which the key views
    ReferenceKey key;
    bool found = false;  // a reference was read (a property's first element is not always one)
    bool parsed = false;
    int code = 0;
    int32_t id = 0;
    std::u16string name;
    std::vector<BYTE> value;  // as the record holds it, once parsed: each use is one copy
  };
  ParsedReference* RememberedReference(const ReferenceKey& key);
  // A slot keyed `key`, unparsed: a remembered one when the key is whole.
  ParsedReference& SlotFor(const ReferenceKey& key);
  void Parse(const VnXmlElement& reference, const VnxClassMaps* maps, ParsedReference& slot);
  // The reference parsed, from the ones remembered when its bytes were seen before.
  const ParsedReference& ParseReference(const VnXmlElement& reference, const VnxClassMaps* maps);
  void AppendParsed(ItemRecordWriter::EntryIndex entry, const ParsedReference& parsed, int32_t* referencedId);
  void AddReferenceById(int32_t id, const VnXmlElement& element);
  void AddParents(int32_t id, const VnXmlElement& element);
  void AddTextList(std::u16string_view name, std::string_view value);

  ItemRecordWriter writer_;
  const VnxClassMaps* maps_ = nullptr;
  int classCode_ = 0;
  int32_t objectId_ = 0;
  int32_t parentId_ = 0;
  std::u16string text_;        // a value as UTF-16
  std::u16string nameBuffer_;  // a server property's name as UTF-16
  int32_t size_ = 0;
  int32_t parentCount_ = 0;
  int32_t ownerId_ = 0;
  WORD modifiedDosDate_ = 0;
  WORD modifiedDosTime_ = 0;
  WORD createdDosDate_ = 0;
  WORD createdDosTime_ = 0;
  bool createdDated_ = false;  // the first usable creation date was met
  FirstDate created_;
  FirstDate modified_;
  FirstDate received_;
  // The references of a folder's objects (owner, modifier, the folder itself) repeat from
  // object to object: each distinct one is parsed once and then taken from here.
  static constexpr size_t kRememberedReferences = 8;
  std::array<ParsedReference, kRememberedReferences> references_;
  size_t referencesUsed_ = 0;
  size_t nextReplaced_ = 0;
  ParsedReference uncached_;  // a reference whose bytes are not all in one piece
  // The parents of a folder's objects are the same chain from object to object: the last
  // property's bytes and class names, and what they gave (how many elements, and the values
  // of the references that parsed), written again without a scan when they repeat.
  struct RememberedParents {
    bool known = false;
    std::string bytes;
    const VnxClassMaps* maps = nullptr;
    int32_t count = 0;
    size_t valuesUsed = 0;
    std::vector<std::vector<BYTE>> values;
  };
  RememberedParents parents_;
};
