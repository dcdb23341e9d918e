/*
 * Finds the images of an HTML text and lists how each can be matched to an attachment: by content
 * id, by the file name in a web address, or by a numbered placeholder. ParseHtmlImageMap walks the
 * text once, splits each tag with the attribute helpers and adds to the caller's list. It also
 * edits the text in place, bringing back saved tags and dropping size attributes. Each edit is
 * padded with blanks to its old length, because the list and the end finders hold positions in
 * that text. The list entries later compare themselves with attachment names.
 */
#include "inbound/inline_images.h"

#include <cstdlib>

#include "support/file_name_text.h"
#include "support/text_encodings.h"

namespace {

constexpr std::string_view kSavedTagStart = "<!--VNORIGIMG";
constexpr std::string_view kCommentEnd = "-->";
constexpr std::string_view kImgStart = "<img";
constexpr std::string_view kTagEnd = ">";
constexpr std::string_view kKeptTagStart = "><!--VNIMG";
constexpr size_t kSavedTagReach = 4;  // characters between a saved tag's "-->" and its img tag
constexpr std::string_view kImageExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tif"};
constexpr std::string_view kWebSchemes[] = {"http://", "https://"};

// Folds ASCII letters only, independent of the locale, so the bytes of multi-byte characters stay
// as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(std::string_view text, size_t at, std::string_view prefix) {
  // The first test keeps the subtraction from wrapping when the position lies past the end.
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[at + i]) != Lower(prefix[i])) return false;
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
  for (size_t at = from; at + what.size() <= text.size(); ++at)
    if (StartsNoCase(text, at, what)) return at;
  return std::string_view::npos;
}

// The next occurrence of an end text, remembered so that a walk over many starts without an
// end stays linear.
struct EndFinder {
  std::string_view end;
  size_t found = 0;
  bool searched = false;
  size_t From(std::string_view text, size_t from) {
    // A remembered hit serves as long as it is not before the new start, and a miss is final. This
    // holds only if the calls use one text and starts that do not go backwards.
    if (!searched || (found != std::string_view::npos && found < from)) {
      found = FindNoCase(text, end, from);
      searched = true;
    }
    return found;
  }
};

// A tag "start ... end" at the position: the content's start (after blanks) and the end's end.
bool MatchTagAt(std::string_view text, size_t at, std::string_view start, EndFinder& end, size_t* contentAt,
                size_t* endAt) {
  if (!StartsNoCase(text, at, start)) return false;
  size_t content = at + start.size();
  while (content < text.size() && static_cast<unsigned char>(text[content]) <= 0x20 && text[content] != 0) ++content;
  // The search starts behind the blanks, so the end cannot lie before the content.
  const size_t found = end.From(text, content);
  if (found == std::string_view::npos) return false;
  *contentAt = content;
  *endAt = found + end.end.size();
  return true;
}

// Tokens of an attribute text split at blanks outside quotes.
std::vector<std::string_view> AttributeTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t begin = 0;
  char quote = 0;
  // The loop runs one step past the end with a made-up blank, which pushes out the last token even
  // if its quote was never closed. The text alt="a b" width=5 gives the tokens alt="a b" and
  // width=5.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (quote) {
      if (c == quote) quote = 0;
      if (i < text.size()) continue;
    } else if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || i == text.size()) {
      if (i > begin) tokens.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return tokens;
}

// The value of a token "name=value" (quotes removed); false without '='.
bool TokenValue(std::string_view token, std::string* value) {
  const size_t equals = token.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view rest = token.substr(equals + 1);
  for (char quote : {'"', '\''}) {
    const size_t first = token.find(quote);
    if (first == std::string_view::npos) continue;
    const size_t last = token.rfind(quote);
    // With a closing quote the value lies between the first and the last one; with a single quote
    // mark it runs to the token's end. Thus alt="x gives x, and width=50, which has no quotes,
    // gives 50.
    rest = last > first ? token.substr(first + 1, last - first - 1) : token.substr(first + 1);
    break;
  }
  value->assign(rest);
  return true;
}

bool NamedToken(std::string_view token, std::string_view name) {
  // The name must end the token or be followed by '=', so "id" does not match "idx=1".
  return StartsNoCase(token, 0, name) && (token.size() == name.size() || token[name.size()] == '=');
}

void ReadNumber(const std::string& text, long* number) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Text without a leading number leaves the caller's value alone; "50px" gives 50.
  if (end != text.c_str()) *number = value;
}

// Overwrites text[from, to) with the replacement followed by blanks (the replacement is never longer).
void Overwrite(std::string& text, size_t from, size_t to, std::string_view replacement) {
  // The range keeps its length whatever the replacement is; one that is too long would be cut off.
  const size_t room = to - from;
  const size_t length = replacement.size() < room ? replacement.size() : room;
  text.replace(from, length, replacement.substr(0, length));
  for (size_t i = from + length; i < to; ++i) text[i] = ' ';
}

std::string UrlDecoded(const std::string& text) {
  std::string out(text.size() + 1, '\0');
  const size_t length = UrlUnescape(text.c_str(), out.data(), out.size());
  out.resize(length);
  return out;
}

std::string AsFileName(std::string text) {
  SanitizeFileNameA(text.data());
  // The name is changed inside the string's own buffer, so the length is taken again from the
  // terminator.
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace

bool EqualNoCaseAscii(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsNoCase(a, 0, b); }

std::string HtmlImgSrcToAttachMap::GetCidUrl() const {
  return std::string(kCidScheme) + AsFileName(UrlDecoded(sourceUrl));
}

// Tries the name as written, then URL-decoded, then decoded and made fit for a file name, as an
// attachment may carry any of these. "my%20pic.png" matches "my pic.png" by the second. An image
// without a name matches nothing.
bool HtmlImgSrcToAttachMap::MatchesName(std::string_view fileName) const {
  if (imageName.empty()) return false;
  const std::string decoded = UrlDecoded(imageName);
  return EqualNoCaseAscii(imageName, fileName) || EqualNoCaseAscii(decoded, fileName) ||
         EqualNoCaseAscii(AsFileName(decoded), fileName);
}

// The result tells only whether a src value was found; the other fields are filled either way, and
// those not present keep what the caller had in them. For a repeated attribute the first token
// counts.
bool ParseImgAttributes(std::string_view attributes, ImgAttributes* out) {
  bool hasSrc = false;
  const std::vector<std::string_view> tokens = AttributeTokens(attributes);
  auto first = [&tokens](std::string_view name, std::string* value) {
    for (std::string_view token : tokens)
      if (NamedToken(token, name)) return TokenValue(token, value);
    return false;
  };
  std::string number;
  if (first("border", &number)) ReadNumber(number, &out->border);
  if (first("height", &number)) ReadNumber(number, &out->height);
  if (first("width", &number)) ReadNumber(number, &out->width);
  first("id", &out->id);
  first("alt", &out->alt);
  first("name", &out->name);
  hasSrc = first("src", &out->src);
  const size_t cid = FindNoCase(out->src, kCidScheme, 0);
  if (hasSrc && cid != std::string::npos) out->contentId = out->src.substr(cid + kCidScheme.size());
  return hasSrc;
}

// Gives a name only when the address starts with a web scheme and its last part ends in a listed
// image extension, both compared in lower case as written. A last part of "pic.png?x=1" gives
// nothing, because the text from its last dot is ".png?x=1".
std::string ImageNameFromUrl(std::string_view url) {
  bool web = false;
  for (std::string_view scheme : kWebSchemes) web = web || url.substr(0, scheme.size()) == scheme;
  if (!web) return {};
  const std::string_view name = url.substr(url.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  for (std::string_view extension : kImageExtensions)
    if (name.substr(dot) == extension) return std::string(name);
  return {};
}

// Cuts out the first "name=value" whose value has a recognizable end. The out string must not be
// the one attributes views, since it is assigned while the view is still read; it stays untouched
// when the result is false.
bool RemoveHtmlAttribute(std::string_view attributes, std::string_view name, std::string* out) {
  for (size_t at = FindNoCase(attributes, name, 0); at != std::string_view::npos;
       at = FindNoCase(attributes, name, at + 1)) {
    const size_t equals = at + name.size();
    if (equals >= attributes.size() || attributes[equals] != '=') continue;
    size_t end;
    if (equals + 1 < attributes.size() && attributes[equals + 1] == '"') {
      end = attributes.find('"', equals + 2);
      if (end == std::string_view::npos) continue;
      ++end;
    } else {
      end = attributes.find(' ', equals);
      if (end == std::string_view::npos) end = attributes.find('\n', equals);
      if (end == std::string_view::npos) end = attributes.size();
    }
    out->assign(attributes.substr(0, at));
    out->append(attributes.substr(end));
    return true;
  }
  return false;
}

namespace {

// How many img tags the text may hold: the list is sized once, not grown by copies.
size_t CountImgTags(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
    if (StartsNoCase(text, at, kImgStart)) ++count;
  return count;
}

}  // namespace

HRESULT ParseHtmlImageMap(std::string& text, std::vector<HtmlImgSrcToAttachMap>* images) {
  if (!images) return E_POINTER;
  // The list may already hold entries; only those added by this call decide the result.
  const size_t before = images->size();
  images->reserve(before + CountImgTags(text));
  int placeholders = 0;
  size_t at = 0;
  EndFinder commentEnd{kCommentEnd}, tagEnd{kTagEnd};
  while (at < text.size()) {
    // Only these two characters can begin something of interest, so the image placeholder must
    // start with one of them to be found.
    if (text[at] != '<' && text[at] != '&') {
      ++at;
      continue;
    }
    size_t content = 0, end = 0;
    // A tag the upload saved in a comment, followed by the tag it put in its place.
    if (MatchTagAt(text, at, kSavedTagStart, commentEnd, &content, &end)) {
      const size_t imgAt = text.find('<', end);
      size_t imgContent = 0, imgEnd = 0;
      if (imgAt != std::string::npos && imgAt - end <= kSavedTagReach &&
          MatchTagAt(text, imgAt, kImgStart, tagEnd, &imgContent, &imgEnd)) {
        const std::string saved = text.substr(content, end - kCommentEnd.size() - content);
        const std::string current = text.substr(imgContent, imgEnd - kTagEnd.size() - imgContent);
        const std::string restored = std::string(kImgStart) + " " + saved + std::string(kKeptTagStart) + " " + current +
                                     std::string(kCommentEnd);
        // The fixed pieces of the new text take 19 characters, while those of the replaced span
        // take 21, so it fits. Longer marker texts could change that.
        if (restored.size() <= imgEnd - at) {
          Overwrite(text, at, imgEnd, restored);
          ImgAttributes parsed;
          if (ParseImgAttributes(saved, &parsed) && !parsed.contentId.empty())
            images->push_back({parsed.contentId, saved, {}, {}, -1});
          // Continuing behind the whole span keeps the restored tag from being listed a second
          // time.
          at = imgEnd;
          continue;
        }
      }
    }
    if (MatchTagAt(text, at, kImgStart, tagEnd, &content, &end)) {
      const size_t attributesEnd = end - kTagEnd.size();
      const std::string attributes = text.substr(content, attributesEnd - content);
      ImgAttributes parsed;
      if (ParseImgAttributes(attributes, &parsed)) {
        if (!parsed.contentId.empty()) {
          images->push_back({parsed.contentId, attributes, {}, {}, -1});
          // The list entry keeps the full attributes; only the text loses its sizes. A border of 0
          // counts as given. From "id=a width=50", 13 characters, "id=a " remains and 8 blanks
          // follow.
          std::string shorter = attributes, next;
          if (parsed.height > 0 && RemoveHtmlAttribute(shorter, "height", &next)) shorter = next;
          if (parsed.width > 0 && RemoveHtmlAttribute(shorter, "width", &next)) shorter = next;
          if (parsed.border >= 0 && RemoveHtmlAttribute(shorter, "border", &next)) shorter = next;
          Overwrite(text, content, attributesEnd, shorter);
        } else {
          std::string name = ImageNameFromUrl(parsed.src);
          const size_t src = text.find(parsed.src, content);
          // The address must be found inside this tag, and its position must fit the 32-bit field
          // that records it.
          if (!name.empty() && src < attributesEnd && src <= INT32_MAX)
            images->push_back({{}, {}, parsed.src, std::move(name), static_cast<int32_t>(src)});
        }
        at = end;
        continue;
      }
    }
    if (text.compare(at, kImagePlaceholder.size(), kImagePlaceholder) == 0 && at <= INT32_MAX) {
      std::string id(kPlaceholderIdPrefix);
      // Placeholders are numbered from 1 in text order with at least two digits: 01, 02, 10, 100.
      const std::string number = std::to_string(++placeholders);
      if (number.size() < 2) id += '0';
      id += number;
      images->push_back({std::move(id), {}, {}, {}, static_cast<int32_t>(at)});
      at += kImagePlaceholder.size();
      continue;
    }
    ++at;
  }
  // S_FALSE means no entry was added, not that the text is unchanged: a restored tag without a
  // content id alters the text but adds none.
  return images->size() > before ? S_OK : S_FALSE;
}
