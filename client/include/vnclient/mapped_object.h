// A server object mapped into the user's server map (a shortcut): its map number and the
// identity of the object it shows. Answered by the server objects of an object map.
#pragma once

#include "platform/ole.h"

// {6F2C1A40-5B7E-4C1D-9E35-2D8A0B7C4E11}
constexpr IID IID_IMappedObject = {0x6F2C1A40, 0x5B7E, 0x4C1D, {0x9E, 0x35, 0x2D, 0x8A, 0x0B, 0x7C, 0x4E, 0x11}};

struct IMappedObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMapNumber(ULONG* mapNumber) = 0;
  // The class code of the mapped object (16 for a class the client does not know).
  virtual HRESULT STDMETHODCALLTYPE GetClassCode(LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectId(ULONG* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTitle(BSTR* title) = 0;
};
