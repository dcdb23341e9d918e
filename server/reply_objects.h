// The multistatus reader: each "response" of a WebDAV multistatus reply becomes a
// VnXmlObject (class code, object id, href and handle, up to two property sets with their
// HTTP status), read in place from the reply text, which must outlive the objects. The
// property elements of all sets lie in the collection's pooled arena (a reply of a large
// folder holds hundreds of thousands of sets: one allocation each cost most of the scan),
// so the objects live no longer than their collection.
// ToPropRecord turns an object into the item property record the cache keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "server/class_maps.h"
#include "server/reply_scanner.h"

// A response with a child after its second "propstat", or a "propstat" with more than two
// children: the reply is corrupt (HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT)).
inline constexpr HRESULT kReplyCorrupt = static_cast<HRESULT>(0x80070570u);
inline constexpr int kHttpStatusOk = 200;

// The elements of a multistatus reply, as both readers know them.
namespace multistatus_names {
inline constexpr std::string_view kMultistatusElement = "multistatus";
inline constexpr std::string_view kResponseElement = "response";
inline constexpr std::string_view kPropstatElement = "propstat";
inline constexpr std::string_view kPropElement = "prop";
inline constexpr std::string_view kStatusElement = "status";
inline constexpr std::string_view kHrefElement = "href";
// A "propstat" holds its "prop" and its "status".
inline constexpr int kMaxPropstatChildren = 2;
}  // namespace multistatus_names

// Property elements in chunks that never move: an element handed out stays where it is
// until the arena goes. Not thread-safe; one arena per collection.
class VnXmlElementArena {
 public:
  VnXmlElementArena() = default;
  VnXmlElementArena(VnXmlElementArena&&) noexcept = default;
  VnXmlElementArena& operator=(VnXmlElementArena&&) noexcept = default;
  VnXmlElementArena(const VnXmlElementArena&) = delete;
  VnXmlElementArena& operator=(const VnXmlElementArena&) = delete;

  // A copy of `elements` in the arena, or null when memory runs out (or for none).
  const VnXmlElement* Copy(const VnXmlElementCollection& elements);
  // Copies of `count` elements from `first` on, each moved by `offset` bytes
  // (VnXmlElement::MovedBy), made in the arena: null when memory runs out (or for none).
  const VnXmlElement* CopyMoved(const VnXmlElement* first, size_t count, std::ptrdiff_t offset);

 private:
  // Elements per chunk: the first chunks are small, so that a short reply does not make
  // (and fill) room for a large folder's; each next one doubles up to the largest. A longer
  // list gets a chunk of its own size.
  static constexpr size_t kFirstChunkElements = 256;
  static constexpr size_t kChunkElements = 16384;

  // Room for `count` elements (more than none), or null when memory runs out.
  VnXmlElement* Take(size_t count);

  std::vector<std::unique_ptr<VnXmlElement[]>> chunks_;
  size_t nextChunk_ = kFirstChunkElements;
  size_t used_ = 0;      // of the last chunk
  size_t capacity_ = 0;  // of the last chunk
};

// The property elements of one "prop" with the status of its "propstat".
class VnXmlPropertySet {
 public:
  const VnXmlElement* begin() const { return elements_; }
  const VnXmlElement* end() const { return elements_ + count_; }
  size_t Size() const { return count_; }
  int Status() const { return status_; }
  std::string_view RawText() const { return raw_; }
  bool IsFilled() const { return filled_; }

  // Takes a copy of `elements` from `arena`: false, and no elements, when memory runs out.
  bool SetElements(const VnXmlElementCollection& elements, std::string_view raw, VnXmlElementArena& arena);
  // The same with `count` elements read from bytes that `raw` repeats `offset` bytes further
  // on (VnXmlElementArena::CopyMoved).
  bool SetMovedElements(const VnXmlElement* first, size_t count, std::ptrdiff_t offset, std::string_view raw,
                        VnXmlElementArena& arena);
  void SetStatus(int status) { status_ = status; }
  void MarkFilled() { filled_ = true; }

 private:
  const VnXmlElement* elements_ = nullptr;  // in the collection's arena
  uint32_t count_ = 0;
  int status_ = 0;
  bool filled_ = false;
  std::string_view raw_;
};

class VnXmlObject {
 public:
  static constexpr int kPropertySets = 2;

  explicit VnXmlObject(const VnxClassMaps* maps) : maps_(maps) {}

  int ClassCode() const { return classCode_; }
  int BaseCode() const { return baseCode_; }
  int32_t ObjectId() const { return objectId_; }
  std::string_view Href() const { return href_; }
  std::string_view Handle() const { return handle_; }
  const VnxClassMaps* ClassMaps() const { return maps_; }
  const VnXmlPropertySet& PropertySet(int index) const { return sets_[index]; }
  VnXmlPropertySet& PropertySet(int index) { return sets_[index]; }

  // Stores the href and its handle (the part after the last '/', empty without one) and
  // parses the handle with the class maps.
  void SetHref(std::string_view href);

  // The first set with status 200, or null.
  const VnXmlPropertySet* SuccessfulSet() const;
  // The value of the first element named exactly `name` in the successful set: true, or
  // false when there is none.
  bool FindProp(std::string_view name, std::string_view* value) const;
  // The text between the brackets of "name(...)" in the successful set's "client_data"
  // (for "PrSmartNoAttach({1})" the text "{1}"): S_OK, or E_FAIL when the reply carries no
  // client data, the name or a closed bracket after it.
  HRESULT GetClientDataValue(std::string_view name, std::string_view* value) const;

  // The successful set's properties as a record in `record` (its bytes replaced; a caller
  // that writes many records reuses one buffer): false when memory runs out. `parentId` is
  // the container's id. The record's length is in its header, the buffer may be longer.
  bool WritePropRecord(int32_t parentId, std::vector<BYTE>& record) const;
  // The same record in a new block (GlobalAlloc; the caller frees it with GlobalFree), or
  // null when memory runs out.
  BYTE* ToPropRecord(int32_t parentId) const;

 private:
  uint16_t classCode_ = 0;
  uint16_t baseCode_ = 0;
  int32_t objectId_ = 0;
  std::string_view href_;
  std::string_view handle_;
  VnXmlPropertySet sets_[kPropertySets];
  const VnxClassMaps* maps_;
};

// The objects of a reply with the arena their property elements lie in. Moving keeps the
// elements where they are; a copy would point into the original's arena, so there is none.
class VnXmlObjectCollection : public std::vector<VnXmlObject> {
 public:
  VnXmlObjectCollection() = default;
  VnXmlObjectCollection(VnXmlObjectCollection&&) noexcept = default;
  VnXmlObjectCollection& operator=(VnXmlObjectCollection&&) noexcept = default;
  VnXmlObjectCollection(const VnXmlObjectCollection&) = delete;
  VnXmlObjectCollection& operator=(const VnXmlObjectCollection&) = delete;

  VnXmlElementArena& Arena() { return arena_; }

 private:
  VnXmlElementArena arena_;
};

// Reads every "response" of the reply into `objects`, in order: 0; the result of
// SelectReplyElements when "multistatus" is missing (E_FAIL) or empty (1); E_UNEXPECTED for
// a top-level element that is not "response" or a response without children;
// kReplyCorrupt. Objects read before a failure stay in the collection.
// Most replies are read in one pass over their bytes (server/reply_single_pass.h); the rest
// element by element.
HRESULT ParseMultistatusReply(std::string_view reply, const VnxClassMaps* maps, VnXmlObjectCollection& objects);
// The same, element by element: each element's value scanned again for its children. Every
// reply reads the same either way.
HRESULT ParseMultistatusReplyByElements(std::string_view reply, const VnxClassMaps* maps,
                                        VnXmlObjectCollection& objects);

// The code of a status line ("HTTP/1.1 200 OK": 200); 0 when there is none.
int ReplyStatusCode(std::string_view line);
