/*
 * Turns a file on disk into a saved message holding that file as its attachment. The file name,
 * cut from the path, decides the message class and also serves as subject and attachment name. The
 * bytes are read first, then the message is created and given its properties, then the attachment
 * is filled and saved, and last the message. A failing step returns at once, and the message is
 * not saved.
 */
#include "host/dropped_files.h"

#include <algorithm>
#include <string_view>

#include "host/attachment_files.h"
#include "object_model/host_core.h"
#include "object_model/simulation_state.h"

namespace vnoutlook {
namespace {

constexpr const char16_t* kDocumentClass = u"IPM.Document";
// A dropped file's class names its file type; Internet mail files are the one type the store
// treats apart.
constexpr const char16_t* kInternetMailClass = u"IPM.Document.Microsoft Internet Mail Message";
constexpr std::u16string_view kInternetMailExtension = u".eml";

// The last part of a Windows path.
std::u16string FileNameOf(const std::u16string& path) {
  // Both separators count: "C:\mail/a.eml" gives "a.eml". A path ending in a separator gives an
  // empty name, which SaveDroppedFile refuses.
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string ExtensionOf(const std::u16string& name) {
  // The dot stays in the result and the last one wins: "a.tar.gz" gives ".gz", "README" gives an
  // empty string.
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. Only A
  // to Z are folded, so ".EML" matches ".eml" whatever the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

const char16_t* DroppedFileClass(const std::u16string& name) {
  return SameTextIgnoringCase(ExtensionOf(name), kInternetMailExtension) ? kInternetMailClass : kDocumentClass;
}

}  // namespace

HRESULT SaveDroppedFile(IMAPIFolder* folder, const std::u16string& path) {
  const std::u16string name = FileNameOf(path);
  if (name.empty()) return E_INVALIDARG;
  std::string bytes;
  // Read before the message is created, so an unreadable file leaves nothing begun in the folder.
  HRESULT hr = ReadFileBytes(path, &bytes);
  if (FAILED(hr)) return hr;
  sim_state::RecordMapiCall(u"IMAPIFolder::CreateMessage");
  Held<IMessage> message;
  if (FAILED(hr = folder->CreateMessage(nullptr, 0, message.out()))) return hr;
  // The last enumerator is the number of values, so the array and the count given to SetProps grow
  // with the list.
  enum MessageValue { kClass, kSubject, kMessageValues };
  SPropValue values[kMessageValues]{};
  values[kClass].ulPropTag = PR_MESSAGE_CLASS_W;
  values[kClass].Value.lpszW = const_cast<LPWSTR>(DroppedFileClass(name));
  values[kSubject].ulPropTag = PR_SUBJECT_W;
  values[kSubject].Value.lpszW = const_cast<LPWSTR>(name.c_str());
  if (FAILED(hr = message.p->SetProps(kMessageValues, values, nullptr))) return hr;

  sim_state::RecordMapiCall(u"IMessage::CreateAttach");
  ULONG number = 0;
  Held<IAttach> attachment;
  if (FAILED(hr = message.p->CreateAttach(nullptr, 0, &number, attachment.out()))) return hr;
  // Kept in a named variable because the property below only points at its characters, as others
  // point into name and bytes; all must live until SetProps returns.
  const std::u16string extension = ExtensionOf(name);
  enum AttachmentValue { kMethod, kLongName, kDisplayName, kExtension, kData, kAttachmentValues };
  SPropValue attached[kAttachmentValues]{};
  attached[kMethod].ulPropTag = PR_ATTACH_METHOD;
  attached[kMethod].Value.l = ATTACH_BY_VALUE;
  attached[kLongName].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  attached[kLongName].Value.lpszW = const_cast<LPWSTR>(name.c_str());
  attached[kDisplayName].ulPropTag = PR_DISPLAY_NAME_W;
  attached[kDisplayName].Value.lpszW = const_cast<LPWSTR>(name.c_str());
  attached[kExtension].ulPropTag = PR_ATTACH_EXTENSION_W;
  attached[kExtension].Value.lpszW = const_cast<LPWSTR>(extension.c_str());
  attached[kData].ulPropTag = PR_ATTACH_DATA_BIN;
  // The cast loses nothing: ReadFileBytes takes no file above 512 MB.
  attached[kData].Value.bin.cb = static_cast<ULONG>(bytes.size());
  attached[kData].Value.bin.lpb = reinterpret_cast<LPBYTE>(bytes.data());
  if (FAILED(hr = attachment.p->SetProps(kAttachmentValues, attached, nullptr))) return hr;
  sim_state::RecordMapiCall(u"IAttach::SaveChanges");
  // The attachment is saved before its message, because the message's own SaveChanges takes in
  // only attachments already saved.
  if (FAILED(hr = attachment.p->SaveChanges(0))) return hr;
  sim_state::RecordMapiCall(u"IMessage::SaveChanges");
  return message.p->SaveChanges(0);
}

}  // namespace vnoutlook
