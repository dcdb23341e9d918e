// VNCMS32's export table: every exported name with its ordinal. The platform looks exports
// up by name only, so the ordinals are kept here, for the record and for the tests that check
// which exports the module shows.
#pragma once

#include "platform/win32/kernel/types.h"

struct ExportedName {
  int ordinal;
  const char* name;
};

inline constexpr ExportedName kVncms32Exports[] = {
    {1, "VNCMS_BrowseFolder"},
    {2, "VNCMS_FolderEntryIdFromPostedItem"},
    {3, "VNCMS_GetCheckinControlFlags"},
    {4, "VNCMS_GetVNHandleFromEntryId"},
    {5, "VNCMS_GetEntryIdFromVNHandle"},
    {6, "VNCMS_GetServiceFlags"},
    {7, "VNCMS_GetStoredMailEntryId"},
    {8, "VNCMS_ItemObjFromEntryId"},
    {9, "VNCMS_OpenDefaultFolder"},
    {10, "VNCMS_OpenFolder"},
    {11, "VNCMS_RefreshFolder"},
    {12, "VNCMS_SaveMailPropsAsMapiMsg"},
    {13, "VNCMS_SetCheckinControlFlags"},
    {14, "VNCMS_SetCheckinControlParams"},
    {15, "VNCMS_SetObject"},
    {16, "VNCMS_SetOriginalMailEntryId"},
    {17, "VNCMS_SetReferredMailEntryId"},
    {18, "VNCMS_SetServiceFlags"},
    {19, "DllCanUnloadNow"},
    {20, "DllGetClassObject"},
    {21, "DllRegisterServer"},
    {22, "DllUnregisterServer"},
    {23, "MSProviderInit"},
    {24, "ServiceEntry"},
};

// VNCMS_SetCheckinControlParams's flags.
inline constexpr ULONG kCheckinAddinStarts = 0x8;
inline constexpr ULONG kCheckinAddinEnds = 0x80;
inline constexpr ULONG kCheckinRegisterFolderRecords = 0x20000;

// The service-flag bits (VNCMS_Get/SetServiceFlags) the add-in sets around a change of
// message services.
inline constexpr ULONG kServiceCreating = 0x1;
inline constexpr ULONG kServiceConfigUi = 0x2;
inline constexpr ULONG kServiceRemoving = 0x4;
inline constexpr ULONG kServiceRecreating = 0x8;
