// The interface-description subset type libraries are written in: dual interfaces derived
// from IDispatch (or IUnknown) whose methods return HRESULT, with [id], [propget], [propput],
// [in], [out], [retval], [optional] and [helpstring]; a library block with uuid, version and
// helpstring holding interfaces and coclasses; import and importlib lines are skipped.
// Parameter types: long, int, short, unsigned long, VARIANT_BOOL, BSTR, double, VARIANT,
// IDispatch*, IUnknown* and other interface pointers (IPictureDisp* as IDispatch*), each
// optionally by reference (one more '*'). Both the build step and LoadTypeLib read it, so it
// depends on the standard library only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/guid.h"

namespace vnp::atl {

// Parameter base types, numbered as VARTYPE numbers them.
enum IdlType : uint16_t {
  kIdlI2 = 2,
  kIdlI4 = 3,
  kIdlR8 = 5,
  kIdlBstr = 8,
  kIdlDispatch = 9,
  kIdlBool = 11,
  kIdlVariant = 12,
  kIdlUnknown = 13,
  kIdlUi4 = 19,
};

struct IdlParameter {
  std::string name;
  IdlType type = kIdlI4;
  bool byReference = false;
  bool in = false;
  bool out = false;
  bool retval = false;
  bool optional = false;
};

enum class IdlInvokeKind { kMethod, kPropertyGet, kPropertyPut };

struct IdlMethod {
  std::string name;
  int32_t dispid = 0;
  IdlInvokeKind kind = IdlInvokeKind::kMethod;
  std::vector<IdlParameter> parameters;
  std::string help;
};

struct IdlInterface {
  std::string name;
  GUID iid = GUID_NULL;
  std::string base;  // "IDispatch" or "IUnknown"
  bool dual = false;
  std::string help;
  std::vector<IdlMethod> methods;
};

struct IdlCoclass {
  std::string name;
  GUID clsid = GUID_NULL;
  std::string help;
  std::vector<std::string> interfaces;  // the default one first
};

struct IdlLibrary {
  std::string name;
  GUID libid = GUID_NULL;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  std::string help;
  std::vector<IdlInterface> interfaces;
  std::vector<IdlCoclass> coclasses;
};

struct IdlError {
  int line = 0;
  std::string message;
};

// Bounds on what a description may hold: it comes from a library's resources.
constexpr size_t kIdlMaxBytes = 256 * 1024;
constexpr size_t kIdlMaxMethods = 1024;
constexpr size_t kIdlMaxParameters = 16;

// False with the line and reason when text is outside the subset or its bounds.
bool ParseIdl(std::string_view text, IdlLibrary* library, IdlError* error);

}  // namespace vnp::atl
