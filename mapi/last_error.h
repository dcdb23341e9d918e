// The last-error record of a provider object: the first failure recorded wins, and
// GetLastError hands it out as a MAPIERROR.
#pragma once

#include "platform/mapi.h"

class MAPILastError {
 public:
  MAPILastError() = default;
  ~MAPILastError();
  MAPILastError(const MAPILastError&) = delete;
  MAPILastError& operator=(const MAPILastError&) = delete;

  // Records the failure and a copy of the text when nothing is recorded yet.
  void SetText(HRESULT result, const WCHAR* text);
  // The same with string resource `id` of the module's string table.
  void SetFromResource(HRESULT result, UINT id);
  // IMAPITable::GetLastError: MAPI_E_UNKNOWN_FLAGS for flags other than MAPI_UNICODE; a
  // MAPIERROR from `allocate` when `result` is the recorded failure, else S_OK with none.
  HRESULT GetMAPIError(HRESULT result, ULONG flags, ALLOCATEBUFFER* allocate, ALLOCATEMORE* allocateMore,
                       LPMAPIERROR* error) const;

  HRESULT Result() const { return result_; }
  const WCHAR* Text() const { return text_; }

 private:
  HRESULT result_ = S_OK;
  ULONG lowLevelError_ = 0;
  WCHAR* text_ = nullptr;
};
