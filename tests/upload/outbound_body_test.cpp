// A new mail's body as the content of its server item: the source Outlook's bodies are taken
// in (RTF, then HTML as binary, wide and 8-bit, then plain text), the HTML taken out of RTF
// re-encoded as UTF-8, the content type that names what was stored, the empty-body page, and
// the marks that stand for OLE objects drawn in the RTF.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/messages/commit_fixture.h"
#include "tests/upload/body_sources.h"
#include "support/utf8_text.h"
#include "support/support_core.h"
#include "tests/support/support_machine_fixture.h"
#include "upload/extracted_body_dumps.h"
#include "upload/outbound_body.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// HTML in RTF as Outlook writes it, in code page 1251: "аб" as \'e0\'e1.
constexpr std::string_view kCyrillicHtmlRtf =
    "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
    "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}\\htmlrtf {\\htmlrtf0 \\'e0\\'e1\\htmlrtf }\\htmlrtf0 "
    "{\\*\\htmltag35 </body>}{\\*\\htmltag27 </html>}}";
constexpr std::string_view kCyrillicHtmlUtf8 = "<html><body>\xD0\xB0\xD0\xB1</body></html>";

struct BodyCase {
  const char* name;
  std::vector<BodySource> sources;
  std::string contentType;
  std::string content;
};

class OutboundBodyTest : public CommitTest {
 protected:
  const vnclient::sim::StoreRecord* SaveMail(const std::vector<BodySource>& sources) {
    MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Body")};
    IMessage* message = mail.p;
    EXPECT_EQ(WriteBodySources(message, sources), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    stores_ = Stores();
    for (const auto& record : stores_)
      if (record.call.rfind("Create", 0) == 0 && record.call != "CreateChild") return &record;
    return nullptr;
  }

  std::vector<vnclient::sim::StoreRecord> stores_;
};

TEST_F(OutboundBodyTest, TheFirstBodyInOutlooksOrderIsTheItemsContentUnderItsType) {
  constexpr ULONG kHtmlBinary = PROP_TAG(PT_BINARY, 0x1013);
  constexpr ULONG kHtmlWide = PROP_TAG(PT_UNICODE, 0x1013);
  constexpr ULONG kHtmlAnsi = PROP_TAG(PT_STRING8, 0x1013);
  const BodyCase cases[] = {
      {"RTF with HTML in code page 1251", {{PR_RTF_COMPRESSED, kCyrillicHtmlRtf}},
       "text/html; charset=UTF-8", std::string(kCyrillicHtmlUtf8)},
      {"RTF before HTML", {{kHtmlBinary, "<p>html</p>"}, {PR_RTF_COMPRESSED, kCyrillicHtmlRtf}},
       "text/html; charset=UTF-8", std::string(kCyrillicHtmlUtf8)},
      {"binary HTML only", {{kHtmlBinary, "<p>binary</p>"}}, "text/html", "<p>binary</p>"},
      {"binary HTML before the plain body", {{kHtmlBinary, "<p>binary</p>"}, {PR_BODY_A, "plain"}},
       "text/html", "<p>binary</p>"},
      {"wide HTML", {{kHtmlWide, "<p>wide</p>"}}, "text/html; charset=UTF-8", "<p>wide</p>"},
      // The store keeps 8-bit texts as Unicode: read back wide, they are stored as UTF-8.
      {"8-bit HTML", {{kHtmlAnsi, "<p>ans\xE9</p>"}}, "text/html; charset=UTF-8", "<p>ans\xC3\xA9</p>"},
      {"wide plain body", {{PR_BODY_W, "plain \xE9"}}, "text/plain; charset=UTF-8", "plain \xC3\xA9"},
      {"RTF whose HTML is empty", {{PR_RTF_COMPRESSED, "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag19 }}"}},
       "text/plain", "(No message)"},
      {"no body at all", {}, "text/html", std::string(kEmptyMailHtml)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    vnclient::sim::ClearStoreRecords();
    const auto* created = SaveMail(test.sources);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->contentType, test.contentType);
    EXPECT_TRUE(created->contentSent);
    EXPECT_EQ(created->content, test.content);
  }
}

TEST_F(OutboundBodyTest, PrepareTakesTheBodiesInOutlooksOrder) {
  struct PrepareCase {
    const char* name;
    std::vector<BodySource> sources;
    HRESULT prepared;
    std::string body;
  };
  const PrepareCase cases[] = {
      {"empty wide HTML is no HTML", {{PROP_TAG(PT_UNICODE, 0x1013), ""}, {PR_BODY_A, "plain"}},
       S_OK, "plain"},
      {"empty binary HTML is no HTML", {{PROP_TAG(PT_BINARY, 0x1013), ""}, {PR_BODY_A, "plain"}}, S_OK, "plain"},
      {"nothing", {}, MAPI_E_NOT_FOUND, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Body")};
    IMessage* message = mail.p;
    for (const auto& source : test.sources) ASSERT_EQ(WriteBytes(message, source.tag, source.text), S_OK);
    MessageBodyExtractor extractor;
    EXPECT_EQ(extractor.Prepare(message, 0, 0), test.prepared);
    EXPECT_EQ(extractor.Content(), test.body);
  }
}

TEST_F(OutboundBodyTest, ObjectPlaceholdersOfTheRtfBecomeNumberedMarks) {
  MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Objects")};
  IMessage* message = mail.p;
  ASSERT_EQ(WriteRtf(message, "{\\rtf1\\ansi a{\\objattph  }b{\\objattph  }c\\objattph}"), S_OK);
  MessageBodyExtractor extractor;
  ASSERT_EQ(extractor.Prepare(message, 3, 0), S_OK);
  EXPECT_EQ(extractor.ObjectPlaceholders(), 3u);
  EXPECT_EQ(extractor.Rtf(),
            "{\\rtf1\\ansi a{__VNClientInlineAttach(0)  }b{__VNClientInlineAttach(1)  }c__VNClientInlineAttach(2)}");
  // Without object attachments the RTF is left as it is.
  MessageBodyExtractor plain;
  ASSERT_EQ(plain.Prepare(message, 0, 0), S_OK);
  EXPECT_EQ(plain.ObjectPlaceholders(), 0u);
  EXPECT_NE(plain.Rtf().find("{\\objattph  }"), std::string::npos);
}

// An attachment of the mail with its data, file name and MIME type.
void AddAttachment(IMessage* message, const std::u16string& name, const std::u16string& mimeType,
                   std::string_view data) {
  ULONG number = 0;
  LPATTACH attach = nullptr;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  SPropValue values[4] = {};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_BY_VALUE;
  values[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(name.c_str());
  values[2].ulPropTag = PR_ATTACH_MIME_TAG_W;
  values[2].Value.lpszW = const_cast<WCHAR*>(mimeType.c_str());
  std::string bytes(data);
  values[3].ulPropTag = PR_ATTACH_DATA_BIN;
  values[3].Value.bin.cb = static_cast<ULONG>(bytes.size());
  values[3].Value.bin.lpb = reinterpret_cast<BYTE*>(bytes.data());
  ASSERT_EQ(attach->SetProps(4, values, nullptr), S_OK);
  ASSERT_EQ(attach->SaveChanges(0), S_OK);
  attach->Release();
}

// A mail whose HTML (in its RTF) shows an attached image by content id: the stored body refers
// to the uploaded child instead, the old tag kept for the way back, and only that child is
// tagged with the content id.
TEST_F(OutboundBodyTest, ACidImageOfTheHtmlBecomesAReferenceToItsUploadedChild) {
  MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Logo")};
  IMessage* message = mail.p;
  ASSERT_EQ(WriteRtf(message,
                     "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}"
                     "{\\*\\htmltag84 <img src=\"cid:image001.png@01D0\" alt=\"Logo\">}"
                     "{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 after the logo, a few words\\htmlrtf }\\htmlrtf0 "
                     "{\\*\\htmltag72 </p>}{\\*\\htmltag35 </body>}{\\*\\htmltag27 </html>}}"),
            S_OK);
  AddAttachment(message, u"report.pdf", u"application/pdf", "%PDF-1.4");
  AddAttachment(message, u"image001.png", u"image/png", "\x89PNG\r\n");
  ASSERT_EQ(message->SaveChanges(0), S_OK);
  const auto stores = Stores();
  const vnclient::sim::StoreRecord* created = nullptr;
  std::vector<const vnclient::sim::StoreRecord*> children;
  for (const auto& record : stores) {
    if (record.call.rfind("Create", 0) != 0 || record.call == "CreateChild") continue;
    if (record.classCode == kTypeMailMessage) created = &record;
    else children.push_back(&record);
  }
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(children.size(), 2u);
  const vnclient::sim::StoreRecord* image = nullptr;
  for (const auto* child : children) {
    const auto cid = child->properties.find("PrCid");
    if (cid == child->properties.end()) continue;
    EXPECT_EQ(image, nullptr) << "a second child tagged";
    image = child;
    EXPECT_EQ(cid->second, "image001.png@01D0");
  }
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->title.find("image001.png"), std::string::npos) << image->title << "/" << image->fileName;
  EXPECT_EQ(created->properties.count("PrSmartNoAttach"), 1u);
  EXPECT_EQ(created->contentType, "text/html; charset=UTF-8");
  const std::string expected = "<!--VNORIGIMG src=\"cid:image001.png@01D0\" alt=\"Logo\"-->"
                               "<IMG NAME=\"VNAttach_1\" SRC=\"?attachment=" + image->title + "\" ALT=\"Logo\">";
  EXPECT_NE(created->content.find(expected), std::string::npos) << created->content;
}

// A post's body as its item's body text: UTF-8 read as UTF-8 (not in the system code page), a
// plain text kept as escaped preformatted text; no body: nothing stored.
TEST_F(OutboundBodyTest, APostsBodyBecomesItsBodyTextDecodedAsItWasWritten) {
  constexpr ULONG kHtmlWide = PROP_TAG(PT_UNICODE, 0x1013);
  struct PostCase {
    const char* name;
    std::vector<BodySource> sources;
    HRESULT stored;
    std::u16string text;
  } cases[] = {
      {"wide HTML", {{kHtmlWide, "<p>caf\xE9</p>"}}, S_OK, u"<p>caf\u00E9</p>"},
      {"plain text with markup", {{PR_BODY_W, "a<b> & \"\xE9\""}}, S_OK, u"<SPAN STYLE=\"white-space:pre-wrap\">a&lt;b&gt; &amp; &quot;\u00E9&quot;</SPAN>"},
      {"no body", {}, MAPI_E_NOT_FOUND, u""},
  };
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRef post{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Post", u"Post")};
    IMessage* message = post.p;
    for (const auto& source : c.sources) ASSERT_EQ(WriteBytes(message, source.tag, source.text), S_OK);
    IItemObj* item = OpenItem(u"Document-100");
    ASSERT_NE(item, nullptr);
    HeldRef<IItemObj> held(item);
    MessageBodyExtractor extractor;
    const HRESULT prepared = extractor.Prepare(message, 0, 0);
    if (prepared == S_OK) {
      EXPECT_EQ(extractor.StorePostBody(item), c.stored);
    } else {
      EXPECT_EQ(prepared, c.stored);
      continue;
    }
    BSTR type = nullptr;
    ASSERT_EQ(item->GetContentType(&type), S_OK);
    EXPECT_EQ(std::u16string(type ? type : u""), u"text/html; charset=UTF-8");
    SysFreeString(type);
    // What the item holds as its body text, as an update sends it.
    vnclient::sim::ClearStoreRecords();
    LONG status = 0;
    ASSERT_EQ(item->Update(&status), S_OK);
    const auto stores = Stores();
    ASSERT_FALSE(stores.empty());
    WideTextUtf8 expected(c.text.c_str());
    ASSERT_NE(expected.GetUtf8(), nullptr);
    EXPECT_EQ(stores.back().body, expected.GetUtf8());
  }
}

// An event's RTF body prepared with its attachments goes up with them: the item is marked
// for the client's preprocessor, which joins body and attachments on the server, and carries
// the body as its content too; without attachments only the body text is stored.
TEST_F(OutboundBodyTest, AnRtfBodyWithAttachmentsIsStoredForThePreprocessor) {
  constexpr ULONG kPreparedWithRtfBody = 0x11000000;
  struct Case {
    const char* what;
    ULONG objects;
    ULONG others;
    bool withAttachments;
  } cases[] = {
      {"no attachments", 0, 0, false},
      {"a drawn OLE object", 1, 0, true},
      {"an attached file", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRef event{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Appointment", u"Review")};
    IMessage* message = event.p;
    ASSERT_EQ(WriteRtf(message, "{\\rtf1\\ansi\\ansicpg1252 Agenda: figures\\par}"), S_OK);
    IItemObj* item = OpenItem(u"Document-100");
    ASSERT_NE(item, nullptr);
    HeldRef<IItemObj> held(item);
    MessageBodyExtractor extractor;
    ASSERT_EQ(extractor.Prepare(message, c.objects, c.others), S_OK);
    ASSERT_EQ(extractor.StorePostBody(item), S_OK);
    ULONG options = 0;
    VARIANT all;
    VariantInit(&all);
    ASSERT_EQ(item->GetOptions(all, &options), S_OK);
    EXPECT_EQ(options & kPreparedWithRtfBody, c.withAttachments ? kPreparedWithRtfBody : 0u);
    OwnedBstr progIdName(u"VNClient VnTaskPreprocessorProgID");
    OwnedVariant progId;
    const HRESULT read = item->GetProperty(progIdName.Get(), vnclient::kKindText, progId.Out());
    if (c.withAttachments) {
      ASSERT_EQ(read, S_OK);
      EXPECT_EQ(std::u16string(V_BSTR(&progId.Get())), u"VnMailMsgLib.VnMailPreprocessor");
    } else {
      EXPECT_EQ(read, S_FALSE);
    }
    // The content travels with the next store only when it was handed over.
    vnclient::sim::ClearStoreRecords();
    LONG status = 0;
    ASSERT_EQ(item->CreateWithContent(&status), S_OK);
    const auto stores = Stores();
    ASSERT_FALSE(stores.empty());
    EXPECT_EQ(stores.back().contentSent, c.withAttachments);
    EXPECT_NE(stores.back().body.find("Agenda: figures"), std::string::npos) << stores.back().body;
  }
}

// The diagnosis copies of the files the body dumps leave in the user's temporary folder.
std::u16string BodyDumpFolder() {
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::u16string(temp) + kBodyDumpFolder + u"\\";
}

std::vector<std::u16string> BodyDumps() {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found{};
  HANDLE walk = FindFirstFileW((BodyDumpFolder() + u"DMP*").c_str(), &found);
  if (walk == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileW(walk, &found));
  FindClose(walk);
  return names;
}

void DeleteBodyDumps() {
  for (const std::u16string& name : BodyDumps()) DeleteFileW((BodyDumpFolder() + name).c_str());
}

std::string FileBytes(const std::u16string& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

bool EndsWith(const std::u16string& text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A mail's body is mail in clear: copies of it reach the disk only when the diagnostic
// setting asks, and then as the RTF and the HTML taken from it, recorded for the clean-up.
TEST_F(OutboundBodyTest, ABodyIsCopiedToDiskOnlyWhenTheDiagnosticSettingAsks) {
  const std::u16string settings = kClientKey + u"\\VNCMS\\Settings";
  struct Case {
    const char* what;
    DWORD options;
    std::vector<std::u16string> tails;  // the copies' names end so
  } cases[] = {
      {"no setting", 0, {}},
      {"the body once its images were rewritten", kExtractDumpRewritten, {u"_2P_Quarterly.htm"}},
      {"the extracted body", kExtractDumpBodies, {u"_MS_Quarterly.htm", u"_MS_Quarterly.rtf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteBodyDumps();
    if (c.options) {
      SetDwordValue(HKEY_CURRENT_USER, settings, kHtmlExtractOptions, c.options);
    } else {
      DeleteValue(settings, kHtmlExtractOptions);
    }
    MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Quarterly")};
    IMessage* message = mail.p;
    ASSERT_EQ(WriteRtf(message, kCyrillicHtmlRtf), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    std::vector<std::u16string> dumps = BodyDumps();
    std::sort(dumps.begin(), dumps.end());
    ASSERT_EQ(dumps.size(), c.tails.size());
    for (size_t i = 0; i < dumps.size(); ++i) {
      EXPECT_TRUE(dumps[i].starts_with(u"DMP")) << AnsiOfWide(dumps[i]);
      EXPECT_TRUE(EndsWith(dumps[i], c.tails[i])) << AnsiOfWide(dumps[i]);
      const std::u16string path = BodyDumpFolder() + dumps[i];
      EXPECT_EQ(GetSupportCore().Contains(path.c_str()), S_OK) << "recorded for the clean-up";
      const std::string bytes = FileBytes(path);
      if (EndsWith(dumps[i], u".htm")) {
        EXPECT_EQ(bytes, kCyrillicHtmlUtf8);
      } else {
        EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u) << bytes;
      }
    }
  }
  DeleteValue(settings, kHtmlExtractOptions);
  DeleteBodyDumps();
}

// Copies never leave their folder nor take another's place, whatever the message is called.
TEST_F(OutboundBodyTest, BodyCopiesStayInTheirFolderUnderNamesOfTheirOwn) {
  DeleteBodyDumps();
  const std::string html = "<p>x</p>";
  std::vector<std::u16string> written;
  const char16_t* names[] = {u"..\\..\\outside", u"a/b:c*?", u"", u"same", u"same",
                             u"a name far longer than forty characters, cut to size"};
  for (const char16_t* name : names) ASSERT_EQ(DumpExtractedBody(name, nullptr, &html, &written), S_OK);
  ASSERT_EQ(written.size(), std::size(names));
  std::vector<std::u16string> sorted = written;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two copies under one name";
  const std::u16string folder = BodyDumpFolder();
  for (const std::u16string& path : written) {
    ASSERT_TRUE(path.starts_with(folder)) << AnsiOfWide(path);
    const std::u16string name = path.substr(folder.size());
    EXPECT_EQ(name.find_first_of(u"\\/:*?"), std::u16string::npos) << AnsiOfWide(name);
    EXPECT_TRUE(name.find(u"_2P_") != std::u16string::npos) << AnsiOfWide(name);
    EXPECT_LE(name.size(), std::u16string(u"DMP00000000_2P_~F.htm").size() + 40) << AnsiOfWide(name);
    EXPECT_EQ(FileBytes(path), html);
  }
  EXPECT_NE(written[2].find(u"_ExtractedData"), std::u16string::npos) << AnsiOfWide(written[2]);
  EXPECT_EQ(BodyDumps().size(), std::size(names));
  DeleteBodyDumps();
}

// Signed or encrypted mail: without the setting that asks for the decrypted text, the body
// stored is the notice that the message travels encrypted, whatever the message holds.
TEST_F(OutboundBodyTest, AnSmimeMailIsStoredWithTheEncryptedNoticeUnlessTheSettingAsks) {
  constexpr ULONG kHtmlBinary = PROP_TAG(PT_BINARY, 0x1013);
  for (const char16_t* messageClass : {u"IPM.Note.SMIME", u"ipm.note.smime.multipartsigned"}) {
    SCOPED_TRACE(std::string(messageClass, messageClass + std::char_traits<char16_t>::length(messageClass)));
    vnclient::sim::ClearStoreRecords();
    MessageRef mail{NewMessage(ServerFolder(u"Collection-13"), messageClass, u"Sealed")};
    IMessage* message = mail.p;
    ASSERT_EQ(WriteBytes(message, kHtmlBinary, "<p>the decrypted secret</p>"), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    const auto stores = Stores();
    const vnclient::sim::StoreRecord* created = nullptr;
    for (const auto& record : stores)
      if (record.call.rfind("Create", 0) == 0 && record.classCode == kTypeMailMessage) created = &record;
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->contentType, "text/plain; charset=UTF-8");
    EXPECT_EQ(created->content,
              "[S/MIME ENCRYPTED MESSAGE IS STORED IN ATTACHMENT. USE VANTORIAL ZADAZOR AROVAV TO DECRYPT.]");
  }
}

}  // namespace
}  // namespace vntest
