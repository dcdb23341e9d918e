// The worker of a PROPFIND load: its thread with its own apartment, the request through the
// desktop client's request executor, and the reading of the reply.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "folders/load/folder_load_support.h"
#include "folders/load/folder_propfind.h"
#include "folders/load/folder_propfind_sink.h"
#include "server/propfind_depth.h"
#include "server/progress_ui.h"
#include "server/store_server_link.h"
#include "support/interface_refs.h"
#include "support/thread_message_pump.h"
#include "vnclient/property_names.h"
#include "vnclient/reply_bytes.h"
#include "vnclient/request.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

constexpr const WCHAR* kMethodPost = u"POST";
constexpr const WCHAR* kClassScopeHeader = u"VN-Class-Scope";
constexpr const WCHAR* kClassScopeMessages = u"MailMessage;Document";
// The request's method stays POST; the operation is named by the path, so a handle H is asked for
// as PROPFIND/H.
constexpr const char16_t* kPropfindPathPrefix = u"PROPFIND/";
constexpr LONG kSwitchOn = 1;
// How long the caller waits for messages between two looks at the worker's window calls.
constexpr DWORD kProgressCallWaitMs = 10;
// A reply is read in pieces of at most this many bytes (one Read takes a ULONG).
constexpr size_t kReadPieceBytes = size_t{1} << 24;

VARIANT LongVariant(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  v.lVal = value;
  return v;
}

HRESULT SetSettingValue(IRequestSettings* settings, LONG index, LONG value) {
  return settings->SetValue(LongVariant(index), LongVariant(value));
}

// The request of the load: method, depth, class scope for collections and workspaces, path.
HRESULT BuildRequest(const PropfindWorkerShare& share, IRequest** out) {
  IRequest* request = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Request, nullptr, CLSCTX_INPROC_SERVER, IID_IRequest,
                                reinterpret_cast<void**>(&request));
  if (FAILED(hr)) return hr;
  if (request == nullptr) return E_NOINTERFACE;
  BSTR text = SysAllocString(kMethodPost);
  request->SetMethod(text);
  SysFreeString(text);
  text = SysAllocString(kPropfindDepthHeader);
  request->SetHeader(text, LongVariant(kPropfindDepthChildren));
  SysFreeString(text);
  if (share.classCode == kServerClassCollection || share.classCode == kServerClassWorkspace) {
    VARIANT scope;
    VariantInit(&scope);
    V_VT(&scope) = VT_BSTR;
    scope.bstrVal = SysAllocString(kClassScopeMessages);
    text = SysAllocString(kClassScopeHeader);
    request->SetHeader(text, scope);
    SysFreeString(text);
    VariantClear(&scope);
  }
  const std::u16string path = kPropfindPathPrefix + share.handle;
  text = SysAllocString(path.c_str());
  request->SetUrl(text);
  SysFreeString(text);
  *out = request;
  return S_OK;
}

// The names go into the settings' name list (an empty name as an empty text; adding stops at
// the first failure); when any went in, the list becomes the request's body.
void AddNames(IRequestSettings* settings, IRequest* request, std::vector<std::u16string>& names) {
  IPropertyNameList* list = nullptr;
  // On this early return the names stay in the vector; on every other path they are cleared below,
  // so the share's list is used up by one run.
  if (FAILED(settings->GetNameList(&list)) || list == nullptr) return;
  size_t added = 0;
  for (const auto& name : names) {
    BSTR text = SysAllocString(name.c_str());
    const HRESULT hr = list->Add(text);
    SysFreeString(text);
    if (FAILED(hr)) break;
    ++added;
  }
  if (added > 0) {
    IRequestContent* content = nullptr;
    if (SUCCEEDED(request->GetContent(&content)) && content != nullptr) {
      VARIANT value;
      VariantInit(&value);
      V_VT(&value) = VT_DISPATCH;
      // Borrowed, without an AddRef, so the variant must not be cleared: the Release at the end
      // gives back the one reference held here.
      value.pdispVal = list;
      content->SetNameList(value);
      content->Release();
    }
  }
  list->Release();
  names.clear();
}

// Called for answers other than kStatusOk; a status not listed here becomes E_FAIL.
HRESULT StatusToResult(LONG status) {
  switch (status) {
    case vnclient::kStatusCancelled: return kLoadCancelled;
    case vnclient::kStatusRequestTooLarge: return kLoadRequestTooLarge;
    case vnclient::kStatusNotImplemented:
    case vnclient::kStatusBadRequest: return kLoadMalformedReply;
    default: return E_FAIL;
  }
}

}  // namespace

bool PropfindWorkerShare::IsCancelled() {
  {
    std::lock_guard hold(lock);
    if (cancelled) return true;
  }
  bool pressed = false;
  // The lock is free during the window call and is taken again to store the answer. If the
  // callback does not run, pressed stays false and the stored flag decides.
  WithProgress([&pressed](SimpleTaskProgressUI& window) { pressed = window.IsCancelled(); });
  std::lock_guard hold(lock);
  if (pressed) cancelled = true;
  return cancelled;
}

void PropfindWorkerShare::TakeAwayProgress() {
  for (;;) {
    {
      std::lock_guard hold(lock);
      // Set again on each round, under the same lock as the count, so the return means that at one
      // moment there was no pointer and no call in progress.
      progress = nullptr;
      if (progressCalls == 0) return;
    }
    // A window call from the worker may need this thread to handle its messages, so the wait ends
    // early on input and the messages are delivered; a plain block could leave both threads
    // waiting.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kProgressCallWaitMs, QS_ALLINPUT);
    DeliverThreadMessages();
  }
}

HRESULT PropfindWorkerShare::ReadReplyStream(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  const uint64_t announced = stat.cbSize.QuadPart;
  // Checked in 64 bits before the narrowing below and before a reply buffer is made, so an
  // oversized reply is turned down without allocating for it.
  if (announced > replyCapBytes) return E_UNEXPECTED;
  const size_t size = static_cast<size_t>(announced);
  // A stream that hands its bytes over in place is held, not copied; what it holds beyond
  // the announced size is not part of the reply, so such a stream is read as any other.
  IReplyBytes* inPlace = nullptr;
  if (SUCCEEDED(stream->QueryInterface(IID_IReplyBytes, reinterpret_cast<void**>(&inPlace))) && inPlace) {
    const char* bytes = nullptr;
    ULONGLONG held = 0;
    hr = inPlace->GetBytes(&bytes, &held);
    // A failure, a null pointer or more bytes than announced falls through to the copying path; an
    // announced 100 with 80 held is taken here, with replyLength 80. No terminator is added in
    // place, so the length marks the end.
    if (SUCCEEDED(hr) && bytes != nullptr && held <= announced) {
      replyText = ReplyBuffer::View(inPlace, bytes);
      inPlace->Release();
      if (!replyText) return E_OUTOFMEMORY;
      replyStat = stat;
      replyLength = static_cast<size_t>(held);  // short of the announced size when the transfer ended early
      return S_OK;
    }
    inPlace->Release();
  }
  ReplyBuffer text = ReplyBuffer::Allocate(size + 1);
  char* into = text.Writable();
  if (!into) return E_OUTOFMEMORY;
  size_t read = 0;
  while (read < size) {
    ULONG got = 0;
    // With full reads, 40,000,000 bytes arrive as 16,777,216, 16,777,216 and 6,445,568; a short
    // read only moves the next one's start. A failure returns before the share's reply fields are
    // touched.
    hr = stream->Read(into + read, static_cast<ULONG>(std::min(size - read, kReadPieceBytes)), &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;  // the stream ended before the size it announced
    read += got;
  }
  into[read] = '\0';
  replyStat = stat;
  replyText = std::move(text);
  replyLength = read;
  return S_OK;
}

HRESULT GetResponseStream(IDispatch* body, IStream** stream) {
  if (body == nullptr || stream == nullptr) return E_POINTER;
  *stream = nullptr;
  IReplyBody* reply = nullptr;
  HRESULT hr = body->QueryInterface(IID_IReplyBody, reinterpret_cast<void**>(&reply));
  if (FAILED(hr)) return hr;
  VARIANT value;
  VariantInit(&value);
  hr = reply->GetValue(&value);
  reply->Release();
  if (FAILED(hr)) return hr;
  if ((V_VT(&value) != VT_UNKNOWN && V_VT(&value) != VT_DISPATCH) || value.punkVal == nullptr) {
    VariantClear(&value);
    return E_NOINTERFACE;
  }
  // The stream gets its own reference here, before VariantClear drops the one the variant holds.
  hr = value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
  VariantClear(&value);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER start{};
  // Reading starts at byte 0 wherever the position stood. If the seek fails, *stream is still set,
  // so the caller releases it on failure too.
  return (*stream)->Seek(start, STREAM_SEEK_SET, nullptr);
}

HRESULT PropfindWorkerShare::Run() {
  // Every failure before the request is sent ends here: the result is E_UNEXPECTED, and the
  // underlying code is kept in detail. A success that yields no object is recorded as
  // E_NOINTERFACE.
  auto noExecutor = [this](HRESULT hr) {
    detail = static_cast<ULONG>(hr);
    status = kPropfindStatusNoExecutor;
    return result = E_UNEXPECTED;
  };
  IServerObject* server = nullptr;
  HRESULT hr = OpenServerObjectById(serverId, &server);
  if (FAILED(hr) || server == nullptr) return noExecutor(FAILED(hr) ? hr : E_NOINTERFACE);
  HeldRef<IRequestExecutor> executor;
  hr = server->GetRequestExecutor(executor.out());
  server->Release();
  if (FAILED(hr) || !executor) return noExecutor(FAILED(hr) ? hr : E_NOINTERFACE);

  HeldRef<IRequestSettings> settings;
  IRequest* request = nullptr;
  hr = executor->GetSettings(settings.out());
  if (SUCCEEDED(hr) && settings) hr = BuildRequest(*this, &request);
  // BuildRequest sets its output only on success, so request is still null on this return and
  // needs no release.
  if (FAILED(hr) || !settings) return noExecutor(FAILED(hr) ? hr : E_NOINTERFACE);
  for (LONG index = 0; index < vnclient::kRequestSwitchCount; ++index) settings->SetSwitch(index, kSwitchOn);
  SetSettingValue(settings.get(), vnclient::kRequestValueFlags, 0);
  SetSettingValue(settings.get(), vnclient::kRequestValueFetchMask, static_cast<LONG>(fetchMask));
  SetSettingValue(settings.get(), vnclient::kRequestValueFetchMask2, static_cast<LONG>(fetchMask2));
  AddNames(settings.get(), request, propNames);
  settings.reset();

  XGatewayLink* sink = nullptr;
  bool withWindow = false;
  {
    // TakeAwayProgress may clear the pointer from another thread, so it is read under the lock. It
    // only decides whether a sink is made; later window calls go through WithProgress.
    std::lock_guard hold(lock);
    withWindow = progress != nullptr;
  }
  if (withWindow) {
    // Without the sink the request runs on, its progress unshown.
    sink = new (std::nothrow) XGatewayLink(this);
    if (sink && FAILED(sink->Connect(executor.get()))) SafeRelease(sink);
  }
  LONG answer = vnclient::kStatusCancelled;
  hr = executor->Execute(request, &answer);
  request->Release();
  ULONG extra = 0;
  executor->GetExtraCode(&extra);
  detail = extra;
  // After a failed Execute the status reads as cancelled while the result is E_FAIL, so the result
  // tells a real cancel from a failure.
  status = SUCCEEDED(hr) ? answer : vnclient::kStatusCancelled;
  if (sink != nullptr) {
    // The sink keeps a raw pointer to this share, so it is taken off the executor before it is
    // released.
    sink->Disconnect();
    sink->Release();
  }
  if (FAILED(hr)) {
    detail = static_cast<ULONG>(hr);
    result = E_FAIL;
  } else if (status == vnclient::kStatusOk) {
    IResponse* response = nullptr;
    IReplyBody* body = nullptr;
    IStream* stream = nullptr;
    hr = executor->GetResponse(&response);
    if (SUCCEEDED(hr) && response != nullptr) hr = response->GetBody(&body);
    if (SUCCEEDED(hr) && body != nullptr) hr = GetResponseStream(body, &stream);
    if (SUCCEEDED(hr) && stream != nullptr) hr = ReadReplyStream(stream);
    else if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    SafeRelease(stream);
    SafeRelease(body);
    SafeRelease(response);
    // With status kStatusOk the result can still be a failure, from fetching the body or reading
    // the stream.
    result = hr;
  } else {
    result = StatusToResult(status);
  }
  return result;
}

DWORD WINAPI PropfindWorkerThread(LPVOID parameter) {
  // The starter passes a heap-allocated shared_ptr; taking it over frees it on every exit and
  // keeps the share alive even if the starter has let go.
  std::unique_ptr<std::shared_ptr<PropfindWorkerShare>> held(static_cast<std::shared_ptr<PropfindWorkerShare>*>(parameter));
  PropfindWorkerShare& share = **held;
  // S_FALSE from CoInitialize also counts as success and needs the CoUninitialize below.
  const HRESULT entered = share.enterApartment != nullptr ? share.enterApartment() : CoInitialize(nullptr);
  if (FAILED(entered)) {
    // Without an apartment nothing was asked: a failure, never an empty reply.
    share.detail = static_cast<ULONG>(entered);
    share.result = E_FAIL;
    return static_cast<DWORD>(-1);
  }
  // Run's own local interface references are gone when it returns, before the apartment is closed.
  const HRESULT result = share.Run();
  CoUninitialize();
  return static_cast<DWORD>(result);
}
