// Outside bytes read as a mail file by the MIME mail object and walked as the stored-mail
// conversion walks it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/wide_text.h"
#include "fuzz/scratch_file.h"
#include "platform/ole.h"
#include "vnclient/mime_mail.h"
#include "vnclient/registration.h"
#include "win32/kernel/path_names.h"

namespace {

// Walk starts at depth 0 and goes down only while depth is below this, so part lists at depths 0
// to 8 are walked. A list nested deeper is still checked for its container type and released, but
// not entered, which bounds the recursion whatever the input nests.
constexpr int kDeepestWalk = 8;

// Frees the string it is given, so each text a getter hands out passes through here once, even
// where the result is not looked at.
std::string Take(BSTR text) {
  std::string out = vnclient::com::Utf8(text);
  SysFreeString(text);
  return out;
}

void Walk(IMimeMailPartList* list, int depth) {
  LONG count = 0;
  if (FAILED(list->GetCount(&count)) || count < 0) std::abort();
  for (LONG i = 0; i < count; ++i) {
    IMimeMailPart* part = nullptr;
    if (list->GetItem(i, &part) != S_OK || !part) std::abort();
    BSTR text = nullptr;
    part->GetContentType(&text);
    const std::string type = Take(text);
    // The type must come back bare and in lower case: "Text/HTML; charset=x" has to read as
    // "text/html". The case-sensitive comparisons with "multipart/" and "message/rfc822" below
    // depend on it.
    if (type.find(';') != std::string::npos) std::abort();
    for (char c : type)
      if (c >= 'A' && c <= 'Z') std::abort();
    part->GetDisposition(&text);
    if (Take(text).find(';') != std::string::npos) std::abort();
    part->GetText(&text);
    Take(text);
    part->GetContentId(&text);
    Take(text);
    // A leaf or an enclosed mail writes its bytes; a container has none of its own.
    IStream* bytes = nullptr;
    // TRUE ties the memory to the stream, so the Release below frees what was written.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &bytes))) std::abort();
    const HRESULT written = part->WriteBytes(bytes);
    bytes->Release();
    // Only E_NOINTERFACE is judged, and only a multipart may answer it; any other failure to write
    // is accepted.
    if (written == E_NOINTERFACE && type.rfind("multipart/", 0) != 0) std::abort();
    IMimeMailEntity* enclosed = nullptr;
    if (part->GetEnclosedMail(&enclosed) == S_OK && enclosed) {
      if (type != "message/rfc822") std::abort();
      enclosed->GetSubject(&text);
      Take(text);
      enclosed->Release();
    }
    IMimeMailAttachment* attachment = nullptr;
    if (part->GetAttachment(&attachment) == S_OK && attachment) {
      attachment->GetName(&text);
      Take(text);
      attachment->GetFileName(&text);
      Take(text);
      attachment->Release();
    }
    IMimeMailPartList* sub = nullptr;
    if (part->GetSubPartList(&sub) == S_OK && sub) {
      if (type.rfind("multipart/", 0) != 0) std::abort();
      if (depth < kDeepestWalk) Walk(sub, depth + 1);
      sub->Release();
    }
    part->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, on the first input; later inputs reuse the registered classes.
  static const bool registered = [] {
    CoInitializeEx(nullptr, 0);
    return SUCCEEDED(vnclient::RegisterClientClasses());
  }();
  if (!registered) std::abort();
  static const vnfuzz::ScratchFile scratch("vn-mime-fuzz-", ".eml");
  const std::string& file = scratch.Write(data, size);
  IMimeMail* mail = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MimeMail, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMail,
                              reinterpret_cast<void**>(&mail))))
    std::abort();
  // The scratch file has a host path, while the mail object is given a Windows one.
  const std::u16string path = vnp::HostToWindowsPath(file);
  BSTR name = SysAllocString(path.c_str());
  mail->SetFileName(name);
  SysFreeString(name);
  IMimeMailEntity* root = nullptr;
  // Input that does not load as a mail is an ordinary outcome: the walk is skipped and the object
  // released.
  if (SUCCEEDED(mail->Load()) && mail->GetRootEntity(&root) == S_OK && root) {
    BSTR text = nullptr;
    // These getters share one signature, so a member pointer can call each in turn.
    for (auto read : {&IMimeMailEntity::GetToText, &IMimeMailEntity::GetCcText, &IMimeMailEntity::GetFirstSenderText,
                      &IMimeMailEntity::GetSecondSenderText, &IMimeMailEntity::GetSubject,
                      &IMimeMailEntity::GetImportanceText, &IMimeMailEntity::GetDateText}) {
      (root->*read)(&text);
      Take(text);
    }
    BSTR header = SysAllocString(u"Received");
    root->GetHeaderValue(header, &text);
    SysFreeString(header);
    Take(text);
    IMimeMailPartList* parts = nullptr;
    if (root->GetPartList(&parts) == S_OK && parts) {
      Walk(parts, 0);
      parts->Release();
    }
    root->Release();
  }
  mail->Release();
  return 0;
}
