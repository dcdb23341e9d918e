/*
 * Starts the library's shared services at load, stops them at unload, and writes or deletes the
 * COM registry keys of its tray event handler. Attach creates the core's lock before it
 * initialises the core, then loads the options and starts the upload queue; detach deletes that
 * lock as its last step. Registering and unregistering build their key names from the same class
 * id and ProgID constants, so they reach the same keys.
 */
#include "provider/library_entry.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/registry/registry_read_batch.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "storekit/tables/folder_table_cache.h"
#include "support/core_link.h"
#include "support/support_core.h"
#include "support/wide_strings.h"
#include "upload/messages_in_queue.h"

#include <string>

namespace {

constexpr const char* kLibraryKind = "USERLIB";
constexpr const char* kLibraryModule = "VNCMS";
// A GUID in braces takes 38 characters and a terminating zero, so 39 are needed.
constexpr int kGuidTextChars = 40;
constexpr DWORD kModulePathChars = 1024;
constexpr int kTrayVersionMajor = 6;
constexpr int kTrayVersionMinor = 0;

// The library's build date as "Mmm dd yyyy" (the day padded with a blank).
constexpr const char* kBuildDate = __DATE__;

LSTATUS SetDefaultValue(HKEY key, const WCHAR* text) {
  // REG_SZ data is sized in bytes with its terminating zero: "Free" gives (4 + 1) * 2 = 10.
  return RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR)));
}

// Creates the key (HKEY_CLASSES_ROOT-relative) and sets its default value; a key that
// cannot be created is skipped. The key stays open for the caller when asked.
void WriteKey(const std::u16string& path, const WCHAR* value, HKEY* keep = nullptr) {
  HKEY key = nullptr;
  // An existing key is opened instead, so registering again overwrites its values. On failure
  // *keep is not touched, and the caller must have set it to null beforehand.
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  SetDefaultValue(key, value);
  if (keep) {
    *keep = key;
  } else {
    RegCloseKey(key);
  }
}

std::u16string ClassIdText() {
  WCHAR text[kGuidTextChars] = {};
  // Yields {FE7B933D-D216-4D77-A3FB-2922BF4086F3}, braces included, which is the form key names
  // under CLSID use.
  StringFromGUID2(CLSID_SysTrayEventHandler, text, kGuidTextChars);
  return text;
}

}  // namespace

void LibraryProcessAttach(HINSTANCE instance) {
  VnsupCore& core = GetSupportCore();
  core.CreateLock();
  core.Init(instance, kLibraryKind, kLibraryModule, kBuildDate);
  VnsupSetResourceModule(instance);
  LoadGlobalOptions();
  // The upload queue is armed at process attach: one start, without recovery.
  GetUploadQueue().Start(FALSE);
}

void LibraryProcessDetach() {
  ClearFolderTableCache();
  // The queue stops without waiting or recovering: its items are dropped.
  GetUploadQueue().Stop(0, nullptr);
  StopProcessState();
  // Comes last so that the lock exists during the other teardown steps.
  GetSupportCore().DeleteLock();
}

HRESULT LibraryCanUnloadNow() {
  VnsupCore& core = GetSupportCore();
  return core.GetObjectCount() == 0 && core.GetLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT LibraryGetClassObject(REFCLSID, REFIID, LPVOID* object) {
  // The out pointer is set to null before the refusal, as COM callers expect of a failed request.
  if (!object) return E_POINTER;
  *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT LibraryRegisterServer(HMODULE module) {
  WCHAR path[kModulePathChars] = {};
  const DWORD length = GetModuleFileNameW(module, path, kModulePathChars);
  // GetModuleFileNameW returns 0 on failure and the buffer size when it cut the path, so the
  // longest path accepted has 1023 characters. A cut path would register a file that is not this
  // module.
  if (length == 0 || length >= kModulePathChars) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, so a last error of zero is replaced to keep the failure
    // visible.
    return HRESULT_FROM_WIN32(error ? error : ERROR_INSUFFICIENT_BUFFER);
  }
  // Written again at every start, mostly finding each value in place: one registry transaction.
  vnp::RegistryReadBatch reads;
  const std::u16string classKey = u"CLSID\\" + ClassIdText();
  const std::u16string progId = kTrayProgId;
  const std::u16string versionedProgId = kTrayVersionedProgId;
  const std::u16string classId = ClassIdText();

  WriteKey(classKey, kTrayClassName);
  // Stays null when WriteKey cannot create the key, and the threading model is then skipped.
  HKEY server = nullptr;
  WriteKey(classKey + u"\\InProcServer32", path, &server);
  if (server) {
    static constexpr WCHAR kFree[] = u"Free";
    RegSetValueExW(server, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFree), sizeof(kFree));
    RegCloseKey(server);
  }
  // The suffix ",0" picks the first icon in the module's file.
  WriteKey(classKey + u"\\DefaultIcon", (std::u16string(path) + u",0").c_str());
  // The links run both ways: each ProgID leads to the class id, the version-independent one also
  // names the current version, and the class key names both ProgIDs.
  WriteKey(progId + u"\\CLSID", classId.c_str());
  WriteKey(progId + u"\\CurVer", versionedProgId.c_str());
  WriteKey(versionedProgId + u"\\CLSID", classId.c_str());
  WriteKey(classKey + u"\\VersionIndependentProgID", progId.c_str());
  WriteKey(classKey + u"\\ProgId", versionedProgId.c_str());
  WString version;
  // Gives "6.0".
  version.Format(u"%d.%d", kTrayVersionMajor, kTrayVersionMinor);
  WriteKey(classKey + u"\\Version", version.GetTextOrEmpty());
  return S_OK;
}

HRESULT LibraryUnregisterServer() {
  HRESULT result = S_OK;
  // Keeps the latest failure without stopping, so one tree that cannot be deleted does not leave
  // the others behind. A missing tree counts as a failure too, as when unregistering twice.
  auto note = [&result](LSTATUS status) {
    if (status != ERROR_SUCCESS) result = HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  };
  HKEY classes = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_ALL_ACCESS, &classes);
  note(opened);
  if (opened == ERROR_SUCCESS) {
    note(RegDeleteTreeW(classes, ClassIdText().c_str()));
    RegCloseKey(classes);
  }
  note(RegDeleteTreeW(HKEY_CLASSES_ROOT, kTrayVersionedProgId));
  note(RegDeleteTreeW(HKEY_CLASSES_ROOT, kTrayProgId));
  return result;
}
