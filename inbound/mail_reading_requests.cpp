// What one PROPFIND of a server mail asks for when the mail is opened for reading: the
// header fields, the bodies and the item's listed values that a reader shows next, so that
// the reading costs the server one request; and the names the server did not hold, which
// are not asked again while the message lives.
#include <algorithm>
#include <string>

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "support/text_checks.h"

namespace {

constexpr const WCHAR* kRecordContentTypeName = u"contentType";
constexpr const WCHAR* kDefaultBodyContentType = u"text/html";
constexpr const WCHAR* kServerBodyName = u"body";

// The mail's own fields a reader shows, by the names the message's rules ask them under.
struct ReadingField {
  ULONG tag;
  const char16_t* name;
  ULONG option;
};
constexpr ReadingField kReadingFields[] = {
    {PR_MESSAGE_SIZE, u"size", kRecordOptionPlain},
    {PR_SENDER_NAME_W, u"from", kRecordOptionPerson},
    {PR_DISPLAY_TO_W, u"to", kRecordOptionRecipients},
    {PR_DISPLAY_CC_W, u"cc", kRecordOptionRecipients},
    {PR_HASATTACH, u"getattachmentcount", kRecordOptionPlain},
    {PR_CLIENT_SUBMIT_TIME, u"postedDate", kRecordOptionPlain},
};

template <typename T>
bool Holds(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool IsBodyFormId(ULONG tag) {
  const ULONG id = PROP_ID(tag);
  return id == PROP_ID(PR_BODY_W) || id == PROP_ID(PR_HTML) || id == PROP_ID(PR_RTF_COMPRESSED);
}

}  // namespace

std::u16string MessageContentLoader::KnownContentType() const {
  if (!replyContentType_.empty()) return replyContentType_;
  const WCHAR* contentType = nullptr;
  if (record_ && record_->GetRecord() &&
      ItemPropRecord::GetNamedString(record_->GetRecord(), kRecordContentTypeName, &contentType) == S_OK &&
      contentType)
    return contentType;
  return {};
}

bool MessageContentLoader::HtmlIsUtf8() const {
  const std::u16string contentType = KnownContentType();
  return IsUtf8Charset(contentType.c_str()) != 0;
}

std::u16string MessageContentLoader::ServerBodyContentType() const {
  std::u16string contentType = KnownContentType();
  return contentType.empty() ? std::u16string(kDefaultBodyContentType) : contentType;
}

bool MessageContentLoader::AsksServerHtml() const {
  return std::any_of(requests_.begin(), requests_.end(), [](const Request& request) {
    return request.option == kFetchKindHtmlBody && PROP_ID(request.tag) == PROP_ID(PR_HTML) &&
           request.name == kServerBodyName;
  });
}

void MessageContentLoader::RequestUnanswered(ULONG tag, const WCHAR* name, ULONG option) {
  if (FindLoaded(tag)) return;
  if (record_) {
    MAPIPropValues scratch(1);
    if (record_->GetProp(tag, name, scratch, option) != kItemRecordNoValue) return;
  }
  RequestNamed(tag, name, 0, option);
}

void MessageContentLoader::RequestReadingSet() {
  if (readingSetAsked_ || !IsMail()) return;
  readingSetAsked_ = true;
  for (const ReadingField& field : kReadingFields) RequestUnanswered(field.tag, field.name, field.option);
  // A kept RTF makes the bodies itself; otherwise the server's body gives both forms.
  const bool keptRtf = StoredRtfSize() != 0 || (LoadNamedPropTags() == S_OK && NamedTagsContainId(PR_RTF_COMPRESSED));
  if (!keptRtf) {
    RequestUnanswered(PR_HTML, kServerBodyName, kFetchKindHtmlBody);
    RequestUnanswered(PR_BODY_W, kServerBodyName, kFetchKindPlainBody);
    // As the message's rules ask it of a mail without a kept RTF.
    RequestUnanswered(PR_RTF_COMPRESSED, kServerBodyName, kFetchKindSummary);
  } else {
    // The kept RTF itself; the bodies are made from it when asked for.
    RequestUnanswered(PR_RTF_COMPRESSED, nullptr, kRecordOptionPlain);
  }
  if (LoadNamedPropTags() != S_OK) return;
  for (const ULONG tag : namedTags_) {
    if (PROP_TYPE(tag) == PT_OBJECT || IsBodyFormId(tag)) continue;
    RequestUnanswered(tag, nullptr, kRecordOptionPlain);
  }
}

void MessageContentLoader::DropAbsentRequests() {
  if (absentTags_.empty() && absentNames_.empty()) return;
  requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                 [&](const Request& request) {
                                   return Holds(absentTags_, PROP_ID(request.tag)) ||
                                          Holds(absentNames_, NameOf(request));
                                 }),
                  requests_.end());
}

void MessageContentLoader::NoteAbsentRequests() {
  const bool storedRtf = HasStoredRtf();
  for (const Request& request : requests_) {
    if (!IsAsked(request, storedRtf)) continue;
    std::u16string name = NameOf(request);
    if (name.empty() || FindLoadedId(request.tag)) continue;
    // By property id: the server's element answers every type of it alike.
    if (!Holds(absentTags_, PROP_ID(request.tag))) absentTags_.push_back(PROP_ID(request.tag));
    // A name the reply holds answers other forms asked of it later (the RTF of a description
    // whose HTML is made from that RTF): only a name the server did not hold is dropped.
    if (!Holds(replyNames_, name) && !Holds(absentNames_, name)) absentNames_.push_back(std::move(name));
  }
}
