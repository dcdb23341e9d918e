// The runtime tests' store provider: a library of its own, loaded by the runtime by its
// DLL name as any provider is, built on the store kit (platform/msgstore_kit). A store holds
// a root, an IPM subtree and one folder ("Documents"); messages are messages on memory
// storages, listed as soon as they are created. What MAPI calls on it is written to an event
// log the tests read through the exported TestProviderEvents; its unloads are counted in the
// registry. This header is what the tests read of it.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "msgstore_kit/entry_ids.h"
#include "msgstore_kit/store_contents.h"
#include "platform/mapi.h"
#include "platform/storage.h"

namespace testprov {

// Provider identifiers: flags, the store UID, the kind and the object number (the kit's).
using msgstorekit::kEntryIdSize;
using msgstorekit::kKindFolder;
using msgstorekit::kKindMessage;
using msgstorekit::kKindOffset;
using msgstorekit::kKindStore;
using msgstorekit::kNumberOffset;
using msgstorekit::MakeEntryId;
using msgstorekit::ParseEntryId;
using msgstorekit::kRootNumber;
using msgstorekit::kSubtreeNumber;
constexpr ULONG kDocumentsNumber = 3;

// Configuration properties of the provider's own section.
constexpr ULONG PR_TESTPROV_FAIL_CONFIG = PROP_TAG(PT_LONG, 0x6700);  // configure answers this error
constexpr ULONG PR_TESTPROV_FAIL_LOGON = PROP_TAG(PT_LONG, 0x6701);   // Logon answers this error
constexpr ULONG PR_TESTPROV_SERVER = PROP_TAG(PT_UNICODE, 0x6702);    // a configured value
constexpr ULONG PR_TESTPROV_NO_LOGON = PROP_TAG(PT_BOOLEAN, 0x6703);  // Logon hands out the store alone

// The 16-byte PR_MDB_PROVIDER of the test provider.
constexpr MAPIUID kMdbProvider = {
    {0x7e, 0x51, 0x0a, 0x32, 0x44, 0x19, 0x4c, 0x8d, 0x9b, 0x31, 0x55, 0x02, 0xaa, 0x10, 0x6e, 0x01}};

// Where the library counts its unloads (HKEY_CURRENT_USER, REG_DWORD): in the process's
// registry, which outlives the library, so tests can tell when the runtime let it go.
constexpr char16_t kUnloadsKey[] = u"Software\\VNRTPROV";
constexpr char16_t kUnloadsValue[] = u"Unloads";

}  // namespace testprov
