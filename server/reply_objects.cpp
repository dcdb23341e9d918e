/*
 * Turns a multistatus reply into objects that hold views into the reply text, while their property
 * elements are copied into the collection's arena. Parsing tries a single pass first and otherwise
 * scans in nested levels: responses, their children, then the parts and properties of each
 * propstat. Later lookups by name go through the set whose status is 200, so a property from
 * another set is not found.
 */
#include "server/reply_objects.h"

#include <algorithm>
#include <new>

#include "platform/win32.h"
#include "server/reply_single_pass.h"

namespace {

using namespace multistatus_names;

// "HTTP/1.1 200 OK": the code stands 9 bytes into the status line.
constexpr size_t kStatusCodeOffset = 9;

// Reads one "propstat" into `set`: S_OK, or kReplyCorrupt for more than two children.
HRESULT ReadPropstat(const VnXmlElement& propstat, VnXmlPropertySet& set, VnXmlElementCollection& scratch,
                     VnXmlElementArena& arena) {
  VnXmlScanner parts(propstat.Value());
  VnXmlElement part;
  int count = 0;
  while (parts.NextElement(&part)) {
    // Children of every name count, so a third one is refused even if it is neither "prop" nor
    // "status".
    if (++count > kMaxPropstatChildren) return kReplyCorrupt;
    if (part.Is(kPropElement)) {
      // The list is reused between propstats to keep its capacity; SetElements copies the elements
      // out before the next clear.
      scratch.clear();
      VnXmlScanner properties(part.Value());
      VnXmlElement property;
      while (properties.NextElement(&property)) scratch.push_back(property);
      set.SetElements(scratch, part.Value(), arena);  // a failed allocation drops the list
    } else if (part.Is(kStatusElement)) {
      // "prop" and "status" may come in either order, since each setter writes its own fields.
      // Without a "status" the set keeps status 0.
      set.SetStatus(ReplyStatusCode(part.Value()));
    }
  }
  set.MarkFilled();
  return S_OK;
}

}  // namespace

int ReplyStatusCode(std::string_view line) {
  // The size test comes first because substr throws when the offset lies beyond the end of the
  // line.
  return line.size() > kStatusCodeOffset ? ReplyDecimalValue(line.substr(kStatusCodeOffset)) : 0;
}

VnXmlElement* VnXmlElementArena::Take(size_t count) {
  // A list must be contiguous, so one that does not fit leaves the rest of the chunk unused: with
  // 250 of the first 256 elements taken, a request for 10 opens a chunk of 512 and 6 stay empty.
  if (capacity_ - used_ < count) {
    const size_t size = std::max(count, nextChunk_);
    std::unique_ptr<VnXmlElement[]> chunk(new (std::nothrow) VnXmlElement[size]);
    if (!chunk) return nullptr;
    nextChunk_ = std::min(nextChunk_ * 2, kChunkElements);
    chunks_.push_back(std::move(chunk));
    // The counters change only after push_back succeeded, as they must describe the chunk at the
    // back of the list; if push_back throws, the old chunk stays current.
    used_ = 0;
    capacity_ = size;
  }
  VnXmlElement* room = chunks_.back().get() + used_;
  used_ += count;
  return room;
}

const VnXmlElement* VnXmlElementArena::Copy(const VnXmlElementCollection& elements) {
  if (elements.empty()) return nullptr;
  VnXmlElement* copy = Take(elements.size());
  if (copy) std::copy(elements.begin(), elements.end(), copy);
  return copy;
}

const VnXmlElement* VnXmlElementArena::CopyMoved(const VnXmlElement* first, size_t count, std::ptrdiff_t offset) {
  if (count == 0) return nullptr;
  VnXmlElement* copy = Take(count);
  if (!copy) return nullptr;
  for (size_t i = 0; i < count; ++i) copy[i] = first[i].MovedBy(offset);
  return copy;
}

bool VnXmlPropertySet::SetElements(const VnXmlElementCollection& elements, std::string_view raw,
                                   VnXmlElementArena& arena) {
  raw_ = raw;
  // The count is zeroed before the copy, so after a failed allocation begin() equals end().
  count_ = 0;
  elements_ = arena.Copy(elements);
  // Copy answers null both for an empty list and for a failure; the size of the input tells them
  // apart.
  if (!elements_) return elements.empty();
  count_ = static_cast<uint32_t>(elements.size());
  return true;
}

bool VnXmlPropertySet::SetMovedElements(const VnXmlElement* first, size_t count, std::ptrdiff_t offset,
                                        std::string_view raw, VnXmlElementArena& arena) {
  raw_ = raw;
  count_ = 0;
  elements_ = arena.CopyMoved(first, count, offset);
  if (!elements_) return count == 0;
  count_ = static_cast<uint32_t>(count);
  return true;
}

void VnXmlObject::SetHref(std::string_view href) {
  href_ = href;
  const size_t slash = href.rfind('/');
  // "/a/b" gives the handle "b", "/a/" an empty one; an empty handle is still passed to the
  // parser.
  handle_ = slash == std::string_view::npos ? std::string_view() : href.substr(slash + 1);
  int classCode = 0, baseCode = 0;
  ParseItemHandle(handle_, &classCode, &objectId_, &baseCode, maps_);
  classCode_ = static_cast<uint16_t>(classCode);
  baseCode_ = static_cast<uint16_t>(baseCode);
}

const VnXmlPropertySet* VnXmlObject::SuccessfulSet() const {
  // Unused slots are tested too: a set that was never given a status holds 0 and cannot match.
  for (const VnXmlPropertySet& set : sets_) {
    if (set.Status() == kHttpStatusOk) return &set;
  }
  return nullptr;
}

bool VnXmlObject::FindProp(std::string_view name, std::string_view* value) const {
  const VnXmlPropertySet* set = SuccessfulSet();
  if (!set) return false;
  for (const VnXmlElement& element : *set) {
    if (element.Is(name)) {
      // A null `value` only asks whether the property exists; an element with an empty value
      // counts as found.
      if (value) *value = element.Value();
      return true;
    }
  }
  return false;
}

HRESULT VnXmlObject::GetClientDataValue(std::string_view name, std::string_view* value) const {
  if (value) *value = {};
  std::string_view data;
  if (name.empty() || !FindProp("client_data", &data)) return E_FAIL;
  // "Name(value)": the first occurrence of the name that opens a bracket, to the first
  // closing bracket after it.
  for (size_t at = data.find(name); at != std::string_view::npos; at = data.find(name, at + 1)) {
    const size_t open = at + name.size();
    // With the name "Name" and the data "Names(1)Name(2)", the first hit is followed by 's' and
    // skipped, and the second gives "2".
    if (open >= data.size() || data[open] != '(') continue;
    const size_t close = data.find(')', open + 1);
    // Without a ')' after this bracket there is none after a later occurrence either, so the
    // search can stop.
    if (close == std::string_view::npos) return E_FAIL;
    if (value) *value = data.substr(open + 1, close - open - 1);
    return S_OK;
  }
  return E_FAIL;
}

namespace {

HRESULT ReadReply(std::string_view reply, const VnxClassMaps* maps, VnXmlObjectCollection& objects) {
  VnXmlElementCollection responses;
  const HRESULT selected = SelectReplyElements(reply, kMultistatusElement, responses);
  // Compared with S_OK rather than tested with FAILED, because the answer for an empty
  // "multistatus" is 1, a success code that must still reach the caller.
  if (selected != S_OK) return selected;
  // Room for one object per response is made up front, so emplace_back does not move the objects
  // while the loop runs.
  objects.reserve(objects.size() + responses.size());
  VnXmlElementCollection scratch;
  for (const VnXmlElement& response : responses) {
    if (!response.Is(kResponseElement)) return E_UNEXPECTED;
    // The object joins the collection before its children are read, so a response that fails
    // halfway remains there partly filled.
    VnXmlObject& object = objects.emplace_back(maps);
    VnXmlScanner children(response.Value());
    VnXmlElement child;
    if (!children.NextElement(&child)) return E_UNEXPECTED;
    int filled = 0;
    do {
      // This test precedes the look at the child's name: after two propstats even an "href" makes
      // the reply corrupt, while href, propstat, propstat passes. It also keeps `filled` a valid
      // index for PropertySet.
      if (filled == VnXmlObject::kPropertySets) return kReplyCorrupt;
      if (child.Is(kPropstatElement)) {
        const HRESULT hr = ReadPropstat(child, object.PropertySet(filled), scratch, objects.Arena());
        if (FAILED(hr)) return hr;
        ++filled;
      } else if (child.Is(kHrefElement)) {
        object.SetHref(child.Value());
      }
    } while (children.NextElement(&child));
  }
  return S_OK;
}

}  // namespace

HRESULT ParseMultistatusReplyByElements(std::string_view reply, const VnxClassMaps* maps,
                                        VnXmlObjectCollection& objects) {
  try {
    return ReadReply(reply, maps, objects);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the objects read so far stay
  }
}

HRESULT ParseMultistatusReply(std::string_view reply, const VnxClassMaps* maps, VnXmlObjectCollection& objects) {
  try {
    // ReadReply appends to what `objects` already holds, so the fallback depends on a pass that
    // answers false leaving no objects of its own behind.
    if (ReadMultistatusInOnePass(reply, maps, objects)) return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the objects read so far stay
  }
  return ParseMultistatusReplyByElements(reply, maps, objects);
}
