/*
 * Turns a registration script into registry keys and values, or takes them out again. The text is
 * first parsed completely into a tree of hives, keys and values, with the %NAME% replacements
 * filled in token by token, and then the tree is walked recursively under each hive. Because
 * parsing finishes before the first registry call, a malformed script changes nothing. The
 * resource entry point finds the script in a module, supplies the module's path as the MODULE
 * replacement and hands both to the same routine.
 */
#include "platform/atl/registrar.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/registry/registry_read_batch.h"
#include "win32/kernel/module_resources.h"
#include "platform/win32/kernel/utf.h"

namespace vnp::atl {
namespace {

// Bounds on a script: it comes from a library's resources.
constexpr size_t kMaxScriptBytes = 64 * 1024;
// The body directly under a hive is depth 1. The limit also bounds the recursion of registering,
// comparing and unregistering, since these walk the parsed tree.
constexpr size_t kMaxDepth = 16;
constexpr char16_t kRegistryResourceType[] = u"REGISTRY";

// A plain key is created if missing and goes at unregistration once it is empty. kNoRemove keeps
// the key itself even when empty, though its scripted contents are taken out. kForceRemove drops
// the whole tree, both before rewriting it and at unregistration.
enum class KeyMode { kPlain, kNoRemove, kForceRemove };

// The data is held exactly as the registry stores it, a string's terminating null included,
// because HoldsValue compares it byte for byte.
struct ScriptValue {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct ScriptKey {
  std::u16string name;
  KeyMode mode = KeyMode::kPlain;
  // Empty when the script gives the key no "= type 'text'" part; the default value is then not
  // written.
  std::optional<ScriptValue> defaultValue;
  std::vector<std::pair<std::u16string, ScriptValue>> values;
  std::vector<ScriptKey> keys;
};

struct ScriptRoot {
  HKEY hive;
  std::vector<ScriptKey> keys;
};

struct RootName {
  const char* shortName;
  const char* longName;
  HKEY hive;
};
// Either spelling opens a root, in any letter case; another hive name fails the script.
const RootName kRoots[] = {
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
};

// Folds only ASCII letters by hand, so the outcome does not depend on the locale and UTF-8 bytes
// above 127 must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The end of the script is a token read successfully, not a failure, so each caller decides
// whether the script may stop there.
struct ScriptToken {
  enum Kind { kEnd, kWord, kQuoted, kOpen, kClose, kEquals } kind = kEnd;
  std::u16string text;
};

// A recursive-descent parser with one token of look-ahead, whose only changing state is the
// position at_. It keeps a view of the script and a pointer to the replacement table, so both must
// outlive it. After a failure the output may be partly filled and has to be discarded.
class ScriptParser {
 public:
  ScriptParser(std::string_view script, const RegistrarReplacement* replacements, size_t count)
      : script_(script), replacements_(replacements), replacementCount_(count) {}

  bool Parse(std::vector<ScriptRoot>* roots) {
    for (;;) {
      ScriptToken token;
      if (!Next(&token)) return false;
      // The end is accepted only here, between roots, so an empty script is valid and yields no
      // roots.
      if (token.kind == ScriptToken::kEnd) return true;
      if (token.kind != ScriptToken::kWord) return false;
      std::optional<HKEY> hive = HiveOf(token.text);
      if (!hive) return false;
      ScriptRoot root{*hive, {}};
      // A null owner marks the hive level, where there is no scripted key for a "val" to belong
      // to.
      if (!Expect(ScriptToken::kOpen) || !ParseBody(&root.keys, nullptr, 1)) return false;
      roots->push_back(std::move(root));
    }
  }

 private:
  static std::optional<HKEY> HiveOf(const std::u16string& word) {
    const std::string name = Utf16ToUtf8(word);
    for (const RootName& root : kRoots) {
      if (EqualsNoCase(name, root.shortName) || EqualsNoCase(name, root.longName)) return root.hive;
    }
    return std::nullopt;
  }

  // The keys and values up to the closing brace.
  bool ParseBody(std::vector<ScriptKey>* keys, ScriptKey* owner, size_t depth) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      ScriptToken token;
      if (!Next(&token)) return false;
      if (token.kind == ScriptToken::kClose) return true;
      if (token.kind != ScriptToken::kWord && token.kind != ScriptToken::kQuoted) return false;
      // The keywords are case-sensitive and count only as bare words: a key really called val,
      // NoRemove or ForceRemove is written in quotes.
      if (token.kind == ScriptToken::kWord && token.text == u"val") {
        if (owner == nullptr) return false;
        ScriptToken name;
        ScriptValue value;
        if (!Next(&name) || (name.kind != ScriptToken::kWord && name.kind != ScriptToken::kQuoted) || !Expect(ScriptToken::kEquals) ||
            !ParseValue(&value)) {
          return false;
        }
        owner->values.emplace_back(std::move(name.text), std::move(value));
        continue;
      }
      ScriptKey key;
      if (token.kind == ScriptToken::kWord && (token.text == u"NoRemove" || token.text == u"ForceRemove")) {
        key.mode = token.text == u"NoRemove" ? KeyMode::kNoRemove : KeyMode::kForceRemove;
        if (!Next(&token) || (token.kind != ScriptToken::kWord && token.kind != ScriptToken::kQuoted)) return false;
      }
      if (!IsKeyName(token.text)) return false;
      key.name = std::move(token.text);
      ScriptToken after;
      // What follows a name is optional, so it is only peeked at: a token that is neither '=' nor
      // '{' belongs to the next entry and must stay unread.
      if (!Peek(&after)) return false;
      if (after.kind == ScriptToken::kEquals) {
        Next(&after);
        ScriptValue value;
        if (!ParseValue(&value)) return false;
        key.defaultValue = std::move(value);
        // The value moved the position on, so the look-ahead is taken again to see whether a body
        // follows the default value.
        if (!Peek(&after)) return false;
      }
      if (after.kind == ScriptToken::kOpen) {
        Next(&after);
        // The key is a local until its body is complete and is moved into the list afterwards, so
        // the owner pointer stays valid throughout the nested call.
        if (!ParseBody(&key.keys, &key, depth + 1)) return false;
      }
      keys->push_back(std::move(key));
    }
  }

  // One key below its parent: never a path, never empty, within the registry's limit.
  static bool IsKeyName(const std::u16string& name) {
    return !name.empty() && name.size() <= REG_MAX_KEY_NAME_LENGTH && name.find(u'\\') == std::u16string::npos;
  }

  // A type letter, then quoted text: s for a string, d for a number, b for hexadecimal bytes.
  // Numbers are quoted too, as in d '1'.
  bool ParseValue(ScriptValue* value) {
    ScriptToken kind;
    ScriptToken text;
    if (!Next(&kind) || kind.kind != ScriptToken::kWord || !Next(&text) || text.kind != ScriptToken::kQuoted) return false;
    if (kind.text == u"s") {
      value->type = REG_SZ;
      // The size counts the terminating null: 'Ab' becomes (2 + 1) * 2 = 6 bytes.
      const size_t bytes = (text.text.size() + 1) * sizeof(char16_t);
      value->data.resize(bytes);
      std::memcpy(value->data.data(), text.text.c_str(), bytes);
      return true;
    }
    if (kind.text == u"d") return ParseNumber(text.text, value);
    if (kind.text == u"b") return ParseBytes(text.text, value);
    return false;
  }

  static int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  // Decimal, or hexadecimal after 0x: '0x1F' gives 1 * 16 + 15 = 31. A lone "0x" is too short to
  // count as hexadecimal and fails at the x.
  static bool ParseNumber(const std::u16string& text, ScriptValue* value) {
    const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
    const unsigned base = hex ? 16 : 10;
    uint64_t number = 0;
    if (text.empty() || text.size() > 2 + 16) return false;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
      number = number * base + static_cast<unsigned>(digit);
      // Tested after each digit, so the 64-bit total never exceeds 32 bits before the next
      // multiplication and cannot wrap.
      if (number > 0xFFFFFFFFu) return false;
    }
    const DWORD dword = static_cast<DWORD>(number);
    value->type = REG_DWORD;
    value->data.resize(sizeof(dword));
    std::memcpy(value->data.data(), &dword, sizeof(dword));
    return true;
  }

  // Two digits make one byte, high half first: '0aFF' gives 10 and 255. An odd count fails, while
  // empty text gives an empty value.
  static bool ParseBytes(const std::u16string& text, ScriptValue* value) {
    if (text.size() % 2 != 0) return false;
    value->type = REG_BINARY;
    for (size_t i = 0; i < text.size(); i += 2) {
      const int high = HexDigit(text[i]);
      const int low = HexDigit(text[i + 1]);
      if (high < 0 || low < 0) return false;
      value->data.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
  }

  bool Expect(ScriptToken::Kind kind) {
    ScriptToken token;
    return Next(&token) && token.kind == kind;
  }

  // Reads through Next and puts the position back, so a bad token fails here already, and the
  // following Next returns the same token.
  bool Peek(ScriptToken* token) {
    const size_t at = at_;
    const bool read = Next(token);
    at_ = at;
    return read;
  }

  bool Next(ScriptToken* token) {
    while (at_ < script_.size() && IsBlank(script_[at_])) ++at_;
    token->text.clear();
    if (at_ == script_.size()) {
      token->kind = ScriptToken::kEnd;
      return true;
    }
    const char c = script_[at_];
    // Must come before the brace test below, or a bare class identifier would be read as the
    // opening of a body.
    const size_t braced = BracedNameLength();
    if (braced != 0) {
      token->kind = ScriptToken::kWord;
      const std::string raw(script_.substr(at_, braced));
      at_ += braced;
      return Replace(Utf8ToUtf16(raw), &token->text);
    }
    if (c == '{' || c == '}' || c == '=') {
      token->kind = c == '{' ? ScriptToken::kOpen : c == '}' ? ScriptToken::kClose : ScriptToken::kEquals;
      ++at_;
      return true;
    }
    std::string raw;
    if (c == '\'') {
      token->kind = ScriptToken::kQuoted;
      for (++at_;; ++at_) {
        if (at_ == script_.size()) return false;
        if (script_[at_] == '\'') {
          // A doubled quote stands for one: 'it''s' reads as it's. The position is left on the
          // second quote, and the loop's own step then passes it.
          if (at_ + 1 < script_.size() && script_[at_ + 1] == '\'') {
            raw.push_back('\'');
            ++at_;
            continue;
          }
          ++at_;
          break;
        }
        raw.push_back(script_[at_]);
      }
    } else {
      token->kind = ScriptToken::kWord;
      while (at_ < script_.size() && !IsBlank(script_[at_]) && script_[at_] != '{' && script_[at_] != '}' &&
             script_[at_] != '=' && script_[at_] != '\'') {
        raw.push_back(script_[at_++]);
      }
    }
    // Replacement happens after the token's bounds are known, so blanks, quotes or braces in a
    // replacement value stay inside this one token.
    return Replace(Utf8ToUtf16(raw), &token->text);
  }

  // A class identifier written bare, "{...}" of hexadecimal digits and dashes, is a name,
  // not a body: its length with the braces, or 0.
  size_t BracedNameLength() const {
    // 32 digits, 4 dashes and 2 braces. Only the characters and the length are checked, not where
    // the dashes stand.
    constexpr size_t kGuidTextWithBraces = 38;
    if (script_[at_] != '{' || script_.size() - at_ < kGuidTextWithBraces) return 0;
    for (size_t i = 1; i + 1 < kGuidTextWithBraces; ++i) {
      const char d = script_[at_ + i];
      if (d != '-' && HexDigit(static_cast<char16_t>(d)) < 0) return 0;
    }
    return script_[at_ + kGuidTextWithBraces - 1] == '}' ? kGuidTextWithBraces : 0;
  }

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // %NAME% from the table, %% a percent sign; an unknown or unclosed name fails the script.
  bool Replace(const std::u16string& raw, std::u16string* out) const {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out->push_back(raw[i]);
        continue;
      }
      // For "%%" the next sign is found at once and the name is empty, which gives a single
      // percent sign. Inserted values are not scanned again.
      const size_t end = raw.find(u'%', i + 1);
      if (end == std::u16string::npos) return false;
      const std::u16string name = raw.substr(i + 1, end - i - 1);
      i = end;
      if (name.empty()) {
        out->push_back(u'%');
        continue;
      }
      const RegistrarReplacement* found = nullptr;
      // Names match case-sensitively, and the last entry wins when the table repeats a name.
      for (size_t r = 0; r < replacementCount_; ++r) {
        if (replacements_[r].name != nullptr && name == replacements_[r].name) found = &replacements_[r];
      }
      if (found == nullptr || found->value == nullptr) return false;
      out->append(found->value);
    }
    return true;
  }

  std::string_view script_;
  const RegistrarReplacement* replacements_;
  size_t replacementCount_;
  size_t at_ = 0;
};

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A null name addresses the key's default value, here as in the other registry value calls.
HRESULT SetValue(HKEY key, const char16_t* name, const ScriptValue& value) {
  return FromStatus(RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())));
}

// The value `name` of `key` is `value`: the same type and bytes.
bool HoldsValue(HKEY key, const char16_t* name, const ScriptValue& value) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks for type and size only, so the data is fetched just when both already
  // match.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != value.type ||
      size != value.data.size())
    return false;
  std::vector<BYTE> held(size);
  return RegQueryValueExW(key, name, nullptr, &type, held.data(), &size) == ERROR_SUCCESS && held == value.data;
}

// The key `node` names under `parent` holds what the script writes and nothing else: its
// values and sub-keys, each sub-key so too.
bool HoldsExactly(HKEY parent, const ScriptKey& node) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subKeys = 0;
  DWORD values = 0;
  // The default value counts as one of the key's values: a default and two named ones must give 3.
  // Equal counts plus a match for each scripted item rule out extras.
  bool same = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr) == ERROR_SUCCESS &&
              subKeys == node.keys.size() && values == node.values.size() + (node.defaultValue ? 1 : 0);
  if (same && node.defaultValue) same = HoldsValue(key, nullptr, *node.defaultValue);
  for (size_t i = 0; same && i < node.values.size(); ++i)
    same = HoldsValue(key, node.values[i].first.c_str(), node.values[i].second);
  for (size_t i = 0; same && i < node.keys.size(); ++i) same = HoldsExactly(key, node.keys[i]);
  RegCloseKey(key);
  return same;
}

// Creates or opens the key, then writes its default value, named values and sub-keys in that
// order. The first failure stops the walk, and what was written before it stays.
HRESULT RegisterKey(HKEY parent, const ScriptKey& node) {
  // A key the script removes first is left alone when it holds exactly what would be
  // written again: a registration repeated at every start then writes nothing.
  if (node.mode == KeyMode::kForceRemove && HoldsExactly(parent, node)) return S_OK;
  if (node.mode == KeyMode::kForceRemove) {
    const LSTATUS removed = SHDeleteKeyW(parent, node.name.c_str());
    // On a first registration there is nothing to remove, so a missing key is no error.
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return FromStatus(removed);
  }
  HKEY key = nullptr;
  HRESULT hr = FromStatus(
      RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr));
  if (FAILED(hr)) return hr;
  if (node.defaultValue) hr = SetValue(key, nullptr, *node.defaultValue);
  for (size_t i = 0; SUCCEEDED(hr) && i < node.values.size(); ++i) {
    hr = SetValue(key, node.values[i].first.c_str(), node.values[i].second);
  }
  for (size_t i = 0; SUCCEEDED(hr) && i < node.keys.size(); ++i) hr = RegisterKey(key, node.keys[i]);
  RegCloseKey(key);
  return hr;
}

// A failed query counts as not empty, so the caller then keeps the key.
bool IsEmptyKey(HKEY key) {
  DWORD subKeys = 0;
  DWORD values = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subKeys == 0 && values == 0;
}

// Undoes what the script describes and ignores failures, so keys already gone do not stop the
// rest. Contents the script does not name survive, except under a ForceRemove key.
void UnregisterKey(HKEY parent, const ScriptKey& node) {
  if (node.mode == KeyMode::kForceRemove) {
    SHDeleteKeyW(parent, node.name.c_str());
    return;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // Sub-keys and values go before the emptiness test, since removing them is what can leave this
  // key empty.
  for (const ScriptKey& child : node.keys) UnregisterKey(key, child);
  for (const auto& value : node.values) RegDeleteValueW(key, value.first.c_str());
  if (node.defaultValue) RegDeleteValueW(key, nullptr);
  const bool empty = IsEmptyKey(key);
  RegCloseKey(key);
  if (node.mode == KeyMode::kPlain && empty) RegDeleteKeyW(parent, node.name.c_str());
}

}  // namespace

HRESULT RunRegistryScript(std::string_view script, const RegistrarReplacement* replacements, size_t replacementCount,
                          bool registering) {
  if (script.size() > kMaxScriptBytes) return E_INVALIDARG;
  std::vector<ScriptRoot> roots;
  // The complete script is parsed before the hives are touched, for unregistering as well, so both
  // directions need the same replacements.
  if (!ScriptParser(script, replacements, replacementCount).Parse(&roots)) return E_INVALIDARG;
  // A script made again at every start writes nothing: its look-ups share one transaction.
  RegistryReadBatch reads;
  for (const ScriptRoot& root : roots) {
    for (const ScriptKey& key : root.keys) {
      if (registering) {
        const HRESULT hr = RegisterKey(root.hive, key);
        if (FAILED(hr)) return hr;
      } else {
        UnregisterKey(root.hive, key);
      }
    }
  }
  return S_OK;
}

HRESULT UpdateRegistryFromResource(HMODULE module, WORD resourceId, bool registering) {
  ResourceBytes found;
  if (!FindModuleResource(module, kRegistryResourceType, resourceId, &found)) {
    return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  WCHAR path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut short; registering it would point at the wrong
  // file.
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  const RegistrarReplacement replacements[] = {{u"MODULE", path}};
  return RunRegistryScript(std::string_view(static_cast<const char*>(found.data), found.size), replacements,
                           sizeof(replacements) / sizeof(replacements[0]), registering);
}

}  // namespace vnp::atl
