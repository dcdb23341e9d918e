// Which server documents Outlook may preview or open: the extension list and size limit of
// the client's settings, and the reason a document is refused.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kPreviewExtensionsValue = u"PreviewableFile.Extensions";
inline constexpr const WCHAR* kPreviewMaxFileSizeValue = u"PreviewMaxFileSize";
inline constexpr const WCHAR* kDefaultPreviewExtensions =
    u".txt;.rtf;.html;.htm;.xml;.pdf;.jpg;.gif;.png;.bmp;.doc;.xls;.ppt;.vsd;.docx;.xlsx;.pptx";
// The extension list is read into at most this many characters.
inline constexpr DWORD kPreviewExtensionsChars = 512;
inline constexpr DWORD kDefaultPreviewMaxFileSize = 0x1E00000;  // 30 MB
inline constexpr int kBytesPerMegabyteShift = 20;

// String ids of the refusal's texts.
inline constexpr UINT kUnknownFileTypeReasonId = 12227;
inline constexpr UINT kFileTooLargeReasonId = 12228;
inline constexpr UINT kPreviewStoppedMessageId = 12229;
inline constexpr UINT kPreviewStoppedCaptionId = 12230;

// "PreviewableFile.Extensions": the default list when the value does not exist; an empty
// list for any other failure (a text longer than the bound included).
std::u16string ReadPreviewExtensions();

// "PreviewMaxFileSize", kept in cache once read while it is non-zero (0 is read again).
DWORD PreviewMaxFileSize(std::atomic<DWORD>& cache);

// Whether the extension is in the ';'-separated list. Entries with '*' compare word by word
// (blanks separate words; "*" matches any word; letter case ignored); any other entry must
// equal the extension exactly, letter case included.
bool IsPreviewableExtension(const std::u16string& list, const std::u16string& extension);

// Why a document may not be previewed: 0 when it may; else the reason's string id. The size
// limit is taken from limitCache (PreviewMaxFileSize) only for a listed extension, and handed
// out in *limit. A size < 0 (unknown) is never too large.
UINT PreviewRefusal(const std::u16string& path, LONG size, const std::u16string& extensions,
                    std::atomic<DWORD>& limitCache, DWORD* limit);

// The refusal's message as the drive's window can take it beside the caption: unchanged when
// both fit its notice, else "..." and the message's end, where the file and the reason stand.
// Empty when the caption alone leaves no room.
std::u16string FitDriveNoticeMessage(const std::u16string& message, const std::u16string& caption);
