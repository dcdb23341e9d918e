// The object model's Body, HTMLBody and RTFBody of a shown item, each from its own property
// or, when the message has none, from the compressed RTF.
#include <gtest/gtest.h>

#include <string>

#include "outlook_fixture.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/memory_streams.h"

namespace {

using namespace outlooktest;

// Stores a message with compressed RTF, and in one test HTML as well, shows it through the object
// model and compares the three bodies that the simulated item window recorded. Compressed makes
// the property's bytes from plain RTF; Show saves the message, finds it again by its entry
// identifier and returns the last window's record. The host has to run before Show is called. Show
// expects Documents to hold no other message, since it takes the identifier from the only row.
constexpr ULONG kInternetCodePage = PROP_TAG(PT_LONG, 0x3FDE);
constexpr const char* kEncapsulated =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
    "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}{\\*\\htmltag0 <p>}caf{\\uc0\\u233} \\{x\\}"
    "{\\*\\htmltag0 </p>}{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";

std::string Compressed(const std::string& rtf) {
  Ref<IStream> compressed;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, compressed.out()), S_OK);
  Ref<IStream> wrapper;
  EXPECT_EQ(WrapCompressedRTFStream(compressed.p, MAPI_MODIFY, wrapper.out()), S_OK);
  ULONG written = 0;
  EXPECT_EQ(wrapper->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &written), S_OK);
  // The commit makes the wrapper write out what it still holds; without it the compressed stream
  // could be incomplete.
  EXPECT_EQ(wrapper->Commit(STGC_DEFAULT), S_OK);
  const LARGE_INTEGER start{};
  // Writing left the stream's position at its end, so it is moved back before the bytes are read.
  compressed->Seek(start, STREAM_SEEK_SET, nullptr);
  std::string bytes;
  char piece[4096];
  ULONG read = 0;
  while (SUCCEEDED(compressed->Read(piece, sizeof piece, &read)) && read != 0) bytes.append(piece, read);
  return bytes;
}

class ItemWindowBodiesTest : public OutlookTest {
 protected:
  // Saves a message with the values into Documents and shows it; the item window's record.
  vnoutlook::sim::DisplayedItem Show(const std::string& compressedRtf, const std::string& html) {
    Ref<IMsgStore> store;
    Ref<IMAPIFolder> documents;
    std::vector<BYTE> documentsId;
    OpenDocuments(store, documents, &documentsId);
    Ref<IMessage> message;
    EXPECT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
    // Room for the most that is sent: the RTF alone gives a count of 1, and HTML with its code
    // page raises it to 3. The values only point into the strings, which must therefore live until
    // SetProps returns.
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_RTF_COMPRESSED;
    values[0].Value.bin.cb = static_cast<ULONG>(compressedRtf.size());
    values[0].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(compressedRtf.data()));
    ULONG count = 1;
    if (!html.empty()) {
      values[count].ulPropTag = PR_HTML;
      values[count].Value.bin.cb = static_cast<ULONG>(html.size());
      values[count++].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(html.data()));
      values[count].ulPropTag = kInternetCodePage;
      // 65001 is UTF-8, the encoding of the bytes passed as HTML; it tells a reader of the
      // property how to decode them.
      values[count++].Value.l = 65001;
    }
    EXPECT_EQ(message->SetProps(count, values, nullptr), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    // The saved message's identifier, as Outlook finds it: the folder's only row.
    Ref<IMAPITable> contents;
    EXPECT_EQ(documents->GetContentsTable(0, contents.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    if (!contents.p || HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                      &rows) != S_OK)
      return {};
    std::u16string hex;
    // With no row or several the text stays empty, and the expectation after FreeProws reports it.
    if (rows->cRows == 1) {
      const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
      hex = vnoutlook::BytesToHex(std::vector<BYTE>(id.lpb, id.lpb + id.cb));
    }
    FreeProws(rows);
    EXPECT_FALSE(hex.empty()) << "one saved message";
    Ref<IDispatch> nameSpace;
    MapiNameSpace(nameSpace);
    Ref<IDispatch> item;
    // The temporary from StoreHex() lives until the end of this full expression, so its pointer is
    // valid during the call.
    EXPECT_EQ(CallForObject(nameSpace.p, u"GetItemFromID", DISPATCH_METHOD, {hex.c_str(), StoreHex().c_str()}, item), S_OK);
    Variant ignored;
    if (item.p) {
      EXPECT_EQ(Call(item.p, u"Display", DISPATCH_METHOD, {}, ignored.out()), S_OK);
    }
    const std::vector<vnoutlook::sim::DisplayedItem> shown = vnoutlook::sim::DisplayedItems();
    // The newest window is last. An empty record stands for no window, and the comparisons in the
    // tests then fail.
    return shown.empty() ? vnoutlook::sim::DisplayedItem{} : shown.back();
  }
};

TEST_F(ItemWindowBodiesTest, AnRtfOnlyItemGivesItsHtmlAndText) {
  StartHost();
  const vnoutlook::sim::DisplayedItem shown = Show(Compressed(kEncapsulated), {});
  EXPECT_EQ(shown.rtfBody, kEncapsulated);
  // The tags come from the htmltag groups, and the escaped braces lose their backslashes. In the
  // plain text below, the paragraph's end becomes a line break.
  EXPECT_EQ(shown.htmlBody, u"<html><body><p>caf\u00E9 {x}</p></body></html>");
  EXPECT_EQ(shown.itemBody, u"caf\u00E9 {x}\r\n");
}

TEST_F(ItemWindowBodiesTest, TheHtmlPropertyComesFirstInItsCodePage) {
  StartHost();
  // The literal is split because a hexadecimal escape takes all the hexadecimal digits that
  // follow, and would swallow the "be" of "ber". The bytes C3 9C are U+00DC in UTF-8, so a single
  // letter proves that the code page was used.
  const vnoutlook::sim::DisplayedItem shown = Show(Compressed(kEncapsulated), "<p>\xC3\x9C" "ber</p>");
  EXPECT_EQ(shown.htmlBody, u"<p>\u00DCber</p>");
  EXPECT_EQ(shown.rtfBody, kEncapsulated);
}

}  // namespace
