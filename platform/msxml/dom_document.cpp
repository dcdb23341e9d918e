// The DOM document (CLSID_DOMDocument): IXMLDOMDocument with IPersistStreamInit, loading
// from bytes or a stream, and its class object among the layer's own classes.
#include <climits>
#include <new>
#include <string>

#include "msxml/dom_nodes.h"
#include "ole/ref_counted.h"
#include "ole/system_classes.h"
#include "platform/ole/errors.h"
#include "platform/ole/persistence.h"
#include "platform/ole/safearray.h"

namespace vnp::msxml {
namespace {

constexpr ULONG kStreamChunk = 64 * 1024;
constexpr size_t kMaxDocumentBytes = INT_MAX;  // libxml2 reads at most this many

// The whole rest of a stream; E_OUTOFMEMORY past the size a document may have.
HRESULT ReadWholeStream(IStream* stream, std::string& bytes) {
  char chunk[kStreamChunk];
  // A stream of 150000 bytes that fills each request gives 65536, 65536 and 18928 bytes. The end
  // shows as S_FALSE, tested after the append because that read may carry data, or as a read of 0
  // bytes.
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(chunk, kStreamChunk, &read);
    if (FAILED(hr)) return hr;
    if (read == 0) return S_OK;
    // Tested before the append, so bytes never grows past the limit.
    if (bytes.size() + read > kMaxDocumentBytes) return E_OUTOFMEMORY;
    try {
      bytes.append(chunk, read);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (hr == S_FALSE) return S_OK;
  }
}

// A document object around one DocumentTree. The tree is handed to node objects as a shared
// pointer, so loading swaps in a new tree and does not edit the one they may still use.
class DomDocument final : public vnp::RefCounted<NodeMethods<IXMLDOMDocument>>, public IPersistStreamInit {
 public:
  explicit DomDocument(std::shared_ptr<DocumentTree> tree) : tree_(std::move(tree)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The pointer is lent without a reference: the caller must not release it and must keep the
    // document alive while using it.
    if (IsEqualIID(riid, IID_DomNodeAccess)) {
      *object = static_cast<DomNodeAccess*>(this);
      return S_OK;
    }
    if (IsEqualIID(riid, IID_IPersistStreamInit) || IsEqualIID(riid, IID_IPersist)) {
      *object = static_cast<IPersistStreamInit*>(this);
      AddRef();
      return S_OK;
    }
    return RefCounted::QueryInterface(riid, object);
  }
  // Both bases bring IUnknown methods; these overrides send calls through either interface to the
  // same count.
  ULONG AddRef() override { return RefCounted::AddRef(); }
  ULONG Release() override { return RefCounted::Release(); }

  HRESULT get_documentElement(IXMLDOMElement** element) override {
    if (!element) return E_INVALIDARG;
    *element = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(tree_->Document());
    if (!root) return S_FALSE;
    IXMLDOMNode* node = NewNodeObject(tree_, root);
    if (!node) return E_OUTOFMEMORY;
    const HRESULT hr = node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
    // On success the caller has its own reference from QueryInterface; this gives back the one
    // from NewNodeObject, which also lets go of the node when the query fails.
    node->Release();
    return hr;
  }

  // Takes a one-dimensional byte array or an object that offers IStream. Bytes that are not a
  // document give S_FALSE with VARIANT_FALSE and leave an empty document, while a refused argument
  // leaves the current one in place.
  HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) override {
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    const VARTYPE type = V_VT(&source);
    if (type == (VT_ARRAY | VT_UI1)) {
      SAFEARRAY* array = source.parray;
      if (!array || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
      // The parser reads the array's memory in place, so the array stays locked until LoadBytes
      // returns. Elements are single bytes, which makes cElements the size.
      const HRESULT hr = LoadBytes(static_cast<const char*>(data), array->rgsabound[0].cElements);
      SafeArrayUnaccessData(array);
      return Answer(hr, isSuccessful);
    }
    if (type == VT_UNKNOWN || type == VT_DISPATCH) {
      IUnknown* object = type == VT_UNKNOWN ? source.punkVal : source.pdispVal;
      IStream* stream = nullptr;
      if (!object || FAILED(object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))))
        return E_INVALIDARG;
      const HRESULT hr = LoadStream(stream);
      stream->Release();
      return Answer(hr, isSuccessful);
    }
    return E_INVALIDARG;
  }

  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_DOMDocument;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    const HRESULT hr = LoadStream(stream);
    // S_FALSE would pass a FAILED test as success, so it becomes an error here; the document has
    // been emptied by then all the same.
    return hr == S_FALSE ? E_FAIL : hr;
  }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT InitNew() override {
    auto empty = DocumentTree::NewEmpty();
    if (!empty) return E_OUTOFMEMORY;
    tree_ = std::move(empty);
    return S_OK;
  }

  xmlNodePtr Node() const override { return tree_->Root(); }
  const std::shared_ptr<DocumentTree>& Tree() const override { return tree_; }

 protected:
  // IPersistStreamInit and IPersist are missing here because QueryInterface answers them itself:
  // they sit on the second base and need a different pointer.
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IXMLDOMDocument) || IsEqualIID(riid, IID_IXMLDOMNode) ||
           IsEqualIID(riid, IID_IDispatch);
  }

 private:
  static HRESULT Answer(HRESULT hr, VARIANT_BOOL* isSuccessful) {
    // S_FALSE is a success code, so the comparison is with S_OK and not with SUCCEEDED.
    if (isSuccessful) *isSuccessful = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }

  HRESULT LoadStream(IStream* stream) {
    std::string bytes;
    const HRESULT hr = ReadWholeStream(stream, bytes);
    // A failed read ends before anything is parsed, so the current tree stays and a partial stream
    // never becomes the document.
    if (FAILED(hr)) return hr;
    return LoadBytes(bytes.data(), bytes.size());
  }

  // S_OK, or S_FALSE with an empty document when the bytes are not a document.
  HRESULT LoadBytes(const char* bytes, size_t size) {
    if (auto parsed = DocumentTree::Parse(bytes, size)) {
      tree_ = std::move(parsed);
      return S_OK;
    }
    auto empty = DocumentTree::NewEmpty();
    // tree_ is assigned only once its replacement exists, so when memory runs out here the old
    // document remains.
    if (!empty) return E_OUTOFMEMORY;
    tree_ = std::move(empty);
    return S_FALSE;
  }

  std::shared_ptr<DocumentTree> tree_;
};

class DomDocumentFactory final : public vnp::RefCounted<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto tree = DocumentTree::NewEmpty();
    if (!tree) return E_OUTOFMEMORY;
    auto* document = new (std::nothrow) DomDocument(std::move(tree));
    if (!document) return E_OUTOFMEMORY;
    const HRESULT hr = document->QueryInterface(riid, object);
    // Drops the creation reference: the document lives on through the one QueryInterface gave, or
    // is destroyed here if riid was refused.
    document->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 protected:
  bool Answers(REFIID riid) const override { return IsEqualIID(riid, IID_IClassFactory); }
};

// Each call makes a new factory, which goes with the caller's last reference; nothing is cached.
HRESULT MakeDocumentFactory(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* factory = new (std::nothrow) DomDocumentFactory();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

// Built during static initialisation, this ties the CLSID to the function that makes its class
// object.
const vnp::SystemClass kDomDocumentClass(CLSID_DOMDocument, MakeDocumentFactory);

}  // namespace
}  // namespace vnp::msxml
