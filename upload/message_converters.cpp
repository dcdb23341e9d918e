// The converters of MessageUploader: each fills the message's server item by the kind of
// Outlook item it is. Documents take their content from the message's first attachment that
// has data; notes, tasks and other items stored as documents go as a .msg file, and stored
// Internet mail as its mail file, through the client's import object. Mail has its own conversion
// (mail_conversion.cpp), posts and appointments theirs (post_appointment_conversion.cpp).
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/win32/kernel/files.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/standalone_messages.h"
#include "support/data_folders.h"
#include "support/ole_holders.h"
#include "support/registry_keys.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_item_data.h"
#include "messages/message_object.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"
#include "server/object_handles.h"
#include "server/creation_types.h"
#include "upload/mail_file.h"
#include "upload/mail_server_values.h"
#include "upload/message_uploader.h"
#include "vnclient/item.h"
#include "vnclient/message_import.h"

namespace {

// The Outlook classes under which the user may assign another server class to new items.
constexpr const char* kAssignDocument = "IPM.Document";
constexpr const char* kAssignInternetMail = "IPM.Note";
constexpr const char* kAssignNoteDocument = "IPM.Note.VNDocument";
constexpr const char* kAssignMessageDocument = "IPM.Message.VNDocument";
constexpr const char* kAssignTaskDocument = "IPM.Task.VNDocument";

// The change marks a document's content travels with: a new or a changed attachment.
constexpr ULONG kAttachmentContentMarks = kMsgAttachmentAdded | kMsgAttachmentChanged;
// The marks of attributes written directly onto the server item (title, expiry...).
constexpr ULONG kItemAttributeMarks = 0x7000;
// A class of documents: its Internet code page means nothing to the server.
constexpr std::string_view kDocumentClassPrefix = "IPM.Document";

// The file a message goes to the import object in.
constexpr const WCHAR* kMessageFileExtension = u".msg";
constexpr int kFirstName = 0;
constexpr int kTickedName = 1;
constexpr int kCleanedSubject = 1;
// The import object's flags for messages: the user's, with the provider's own bit added.
constexpr const WCHAR* kSettingsSection = u"VNCMS\\Settings";
constexpr const WCHAR* kMsgParserFlagsValue = u"OutboundMsgParserFlags";
constexpr DWORD kDefaultParserFlags = 256;
constexpr DWORD kProviderParserFlag = 0x8000;

// The import object's flags for Internet mail files: the user's, unchanged.
constexpr const WCHAR* kMailParserFlagsValue = u"OutboundIMailParserFlags";

// A new, empty file of that name claimed for this conversion alone: 0, or the Win32 error
// (ERROR_FILE_EXISTS when another conversion holds the name).
DWORD ClaimNewFile(const WCHAR* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

// The message written whole into a .msg file of its own name in the item folder: the name is
// claimed before the write, so two conversions never share a file (a taken name gets the tick
// suffix once). 0 with the path, else the failure with nothing left on disk.
HRESULT WriteConversionFile(MAPIMsgSession& session, IMessage* message, const std::u16string& subject,
                            std::u16string* written) {
  HRESULT hr = E_FAIL;
  for (int tick : {kFirstName, kTickedName}) {
    WCHAR made[kPathChars] = {};
    hr = MakeItemFilePath(subject.c_str(), kMessageFileExtension, made, tick, kCleanedSubject, ITEM_FILE_MODE_LOGGED);
    if (FAILED(hr)) return hr;
    const DWORD claimed = ClaimNewFile(made);
    if (claimed == ERROR_FILE_EXISTS || claimed == ERROR_ALREADY_EXISTS) {
      hr = HRESULT_FROM_WIN32(claimed);
      continue;
    }
    if (claimed) return HRESULT_FROM_WIN32(claimed);
    IMessage* file = nullptr;
    hr = session.CreateMessageFile(made, &file);
    if (SUCCEEDED(hr)) {
      LPSPropProblemArray problems = nullptr;
      hr = message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, file, 0, &problems);
      MAPIFreeBuffer(problems);
      if (SUCCEEDED(hr)) hr = file->SaveChanges(0);
      file->Release();
    }
    if (SUCCEEDED(hr)) {
      *written = made;
      return S_OK;
    }
    DeleteFileW(made);
    return hr;
  }
  return hr;
}

bool IsDocumentClass(const std::string& messageClass) {
  return messageClass.size() >= kDocumentClassPrefix.size() &&
         std::equal(kDocumentClassPrefix.begin(), kDocumentClassPrefix.end(), messageClass.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

int MessageUploader::AssignCreationType(int defaultCode, const char* outlookClass) {
  const std::string className = outlookClass ? outlookClass : "";
  const int code = ResolveCreationType(defaultCode, WideOfAnsi(className).c_str());
  if (serverItem_) serverItem_->SetClassCode(code);
  return code;
}

void MessageUploader::DropIgnoredTags() {
  const bool document = IsDocumentClass(message_->Descriptor().GetClass());
  std::erase_if(tags_, [document](ULONG tag) {
    return tag == PR_LAST_VERB_EXECUTED || tag == PR_LAST_VERB_EXECUTION_TIME || (document && tag == PR_INTERNET_CPID);
  });
}

HRESULT MessageUploader::FillTitleAndBody(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
  serverItem_->SetDisplayName(title.Get());
  const std::u16string body = PropText(cached, PR_BODY_W);
  if (!body.empty()) {
    OwnedBstr text(body.c_str());
    serverItem_->SetBodyText(text.Get());
  }
  return kConverted;
}

HRESULT MessageUploader::OpenFirstAttachmentData(IAttach** attachment, IStream** data) {
  *attachment = nullptr;
  *data = nullptr;
  MAPIDirectory* directory = nullptr;
  HRESULT hr = message_->OpenAttachmentDirectory(1, &directory);
  // No directory of attachments: nothing to take the content from.
  if (hr == 1 || hr == STG_E_FILENOTFOUND || hr == MAPI_E_NOT_FOUND) return MAPI_E_NOT_FOUND;
  if (hr != S_OK || !directory) return FAILED(hr) ? hr : E_UNEXPECTED;
  HRESULT answer = E_UNEXPECTED;
  for (int i = 0; i < directory->Entries().GetCount(); ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    if (!entry) continue;
    IAttach* opened = nullptr;
    if (FAILED(message_->OpenAttachmentForEntry(entry, MAPI_MODIFY, &opened)) || !opened) break;
    IStream* stream = nullptr;
    if (FAILED(opened->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream))) ||
        !stream) {
      opened->Release();
      continue;
    }
    *attachment = opened;
    *data = stream;
    answer = S_OK;
    break;
  }
  directory->Release();
  return answer;
}

HRESULT MessageUploader::TakeFirstAttachment() {
  IAttach* attachment = nullptr;
  IStream* data = nullptr;
  HRESULT answer = OpenFirstAttachmentData(&attachment, &data);
  if (answer != S_OK) return answer;
  VARIANT content;
  VariantInit(&content);
  V_VT(&content) = VT_UNKNOWN;
  V_UNKNOWN(&content) = data;
  answer = serverItem_->SetContent(content);
  data->Release();
  OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
  serverItem_->SetDisplayName(title.Get());
  std::u16string fileName = PropText(attachment, PR_ATTACH_LONG_FILENAME_W);
  if (fileName.empty()) fileName = PropText(attachment, PR_ATTACH_FILENAME_W);
  if (!fileName.empty()) {
    OwnedBstr name(fileName.c_str());
    serverItem_->SetFileName(name.Get());
  }
  attachment->Release();
  return answer;
}

HRESULT MessageUploader::ConvertDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignDocument);
  const ULONG marks = message_->GetStateFlags();
  if (!message_->HasServerId() || (marks & kAttachmentContentMarks)) return TakeFirstAttachment();
  // Only properties changed: with none listed (a reply's last verb is no change of the
  // document), the attributes written onto the item still need the commit; with nothing at
  // all the save is done.
  DropIgnoredTags();
  if (tags_.empty()) return (marks & kItemAttributeMarks) ? kConverted : kConvertedDone;
  const HRESULT filled = FillTitleAndBody(cached);
  if (filled == kConverted) StoreChangedProps(cached);
  return filled;
}

HRESULT MessageUploader::ConvertWithMsgParser(IMAPIProp*) {
  if (!serverItem_ || !message_) return E_UNEXPECTED;
  MAPICacheStore* store = message_->GetStore();
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  if (!session) return E_UNEXPECTED;
  DiscardConvertedFile(false);
  std::u16string path;
  HRESULT hr = WriteConversionFile(*session, static_cast<IMessage*>(message_), message_->Descriptor().GetDisplayName(),
                                   &path);
  if (FAILED(hr)) return hr;
  OwnedBstr content(path.c_str());
  hr = serverItem_->SetContentFile(content.Get());
  if (FAILED(hr)) {
    DeleteFileW(path.c_str());
    return hr;
  }
  VNClientRegistryKey settings(kSettingsSection);
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_UNKNOWN;
  V_UNKNOWN(&source) = static_cast<IMessage*>(message_);
  const DWORD flags = settings.QueryDword(kMsgParserFlagsValue, kDefaultParserFlags) | kProviderParserFlag;
  return ConvertThroughImport(source, flags, path, E_FAIL);
}

HRESULT MessageUploader::ConvertThroughImport(const VARIANT& source, DWORD flags, const std::u16string& path,
                                              HRESULT noImport) {
  HRESULT hr = S_OK;
  LONG status = 0;
  HeldRef<IMessageImport> import;
  if (FAILED(CoCreateInstance(CLSID_MessageImport, nullptr, CLSCTX_INPROC_SERVER, IID_IMessageImport,
                              reinterpret_cast<void**>(import.out()))) ||
      !import.get()) {
    hr = noImport;
  } else {
    import->SetOwnerWindow(0);
    LONG importSession = 0;
    // A refused open is a failure whatever the import object left in its session number.
    if (import->Open(0, &importSession) != S_OK) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      VARIANT flagValue;
      VariantInit(&flagValue);
      V_VT(&flagValue) = VT_I4;
      V_I4(&flagValue) = static_cast<LONG>(flags);
      hr = import->Convert(source, serverItem_, flagValue, &status);
      import->Close();
    }
  }
  if (hr == S_OK) {
    // The file is the item's content until the store call ended.
    convertedFile_ = path;
    return kConverted;
  }
  DeleteFileW(path.c_str());
  serverItem_->SetContentFile(nullptr);
  // The import object finished the item itself (with or without asking for another save of
  // the message, which this message object does not do on release).
  if (SUCCEEDED(hr) && (status == kConvertFinished || status == kConvertSaveAgain))
    return kConvertedDone;
  return FAILED(hr) ? hr : E_FAIL;
}

void MessageUploader::DiscardConvertedFile(bool handedOn) {
  if (convertedFile_.empty()) return;
  if (!handedOn) DeleteFileW(convertedFile_.c_str());
  convertedFile_.clear();
}

HRESULT MessageUploader::ConvertInternetMail(IMAPIProp*) {
  if (!serverItem_ || !message_) return E_UNEXPECTED;
  AssignCreationType(kTypeMailMessage, kAssignInternetMail);
  DiscardConvertedFile(false);
  dropLocalWhenStored_ = false;
  std::u16string path;
  {
    IAttach* attachment = nullptr;
    IStream* data = nullptr;
    const HRESULT opened = OpenFirstAttachmentData(&attachment, &data);
    if (opened != S_OK) return opened;
    const HRESULT written = WriteMailFile(data, &path);
    data->Release();
    attachment->Release();
    if (FAILED(written)) return E_FAIL;
  }
  VNClientRegistryKey settings(kSettingsSection);
  OwnedBstr mailFile(path.c_str());
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_BSTR;
  V_BSTR(&source) = mailFile.Get();
  const HRESULT converted = ConvertThroughImport(
      source, settings.QueryDword(kMailParserFlagsValue, kDefaultParserFlags), path, E_UNEXPECTED);
  // The local entry goes only once the server has the mail.
  dropLocalWhenStored_ = converted == kConverted;
  return converted;
}

HRESULT MessageUploader::ConvertNoteDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignNoteDocument);
  return ConvertWithMsgParser(cached);
}

HRESULT MessageUploader::ConvertMessageDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignMessageDocument);
  return ConvertWithMsgParser(cached);
}

HRESULT MessageUploader::ConvertTaskDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignTaskDocument);
  return ConvertWithMsgParser(cached);
}

HRESULT MessageUploader::ConvertUnsupported(IMAPIProp*) { return E_FAIL; }
