// An attachment by value added to a message: its long file name and its bytes, saved.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace testfiles {

inline HRESULT AddAttachmentByValue(IMessage* message, const std::u16string& name, const BYTE* bytes, ULONG size) {
  ULONG number = 0;
  IAttach* attach = nullptr;
  HRESULT result = message->CreateAttach(nullptr, 0, &number, &attach);
  if (FAILED(result)) return result;
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_BY_VALUE;
  values[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  values[1].Value.lpszW = const_cast<LPWSTR>(name.c_str());
  values[2].ulPropTag = PR_ATTACH_DATA_BIN;
  values[2].Value.bin.cb = size;
  values[2].Value.bin.lpb = const_cast<BYTE*>(bytes);
  result = attach->SetProps(3, values, nullptr);
  if (SUCCEEDED(result)) result = attach->SaveChanges(0);
  attach->Release();
  return result;
}

}  // namespace testfiles
