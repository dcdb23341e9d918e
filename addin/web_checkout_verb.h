// Which shell verb opens a checked-out document: "edit" where the user's chosen program or
// the file type registers an edit command, or the drive's settings force it; else "open".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/win32.h"

inline constexpr const WCHAR* kEditVerb = u"edit";
inline constexpr const WCHAR* kOpenVerb = u"open";

inline constexpr const WCHAR* kUserChoiceKeyFormat =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\%s\\UserChoice";
inline constexpr const WCHAR* kUserChoiceValue = u"ProgID";
inline constexpr const WCHAR* kEditCommandSuffix = u"\\shell\\edit\\command";
inline constexpr const WCHAR* kDriveCheckoutSettingsKey =
    u"SOFTWARE\\Halvik\\VantorialDrive\\CommonSettings\\WebCheckout";
inline constexpr const WCHAR* kForceEditVerbValue = u"ForceEditVerb";
// Longest registry text read, in characters (the force list has its own bound).
inline constexpr DWORD kVerbRegistryTextChars = 260;
inline constexpr DWORD kForceEditVerbChars = 256;

// Whether the file should be opened with "edit": the user's choice with an edit command,
// else the extension's type with a non-empty edit command, else (only for a registered type
// that has no edit command at all) the extension on the "ForceEditVerb" list.
bool HasEditVerb(const std::u16string& path);

// Calls match on each entry of a ';'-separated extension list, blanks skipped at the start
// of every entry but the first, until it answers true; whether one did.
bool AnyExtensionListEntry(const std::u16string& list, const std::function<bool(std::u16string_view)>& match);
// ASCII letters compared without regard to case.
bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// Whether the extension (dot included) is on a ';'-separated list, blanks skipped at the
// start of every entry but the first, letters compared without regard to case.
bool IsOnForceEditList(const std::u16string& list, const std::u16string& extension);
