// Requests to the simulated server: the request object with its content, the executor that
// answers PROPFIND requests from the model (firing its progress events), the response and
// the reply with its body.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "platform/msxml.h"
#include "vnclient/item_collection.h"
#include "vnclient/property_names.h"
#include "vnclient/request.h"
#include "vnclient/simulation.h"

namespace vnclient::com {

class RequestContent : public ComObject<RequestContent, IRequestContent> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IRequestContent;
  HRESULT SetText(BSTR body) override;
  HRESULT Reset(LONG reserved1, LONG reserved2) override;
  HRESULT SetNameList(VARIANT names) override;
  HRESULT GetText(BSTR* body) override;

  const std::string& Text() const { return text_; }
  IPropertyNameList* Names() const { return names_.get(); }

 private:
  std::string text_;
  Ref<IPropertyNameList> names_;
};

// The reply: its body as a stream, for "mail_message_tree" the item list too, and the body
// as an XML DOM document when it is well-formed (parsed on first request, so replies read
// as text never pay for a tree). The document is an object of its own: asking it for
// IUnknown does not lead back to the reply.
class Reply : public ComObject<Reply, IReplyBody, IItemCollection> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IReplyBody;
  template <class I>
  static const IID& IidOf() {
    return IID_IItemCollection;
  }
  Reply(std::shared_ptr<const std::string> body, IItemCollection* items);

  HRESULT GetValue(VARIANT* body) override;
  // IXMLDOMDocument when the body parsed, else E_NOINTERFACE; IItemCollection, forwarded to the item list (E_NOINTERFACE is answered without one).
  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT GetCount(LONG* count) override { return items_->GetCount(count); }
  HRESULT Load(ULONG flags, BSTR path, LONG* status) override { return items_->Load(flags, path, status); }
  HRESULT Save(BSTR path, LONG* status) override { return items_->Save(path, status); }
  HRESULT AtEnd(VARIANT_BOOL* atEnd) override { return items_->AtEnd(atEnd); }
  HRESULT Next(VARIANT_BOOL* atEnd, IItemObj** item) override { return items_->Next(atEnd, item); }
  HRESULT Reset(VARIANT_BOOL* atEnd) override { return items_->Reset(atEnd); }
  HRESULT Add(IItemObj* item, VARIANT flags, VARIANT extra) override { return items_->Add(item, flags, extra); }
  HRESULT AddNew(IItemObj** item) override { return items_->AddNew(item); }
  HRESULT Remove(IItemObj* item) override { return items_->Remove(item); }
  HRESULT SetOptions(ULONG options) override { return items_->SetOptions(options); }
  // Both bases declare these; one implementation serves both.
  HRESULT GetTypeInfoCount(UINT* count) override { return vnp::DispatchImpl<IReplyBody>::GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override { return vnp::DispatchImpl<IReplyBody>::GetTypeInfo(index, lcid, info); }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return vnp::DispatchImpl<IReplyBody>::GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return vnp::DispatchImpl<IReplyBody>::Invoke(member, riid, lcid, flags, params, result, exception, argumentError);
  }
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }

 private:
  HRESULT QueryDocument(void** object);

 public:
  // The body's stream announces this many bytes more than it holds (a transfer cut short).
  void AnnounceMore(uint64_t bytes) { announcedExtra_ = bytes; }

 private:
  std::shared_ptr<const std::string> body_;
  uint64_t announcedExtra_ = 0;
  Ref<IItemCollection> items_;
  Ref<IXMLDOMDocument> document_;
  bool documentTried_ = false;
};

class Response : public ComObject<Response, IResponse> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IResponse;
  Response(IDispatch* reply, LONG httpStatus) : reply_(Ref<IDispatch>::AddRefOf(reply)), httpStatus_(httpStatus) {}
  HRESULT GetReply(IDispatch** reply) override;
  HRESULT GetBody(IReplyBody** body) override;
  HRESULT GetHttpStatus(LONG* httpStatus) override;

 private:
  Ref<IDispatch> reply_;
  LONG httpStatus_;
};

class Request : public ComObject<Request, IRequest> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IRequest;
  Request();
  HRESULT SetMethod(BSTR method) override;
  HRESULT SetUrl(BSTR url) override;
  HRESULT GetContent(IRequestContent** content) override;
  HRESULT SetHeader(BSTR name, VARIANT value) override;
  HRESULT GetHeader(BSTR name, VARIANT* value) override;
  HRESULT GetMethod(BSTR* method) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT GetResponse(IResponse** response) override;
  HRESULT SetErrorObject(IUnknown* collector) override;
  HRESULT GetErrorObject(IUnknown** collector) override;

  void SetResponse(IResponse* response) { response_ = Ref<IResponse>::AddRefOf(response); }
  // The headers by name with their VARIANT type and their value as text.
  std::vector<sim::RecordedHeader> DescribeHeaders() const;

 private:
  Ref<IUnknown> errors_;
  std::string method_;
  std::string url_;
  std::map<std::string, VARIANT> headers_;
  Ref<IRequestContent> content_;
  Ref<IResponse> response_;

 public:
  ~Request() override;
};

class RequestSettings : public ComObject<RequestSettings, IRequestSettings> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IRequestSettings;
  RequestSettings();
  HRESULT SetSwitch(LONG index, LONG value) override;
  HRESULT SetValue(VARIANT index, VARIANT value) override;
  HRESULT GetValue(VARIANT index, VARIANT* value) override;
  HRESULT GetNameList(IPropertyNameList** names) override;

  IPropertyNameList* Names() const { return names_.get(); }
  std::map<long, long> Values() const;
  std::vector<long> Switches() const;

 private:
  LONG switches_[vnclient::kRequestSwitchCount] = {};
  std::map<LONG, LONG> values_;
  Ref<IPropertyNameList> names_;
};

class RequestExecutor : public ComObject<RequestExecutor, IRequestExecutor, IConnectionPointContainer> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IRequestExecutor;
  template <class I>
  static const IID& IidOf() {
    return IID_IConnectionPointContainer;
  }
  RequestExecutor();

  HRESULT GetSettings(IRequestSettings** settings) override;
  HRESULT Execute(IRequest* request, LONG* status) override;
  HRESULT GetExtraCode(ULONG* code) override;
  HRESULT GetResponse(IResponse** response) override;
  HRESULT ListObjects(BSTR className, ULONG flags, LONG limit, LONG* status) override;
  HRESULT GetResult(VARIANT selector, IItemCollection** results) override;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }
  HRESULT QueryInterface(REFIID riid, void** object) override { return ComObject::QueryInterface(riid, object); }

 private:
  bool Cancelled(DISPID event, LONG first, LONG second);
  sim::RecordedRequest Describe(IRequest* request) const;

  vnp::ConnectionPoint events_;
  vnp::ConnectionPointList points_;
  Ref<RequestSettings> settings_;
  Ref<IResponse> response_;
  Ref<IItemCollection> listed_;
  ULONG extraCode_ = 0;
};

// Runs a request for a server object: result VT_I4 with the server status, or VT_DISPATCH
// with the reply.
HRESULT ExecuteForReply(IRequest* request, LONG option, VARIANT* result);

}  // namespace vnclient::com
