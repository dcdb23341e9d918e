// HTML page templates: loading a template file into a narrow string and replacing the
// placeholders in it (plain texts, URL-encoded texts, the server map number and file
// references that prefer a sub-folder when the file exists there).
//
// Values are inserted as they are: callers that put server values into HTML escape them.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

class AString;

// The map-number placeholder.
inline constexpr const char* kServerMapIdPlaceholder = "__VNServerMapId__";
// What ends every file placeholder; the caller's prefix ends in '('.
inline constexpr const char* kFilePlaceholderEnd = ")__";

// Chooses the template folder into `folder` (MAX_PATH characters): the client's data value
// when it is not empty; otherwise the data location, followed by "\%04X" of the language id
// when one is set and the location is not empty. HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
// when the result does not fit.
HRESULT ChooseTemplateFolder(const WCHAR* clientDataValue, const WCHAR* dataLocation, LANGID languageId,
                             WCHAR* folder);

// Reads `relativeName` under `folder` (a backslash added between them when missing) with
// ReadTemplateTextFile. An over-long path is refused with ERROR_FILENAME_EXCED_RANGE.
HRESULT LoadTemplate(AString& text, const WCHAR* folder, const WCHAR* relativeName);

// ReadWholeFile, then UTF-16 text after an FF FE mark is converted to the ANSI code page
// (E_OUTOFMEMORY, text freed, when that fails); anything else stays byte for byte.
HRESULT ReadTemplateTextFile(AString& text, const WCHAR* path);

// The whole file as the text (its length the file size). HRESULT_FROM_WIN32 of an open or
// read failure (E_FAIL for error 0); E_UNEXPECTED when fewer bytes arrive than the size.
HRESULT ReadWholeFile(AString& text, const WCHAR* path);

// 1 when the text is not empty and holds `pattern`.
int TemplateContains(AString& text, const char* pattern);

// Replaces every occurrence of `placeholder`, left to right, by `value` (null: nothing),
// percent-encoded when `encode` is set. Occurrences are found in the old text only, so a
// value holding the placeholder is not replaced again. S_FALSE when the text is empty or
// holds no placeholder; S_OK after replacing; E_OUTOFMEMORY.
HRESULT ReplaceAll(AString& text, const char* placeholder, const char* value, bool encode);

// ReplaceAll without encoding, with the value in UTF-8; a null value or a failed conversion
// replaces by nothing.
HRESULT ReplaceAllWide(AString& text, const char* placeholder, const WCHAR* value);

// Replaces kServerMapIdPlaceholder by the number in decimal.
HRESULT ReplaceServerMapId(AString& text, ULONG mapNumber);

// Each "<prefix>argument)__" becomes "<relativeFolder>\<subFolder><argument>" when
// baseFolder followed by that text names an existing file, else "<relativeFolder>\<argument>".
// A prefix with no ")__" after it is dropped and the rest of the text kept. S_FALSE when the
// text is empty or holds no prefix; S_OK after the pass; E_OUTOFMEMORY.
HRESULT ReplaceFilePlaceholders(AString& text, const char* prefix, const char* relativeFolder,
                                const char* baseFolder, const char* subFolder);
// The same with the base folder given wide (converted to the ANSI code page).
HRESULT ReplaceFilePlaceholdersW(AString& text, const char* prefix, const char* relativeFolder,
                                 const WCHAR* baseFolder, const char* subFolder);
