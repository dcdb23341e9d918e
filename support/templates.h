// HTML page templates: the placeholders whose form is fixed here. The operations that load a
// template into a narrow string and replace its placeholders are members of AString
// (LoadTemplate, ReadTextFile, ReadFile, Contains and the Replace* family), defined in
// templates.cpp.
#pragma once

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

// How a value goes into a page. Texts from the server or from mail are Text unless the
// page is plain text; Markup is for values that are HTML by design (links, sections) and
// for every value of a plain-text page.
enum class TemplateValue {
  Text,     // &, <, >, " and ' become character references
  Markup,   // inserted as it stands
  UrlPart,  // percent-encoded with UrlEscape
};

// The map-number placeholder.
inline constexpr const char* kServerMapIdPlaceholder = "__VNServerMapId__";
// What ends every file placeholder; the caller's prefix ends in '('.
inline constexpr const char* kFilePlaceholderEnd = ")__";
// The client's "Location" value naming the template folder.
inline constexpr const char16_t* kTemplateFolderValue = u"Data.VNClient";

// The path of `relativeName` below the template folder (see AString::LoadTemplate) into a
// buffer of MAX_PATH characters; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when it does
// not fit.
HRESULT GetTemplateFilePath(const WCHAR* relativeName, WCHAR* path);
