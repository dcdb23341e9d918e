// Small COM objects the MAPI tests drive the layer with: a memory stream, a message that
// keeps its properties in memory, and an advise sink that records notifications.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/mapi.h"

namespace vntest {

// Reference counting shared by the test objects; they live on the stack or in fixtures, so
// the count is only checked, never used to delete.
template <typename Interface>
class TestUnknown : public Interface {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Starts at 1 for the reference the owner holds, so a test that sees 1 again at the end knows
  // that each AddRef since then was matched by a Release.
  std::atomic<ULONG> refs{1};
};

// Tests can preset or inspect the public bytes without going through the interface. Read and Write
// share one position, so data just written can be read back only after a Seek to its start.
class TestStream final : public TestUnknown<IStream> {
 public:
  std::vector<BYTE> bytes;
  size_t position = 0;
  // Counts Commit calls and nothing else: written data shows up in bytes at once, committed or
  // not.
  int commits = 0;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IStream) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IStream*>(this);
    return S_OK;
  }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // A position at or past the end gives 0, which also keeps the unsigned subtraction from
    // wrapping. With 10 bytes, position 8 and count 5, n is min(5, 2) = 2.
    size_t n = position < bytes.size() ? std::min<size_t>(count, bytes.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    if (read) *read = static_cast<ULONG>(n);
    // A short or empty read is still S_OK, so a caller notices the end only through the count in
    // *read.
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    // Grows the data but never cuts it: a write in the middle overwrites in place and keeps the
    // tail. With 4 bytes, position 3 and count 3 the size becomes 6. After a Seek past the end,
    // resize fills the gap with zeros.
    if (position + count > bytes.size()) bytes.resize(position + count);
    if (count != 0) std::memcpy(bytes.data() + position, buffer, count);
    position += count;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    // An origin other than SET or CUR counts from the end. The move is signed: with 10 bytes, -4
    // from the end gives position 6.
    long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position : bytes.size();
    position = static_cast<size_t>(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = position;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    // The position stays put, so after shrinking below it Read returns 0 bytes until a Seek goes
    // back into the data.
    bytes.resize(size.QuadPart);
    return S_OK;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override {
    ++commits;
    return S_OK;
  }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// A message whose properties live in a map; only the property methods do anything.
class FakeMessage final : public TestUnknown<IMessage> {
 public:
  // The maps are keyed by the whole tag, type included, so the right identifier with another type
  // finds nothing.
  std::map<ULONG, std::vector<BYTE>> binaries;
  std::map<ULONG, std::u16string> strings;
  std::map<ULONG, ULONG> numbers;  // PT_LONG and PT_BOOLEAN
  // Counts calls, not properties, and includes calls that end in an error.
  int setPropsCalls = 0;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IMessage) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IMessage*>(this);
    return S_OK;
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return E_NOTIMPL; }
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  // Returns one SPropValue per requested tag, in the order asked. Bytes and text are chained to
  // the first block with MAPIAllocateMore, so one MAPIFreeBuffer on *values frees everything. The
  // tag list is read at once and must not be null.
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    LPVOID block = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * tags->cValues), &block);
    auto* out = static_cast<LPSPropValue>(block);
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      const ULONG tag = tags->aulPropTag[i];
      // MAPIAllocateBuffer does not promise cleared memory, so each entry is reset before its tag
      // and value go in.
      out[i] = SPropValue{};
      out[i].ulPropTag = tag;
      // The count check comes before operator[], which would otherwise add an empty entry for a
      // property that was only asked for.
      if (PROP_TYPE(tag) == PT_BINARY && binaries.count(tag)) {
        const auto& bytes = binaries[tag];
        out[i].Value.bin.cb = static_cast<ULONG>(bytes.size());
        MAPIAllocateMore(out[i].Value.bin.cb, block, reinterpret_cast<LPVOID*>(&out[i].Value.bin.lpb));
        // An empty binary is still a property that exists: it comes back with cb 0 and no error,
        // and only the copy is skipped.
        if (!bytes.empty()) std::memcpy(out[i].Value.bin.lpb, bytes.data(), bytes.size());
      } else if (PROP_TYPE(tag) == PT_UNICODE && strings.count(tag)) {
        const auto& text = strings[tag];
        // One extra character for the terminator, two bytes each: "abc" takes 8 bytes.
        MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * 2), block, reinterpret_cast<LPVOID*>(&out[i].Value.lpszW));
        std::memcpy(out[i].Value.lpszW, text.c_str(), (text.size() + 1) * 2);
      } else if ((PROP_TYPE(tag) == PT_LONG || PROP_TYPE(tag) == PT_BOOLEAN) && numbers.count(tag)) {
        if (PROP_TYPE(tag) == PT_LONG) out[i].Value.ul = numbers[tag];
        else out[i].Value.b = static_cast<USHORT>(numbers[tag]);
      } else {
        // A missing property keeps its identifier and gets the type PT_ERROR, so the entry still
        // lines up with the requested tag.
        out[i].ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
        out[i].Value.err = MAPI_E_NOT_FOUND;
        missing = true;
      }
    }
    *count = tags->cValues;
    *values = out;
    // The warning passes SUCCEEDED and the array is handed over either way, so callers have to
    // check each tag for PT_ERROR and free the buffer in both cases.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray*) override { return E_NOTIMPL; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  // Copies each value into the map for its type, replacing an earlier one, so the caller keeps
  // ownership of its array. An unsupported type ends the call, but the values before it are
  // already stored.
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    ++setPropsCalls;
    if (problems) *problems = nullptr;
    for (ULONG i = 0; i < count; ++i) {
      const SPropValue& value = values[i];
      switch (PROP_TYPE(value.ulPropTag)) {
        case PT_BINARY: binaries[value.ulPropTag].assign(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb); break;
        case PT_UNICODE: strings[value.ulPropTag] = value.Value.lpszW; break;
        case PT_LONG: numbers[value.ulPropTag] = value.Value.ul; break;
        // Booleans are widened into the same map as longs; GetProps narrows them back to USHORT.
        case PT_BOOLEAN: numbers[value.ulPropTag] = value.Value.b; break;
        default: return MAPI_E_INVALID_TYPE;
      }
    }
    return S_OK;
  }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                 LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override { return E_NOTIMPL; }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return E_NOTIMPL; }
  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) override { return E_NOTIMPL; }
  HRESULT CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return E_NOTIMPL; }
  HRESULT DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT GetRecipientTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT ModifyRecipients(ULONG, LPADRLIST) override { return E_NOTIMPL; }
  HRESULT SubmitMessage(ULONG) override { return E_NOTIMPL; }
  HRESULT SetReadFlag(ULONG) override { return E_NOTIMPL; }
};

// One recorded table notification, copied out of the callback.
struct SeenTableEvent {
  ULONG event;
  ULONG indexValue;  // PT_LONG index column value, or 0
  ULONG priorValue;  // PT_LONG index of the row before, 0 when PR_NULL
  // Number of columns in the notification's row; the columns themselves are not kept.
  ULONG rowValues;
};

class RecordingSink final : public TestUnknown<IMAPIAdviseSink> {
 public:
  std::vector<SeenTableEvent> events;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IMAPIAdviseSink) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IMAPIAdviseSink*>(this);
    return S_OK;
  }
  ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i) {
      // The event type is not checked before this union member is read, so the sink must be
      // advised for table events only.
      const TABLE_NOTIFICATION& tab = notifications[i].info.tab;
      SeenTableEvent seen{tab.ulTableEvent, 0, 0, tab.row.cValues};
      // Any other type, PR_NULL included, leaves the 0 set above, so a real index of 0 looks the
      // same as none.
      if (PROP_TYPE(tab.propIndex.ulPropTag) == PT_LONG) seen.indexValue = tab.propIndex.Value.ul;
      if (PROP_TYPE(tab.propPrior.ulPropTag) == PT_LONG) seen.priorValue = tab.propPrior.Value.ul;
      events.push_back(seen);
    }
    return 0;
  }
};

}  // namespace vntest
