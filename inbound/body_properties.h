// The body properties of a message from a body that arrives as text in some content type:
// PR_RTF_COMPRESSED (through AStringRtf), PR_BODY_W / PR_BODY_A, and, from a stored
// compressed RTF, the HTML and plain bodies derived from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inbound/inline_images.h"
#include "storekit/properties/prop_values.h"

struct MAPIMsgSession;

// Put in front of an RTF or Word body that has to serve as plain text.
inline constexpr std::u16string_view kRtfAsTextWarning =
    u"[VANTORIAL-OUTLOOK-CLIENT WARNING: MISSING SUPPORT FOR RTF-TO-PLAIN-TEXT-CONVERSION]\r\n"
    u"-----------------RTF-DATA------------------\r\n";

// Who turns a body into RTF: the provider's own encoder, or the client's HTML converter (an
// HTML body only; its inline images are not collected then).
enum class BodyEncoder { kOwn, kClientConverter };

// Compressed RTF of the body under PR_RTF_COMPRESSED (a plain body asked for under a body text
// tag is stored as that text; so is a body the client's converter gives no RTF of). An HTML
// body's inline images go to `images` when given.
HRESULT AddBodyAsRtf(MAPIPropValues& values, std::u16string_view body, std::u16string_view contentType,
                     ULONG targetTag = 0, std::vector<HtmlImgSrcToAttachMap>* images = nullptr,
                     BodyEncoder encoder = BodyEncoder::kOwn);
// The same of an 8-bit body in the system code page.
HRESULT AddBodyAsRtfA(MAPIPropValues& values, std::string_view body, std::u16string_view contentType);
// Compressed RTF of 8-bit HTML in a known code page (CP_UTF8 for UTF-8 HTML).
HRESULT AddAnsiBodyAsRtf(MAPIPropValues& values, std::string_view html, UINT codePage);
// PR_BODY_W of the body: HTML as its text, RTF and Word behind the warning, else as it is.
HRESULT AddPlainBody(MAPIPropValues& values, std::u16string_view body, std::u16string_view contentType);
// PR_BODY_A of an 8-bit body (system code page).
HRESULT AddPlainBodyA(MAPIPropValues& values, std::string_view body, std::u16string_view contentType);
// A text under a binary, 8-bit (system code page) or Unicode tag. With a UTF-8 charset a text
// of UTF-8 bytes widened one by one (the server's form) is decoded; a text with a character
// beyond one byte, or whose bytes are no UTF-8, is taken as it stands. E_INVALIDARG for any
// other property type.
HRESULT AddTypedText(MAPIPropValues& values, ULONG tag, std::u16string_view text, std::u16string_view charset);
// The RTF of a compressed RTF value, appended to `rtf`; MAPI_E_CORRUPT_DATA for bytes that
// are no compressed RTF.
HRESULT ReadCompressedRtf(const BYTE* compressed, size_t size, std::string* rtf);
// The image references of a kept compressed RTF that encapsulates HTML, appended to
// `images`: 0 when some were found, 1 when it holds no HTML or no image, a failure of the
// decompression.
HRESULT CollectImageSourcesFromRtf(const BYTE* compressed, size_t size, std::vector<HtmlImgSrcToAttachMap>* images);
// The HTML (under `htmlTag`) and plain (under `plainTag`) bodies of a compressed RTF; a tag of
// 0 is not asked for. The plain body goes through RTFSync on a message of the session. A
// body whose conversion fails is left out; the result is that of the last step run.
HRESULT DeriveBodiesFromCompressedRtf(MAPIPropValues& values, MAPIMsgSession* session, const BYTE* compressed,
                                      size_t size, ULONG plainTag, ULONG htmlTag);
