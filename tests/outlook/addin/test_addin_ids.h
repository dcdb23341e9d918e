// What the add-in host tests and the test add-in share: identifiers, the add-in's registry
// record and its switches.
#pragma once

#include "platform/win32.h"

constexpr CLSID CLSID_RecordingAddin = {0x5B0D7A12, 0x3C4E, 0x4A21, {0x9B, 0x32, 0x6E, 0x7F, 0x80, 0x91, 0xA2, 0xB3}};
constexpr CLSID CLSID_FailingAddin = {0x5B0D7A13, 0x3C4E, 0x4A21, {0x9B, 0x32, 0x6E, 0x7F, 0x80, 0x91, 0xA2, 0xB3}};
constexpr IID IID_ITestCallbacks = {0x5B0D7A10, 0x3C4E, 0x4A21, {0x9B, 0x32, 0x6E, 0x7F, 0x80, 0x91, 0xA2, 0xB3}};

constexpr char16_t kTestAddinLibrary[] = u"VnTestAddin.dll";
constexpr char16_t kRecordingProgId[] = u"VnTest.RecordingAddin.1";
constexpr char16_t kFailingProgId[] = u"VnTest.FailingAddin.1";

// Below HKEY_CURRENT_USER: the record ("Events", "; "-separated) and the switches
// ("RibbonXml": what GetCustomUI answers for the explorer; "Fail": "throw" to throw).
constexpr char16_t kTestAddinKey[] = u"Software\\Vantorial\\TestAddin";
