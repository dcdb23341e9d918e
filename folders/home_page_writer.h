// The generated home page of the IPM top folder: an HTML head pointing at the template
// folder, then the template pieces one after another ("head", "start", one "shortcut" per
// shortcut of the server or "none", "mid", one "topcoll" per top-level collection, "end"),
// each copied line by line with its placeholders replaced by the values of the store, the
// server and the row it stands for.
//
// The page is opened from a file URL and may run script, so every value is HTML-escaped for
// text and quoted attributes (none is HTML by design), URLs keep only the http, https and
// file schemes, the site key keeps only [A-Za-z0-9._-] without "..", and the page is UTF-8,
// declared in its head. A failed write leaves the earlier page as it was: the file is
// replaced only when the whole page was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi.h"

struct IItemCollection;
struct IItemObj;
struct IServerObject;

// The top-level collections of the page.
class HomePageCollections {
 public:
  // The cached top-level collections to list, in the cache directory's order: server
  // containers that are not links. A null entry is one whose server item cannot be had: it
  // counts as listed but writes nothing. A failure leaves the collections out.
  virtual HRESULT ListCached(std::vector<IItemObj*>* items) = 0;
  // The top folder's children from the server, when nothing was cached.
  virtual HRESULT LoadFromServer(IItemCollection** children) = 0;

 protected:
  ~HomePageCollections() = default;
};

// What the page is made of besides the templates.
struct HomePageSource {
  IServerObject* server = nullptr;  // the store's server object (borrowed)
  std::u16string profileKey;
  std::u16string storeIdHex;
  std::u16string entryIdHex;
  std::u16string folderPath;        // the top folder's path, "\<store name>"
  HomePageCollections* collections = nullptr;
};

// The template folder: "VNCMS\WebView" "DataFolder" when it names an existing folder, else
// the Data folder (with the language folder) and "Falrune\HomePage\"; ends with '\'.
std::u16string GetHomePageTemplateFolder();

// The site key of a server URL: the host and the path before "/vncgi/vn.py" with '/' as '_',
// only [A-Za-z0-9._-] kept and no "..". E_INVALIDARG without "://".
HRESULT MakeSiteKey(std::u16string_view url, std::u16string* key);

// Writes the page file; S_OK, or the failure with the earlier page left as it was.
HRESULT WriteHomePage(const std::u16string& pagePath, const HomePageSource& source);

// One piece copied through the line filter into `page`, for tests and WriteHomePage: lines
// are cut at '\n' whatever their length, every placeholder of a line replaced.
struct HomePageSection {
  std::u16string name;
  std::u16string url;
  std::u16string folderPath;
  std::u16string handle;
  ULONG sequence = 0;
};
HRESULT FillHomePagePiece(std::string_view piece, const HomePageSource& source, const HomePageSection& section,
                          const std::u16string& templateFolder, std::string* page);
