// The MIME mail object on GMime 3. The file is read through the platform's file functions
// (bounded), parsed from memory, and answered as texts: decoded headers, decoded contents in
// their charsets, lower-case types and dispositions. Nothing of the mail is trusted: a
// missing header, an unknown charset or a broken section gives an empty text, never a failure
// of the whole mail.
#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_object.h"
#include "com/local_files.h"
#include "com/mime_mail.h"
#include "com/wide_text.h"
#include "vnclient/mime_mail.h"

namespace vnclient::com {

struct MimeMailTree;

// Calls go in the order SetFileName, Load, GetRootEntity. The objects handed out below share the
// parsed tree by reference count, so they stay usable after this object is released or loads
// another file.
class MimeMail : public ComObject<MimeMail, IMimeMail> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMimeMail;

  HRESULT GetRootEntity(IMimeMailEntity** root) override;
  HRESULT SetFileName(BSTR path) override;
  HRESULT Load() override;

 private:
  std::u16string path_;
  // Null until a Load succeeds, which is how GetRootEntity knows there is no mail to answer.
  std::shared_ptr<MimeMailTree> tree_;
};

// The parsed mail: the message owns every entity below it.
struct MimeMailTree {
  // Takes over one reference to the message. A caller that only borrows the message must add a
  // reference first, as GetEnclosedMail does, because the destructor drops one.
  MimeMailTree(GMimeMessage* parsed, bool crlf) : message(parsed), crlfLines(crlf) {}
  ~MimeMailTree() {
    if (message) g_object_unref(message);
  }
  // A copy would release the same reference twice, so trees are shared only through shared_ptr.
  MimeMailTree(const MimeMailTree&) = delete;
  MimeMailTree& operator=(const MimeMailTree&) = delete;
  GMimeMessage* message;
  bool crlfLines;  // the file ends its lines with CR LF: written out the same way
};

namespace {

using TreeRef = std::shared_ptr<MimeMailTree>;

// Charsets the client cannot convert are read as this one.
constexpr const char* kFallbackCharset = "windows-1252";
constexpr const char* kUtf8 = "UTF-8";
constexpr std::string_view kMultipartPrefix = "multipart/";
constexpr std::string_view kEnclosedMailType = "message/rfc822";
constexpr std::string_view kTextPrefix = "text/";
constexpr std::string_view kAttachmentDisposition = "attachment";
constexpr size_t kStreamChunkBytes = 1u << 20;
// The raw bytes of a section read at a time while decoding it.
constexpr size_t kDecodeChunkBytes = 64u << 10;

// GMime must be initialized before its first use, and call_once holds that for loads on several
// threads. Load is the only caller needed: the other objects here work on a tree that Load
// produced, directly or through an enclosed mail.
void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string Lower(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7F are where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string OrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Bytes as text: UTF-8 when they are, else one character a byte (Latin-1), so that nothing
// is lost or replaced.
std::u16string BytesAsText(std::string_view bytes) {
  // With an explicit length, g_utf8_validate also refuses bytes that contain a NUL, so such
  // content takes the one-character-a-byte path and keeps its full length.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return Utf16(bytes);
  std::u16string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) text += static_cast<char16_t>(c);
  return text;
}

HRESULT ReturnWide(const std::u16string& text, BSTR* out) {
  // An empty text still answers an allocated, empty BSTR; a null result therefore means only that
  // memory ran out.
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Bytes of a charset converted to UTF-8: the named charset when the client knows it, else
// UTF-8 when the bytes are, else the fallback charset.
std::string ToUtf8(const std::string& bytes, const char* charset) {
  // Tries one source charset. It fails when iconv does not know the charset or meets bytes that
  // are invalid in it, and also when the result does not validate as UTF-8, so a wrong charset
  // label moves on to the next choice instead of giving damaged text.
  const auto convert = [&](const char* from, std::string& out) {
    gsize written = 0;
    GError* error = nullptr;
    // The charset name from the mail is first mapped to the spelling iconv expects. The returned
    // buffer belongs to GLib and is released with g_free once it is copied.
    gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), kUtf8,
                                 g_mime_charset_iconv_name(from), nullptr, &written, &error);
    if (error) g_error_free(error);
    if (!converted) return false;
    out.assign(converted, written);
    g_free(converted);
    return g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr) != FALSE;
  };
  std::string out;
  // The order matters: the declared charset wins, then UTF-8, and only then windows-1252, which
  // accepts nearly any bytes and would turn UTF-8 into wrong characters if it came earlier. For
  // example the single byte 0xE9 without a charset is not UTF-8 and becomes "é" through
  // windows-1252.
  if (charset && *charset && convert(charset, out)) return out;
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  if (convert(kFallbackCharset, out)) return out;
  // The last resort cannot fail: each byte becomes the character of the same number.
  return Utf8(BytesAsText(bytes));
}

// Transfer encodings decoded by stepping the decoder over the raw bytes; any other (uuencode,
// with its "begin" line) goes through GMime's filter.
bool StepsDecode(GMimeContentEncoding encoding) {
  // The plain encodings belong here too, since the decoder passes their bytes through unchanged.
  switch (encoding) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: return true;
    default: return false;
  }
}

// The content through GMime's decoding filter into a memory stream, then copied out.
bool FilteredContent(GMimeDataWrapper* content, std::string& bytes) {
  GMimeStream* memory = g_mime_stream_mem_new();
  const gint64 written = g_mime_data_wrapper_write_to_stream(content, memory);
  if (written >= 0) {
    // The array belongs to the memory stream, so it is copied before the stream is released.
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    if (array && array->len) bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
  }
  g_object_unref(memory);
  return written >= 0;
}

// A leaf section's content with its transfer encoding undone. The raw bytes are read in
// chunks and decoded straight into `bytes`, sized once for the section's length: no growing
// buffer and no copy of the whole.
bool DecodedContent(GMimePart* part, std::string& bytes) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  bytes.clear();
  // A section without content counts as an empty one, not as a failure.
  if (!content) return true;
  // Neither the wrapper nor its stream is owned here: the getters add no reference, so nothing is
  // released on the way out.
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  const gint64 length = source ? g_mime_stream_length(source) : -1;
  // The length is needed to size the buffer. A stream that cannot tell it (-1), one beyond the
  // file limit, or an encoding the stepping decoder does not handle goes through the filter
  // instead.
  if (length < 0 || static_cast<guint64>(length) > kMimeMailMaxFileBytes || !StepsDecode(encoding))
    return FilteredContent(content, bytes);
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, encoding);
  // An upper bound for the decoded size, not the size itself; the final resize cuts it to the
  // bytes really written.
  bytes.resize(g_mime_encoding_outlen(&state, static_cast<size_t>(length)));
  // The stream is shared by every reader of this section and may stand anywhere after an earlier
  // call, so reading starts with a rewind.
  if (g_mime_stream_reset(source) != 0) return false;
  std::array<char, kDecodeChunkBytes> chunk;
  size_t used = 0;
  bool read = true;
  for (;;) {
    const gssize got = g_mime_stream_read(source, chunk.data(), chunk.size());
    if (got < 0) read = false;
    if (got <= 0) break;
    // The decoder writes without checking for room, so the space for this chunk's largest possible
    // output must be there before the step.
    const size_t room = g_mime_encoding_outlen(&state, static_cast<size_t>(got));
    if (bytes.size() - used < room) bytes.resize(used + room);  // a stream longer than it said
    // The state carries an unfinished group over to the next chunk, so a base64 quartet split by
    // the chunk border still decodes correctly. This is why one state serves the whole loop.
    used += g_mime_encoding_step(&state, chunk.data(), static_cast<size_t>(got), bytes.data() + used);
  }
  g_mime_stream_reset(source);
  // The flush can still put out what the decoder holds back, and it needs room of its own.
  const size_t flushRoom = g_mime_encoding_outlen(&state, 0);
  if (bytes.size() - used < flushRoom) bytes.resize(used + flushRoom);
  used += g_mime_encoding_flush(&state, chunk.data(), 0, bytes.data() + used);
  bytes.resize(used);
  // After a read error the bytes decoded so far stay in the buffer. GetText shows them, while
  // SaveToFile and WriteBytes turn the false into E_FAIL.
  return read;
}

std::string ContentTypeOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return std::string();
  // The type comes back as a newly allocated string, unlike the disposition below, which is
  // borrowed from the object.
  gchar* text = g_mime_content_type_get_mime_type(type);
  std::string lower = Lower(OrEmpty(text));
  g_free(text);
  return lower;
}

std::string DispositionOf(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  if (!disposition) return std::string();
  return Lower(OrEmpty(g_mime_content_disposition_get_disposition(disposition)));
}

// One mailbox a line; a name never carries the characters the converter splits at.
void AppendMailbox(InternetAddress* address, std::string& lines) {
  // A group is flattened: its members are added as if they stood in the list themselves, nested
  // groups included, and the group's own name is dropped.
  if (INTERNET_ADDRESS_IS_GROUP(address)) {
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    for (int i = 0; members && i < internet_address_list_length(members); ++i)
      AppendMailbox(internet_address_list_get_address(members, i), lines);
    return;
  }
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return;
  const std::string mailbox = OrEmpty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
  std::string name = OrEmpty(internet_address_get_name(address));
  // Angle and square brackets and line breaks are removed so that a name cannot look like an
  // address or start a new line. The name "Ann [Sales]" with mailbox X gives "Ann Sales <X>".
  std::erase_if(name, [](char c) { return c == '<' || c == '>' || c == '[' || c == ']' || c == '\n' || c == '\r'; });
  if (mailbox.empty() && name.empty()) return;
  if (!lines.empty()) lines += '\n';
  // Without a name the mailbox stands alone, without angle brackets.
  lines += name.empty() ? mailbox : name + " <" + mailbox + ">";
}

// A missing list gives an empty text. With firstOnly the walk goes on past addresses that yield
// nothing until one gives a line.
std::string MailboxLines(InternetAddressList* list, bool firstOnly) {
  std::string lines;
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    AppendMailbox(internet_address_list_get_address(list, i), lines);
    if (firstOnly && !lines.empty()) break;
  }
  // One group can add several lines in a single step, so stopping the loop is not enough and the
  // text is cut at the first break.
  if (firstOnly) lines = lines.substr(0, lines.find('\n'));
  return lines;
}

std::string HeaderOf(GMimeObject* object, const char* name) {
  return OrEmpty(g_mime_object_get_header(object, name));
}

// Bytes into a caller's stream, whole or failing.
HRESULT WriteAll(IStream* stream, std::string_view bytes) {
  if (!stream) return E_POINTER;
  // A stream may take less than it was offered; the loop then goes on from the first byte not
  // taken. Empty bytes succeed without a call to Write.
  while (!bytes.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), kStreamChunkBytes));
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), chunk, &written);
    if (FAILED(hr)) return hr;
    // A stream that reports success but takes nothing would keep the loop running forever, and a
    // count above the chunk would move the view past its end.
    if (written == 0 || written > chunk) return STG_E_WRITEFAULT;
    bytes.remove_prefix(written);
  }
  return S_OK;
}

// An object written out as GMime holds it: an enclosed mail's bytes as parsed, 8-bit kept,
// its lines ended as the file ends them.
bool SerializedBytes(GMimeObject* object, bool crlf, std::string& bytes) {
  GMimeStream* memory = g_mime_stream_mem_new();
  GMimeFormatOptions* options = g_mime_format_options_new();
  // The line ending is set explicitly, from the one Load found in the file, so that the written
  // mail does not depend on GMime's default.
  g_mime_format_options_set_newline_format(options, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  const gint64 written = g_mime_object_write_to_stream(object, options, memory);
  g_mime_format_options_free(options);
  bytes.clear();
  if (written >= 0) {
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    if (array && array->len) bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
  }
  g_object_unref(memory);
  return written >= 0;
}

// One leaf section seen as a file. The part pointer is borrowed from the message, and the tree
// reference held beside it keeps it alive.
class MimeMailAttachment : public ComObject<MimeMailAttachment, IMimeMailAttachment> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMimeMailAttachment;
  MimeMailAttachment(TreeRef tree, GMimePart* part) : tree_(std::move(tree)), part_(part) {}

  // Reads only the "name" parameter of the content type, while GetFileName reads only the
  // "filename" parameter of the disposition. Neither falls back to the other, so a caller that
  // accepts both must ask both.
  HRESULT GetName(BSTR* text) override {
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part_));
    return ReturnText(type ? OrEmpty(g_mime_content_type_get_parameter(type, "name")) : std::string(), text);
  }
  HRESULT GetFileName(BSTR* text) override {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part_));
    return ReturnText(disposition ? OrEmpty(g_mime_content_disposition_get_parameter(disposition, "filename"))
                                  : std::string(),
                      text);
  }
  HRESULT SaveToFile(BSTR path) override {
    if (!path || !*path) return E_INVALIDARG;
    std::string bytes;
    // The content is decoded completely before the file is touched, so a section that cannot be
    // read leaves no half-written file. The bytes are written without any charset conversion.
    if (!DecodedContent(part_, bytes)) return E_FAIL;
    return WriteLocalFile(std::u16string(path, SysStringLen(path)), bytes) ? S_OK : E_FAIL;
  }

 private:
  TreeRef tree_;
  GMimePart* part_;
};

class MimeMailPartList;

// Declared ahead because a part can answer an enclosed mail's entity, while the entity class
// itself needs the part list, which in turn needs the part.
IMimeMailEntity* NewEntity(TreeRef tree);

// One section of the mail, in one of three forms: a leaf with content, a multipart with children,
// or an enclosed mail. The methods test the GMime type of the object and answer E_NOINTERFACE, or
// an empty text from GetText, when the form does not fit.
class MimeMailPart : public ComObject<MimeMailPart, IMimeMailPart> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMimeMailPart;
  MimeMailPart(TreeRef tree, GMimeObject* object) : tree_(std::move(tree)), object_(object) {}

  HRESULT GetText(BSTR* text) override {
    if (GMIME_IS_MESSAGE_PART(object_)) {
      GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object_));
      if (!enclosed) return ReturnWide(std::u16string(), text);
      // An enclosed mail is answered as its whole source, headers included. It has no single
      // charset, so BytesAsText reads it instead of ToUtf8.
      gchar* whole = g_mime_object_to_string(GMIME_OBJECT(enclosed), nullptr);
      const std::u16string wide = BytesAsText(OrEmpty(whole));
      g_free(whole);
      return ReturnWide(wide, text);
    }
    if (!GMIME_IS_PART(object_)) return ReturnWide(std::u16string(), text);
    std::string bytes;
    // The result is ignored on purpose of showing text: a section that breaks off still gives what
    // was decoded before the error.
    DecodedContent(GMIME_PART(object_), bytes);
    GMimeContentType* type = g_mime_object_get_content_type(object_);
    const char* charset = type ? g_mime_content_type_get_parameter(type, "charset") : nullptr;
    return ReturnText(ToUtf8(bytes, charset), text);
  }
  HRESULT GetContentType(BSTR* text) override { return ReturnText(ContentTypeOf(object_), text); }
  HRESULT GetDisposition(BSTR* text) override { return ReturnText(DispositionOf(object_), text); }
  HRESULT GetSubPartList(IMimeMailPartList** parts) override;
  HRESULT GetAttachment(IMimeMailAttachment** attachment) override {
    if (!attachment) return E_POINTER;
    *attachment = nullptr;
    if (!GMIME_IS_PART(object_)) return E_NOINTERFACE;
    GMimePart* part = GMIME_PART(object_);
    // GMime takes the file name from the disposition or, failing that, from the content type, so
    // either one makes the section named.
    const bool named = g_mime_part_get_filename(part) != nullptr;
    const bool text = ContentTypeOf(object_).starts_with(kTextPrefix);
    // Only an unnamed text section not marked "attachment" is refused, since that is the mail's
    // body. An inline image without a name is an attachment, and so is an inline text/plain
    // section that has a file name.
    if (DispositionOf(object_) != kAttachmentDisposition && !named && text) return E_NOINTERFACE;
    *attachment = MimeMailAttachment::New(tree_, part);
    return S_OK;
  }
  HRESULT GetContentId(BSTR* text) override { return ReturnText(OrEmpty(g_mime_object_get_content_id(object_)), text); }
  HRESULT WriteBytes(IStream* stream) override {
    if (!stream) return E_POINTER;
    std::string bytes;
    if (GMIME_IS_MESSAGE_PART(object_)) {
      GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object_));
      // An enclosed section without a message writes nothing and succeeds; only a failed
      // serialization is an error.
      if (enclosed && !SerializedBytes(GMIME_OBJECT(enclosed), tree_->crlfLines, bytes)) return E_FAIL;
    } else if (GMIME_IS_PART(object_)) {
      if (!DecodedContent(GMIME_PART(object_), bytes)) return E_FAIL;
    } else {
      // A multipart has no bytes of its own; its children are reached through GetSubPartList.
      return E_NOINTERFACE;
    }
    return WriteAll(stream, bytes);
  }
  HRESULT GetEnclosedMail(IMimeMailEntity** mail) override {
    if (!mail) return E_POINTER;
    *mail = nullptr;
    if (!GMIME_IS_MESSAGE_PART(object_)) return E_NOINTERFACE;
    GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object_));
    if (!enclosed) return E_NOINTERFACE;
    // The enclosed mail's own tree holds a reference, so it outlives the enclosing one.
    g_object_ref(enclosed);
    *mail = NewEntity(std::make_shared<MimeMailTree>(enclosed, tree_->crlfLines));
    return S_OK;
  }

 private:
  TreeRef tree_;
  GMimeObject* object_;
};

// A fixed list of sections taken when it was made. Its pointers are borrowed from the message,
// which the tree reference keeps alive.
class MimeMailPartList : public ComObject<MimeMailPartList, IMimeMailPartList> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMimeMailPartList;
  MimeMailPartList(TreeRef tree, std::vector<GMimeObject*> parts) : tree_(std::move(tree)), parts_(std::move(parts)) {}

  HRESULT GetCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(parts_.size());
    return S_OK;
  }
  // The index counts from 0, and each call makes a new part object for the section.
  HRESULT GetItem(LONG index, IMimeMailPart** part) override {
    if (!part) return E_POINTER;
    *part = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= parts_.size()) return E_INVALIDARG;
    *part = MimeMailPart::New(tree_, parts_[static_cast<size_t>(index)]);
    return S_OK;
  }

 private:
  TreeRef tree_;
  std::vector<GMimeObject*> parts_;
};

std::vector<GMimeObject*> ChildrenOf(GMimeMultipart* multipart) {
  std::vector<GMimeObject*> parts;
  const int count = g_mime_multipart_get_count(multipart);
  // Positions without an object are skipped, so the list never holds a null and its count can be
  // below GMime's.
  for (int i = 0; i < count; ++i)
    if (GMimeObject* child = g_mime_multipart_get_part(multipart, i)) parts.push_back(child);
  return parts;
}

// Defined outside its class because it needs the complete MimeMailPartList, whose own GetItem
// needs the complete MimeMailPart.
HRESULT MimeMailPart::GetSubPartList(IMimeMailPartList** parts) {
  if (!parts) return E_POINTER;
  *parts = nullptr;
  if (!GMIME_IS_MULTIPART(object_)) return E_NOINTERFACE;
  *parts = MimeMailPartList::New(tree_, ChildrenOf(GMIME_MULTIPART(object_)));
  return S_OK;
}

// The header and section view of one mail, used alike for the loaded file and for a mail enclosed
// in it, each with its own tree.
class MimeMailEntity : public ComObject<MimeMailEntity, IMimeMailEntity> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMimeMailEntity;
  explicit MimeMailEntity(TreeRef tree) : tree_(std::move(tree)) {}

  HRESULT GetToText(BSTR* text) override {
    return ReturnText(MailboxLines(g_mime_message_get_to(tree_->message), false), text);
  }
  HRESULT GetCcText(BSTR* text) override {
    return ReturnText(MailboxLines(g_mime_message_get_cc(tree_->message), false), text);
  }
  HRESULT GetFirstSenderText(BSTR* text) override {
    return ReturnText(MailboxLines(g_mime_message_get_from(tree_->message), true), text);
  }
  // Answers the Sender header, or the Return-Path header when Sender gives no mailbox.
  HRESULT GetSecondSenderText(BSTR* text) override {
    std::string sender = MailboxLines(g_mime_message_get_sender(tree_->message), true);
    if (sender.empty()) {
      const std::string returnPath = HeaderOf(Object(), "Return-Path");
      if (!returnPath.empty()) {
        // The parse returns a list owned by this method, unlike the lists of the message, so it is
        // released here. It can be null, which MailboxLines reads as empty.
        InternetAddressList* parsed = internet_address_list_parse(nullptr, returnPath.c_str());
        sender = MailboxLines(parsed, true);
        if (parsed) g_object_unref(parsed);
      }
    }
    return ReturnText(sender, text);
  }
  HRESULT GetSubject(BSTR* text) override { return ReturnText(OrEmpty(g_mime_message_get_subject(tree_->message)), text); }
  HRESULT GetPartList(IMimeMailPartList** parts) override {
    if (!parts) return E_POINTER;
    *parts = nullptr;
    GMimeObject* body = g_mime_message_get_mime_part(tree_->message);
    std::vector<GMimeObject*> list;
    // A multipart body is opened one level: a mail with a text and a PDF answers two parts, not
    // one container. A mail with a single section answers a list of one, and a mail without a body
    // an empty list.
    if (body && GMIME_IS_MULTIPART(body)) {
      list = ChildrenOf(GMIME_MULTIPART(body));
    } else if (body) {
      list.push_back(body);
    }
    *parts = MimeMailPartList::New(tree_, std::move(list));
    return S_OK;
  }
  HRESULT GetHeaderValue(BSTR name, BSTR* text) override {
    if (!name || !*name) return ReturnText(std::string(), text);
    return ReturnText(HeaderOf(Object(), Utf8(name).c_str()), text);
  }
  HRESULT GetImportanceText(BSTR* text) override {
    std::string importance = HeaderOf(Object(), "Importance");
    // An Importance header is answered as the mail has it; X-Priority is consulted only when that
    // is missing or empty.
    if (importance.empty()) {
      const std::string priority = HeaderOf(Object(), "X-Priority");
      const size_t digit = priority.find_first_not_of(" \t");
      // Only the first character after blanks counts, so "1 (Highest)" gives "high" and "4" gives
      // "low". A 3, or anything that does not start with 1 to 5, leaves the text empty.
      if (digit != std::string::npos && priority[digit] >= '1' && priority[digit] <= '5') {
        if (priority[digit] <= '2') importance = "high";
        if (priority[digit] >= '4') importance = "low";
      }
    }
    return ReturnText(importance, text);
  }
  HRESULT GetDateText(BSTR* text) override { return ReturnText(HeaderOf(Object(), "Date"), text); }

 private:
  GMimeObject* Object() const { return GMIME_OBJECT(tree_->message); }
  TreeRef tree_;
};

IMimeMailEntity* NewEntity(TreeRef tree) { return MimeMailEntity::New(std::move(tree)); }

}  // namespace

HRESULT MimeMail::SetFileName(BSTR path) {
  // Only stores the path. A mail loaded before stays in place until the next Load.
  path_ = path ? std::u16string(path, SysStringLen(path)) : std::u16string();
  return S_OK;
}

HRESULT MimeMail::Load() {
  // The old mail is dropped first, so after a failed Load GetRootEntity answers E_UNEXPECTED
  // instead of the previous file's mail.
  tree_.reset();
  if (path_.empty()) return E_INVALIDARG;
  std::string bytes;
  // Any failure to read the file within the size limit is answered as file not found.
  if (!ReadLocalFile(path_, bytes, kMimeMailMaxFileBytes)) return STG_E_FILENOTFOUND;
  InitializeOnce();
  // The stream makes its own copy of the bytes, so the parsed mail does not depend on the local
  // buffer after Load returns.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!message) return E_FAIL;
  const size_t firstBreak = bytes.find('\n');
  // The first line break decides for the whole file: in "To: a\r\n" the break is at 6 and the byte
  // at 5 is CR, so lines are written with CR LF. A file with no break, or one that starts with it,
  // counts as LF.
  tree_ = std::make_shared<MimeMailTree>(message, firstBreak != std::string::npos && firstBreak > 0 && bytes[firstBreak - 1] == '\r');
  return S_OK;
}

HRESULT MimeMail::GetRootEntity(IMimeMailEntity** root) {
  if (!root) return E_POINTER;
  *root = nullptr;
  if (!tree_) return E_UNEXPECTED;
  *root = MimeMailEntity::New(tree_);
  return S_OK;
}

}  // namespace vnclient::com

extern "C" HRESULT VnClientNewMimeMail(IMimeMail** mail) {
  if (!mail) return E_POINTER;
  *mail = vnclient::com::MimeMail::New();
  return *mail ? S_OK : E_OUTOFMEMORY;
}
