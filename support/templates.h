// HTML page templates: the placeholders whose form is fixed here. The operations that load a
// template into a narrow string and replace its placeholders are members of AString
// (LoadTemplate, ReadTextFile, ReadFile, Contains and the Replace* family), defined in
// templates.cpp.
//
// Values are inserted as they are: callers that put server values into HTML escape them.
#pragma once

// The map-number placeholder.
inline constexpr const char* kServerMapIdPlaceholder = "__VNServerMapId__";
// What ends every file placeholder; the caller's prefix ends in '('.
inline constexpr const char* kFilePlaceholderEnd = ")__";
// The client's "Location" value naming the template folder.
inline constexpr const char16_t* kTemplateFolderValue = u"Data.VNClient";
