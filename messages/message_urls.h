// The web addresses of server items: a server's site root (its base URL without the
// "vncgi/vn.py/" the server object reports) and an item's message URL.
#pragma once

#include <string>
#include <string_view>

// The site root of a base URL, ending in '/': a trailing "vncgi/vn.py/" is cut off; an empty
// URL stays empty.
std::u16string ServerSiteRoot(std::u16string_view baseUrl);
// A handle as one path segment: letters, digits and "-._~" stay, every other character is
// percent-encoded as UTF-8 ("Class-N" handles stay as they are).
std::u16string EncodePathSegment(std::u16string_view segment);
// "<site root>vncgi/vn.py/<folder handle>[<item handle>]" with both handles encoded.
std::u16string MakeMessageUrl(std::u16string_view baseUrl, std::u16string_view folderHandle,
                              std::u16string_view itemHandle);
