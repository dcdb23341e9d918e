// PROPFIND replies for one mail item read as text when the desktop client could not parse
// them: the server puts a value holding "]]>" into its CDATA section unescaped, which ends the
// section early. The repair rebuilds the section of the element that was asked for so that
// the reply parses and the element's text is the value byte for byte. Beside it: a node
// appended under a reply's successful property set, and a message's code page.
#pragma once

#include <string_view>

#include "platform/mapi.h"
#include "platform/msxml.h"
#include "support/narrow_strings.h"

struct IUnknown;

// The markers of a CDATA section.
inline constexpr std::string_view kCdataOpen = "<![CDATA[";
inline constexpr std::string_view kCdataClose = "]]>";
// A "]]>" inside a value: the section ends after "]]" and a new one holds the '>'.
inline constexpr std::string_view kCdataCloseSplit = "]]]]><![CDATA[>";
// The beginning every reply text must have to be repaired (case counts).
inline constexpr std::string_view kXmlDeclarationStart = "<?xml";
// The largest reply body read as text.
inline constexpr size_t kLargestReplyTextBytes = 0x7FFFFFFE;

class AStringSplittable : public AString {
 public:
  // Splits at the first `start` and the last `end` found after it. Kept markers: the head
  // runs up to and including the start marker (empty without one), the tail from the end
  // marker on. Dropped markers: the head is the text before the start marker, the tail the
  // text after the end marker. The inner part lies between (from the text's start without a
  // start marker, to its end without an end marker). An output that is not set, or is null,
  // keeps what it held. 1 when neither marker occurs, else 0; E_OUTOFMEMORY.
  HRESULT SplitAtMarkers(std::string_view start, std::string_view end, bool dropMarkers, AString* head,
                         AString* inner, AString* tail);
  // The element between the first `startTag` and the last `endTag` split around its CDATA
  // section: head up to and including the start tag, the section's content, tail from the
  // end tag on. E_POINTER for an empty text; 1 when a tag or the section is missing;
  // E_UNEXPECTED when anything but the character ' ' stands beside the section in the
  // element; else 0.
  HRESULT SplitCDATAElement(std::string_view startTag, std::string_view endTag, AString* head, AString* content,
                            AString* tail);

 protected:
  // The text's bytes (zero bytes a stream brought in included).
  std::string_view Bytes();
  // Replaces the text by `bytes`; E_OUTOFMEMORY with the text unchanged.
  HRESULT AssignBytes(std::string_view bytes);
};

// The content of one CDATA section as the server sent it.
class AStringCDATA : public AStringSplittable {
 public:
  // Splits every "]]>" of the content so that the section, written as "<![CDATA[" + text +
  // "]]>", holds the content exactly. 0; E_OUTOFMEMORY with the text unchanged.
  HRESULT EscapeNestedCDATA();
};

// The text of one PROPFIND reply for a mail item, as the server's bytes.
class AStringMailMessagePropfindXML2 : public AStringSplittable {
 public:
  // Rebuilds the CDATA section of the element `name` (blanks beside it dropped). 0;
  // E_UNEXPECTED for a text that does not begin with "<?xml", or the result of
  // SplitCDATAElement when it is not 0 (the text then stays).
  HRESULT EscapeElementCDATA(std::string_view name);
  // EscapeElementCDATA for the element a request body names: `request` runs from its
  // "<prop>" on, and the element is the first "<NAME/>" after it. E_INVALIDARG when the
  // request names none; E_UNEXPECTED for an empty reply text.
  HRESULT EscapeRequestedElementCDATA(const WCHAR* request);
  // The reply body of a response (IResponse) or a reply object (IReplyBody) becomes the
  // text. E_UNEXPECTED when the body is not a stream or is larger than `capBytes`; else the
  // failure of the client's call or of the read.
  HRESULT ReadReplyBody(IUnknown* reply, size_t capBytes = kLargestReplyTextBytes);
  // Loads the text's bytes into `document` through IPersistStreamInit and hands it out with
  // a reference of its own; the caller keeps its own reference. The first failure.
  HRESULT LoadIntoDocument(IXMLDOMDocument** out, IXMLDOMDocument* document);
};

// Whether the name may stand as an element name in a request body: an ASCII letter or '_',
// then letters, digits, '_', '-' and '.'.
bool IsXmlName(std::u16string_view name);

// Whether the HTTP status code is a success (2xx).
inline bool IsSuccessStatus(int status) { return status >= 200 && status < 300; }

// Calls `visit` with each "propstat" element of the reply's first "response" whose status
// line is a 2xx status, in document order, until it answers something other than 0, which
// is returned. A propstat without status is passed over. The failure of finding
// "response/propstat"; 0 when every visit answered 0.
using PropstatVisit = HRESULT (*)(IXMLDOMElement* propstat, void* context);
HRESULT ForEachSuccessfulPropstat(IXMLDOMNode* reply, PropstatVisit visit, void* context);

// Appends `node` as the last child of the "prop" element of the first successful propstat
// of the reply element (a failed one may stand first); the caller keeps its references. 0
// when there is none; the failure of finding an element or of the append.
HRESULT AppendToReplyProps(IXMLDOMNode* node, IXMLDOMElement* reply);

// PR_INTERNET_CPID of the message, else PR_MESSAGE_CODEPAGE, else 0.
ULONG GetMessageCodePage(IMAPIProp* message);
