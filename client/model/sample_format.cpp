/*
 * Turns text into a server description and items, and writes both back in the same form.
 * ParseSections cuts the text into sections of entries, and ReadServerSections and
 * ReadItemSections give those entries their meaning. The server sections must be read first,
 * because the class table they fill turns an item's class name into a code. An item may refer to
 * one that comes later, so ReadItemSections only lists references, and CheckReferences tests them
 * once the whole set can be searched. Reading stops at the first fault, when the outputs may
 * already hold part of the input.
 */
#include "model/sample_format.h"

#include "model/text_escapes.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace vnclient::model {
namespace {

constexpr std::string_view kServerSection = "Server";
// The trailing space belongs to the prefix. Headers are trimmed, so "[Class ]" arrives as "Class",
// does not match and is reported as an unknown section.
constexpr std::string_view kClassSectionPrefix = "Class ";
constexpr std::string_view kPropPrefix = "prop.";
constexpr std::string_view kCustomPrefix = "custom.";
constexpr std::string_view kAttrPrefix = "attr.";
constexpr size_t kVersionFields = 7;

// Returns a view of the caller's characters, so the result lives only as long as they do. A '\r'
// is cut at the end only, which lets lines ending in CRLF parse like those ending in LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Splits an escaped value at its unescaped '|' and unescapes each field.
bool SplitFields(std::string_view raw, std::vector<std::string>& fields) {
  // Starts with one field and adds one at each separator, so empty fields count: "1||x" gives "1",
  // "" and "x". The caller can therefore check the form by the number of fields.
  fields.assign(1, std::string());
  std::string piece;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash takes the next character with it, so the bar in "a\|b" does not end the field.
    // Both characters are kept because UnescapeText decodes the pair later. A lone backslash at
    // the very end goes to the last branch and is left for UnescapeText to judge.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      piece += raw[i];
      piece += raw[++i];
    } else if (raw[i] == '|') {
      // Trimming comes before unescaping: blanks written around the bar are dropped, while a tab
      // written as \t is still two plain characters here and survives.
      if (!UnescapeText(Trim(piece), fields.back())) return false;
      fields.emplace_back();
      piece.clear();
    } else {
      piece += raw[i];
    }
  }
  // No bar follows the last field, so it is decoded here rather than in the loop.
  return UnescapeText(Trim(piece), fields.back());
}

// Reads decimal, or hexadecimal after "0x": "0x1F" gives 31. from_chars skips no blanks, takes no
// '+', takes '-' only for a signed T and fails on a number that does not fit T. The whole text
// must be used up, so "12ab" is refused, but value has become 12 by then; callers must not use it
// after a failure.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  int base = 10;
  // A bare "0x" is too short for this branch. It is read as decimal, stops at the 'x' and fails
  // the end check.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

FormatError Fail(const std::string& file, int line, std::string message) { return {file, line, std::move(message)}; }

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would make the shift index before the table. For
  // 0xAF, c >> 4 is 10 and c & 0xF is 15, which gives "AF".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// Reverses HexOf and also takes lower case digits. Empty input is valid and gives no bytes; an odd
// number of digits is refused before out is touched.
bool BytesOfHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars is content with one good digit, so "1G" would pass as 1 without the test that
    // both characters were used.
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    out += static_cast<char>(value);
  }
  return true;
}

// "kind value": text, int, bool, double, date, binary (hex), list (one value per line).
bool ParseProperty(std::string_view text, PropertyValue& value, bool appendList, std::string& error) {
  // Only the first space separates; later ones belong to the value. With no space rest is empty,
  // which is how an empty text comes back: it is written as "text " and loses the blank when the
  // line is trimmed.
  const auto space = text.find(' ');
  const std::string_view kind = text.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  if (kind == "text") {
    value = PropertyValue::Text(std::string(rest));
  } else if (kind == "int") {
    int64_t number = 0;
    // The comma operator sets the error first and then yields false as the result. The same form
    // is used for failures throughout.
    if (!ParseNumber(rest, number)) return error = "not an integer: " + std::string(rest), false;
    value = PropertyValue::Int(number);
  } else if (kind == "bool") {
    if (rest != "true" && rest != "false") return error = "not true or false: " + std::string(rest), false;
    value = PropertyValue::Bool(rest == "true");
  } else if (kind == "double") {
    double real = 0;
    if (!ParseDouble(rest, real)) return error = "not a number: " + std::string(rest), false;
    value = PropertyValue{ValueKind::kDouble, {}, 0, real, {}};
  } else if (kind == "date") {
    auto date = ParseIso8601(rest);
    if (!date) return error = "not a date (YYYY-MM-DDTHH:MM:SSZ): " + std::string(rest), false;
    value = PropertyValue::Date(*date);
  } else if (kind == "binary") {
    std::string bytes;
    if (!BytesOfHex(rest, bytes)) return error = "not hexadecimal bytes", false;
    // The bytes go into the text member, which is where WriteProperty takes them from for this
    // kind.
    value = PropertyValue{ValueKind::kBinary, std::move(bytes), 0, 0.0, {}};
  } else if (kind == "list") {
    // The first line of a list starts a new value; later ones add to it. "list a" and then "list
    // b" under one key give {a, b}, provided the caller passes appendList as true for the second.
    if (!appendList || value.kind != ValueKind::kTextList) value = PropertyValue{ValueKind::kTextList, {}, 0, 0.0, {}};
    value.list.emplace_back(rest);
  } else {
    return error = "unknown value kind '" + std::string(kind) + "'", false;
  }
  return true;
}

// Expects the key with its prefix already on it. The kind words must match those ParseProperty
// compares with. Text and list values are escaped because a raw line break would end the entry
// early; the other kinds produce only digits, letters and punctuation.
void WriteProperty(std::string& out, std::string_view key, const PropertyValue& value) {
  auto line = [&](std::string_view kind, std::string_view text) {
    out += key;
    out += " = ";
    out += kind;
    out += ' ';
    out += text;
    out += '\n';
  };
  switch (value.kind) {
    case ValueKind::kText: line("text", EscapeText(value.text)); break;
    case ValueKind::kInt: line("int", std::to_string(value.number)); break;
    case ValueKind::kBool: line("bool", value.number ? "true" : "false"); break;
    case ValueKind::kDouble: {
      char text[64];
      // 17 significant digits are enough for a finite double to read back as exactly the same
      // value.
      std::snprintf(text, sizeof text, "%.17g", value.real);
      line("double", text);
      break;
    }
    case ValueKind::kDate: line("date", FormatIso8601(value.number)); break;
    case ValueKind::kBinary: line("binary", HexOf(value.text)); break;
    case ValueKind::kTextList:
      // Each element gets its own line under the same key, and reading appends them in this order.
      for (const auto& item : value.list) line("list", EscapeText(item));
      break;
  }
}

}  // namespace

std::string FormatError::Text() const { return file + ":" + std::to_string(line) + ": " + message; }

// Knows the form but not the keys: entries stay in the order written, repeated keys included, and
// the readers decide what is allowed. Each entry keeps its line so that a fault found later can
// still be reported at its place.
bool ParseSections(std::string_view text, const std::string& fileName, std::vector<Section>& sections,
                   FormatError& error) {
  sections.clear();
  int lineNumber = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack a line break. Its end is then the text's size, and moving at one past
    // it ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    // Counted before blank and comment lines are skipped, so the number agrees with what an editor
    // shows.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Three characters is the shortest header with something between its brackets; "[]" is
      // refused.
      if (line.back() != ']' || line.size() < 3) return error = Fail(fileName, lineNumber, "malformed section header"), false;
      sections.push_back({std::string(Trim(line.substr(1, line.size() - 2))), lineNumber, {}});
      continue;
    }
    if (sections.empty()) return error = Fail(fileName, lineNumber, "value outside a section"), false;
    // The first '=' divides the line, so a value may hold more of them: "url = a?b=c" has the key
    // "url" and the value "a?b=c".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
      return error = Fail(fileName, lineNumber, "expected 'key = value'"), false;
    Entry entry;
    entry.key = std::string(Trim(line.substr(0, equals)));
    entry.raw = std::string(Trim(line.substr(equals + 1)));
    if (!UnescapeText(entry.raw, entry.value)) return error = Fail(fileName, lineNumber, "bad escape sequence"), false;
    entry.line = lineNumber;
    sections.back().entries.push_back(std::move(entry));
  }
  return true;
}

// Adds to server without clearing it, so it needs a fresh one. Sections may come in any order,
// since the user, root and shortcuts are kept as plain strings and need no class table yet.
bool ReadServerSections(const std::vector<Section>& sections, const std::string& fileName, ServerSection& server,
                        FormatError& error) {
  bool sawServer = false;
  for (const auto& section : sections) {
    if (section.header == kServerSection) {
      if (sawServer) return error = Fail(fileName, section.line, "second [Server] section"), false;
      sawServer = true;
      server.line = section.line;
      for (const auto& e : section.entries) {
        if (e.key == "id") {
          if (!ParseNumber(e.value, server.info.id) || server.info.id == 0)
            return error = Fail(fileName, e.line, "server id must be a positive number"), false;
        } else if (e.key == "name") {
          server.info.name = e.value;
        } else if (e.key == "url") {
          // The suffix is 12 characters long. The size must be tested first: for a shorter value
          // size() - 12 would wrap round and compare would throw.
          if (e.value.size() < 12 || e.value.compare(e.value.size() - 12, 12, "vncgi/vn.py/") != 0)
            return error = Fail(fileName, e.line, "server url must end in vncgi/vn.py/"), false;
          server.info.url = e.value;
        } else if (e.key == "version") {
          if (!ParseNumber(e.value, server.info.version)) return error = Fail(fileName, e.line, "bad version"), false;
        } else if (e.key == "user") {
          server.userHandle = e.value;
        } else if (e.key == "root") {
          server.rootHandle = e.value;
        } else if (e.key == "shortcut") {
          // May be repeated. Each handle is stored with its own line, so one that cannot be
          // resolved later is reported where it was written.
          server.shortcutHandles.emplace_back(e.value, e.line);
        } else if (e.key == "loadSchemaOnLogon") {
          if (e.value != "true" && e.value != "false") return error = Fail(fileName, e.line, "expected true or false"), false;
          server.info.loadSchemaOnLogon = e.value == "true";
        } else {
          return error = Fail(fileName, e.line, "unknown key '" + e.key + "'"), false;
        }
      }
    } else if (section.header.rfind(kClassSectionPrefix, 0) == 0) {
      CustomClass custom;
      custom.name = section.header.substr(kClassSectionPrefix.size());
      for (const auto& e : section.entries) {
        if (e.key == "code") {
          if (!ParseNumber(e.value, custom.code)) return error = Fail(fileName, e.line, "bad class code"), false;
        } else if (e.key == "label") {
          custom.label = e.value;
        } else if (e.key == "base") {
          // The base is looked up among the built-in classes only, so a custom class cannot be
          // built on another custom class.
          auto base = ClassTable::BuiltInCode(e.value);
          if (!base) return error = Fail(fileName, e.line, "unknown base class '" + e.value + "'"), false;
          custom.baseCode = *base;
        } else {
          return error = Fail(fileName, e.line, "unknown key '" + e.key + "'"), false;
        }
      }
      if (!server.classes.AddCustom(custom))
        return error = Fail(fileName, section.line, "custom class needs a new name, a code from 33 to 255 and a base"), false;
    } else {
      return error = Fail(fileName, section.line, "unknown section [" + section.header + "]"), false;
    }
  }
  // There is no section whose line could be given, so the error points at the start of the file.
  if (!sawServer) return error = Fail(fileName, 1, "no [Server] section"), false;
  if (server.info.url.empty()) return error = Fail(fileName, server.line, "server has no url"), false;
  return true;
}

// A user or root id of 0 means none, and its line is left out. The handles come from handleOf
// because this function sees only ids, while the text form needs the class name as well.
std::string WriteServerSections(const ServerInfo& info, const ClassTable& classes,
                                const std::function<std::string(uint32_t)>& handleOf) {
  std::string out = "[Server]\n";
  out += "id = " + std::to_string(info.id) + "\n";
  out += "name = " + EscapeText(info.name) + "\n";
  out += "url = " + EscapeText(info.url) + "\n";
  char version[16];
  // ParseNumber reads this back through its "0x" branch. The prefix, up to eight digits and the
  // terminator take at most 11 of the 16 characters.
  std::snprintf(version, sizeof version, "0x%X", info.version);
  out += std::string("version = ") + version + "\n";
  if (info.currentUser) out += "user = " + handleOf(info.currentUser) + "\n";
  if (info.root) out += "root = " + handleOf(info.root) + "\n";
  for (uint32_t s : info.shortcuts) out += "shortcut = " + handleOf(s) + "\n";
  out += std::string("loadSchemaOnLogon = ") + (info.loadSchemaOnLogon ? "true" : "false") + "\n";
  for (const auto& c : classes.Customs()) {
    out += "\n[Class " + c.name + "]\n";
    out += "code = " + std::to_string(c.code) + "\n";
    out += "label = " + EscapeText(c.label) + "\n";
    out += "base = " + std::string(ClassTable::BuiltInName(c.baseCode)) + "\n";
  }
  return out;
}

namespace {

// The fixed keys of an item's entries, looked up once an entry: an item's entries are
// mostly properties ("prop.<name>"), which went past every fixed key compared in turn.
enum class ItemKey {
  kName,
  kSummary,
  kDescription,
  kBody,
  kUrl,
  kContentType,
  kFileName,
  kVersionComment,
  kLogin,
  kEmail,
  kOwner,
  kModifier,
  kLock,
  kLink,
  kSubItemOf,
  kAttachNumber,
  kInline,
  kParent,
  kMember,
  kCreated,
  kModified,
  kExpires,
  kLockTime,
  kContent,
  kAccess,
  kVersion,
  kOther,  // a property's or an unknown key
};

// The map is built on the first call and kept. Its keys are views of string literals, which live
// as long as the program. A new key needs an enumerator, an entry here and a branch in
// ReadItemSections; without the branch it ends in the unknown key error.
ItemKey ItemKeyOf(std::string_view key) {
  static const std::unordered_map<std::string_view, ItemKey> kKeys = {
      {"name", ItemKey::kName},
      {"summary", ItemKey::kSummary},
      {"description", ItemKey::kDescription},
      {"body", ItemKey::kBody},
      {"url", ItemKey::kUrl},
      {"contentType", ItemKey::kContentType},
      {"fileName", ItemKey::kFileName},
      {"versionComment", ItemKey::kVersionComment},
      {"login", ItemKey::kLogin},
      {"email", ItemKey::kEmail},
      {"owner", ItemKey::kOwner},
      {"modifier", ItemKey::kModifier},
      {"lock", ItemKey::kLock},
      {"link", ItemKey::kLink},
      {"subItemOf", ItemKey::kSubItemOf},
      {"attachNumber", ItemKey::kAttachNumber},
      {"inline", ItemKey::kInline},
      {"parent", ItemKey::kParent},
      {"member", ItemKey::kMember},
      {"created", ItemKey::kCreated},
      {"modified", ItemKey::kModified},
      {"expires", ItemKey::kExpires},
      {"lockTime", ItemKey::kLockTime},
      {"content", ItemKey::kContent},
      {"access", ItemKey::kAccess},
      {"version", ItemKey::kVersion},
  };
  const auto found = kKeys.find(key);
  return found == kKeys.end() ? ItemKey::kOther : found->second;
}

}  // namespace

// Appends exactly one item per section, in section order; LoadSampleFolder counts on this to find
// an item's line. After a failure the items and references added so far are still in the vectors,
// so the caller has to drop them.
bool ReadItemSections(const std::vector<Section>& sections, const std::string& fileName, const ClassTable& classes,
                      const ContentResolver& resolveContent, std::vector<ServerItem>& items,
                      std::vector<Reference>& references, FormatError& error) {
  for (const auto& section : sections) {
    auto handle = ParseHandle(section.header);
    if (!handle) return error = Fail(fileName, section.line, "section must be an object handle 'Class-N'"), false;
    auto code = classes.CodeOf(handle->className);
    if (!code || *code == kClassServer)
      return error = Fail(fileName, section.line, "unknown class '" + handle->className + "'"), false;
    ServerItem item;
    item.id = handle->id;
    item.classCode = *code;
    std::string versionComment;
    for (const auto& e : section.entries) {
      // Stores the id at once but leaves existence, class and role to CheckReferences, because the
      // target may stand in a later section or file. The item keeps only the number; the class
      // name written with it survives only in the reference list.
      auto reference = [&](ReferenceRole role, uint32_t& target) -> bool {
        auto h = ParseHandle(e.value);
        if (!h) return error = Fail(fileName, e.line, "not an object handle: '" + e.value + "'"), false;
        target = h->id;
        references.push_back({e.value, role, fileName, e.line});
        return true;
      };
      auto date = [&](UnixTime& target) -> bool {
        auto parsed = ParseIso8601(e.value);
        if (!parsed) return error = Fail(fileName, e.line, "not a date (YYYY-MM-DDTHH:MM:SSZ): '" + e.value + "'"), false;
        target = *parsed;
        return true;
      };
      const std::string& k = e.key;
      const ItemKey key = ItemKeyOf(k);
      uint32_t id = 0;
      std::string why;
      if (key == ItemKey::kName) item.name = e.value;
      else if (key == ItemKey::kSummary) item.summary = e.value;
      else if (key == ItemKey::kDescription) item.description = e.value;
      else if (key == ItemKey::kBody) item.body = e.value;
      else if (key == ItemKey::kUrl) item.url = e.value;
      else if (key == ItemKey::kContentType) item.contentType = e.value;
      else if (key == ItemKey::kFileName) item.fileName = e.value;
      else if (key == ItemKey::kVersionComment) item.versionComment = e.value;
      else if (key == ItemKey::kLogin) item.login = e.value;
      else if (key == ItemKey::kEmail) item.email = e.value;
      else if (key == ItemKey::kOwner) { if (!reference(ReferenceRole::kUser, item.owner)) return false; }
      else if (key == ItemKey::kModifier) { if (!reference(ReferenceRole::kUser, item.modifier)) return false; }
      else if (key == ItemKey::kLock) { if (!reference(ReferenceRole::kUser, item.lockOwner)) return false; }
      else if (key == ItemKey::kLink) { if (!reference(ReferenceRole::kAny, item.link)) return false; }
      else if (key == ItemKey::kSubItemOf) { if (!reference(ReferenceRole::kAny, item.subItemOf)) return false; }
      else if (key == ItemKey::kAttachNumber) {
        if (!ParseNumber(e.value, id)) return error = Fail(fileName, e.line, "not a number: '" + e.value + "'"), false;
        item.attachNumber = static_cast<int32_t>(id);
      } else if (key == ItemKey::kInline) {
        if (e.value != "true" && e.value != "false")
          return error = Fail(fileName, e.line, "expected 'inline = true' or 'false'"), false;
        item.inlinePart = e.value == "true";
      }
      else if (key == ItemKey::kParent) {
        // Read into a local first, so that parents grows only once the handle has proved well
        // formed.
        if (!reference(ReferenceRole::kContainer, id)) return false;
        item.parents.push_back(id);
      } else if (key == ItemKey::kMember) {
        if (!reference(ReferenceRole::kPrincipal, id)) return false;
        item.members.push_back(id);
      } else if (key == ItemKey::kCreated) { if (!date(item.created)) return false; }
      else if (key == ItemKey::kModified) { if (!date(item.modified)) return false; }
      else if (key == ItemKey::kExpires) { if (!date(item.expires)) return false; }
      else if (key == ItemKey::kLockTime) { if (!date(item.lockTime)) return false; }
      else if (key == ItemKey::kContent) {
        if (!resolveContent(e.value, item.content, why)) return error = Fail(fileName, e.line, why), false;
      } else if (key == ItemKey::kAccess) {
        // "<principal handle> <rights letters r w d a>"
        const auto space = e.value.find(' ');
        AccessEntry entry;
        // Without a space substr takes the whole value, so a lone "User-5" still parses as a
        // principal. The test for npos below is what refuses it.
        const std::string principal = e.value.substr(0, space);
        auto h = ParseHandle(principal);
        if (!h || space == std::string::npos)
          return error = Fail(fileName, e.line, "expected 'access = <User-n|Group-n> <rights rwda>'"), false;
        entry.principal = h->id;
        // Rights are combined by OR, so order and repeats do not matter: "wr" equals "rw". A '-'
        // adds nothing; WriteItemSection puts it for an entry without rights so that the line
        // still has its second part.
        for (char r : e.value.substr(space + 1)) {
          switch (r) {
            case 'r': entry.rights |= kRightRead; break;
            case 'w': entry.rights |= kRightWrite; break;
            case 'd': entry.rights |= kRightDelete; break;
            case 'a': entry.rights |= kRightAdmin; break;
            case '-': break;
            default: return error = Fail(fileName, e.line, std::string("unknown right '") + r + "'"), false;
          }
        }
        references.push_back({principal, ReferenceRole::kPrincipal, fileName, e.line});
        item.acl.push_back(entry);
      } else if (key == ItemKey::kVersion) {
        // number | created | author | content | contentType | fileName | comment
        std::vector<std::string> fields;
        // Splits the raw form, since in the unescaped value a bar that belongs to a comment would
        // look just like a separator.
        if (!SplitFields(e.raw, fields) || fields.size() != kVersionFields)
          return error = Fail(fileName, e.line, "version needs 7 fields: number|created|author|content|type|file|comment"), false;
        Version version;
        auto created = ParseIso8601(fields[1]);
        auto author = ParseHandle(fields[2]);
        if (!ParseNumber(fields[0], version.number) || !created || !author)
          return error = Fail(fileName, e.line, "bad version number, date or author"), false;
        // The size is the count read so far: after two versions the next must be 3. This refuses
        // gaps, repeats and a start at 0 alike.
        if (version.number != item.versions.size() + 1)
          return error = Fail(fileName, e.line, "versions must be numbered 1, 2, 3... in order"), false;
        version.created = *created;
        version.author = author->id;
        references.push_back({fields[2], ReferenceRole::kUser, fileName, e.line});
        if (!resolveContent(fields[3], version.content, why)) return error = Fail(fileName, e.line, why), false;
        version.contentType = fields[4];
        version.fileName = fields[5];
        version.comment = fields[6];
        item.versions.push_back(std::move(version));
      } else if (k.rfind(kPropPrefix, 0) == 0 || k.rfind(kCustomPrefix, 0) == 0 || k.rfind(kAttrPrefix, 0) == 0) {
        const bool isProp = k.rfind(kPropPrefix, 0) == 0;
        const bool isCustom = k.rfind(kCustomPrefix, 0) == 0;
        // Only the prefix is cut off, so the name itself may contain dots: "prop.a.b" is the
        // property "a.b".
        const size_t prefix = isProp ? kPropPrefix.size() : isCustom ? kCustomPrefix.size() : kAttrPrefix.size();
        const std::string name = k.substr(prefix);
        if (name.empty()) return error = Fail(fileName, e.line, "property without a name"), false;
        auto& map = isProp ? item.properties : isCustom ? item.customProperties : item.attributes;
        // Must be taken before map[name], which creates a missing entry and would make every name
        // look repeated.
        const bool exists = map.count(name) != 0;
        PropertyValue& value = map[name];
        if (!ParseProperty(e.value, value, exists, why)) return error = Fail(fileName, e.line, why), false;
        // A repeated name passes only if its value is a list after this line. Two "int" lines for
        // one name therefore fail, while two "list" lines make one value.
        if (exists && value.kind != ValueKind::kTextList)
          return error = Fail(fileName, e.line, "property '" + name + "' given twice"), false;
      } else {
        return error = Fail(fileName, e.line, "unknown key '" + k + "'"), false;
      }
    }
    // Everything except users, groups, workspaces and collections must hang below something,
    // through a parent or subItemOf. This waits until all entries are read because keys may come
    // in any order.
    if (item.parents.empty() && !item.subItemOf && item.classCode != kClassUser && item.classCode != kClassGroup &&
        item.classCode != kClassWorkspace && item.classCode != kClassCollection)
      return error = Fail(fileName, section.line, "object has no parent"), false;
    items.push_back(std::move(item));
  }
  return true;
}

// Looks up by id alone and then compares classes, so the class written in the handle has to be
// right too: "Document-12" fails with "no object" when item 12 is a Collection.
bool CheckReferences(const std::vector<Reference>& references,
                     const std::function<const ServerItem*(uint32_t)>& find, const ClassTable& classes,
                     FormatError& error) {
  for (const auto& ref : references) {
    auto handle = ParseHandle(ref.handle);
    const ServerItem* target = handle ? find(handle->id) : nullptr;
    const auto code = handle ? classes.CodeOf(handle->className) : std::nullopt;
    if (!target || !code || *code != target->classCode)
      return error = Fail(ref.file, ref.line, "no object " + ref.handle), false;
    // Roles are judged by the base class, so an item of a custom class based on the user class can
    // be an owner.
    const uint16_t base = classes.BaseOf(target->classCode);
    bool fits = true;
    switch (ref.role) {
      case ReferenceRole::kUser: fits = base == kClassUser; break;
      case ReferenceRole::kPrincipal: fits = base == kClassUser || base == kClassGroup; break;
      case ReferenceRole::kContainer: fits = ClassTable::IsContainerCode(base); break;
      case ReferenceRole::kAny: break;
    }
    if (!fits) return error = Fail(ref.file, ref.line, ref.handle + " cannot be used here"), false;
  }
  return true;
}

// Writes the keys that ReadItemSections reads, leaving out empty texts, unset ids and unset dates.
// Parents, members, versions and access entries keep their order; for versions this matters, as
// they must read back as 1, 2, 3.
std::string WriteItemSection(const ServerItem& item, const ClassTable& classes,
                             const std::function<std::string(uint32_t)>& handleOf, const ContentNamer& nameContent) {
  std::string out = "[" + FormatHandle(classes.NameOf(item.classCode), item.id) + "]\n";
  auto text = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + " = " + EscapeText(value) + "\n";
  };
  auto ref = [&](std::string_view key, uint32_t id) {
    // An id for which handleOf returns an empty string is dropped like an unset one, since a key
    // without a handle would be refused on reading.
    const std::string handle = id ? handleOf(id) : std::string();
    if (!handle.empty()) out += std::string(key) + " = " + handle + "\n";
  };
  auto date = [&](std::string_view key, UnixTime time) {
    if (time != kNoDate) out += std::string(key) + " = " + FormatIso8601(time) + "\n";
  };
  text("name", item.name);
  text("summary", item.summary);
  text("description", item.description);
  text("body", item.body);
  text("url", item.url);
  text("login", item.login);
  text("email", item.email);
  for (uint32_t p : item.parents) ref("parent", p);
  ref("subItemOf", item.subItemOf);
  if (item.attachNumber) out += "attachNumber = " + std::to_string(item.attachNumber) + "\n";
  if (item.inlinePart) out += "inline = true\n";
  ref("owner", item.owner);
  ref("modifier", item.modifier);
  date("created", item.created);
  date("modified", item.modified);
  date("expires", item.expires);
  ref("lock", item.lockOwner);
  date("lockTime", item.lockTime);
  ref("link", item.link);
  for (uint32_t m : item.members) ref("member", m);
  for (const auto& entry : item.acl) {
    const std::string principal = handleOf(entry.principal);
    // An access entry whose principal has no handle is left out whole, as the line could not be
    // read back.
    if (principal.empty()) continue;
    std::string rights;
    if (entry.rights & kRightRead) rights += 'r';
    if (entry.rights & kRightWrite) rights += 'w';
    if (entry.rights & kRightDelete) rights += 'd';
    if (entry.rights & kRightAdmin) rights += 'a';
    out += "access = " + principal + " " + (rights.empty() ? "-" : rights) + "\n";
  }
  text("contentType", item.contentType);
  text("fileName", item.fileName);
  text("versionComment", item.versionComment);
  // Version 0 tells the namer that this is the item's own content; numbers from 1 up belong to the
  // stored versions.
  if (item.content) out += "content = " + nameContent(item, 0, item.content) + "\n";
  for (const auto& v : item.versions) {
    // The field order must match the indexes used in ReadItemSections. The three free texts pass
    // true to EscapeText because SplitFields cuts this line at every bar that has no backslash
    // before it.
    out += "version = " + std::to_string(v.number) + " | " + FormatIso8601(v.created) + " | " + handleOf(v.author) +
           " | " + nameContent(item, static_cast<int>(v.number), v.content) + " | " + EscapeText(v.contentType, true) +
           " | " + EscapeText(v.fileName, true) + " | " + EscapeText(v.comment, true) + "\n";
  }
  // The prefix records which of the three maps a value came from, so the same name can occur in
  // each of them.
  for (const auto& [name, value] : item.properties) WriteProperty(out, std::string(kPropPrefix) + name, value);
  for (const auto& [name, value] : item.customProperties) WriteProperty(out, std::string(kCustomPrefix) + name, value);
  for (const auto& [name, value] : item.attributes) WriteProperty(out, std::string(kAttrPrefix) + name, value);
  return out;
}

}  // namespace vnclient::model
