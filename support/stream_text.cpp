#include "support/stream_text.h"

#include <cstdlib>
#include <cstring>

#include "platform/ole/memory_streams.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/win32/kernel/codepages.h"
#include "support/code_page_text.h"
#include "support/narrow_strings.h"
#include "support/system_strings.h"

namespace {

constexpr BYTE kByteOrderMark[] = {0xFF, 0xFE};
constexpr size_t kByteOrderMarkBytes = sizeof(kByteOrderMark);
// Room after the bytes read: two zero bytes end a narrow or a UTF-16 text.
constexpr size_t kTerminatorBytes = 2;
// Streams and texts of 4 GB or more are refused.
constexpr ULONGLONG kFourGigabytes = 1ull << 32;

// The whole stream in a zeroed C-heap buffer of size + 2 bytes, owned by the caller.
struct StreamBytes {
  BYTE* bytes = nullptr;
  size_t size = 0;
  ~StreamBytes() { std::free(bytes); }
};

HRESULT ReadWholeStream(IStream* stream, StreamBytes* read) {
  if (!stream) return E_POINTER;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  HRESULT result = stream->Seek(zero, STREAM_SEEK_END, &end);
  if (FAILED(result)) return result;
  result = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(result)) return result;
  if (end.QuadPart >= kFourGigabytes) return E_INVALIDARG;
  const auto size = static_cast<size_t>(end.QuadPart);
  read->bytes = static_cast<BYTE*>(std::calloc(size + kTerminatorBytes, 1));
  if (!read->bytes) return E_OUTOFMEMORY;
  read->size = size;
  if (size == 0) return result;
  ULONG got = 0;
  result = stream->Read(read->bytes, static_cast<ULONG>(size), &got);
  if (FAILED(result)) return result;
  if (got < size) return E_FAIL;
  return result;
}

bool StartsWithByteOrderMark(const StreamBytes& read, size_t minimumSize) {
  return read.size >= minimumSize &&
         std::memcmp(read.bytes, kByteOrderMark, kByteOrderMarkBytes) == 0;
}

// The UTF-16 text in `bytes`: up to its first zero character or its last complete unit (an
// odd last byte is ignored). Copied out, since the bytes need not be aligned for WCHAR.
WCHAR* NewUtf16Text(const BYTE* bytes, size_t byteCount, size_t* length) {
  const size_t units = byteCount / sizeof(WCHAR);
  auto* text = static_cast<WCHAR*>(std::calloc(units + 1, sizeof(WCHAR)));
  if (!text) return nullptr;
  std::memcpy(text, bytes, units * sizeof(WCHAR));
  *length = vnsup::WideLength(text);
  return text;
}

}  // namespace

HRESULT AString::ReadStream(IStream* stream) {
  Free();
  StreamBytes read;
  const HRESULT result = ReadWholeStream(stream, &read);
  if (FAILED(result)) return result;
  if (StartsWithByteOrderMark(read, kByteOrderMarkBytes + 1)) {
    size_t length = 0;
    WCHAR* text = NewUtf16Text(read.bytes + kByteOrderMarkBytes,
                               read.size - kByteOrderMarkBytes, &length);
    if (!text) return E_OUTOFMEMORY;
    const int assigned = AssignWideCount(CP_ACP, text, static_cast<int64_t>(length));
    std::free(text);
    return assigned ? result : E_OUTOFMEMORY;
  }
  Adopt(reinterpret_cast<char*>(read.bytes), read.size + 1, read.size);
  read.bytes = nullptr;
  return result;
}

HRESULT AString::WriteStream(IStream* stream) {
  if (!stream) return E_POINTER;
  if (capacity_ == 0 || !text_) return stream->Commit(STGC_DEFAULT);
  if (capacity_ >= kFourGigabytes) return E_UNEXPECTED;
  // The capacity's last byte is the terminator when the text fills the buffer.
  ULONG count = static_cast<ULONG>(capacity_);
  if (text_[capacity_ - 1] == 0) --count;
  ULONG written = 0;
  HRESULT result = stream->Write(text_, count, &written);
  if (FAILED(result)) return result;
  result = stream->Commit(STGC_DEFAULT);
  if (written < count) return E_FAIL;
  return result;
}

HRESULT BString::ReadStream(IStream* stream, int wide) {
  Free();
  StreamBytes read;
  const HRESULT result = ReadWholeStream(stream, &read);
  if (FAILED(result)) return result;
  const bool marked = !wide && StartsWithByteOrderMark(read, kByteOrderMarkBytes + 1);
  if (wide || marked) {
    const size_t skipped = marked ? kByteOrderMarkBytes : 0;
    size_t length = 0;
    WCHAR* text = NewUtf16Text(read.bytes + skipped, read.size - skipped, &length);
    if (!text) return E_OUTOFMEMORY;
    text_ = SysAllocStringLen(text, static_cast<UINT>(length));
    std::free(text);
    return text_ ? result : E_OUTOFMEMORY;
  }
  if (!AssignConverted(CP_ACP, reinterpret_cast<const char*>(read.bytes),
                       static_cast<int64_t>(read.size)))
    return E_OUTOFMEMORY;
  return result;
}

HRESULT CopyStreamToMemory(DWORD flags, IStream* source, IStream** copy) {
  if (!source || !copy) return E_POINTER;
  *copy = nullptr;
  IStream* memory = nullptr;
  HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
  if (FAILED(result)) return result;
  if (flags & kCopyFromSourceStart) {
    LARGE_INTEGER zero{};
    source->Seek(zero, STREAM_SEEK_SET, nullptr);  // a source that cannot seek is copied as is
  }
  ULARGE_INTEGER limit{};
  limit.QuadPart = kMaxStreamCopyBytes;
  result = source->CopyTo(memory, limit, nullptr, nullptr);
  if (FAILED(result)) {
    memory->Release();
    return result;
  }
  if (flags & kRewindCopy) {
    LARGE_INTEGER zero{};
    result = memory->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
  *copy = memory;
  return result;
}
