// A mail kept on the server as an Outlook message file gives Outlook what it asks for from that
// file: a compressed RTF made from the file's HTML (or from its plain body) when the file has
// none, the file's named properties under the store's ids, and whether it has attachments.
// Each case writes the file into the cache's item folder before the message first reads it, so
// the file is taken as downloaded.
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "inbound/message_content_loader.h"
#include "inbound/message_file_in_memory.h"
#include "storekit/cache/standalone_messages.h"
#include "messages/message_item_data.h"
#include "messages/message_row_mode.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/utf.h"
#include "support/data_folders.h"
#include "tests/common/attachment_by_value.h"
#include "tests/common/command_line.h"
#include "tests/common/hex_text.h"
#include "tests/common/outside_readers.h"
#include "tests/common/scratch_folder.h"
#include "win32/kernel/path_names.h"
#include "tests/common/public_string_names.h"
#include "tests/common/smtp_recipient_list.h"
#include "tests/common/stream_bytes.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kContracts = u"Collection-26";
constexpr const char16_t* kStoredMail = u"Document-172";  // IPM.Note.VNMsgOnDoc, a ".msg" file
constexpr LONG kCodePageUtf8 = 65001;

// What a case's message file holds.
struct FileContent {
  ULONG htmlTag = 0;        // PR_HTML in this form, 0 for none
  std::string htmlBytes;    // the HTML as stored (UTF-16LE bytes for the Unicode form)
  LONG codePage = 0;        // PR_INTERNET_CPID, 0 for none
  LONG messageCodePage = 0; // PR_MESSAGE_CODEPAGE, 0 for none
  std::string ansiAttachment;  // one attachment's 8-bit PR_ATTACH_LONG_FILENAME_A, empty for none
  std::vector<std::pair<const char16_t*, const char16_t*>> files;  // attachments: name, MIME tag
  const char16_t* body = nullptr;
  std::string rtf;          // the file's own RTF, compressed when written; empty for none
  std::vector<std::pair<const char16_t*, const char16_t*>> fields;  // public-strings names, in order
  int hasAttach = -1;       // PR_HASATTACH, -1 for none
  int members = 0;          // recipients and attachments each (MemberName), every third recipient a BCC
  bool memberBytes = false; // each member attachment holds MemberBytes
  bool sender = false;      // the file names its sender (kSenderName)
};

std::u16string MemberName(int i) {
  char16_t name[16] = {};
  for (int n = i, at = 3; at >= 1; --at, n /= 10) name[at] = static_cast<char16_t>(u'0' + n % 10);
  name[0] = u'm';
  return name;
}

LONG MemberType(int i) { return i % 3 == 2 ? MAPI_BCC : i % 3 == 1 ? MAPI_CC : MAPI_TO; }

// One attachment by value named by `name` (a wide or 8-bit long file name), with a MIME tag
// when given.
void AddAttachment(IMessage* message, const SPropValue& name, const char16_t* mimeTag = nullptr) {
  ULONG number = 0;
  IAttach* attach = nullptr;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_BY_VALUE;
  values[1] = name;
  values[2].ulPropTag = PR_ATTACH_MIME_TAG_W;
  values[2].Value.lpszW = const_cast<LPWSTR>(mimeTag);
  EXPECT_EQ(attach->SetProps(mimeTag ? 3 : 2, values, nullptr), S_OK);
  EXPECT_EQ(attach->SaveChanges(0), S_OK);
  attach->Release();
}

// The bytes of the i-th member attachment: sizes differ, bytes of every value.
std::string MemberBytes(int i) {
  std::string bytes(static_cast<size_t>(1 + (i * 37) % 300), '\0');
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((i * 131 + static_cast<int>(at) * 7) & 0xFF);
  return bytes;
}

constexpr const char16_t* kSenderName = u"Vienna Clean GmbH";
constexpr const char16_t* kSenderAddress = u"office@viennaclean.example";

void AddFile(IMessage* message, const char16_t* fileName, const char16_t* mimeTag = nullptr) {
  SPropValue name{};
  name.ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  name.Value.lpszW = const_cast<LPWSTR>(fileName);
  AddAttachment(message, name, mimeTag);
}

void AddAnsiAttachment(IMessage* message, std::string fileName) {
  SPropValue name{};
  name.ulPropTag = PR_ATTACH_LONG_FILENAME_A;
  name.Value.lpszA = fileName.data();
  AddAttachment(message, name);
}

void AddMembers(IMessage* message, int members, bool withBytes) {
  testfiles::SmtpRecipientList recipients;
  for (int i = 0; i < members; ++i) recipients.Add(MemberType(i), MemberName(i), MemberName(i) + u"@halvik.example");
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, recipients.List()), S_OK);
  for (int i = 0; i < members; ++i) {
    if (!withBytes) {
      AddFile(message, MemberName(i).c_str());
      continue;
    }
    const std::string bytes = MemberBytes(i);
    EXPECT_EQ(testfiles::AddAttachmentByValue(message, MemberName(i) + u".bin", reinterpret_cast<const BYTE*>(bytes.data()),
                                              static_cast<ULONG>(bytes.size())),
              S_OK);
  }
}

FileContent WithBodies(ULONG htmlTag, std::string htmlBytes, LONG codePage, const char16_t* body, std::string rtf = {}) {
  FileContent content;
  content.htmlTag = htmlTag;
  content.htmlBytes = std::move(htmlBytes);
  content.codePage = codePage;
  content.body = body;
  content.rtf = std::move(rtf);
  return content;
}

std::string WideBytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

HRESULT WriteStream(IMessage* message, ULONG tag, const std::string& bytes) {
  IStream* stream = nullptr;
  HRESULT hr = message->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, reinterpret_cast<LPUNKNOWN*>(&stream));
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
  stream->Release();
  return hr;
}

HRESULT WriteRtf(IMessage* message, const std::string& rtf) {
  IStream* stream = nullptr;
  HRESULT hr = message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                     reinterpret_cast<LPUNKNOWN*>(&stream));
  if (FAILED(hr)) return hr;
  IStream* plain = nullptr;
  hr = WrapCompressedRTFStream(stream, MAPI_MODIFY, &plain);
  if (SUCCEEDED(hr)) {
    ULONG written = 0;
    hr = plain->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &written);
    if (SUCCEEDED(hr)) hr = plain->Commit(STGC_DEFAULT);
    plain->Release();
  }
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
  stream->Release();
  return hr;
}

// The decompressed RTF of a PR_RTF_COMPRESSED value; "<none>" for an error value.
std::string RtfTextOf(const SPropValue* value) {
  if (!value || value->ulPropTag != PR_RTF_COMPRESSED) return "<none>";
  IStream* compressed = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &compressed), S_OK);
  ULONG written = 0;
  compressed->Write(value->Value.bin.lpb, value->Value.bin.cb, &written);
  const LARGE_INTEGER start{};
  compressed->Seek(start, STREAM_SEEK_SET, nullptr);
  IStream* plain = nullptr;
  std::string text;
  if (WrapCompressedRTFStream(compressed, 0, &plain) == S_OK) {
    char chunk[512];
    ULONG read = 0;
    while (SUCCEEDED(plain->Read(chunk, sizeof chunk, &read)) && read > 0) text.append(chunk, read);
    plain->Release();
  }
  compressed->Release();
  return text;
}

// A message's recipients as the outside readers' scripts print them: type ("to", "cc", "bcc",
// "?" for another), display name and address ("?" for a missing one).
struct RecipientLine {
  ULONG type = 0;
  std::string typeName, name, address;
};

std::vector<RecipientLine> RecipientsOf(IMessage* message) {
  std::vector<RecipientLine> lines;
  IMAPITable* table = nullptr;
  EXPECT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  if (table == nullptr) return lines;
  SizedSPropTagArray(3, columns) = {3, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  table->Release();
  const char* const typeNames[] = {"", "to", "cc", "bcc"};
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    RecipientLine& line = lines.emplace_back();
    line.type = values[0].ulPropTag == PR_RECIPIENT_TYPE ? static_cast<ULONG>(values[0].Value.l) : 0;
    line.typeName = line.type >= MAPI_TO && line.type <= MAPI_BCC ? typeNames[line.type] : "?";
    line.name = values[1].ulPropTag == PR_DISPLAY_NAME_W ? vnp::Utf16ToUtf8(values[1].Value.lpszW) : "?";
    line.address = values[2].ulPropTag == PR_EMAIL_ADDRESS_W ? vnp::Utf16ToUtf8(values[2].Value.lpszW) : "?";
  }
  FreeProws(rows);
  return lines;
}

class ContentMessageTest : public ServerMessageTest {
 protected:
  // The stored mail's message file in the cache, written anew.
  void WriteContentFile(const FileContent& content) {
    WCHAR path[kPathChars] = {};
    ASSERT_EQ(MakeItemFilePath(kStoredMail, u".msg", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
    DeleteFileW(path);
    MAPIMsgSession session;
    ASSERT_EQ(session.Open(nullptr), S_OK);
    IMessage* message = nullptr;
    ASSERT_EQ(session.CreateMessageFile(path, &message), S_OK);
    std::vector<SPropValue> values;
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<LPWSTR>(u"IPM.Note");
    values.push_back(value);
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<LPWSTR>(u"RE: Window cleaning offer");
    values.push_back(value);
    if (content.body) {
      value.ulPropTag = PR_BODY_W;
      value.Value.lpszW = const_cast<LPWSTR>(content.body);
      values.push_back(value);
    }
    if (content.codePage) {
      value.ulPropTag = PR_INTERNET_CPID;
      value.Value.l = content.codePage;
      values.push_back(value);
    }
    if (content.messageCodePage) {
      value.ulPropTag = PR_MESSAGE_CODEPAGE;
      value.Value.l = content.messageCodePage;
      values.push_back(value);
    }
    if (content.hasAttach >= 0) {
      value.ulPropTag = PR_HASATTACH;
      value.Value.b = content.hasAttach;
      values.push_back(value);
    }
    EXPECT_EQ(message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), S_OK);
    if (content.htmlTag) {
      EXPECT_EQ(WriteStream(message, content.htmlTag, content.htmlBytes), S_OK);
    }
    if (!content.rtf.empty()) {
      EXPECT_EQ(WriteRtf(message, content.rtf), S_OK);
    }
    for (const auto& [name, text] : content.fields) {
      const ULONG tag = PublicStringTag(message, name, MAPI_CREATE);
      EXPECT_NE(tag, 0u);
      value.ulPropTag = tag;
      value.Value.lpszW = const_cast<LPWSTR>(text);
      EXPECT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    }
    if (content.members) AddMembers(message, content.members, content.memberBytes);
    if (content.sender) {
      SPropValue sender[3] = {};
      sender[0].ulPropTag = PR_SENDER_NAME_W;
      sender[0].Value.lpszW = const_cast<LPWSTR>(kSenderName);
      sender[1].ulPropTag = PR_SENDER_EMAIL_ADDRESS_W;
      sender[1].Value.lpszW = const_cast<LPWSTR>(kSenderAddress);
      sender[2].ulPropTag = PR_SENDER_ADDRTYPE_W;
      sender[2].Value.lpszW = const_cast<LPWSTR>(u"SMTP");
      EXPECT_EQ(message->SetProps(3, sender, nullptr), S_OK);
    }
    if (!content.ansiAttachment.empty()) AddAnsiAttachment(message, content.ansiAttachment);
    for (const auto& [name, mimeTag] : content.files) AddFile(message, name, mimeTag);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    message->Release();
    session.Close();
  }
  // The stored mail's message file on the host.
  std::string ContentFileHostPath() {
    WCHAR path[kPathChars] = {};
    EXPECT_EQ(MakeItemFilePath(kStoredMail, u".msg", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
    vnp::HostPath file;
    EXPECT_EQ(vnp::ResolveHostPath(path, &file, kPathChars), 0u);
    return file.path;
  }
  // The stored mail loaded afresh into a folder of its own.
  VNMAPIMessage* LoadStoredMail() { return LoadMessage(ServerFolder(kContracts), kStoredMail); }
};

// A file without RTF gives one made from its HTML, decoded by the code page the file declares
// (or the ANSI code page), in any of the HTML's forms; without HTML from its plain body; a file's
// own RTF stays as it is.
TEST_F(ContentMessageTest, AMissingRtfIsMadeFromTheFilesHtmlOrPlainBody) {
  const std::string html = "<html><body><p>Kind regards, Nu\xC3\xB1" "ez</p></body></html>";
  const std::string ansiHtml = "<html><body><p>Kind regards, Nu\xF1" "ez</p></body></html>";
  const std::u16string wideHtml = u"<html><body><p>Kind regards, Nuñez</p></body></html>";
  constexpr const char* kEncapsulated = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1";
  constexpr const char* kName = "Kind regards, Nu{\\uc0\\u241}ez";
  struct Case {
    const char* name;
    FileContent content;
    std::string begins;    // the RTF's start
    std::string contains;  // a text the RTF carries
  } cases[] = {
      {"UTF-8 HTML", WithBodies(PR_HTML, html, kCodePageUtf8, u"Kind regards, Nuñez"), kEncapsulated, kName},
      {"ANSI HTML", WithBodies(PR_HTML, ansiHtml, 0, u"Kind regards, Nuñez"), kEncapsulated, kName},
      {"8-bit HTML text", WithBodies(PROP_TAG(PT_STRING8, 0x1013), ansiHtml, 0, nullptr), kEncapsulated, kName},
      {"Unicode HTML text", WithBodies(PROP_TAG(PT_UNICODE, 0x1013), WideBytes(wideHtml), 0, nullptr), kEncapsulated,
       kName},
      {"plain body only", WithBodies(0, "", 0, u"Kind regards, Vienna Clean"), "{\\rtf1", "Kind regards, Vienna Clean"},
      {"own RTF", WithBodies(0, "", 0, u"Kind regards", "{\\rtf1\\ansi The file's own}"), "{\\rtf1\\ansi The file's own}",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteContentFile(c.content);
    MessageRef stored{LoadStoredMail()};
    ASSERT_NE(stored.p, nullptr);
    SPropValue* rtf = Get(static_cast<IMessage*>(stored.p), PR_RTF_COMPRESSED);
    const std::string text = RtfTextOf(rtf);
    MAPIFreeBuffer(rtf);
    EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text.substr(0, 120);
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    if (c.content.htmlTag == 0) {
      EXPECT_EQ(text.find("\\fromhtml1"), std::string::npos) << "no HTML to encapsulate";
    }
  }
}

// The file's named properties are found by name: the store's ids differ from the file's, and
// a name the file lacks, or an id the store has no name for, stays without a value.
TEST_F(ContentMessageTest, NamedPropertiesAreFoundInTheFileByTheirNames) {
  FileContent content;
  content.body = u"Kind regards";
  content.fields = {{u"Contract number", u"VC-2024-117"}, {u"Review state", u"approved by legal"}};
  WriteContentFile(content);
  MessageRef stored{LoadStoredMail()};
  IMessage* message = static_cast<IMessage*>(stored.p);
  // The store maps the names in an order of its own: a name the file lacks comes first.
  const ULONG missing = PublicStringTag(message, u"Not in the file", MAPI_CREATE);
  const ULONG review = PublicStringTag(message, u"Review state", MAPI_CREATE);
  const ULONG contract = PublicStringTag(message, u"Contract number", MAPI_CREATE);
  ASSERT_NE(missing, 0u);
  ASSERT_NE(review, 0u);
  ASSERT_NE(contract, 0u);
  EXPECT_NE(PROP_ID(review), 0x8001u) << "the file's id of the name is not the store's";
  constexpr ULONG kUnnamed = PROP_TAG(PT_UNICODE, 0xFFF0);  // an id the store has no name for
  SizedSPropTagArray(4, asked) = {4, {review, contract, missing, kUnnamed}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_TRUE(SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&asked), MAPI_UNICODE, &count, &values)));
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(values[0].ulPropTag, review);
  if (values[0].ulPropTag == review) {
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"approved by legal");
  }
  EXPECT_EQ(values[1].ulPropTag, contract);
  if (values[1].ulPropTag == contract) {
    EXPECT_EQ(std::u16string(values[1].Value.lpszW), u"VC-2024-117");
  }
  EXPECT_EQ(PROP_TYPE(values[2].ulPropTag), ULONG{PT_ERROR});
  EXPECT_EQ(PROP_TYPE(values[3].ulPropTag), ULONG{PT_ERROR});
  MAPIFreeBuffer(values);
}

// Whether the stored mail has attachments is the file's PR_HASATTACH, also in a contents row
// read before anything else of the message.
TEST_F(ContentMessageTest, TheFileSaysWhetherTheMailHasAttachments) {
  for (const int hasAttach : {1, 0}) {
    SCOPED_TRACE(hasAttach);
    FileContent content;
    content.body = u"Kind regards";
    content.hasAttach = hasAttach;
    WriteContentFile(content);
    MessageRef stored{LoadStoredMail()};
    EXPECT_EQ(stored->ItemData().GetAttachmentCount(nullptr), hasAttach);
    MessageRowModeScope rows;
    MAPIPropValues out(1);
    ASSERT_EQ(stored->ItemData().ComputeProp(PR_HASATTACH, &out, nullptr), S_OK);
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out[0].ulPropTag, ULONG{PR_HASATTACH});
    EXPECT_EQ(out[0].Value.b != 0, hasAttach != 0);
  }
}

// The members of an opened message as one line each: "type|name" per recipient, then
// "attachment|name|bytes" per attachment, its data read as opening it reads it.
std::string MembersAndData(IMessage* message) {
  std::string lines;
  for (const RecipientLine& r : RecipientsOf(message)) lines += r.typeName + "|" + r.name + "\n";
  IMAPITable* table = nullptr;
  EXPECT_EQ(message->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
  if (table == nullptr) return lines;
  SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  table->Release();
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    lines += "attachment|";
    if (values[1].ulPropTag == PR_ATTACH_LONG_FILENAME_W) lines += vnp::Utf16ToUtf8(values[1].Value.lpszW);
    IAttach* attach = nullptr;
    IStream* data = nullptr;
    if (values[0].ulPropTag == PR_ATTACH_NUM &&
        message->OpenAttach(static_cast<ULONG>(values[0].Value.l), nullptr, 0, &attach) == S_OK &&
        attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data)) == S_OK)
      lines += "|" + ReadStreamToEnd(data);
    if (data) data->Release();
    if (attach) attach->Release();
    lines += "\n";
  }
  FreeProws(rows);
  return lines;
}

// A reading opens the file once: the body, the members and the attachments' data all come
// from the file as the first value read found it, though the file changes in the cache
// meanwhile, for a message file and for an Internet mail alike (the conversion of a large
// mail is the reading's cost).
TEST_F(ContentMessageTest, OneReadingOpensTheFileOnce) {
  constexpr const char16_t* kInternetMail = u"Document-192";  // IPM.Note.VNMsgOnIMail, an ".eml" file
  const auto itemFile = [](const char16_t* handle, const char16_t* extension) {
    WCHAR path[kPathChars] = {};
    EXPECT_EQ(MakeItemFilePath(handle, extension, path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
    vnp::HostPath file;
    EXPECT_EQ(vnp::ResolveHostPath(path, &file, kPathChars), 0u);
    return file.path;
  };
  FileContent first;
  first.body = u"First version";
  first.members = 2;
  first.memberBytes = true;
  FileContent second;
  second.body = u"Second version";
  second.members = 4;
  const struct {
    const char* what;
    const char16_t* handle;
    std::function<void()> change;  // the file in the cache made another mail
    std::string body, members;
  } cases[] = {
      {"message file", kStoredMail, [&] { WriteContentFile(second); }, "First version",
       "to|m000\ncc|m001\nattachment|m000.bin|" + MemberBytes(0) + "\nattachment|m001.bin|" + MemberBytes(1) + "\n"},
      {"Internet mail", kInternetMail,
       [&] {
         std::ofstream(itemFile(kInternetMail, u".eml"), std::ios::binary | std::ios::trunc)
             << "From: a@halvik.example\r\nTo: Other <other@halvik.example>\r\nSubject: Other\r\n\r\nSecond version\r\n";
       },
       "Dear Ms Nu\xC3\xB1" "ez-\xC3\x98stergaard,",
       "to|Marta Nu\xC3\xB1" "ez-\xC3\x98stergaard\ncc|Jonas Berg\nattachment|Invoice 2024-03.txt|Invoice 2024-03\r\n"
       "Window cleaning, three floors: EUR 480.00\r\nTotal due by 30 April 2024: EUR 480.00\r\n\n"},
  };
  WriteContentFile(first);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRef stored{LoadMessage(ServerFolder(kContracts), c.handle)};
    ASSERT_NE(stored.p, nullptr);
    IMessage* message = static_cast<IMessage*>(stored.p);
    SPropValue* body = Get(message, PR_BODY_W);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->ulPropTag, ULONG{PR_BODY_W});
    EXPECT_EQ(vnp::Utf16ToUtf8(body->Value.lpszW).substr(0, c.body.size()), c.body);
    MAPIFreeBuffer(body);
    c.change();
    EXPECT_EQ(MembersAndData(message), c.members);
  }
}

// A message file opened in memory answers as the file does, and fails as opening the file
// fails: a missing file is not found, an empty one or one that is no compound file is told
// apart (a native rendition that is no message file is forgotten by that answer).
TEST_F(ContentMessageTest, AMessageFileOpensInMemoryAsFromTheFile) {
  FileContent content;
  content.body = u"Kind regards";
  WriteContentFile(content);
  const std::string file = ContentFileHostPath();
  WCHAR path[kPathChars] = {};
  ASSERT_EQ(MakeItemFilePath(kStoredMail, u".msg", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
  MAPIMsgSession session;
  ASSERT_EQ(session.Open(nullptr), S_OK);
  IMessage* message = nullptr;
  ASSERT_EQ(OpenMessageFileInMemory(session, path, &message), S_OK);
  ASSERT_NE(message, nullptr);
  SPropValue* subject = Get(message, PR_SUBJECT_W);
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(std::u16string(subject->Value.lpszW), u"RE: Window cleaning offer");
  MAPIFreeBuffer(subject);
  message->Release();
  const struct {
    const char* what;
    const char* bytes;  // null: no file
    HRESULT expected;
  } failures[] = {{"missing", nullptr, STG_E_FILENOTFOUND},
                  {"empty", "", STG_E_FILEALREADYEXISTS},
                  {"no compound file", "From: a@halvik.example\r\n\r\nplain text\r\n", STG_E_FILEALREADYEXISTS}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    std::remove(file.c_str());
    if (f.bytes) std::ofstream(file, std::ios::binary) << f.bytes;
    message = nullptr;
    EXPECT_EQ(OpenMessageFileInMemory(session, path, &message), f.expected);
    EXPECT_EQ(message, nullptr);
  }
  session.Close();
}

// The file's recipients and attachments are read to the end of their tables, in order, BCC
// recipients among them: a file is not cut at a batch of rows.
TEST_F(ContentMessageTest, EveryRecipientAndAttachmentOfTheFileIsShownInOrder) {
  constexpr int kMembers = 300;
  FileContent content;
  content.body = u"Kind regards";
  content.members = kMembers;
  WriteContentFile(content);
  MessageRef stored{LoadStoredMail()};
  ASSERT_NE(stored.p, nullptr);
  IMessage* message = static_cast<IMessage*>(stored.p);
  const struct {
    const char* what;
    HRESULT (STDMETHODCALLTYPE IMessage::*table)(ULONG, LPMAPITABLE*);
    ULONG nameTag;
    bool typed;
  } lists[] = {{"recipients", &IMessage::GetRecipientTable, PR_DISPLAY_NAME_W, true},
               {"attachments", &IMessage::GetAttachmentTable, PR_ATTACH_LONG_FILENAME_W, false}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.what);
    IMAPITable* table = nullptr;
    ASSERT_EQ((message->*list.table)(MAPI_UNICODE, &table), S_OK);
    SizedSPropTagArray(2, columns) = {2, {list.nameTag, PR_RECIPIENT_TYPE}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    table->Release();
    ASSERT_EQ(rows->cRows, static_cast<ULONG>(kMembers));
    for (int i = 0; i < kMembers; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      ASSERT_EQ(values[0].ulPropTag, list.nameTag) << i;
      EXPECT_EQ(std::u16string(values[0].Value.lpszW), MemberName(i));
      if (list.typed) {
        EXPECT_EQ(values[1].Value.l, MemberType(i)) << i;
      }
    }
    FreeProws(rows);
  }
}

// An attachment's 8-bit name is read in the file's Internet code page, else its message code
// page; without either, or with one no converter knows, in the ANSI code page (never lost).
TEST_F(ContentMessageTest, AnAttachmentsAnsiNameIsReadInTheFilesCodePage) {
  const std::string cyrillic = "\xCF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5.txt";  // "Приложение.txt" in 1251
  const std::u16string asCyrillic = u"Приложение.txt";
  const std::u16string asWestern = u"Ïðèëîæåíèå.txt";  // the same bytes in the ANSI code page
  const struct {
    const char* name;
    LONG internetCodePage;
    LONG messageCodePage;
    std::u16string shown;
  } cases[] = {
      {"message code page only", 0, 1251, asCyrillic},
      {"Internet code page before message code page", 1251, 1252, asCyrillic},
      {"neither", 0, 0, asWestern},
      {"a code page nothing converts", 99999, 0, asWestern},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileContent content;
    content.body = u"Kind regards";
    content.codePage = c.internetCodePage;
    content.messageCodePage = c.messageCodePage;
    content.ansiAttachment = cyrillic;
    WriteContentFile(content);
    MessageRef stored{LoadStoredMail()};
    ASSERT_NE(stored.p, nullptr);
    IMAPITable* table = nullptr;
    ASSERT_EQ(static_cast<IMessage*>(stored.p)->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_LONG_FILENAME_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    table->Release();
    ASSERT_EQ(rows->cRows, 1u);
    const SPropValue& value = rows->aRow[0].lpProps[0];
    EXPECT_EQ(value.ulPropTag, ULONG{PR_ATTACH_LONG_FILENAME_W});
    if (value.ulPropTag == PR_ATTACH_LONG_FILENAME_W) {
      EXPECT_EQ(std::u16string(value.Value.lpszW), c.shown);
    }
    FreeProws(rows);
  }
}

// The outside reader's view of a message file: one line per recipient ("type|name|address")
// and per attachment ("attachment|long file name"), 8-bit texts read in the code page given.
constexpr const char* kMembersScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const reader = new MsgReader(fs.readFileSync(process.argv[3]));
reader.parserConfig = {ansiEncoding: process.argv[4]};
const data = reader.getFileData();
for (const r of data.recipients || []) console.log([r.recipType, r.name, r.email].join('|'));
for (const a of data.attachments || []) console.log('attachment|' + a.fileName);
)JS";

// The stored mail file's recipients and attachment names as the message shows them are what
// an outside .msg reader reads in the file: every type, names that break UTF-7 ("C++",
// "a+b"), an 8-bit name in the file's code page.
TEST_F(ContentMessageTest, TheFilesMembersAreWhatAnOutsideReaderReads) {
  const std::string package = vntest::NodeModules() + "/@kenjiuno/msgreader/package.json";
  VN_REQUIRE_OUTSIDE_READER(!vntest::NodeModules().empty() && access(package.c_str(), R_OK) == 0 &&
                                access("/usr/bin/node", X_OK) == 0,
                            "npm @kenjiuno/msgreader is not installed");
  FileContent content;
  content.body = u"Kind regards";
  content.codePage = 1251;
  content.members = 3;  // a TO, a CC and a BCC recipient
  content.ansiAttachment = "\xCF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5.txt";  // "Приложение.txt" in 1251
  content.files = {{u"C++.txt", nullptr}, {u"a+b.pdf", nullptr}};
  WriteContentFile(content);
  const std::string file = ContentFileHostPath();

  MessageRef stored{LoadStoredMail()};
  ASSERT_NE(stored.p, nullptr);
  IMessage* message = static_cast<IMessage*>(stored.p);
  std::string ours;
  for (const RecipientLine& r : RecipientsOf(message)) ours += r.typeName + "|" + r.name + "|" + r.address + "\n";
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
  SizedSPropTagArray(1, attachmentColumns) = {1, {PR_ATTACH_LONG_FILENAME_W}};
  rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&attachmentColumns), nullptr, nullptr, 0, &rows),
            S_OK);
  table->Release();
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue& name = rows->aRow[i].lpProps[0];
    ours += "attachment|" + (name.ulPropTag == PR_ATTACH_LONG_FILENAME_W ? vnp::Utf16ToUtf8(name.Value.lpszW) : "?") + "\n";
  }
  FreeProws(rows);

  ScratchFolder scratch("vnmembers");
  const std::string script = scratch.hostPath("members.js");
  std::ofstream(script) << kMembersScript;
  const CommandOutcome theirs =
      RunCommand("/usr/bin/node " + ShellQuoted(script) + " " + ShellQuoted(vntest::NodeModules()) + " " +
                     ShellQuoted(file) + " windows-1251",
                 scratch.hostPath("errors.txt"));
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(ours, theirs.out);
  // Both saw the whole file: three recipients and six attachments (one per recipient, the
  // 8-bit one, two more).
  EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 9);
}

// A .msg file's recipients and attachments as msgreader reads them, in the file's order: one
// line per recipient ("type|name|address") and per attachment ("attachment|name|size|bytes in
// hexadecimal").
constexpr const char* kMemberBytesScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const reader = new MsgReader(fs.readFileSync(process.argv[3]));
const data = reader.getFileData();
for (const r of data.recipients || []) console.log([r.recipType, r.name, r.email].join('|'));
for (const a of data.attachments || []) {
  const content = Buffer.from(reader.getAttachment(a).content);
  console.log(['attachment', a.fileName, content.length, content.toString('hex')].join('|'));
}
)JS";

// The To and Cc addresses of the mail msgconvert makes of a .msg file, and its attachments'
// names and bytes, as Python's email package reads them, one line each.
constexpr const char* kConvertedMailScript = R"PY(
import sys, email, email.policy, email.utils
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.compat32)
for h in ('to', 'cc', 'bcc'):
    for name, address in email.utils.getaddresses(m.get_all(h, [])):
        print(h + '|' + address)
for part in m.walk():
    if part.get_filename():
        print('attachment|' + part.get_filename() + '|' + part.get_payload(decode=True).hex())
)PY";

// A stored mail file of 300 recipients (every third a BCC) and 300 attachments opens with all of
// them in the file's order, each attachment with its name, size and bytes, as msgreader reads
// the file; msgconvert's mail of the file has the To and Cc recipients and every attachment; a
// reply goes to the sender alone, with none of the Cc or BCC recipients.
TEST_F(ContentMessageTest, ThreeHundredMembersOpenInOrderAsOutsideReadersReadTheFile) {
  constexpr int kMembers = 300;
  const std::string package = vntest::NodeModules() + "/@kenjiuno/msgreader/package.json";
  VN_REQUIRE_OUTSIDE_READER(!vntest::NodeModules().empty() && access(package.c_str(), R_OK) == 0 &&
                                access("/usr/bin/node", X_OK) == 0 && access("/usr/bin/msgconvert", X_OK) == 0,
                            "npm @kenjiuno/msgreader or msgconvert is not installed");
  FileContent content;
  content.body = u"Kind regards";
  content.members = kMembers;
  content.memberBytes = true;
  content.sender = true;
  WriteContentFile(content);
  const std::string file = ContentFileHostPath();

  MessageRef stored{LoadStoredMail()};
  ASSERT_NE(stored.p, nullptr);
  IMessage* message = static_cast<IMessage*>(stored.p);
  std::string ours, converted;
  std::string convertedTypes[MAPI_BCC + 1];  // msgconvert writes one header per type, To first
  const std::vector<RecipientLine> recipients = RecipientsOf(message);
  ASSERT_EQ(recipients.size(), static_cast<size_t>(kMembers));
  for (const RecipientLine& r : recipients) {
    ours += r.typeName + "|" + r.name + "|" + r.address + "\n";
    if (r.type == MAPI_TO || r.type == MAPI_CC) convertedTypes[r.type] += r.typeName + "|" + r.address + "\n";
  }
  converted = convertedTypes[MAPI_TO] + convertedTypes[MAPI_CC];
  IMAPITable* table = nullptr;
  ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
  SizedSPropTagArray(2, attachmentColumns) = {2, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&attachmentColumns), nullptr, nullptr, 0, &rows),
            S_OK);
  table->Release();
  ASSERT_EQ(rows->cRows, static_cast<ULONG>(kMembers));
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    const std::string name = values[1].ulPropTag == PR_ATTACH_LONG_FILENAME_W ? vnp::Utf16ToUtf8(values[1].Value.lpszW) : "?";
    IAttach* attach = nullptr;
    ASSERT_EQ(message->OpenAttach(static_cast<ULONG>(values[0].Value.l), nullptr, 0, &attach), S_OK);
    LPSPropValue data = nullptr;
    std::string bytes;
    if (HrGetOneProp(attach, PR_ATTACH_DATA_BIN, &data) == S_OK)
      bytes.assign(reinterpret_cast<const char*>(data->Value.bin.lpb), data->Value.bin.cb);
    MAPIFreeBuffer(data);
    attach->Release();
    EXPECT_EQ(bytes, MemberBytes(static_cast<int>(i))) << name;
    ours += "attachment|" + name + "|" + std::to_string(bytes.size()) + "|" + LowerHex(bytes) + "\n";
    converted += "attachment|" + name + "|" + LowerHex(bytes) + "\n";
  }
  FreeProws(rows);

  ScratchFolder scratch("vnmembers");
  const std::string script = scratch.hostPath("members.js");
  std::ofstream(script) << kMemberBytesScript;
  const CommandOutcome theirs = RunCommand("/usr/bin/node " + ShellQuoted(script) + " " +
                                               ShellQuoted(vntest::NodeModules()) + " " + ShellQuoted(file),
                                           scratch.hostPath("errors.txt"));
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_TRUE(ours == theirs.out) << "ours:\n" << ours.substr(0, 1500) << "\nmsgreader:\n" << theirs.out.substr(0, 1500);
  const std::string eml = scratch.hostPath("converted.eml");
  const CommandOutcome conversion =
      RunCommand("/usr/bin/msgconvert --outfile " + ShellQuoted(eml) + " " + ShellQuoted(file),
                 scratch.hostPath("msgconvert-errors.txt"));
  ASSERT_EQ(conversion.status, 0) << conversion.err;
  const std::string pythonScript = scratch.hostPath("converted.py");
  std::ofstream(pythonScript) << kConvertedMailScript;
  const CommandOutcome read = RunCommand("/usr/bin/python3 " + ShellQuoted(pythonScript) + " " + ShellQuoted(eml),
                                         scratch.hostPath("python-errors.txt"));
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(converted == read.out) << "ours:\n" << converted.substr(0, 1500) << "\nmsgconvert:\n" << read.out.substr(0, 1500);

  // A reply to the mail goes to its sender alone.
  LPSPropValue names = nullptr;
  ASSERT_EQ(HrGetOneProp(message, PR_REPLY_RECIPIENT_NAMES_W, &names), S_OK);
  EXPECT_EQ(std::u16string(names->Value.lpszW), kSenderName);
  MAPIFreeBuffer(names);
}

// The images the HTML body refers to are linked to the file's attachments when the body is
// loaded: placeholders and web images that name an attachment become "cid:" references in the
// RTF Outlook reads, and a body whose RTF cannot be rewritten gives its content ids to the
// attachments it names by file name, else by place among the pictures. Every attachment the
// body does not refer to keeps having no content id.
TEST_F(ContentMessageTest, TheBodysImagesAreLinkedToTheFilesAttachments) {
  const std::vector<std::pair<const char16_t*, const char16_t*>> files = {
      {u"notes.txt", u"text/plain"}, {u"site.png", u"image/png"}, {u"logo.gif", u"image/gif"}};
  const struct {
    const char* name;
    std::string html;
    std::vector<std::pair<const char16_t*, const char16_t*>> files;
    std::vector<std::string> rtfHolds;     // texts the RTF Outlook reads carries
    std::vector<std::string> contentIds;   // per attachment, in order ("" for none)
  } cases[] = {
      {"placeholder and web image relinked",
       "<html><body><p>Site</p>&lt;&lt;...&gt;&gt;<p>Logo <img src=\"http://www.halvik.example/i/logo.gif\"></p>"
       "</body></html>",
       files,
       {"<img src=\"cid:VNINLN01\">", "src=\"cid:http___www.halvik.example_i_logo.gif\""},
       {"", "VNINLN01", "http___www.halvik.example_i_logo.gif"}},
      {"content ids by file name, then by place among the pictures",
       "<html><body><img src=\"cid:chart-part\"><img src=\"cid:logo.gif@01DA5E3C.5B1E2F40\"></body></html>",
       files,
       {"cid:chart-part", "cid:logo.gif@01DA5E3C.5B1E2F40"},
       {"", "chart-part", "logo.gif@01DA5E3C.5B1E2F40"}},
      {"no image references", "<html><body><p>Kind regards</p></body></html>", files, {"Kind regards"}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileContent content = WithBodies(PR_HTML, c.html, kCodePageUtf8, nullptr);
    content.files = c.files;
    WriteContentFile(content);
    MessageRef stored{LoadStoredMail()};
    ASSERT_NE(stored.p, nullptr);
    IMessage* message = static_cast<IMessage*>(stored.p);
    SPropValue* rtf = Get(message, PR_RTF_COMPRESSED);
    const std::string text = RtfTextOf(rtf);
    MAPIFreeBuffer(rtf);
    for (const std::string& held : c.rtfHolds) EXPECT_NE(text.find(held), std::string::npos) << held << "\n" << text;
    EXPECT_EQ(text.find("&lt;&lt;...&gt;&gt;"), std::string::npos) << "no placeholder is left";
    IMAPITable* table = nullptr;
    ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, &table), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    table->Release();
    ASSERT_EQ(rows->cRows, c.contentIds.size());
    for (ULONG i = 0; i < rows->cRows; ++i) {
      IAttach* attach = nullptr;
      ASSERT_EQ(message->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr, 0, &attach), S_OK);
      LPSPropValue id = nullptr;
      std::string shown;
      if (HrGetOneProp(attach, PR_ATTACH_CONTENT_ID_W, &id) == S_OK) shown = vnp::Utf16ToUtf8(id->Value.lpszW);
      MAPIFreeBuffer(id);
      attach->Release();
      EXPECT_EQ(shown, c.contentIds[i]) << "attachment " << i;
    }
    FreeProws(rows);
  }
}

}  // namespace
}  // namespace vntest
