/*
 * Turns a mail file into a MAPI message built in memory. ConvertMailFileToMessage runs load,
 * headers, body and parts in that order and stops at the first step that returns 0; lastResult_
 * then carries the reason. VnMailObj loads the file through the IMimeMail COM object and walks its
 * tree of parts, while VnMailObjToMapiMsg writes what is found to the message. The steps after
 * loading read root_, which LoadFile sets. Both walks are bounded by the shared partsSeen_ and
 * depth_, and texts from the file pass through length limits where they become names or header
 * values.
 */
#include "inbound/mail_file_message.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "inbound/message_members_addresses.h"
#include "support/time_values.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/standalone_messages.h"
#include "server/message_classes.h"
#include "support/code_page_text.h"
#include "support/core_link.h"
#include "support/data_folders.h"
#include "support/file_name_text.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"
#include "vnclient/mime_mail.h"

namespace {

constexpr UINT IDS_SENDER_UNKNOWN = 1110;
constexpr UINT IDS_UNTITLED_PART = 1111;
constexpr const WCHAR* kReceivedHeader = u"Received";
constexpr const WCHAR* kHtmlType = u"text/html";
constexpr const WCHAR* kTextTypePrefix = u"text/";
constexpr const WCHAR* kHtmlSubtype = u"html";
constexpr const WCHAR* kMultipartPrefix = u"multipart/";
constexpr const WCHAR* kEnclosedMailType = u"message/rfc822";
constexpr const WCHAR* kInlineDisposition = u"inline";
constexpr const WCHAR* kImportanceHigh = u"high";
constexpr const WCHAR* kImportanceLow = u"low";
constexpr LONG kImportanceLowValue = 0, kImportanceNormalValue = 1, kImportanceHighValue = 2;
// The most ConvertHeaders can fill: 3 subject values, the flags, 6 sender texts, 2 sender entry
// ids, 2 display lists, 2 times and the importance, so 3 + 1 + 6 + 2 + 2 + 2 + 1 = 17. The array
// is indexed without a check, so a further property needs a larger number here.
constexpr ULONG kMaxHeaderValues = 17;
constexpr ULONG kReadAndUnmodified = MSGFLAG_READ | MSGFLAG_UNMODIFIED;
// Method, file name, size and the optional content id, as filled by AddAttachment.
constexpr ULONG kMaxAttachmentValues = 4;
// Must stay lower case, because FindHtmlHeadMeta lower-cases a tag before it looks for this text.
constexpr const char* kMetaPatternFormat = "meta http-equiv=content-type ";  // "META Http-Equiv=%s " lower-cased
// Has no angle brackets: it replaces only what stands between those of the old tag.
constexpr const WCHAR* kMetaReplacement = u"META Http-Equiv=Content-Type content=text/html; charset=utf-8";

// Takes ownership: the BSTR is freed once copied. A null BSTR gives an empty text, and the counted
// length keeps embedded nulls.
std::u16string TakeCountedText(BSTR text) {
  std::u16string taken = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
  SysFreeString(text);
  return taken;
}

bool StartsWith(const std::u16string& text, const WCHAR* prefix) {
  // compare clips the range to the text's end, so a text shorter than the prefix is unequal rather
  // than an error.
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

std::u16string LoadResourceString(UINT id) {
  WString text;
  if (!text.LoadString(VnsupGetResourceModule(), id)) return {};
  return text.GetTextOrEmpty();
}

// A wide text in a code page.
std::string InCodePage(const std::u16string& text, UINT codePage) {
  if (text.empty()) return std::string();
  char* converted = nullptr;
  size_t length = 0;
  if (vnsup::WideToNewMultiByte(codePage, text.data(), static_cast<int64_t>(text.size()), &converted, &length) !=
      vnsup::Conversion::Converted)
    return std::string();
  std::string bytes(converted, length);
  free(converted);
  return bytes;
}

// Writes a property through a stream instead of SetProps, as suits bodies of any length. The
// stream is released on failure too, and the first failure is what the caller gets.
HRESULT WriteStreamProp(IMessage* message, ULONG tag, const std::string& bytes) {
  IStream* stream = nullptr;
  HRESULT hr = message->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, reinterpret_cast<LPUNKNOWN*>(&stream));
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  // Empty bytes skip the write, but the stream opened with MAPI_CREATE is still committed.
  hr = bytes.empty() ? S_OK : stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
  stream->Release();
  return hr;
}

// The recipients of one kind: the members in the order parsed and their names joined.
class VNMailMsgRecips {
 public:
  explicit VNMailMsgRecips(LPMAPISUP support) : support_(support) {}
  void Add(const std::u16string& text) {
    auto member = std::make_unique<OneOffRecipient>();
    ParseWithOneOff(text, support_, *member);
    if (!display_.empty()) display_ += u"; ";
    display_ += member->parsed.name;
    members_.push_back(std::move(member));
  }
  const std::u16string& Display() const { return display_; }
  bool Empty() const { return members_.empty(); }

  // The ADRLIST owns nothing: its rows point into the local vectors and into members_, all of
  // which must stay alive and unmoved until ModifyRecipients returns.
  HRESULT AddToMessage(LONG type, IMessage* message) const {
    constexpr ULONG kColumns = 6;
    std::vector<BYTE> buffer(CbNewADRLIST(members_.size()));
    auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
    list->cEntries = static_cast<ULONG>(members_.size());
    // Sized once for all members, so the row addresses put into the list stay valid.
    std::vector<std::array<SPropValue, kColumns>> rows(members_.size());
    // A deque does not move its elements when it grows at the end; in a vector, growth would move
    // short strings along with their inline characters and leave earlier rows pointing at freed
    // memory.
    std::deque<std::u16string> searchKeys;
    for (size_t i = 0; i < members_.size(); ++i) {
      const OneOffRecipient& m = *members_[i];
      ULONG n = 0;
      auto& row = rows[i];
      row[n].ulPropTag = PR_RECIPIENT_TYPE;
      row[n++].Value.l = type;
      row[n].ulPropTag = PR_DISPLAY_NAME_W;
      row[n++].Value.lpszW = const_cast<WCHAR*>(m.parsed.name.c_str());
      row[n].ulPropTag = PR_EMAIL_ADDRESS_W;
      row[n++].Value.lpszW = const_cast<WCHAR*>(m.parsed.address.c_str());
      row[n].ulPropTag = PR_ADDRTYPE_W;
      row[n++].Value.lpszW = const_cast<WCHAR*>(m.parsed.type.c_str());
      // The entry id and search key columns are optional, so cValues is taken from n and not from
      // kColumns.
      if (m.entryId) {
        row[n].ulPropTag = PR_ENTRYID;
        row[n].Value.bin.cb = m.entryIdBytes;
        row[n++].Value.bin.lpb = reinterpret_cast<BYTE*>(m.entryId);
      }
      if (!m.parsed.type.empty()) {
        const std::u16string& key = searchKeys.emplace_back(m.parsed.searchKey);
        row[n].ulPropTag = PR_SEARCH_KEY;
        // The size is in bytes, not characters: a key of 10 characters gives 20.
        row[n].Value.bin.cb = static_cast<ULONG>(key.size() * sizeof(char16_t));
        row[n++].Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char16_t*>(key.data()));
      }
      list->aEntries[i].cValues = n;
      list->aEntries[i].rgPropVals = row.data();
    }
    return message->ModifyRecipients(MODRECIP_ADD, list);
  }

 private:
  LPMAPISUP support_;
  std::vector<std::unique_ptr<OneOffRecipient>> members_;
  std::u16string display_;
};

// Each non-empty line of an address text.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t at = 0;
  // The last line needs no line break. For "a\n\nb" the ranges are 0-1, 2-2 and 3-4; the empty one
  // is dropped, and at becomes 5, past the size of 4, which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

// ---- VnMailObj --------------------------------------------------------------------------------

VnMailObj::~VnMailObj() {
  if (root_) root_->Release();
  if (mail_) mail_->Release();
}

// Needs COM initialised on the calling thread. A second call keeps the object already made.
HRESULT VnMailObj::CreateMailObject() {
  if (mail_) return S_OK;
  return CoCreateInstance(CLSID_MimeMail, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMail, reinterpret_cast<void**>(&mail_));
}

// Returns 1 once the root entity is held, else 0. CreateMailObject must have succeeded before, as
// mail_ does the loading.
int VnMailObj::LoadFile(const WCHAR* path) {
  state_ = kLoaded;
  if (!mail_) return 0;
  path_ = path ? path : u"";
  BSTR name = SysAllocString(path_.c_str());
  mail_->SetFileName(name);
  SysFreeString(name);
  lastResult_ = mail_->Load();
  if (FAILED(lastResult_)) return 0;
  WIN32_FIND_DATAW found{};
  // The size comes from the directory entry. Not finding it is no failure: fileSize_ then keeps
  // its earlier value.
  HANDLE search = FindFirstFileW(path_.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    fileSize_ = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    FindClose(search);
  }
  lastResult_ = mail_->GetRootEntity(&root_);
  // A success code without a root entity is a failure too; ConvertMailFileToMessage reports that
  // case as MAPI_E_CORRUPT_DATA.
  return SUCCEEDED(lastResult_) && root_ ? 1 : 0;
}

// This base step only records the state and returns 0, which counts as failure; VnMailObjToMapiMsg
// has its own version that does the work.
int VnMailObj::ConvertHeaders() {
  state_ = kHeaders;
  return 0;
}

int VnMailObj::ConvertBody() {
  state_ = kBody;
  return 0;
}

int VnMailObj::MarkDone() {
  state_ = kDone;
  return 0;
}

// ExtractParts calls this for the parts it takes and ends its walk on a 0, so a class that wants
// the parts has to supply its own version.
int VnMailObj::AddAttachment(IMimeMailPart*, const std::u16string&) {
  lastResult_ = E_NOTIMPL;
  return 0;
}

// Consumes the BSTR in either case. A text of exactly limit characters passes; a longer one is
// dropped whole, not cut, and callers must give up on false because lastResult_ already holds the
// error.
bool VnMailObj::TakeBounded(BSTR text, size_t limit, std::u16string& into) {
  into = TakeCountedText(text);
  if (into.size() <= limit) return true;
  into.clear();
  lastResult_ = MAPI_E_TOO_BIG;
  return false;
}

// Adds a list's length to the running total for the whole walk, so many small nested lists meet
// the same limit as one long list.
bool VnMailObj::CountParts(IMimeMailPartList* parts, LONG* count) {
  *count = 0;
  lastResult_ = parts->GetCount(count);
  if (FAILED(lastResult_)) return false;
  // Comparing with what is left avoids an overflow of the sum: with a limit of 100 and 90 seen, a
  // count of 11 is refused since it exceeds 10. A negative count is refused as well.
  if (*count < 0 || *count > kMostMailParts - partsSeen_) {
    lastResult_ = MAPI_E_TOO_COMPLEX;
    return false;
  }
  partsSeen_ += *count;
  return true;
}

int VnMailObj::ConvertParts() {
  state_ = kParts;
  IMimeMailPartList* parts = nullptr;
  if (!root_ || FAILED(root_->GetPartList(&parts)) || !parts) return 0;
  int containers = 0;
  // ConvertBody has already counted lists of the same mail in ChooseBodyPart; without the reset
  // they would count twice and a mail within the limit could be refused.
  partsSeen_ = 0;
  lastResult_ = ExtractParts(parts, &containers);
  parts->Release();
  return SUCCEEDED(lastResult_) ? 1 : 0;
}

// Looks for HTML among the list's own parts before it enters any container, so an HTML part at
// this level wins over one nested deeper. The result is left in bodyText_ and bodyContentType_,
// which ConvertBody reads.
HRESULT VnMailObj::ChooseBodyPart(IMimeMailPartList* parts, int* containers) {
  LONG count = 0;
  if (!CountParts(parts, &count)) return lastResult_;
  LONG candidate = -1;
  for (LONG i = 0; i < count; ++i) {
    HeldRef<IMimeMailPart> part;
    lastResult_ = parts->GetItem(i, part.out());
    if (FAILED(lastResult_) || !part) continue;
    BSTR text = nullptr;
    part->GetDisposition(&text);
    const std::u16string disposition = TakeCountedText(text);
    // A part marked with another disposition, such as an attachment, cannot be the body; a part
    // without one can.
    if (!disposition.empty() && disposition != kInlineDisposition) continue;
    part->GetContentType(&text);
    bodyContentType_ = TakeCountedText(text);
    if (StartsWith(bodyContentType_, kTextTypePrefix)) {
      // Compares the 4 characters after "text/", at offset 5, so parameters do not matter:
      // "text/html; charset=x" is HTML.
      if (bodyContentType_.compare(std::char_traits<char16_t>::length(kTextTypePrefix), 4, kHtmlSubtype) == 0) {
        part->GetText(&text);
        bodyText_ = TakeCountedText(text);
        // The result is ignored on purpose of the flow: a text without a matching META goes on
        // unchanged.
        RewriteHtmlCharsetMeta(bodyText_);
        return S_OK;
      }
      candidate = i;
    }
  }
  for (LONG i = 0; i < count; ++i) {
    HeldRef<IMimeMailPart> part;
    lastResult_ = parts->GetItem(i, part.out());
    if (FAILED(lastResult_) || !part) continue;
    BSTR text = nullptr;
    part->GetContentType(&text);
    bodyContentType_ = TakeCountedText(text);
    if (StartsWith(bodyContentType_, kMultipartPrefix)) {
      // Tested before the descent, so nesting in the file cannot drive the recursion past the
      // limit.
      if (depth_ >= kDeepestMailContainer) return lastResult_ = MAPI_E_TOO_COMPLEX;
      IMimeMailPartList* sub = nullptr;
      lastResult_ = part->GetSubPartList(&sub);
      if (SUCCEEDED(lastResult_) && sub) {
        ++*containers;
        ++depth_;
        lastResult_ = ChooseBodyPart(sub, containers);
        --depth_;
        sub->Release();
        // A body found ends the search, and so does a limit that was hit; after other failures the
        // next container is still tried.
        if (lastResult_ == S_OK || lastResult_ == MAPI_E_TOO_COMPLEX || lastResult_ == MAPI_E_TOO_BIG) return lastResult_;
      }
    }
  }
  if (*containers == 0 && candidate >= 0) {
    IMimeMailPart* part = nullptr;
    if (SUCCEEDED(parts->GetItem(candidate, &part)) && part) {
      BSTR text = nullptr;
      part->GetDisposition(&text);
      const std::u16string disposition = TakeCountedText(text);
      if (disposition.empty() || disposition == kInlineDisposition) {
        part->GetText(&text);
        bodyText_ = TakeCountedText(text);
        part->GetContentType(&text);
        bodyContentType_ = TakeCountedText(text);
      } else {
        bodyText_.clear();
      }
      part->Release();
      lastResult_ = S_OK;
    }
  }
  return lastResult_;
}

// Works in two passes: the parts of this list are handed to AddAttachment first, then the
// containers are entered. Attachments of an outer level are therefore added before those nested
// below it. The first failure ends the whole walk.
HRESULT VnMailObj::ExtractParts(IMimeMailPartList* parts, int* containers) {
  LONG count = 0;
  if (!CountParts(parts, &count)) return lastResult_;
  for (LONG i = 0; i < count; ++i) {
    HeldRef<IMimeMailPart> part;
    if (FAILED(parts->GetItem(i, part.out())) || !part) continue;
    BSTR text = nullptr;
    HeldRef<IMimeMailAttachment> attachment;
    std::u16string fileName;
    if (part->GetAttachment(attachment.out()) == S_OK && attachment) {
      std::u16string name;
      attachment->GetName(&text);
      if (!TakeBounded(text, kLongestMailName, name)) return lastResult_;
      attachment->GetFileName(&text);
      if (!TakeBounded(text, kLongestMailName, fileName)) return lastResult_;
      // The file name is preferred, then the part's name, then the text from the resources.
      if (fileName.empty()) fileName = name.empty() ? LoadResourceString(IDS_UNTITLED_PART) : name;
    } else {
      part->GetContentType(&text);
      const std::u16string type = TakeCountedText(text);
      // What is neither an attachment nor an enclosed mail is passed over here: body texts belong
      // to ChooseBodyPart, and containers wait for the second loop.
      if (type != kEnclosedMailType) continue;
      // An enclosed mail, inline or given as attachment, is named after its subject, made safe
      // as a file name.
      std::u16string subject;
      HeldRef<IMimeMailEntity> enclosed;
      if (SUCCEEDED(part->GetEnclosedMail(enclosed.out())) && enclosed) {
        enclosed->GetSubject(&text);
        if (!TakeBounded(text, kLongestMailName, subject)) return lastResult_;
      }
      if (subject.empty()) subject = LoadResourceString(IDS_UNTITLED_PART);
      fileName = subject + u".eml";
      fileName.push_back(0);
      SanitizeFileName(fileName.data());
      fileName.pop_back();
    }
    // A 0 may come with a success code, for instance when CreateAttach yields no object; E_FAIL
    // keeps that from passing as success.
    if (!AddAttachment(part.get(), fileName)) return FAILED(lastResult_) ? lastResult_ : E_FAIL;
  }
  for (LONG i = 0; i < count; ++i) {
    HeldRef<IMimeMailPart> part;
    if (FAILED(parts->GetItem(i, part.out())) || !part) continue;
    BSTR text = nullptr;
    part->GetDisposition(&text);
    const std::u16string disposition = TakeCountedText(text);
    part->GetContentType(&text);
    const std::u16string type = TakeCountedText(text);
    // Unlike ChooseBodyPart, this walk enters a container only when it has no disposition at all.
    if (!disposition.empty() || !StartsWith(type, kMultipartPrefix)) continue;
    if (depth_ >= kDeepestMailContainer) return lastResult_ = MAPI_E_TOO_COMPLEX;
    IMimeMailPartList* sub = nullptr;
    if (FAILED(part->GetSubPartList(&sub)) || !sub) continue;
    ++*containers;
    ++depth_;
    const HRESULT walked = ExtractParts(sub, containers);
    --depth_;
    sub->Release();
    if (FAILED(walked)) return walked;
  }
  return S_OK;
}

// ---- VnMailObjToMapiMsg -----------------------------------------------------------------------

VnMailObjToMapiMsg::VnMailObjToMapiMsg(IMessage* message, LPMAPISUP support) : message_(message), support_(support) {
  if (message_) message_->AddRef();
  if (support_) support_->AddRef();
}

VnMailObjToMapiMsg::~VnMailObjToMapiMsg() {
  if (support_) support_->Release();
  if (message_) message_->Release();
}

int VnMailObjToMapiMsg::GetReceivedTime(VnsupGMT3& time) {
  BSTR name = SysAllocString(kReceivedHeader);
  BSTR text = nullptr;
  root_->GetHeaderValue(name, &text);
  SysFreeString(name);
  std::u16string received;
  // The error code returned here is neither 1 nor -1, so it does not read as a parsed time;
  // ConvertHeaders tells it from a missing header by lastResult_.
  if (!TakeBounded(text, kLongestMailHeader, received)) return lastResult_;
  if (received.empty()) return 0;
  // The date follows the last semicolon: "from a by b; Tue, 1 Jan 2030 10:00:00 +0200" leaves the
  // part from "Tue". Without a semicolon the whole value is tried.
  const size_t semicolon = received.rfind(u';');
  std::u16string date = semicolon == std::u16string::npos ? received : received.substr(semicolon + 1);
  // With nothing but blanks the search gives npos, and erase then empties the text.
  date.erase(0, date.find_first_not_of(u" \t"));
  // The relay's zone is part of the time: the delivery time is kept in UTC as the sent time is.
  return time.ParseInternetDate(date.c_str(), true);
}

// Gathers the header properties in one array and sets them with a single SetProps at the end.
// Recipients are the exception: they go to the message as soon as their header is parsed, so a
// later failure leaves them on a message that the caller then discards.
int VnMailObjToMapiMsg::ConvertHeaders() {
  state_ = kHeaders;
  if (!root_ || !message_) return 0;
  std::deque<std::u16string> texts;  // the values, alive until SetProps
  SPropValue values[kMaxHeaderValues] = {};
  ULONG count = 0;
  const auto add = [&](ULONG tag, const std::u16string& text) {
    values[count].ulPropTag = tag;
    // The text is copied into the deque, whose elements stay in place as it grows, so the pointer
    // holds until SetProps.
    values[count++].Value.lpszW = texts.emplace_back(text).data();
  };
  BSTR text = nullptr;
  root_->GetSubject(&text);
  if (!TakeBounded(text, kLongestMailHeader, subject_)) return 0;
  add(PR_SUBJECT_W, subject_);
  std::u16string normalized, prefix;
  SplitSubjectPrefix(subject_, &normalized, &prefix);
  add(PR_NORMALIZED_SUBJECT_W, normalized);
  if (!prefix.empty()) add(PR_SUBJECT_PREFIX_W, prefix);
  values[count].ulPropTag = PR_MESSAGE_FLAGS;
  values[count++].Value.l = static_cast<LONG>(kReadAndUnmodified);

  root_->GetFirstSenderText(&text);
  std::u16string senderText;
  if (!TakeBounded(text, kLongestMailHeader, senderText)) return 0;
  // Two header sources are tried in turn before the text from the resources stands in, so the
  // sender name is not left out.
  if (senderText.empty()) {
    root_->GetSecondSenderText(&text);
    if (!TakeBounded(text, kLongestMailHeader, senderText)) return 0;
  }
  if (senderText.empty()) senderText = LoadResourceString(IDS_SENDER_UNKNOWN);
  // Must live until SetProps: the entry id values below point into it without a copy.
  OneOffRecipient sender;
  ParseWithOneOff(senderText, support_, sender);
  add(PR_SENDER_NAME_W, sender.parsed.name);
  add(PR_SENT_REPRESENTING_NAME_W, sender.parsed.name);
  add(PR_SENDER_EMAIL_ADDRESS_W, sender.parsed.address);
  add(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, sender.parsed.address);
  add(PR_SENDER_ADDRTYPE_W, sender.parsed.type);
  add(PR_SENT_REPRESENTING_ADDRTYPE_W, sender.parsed.type);
  if (sender.entryId) {
    for (ULONG tag : {PR_SENDER_ENTRYID, PR_SENT_REPRESENTING_ENTRYID}) {
      values[count].ulPropTag = tag;
      values[count].Value.bin.cb = sender.entryIdBytes;
      values[count++].Value.bin.lpb = reinterpret_cast<BYTE*>(sender.entryId);
    }
  }

  // Pointers to members let To and Cc share one loop, each with its display property and recipient
  // type.
  const struct {
    HRESULT (STDMETHODCALLTYPE IMimeMailEntity::*read)(BSTR*);
    ULONG displayTag;
    LONG type;
  } kinds[] = {{&IMimeMailEntity::GetToText, PR_DISPLAY_TO_W, MAPI_TO}, {&IMimeMailEntity::GetCcText, PR_DISPLAY_CC_W, MAPI_CC}};
  for (const auto& kind : kinds) {
    (root_->*kind.read)(&text);
    std::u16string addresses;
    if (!TakeBounded(text, kLongestMailHeader, addresses)) return 0;
    const std::vector<std::u16string> lines = Lines(addresses);
    // Tested before any address is parsed, so an overlong list costs no parsing.
    if (lines.size() > kMostMailAddresses) {
      lastResult_ = MAPI_E_TOO_COMPLEX;
      return 0;
    }
    VNMailMsgRecips recipients(support_);
    for (const std::u16string& line : lines) recipients.Add(line);
    if (addresses.empty()) continue;
    // The add copies the display text, which is needed because recipients ends with this turn of
    // the loop.
    add(kind.displayTag, recipients.Display());
    if (!recipients.Empty()) lastResult_ = recipients.AddToMessage(kind.type, message_);
    if (FAILED(lastResult_)) return 0;
  }

  root_->GetDateText(&text);
  std::u16string dateText;
  if (!TakeBounded(text, kLongestMailHeader, dateText)) return 0;
  VnsupGMT3 date;
  if (!dateText.empty()) {
    const int parsed = date.ParseInternetDate(dateText.c_str(), true);
    if (parsed == 1 || parsed == -1) {
      values[count].ulPropTag = PR_CLIENT_SUBMIT_TIME;
      SystemTimeToFileTime(&date.gmt, &values[count++].Value.ft);
    }
  }
  VnsupGMT3 received;
  const int receivedParse = GetReceivedTime(received);
  if (FAILED(lastResult_)) return 0;
  // The relay's time comes first, then the sent time; a year of 0 counts as no date, and with
  // neither the property is left out.
  const SYSTEMTIME* delivery = receivedParse == 1 || receivedParse == -1 ? &received.gmt
                               : date.gmt.wYear != 0                     ? &date.gmt
                                                                         : nullptr;
  if (delivery) {
    values[count].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    // A time that cannot be converted keeps its slot but is renamed PR_NULL, so no delivery time
    // of zero is written.
    if (!SystemTimeToFileTime(delivery, &values[count].Value.ft)) values[count].ulPropTag = PR_NULL;
    ++count;
  }

  root_->GetImportanceText(&text);
  std::u16string importance;
  if (!TakeBounded(text, kLongestMailHeader, importance)) return 0;
  if (!importance.empty()) {
    values[count].ulPropTag = PR_IMPORTANCE;
    // Compared without case; a text other than these two, even an unknown one, means normal.
    values[count++].Value.l = _wcsicmp(importance.c_str(), kImportanceHigh) == 0  ? kImportanceHighValue
                              : _wcsicmp(importance.c_str(), kImportanceLow) == 0 ? kImportanceLowValue
                                                                                 : kImportanceNormalValue;
  }
  lastResult_ = message_->SetProps(count, values, nullptr);
  return lastResult_ == S_OK ? 1 : 0;
}

int VnMailObjToMapiMsg::ConvertBody() {
  state_ = kBody;
  IMimeMailPartList* parts = nullptr;
  if (!root_ || FAILED(root_->GetPartList(&parts)) || !parts) return 0;
  int containers = 0;
  const HRESULT chosen = ChooseBodyPart(parts, &containers);
  parts->Release();
  if (FAILED(chosen)) return 0;
  // ChooseBodyPart left the type of its chosen part here. HTML goes to PR_HTML as bytes, other
  // text to PR_BODY_W as wide characters.
  const bool html = bodyContentType_.compare(0, std::char_traits<char16_t>::length(kHtmlType), kHtmlType) == 0;
  if (html) {
    // UTF-8 bytes, as the rewritten META says; the code page tells the readers.
    SPropValue cpid{};
    cpid.ulPropTag = PR_INTERNET_CPID;
    cpid.Value.l = static_cast<LONG>(CP_UTF8);
    lastResult_ = message_->SetProps(1, &cpid, nullptr);
    if (SUCCEEDED(lastResult_)) lastResult_ = WriteStreamProp(message_, PR_HTML, InCodePage(bodyText_, CP_UTF8));
  } else {
    // The stream takes the UTF-16 characters as raw bytes: a body of 3 characters is written as 6.
    const auto* bytes = reinterpret_cast<const char*>(bodyText_.data());
    lastResult_ = WriteStreamProp(message_, PR_BODY_W, std::string(bytes, bodyText_.size() * sizeof(char16_t)));
  }
  if (FAILED(lastResult_)) return 0;
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_MESSAGE_CLASS_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  values[1].ulPropTag = PR_MESSAGE_SIZE;
  values[1].Value.l = static_cast<LONG>(fileSize_ & 0xFFFFFFFF);
  lastResult_ = message_->SetProps(2, values, nullptr);
  return lastResult_ == S_OK ? 1 : 0;
}

// Each step runs only if the one before it succeeded, so lastResult_ keeps the first error. The
// attachment must be saved itself before the message is, or the message would not take it up.
int VnMailObjToMapiMsg::AddAttachment(IMimeMailPart* part, const std::u16string& fileName) {
  BSTR text = nullptr;
  part->GetContentId(&text);
  std::u16string contentId;
  if (!TakeBounded(text, kLongestMailName, contentId)) return 0;
  ULONG number = 0;
  HeldRef<IAttach> attach;
  lastResult_ = message_->CreateAttach(nullptr, 0, &number, attach.out());
  if (FAILED(lastResult_) || !attach) return 0;
  // The section streams straight into the attachment: no copy of it stays on disk.
  HeldRef<IStream> data;
  lastResult_ = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                     reinterpret_cast<LPUNKNOWN*>(data.out()));
  if (SUCCEEDED(lastResult_)) lastResult_ = part->WriteBytes(data.get());
  STATSTG stat{};
  // The size after writing serves both the limit below and PR_ATTACH_SIZE. STATFLAG_NONAME spares
  // a name that would have to be freed.
  if (SUCCEEDED(lastResult_)) lastResult_ = data->Stat(&stat, STATFLAG_NONAME);
  // The length is known only once the section has been written; one over the limit is never
  // committed.
  if (SUCCEEDED(lastResult_) && stat.cbSize.QuadPart > kLargestMailPart) lastResult_ = MAPI_E_TOO_BIG;
  if (SUCCEEDED(lastResult_)) lastResult_ = data->Commit(STGC_DEFAULT);
  if (FAILED(lastResult_)) return 0;
  SPropValue values[kMaxAttachmentValues] = {};
  ULONG count = 0;
  values[count].ulPropTag = PR_ATTACH_METHOD;
  values[count++].Value.l = ATTACH_BY_VALUE;
  values[count].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  values[count++].Value.lpszW = const_cast<WCHAR*>(fileName.c_str());
  values[count].ulPropTag = PR_ATTACH_SIZE;
  values[count++].Value.l = static_cast<LONG>(stat.cbSize.QuadPart);
  if (!contentId.empty()) {
    values[count].ulPropTag = PR_ATTACH_CONTENT_ID_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(contentId.c_str());
  }
  lastResult_ = attach->SetProps(count, values, nullptr);
  if (SUCCEEDED(lastResult_)) lastResult_ = attach->SaveChanges(0);
  if (FAILED(lastResult_)) return 0;
  // Counted only after the save, since MarkAttachments derives PR_HASATTACH from it.
  ++attachmentsAdded_;
  return 1;
}

// Has to run after ConvertParts, when the count is final, and before the message is saved.
void VnMailObjToMapiMsg::MarkAttachments() {
  const bool has = attachmentsAdded_ != 0;
  SPropValue values[2] = {};
  ULONG count = 0;
  values[count].ulPropTag = PR_HASATTACH;
  values[count++].Value.b = has ? TRUE : FALSE;
  LPSPropValue flags = nullptr;
  // SetProps replaces the whole value, so the flags are read first and the new bit is added;
  // otherwise the read flag set by ConvertHeaders would be lost.
  if (has && HrGetOneProp(message_, PR_MESSAGE_FLAGS, &flags) == S_OK && flags) {
    values[count].ulPropTag = PR_MESSAGE_FLAGS;
    values[count++].Value.l = static_cast<LONG>(static_cast<ULONG>(flags->Value.l) | MSGFLAG_HASATTACH);
  }
  // The flag value has been copied by now, so the buffer can go before SetProps.
  MAPIFreeBuffer(flags);
  message_->SetProps(count, values, nullptr);
}

// ---- The conversion ---------------------------------------------------------------------------

HRESULT ConvertMailFileToMessage(MAPIMsgSession& session, const WCHAR* path, IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  HeldRef<IMessage> created;
  HRESULT hr = session.CreateMessageOnMemory(created.out());
  if (FAILED(hr)) return hr;
  // Without a store there is no support object, and the converter is given null.
  LPMAPISUP support = session.store ? session.store->GetSupport() : nullptr;
  {
    VnMailObjToMapiMsg converter(created.get(), support);
    hr = converter.CreateMailObject();
    // The order matters: the later steps need the root entity from LoadFile, and && stops at the
    // first 0.
    if (SUCCEEDED(hr) &&
        !(converter.LoadFile(path) && converter.ConvertHeaders() && converter.ConvertBody() && converter.ConvertParts()))
      hr = FAILED(converter.LastResult()) ? converter.LastResult() : MAPI_E_CORRUPT_DATA;
    if (SUCCEEDED(hr)) {
      converter.MarkAttachments();
      // Saved last, so that properties, recipients and attachments are all part of it. On failure
      // the held reference lets the message go and the caller's pointer stays null.
      hr = created->SaveChanges(0);
    }
  }
  if (FAILED(hr)) return hr;
  *message = created.release();
  return S_OK;
}

// ---- The HTML head ----------------------------------------------------------------------------

HRESULT FindHtmlHeadMeta(const std::u16string& text, size_t* start, size_t* end) {
  // Only a bare head tag in all upper or all lower case is recognised. The result is 1 without a
  // complete head, E_FAIL for a head without the META, and S_OK with the range found.
  size_t head = text.find(u"<HEAD>");
  if (head == std::u16string::npos) head = text.find(u"<head>");
  if (head == std::u16string::npos) return 1;
  const size_t from = head + 6;
  size_t headEnd = text.find(u"</HEAD>", from);
  if (headEnd == std::u16string::npos) headEnd = text.find(u"</head>", from);
  if (headEnd == std::u16string::npos) return 1;
  const std::u16string pattern(kMetaPatternFormat, kMetaPatternFormat + std::char_traits<char>::length(kMetaPatternFormat));
  // Every '<' before the same '>' opens a tag holding the tags of the later ones, so only the
  // first is read and the walk goes on after its '>': each byte is copied once.
  for (size_t open = text.find(u'<', head); open != std::u16string::npos && open < headEnd;) {
    const size_t close = text.find(u'>', open + 1);
    if (close == std::u16string::npos) break;
    const size_t next = text.find(u'<', close + 1);
    std::u16string tag = text.substr(open + 1, close - open - 1);
    for (char16_t& c : tag)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (tag.find(pattern) != std::u16string::npos) {
      // The range excludes both brackets. In "<head><meta http-equiv=Content-Type
      // content=x></head>" the tag opens at 6 and closes at 45, so start is 7 and end is 45.
      if (start) *start = open + 1;
      if (end) *end = close;
      return S_OK;
    }
    open = next;
  }
  return E_FAIL;
}

HRESULT RewriteHtmlCharsetMeta(std::u16string& text) {
  size_t start = 0, end = 0;
  const HRESULT found = FindHtmlHeadMeta(text, &start, &end);
  if (found != S_OK) return found;
  // The old attributes go as a whole, so no second charset remains; ConvertBody writes the text as
  // UTF-8 to match. A text without such a META gets none added.
  text.replace(start, end - start, kMetaReplacement);
  return S_OK;
}
