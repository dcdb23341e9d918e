/*
 * Opens one property of a cached object as a stream, storage or message. The object's processor is
 * asked first and may answer alone; otherwise the property's stream is opened in the object's
 * storage, made new for MAPI_CREATE, or derived from the other string width. The processor then
 * gets a second chance with the open stream in hand, and when it declines, a view is loaded from
 * that stream and returned. The type and read-only checks come before this code writes anything to
 * the storage.
 */
#include "storekit/cache/cached_prop_open.h"

#include <new>
#include <string>

#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/property_views.h"
#include "platform/ole/memory_streams.h"
#include "support/interface_refs.h"

namespace {

// Serves both as the mask on the caller's interface options and as the mode of a created stream
// when they name no access. Options of 0x10012, for example, are cut to 0x12, which drops
// STGM_TRANSACTED.
constexpr DWORD kStreamAccessBits = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// The header before the value bytes of a property stream record.
constexpr ULONG kRecordHeaderBytes = 24;

bool IsServedType(ULONG type) { return type == PT_BINARY || type == PT_STRING8 || type == PT_UNICODE; }

HRESULT OpenStream(IStorage* storage, ULONG tag, DWORD mode, IStream** stream) {
  WCHAR name[kPropStreamNameChars];
  MakePropStreamName(tag, name);
  return storage->OpenStream(name, nullptr, mode, 0, stream);
}

// The text stored under the other width of the tag, converted to the asked width with the
// ANSI code page (as GetProps converts it). STG_E_FILENOTFOUND when that stream is missing too.
HRESULT ReadOtherWidth(MAPIObject* object, ULONG tag, std::u16string* wide, std::string* narrow) {
  MAPIPropValues stored(1);
  const ULONG other = OtherStringWidth(tag);
  IStream* stream = nullptr;
  // ReadProp reports a missing stream as an error value and not as STG_E_FILENOTFOUND, so a trial
  // open tells the cases apart. It is released before ReadProp runs, because an exclusively opened
  // stream cannot be opened a second time.
  HRESULT hr = OpenStream(object->Storage(), other, STGM_SHARE_EXCLUSIVE | STGM_READ, &stream);
  if (FAILED(hr)) return hr;
  stream->Release();
  hr = object->ReadProp(other, stored);
  if (FAILED(hr)) return hr;
  // A record that cannot be read, or that belongs to another tag, still comes back from ReadProp
  // with a success code and a PT_ERROR value in the list.
  if (stored.Count() != 1 || PROP_TYPE(stored[0].ulPropTag) == PT_ERROR) return MAPI_E_NOT_FOUND;
  MAPIPropValues converted(1);
  hr = PROP_TYPE(tag) == PT_UNICODE ? converted.AddStringA(tag, stored[0].Value.lpszA)
                                    : converted.AddWideAsString(tag, stored[0].Value.lpszW);
  if (FAILED(hr)) return hr;
  if (PROP_TYPE(tag) == PT_UNICODE) *wide = converted[0].Value.lpszW;
  else *narrow = converted[0].Value.lpszA;
  return S_OK;
}

// A memory stream shaped as a property stream record of the tag holding the text.
HRESULT MakeRecordStream(ULONG tag, const void* bytes, ULONG size, IStream** stream) {
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream);
  if (FAILED(hr)) return hr;
  // Only the tag is filled in, low byte first: 0x0037001F is stored as 1F 00 37 00, and the other
  // twenty header bytes stay zero.
  BYTE header[kRecordHeaderBytes] = {};
  for (int i = 0; i < 4; ++i) header[i] = static_cast<BYTE>(tag >> (8 * i));
  ULONG written = 0;
  hr = (*stream)->Write(header, sizeof header, &written);
  if (SUCCEEDED(hr) && size) hr = (*stream)->Write(bytes, size, &written);
  if (SUCCEEDED(hr)) hr = (*stream)->Commit(0);
  LARGE_INTEGER start{};
  // Writing leaves the position at the end, while a reader expects the header first.
  if (SUCCEEDED(hr)) hr = (*stream)->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) SafeRelease(*stream);
  return hr;
}

// A string stored only under the other width. For read access a converted copy serves as
// the property stream; for write access the value is first stored under the asked width, so
// that the write-back finds its stream.
HRESULT OpenOtherWidth(MAPIObject* object, ULONG tag, DWORD mode, bool writing, IStream** stream) {
  std::u16string wide;
  std::string narrow;
  HRESULT hr = ReadOtherWidth(object, tag, &wide, &narrow);
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : hr;
  // WriteProp also removes the stream of the other width, so after this the property exists only
  // under the asked tag.
  if (writing) {
    SPropValue value{};
    value.ulPropTag = tag;
    if (PROP_TYPE(tag) == PT_UNICODE) value.Value.lpszW = wide.data();
    else value.Value.lpszA = narrow.data();
    hr = object->WriteProp(value);
    return SUCCEEDED(hr) ? OpenStream(object->Storage(), tag, mode, stream) : hr;
  }
  if (PROP_TYPE(tag) == PT_UNICODE) {
    // The size leaves out the terminator: three characters give 6 bytes after the 24-byte header,
    // 30 in all.
    return MakeRecordStream(tag, wide.data(), static_cast<ULONG>(wide.size() * sizeof(WCHAR)), stream);
  }
  return MakeRecordStream(tag, narrow.data(), static_cast<ULONG>(narrow.size()), stream);
}

// MAPI_CREATE: a new stream holding the empty value of the tag, saved at once.
HRESULT CreateProperty(MAPIObject* object, ULONG tag, ULONG interfaceOptions, IStream** stream, DWORD* mode) {
  DWORD access = interfaceOptions & kStreamAccessBits;
  if (!access) access = kStreamAccessBits;
  *mode = access;
  WCHAR name[kPropStreamNameChars];
  MakePropStreamName(tag, name);
  HRESULT hr = object->Storage()->CreateStream(name, STGM_CREATE | access, 0, 0, stream);
  if (hr == STG_E_FILEALREADYEXISTS) return S_FALSE;  // opened below as an existing property
  if (FAILED(hr)) return hr;
  (*stream)->Commit(0);
  // Zeroed, this is already a valid empty binary value; the string types need a pointer to an
  // empty text instead of null.
  SPropValue empty{};
  empty.ulPropTag = tag;
  static char noText[] = "";
  static WCHAR noWideText[] = u"";
  if (PROP_TYPE(tag) == PT_STRING8) empty.Value.lpszA = noText;
  if (PROP_TYPE(tag) == PT_UNICODE) empty.Value.lpszW = noWideText;
  hr = WritePropValueStream(*stream, &empty);
  // A new value of one width replaces the value of the other.
  if (SUCCEEDED(hr) && PROP_TYPE(tag) != PT_BINARY) {
    WCHAR otherName[kPropStreamNameChars];
    MakePropStreamName(OtherStringWidth(tag), otherName);
    object->Storage()->DestroyElement(otherName);
  }
  if (SUCCEEDED(hr)) hr = object->SaveChanges(0);
  if (FAILED(hr)) SafeRelease(*stream);
  return hr;
}

// Takes over the reference the new view starts with. On success the caller's reference from
// QueryInterface keeps the view alive past the Release; on failure the Release lets it go. A null
// view means the allocation failed.
template <typename View>
HRESULT LoadView(View* view, IStream* propertyStream, ULONG flags, REFIID iid, LPUNKNOWN* result) {
  if (!view) return E_OUTOFMEMORY;
  HRESULT hr = view->LoadValue(propertyStream, flags);
  if (SUCCEEDED(hr)) hr = view->QueryInterface(iid, reinterpret_cast<void**>(result));
  view->Release();
  return hr;
}

// The default view of the property: a plain view for reading, a write-back view (without
// owner to tell) for writing.
HRESULT MakeDefaultView(MAPIObject* object, ULONG tag, REFIID iid, ULONG flags, IStream* propertyStream,
                        LPUNKNOWN* result) {
  const bool writing = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  MAPICacheStore* store = object->Store();
  const ULONGLONG key = object->ObjectKey();
  const bool inMemory = object->IsInMemory();
  // A write-back view is given the store and the object's key to reach the object again, so
  // without a store it is refused.
  if (writing && !store) return MAPI_E_NO_ACCESS;
  if (IsEqualIID(iid, IID_IStorage)) {
    MAPIPropValueStorage* view = writing ? new (std::nothrow) MAPIPropValueStorage2(tag, key, store, nullptr, inMemory)
                                         : new (std::nothrow) MAPIPropValueStorage(tag, key, store);
    return LoadView(view, propertyStream, flags, iid, result);
  }
  if (IsEqualIID(iid, IID_IMessage)) {
    MAPIPropValueMessage* view = writing ? new (std::nothrow) MAPIPropValueMessage2(tag, key, store, nullptr, inMemory)
                                         : new (std::nothrow) MAPIPropValueMessage(tag, key, store);
    return LoadView(view, propertyStream, flags, iid, result);
  }
  MAPIPropValueStream* view = nullptr;
  if (writing) {
    auto* writer = new (std::nothrow) MAPIPropValueStream2(tag, key, store, nullptr, inMemory);
    if (writer && object->Entry()) writer->KeepEntryObject(object);
    view = writer;
  } else {
    view = new (std::nothrow) MAPIPropValueStream(tag, key);
  }
  return LoadView(view, propertyStream, flags, IID_IStream, result);
}

}  // namespace

HRESULT OpenCachedProperty(MAPIObject* object, ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags,
                           LPUNKNOWN* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  MAPIPropProcessor* processor = object->Processor();
  if (processor) {
    const HRESULT before = processor->BeforeOpenProperty(tag, iid, interfaceOptions, flags, result, object);
    // kHandled means the hook has answered the request itself. MAPI_E_NO_SUPPORT lets the normal
    // path go on, while any other failure ends the call.
    if (before == MAPIPropProcessor::kHandled) return S_OK;
    if (FAILED(before) && before != MAPI_E_NO_SUPPORT) return before;
  }
  if (!iid) iid = &IID_IStream;
  // No default view exists for other interfaces, so only the processor can serve them; it is told
  // E_NOINTERFACE as the result so far and gets no stream.
  if (!IsEqualIID(*iid, IID_IStream) && !IsEqualIID(*iid, IID_IStorage) && !IsEqualIID(*iid, IID_IMessage)) {
    if (!processor) return E_NOINTERFACE;
    const HRESULT served =
        processor->OpenPropertyAs(E_NOINTERFACE, tag, iid, interfaceOptions, flags, result, object, nullptr);
    return served == MAPIPropProcessor::kNotHandled ? E_NOINTERFACE : served;
  }
  // Attachment data is looked up under the binary tag: a request for 0x3701000D opens the stream
  // of 0x37010102.
  if (tag == PR_ATTACH_DATA_OBJ) tag = PR_ATTACH_DATA_BIN;
  if (!IsServedType(PROP_TYPE(tag))) return MAPI_E_NO_SUPPORT;
  if (!object->EnsureStorage() || !object->Storage()) return E_UNEXPECTED;
  // A read-only object can never save a change: refused before anything is written into it.
  if ((flags & (MAPI_CREATE | MAPI_MODIFY)) && object->IsReadOnly()) return MAPI_E_NO_ACCESS;

  IStream* propertyStream = nullptr;
  DWORD mode = 0;
  // S_FALSE stands for a stream still to be opened. It holds from the start without MAPI_CREATE,
  // and CreateProperty returns it when it finds the property already there.
  HRESULT hr = S_FALSE;
  if (flags & MAPI_CREATE) {
    hr = CreateProperty(object, tag, interfaceOptions, &propertyStream, &mode);
    if (FAILED(hr)) return hr;
  }
  if (hr == S_FALSE) {
    // After CreateProperty the mode is already set, so an existing property is opened with the
    // access chosen there.
    if (!mode) {
      mode = interfaceOptions & kStreamAccessBits;
      if (!mode) mode = STGM_SHARE_EXCLUSIVE | ((flags & MAPI_MODIFY) ? STGM_READWRITE : STGM_READ);
    }
    hr = OpenStream(object->Storage(), tag, mode, &propertyStream);
    if (hr == STG_E_FILENOTFOUND && PROP_TYPE(tag) != PT_BINARY) {
      hr = OpenOtherWidth(object, tag, mode, (flags & MAPI_MODIFY) != 0, &propertyStream);
    } else if (hr == STG_E_FILENOTFOUND) {
      hr = MAPI_E_NOT_FOUND;
    }
    if (FAILED(hr)) return hr;
  }

  if (processor) {
    const HRESULT served =
        processor->OpenPropertyAs(S_OK, tag, iid, interfaceOptions, flags, result, object, &propertyStream);
    // These three answers mean that the hook declined and the default view follows. Any other
    // answer, a failure included, is final.
    if (served != MAPIPropProcessor::kNotHandled && served != MAPI_E_NO_SUPPORT && served != E_NOINTERFACE) {
      SafeRelease(propertyStream);
      return served;
    }
  }
  hr = MakeDefaultView(object, tag, *iid, flags, propertyStream, result);
  SafeRelease(propertyStream);
  return hr;
}
