/*
 * Assembles the whole page in memory from template files, then writes it to disk in one go.
 * WriteHomePage sets the order: it asks a PageBuilder for each server-level piece and passes the
 * builder to WriteShortcuts and WriteCollections for the repeated rows. These sections go through
 * PageBuilder::Next into FillHomePagePiece, so numbering, escaping and the choice of site files
 * happen in one place. The builder carries the shared state: the text so far, the template folder
 * and the running number. A failed server piece or shortcut stops the run before the output file
 * is opened; trouble with collections only shortens their list.
 */
#include "folders/home_page_writer.h"

#include <cstdio>
#include <new>

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"
#include "folders/folder_home_page_value.h"
#include "messages/pages/page_values.h"
#include "messages/pages/page_values_html.h"
#include "messages/pages/page_values_templates.h"
#include "storekit/cache/stream_on_file.h"
#include "messages/pages/summary_item_reads.h"
#include "platform/win32/kernel/files.h"
#include "support/interface_refs.h"
#include "support/narrow_strings.h"
#include "support/support_core.h"
#include "support/text_encodings.h"

namespace {

constexpr const char16_t* kHomePageSubfolder = u"Falrune\\HomePage\\";
constexpr const char16_t* kHeadPiece = u"head_template.htm";
constexpr const char16_t* kStartPiece = u"start_template.htm";
constexpr const char16_t* kShortcutPiece = u"shortcut_template.htm";
constexpr const char16_t* kNonePiece = u"none_template.htm";
constexpr const char16_t* kMidPiece = u"mid_template.htm";
constexpr const char16_t* kTopCollectionPiece = u"topcoll_template.htm";
constexpr const char16_t* kEndPiece = u"end_template.htm";
constexpr std::u16string_view kSiteImage = u"__VnSiteImage(";
constexpr std::u16string_view kSiteCommon = u"__VnSiteCommon(";
constexpr std::u16string_view kFileEnd = u")__";
constexpr std::u16string_view kScriptPath = u"/vncgi/vn.py";
constexpr size_t kMaxSiteKeyPart = 127;
constexpr size_t kDataFolderChars = 260;
// The collection option that makes the children list walkable from its start.
constexpr ULONG kCollectionWalkOption = 0x100;

std::u16string Number(ULONG value) {
  // A 32-bit value has at most 10 digits, so 16 characters hold it with its terminator. Digits are
  // ASCII and widen one for one.
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path must be
  // ruled out before that bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSiteKeyCharacter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' ||
         c == u'-';
}

// "images\<key><file>" when that file exists below the template folder, else "images\<file>".
std::u16string SiteFileReference(std::u16string_view subfolder, std::u16string_view file, const std::u16string& siteKey,
                                 const std::u16string& templateFolder) {
  // Key and file name are joined without a separator: key "srv_team" and file "logo.gif" give
  // "images\srv_teamlogo.gif". With an empty key both forms are the same, so the disk is not
  // asked.
  const std::u16string keyed = std::u16string(subfolder) + u"\\" + siteKey + std::u16string(file);
  if (!siteKey.empty() && IsFile(templateFolder + keyed)) return keyed;
  return std::u16string(subfolder) + u"\\" + std::u16string(file);
}

// The server's id, name and base URL.
struct ServerValues {
  ULONG id = 0;
  std::u16string name;
  std::u16string url;
};

// A null server gives id 0 and empty texts, so the pieces can still be filled without one.
ServerValues ReadServer(IServerObject* server) {
  ServerValues values;
  if (!server) return values;
  server->GetId(&values.id);
  values.name = ReadItemText(server, &IServerObject::GetName);
  values.url = ReadItemText(server, &IServerObject::GetUrl);
  return values;
}

HRESULT ReadPiece(const std::u16string& templateFolder, const char16_t* piece, std::string* bytes) {
  AString text;
  const std::u16string path = templateFolder + piece;
  const HRESULT read = text.ReadFile(path.c_str());
  if (FAILED(read)) return read;
  bytes->assign(text.GetTextOrEmpty(), text.GetStoredLength());
  return S_OK;
}

// The page under construction: its sections go to memory and reach the file only when all
// of it was written.
class PageBuilder {
 public:
  // Keeps a reference to the source, not a copy: the source must outlive the builder.
  PageBuilder(const HomePageSource& source, std::u16string templateFolder)
      : source_(source), templateFolder_(std::move(templateFolder)) {}

  // The piece as the next section.
  HRESULT Next(const std::string& piece, HomePageSection section) {
    // Replaces whatever number the caller put in the section. The count runs through the whole
    // page: head is 0, start 1, two shortcuts 2 and 3, mid 4, the first collection 5.
    section.sequence = sequence_++;
    return FillHomePagePiece(piece, source_, section, templateFolder_, &page_);
  }
  HRESULT ServerPiece(const char16_t* name, const ServerValues& server) {
    std::string piece;
    const HRESULT read = ReadPiece(templateFolder_, name, &piece);
    if (FAILED(read)) return read;
    // In these pieces the folder name and folder URL placeholders stand for the server's own name
    // and URL, the path is the top folder's, and the handle is empty.
    return Next(piece, {server.name, server.url, source_.folderPath, u"", 0});
  }
  HRESULT CollectionSection(const std::string& piece, IItemObj* item) {
    const std::u16string name = ReadItemText(item, &IItemObj::GetDisplayName);
    return Next(piece, {name, ReadItemText(item, &IItemObj::GetUrl), source_.folderPath + u"\\" + name,
                        ReadItemText(item, &IItemObj::GetHandle), 0});
  }
  void Append(std::string_view text) { page_.append(text); }
  const std::string& Page() const { return page_; }
  const std::u16string& TemplateFolder() const { return templateFolder_; }
  const HomePageSource& Source() const { return source_; }

 private:
  const HomePageSource& source_;
  std::u16string templateFolder_;
  std::string page_;
  ULONG sequence_ = 0;
};

// The shortcut sections, or the none piece when the server lists none (or gives no list).
HRESULT WriteShortcuts(PageBuilder& page, const ServerValues& server) {
  HeldRef<IItemCollection> shortcuts;
  LONG count = 0;
  // The order matters: the list is tested for null before its count is read. The server pointer
  // itself is not tested here, since WriteHomePage has already refused a null one.
  if (FAILED(page.Source().server->GetShortcutList(shortcuts.out())) || !shortcuts ||
      FAILED(shortcuts->GetCount(&count)) || count <= 0)
    return page.ServerPiece(kNonePiece, server);
  // Read once and filled again for each shortcut. A failure from here on fails the page, unlike
  // one in WriteCollections.
  std::string piece;
  HRESULT result = ReadPiece(page.TemplateFolder(), kShortcutPiece, &piece);
  if (FAILED(result)) return result;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  result = shortcuts->Reset(&atEnd);
  if (FAILED(result)) return result;
  // Next hands out an item and the end flag together, so an item that arrives with the flag set is
  // still written before the loop ends.
  while (atEnd == VARIANT_FALSE) {
    HeldRef<IItemObj> shortcut;
    result = shortcuts->Next(&atEnd, shortcut.out());
    if (FAILED(result)) return result;
    // Without this, a call that succeeds with no item and leaves the flag unset would loop
    // forever.
    if (!shortcut) break;
    ULONG id = 0;
    shortcut->GetObjectId(&id);
    const std::u16string name = ReadItemText(shortcut.get(), &IItemObj::GetDisplayName);
    // Shortcuts get a handle made from their object id, such as "Shortcut-42" for id 42, where
    // collections use the handle of the item itself.
    result = page.Next(piece, {name, ReadItemText(shortcut.get(), &IItemObj::GetUrl),
                               page.Source().folderPath + u"\\" + name, u"Shortcut-" + Number(id), 0});
    if (FAILED(result)) return result;
  }
  return S_OK;
}

// The collection sections: the cached ones, else those the server lists. Nothing here
// fails the page.
void WriteCollections(PageBuilder& page) {
  HomePageCollections* collections = page.Source().collections;
  std::string piece;
  if (!collections || FAILED(ReadPiece(page.TemplateFolder(), kTopCollectionPiece, &piece))) return;
  std::vector<IItemObj*> cached;
  if (FAILED(collections->ListCached(&cached))) return;
  for (IItemObj* item : cached) {
    // A null entry writes nothing but still keeps the list non-empty, so the server is not asked
    // below even when every entry is null.
    if (!item) continue;
    page.CollectionSection(piece, item);
    // Each listed item comes with a reference that this loop gives back, whether or not its
    // section could be written.
    item->Release();
  }
  if (!cached.empty()) return;
  HeldRef<IItemCollection> children;
  if (FAILED(collections->LoadFromServer(children.out())) || !children) return;
  children->SetOptions(kCollectionWalkOption);
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  children->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    HeldRef<IItemObj> child;
    if (FAILED(children->Next(&atEnd, child.out())) || !child) break;
    // Stops at the first failure and keeps the sections already appended; FillHomePagePiece adds
    // nothing to the page when it fails.
    if (FAILED(page.CollectionSection(piece, child.get()))) break;
  }
}

// The base address lets relative names such as "images\logo.gif" resolve in the template folder,
// although the page lies elsewhere. The head element stays open here: WriteHomePage closes it
// after the head piece.
std::string HeadText(const std::u16string& templateFolder) {
  return "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n<base href=\"" +
         WideToUtf8(SafeUrlAttribute(MakeFileUrl(templateFolder))) + "\">\r\n";
}

}  // namespace

std::u16string GetHomePageTemplateFolder() {
  std::u16string folder = ReadHomePageDataFolder();
  // A bare drive, "D:" or "D:\", is accepted even when its attributes cannot be read; "D:" then
  // becomes "D:\". Anything longer must be an existing directory.
  if (!folder.empty() && (IsDirectory(folder) || (folder.size() <= 3 && folder.find(u':') == 1))) {
    if (folder.back() != u'\\') folder += u'\\';
    return folder;
  }
  WCHAR data[MAX_PATH] = {0};
  GetSupportCore().GetLanguageDataFolder(data);
  folder = data;
  if (folder.size() >= kDataFolderChars) folder.resize(kDataFolderChars - 1);
  // Callers append file names directly, so the separator must be there. An empty folder gets none,
  // as it would turn the result into a path from the drive's root.
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder + kHomePageSubfolder;
}

// Host "srv:8080" with path "/team/vncgi/vn.py/x" loses the script part, leaving "/team"; the
// slash becomes '_' and the colon is dropped, giving "srv8080_team". A path of only slashes leaves
// just the host.
HRESULT MakeSiteKey(std::u16string_view url, std::u16string* key) {
  key->clear();
  const size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return E_INVALIDARG;
  std::u16string_view rest = url.substr(scheme + 3);
  const size_t slash = rest.find(u'/');
  std::u16string_view host = rest.substr(0, slash);
  std::u16string_view path = slash == std::u16string_view::npos ? std::u16string_view(u"/") : rest.substr(slash);
  // Each part is cut before the script path is looked for, so the key never exceeds 254
  // characters.
  if (host.size() > kMaxSiteKeyPart) host = host.substr(0, kMaxSiteKeyPart);
  if (path.size() > kMaxSiteKeyPart) path = path.substr(0, kMaxSiteKeyPart);
  const size_t script = path.find(kScriptPath);
  if (script != std::u16string_view::npos) path = path.substr(0, script);
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  std::u16string raw(host);
  for (char16_t c : path) raw += c == u'/' ? u'_' : c;
  for (char16_t c : raw) {
    // Unlisted characters go before the dot test, which looks at the key built so far: ".:."
    // therefore yields one dot, not two.
    if (!IsSiteKeyCharacter(c)) continue;
    // No "..": a second dot in a row is dropped.
    if (c == u'.' && !key->empty() && key->back() == u'.') continue;
    *key += c;
  }
  return S_OK;
}

// The section supplies the folder values, the source the store values, and the server is read anew
// on each call. Text is only appended to the page, after the last step that can return a failure.
HRESULT FillHomePagePiece(std::string_view piece, const HomePageSource& source, const HomePageSection& section,
                          const std::u16string& templateFolder, std::string* page) {
  const ServerValues server = ReadServer(source.server);
  std::u16string siteKey;
  // A URL without a scheme is no error here: the empty key makes site files fall back to their
  // common names.
  if (FAILED(MakeSiteKey(section.url, &siteKey))) siteKey.clear();
  const std::string utf8Name = WideToUtf8(section.name);
  size_t escapedLength = 0;
  // The first call only measures. The buffer gets one more character for the terminator, which the
  // resize below takes off again.
  UrlEscape(utf8Name.c_str(), nullptr, 0, &escapedLength);
  std::string canonicalName(escapedLength + 1, '\0');
  if (!UrlEscape(utf8Name.c_str(), canonicalName.data(), canonicalName.size(), nullptr)) return E_OUTOFMEMORY;
  canonicalName.resize(escapedLength);
  const PageValues values = {
      {u"__VnFolderUrl__", SafeUrlAttribute(section.url)},
      {u"__VnFolderPath__", HtmlEscapeText(section.folderPath)},
      {u"__VnFolderName__", HtmlEscapeText(section.name)},
      {u"__VnFolderCannonicalName__", Utf8ToWide(canonicalName)},
      {u"__VnFolderStoreId__", HtmlEscapeText(source.storeIdHex)},
      {u"__VnFolderEntryId__", HtmlEscapeText(source.entryIdHex)},
      {u"__VnFolderHandle__", HtmlEscapeText(section.handle)},
      {u"__VnServerId__", Number(server.id)},
      {u"__VnServerName__", HtmlEscapeText(server.name)},
      {u"__VnServerUrl__", SafeUrlAttribute(server.url)},
      {u"__VnSeqNum__", Number(section.sequence)},
      {u"__VnMapiProfileKey__", HtmlEscapeText(source.profileKey)},
  };
  // Returns how many characters of the line the placeholder took, or 0 when neither prefix stands
  // here. For "__VnSiteImage(logo.gif)__" the prefix is 14 long, the end mark is found at 22, and
  // 25 are consumed.
  const DynamicPlaceholder files = [&](std::u16string_view rest, std::u16string* value) -> size_t {
    for (std::u16string_view prefix : {kSiteImage, kSiteCommon}) {
      if (rest.substr(0, prefix.size()) != prefix) continue;
      const std::u16string_view subfolder = prefix == kSiteImage ? u"images" : u"common";
      const size_t end = rest.find(kFileEnd, prefix.size());
      // The end must stay on the line; without one the opening is dropped.
      const size_t lineEnd = rest.find(u'\n');
      if (end == std::u16string_view::npos || (lineEnd != std::u16string_view::npos && end > lineEnd)) {
        value->clear();
        // Only the prefix is consumed, so the text after it is still copied to the page.
        return prefix.size();
      }
      *value = HtmlEscapeText(
          SiteFileReference(subfolder, rest.substr(prefix.size(), end - prefix.size()), siteKey, templateFolder));
      return end + kFileEnd.size();
    }
    return 0;
  };
  // Line by line: a placeholder never spans two lines.
  size_t at = 0;
  while (at < piece.size()) {
    size_t end = piece.find('\n', at);
    // The newline stays with its line: "ab\ncd" is cut into "ab\n" and "cd". A last line without
    // one runs to the end of the piece, and an empty piece adds nothing.
    end = end == std::string_view::npos ? piece.size() : end + 1;
    const std::u16string line = DecodeTemplateBytes(piece.substr(at, end - at));
    page->append(WideToUtf8(FillPlaceholders(line, values, files)));
    at = end;
  }
  return S_OK;
}

HRESULT WriteHomePage(const std::u16string& pagePath, const HomePageSource& source) {
  if (!source.server) return E_INVALIDARG;
  if (pagePath.empty()) return MAPI_E_NOT_FOUND;
  PageBuilder page(source, GetHomePageTemplateFolder());
  const ServerValues server = ReadServer(source.server);
  page.Append(HeadText(page.TemplateFolder()));
  HRESULT result = page.ServerPiece(kHeadPiece, server);
  if (SUCCEEDED(result)) {
    page.Append("</head>\r\n");
    result = page.ServerPiece(kStartPiece, server);
  }
  if (SUCCEEDED(result)) result = WriteShortcuts(page, server);
  if (SUCCEEDED(result)) result = page.ServerPiece(kMidPiece, server);
  if (SUCCEEDED(result)) {
    // Returns no result on purpose: the end piece must follow however many collections were
    // written.
    WriteCollections(page);
    result = page.ServerPiece(kEndPiece, server);
  }
  if (FAILED(result)) return result;
  page.Append("</html>\r\n");

  // The file is replaced only now, whole.
  HeldRef<CStreamOnFile> stream(new (std::nothrow) CStreamOnFile());
  if (!stream) return E_OUTOFMEMORY;
  result = stream->Create(pagePath.c_str(), 0);
  // The caller sees E_FAIL for whatever reason the file could not be created.
  if (FAILED(result)) return E_FAIL;
  ULONG written = 0;
  result = stream->Write(page.Page().data(), static_cast<ULONG>(page.Page().size()), &written);
  // A write that succeeds but stores fewer bytes than the page holds counts as a failure, so a
  // shortened page is not committed.
  if (SUCCEEDED(result) && written != page.Page().size()) result = E_FAIL;
  if (SUCCEEDED(result)) result = stream->Commit(STGC_DEFAULT);
  // The result of closing is the result of the whole call, so an error that shows up only here is
  // still reported.
  if (SUCCEEDED(result)) result = stream->Close();
  return result;
}
