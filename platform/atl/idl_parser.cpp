/*
 * Parses a subset of IDL into an IdlLibrary of interfaces, methods, parameters and coclasses.
 * ParseIdl checks the size and runs an IdlParser, whose methods each consume one construct of the
 * grammar, taking tokens through Peek and Next from the reader at the end of the class. The first
 * error sets a flag and fills in the IdlError, and every caller then returns false up to the top.
 * Once all the text is read, the interface names in the coclasses are checked against the
 * interfaces found.
 */
#include "atl/idl_parser.h"

#include <cstdlib>
#include <optional>

namespace vnp::atl {
namespace {

// 32 hexadecimal digits and four dashes, without braces.
constexpr size_t kIdlGuidTextLength = 36;
constexpr size_t kIdlMaxNameLength = 255;

// The default kind is the end of input, which Read also returns after an error; only the parser's
// failed_ flag tells the two apart. The text of a string comes without its quotes.
struct IdlToken {
  enum Kind { kEnd, kWord, kNumber, kString, kPunct } kind = kEnd;
  std::string text;
  int line = 1;
};

// Shared by libraries, interfaces, methods and parameters. Each construct takes the attributes it
// needs and ignores the others, so dual on a method is accepted without effect. The optional ones
// let a construct tell a missing value from a zero.
struct IdlAttributes {
  std::optional<GUID> uuid;
  std::optional<int32_t> id;
  bool dual = false;
  bool propget = false;
  bool propput = false;
  bool in = false;
  bool out = false;
  bool retval = false;
  bool optional = false;
  bool isDefault = false;
  std::string help;
  std::optional<std::pair<uint16_t, uint16_t>> version;
};

int IdlHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the whole text before it writes the GUID, so a bad text leaves the target as it was. The
// dashes are dropped on the way, which puts the digits of the fields at 0, 8, 12 and 16.
bool ParseGuidText(std::string_view text, GUID* guid) {
  static const size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != kIdlGuidTextLength) return false;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    if (dash != (text[i] == '-')) return false;
    if (!dash) {
      if (IdlHexValue(text[i]) < 0) return false;
      digits.push_back(text[i]);
    }
  }
  auto field = [&](size_t at, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 16 + static_cast<unsigned>(IdlHexValue(digits[at + i]));
    return value;
  };
  guid->Data1 = static_cast<DWORD>(field(0, 8));
  guid->Data2 = static_cast<WORD>(field(8, 4));
  guid->Data3 = static_cast<WORD>(field(12, 4));
  // The last eight bytes are read as digit pairs straight across the fourth dash: byte 2 comes
  // from digits 20 and 21, the first after that dash.
  for (size_t i = 0; i < 8; ++i) guid->Data4[i] = static_cast<BYTE>(field(16 + 2 * i, 2));
  return true;
}

// A recursive-descent parser with one token of lookahead. A method that returns false has recorded
// an error or passed one on, and the parser is not used further after that.
class IdlParser {
 public:
  IdlParser(std::string_view text, IdlError* error) : text_(text), error_(error) {}

  // Interfaces may stand before, inside or after the one library block. On failure the library
  // keeps whatever was added up to that point, so the caller must go by the result.
  bool Parse(IdlLibrary* library) {
    bool sawLibrary = false;
    for (;;) {
      IdlToken token = Peek();
      // Must come before the test for the end: an unterminated text also yields an end token and
      // would otherwise pass for the end of the input.
      if (failed_) return false;
      if (token.kind == IdlToken::kEnd) break;
      if (IsWord(token, "import")) {
        if (!SkipImport()) return false;
        continue;
      }
      IdlAttributes attributes;
      if (!ReadAttributes(&attributes)) return false;
      token = Next();
      if (IsWord(token, "interface")) {
        if (!ParseInterface(attributes, library)) return false;
      } else if (IsWord(token, "library") && !sawLibrary) {
        sawLibrary = true;
        if (!ParseLibrary(attributes, library)) return false;
      } else {
        return Fail(token, "expected interface or library");
      }
    }
    if (!sawLibrary) return Fail(Peek(), "no library block");
    // Left until the end so that a coclass can name an interface that is defined after it.
    return CheckCoclasses(*library);
  }

 private:
  static bool IsWord(const IdlToken& token, const char* word) { return token.kind == IdlToken::kWord && token.text == word; }
  static bool IsPunct(const IdlToken& token, char c) {
    return token.kind == IdlToken::kPunct && token.text.size() == 1 && token.text[0] == c;
  }

  // Keeps only the first error, because callers may report a vaguer one while they return. The
  // result is always false, so that it can be returned directly.
  bool Fail(const IdlToken& token, const std::string& message) {
    if (!failed_) {
      failed_ = true;
      error_->line = token.line;
      error_->message = message;
    }
    return false;
  }

  // The token is consumed even when it is the wrong one, which does no harm as parsing then stops.
  bool Expect(char c) {
    const IdlToken token = Next();
    return IsPunct(token, c) || Fail(token, std::string("expected '") + c + "'");
  }

  // No word is reserved, so a keyword such as interface is accepted as a name too.
  bool ExpectName(std::string* name) {
    const IdlToken token = Next();
    if (token.kind != IdlToken::kWord || token.text.size() > kIdlMaxNameLength) return Fail(token, "expected a name");
    *name = token.text;
    return true;
  }

  void SkipOptionalSemicolon() {
    if (IsPunct(Peek(), ';')) Next();
  }

  // Called with the import word still unread. The file is only named here, not opened, so nothing
  // it defines becomes known to the parser.
  bool SkipImport() {
    Next();
    const IdlToken file = Next();
    if (file.kind != IdlToken::kString) return Fail(file, "expected a file name");
    return Expect(';');
  }

  // Without an opening bracket the attributes keep their defaults, and that is no error. An empty
  // pair of brackets is one, since a word must follow the opening bracket. When an attribute is
  // repeated, the last value stands.
  bool ReadAttributes(IdlAttributes* attributes) {
    if (!IsPunct(Peek(), '[')) return true;
    Next();
    for (;;) {
      const IdlToken name = Next();
      if (name.kind != IdlToken::kWord) return Fail(name, "expected an attribute");
      if (!ReadAttribute(name, attributes)) return false;
      const IdlToken after = Next();
      if (IsPunct(after, ']')) return true;
      if (!IsPunct(after, ',')) return Fail(after, "expected ',' or ']'");
    }
  }

  bool ReadAttribute(const IdlToken& name, IdlAttributes* attributes) {
    const std::string& word = name.text;
    if (word == "uuid") {
      if (!Expect('(')) return false;
      // Read as raw characters because the token reader would cut a GUID at its dashes, in pieces
      // that depend on whether each starts with a digit or a letter.
      const std::string raw = ReadRawUntilParen();
      GUID guid;
      if (!ParseGuidText(raw, &guid)) return Fail(name, "bad uuid");
      attributes->uuid = guid;
      return Expect(')');
    }
    if (word == "id") {
      if (!Expect('(')) return false;
      const IdlToken number = Next();
      if (number.kind != IdlToken::kNumber) return Fail(number, "expected a number");
      char* end = nullptr;
      // Base 0 accepts decimal, hexadecimal with 0x, and octal with a leading zero.
      const long long value = std::strtoll(number.text.c_str(), &end, 0);
      if (*end != 0 || value < INT32_MIN || value > UINT32_MAX) return Fail(number, "bad id");
      // Negative ids may be written either way: 0xFFFFFFFC is read as 4294967292 and ends up as
      // -4, the same as writing -4. This is why the range above reaches from INT32_MIN to
      // UINT32_MAX.
      attributes->id = static_cast<int32_t>(static_cast<uint32_t>(value));
      return Expect(')');
    }
    if (word == "helpstring") {
      if (!Expect('(')) return false;
      const IdlToken text = Next();
      if (text.kind != IdlToken::kString) return Fail(text, "expected a text");
      attributes->help = text.text;
      return Expect(')');
    }
    if (word == "version") {
      if (!Expect('(')) return false;
      const IdlToken number = Next();
      // The reader keeps dots inside a number, so 1.2 arrives as one token and is split here into
      // major 1 and minor 2.
      const size_t dot = number.text.find('.');
      if (number.kind != IdlToken::kNumber || dot == std::string::npos) return Fail(number, "expected major.minor");
      const unsigned long major = std::strtoul(number.text.substr(0, dot).c_str(), nullptr, 10);
      const unsigned long minor = std::strtoul(number.text.substr(dot + 1).c_str(), nullptr, 10);
      if (major > 0xFFFF || minor > 0xFFFF) return Fail(number, "bad version");
      attributes->version = {static_cast<uint16_t>(major), static_cast<uint16_t>(minor)};
      return Expect(')');
    }
    if (word == "pointer_default") {
      if (!Expect('(')) return false;
      // The argument is one token of any kind, skipped without a check.
      Next();
      return Expect(')');
    }
    struct Flag {
      const char* name;
      bool IdlAttributes::*member;
    };
    // Maps each plain word to the member it sets; a new flag needs a row here and a field in
    // IdlAttributes.
    static const Flag kFlags[] = {{"dual", &IdlAttributes::dual},       {"propget", &IdlAttributes::propget},
                                  {"propput", &IdlAttributes::propput}, {"in", &IdlAttributes::in},
                                  {"out", &IdlAttributes::out},         {"retval", &IdlAttributes::retval},
                                  {"optional", &IdlAttributes::optional}, {"default", &IdlAttributes::isDefault}};
    for (const Flag& flag : kFlags) {
      if (word == flag.name) {
        attributes->*flag.member = true;
        return true;
      }
    }
    // Accepted so that ordinary IDL parses, but they leave no trace in the result.
    static const char* const kIgnored[] = {"object", "oleautomation", "nonextensible", "hidden", "local"};
    for (const char* ignored : kIgnored) {
      if (word == ignored) return true;
    }
    // Refused rather than skipped, so a misspelt attribute cannot silently change the meaning of a
    // declaration.
    return Fail(name, "unknown attribute " + word);
  }

  // Expects the attributes and the interface word to be consumed already, and serves both the top
  // level and the library block. A base and a body are required, so a bare forward declaration
  // fails.
  bool ParseInterface(const IdlAttributes& attributes, IdlLibrary* library) {
    IdlInterface interface;
    if (!ExpectName(&interface.name)) return false;
    if (!attributes.uuid) return Fail(Peek(), "interface without uuid");
    interface.iid = *attributes.uuid;
    interface.dual = attributes.dual;
    interface.help = attributes.help;
    if (!Expect(':') || !ExpectName(&interface.base)) return false;
    if (interface.base != "IDispatch" && interface.base != "IUnknown") {
      return Fail(Peek(), "an interface derives from IDispatch or IUnknown");
    }
    if (interface.dual && interface.base != "IDispatch") return Fail(Peek(), "a dual interface derives from IDispatch");
    if (!Expect('{')) return false;
    while (!IsPunct(Peek(), '}')) {
      // After a read error Peek gives an end token, which never matches the closing brace, so the
      // flag has to be tested inside the loop.
      if (failed_) return false;
      // Tested before a method is added, so exactly kIdlMaxMethods are allowed.
      if (interface.methods.size() == kIdlMaxMethods) return Fail(Peek(), "too many methods");
      IdlMethod method;
      if (!ParseMethod(&method)) return false;
      interface.methods.push_back(std::move(method));
    }
    Next();
    SkipOptionalSemicolon();
    // Interfaces from the top level and from the library block share one list, so a name must be
    // unique across both.
    for (const IdlInterface& known : library->interfaces) {
      if (known.name == interface.name) return Fail(Peek(), "interface " + interface.name + " twice");
    }
    library->interfaces.push_back(std::move(interface));
    return true;
  }

  // Every method needs an explicit id, even in an interface derived from IUnknown. Without propget
  // or propput it is an ordinary method.
  bool ParseMethod(IdlMethod* method) {
    IdlAttributes attributes;
    if (!ReadAttributes(&attributes)) return false;
    const IdlToken result = Next();
    if (!IsWord(result, "HRESULT")) return Fail(result, "a method returns HRESULT");
    if (!ExpectName(&method->name)) return false;
    if (!attributes.id) return Fail(result, "method " + method->name + " without id");
    if (attributes.propget && attributes.propput) return Fail(result, "propget and propput together");
    method->dispid = *attributes.id;
    method->help = attributes.help;
    method->kind = attributes.propget   ? IdlInvokeKind::kPropertyGet
                   : attributes.propput ? IdlInvokeKind::kPropertyPut
                                        : IdlInvokeKind::kMethod;
    if (!Expect('(')) return false;
    // Both (void) and () give an empty parameter list.
    if (IsWord(Peek(), "void")) {
      Next();
    } else if (!IsPunct(Peek(), ')')) {
      for (;;) {
        if (method->parameters.size() == kIdlMaxParameters) return Fail(Peek(), "too many parameters");
        IdlParameter parameter;
        if (!ParseParameter(&parameter)) return false;
        method->parameters.push_back(std::move(parameter));
        // After a comma another parameter must follow, so a trailing comma ends in a missing type.
        if (!IsPunct(Peek(), ',')) break;
        Next();
      }
    }
    if (!Expect(')') || !Expect(';')) return false;
    return CheckMethod(*method, result);
  }

  // Runs when the whole list is known, since whether a retval parameter is the last cannot be told
  // while it is being read. The token passed in is the method's return type, so errors carry the
  // line where the method starts.
  bool CheckMethod(const IdlMethod& method, const IdlToken& at) {
    for (size_t i = 0; i < method.parameters.size(); ++i) {
      const IdlParameter& parameter = method.parameters[i];
      if (parameter.retval && (i + 1 != method.parameters.size() || !parameter.byReference)) {
        return Fail(at, "retval is the last parameter, by reference");
      }
      if (parameter.out && !parameter.byReference) return Fail(at, "an out parameter is by reference");
    }
    return true;
  }

  bool ParseParameter(IdlParameter* parameter) {
    IdlAttributes attributes;
    if (!ReadAttributes(&attributes)) return false;
    // A parameter without a direction counts as in; with both in and out given, both are set.
    parameter->in = attributes.in || !attributes.out;
    parameter->out = attributes.out;
    parameter->retval = attributes.retval;
    parameter->optional = attributes.optional;
    IdlToken type = Next();
    if (type.kind != IdlToken::kWord) return Fail(type, "expected a type");
    std::string typeName = type.text;
    // The only type of two words; it is joined into one name for the table below.
    if (typeName == "unsigned") {
      const IdlToken next = Next();
      if (!IsWord(next, "long")) return Fail(next, "only unsigned long");
      typeName = "unsigned long";
    }
    int stars = 0;
    while (IsPunct(Peek(), '*')) {
      Next();
      ++stars;
    }
    struct TypeName {
      const char* name;
      IdlType type;
      bool interface;
    };
    // Different names may share a type: int is the same as long, and IPictureDisp is passed as
    // IDispatch. Interfaces defined in the parsed text are not looked up, so they cannot be
    // parameter types.
    static const TypeName kTypes[] = {
        {"long", kIdlI4, false},          {"int", kIdlI4, false},        {"short", kIdlI2, false},
        {"unsigned long", kIdlUi4, false}, {"VARIANT_BOOL", kIdlBool, false}, {"BSTR", kIdlBstr, false},
        {"double", kIdlR8, false},        {"VARIANT", kIdlVariant, false}, {"IDispatch", kIdlDispatch, true},
        {"IUnknown", kIdlUnknown, true},  {"IPictureDisp", kIdlDispatch, true}};
    const TypeName* found = nullptr;
    for (const TypeName& known : kTypes) {
      if (typeName == known.name) found = &known;
    }
    if (found == nullptr) return Fail(type, "unknown type " + typeName);
    // An interface type needs one star just to be a value, so IDispatch* is by value and
    // IDispatch** by reference, while BSTR is by value and BSTR* by reference. Any other number of
    // stars is refused.
    const int valueStars = found->interface ? 1 : 0;
    if (stars != valueStars && stars != valueStars + 1) return Fail(type, "bad pointer level for " + typeName);
    parameter->type = found->type;
    parameter->byReference = stars == valueStars + 1;
    return ExpectName(&parameter->name);
  }

  // The library must have both a uuid and a version, while the help text may be missing.
  // Interfaces in the block are added to the same list as those outside it.
  bool ParseLibrary(const IdlAttributes& attributes, IdlLibrary* library) {
    if (!ExpectName(&library->name)) return false;
    if (!attributes.uuid || !attributes.version) return Fail(Peek(), "library without uuid or version");
    library->libid = *attributes.uuid;
    library->majorVersion = attributes.version->first;
    library->minorVersion = attributes.version->second;
    library->help = attributes.help;
    if (!Expect('{')) return false;
    for (;;) {
      const IdlToken token = Peek();
      if (failed_) return false;
      if (IsPunct(token, '}')) break;
      if (IsWord(token, "importlib")) {
        // Like an import, the named library is checked for syntax only and not loaded.
        Next();
        if (!Expect('(')) return false;
        if (Next().kind != IdlToken::kString) return Fail(token, "expected a file name");
        if (!Expect(')') || !Expect(';')) return false;
        continue;
      }
      IdlAttributes inner;
      if (!ReadAttributes(&inner)) return false;
      const IdlToken kind = Next();
      if (IsWord(kind, "interface")) {
        if (!ParseInterface(inner, library)) return false;
      } else if (IsWord(kind, "coclass")) {
        if (!ParseCoclass(inner, library)) return false;
      } else {
        return Fail(kind, "expected interface or coclass");
      }
    }
    Next();
    SkipOptionalSemicolon();
    return true;
  }

  // Collects interface names only; whether they exist is settled by CheckCoclasses at the end. At
  // the end of the input the loop stops with an error, because the end token is not the interface
  // word.
  bool ParseCoclass(const IdlAttributes& attributes, IdlLibrary* library) {
    IdlCoclass coclass;
    if (!ExpectName(&coclass.name)) return false;
    if (!attributes.uuid) return Fail(Peek(), "coclass without uuid");
    coclass.clsid = *attributes.uuid;
    coclass.help = attributes.help;
    if (!Expect('{')) return false;
    while (!IsPunct(Peek(), '}')) {
      IdlAttributes inner;
      if (!ReadAttributes(&inner)) return false;
      const IdlToken kind = Next();
      std::string name;
      // If the name or the semicolon was wrong, that error is already recorded and this message is
      // dropped.
      if (!IsWord(kind, "interface") || !ExpectName(&name) || !Expect(';')) return Fail(kind, "expected an interface");
      if (inner.isDefault) {
        // The default interface goes to the front: A followed by a default B is stored as B, A.
        // Without a default, the first one listed stays in front.
        coclass.interfaces.insert(coclass.interfaces.begin(), name);
      } else {
        coclass.interfaces.push_back(name);
      }
    }
    Next();
    SkipOptionalSemicolon();
    library->coclasses.push_back(std::move(coclass));
    return true;
  }

  // Compares names exactly, case included, and stops at the first unknown one. A coclass without
  // interfaces passes.
  bool CheckCoclasses(const IdlLibrary& library) {
    for (const IdlCoclass& coclass : library.coclasses) {
      for (const std::string& name : coclass.interfaces) {
        bool known = false;
        for (const IdlInterface& interface : library.interfaces) known = known || interface.name == name;
        if (!known) return Fail(Peek(), "coclass " + coclass.name + " names unknown " + name);
      }
    }
    return true;
  }

  // Must be called with no token peeked, because the position would then already be past that
  // token. Stops before the closing parenthesis, which is left for the caller's Expect, and at a
  // line end, so an unclosed uuid does not swallow the rest of the text.
  std::string ReadRawUntilParen() {
    SkipBlanks();
    std::string raw;
    while (at_ < text_.size() && text_[at_] != ')' && text_[at_] != '\n') raw.push_back(text_[at_++]);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
    peeked_.reset();
    return raw;
  }

  // Skips white space and both kinds of comment, in turns until neither follows, and counts the
  // lines passed. With a token peeked it does nothing, as the position is already beyond that
  // token.
  void SkipBlanks() {
    if (peeked_) return;
    for (;;) {
      while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
        if (text_[at_] == '\n') ++line_;
        ++at_;
      }
      if (text_.substr(at_, 2) == "//") {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        continue;
      }
      if (text_.substr(at_, 2) == "/*") {
        const size_t end = text_.find("*/", at_ + 2);
        // A block comment that is never closed runs to the end of the text without an error of its
        // own.
        const size_t stop = end == std::string_view::npos ? text_.size() : end + 2;
        // Line ends inside the comment are counted too, or errors after it would report too low a
        // line.
        for (size_t i = at_; i < stop; ++i) line_ += text_[i] == '\n' ? 1 : 0;
        at_ = stop;
        continue;
      }
      return;
    }
  }

  // Reads a token at most once: repeated calls return copies of the same one until Next drops it.
  IdlToken Peek() {
    if (!peeked_) peeked_ = Read();
    return *peeked_;
  }

  IdlToken Next() {
    IdlToken token = Peek();
    peeked_.reset();
    return token;
  }

  IdlToken Read() {
    SkipBlanks();
    IdlToken token;
    // Taken after the blanks are skipped, so the token carries the line it starts on.
    token.line = line_;
    if (at_ >= text_.size()) return token;
    const char c = text_[at_];
    auto isWordChar = [](char w) {
      return (w >= 'a' && w <= 'z') || (w >= 'A' && w <= 'Z') || (w >= '0' && w <= '9') || w == '_';
    };
    if (c == '"') {
      token.kind = IdlToken::kString;
      for (++at_; at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n'; ++at_) {
        // A backslash only makes the next character literal: \" gives a quote and \n gives the
        // letter n.
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        token.text.push_back(text_[at_]);
      }
      if (at_ >= text_.size() || text_[at_] != '"') {
        Fail(token, "unterminated text");
        // The recorded failure is what distinguishes this end token from the real end of the text.
        return IdlToken{};
      }
      ++at_;
    } else if ((c >= '0' && c <= '9') || c == '-') {
      token.kind = IdlToken::kNumber;
      // Takes letters, digits and dots after the first character, so 0x1F and 1.0 are single
      // tokens. Whether the number is well formed is left to the attribute that uses it.
      token.text.push_back(text_[at_++]);
      while (at_ < text_.size() && (isWordChar(text_[at_]) || text_[at_] == '.')) token.text.push_back(text_[at_++]);
    } else if (isWordChar(c)) {
      token.kind = IdlToken::kWord;
      while (at_ < text_.size() && isWordChar(text_[at_])) token.text.push_back(text_[at_++]);
    } else {
      token.kind = IdlToken::kPunct;
      // Any other character becomes a token of its own, and one that the grammar has no use for is
      // refused by the method that meets it.
      token.text.push_back(text_[at_++]);
    }
    return token;
  }

  // A view only, so the caller's text must outlive the parser.
  std::string_view text_;
  IdlError* error_;
  // The next character to read, which lies after the peeked token when there is one.
  size_t at_ = 0;
  int line_ = 1;
  bool failed_ = false;
  std::optional<IdlToken> peeked_;
};

}  // namespace

bool ParseIdl(std::string_view text, IdlLibrary* library, IdlError* error) {
  *library = IdlLibrary();
  if (text.size() > kIdlMaxBytes) {
    *error = {0, "description too large"};
    return false;
  }
  return IdlParser(text, error).Parse(library);
}

}  // namespace vnp::atl
