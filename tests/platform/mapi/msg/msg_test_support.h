// Fixtures of the message-on-storage tests: a scratch folder, a message session, message
// files made and opened the way the provider does, property shortcuts, and outside programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/storage.h"
#include "tests/common/scratch_folder.h"
#include "win32/kernel/path_names.h"

namespace vntest {

// An interface pointer released at the end of its scope.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  // Takes over the reference the caller holds and adds none, so the caller must not release p as
  // well.
  explicit Ptr(T* p) : p_(p) {}
  ~Ptr() { Reset(); }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  // Clearing p_ after the release makes a second Reset, or the destructor after it, do nothing.
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // Lets a Ptr be passed straight to an out parameter. The held interface is released first, so
  // reusing a Ptr does not leak, but taking the address for any other purpose also drops what it
  // holds.
  T** operator&() {
    Reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls such as OpenProperty, whose out parameter is an LPUNKNOWN whatever interface was
  // asked for. The cast is unchecked, so the IID passed in the same call has to be that of T.
  LPUNKNOWN* AsUnknownOut() {
    Reset();
    return reinterpret_cast<LPUNKNOWN*>(&p_);
  }

 private:
  T* p_ = nullptr;
};

// A MAPI buffer freed at the end of its scope.
template <class T>
struct MapiBuffer {
  T* p = nullptr;
  MapiBuffer() = default;
  MapiBuffer(const MapiBuffer&) = delete;
  MapiBuffer& operator=(const MapiBuffer&) = delete;
  ~MapiBuffer() { MAPIFreeBuffer(p); }
  // The old block is freed and p cleared before the call, so a call that fails without writing its
  // out parameter leaves null here and not a freed pointer.
  T** out() {
    MAPIFreeBuffer(p);
    p = nullptr;
    return &p;
  }
};

inline constexpr GUID kPsMapi = {0x00020328, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kInternetHeaders = {0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The outside reader prints this set as 12345678-9abc-def0-1122-334455667788, and a test compares
// that text, so the digits must change in both places.
inline constexpr GUID kCustomSet = {0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
// A multi-valued string property of the custom range, written by several tests.
inline constexpr ULONG kMultiStrings = PROP_TAG(PT_MV_UNICODE, 0x6720);

// STGM_CREATE replaces a file of the same name. Exclusive sharing means the storage has to be
// released before another program or a second open can use the file.
constexpr DWORD kCreateFileMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpenFileMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;
constexpr DWORD kOpenFileWriteMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// A message session on the task allocator, as the provider opens one without a store.
class MsgFixture : public ::testing::Test {
 protected:
  // The session is built on the allocator, so the allocator comes first. A failed ASSERT leaves
  // SetUp at once with session_ still null, and gtest runs TearDown even then, hence the check
  // there.
  void SetUp() override {
    ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &malloc_), S_OK);
    ASSERT_EQ(OpenIMsgSession(malloc_.get(), 0, &session_), S_OK);
  }
  void TearDown() override {
    // Interfaces held by a test's locals are gone by now, while malloc_, a member, is released
    // only after this call.
    if (session_ != nullptr) CloseIMsgSession(session_);
  }

  HRESULT OpenOn(IStorage* storage, LPMESSAGE* message, ULONG flags = MAPI_UNICODE,
                 MSGCALLRELEASE* release = nullptr, ULONG callerData = 0) {
    return OpenIMsgOnIStg(session_, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc_.get(), nullptr,
                          storage, release, callerData, flags, message);
  }
  // A new file with the class id, as the provider's message files are made.
  HRESULT CreateFile(const std::u16string& path, Ptr<IStorage>& storage, Ptr<IMessage>& message) {
    HRESULT hr = StgCreateDocfile(path.c_str(), kCreateFileMode, 0, &storage);
    if (FAILED(hr)) return hr;
    hr = OpenOn(storage.get(), &message);
    if (SUCCEEDED(hr)) WriteClassStg(storage.get(), CLSID_MailMessage);
    return hr;
  }
  HRESULT OpenFile(const std::u16string& path, Ptr<IStorage>& storage, Ptr<IMessage>& message,
                   DWORD mode = kOpenFileMode) {
    HRESULT hr = StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, &storage);
    if (FAILED(hr)) return hr;
    return OpenOn(storage.get(), &message);
  }

  Ptr<IMalloc> malloc_;
  LPMSGSESS session_ = nullptr;
  ScratchFolder folder_;
};

// The tag's type is not checked against the field filled, so it must be a type that is read from
// Value.l. The same holds for the helpers below and their fields.
inline SPropValue Long(ULONG tag, LONG value) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.l = value;
  return prop;
}
// Only the pointer is stored. The text has to outlive the call that reads the property.
inline SPropValue Wide(ULONG tag, const char16_t* text) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.lpszW = const_cast<LPWSTR>(text);
  return prop;
}
inline SPropValue Narrow(ULONG tag, const char* text) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.lpszA = const_cast<LPSTR>(text);
  return prop;
}
// Borrows the string's bytes. A literal argument becomes a temporary string that dies at the end
// of the full expression, so build the value inside the Set call and do not keep it.
inline SPropValue Binary(ULONG tag, const std::string& bytes) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.bin.cb = static_cast<ULONG>(bytes.size());
  prop.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  return prop;
}

// SetProps can succeed as a whole and still refuse single properties. The first refusal's code
// becomes the result, so a test that expects S_OK notices it.
inline HRESULT Set(IMAPIProp* object, std::vector<SPropValue> values) {
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = object->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems);
  if (SUCCEEDED(hr) && problems != nullptr) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

// One property's text, or a marker naming the error.
inline std::u16string Text(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(object, tag, &value))) return u"<missing>";
  std::u16string text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}
inline std::string Bytes(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(object, tag, &value))) return "<missing>";
  std::string bytes(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return bytes;
}
// A stored value equal to the fallback looks like a missing property; pass another fallback where
// -1 is a possible value.
inline LONG LongOf(IMAPIProp* object, ULONG tag, LONG fallback = -1) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(object, tag, &value))) return fallback;
  const LONG result = value->Value.l;
  MAPIFreeBuffer(value);
  return result;
}

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Runs a program through popen (arguments are fixed by the tests), stdout and stderr.
inline std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  // popen hands back stdout alone, so stderr is merged into it by the shell. The loop below reads
  // to the end before pclose, so the program cannot block on a full pipe. The status is pclose's
  // wait status, not a bare exit code; 0 means a normal exit with code 0.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  *status = pclose(pipe);
  return output;
}

}  // namespace vntest
