// The last-error record of a provider object: the first failure recorded wins, and
// GetLastError hands it out as a MAPIERROR.
#pragma once

#include "platform/mapi.h"

// "Vantorial Message Store encountered an internal processing error and could not complete
// the operation.": the text recorded wherever a failure has no more telling one.
inline constexpr UINT IDS_INTERNAL_ERROR = 1174;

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
  // The same with the resource formatted with one text (the plain resource without one).
  void SetFromResourceWithArg(HRESULT result, UINT id, const WCHAR* argument);
  // Always records the result and the desktop client's code, with the text of string 1055
  // formatted with the error's description (string 1112 with the code when it has none)
  // and its second text.
  void SetFromItemError(HRESULT result, ULONG code, const WCHAR* description, const WCHAR* secondText);
  // IMAPITable::GetLastError: MAPI_E_UNKNOWN_FLAGS for flags other than MAPI_UNICODE; a
  // MAPIERROR from `allocate` when `result` is the recorded failure (the text UTF-16 with
  // MAPI_UNICODE, else ANSI), else S_OK with none, as also when an allocation fails.
  HRESULT GetMAPIError(HRESULT result, ULONG flags, ALLOCATEBUFFER* allocate, ALLOCATEMORE* allocateMore,
                       LPMAPIERROR* error) const;

  HRESULT Result() const { return result_; }
  ULONG LowLevelError() const { return lowLevelError_; }
  const WCHAR* Text() const { return text_; }

 private:
  HRESULT result_ = S_OK;
  ULONG lowLevelError_ = 0;
  WCHAR* text_ = nullptr;
};
