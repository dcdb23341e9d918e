// The add-in's COM identity: its class, type library and callback interface, and the
// Outlook interface the start-up asks the Application for.
#pragma once

#include "platform/ole.h"

// {01984EA5-17D9-4B2F-8B9C-92FD62C67BD7}
inline constexpr CLSID CLSID_CommandExtension = {
    0x01984EA5, 0x17D9, 0x4B2F, {0x8B, 0x9C, 0x92, 0xFD, 0x62, 0xC6, 0x7B, 0xD7}};
// {28D9FAEB-AC15-484E-A68A-4F66A272A093}
inline constexpr GUID LIBID_VNOutlookComAddin = {
    0x28D9FAEB, 0xAC15, 0x484E, {0xA6, 0x8A, 0x4F, 0x66, 0xA2, 0x72, 0xA0, 0x93}};
// {1323827A-5E2F-4A7E-B5BB-FD0DA3637B82}
inline constexpr IID IID_ICallbackInterface = {
    0x1323827A, 0x5E2F, 0x4A7E, {0xB5, 0xBB, 0xFD, 0x0D, 0xA3, 0x63, 0x7B, 0x82}};

inline constexpr const WCHAR* kAddinProgId = u"VNOutlookComAddin.CommandExtension.1";
inline constexpr const WCHAR* kAddinIndependentProgId = u"VNOutlookComAddin.CommandExtension";
// The module's registration script (resource "REGISTRY").
inline constexpr WORD kRegistrationScriptId = 12097;
