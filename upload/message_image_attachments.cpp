// The message's attachments for the image rewriting of its body, and the content ids given
// to the uploaded children afterwards.
#include "upload/message_image_attachments.h"

#include "messages/attachments/attachment_data_link.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/text_encodings.h"
#include "support/utf8_text.h"
#include "upload/mail_server_values.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

// OpenAttachmentForEntry's flag word: 0 opens for writing (an upload name may be stored).
constexpr ULONG kImageOpenForWriting = 0;
// Open the directory only when the message has one.
constexpr ULONG kImageTableExisting = 1;
constexpr std::u16string_view kUploadPrefix = u"Attach-";
constexpr std::u16string_view kImageMimePrefix = u"image/";
constexpr const WCHAR* kSecureAttachProperty = u"PrSecureAttach";
constexpr const WCHAR* kContentIdProperty = u"PrCid";
constexpr const WCHAR* kSmartNoAttachProperty = u"PrSmartNoAttach";

// Only the 26 ASCII letters are folded; any other character, such as an accented letter, has to
// match exactly.
char16_t UpperAscii16(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::u16string UpperCased16(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperAscii16(c);
  return out;
}

bool StartsNoCase16(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii16(text[i]) != UpperAscii16(prefix[i])) return false;
  return true;
}

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// null gets into the result. Empty text returns early because the conversion rejects a length of
// 0, and a failed measurement gives an empty string.
std::u16string WidenedUtf8(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return out;
  out.resize(static_cast<size_t>(size));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// The buffer starts one byte longer than the text and is then cut to the length that UrlUnescape
// returns.
std::string PercentDecodedName(const std::string& text) {
  std::string out(text.size() + 1, '\0');
  out.resize(UrlUnescape(text.c_str(), out.data(), out.size()));
  return out;
}

bool SetItemNumber(IItemObj* item, const WCHAR* name, LONG number) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  V_I4(&value) = number;
  OwnedBstr property(name);
  return SUCCEEDED(item->SetProperty(property.Get(), vnclient::kKindClientData, value));
}

// The child's names: what its upload name may be equal to.
bool ChildNamed(IItemObj* child, const std::u16string& uploadName, const std::u16string& decodedName) {
  // Both start null so that a name the child does not supply is skipped below; a string that was
  // supplied is owned here and freed in the loop.
  BSTR names[2] = {nullptr, nullptr};
  child->GetDisplayName(&names[0]);
  child->GetFileName(&names[1]);
  bool equal = false;
  for (BSTR name : names) {
    if (!name) continue;
    const std::u16string upper = UpperCased16(name);
    // An earlier match is carried along instead of returning at once, because the loop still has
    // to free the second string.
    equal = equal || upper == UpperCased16(uploadName) || upper == UpperCased16(decodedName);
    SysFreeString(name);
  }
  return equal;
}

}  // namespace

// The prefix goes only when at least one digit and an underscore follow it: "Attach-12_logo.png"
// becomes "logo.png", while "Attach-_logo.png" and "Attach-12" come back unchanged. "Attach-12_"
// gives an empty string, which FindForImage never matches.
std::u16string ImageMatchName(const std::u16string& name) {
  if (!StartsNoCase16(name, kUploadPrefix)) return name;
  size_t at = kUploadPrefix.size();
  const size_t digits = at;
  while (at < name.size() && name[at] >= u'0' && name[at] <= u'9') ++at;
  if (at == digits || at >= name.size() || name[at] != u'_') return name;
  return name.substr(at + 1);
}

// The directory is the only reference held here; the message and the item are borrowed and must
// outlive this object.
MessageImageAttachments::~MessageImageAttachments() {
  if (directory_) directory_->Release();
}

HRESULT MessageImageAttachments::OpenTable() {
  if (!tableOpened_) {
    // Set before the attempt, so a message without a table is asked only once and later calls
    // answer from directory_.
    tableOpened_ = true;
    // Only S_OK counts as opened: a directory handed out with any other result is released, which
    // keeps "directory_ is not null" equal to "usable".
    if (message_->OpenAttachmentDirectory(kImageTableExisting, &directory_) != S_OK && directory_) {
      directory_->Release();
      directory_ = nullptr;
    }
  }
  return directory_ ? S_OK : E_UNEXPECTED;
}

// The capacity includes empty slots, so the filled ones are counted. Open numbers the attachments
// the same way, which makes 0 to Count() - 1 its valid indexes.
ULONG MessageImageAttachments::Count() {
  if (FAILED(OpenTable())) return 0;
  ULONG count = 0;
  for (int i = 0; i < directory_->Entries().GetCapacity(); ++i)
    if (directory_->Entries().GetAt(i)) ++count;
  return count;
}

IAttach* MessageImageAttachments::Open(ULONG index) {
  if (FAILED(OpenTable())) return nullptr;
  ULONG seen = 0;
  for (int i = 0; i < directory_->Entries().GetCapacity(); ++i) {
    MAPIEntry* entry = directory_->Entries().GetAt(i);
    // The index advances on filled slots only: with slots A, empty, B, index 1 gives B. An empty
    // slot short-circuits the test before seen is incremented.
    if (!entry || seen++ != index) continue;
    IAttach* attach = nullptr;
    if (FAILED(message_->OpenAttachmentForEntry(entry, kImageOpenForWriting, &attach))) return nullptr;
    return attach;
  }
  return nullptr;
}

// The name and the index are written only once the upload name was obtained, so a failure leaves
// those two outputs untouched.
HRESULT MessageImageAttachments::Describe(IAttach* attach, ULONG index, ULONG* outIndex, std::string* uploadName,
                                          std::u16string* name) {
  auto* attachment = static_cast<VNMAPIAttachment*>(attach);
  const HRESULT hr = attachment->GetUploadName(uploadName);
  if (FAILED(hr)) return hr;
  std::u16string own = PropText(attach, PR_ATTACH_LONG_FILENAME_W);
  if (own.empty()) own = PropText(attach, PR_DISPLAY_NAME_W);
  *name = ImageMatchName(own);
  *outIndex = index;
  return S_OK;
}

// The picture goes up as a child of item_, and the caller gets the name it was uploaded under.
// Both outputs stay unchanged on failure.
HRESULT MessageImageAttachments::UploadObjectPicture(ULONG index, std::string* uploadName, std::u16string* name) {
  HeldRef<IAttach> attach(Open(index));
  if (!attach) return E_UNEXPECTED;
  auto* attachment = static_cast<VNMAPIAttachment*>(attach.get());
  BSTR uploaded = nullptr;
  const HRESULT hr = ::UploadOleObjectAsPicture(*attachment, item_, &uploaded);
  if (SUCCEEDED(hr)) {
    WideTextUtf8 utf8(uploaded ? uploaded : u"");
    uploadName->assign(utf8.GetUtf8() ? utf8.GetUtf8() : "");
    std::u16string own = PropText(attach.get(), PR_ATTACH_LONG_FILENAME_W);
    if (own.empty()) own = PropText(attach.get(), PR_DISPLAY_NAME_W);
    *name = ImageMatchName(own);
  }
  // Reached on success and failure alike; freeing a null string is harmless.
  SysFreeString(uploaded);
  return hr;
}

HRESULT MessageImageAttachments::FindForImage(std::string_view contentId, ULONG* index, std::string* uploadName,
                                              std::u16string* name) {
  if (FAILED(OpenTable())) return E_UNEXPECTED;
  // Folded once here, since every attachment name is searched for in it: "IMAGE001.PNG@01D9"
  // contains the folded form of "image001.png".
  const std::u16string reference = UpperCased16(WidenedUtf8(contentId));
  const ULONG count = Count();
  // By name: the attachment's name within the reference. An attachment without a name
  // matches nothing.
  for (ULONG i = 0; i < count; ++i) {
    HeldRef<IAttach> attach(Open(i));
    if (!attach) break;
    std::u16string own = PropText(attach.get(), PR_ATTACH_LONG_FILENAME_W);
    if (own.empty()) own = PropText(attach.get(), PR_DISPLAY_NAME_W);
    const std::u16string match = UpperCased16(ImageMatchName(own));
    // An empty string is found in any text, so without the empty test the first unnamed attachment
    // would win.
    if (!match.empty() && reference.find(match) != std::u16string::npos)
      return Describe(attach.get(), i, index, uploadName, name);
  }
  // Else the first image.
  for (ULONG i = 0; i < count; ++i) {
    HeldRef<IAttach> attach(Open(i));
    if (!attach) break;
    // Runs only after every name failed to match, so a MIME type never beats a name.
    if (StartsNoCase16(PropText(attach.get(), PR_ATTACH_MIME_TAG_W), kImageMimePrefix))
      return Describe(attach.get(), i, index, uploadName, name);
  }
  return E_FAIL;
}

int SetAttachmentCidProps(IItemObj* item, const std::vector<ContentIdProp>& cids, ULONG outlookAttachments) {
  if (!item) return 0;
  // Written before the check for content ids, so it reaches the item even when the body refers to
  // no image.
  if (outlookAttachments) SetItemNumber(item, kSecureAttachProperty, static_cast<LONG>(outlookAttachments));
  if (cids.empty()) return 0;
  IItemCollection* opened = nullptr;
  if (FAILED(item->GetChildren(vnclient::kChildrenAttachments, &opened)) || !opened) return 0;
  HeldRef<IItemCollection> children(opened);
  int tagged = 0;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  children->Reset(&atEnd);
  for (;;) {
    IItemObj* next = nullptr;
    // The loop ends when no child is returned, not on atEnd.
    if (FAILED(children->Next(&atEnd, &next)) || !next) break;
    HeldRef<IItemObj> child(next);
    for (const ContentIdProp& cid : cids) {
      // The upload name is tried as it stands and percent-decoded, so "my%20pic.png" also finds a
      // child named "my pic.png".
      if (!ChildNamed(child.get(), WidenedUtf8(cid.uploadName), WidenedUtf8(PercentDecodedName(cid.uploadName)))) continue;
      VARIANT value;
      VariantInit(&value);
      OwnedBstr text(WidenedUtf8(cid.contentId).c_str());
      V_VT(&value) = VT_BSTR;
      // The variant borrows the string from its holder, so it must not be cleared; the holder
      // frees it after the call.
      V_BSTR(&value) = text.Get();
      OwnedBstr property(kContentIdProperty);
      if (SUCCEEDED(child->SetProperty(property.Get(), vnclient::kKindClientData, value))) ++tagged;
      // The first content id whose name fits settles the child, even when the write failed and it
      // was not counted.
      break;
    }
  }
  if (tagged) SetItemNumber(item, kSmartNoAttachProperty, 1);
  return tagged;
}
