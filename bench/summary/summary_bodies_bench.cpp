// The three bodies of a summary message, each built afresh from the item's page as every
// OpenProperty builds it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vnclient/installation.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"
#include "storekit/cache/standalone_messages.h"
#include "messages/pages/summary_bodies.h"
#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/win32.h"
#include "support/core_link.h"
#include "support/support_core.h"

namespace {

// Each byte becomes one UTF-16 unit, so only ASCII text comes through unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Only the separators change and no drive letter is added: "/tmp/a/Work" becomes "\tmp\a\Work".
std::u16string WindowsPath(const std::string& host) {
  std::u16string path = Wide(host);
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

// Creates the key if it is missing and aborts if that fails, since the set-up below depends on
// these values.
void SetString(HKEY root, const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS) std::abort();
  // REG_SZ data is sized in bytes with its terminating null, so a four-character value is written
  // as (4 + 1) * 2 = 10 bytes.
  RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(opened);
}

// A machine with the client's installation and the sample server, and the item measured.
struct Machine {
  Machine() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and root is taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    vnhost::UseDataFolder(nullptr);
    const std::u16string clientKey = u"Software\\Halvik\\Vantorial Client";
    for (const char* name : {"Work", "Cache", "Logs", "Programs", "Data"}) {
      std::filesystem::create_directories(root + "/" + name);
      SetString(HKEY_CURRENT_USER, clientKey + u"\\Location\\x64", Wide(name).c_str(), WindowsPath(root + "/" + name));
    }
    if (GetSupportCore().Init(nullptr, "USERLIB", "VNCMS", __DATE__) != 1) std::abort();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    vnclient::sim::InstallationFolders folders;
    std::string error;
    // Fills in the template and image folders that the next two registry values point to, so it
    // has to run before them.
    if (!vnclient::sim::WriteClientInstallation(root + "/Install", &folders, &error)) std::abort();
    SetString(HKEY_CURRENT_USER, clientKey + u"\\Location", u"Data.VNClient", WindowsPath(folders.templates));
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", u"Data.OLClient",
              WindowsPath(folders.images));
    // FAILED lets S_FALSE pass, the answer when COM is already initialised on this thread. COM
    // must be up before CoCreateInstance below.
    if (FAILED(CoInitializeEx(nullptr, 0)) || vnclient::RegisterClientClasses() != S_OK) std::abort();
    if (!vnclient::sim::Configure(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", "", &error)) std::abort();
    IServerMapStore* store = nullptr;
    if (CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                         reinterpret_cast<void**>(&store)) != S_OK)
      std::abort();
    LONG status = 0;
    store->Load(&status);
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    key.lVal = 1;
    if (store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server) != S_OK) std::abort();
    // The server came back through an out parameter with its own reference, so the store can be
    // released here; the destructor releases the server.
    store->Release();
    BSTR handle = SysAllocString(u"Document-101");
    if (server->OpenItem(handle, &item) != S_OK) std::abort();
    SysFreeString(handle);
    if (session.Open(nullptr) != S_OK) std::abort();
  }
  // The session is closed while the item and server still exist, and the scratch folder goes last.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Machine() {
    session.Close();
    item->Release();
    server->Release();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string root;
  IServerObject* server = nullptr;
  IItemObj* item = nullptr;
  MAPIMsgSession session;
};

// Built on the first call and then shared by the three benchmarks. Body makes that call ahead of
// its timing loop, so the set-up is not measured.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void Body(benchmark::State& state, ULONG tag) {
  Machine& machine = TheMachine();
  size_t bytes = 0;
  for (auto _ : state) {
    IUnknown* stream = nullptr;
    if (BuildSummaryBodyStream(machine.item, 3, tag, u"", 1, &machine.session, nullptr, &stream) != S_OK) std::abort();
    // STATFLAG_NONAME leaves the name out, so there is no string to free after each pass.
    STATSTG stat = {};
    static_cast<IStream*>(stream)->Stat(&stat, STATFLAG_NONAME);
    // Overwritten on each pass, so the counter reports the size of the last body, not a sum.
    bytes = static_cast<size_t>(stat.cbSize.QuadPart);
    stream->Release();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_SummaryHtml(benchmark::State& state) { Body(state, PR_HTML); }
void BM_SummaryText(benchmark::State& state) { Body(state, PR_BODY_W); }
void BM_SummaryRtf(benchmark::State& state) { Body(state, PR_RTF_COMPRESSED); }

BENCHMARK(BM_SummaryHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryRtf)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main() for the benchmarks registered in the files linked with this one; a second one in
// the same program would clash at link time.
BENCHMARK_MAIN();
