// What tests planned for MAPI's entry points, and the record of their callers
// (platform/testing/mapi_runtime.h).
#pragma once

#include "platform/testing/mapi_runtime.h"

namespace vn::mapirt::entry_plan {

HRESULT InitializeResult();
HRESULT LogonResult();
// S_OK unless a test made the call fail.
HRESULT ProviderCallResult(vnp::testing::ProviderCall call);
void CountValidation();
// One MAPIUninitialize that undid an initialisation.
void CountUninitialization();
HRESULT ServiceAdminCallResult(vnp::testing::ServiceAdminCall call);
bool ServiceTableNarrowNamesOnly();
// Kept only while a test records.
void Record(const vnp::testing::MapiEntryCall& call);

}  // namespace vn::mapirt::entry_plan
