// Requests to the server: a request object (method, URL, headers, body), executed by the
// server object's request executor, which answers a response whose body is the server's
// reply. PROPFIND requests are "POST" to "PROPFIND/<handle>" with a "Depth" header
// (VT_I4), an optional "VN-Class-Scope" header and a body naming the properties; the reply
// is a WebDAV multistatus in UTF-8.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IPropertyNameList;
struct IItemCollection;

namespace vnclient {

// Request settings: switches and values by index.
constexpr LONG kRequestSwitchCount = 3;
constexpr LONG kRequestValueFlags = -1;
constexpr LONG kRequestValueFetchMask = 0;
constexpr LONG kRequestValueFetchMask2 = 3;

// Events of the executor (DIID__IGatewayHandlerEvents).
constexpr DISPID kDispidGatewayStarted = 1;   // one value or object
constexpr DISPID kDispidGatewayStep = 2;      // (VARIANT_BOOL* cancel)
constexpr DISPID kDispidGatewayWaiting = 3;   // (LONG, LONG, VARIANT_BOOL* cancel)
constexpr DISPID kDispidGatewayReceived = 4;  // (LONG, LONG bytes, VARIANT_BOOL* cancel)
constexpr DISPID kDispidGatewayFinished = 5;  // (LONG status, LONG httpStatus)

// ListObjects flags.
constexpr ULONG kListIncludeMapped = 0x4000000;

}  // namespace vnclient

struct IRequestContent : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetText(BSTR body) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset(LONG reserved1, LONG reserved2) = 0;
  // names: VT_DISPATCH IPropertyNameList; the body becomes a PROPFIND of those names.
  virtual HRESULT STDMETHODCALLTYPE SetNameList(VARIANT names) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(BSTR* body) = 0;
};

struct IReplyBody : public IDispatch {
  // VT_UNKNOWN answering IStream over the reply bytes.
  virtual HRESULT STDMETHODCALLTYPE GetValue(VARIANT* body) = 0;
};

struct IResponse : public IDispatch {
  // The reply object: IXMLDOMDocument when the body parsed, always IReplyBody.
  virtual HRESULT STDMETHODCALLTYPE GetReply(IDispatch** reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBody(IReplyBody** body) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHttpStatus(LONG* httpStatus) = 0;
};

struct IRequest : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetMethod(BSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUrl(BSTR url) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContent(IRequestContent** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeader(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod(BSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) = 0;
  // The response of the last execution; E_PENDING before.
  virtual HRESULT STDMETHODCALLTYPE GetResponse(IResponse** response) = 0;
  // Error collector (IErrorCollector) that receives the failure of the execution.
  virtual HRESULT STDMETHODCALLTYPE SetErrorObject(IUnknown* collector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorObject(IUnknown** collector) = 0;
};

struct IRequestSettings : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetSwitch(LONG index, LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(VARIANT index, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(VARIANT index, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNameList(IPropertyNameList** names) = 0;
};

// Runs requests synchronously and fires DIID__IGatewayHandlerEvents through its connection
// point container while it does.
struct IRequestExecutor : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetSettings(IRequestSettings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE Execute(IRequest* request, LONG* status) = 0;
  // Detail of the last execution (the HTTP status after kStatusHttpFailure).
  virtual HRESULT STDMETHODCALLTYPE GetExtraCode(ULONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResponse(IResponse** response) = 0;
  // Objects of one class the user can reach (up to limit); results through GetResult.
  virtual HRESULT STDMETHODCALLTYPE ListObjects(BSTR className, ULONG flags, LONG limit, LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResult(VARIANT selector, IItemCollection** results) = 0;
};
