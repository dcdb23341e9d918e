// ServiceEntry, the message-service entry of VNCMS32 (service "VNCMS"): MAPI calls it when
// the service is installed, created, configured, deleted or uninstalled in a profile.
// Creating and configuring read and complete the configuration, check it, open the store
// once so that its identity and names reach the profile, and record the store in the
// server map and the client key; deleting undoes that. Every call leaves its context and
// result in "VNCMS\Settings" for the add-in and the client's other programs.
#pragma once

#include "platform/mapi.h"

inline constexpr const WCHAR* kServiceContextValue = u"ServiceContext";
inline constexpr const WCHAR* kInServiceValue = u"InService";
inline constexpr const WCHAR* kServiceStatusValue = u"ServiceStatus";
// The failing step a configuration's MAPIERROR names, and its component.
inline constexpr const WCHAR* kErrorStepProviderInit = u"MSProviderInit";
inline constexpr const WCHAR* kErrorStepStoreInit = u"CONFIG_STORE_INIT";
inline constexpr const WCHAR* kErrorComponent = u"CONFIG";
inline constexpr ULONG kMapiErrorContext = 1;
// The store flag for a configuration opened read-only.
inline constexpr ULONG kStoreFlagsReadOnly = 1;

namespace vncms {

// The module exports it under this name.
HRESULT ServiceEntry(HINSTANCE instance, IMalloc* malloc, IMAPISupport* support, ULONG_PTR uiParam, ULONG flags,
                     ULONG context, ULONG count, SPropValue* props, IProviderAdmin* providerAdmin,
                     MAPIERROR** error);

}  // namespace vncms

// One buffer from the support object's allocator: the record and both texts after it,
// wide with MAPI_UNICODE, else in the ANSI code page.
HRESULT MakeMapiError(IMAPISupport* support, HRESULT lowLevelError, const WCHAR* errorText,
                      const WCHAR* componentText, MAPIERROR** error, bool unicode);
