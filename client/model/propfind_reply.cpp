#include "model/propfind_reply.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "vnclient/status.h"

namespace vnclient::model {
namespace {

using namespace std::string_view_literals;

const std::vector<std::string>& DefaultNames() {
  static const std::vector<std::string> names = {
      "displayname", "creationdate", "getlastmodified", "getcontentlength", "getcontenttype", "entityowner",
      "modified_by", "parents",      "summary",         "document",         "handle",          "client_data"};
  return names;
}

constexpr int kDoubleTextRoom = 320;

constexpr size_t kWord = sizeof(uint64_t);

// Whether a word holds '<', '>' or '&': '<' and '>' differ only in the bit 0x02, so a word
// with that bit set in every byte is compared once for both.
bool HoldsMarkup(uint64_t word) {
  constexpr uint64_t kEachByte = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = kEachByte * 0x80;
  constexpr uint64_t kAngleBit = kEachByte * 0x02;
  constexpr uint64_t kAngles = kEachByte * '>';
  constexpr uint64_t kAmpersands = kEachByte * '&';
  const auto hasZeroByte = [](uint64_t bytes) { return ((bytes - kEachByte) & ~bytes & kHighBits) != 0; };
  return hasZeroByte((word | kAngleBit) ^ kAngles) || hasZeroByte(word ^ kAmpersands);
}
bool IsMarkup(char c) { return c == '<' || c == '>' || c == '&'; }
uint64_t WordAt(const char* at) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether a text holds '<', '>' or '&', eight bytes at a time.
bool NeedsCdata(std::string_view text) {
  const char* at = text.data();
  const size_t size = text.size();
  if (size < kWord) return std::any_of(at, at + size, IsMarkup);
  for (size_t i = 0; i + kWord < size; i += kWord)
    if (HoldsMarkup(WordAt(at + i))) return true;
  // The last word, overlapping the one before.
  return HoldsMarkup(WordAt(at + size - kWord));
}

// Copies a text to `to` in the same pass that looks for markup in it, eight bytes at a time:
// true when the text holds none; false, with the copy cut short, when it does. The check
// and a copy of its own each read the text.
bool CopyUnlessMarkup(char* to, std::string_view text) {
  const char* at = text.data();
  const size_t size = text.size();
  if (size < kWord) {
    for (size_t i = 0; i < size; ++i) {
      if (IsMarkup(at[i])) return false;
      to[i] = at[i];
    }
    return true;
  }
  for (size_t i = 0; i + kWord < size; i += kWord) {
    const uint64_t word = WordAt(at + i);
    if (HoldsMarkup(word)) return false;
    std::memcpy(to + i, &word, sizeof word);
  }
  // The last word, overlapping the one before.
  const uint64_t last = WordAt(at + size - kWord);
  if (HoldsMarkup(last)) return false;
  std::memcpy(to + size - kWord, &last, sizeof last);
  return true;
}

// An element's start or end tag ("<name>", "</name>"), kept in a room of fixed size where it
// fits: a copy of the whole room is a few stores, where a copy of the tag's own length was a
// call to memcpy, several per property.
class Tag {
 public:
  static constexpr size_t kRoom = 32;

  Tag(std::string_view opening, std::string_view name) : size_(opening.size() + name.size() + 1) {
    if (size_ > kRoom) long_.reserve(size_);
    char* to = size_ > kRoom ? nullptr : room_.data();
    const auto put = [&](std::string_view part) {
      if (to) to = std::copy(part.begin(), part.end(), to);
      else long_ += part;
    };
    put(opening);
    put(name);
    put(">");
  }
  bool Fits() const { return size_ <= kRoom; }
  // The room, all kRoom bytes of it; the tag is its first Size().
  const char* Room() const { return room_.data(); }
  size_t Size() const { return size_; }
  std::string_view View() const { return Fits() ? std::string_view(room_.data(), size_) : std::string_view(long_); }

 private:
  std::array<char, kRoom> room_{};
  size_t size_;
  std::string long_;  // a tag longer than the room
};

// The bytes of one response, written through a pointer into room made ahead and appended to
// the body whole: each append to the body was a call with its own checks, several per
// property.
class ResponseBytes {
 public:
  void Clear() { at_ = data_.get(); }
  size_t Size() const { return static_cast<size_t>(at_ - data_.get()); }
  std::string_view View() const { return {data_.get(), Size()}; }
  // Room for `count` bytes from the end on; Advance(to) then takes what was written there.
  char* Room(size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) Grow(count);
    return at_;
  }
  void Advance(char* to) { at_ = to; }
  // Inlined wherever it is called (the compiler kept one copy to call otherwise): most
  // pieces are a few bytes.
  [[gnu::always_inline]] ResponseBytes& operator+=(std::string_view text) {
    char* to = Room(text.size());
    std::memcpy(to, text.data(), text.size());
    at_ = to + text.size();
    return *this;
  }
  ResponseBytes& operator+=(char c) {
    *Room(1) = c;
    ++at_;
    return *this;
  }
  // The tag's whole room is copied, the bytes past the tag left as room to write over.
  [[gnu::always_inline]] ResponseBytes& operator+=(const Tag& tag) {
    if (!tag.Fits()) return *this += tag.View();
    char* to = Room(Tag::kRoom);
    std::memcpy(to, tag.Room(), Tag::kRoom);
    at_ = to + tag.Size();
    return *this;
  }
  // Appends a text that holds no markup: true; false, and nothing appended, for one that does.
  bool AppendUnlessMarkup(std::string_view text) {
    char* to = Room(text.size());
    if (!CopyUnlessMarkup(to, text)) return false;
    at_ = to + text.size();
    return true;
  }

 private:
  static constexpr size_t kFirstRoom = 4096;

  [[gnu::noinline]] void Grow(size_t count) {
    const size_t used = Size();
    const size_t room = std::max({kFirstRoom, 2 * (used + count), used + count});
    auto grown = std::make_unique<char[]>(room);
    if (used) std::memcpy(grown.get(), data_.get(), used);
    data_ = std::move(grown);
    at_ = data_.get() + used;
    end_ = data_.get() + room;
  }

  std::unique_ptr<char[]> data_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// A text that holds markup as CDATA: a "]]>" inside the text ends one section and opens the
// next.
template <class Out>
void WriteCdata(Out& out, std::string_view text) {
  out += "<![CDATA[";
  for (size_t at = 0;;) {
    const size_t end = text.find("]]>", at);
    if (end == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, end + 2 - at);
    out += "]]><![CDATA[";
    at = end + 2;
  }
  out += "]]>";
}

// A text as element content: as it stands, or as CDATA when it holds markup.
void WriteXmlText(std::string& out, std::string_view text) {
  if (NeedsCdata(text)) WriteCdata(out, text);
  else out += text;
}
// The same in one pass over the text where it holds no markup (most texts).
void WriteXmlText(ResponseBytes& out, std::string_view text) {
  if (!out.AppendUnlessMarkup(text)) WriteCdata(out, text);
}

// The properties a reply knows by name; any other name is looked up among the item's
// named server properties.
enum class Field {
  kDisplayName, kCreationDate, kLastModified, kExpirationDate, kContentLength, kContentType, kSummary,
  kDescription, kBody, kDocument, kHandle, kUrl, kOwner, kModifiedBy, kLockDiscovery, kMaxVersions, kParents,
  kNamedProperty,
};

Field FieldOf(std::string_view name) {
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"displayname", Field::kDisplayName},       {"creationdate", Field::kCreationDate},
      {"getlastmodified", Field::kLastModified},  {"expiration_date", Field::kExpirationDate},
      {"getcontentlength", Field::kContentLength}, {"size", Field::kContentLength},
      {"getcontenttype", Field::kContentType},    {"summary", Field::kSummary},
      {"description", Field::kDescription},       {"body", Field::kBody},
      {"document", Field::kDocument},             {"handle", Field::kHandle},
      {"url", Field::kUrl},                       {"entityowner", Field::kOwner},
      {"modified_by", Field::kModifiedBy},        {"lockdiscovery", Field::kLockDiscovery},
      {"max_versions", Field::kMaxVersions},      {"parents", Field::kParents}};
  for (const auto& [known, field] : kFields)
    if (name == known) return field;
  return Field::kNamedProperty;
}

// An element's start and end tags, made once: for each name asked for, once per reply.
struct Tags {
  explicit Tags(std::string_view name) : open("<", name), close("</", name) {}
  Tag open;
  Tag close;
};

const Tags kDisplayNameTags("displayname");
const Tags kValueTags("value");

void Put(std::string& out, const Tag& tag) { out += tag.View(); }
void Put(ResponseBytes& out, const Tag& tag) { out += tag; }

template <class Out>
void WriteElement(Out& out, const Tags& tags, std::string_view text) {
  Put(out, tags.open);
  WriteXmlText(out, text);
  Put(out, tags.close);
}

// A number's digits never hold markup.
void WriteNumber(ResponseBytes& out, const Tags& tags, uint64_t number) {
  constexpr size_t kDigitsRoom = 24;
  out += tags.open;
  char* at = out.Room(kDigitsRoom);
  out.Advance(std::to_chars(at, at + kDigitsRoom, number).ptr);
  out += tags.close;
}

// Writes the "response" elements of one reply straight into its body, reading the items in
// place under the model's lock. Each response is written into one buffer first and appended
// to the body whole.
class ReplyWriter {
 public:
  // Names from `firstReported` on are reported in a "not found" set when an item lacks them.
  ReplyWriter(const ServerModel::ReadView& view, const std::vector<std::string>& names, size_t firstReported,
              bool failedFirst)
      : view_(view), names_(names), firstReported_(firstReported), failedFirst_(failedFirst) {
    fields_.reserve(names.size());
    tags_.reserve(names.size());
    for (const auto& name : names) {
      fields_.push_back(FieldOf(name));
      tags_.emplace_back(name);
    }
    urlIsPlain_ = !NeedsCdata(view_.Info().url);
  }

  void WriteResponse(std::string& body, const ServerItem& item) {
    ResponseBytes& out = bytes_;
    out.Clear();
    missingNames_.clear();
    handle_.clear();
    view_.AppendHandle(handle_, item);
    out += "<response><href>"sv;
    const std::string& url = view_.Info().url;
    if (urlIsPlain_ && !NeedsCdata(handle_)) {
      out += url;
      out += handle_;
    } else {
      href_.assign(url).append(handle_);
      WriteXmlText(out, href_);
    }
    out += "</href>"sv;
    const size_t okStart = out.Size();
    out += "<propstat><prop>"sv;
    for (size_t i = 0; i < names_.size(); ++i) {
      const size_t before = out.Size();
      WriteProperty(out, item, names_[i], tags_[i], fields_[i]);
      if (out.Size() == before && i >= firstReported_) missingNames_.push_back(i);
    }
    // The items of a folder mostly lack the same names: their list is written again only when
    // they differ from the response before.
    if (missingNames_ != missingWritten_) {
      missing_.clear();
      for (const size_t i : missingNames_) {
        missing_ += '<';
        missing_ += names_[i];
        missing_ += "/>"sv;
      }
      missingWritten_ = missingNames_;
    }
    out += "</prop><status>"sv;
    out += kStatusLineOk;
    out += "</status></propstat>"sv;
    if (failedFirst_) {
      // The propstat of the missing names goes between the href and the found ones.
      const std::string_view written = out.View();
      body += written.substr(0, okStart);
      body += "<propstat><prop>"sv;
      body += missing_;
      body += "</prop><status>"sv;
      body += kStatusLineNotFound;
      body += "</status></propstat>"sv;
      body += written.substr(okStart);
      body += "</response>\n"sv;
      return;
    }
    if (!missing_.empty()) {
      out += "<propstat><prop>"sv;
      out += missing_;
      out += "</prop><status>"sv;
      out += kStatusLineNotFound;
      out += "</status></propstat>"sv;
    }
    out += "</response>\n"sv;
    body += out.View();
  }

 private:
  // The items of a folder name the same few owners, modifiers and folders: each one's
  // reference is written once per reply and copied from then on.
  void Reference(ResponseBytes& out, const ServerItem& target) {
    const auto [known, fresh] = references_.try_emplace(target.id);
    std::string& text = known->second;
    if (fresh) {
      text = "<vnref handle=\"";
      view_.AppendHandle(text, target);
      text += "\">";
      WriteElement(text, kDisplayNameTags, target.name);
      text += "</vnref>";
    }
    out += text;
  }

  void ReferenceProperty(ResponseBytes& out, const Tags& tags, uint32_t id) {
    const ServerItem* target = id ? view_.Find(id) : nullptr;
    if (!target) return;
    out += tags.open;
    Reference(out, *target);
    out += tags.close;
  }

  // A date's text never holds markup.
  void Date(ResponseBytes& out, const Tags& tags, UnixTime time, char* (DateWriter::*format)(char*, UnixTime)) {
    if (time == kNoDate) return;
    out += tags.open;
    out.Advance((dates_.*format)(out.Room(kMaxDateChars), time));
    out += tags.close;
  }

  static void NonEmpty(ResponseBytes& out, const Tags& tags, std::string_view text) {
    if (!text.empty()) WriteElement(out, tags, text);
  }

  void Value(ResponseBytes& out, const Tags& tags, const PropertyValue& value) {
    switch (value.kind) {
      case ValueKind::kText: WriteElement(out, tags, value.text); break;
      case ValueKind::kInt: {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, value.number).ptr;
        WriteElement(out, tags, std::string_view(digits, static_cast<size_t>(end - digits)));
        break;
      }
      case ValueKind::kBool: WriteElement(out, tags, value.number ? "1" : "0"); break;
      case ValueKind::kDouble: {
        // As std::to_string writes it ("%f"); the largest double takes 316 characters.
        char digits[kDoubleTextRoom];
        const int length = std::snprintf(digits, sizeof digits, "%f", value.real);
        WriteElement(out, tags, std::string_view(digits, static_cast<size_t>(std::clamp(length, 0, kDoubleTextRoom - 1))));
        break;
      }
      case ValueKind::kDate:
        out += tags.open;
        out.Advance(dates_.PutIso8601(out.Room(kMaxDateChars), value.number));
        out += tags.close;
        break;
      case ValueKind::kBinary: {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out += tags.open;
        char* at = out.Room(2 * value.text.size());
        for (unsigned char c : value.text) {
          *at++ = kDigits[c >> 4];
          *at++ = kDigits[c & 0xF];
        }
        out.Advance(at);
        out += tags.close;
        break;
      }
      case ValueKind::kTextList:
        out += tags.open;
        for (const auto& entry : value.list) WriteElement(out, kValueTags, entry);
        out += tags.close;
        break;
    }
  }

  void WriteProperty(ResponseBytes& out, const ServerItem& item, const std::string& name, const Tags& tags, Field field) {
    switch (field) {
      case Field::kDisplayName: WriteElement(out, tags, item.name); break;
      case Field::kCreationDate: Date(out, tags, item.created, &DateWriter::PutIso8601); break;
      case Field::kLastModified:
        Date(out, tags, item.modified != kNoDate ? item.modified : item.created, &DateWriter::PutRfc1123);
        break;
      case Field::kExpirationDate: Date(out, tags, item.expires, &DateWriter::PutIso8601); break;
      case Field::kContentLength: WriteNumber(out, tags, item.ContentSize()); break;
      case Field::kContentType: NonEmpty(out, tags, item.contentType); break;
      case Field::kSummary: NonEmpty(out, tags, item.summary); break;
      case Field::kDescription: NonEmpty(out, tags, item.description); break;
      case Field::kBody: NonEmpty(out, tags, item.body); break;
      case Field::kDocument: NonEmpty(out, tags, item.fileName); break;
      case Field::kHandle: WriteElement(out, tags, handle_); break;
      case Field::kUrl:
        if (!item.url.empty()) {
          WriteElement(out, tags, item.url);
        } else {
          href_.assign(view_.Info().url).append(handle_);
          WriteElement(out, tags, href_);
        }
        break;
      case Field::kOwner: ReferenceProperty(out, tags, item.owner); break;
      case Field::kModifiedBy: ReferenceProperty(out, tags, item.modifier ? item.modifier : item.owner); break;
      case Field::kLockDiscovery: ReferenceProperty(out, tags, item.lockOwner); break;
      case Field::kMaxVersions: WriteNumber(out, tags, item.versions.size() + 1); break;
      case Field::kParents:
        out += "<parents>"sv;
        for (uint32_t parent : item.parents)
          if (const ServerItem* target = view_.Find(parent)) Reference(out, *target);
        out += "</parents>"sv;
        break;
      case Field::kNamedProperty:
        // Most items of a large folder hold no named property: no search then.
        if (item.properties.empty()) break;
        if (auto it = item.properties.find(name); it != item.properties.end()) Value(out, tags, it->second);
        break;
    }
  }

  const ServerModel::ReadView& view_;
  const std::vector<std::string>& names_;
  const size_t firstReported_;
  const bool failedFirst_;
  bool urlIsPlain_ = true;  // the server URL holds no markup
  std::vector<Field> fields_;
  std::vector<Tags> tags_;  // of each name, in the order of the names
  ResponseBytes bytes_;  // the response being written
  DateWriter dates_;
  std::string handle_;   // the item's handle, "Class-N"
  std::string href_;     // the server URL and a handle
  std::vector<size_t> missingNames_;    // the indexes of the asked-for names this response lacks
  std::vector<size_t> missingWritten_;  // the indexes `missing_` was written for
  std::string missing_;                 // those names as empty elements
  std::unordered_map<uint32_t, std::string> references_;  // each item's reference, by id
};

// A large reply is sized once from the responses written so far, with room to spare: the
// body never grows by copying, and pages reserved but never written take no memory.
constexpr size_t kResponsesBeforeReserving = 64;

void ReserveForTheRest(std::string& out, size_t written, size_t remaining) {
  const size_t average = out.size() / (written + 1);
  const size_t expected = average * remaining;
  out.reserve(out.size() + expected + expected / 4 + 1024);
  // Tens of megabytes written once: large pages spare the kernel a fault per 4 KiB. Only
  // where the reply is sure to reach, so the room to spare stays untouched.
  constexpr uintptr_t kLargePage = 2u << 20;
  const auto at = reinterpret_cast<uintptr_t>(out.data() + out.size());
  const auto begin = (at + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (at + expected - expected / 16) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool InScope(const ClassTable& classes, const ServerItem& item, const std::vector<std::string>& scope) {
  if (scope.empty()) return true;
  const std::string_view own = classes.NameViewOf(item.classCode);
  const std::string_view base = ClassTable::BuiltInName(classes.BaseOf(item.classCode));
  for (const auto& name : scope) {
    if (name == own || name == base) return true;
    // The document family: files and links (a link is a document whose content is its URL).
    if (name == "Document" && (own == "File" || own == "URL")) return true;
  }
  return false;
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) { WriteXmlText(out, text); }

std::vector<std::string> ParsePropfindBody(std::string_view body) {
  std::vector<std::string> names;
  const size_t open = body.find("<prop>");
  if (open == std::string_view::npos) return names;
  const size_t close = body.find("</prop>", open);
  std::string_view inside = body.substr(open + 6, close == std::string_view::npos ? std::string_view::npos : close - open - 6);
  for (size_t at = 0; (at = inside.find('<', at)) != std::string_view::npos;) {
    size_t end = at + 1;
    while (end < inside.size() && inside[end] != '/' && inside[end] != '>' && inside[end] != ' ') ++end;
    if (end > at + 1 && inside[at + 1] != '/') names.emplace_back(inside.substr(at + 1, end - at - 1));
    at = end;
  }
  return names;
}

std::vector<std::string> SplitClassScope(std::string_view header) {
  std::vector<std::string> names;
  for (size_t at = 0; at <= header.size();) {
    size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view name = header.substr(at, end - at);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    at = end + 1;
  }
  return names;
}

PropfindReply BuildPropfindReply(const ServerModel& model, const PropfindRequest& request, std::string room) {
  PropfindReply reply;
  if (request.depth < 0 || request.depth > 1) {
    reply.result = {kStatusHttpFailure, kHttpBadRequest, 0};
    return reply;
  }
  const ServerModel::ReadView view(model);
  const ServerItem* target = view.FindByHandle(request.handle);
  if (!target) {
    reply.result = {kStatusHttpFailure, kHttpNotFound, 0};
    return reply;
  }
  const uint32_t user = view.Info().currentUser;
  if (!(view.RightsOf(user, target->id) & kRightRead)) {
    reply.result = {kStatusHttpFailure, kHttpForbidden, 0};
    return reply;
  }
  // The standard properties first (unreported when missing), then the names asked for that
  // are not among them.
  std::vector<std::string> names;
  if (request.names.empty() || request.standardProperties) names = DefaultNames();
  const size_t firstReported = names.size();
  names.reserve(firstReported + request.names.size());  // keeps standardEnd valid
  const auto standardEnd = names.begin() + static_cast<std::ptrdiff_t>(firstReported);
  for (const std::string& name : request.names)
    if (std::find(names.begin(), standardEnd, name) == standardEnd) names.push_back(name);
  ReplyWriter writer(view, names, firstReported, request.failedPropstatFirst);
  reply.body = std::move(room);
  std::string& out = reply.body;
  out.assign("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus>\n");
  if (request.depth == 0) {
    writer.WriteResponse(out, *target);
  } else {
    const auto& classes = view.Classes();
    if (InScope(classes, *target, request.classScope)) writer.WriteResponse(out, *target);
    const auto& children = view.Children(target->id);
    for (size_t i = 0; i < children.size(); ++i) {
      if (i == kResponsesBeforeReserving) ReserveForTheRest(out, i, children.size() - i);
      const ServerItem* child = view.Find(children[i]);
      if (!child || !InScope(classes, *child, request.classScope)) continue;
      if (!(view.RightsOf(user, child->id) & kRightRead)) continue;
      writer.WriteResponse(out, *child);
    }
  }
  out += "</multistatus>\n";
  return reply;
}

}  // namespace vnclient::model
