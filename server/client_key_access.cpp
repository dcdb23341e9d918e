#include "server/client_key_access.h"

#include "platform/win32/errors.h"
#include "platform/win32/printf.h"

namespace {

constexpr const WCHAR* kClientKeyPath = u"Software\\Halvik\\Vantorial Client";
constexpr const WCHAR* kDefaultDocumentClassName = u"File";
constexpr size_t kSectionPathChars = 512;

}  // namespace

LONG OpenClientSectionForReading(const WCHAR* section, REGSAM extraRights, HKEY* key) {
  *key = nullptr;
  WCHAR path[kSectionPathChars];
  const int length = swprintf_s(path, kSectionPathChars, u"%s\\%s", kClientKeyPath, section ? section : u"");
  if (length < 0) return ERROR_INVALID_PARAMETER;
  // The support core chooses HKEY_LOCAL_MACHINE only for machines that run the client as a
  // service; the provider runs in the user's session.
  return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | extraRights, key);
}

const WCHAR* ServerDocumentClassName() { return kDefaultDocumentClassName; }
