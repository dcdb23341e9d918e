// Fixtures shared by the compound-file tests: a scratch folder named in Windows form, an
// ILockBytes over a byte vector, and small helpers that drive IStorage and IStream.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage.h"
#include "tests/common/scratch_folder.h"
#include "win32/kernel/path_names.h"

namespace vntest {

// Lock bytes over a vector the test can inspect and damage.
class VectorLockBytes final : public ILockBytes {
 public:
  std::vector<uint8_t> bytes;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_ILockBytes) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }  // lives on the test's stack
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override {
    size_t at = static_cast<size_t>(offset.QuadPart);
    size_t n = at >= bytes.size() ? 0 : std::min<size_t>(count, bytes.size() - at);
    if (n) std::memcpy(buffer, bytes.data() + at, n);
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override {
    if (writes_before_fault == 0) return STG_E_WRITEFAULT;
    if (writes_before_fault > 0) --writes_before_fault;
    size_t at = static_cast<size_t>(offset.QuadPart);
    if (at + count > bytes.size()) bytes.resize(at + count);
    std::memcpy(bytes.data() + at, buffer, count);
    bytes_written += count;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Flush() override {
    ++flushes;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->type = STGTY_LOCKBYTES;
    stat->cbSize.QuadPart = bytes.size();
    return S_OK;
  }
  std::atomic<ULONG> references{1};
  int flushes = 0;
  uint64_t bytes_written = 0;
  // Writes that succeed before every later one fails (a medium that breaks mid-commit);
  // negative: none fails.
  int writes_before_fault = -1;
};

// Releases a COM pointer at the end of a scope.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  ~Ptr() { Reset(); }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  T** operator&() {
    Reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

constexpr DWORD kExclusiveWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kExclusiveRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

inline HRESULT WriteStream(IStorage* storage, const std::u16string& name, const std::string& text) {
  Ptr<IStream> stream;
  HRESULT hr = storage->CreateStream(name.c_str(), kExclusiveWrite | STGM_CREATE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  return stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
}

// The stream's text, or "<error 0x...>".
inline std::string ReadStream(IStorage* storage, const std::u16string& name) {
  Ptr<IStream> stream;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, kExclusiveRead, 0, &stream);
  char code[32];
  if (FAILED(hr)) {
    std::snprintf(code, sizeof code, "<error 0x%08X>", static_cast<unsigned>(hr));
    return code;
  }
  std::string text;
  char chunk[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) text.append(chunk, got);
  return text;
}

// The names of a storage's elements in enumeration order.
inline std::vector<std::u16string> ElementNames(IStorage* storage) {
  std::vector<std::u16string> names;
  Ptr<IEnumSTATSTG> elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return names;
  STATSTG stat;
  ULONG fetched = 0;
  while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    names.emplace_back(stat.pwcsName);
    CoTaskMemFree(stat.pwcsName);
  }
  return names;
}

}  // namespace vntest
