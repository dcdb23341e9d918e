// The provider's opener of the stores search workers run their queries through: each worker
// logs a private store object on for its own thread (OpenWorkerStore) with the search
// folder's support object. The provider hands it to every message store it makes.
#pragma once

#include <memory>

#include "folders/search/search_worker_store.h"
#include "platform/mapi.h"

// A logged-on worker store for the calling thread; the failure of the logon.
HRESULT OpenProviderSearchWorkerStore(HINSTANCE instance, LPMAPISUP support, std::unique_ptr<SearchWorkerStore>* store);
