// Outside bytes opened as a .msg file: every property, name, recipient, attachment and
// embedded message that opens is read. An input starting with "MSGTREE" lists elements
// instead ("path/to/stream", bytes), built into a fresh storage: mutations then reach the
// message layout rather than the compound-file format under it.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/mapi.h"
#include "platform/storage.h"
#include "fuzz/lock_bytes.h"
#include "fuzz/msg_session.h"

namespace {

constexpr int kMaxDepth = 3;  // embedded messages inside embedded messages
constexpr DWORD kOpenMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;


constexpr char kTreeMagic[] = "MSGTREE";
constexpr size_t kTreeMagicSize = sizeof kTreeMagic - 1;
constexpr DWORD kCreateMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kElementMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Creates the stream at a '/'-separated path, with the storages above it.
void PutElement(IStorage* root, const std::u16string& path, const uint8_t* bytes, size_t size) {
  const size_t slash = path.find(u'/');
  if (slash == std::u16string::npos) {
    IStream* stream = nullptr;
    if (SUCCEEDED(root->CreateStream(path.c_str(), kElementMode | STGM_CREATE, 0, 0, &stream))) {
      stream->Write(bytes, static_cast<ULONG>(size), nullptr);
      stream->Release();
    }
    return;
  }
  const std::u16string name = path.substr(0, slash);
  IStorage* child = nullptr;
  if (FAILED(root->OpenStorage(name.c_str(), nullptr, kElementMode, nullptr, 0, &child)) &&
      FAILED(root->CreateStorage(name.c_str(), kElementMode, 0, 0, &child))) {
    return;
  }
  PutElement(child, path.substr(slash + 1), bytes, size);
  child->Commit(STGC_DEFAULT);
  child->Release();
}

// Records: path length (1 byte), path (ASCII), value length (2 bytes, little-endian), value.
IStorage* BuildTree(const uint8_t* data, size_t size) {
  ILockBytes* medium = nullptr;
  IStorage* root = nullptr;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &medium))) __builtin_trap();
  const HRESULT hr = StgCreateDocfileOnILockBytes(medium, kCreateMode, 0, &root);
  medium->Release();
  if (FAILED(hr)) __builtin_trap();
  size_t at = 0;
  while (at < size) {
    const size_t pathSize = data[at++];
    if (size - at < pathSize + 2) break;
    const std::u16string path(data + at, data + at + pathSize);
    at += pathSize;
    const size_t valueSize = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    if (!path.empty()) PutElement(root, path, data + at, valueSize);
    at += valueSize;
  }
  root->Commit(STGC_DEFAULT);
  return root;
}

void ReadProperties(IMAPIProp* object) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (SUCCEEDED(object->GetProps(nullptr, MAPI_UNICODE, &count, &values))) {
    for (ULONG i = 0; i < count; ++i) UlPropSize(&values[i]);
  }
  MAPIFreeBuffer(values);
  values = nullptr;
  if (SUCCEEDED(object->GetProps(nullptr, 0, &count, &values))) MAPIFreeBuffer(values);
  LPSPropTagArray tags = nullptr;
  LPMAPINAMEID* names = nullptr;
  if (SUCCEEDED(object->GetNamesFromIDs(&tags, nullptr, 0, &count, &names))) {
    MAPIFreeBuffer(names);
    MAPIFreeBuffer(tags);
  }
}

void ReadTable(IMAPITable* table, LPSRowSet* rows) {
  if (FAILED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, rows))) *rows = nullptr;
  table->Release();
}

void ReadMessage(IMessage* message, int depth) {
  ReadProperties(message);
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, &table))) ReadTable(table, &rows);
  FreeProws(rows);
  rows = nullptr;
  if (SUCCEEDED(message->GetAttachmentTable(0, &table))) ReadTable(table, &rows);
  for (ULONG r = 0; rows != nullptr && r < rows->cRows; ++r) {
    const SPropValue* number = PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
    IAttach* attach = nullptr;
    if (number == nullptr || FAILED(message->OpenAttach(static_cast<ULONG>(number->Value.l), nullptr, 0, &attach))) {
      continue;
    }
    ReadProperties(attach);
    IStream* data = nullptr;
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data)))) {
      static BYTE chunk[4096];
      ULONG got = 0;
      while (SUCCEEDED(data->Read(chunk, sizeof chunk, &got)) && got > 0) {
      }
      data->Release();
    }
    IMessage* inner = nullptr;
    if (depth < kMaxDepth &&
        SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN*>(&inner)))) {
      ReadMessage(inner, depth + 1);
      inner->Release();
    }
    attach->Release();
  }
  FreeProws(rows);
}

void ReadStorage(IStorage* storage) {
  IMessage* message = nullptr;
  const vnfuzz::MsgSession& session = vnfuzz::TheMsgSession();
  if (SUCCEEDED(OpenIMsgOnIStg(session.session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, session.malloc,
                               nullptr, storage, nullptr, 0, MAPI_UNICODE, &message))) {
    ReadMessage(message, 0);
    message->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (size >= kTreeMagicSize && std::memcmp(data, kTreeMagic, kTreeMagicSize) == 0) {
    IStorage* tree = BuildTree(data + kTreeMagicSize, size - kTreeMagicSize);
    ReadStorage(tree);
    tree->Release();
    return 0;
  }
  ILockBytes* medium = vnfuzz::LockBytesOf(data, size);
  if (medium == nullptr) return 0;
  IStorage* storage = nullptr;
  if (SUCCEEDED(StgOpenStorageOnILockBytes(medium, nullptr, kOpenMode, nullptr, 0, &storage))) {
    ReadStorage(storage);
    storage->Release();
  }
  medium->Release();
  return 0;
}
