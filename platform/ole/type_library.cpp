// ITypeLib and ITypeInfo over an interface description. The library's type infos are its
// interfaces, then its classes. Names are matched without regard to (ASCII) case.
#include "ole/type_library.h"

#include <new>
#include <string>

#include "ole/ref_counted.h"
#include "platform/ole/bstr.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

// Slots before an interface's own methods: IUnknown's three, and IDispatch's four more.
constexpr SHORT kUnknownSlots = 3;
// Must agree with kInvokeDispatchSlots in type_info_invoke.cpp, which calls through the same
// vtable layout that is described here.
constexpr SHORT kDispatchSlots = 7;

// Compares UTF-8 bytes after folding a-z to upper case, so "getitem" matches "GetItem", while
// letters outside ASCII must match exactly. A null name matches nothing.
bool SameName(const std::string& known, const OLECHAR* asked) {
  if (asked == nullptr) return false;
  const std::string text = Utf16ToUtf8(asked);
  if (text.size() != known.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(text[i]) != fold(known[i])) return false;
  }
  return true;
}

// Makes a new BSTR on each call; whoever receives it through an out parameter owns it and frees it
// with SysFreeString.
BSTR AllocText(const std::string& text) { return SysAllocString(Utf8ToUtf16(text).c_str()); }

// One block per FUNCDESC handed out, freed by ReleaseFuncDesc.
struct FuncDescBlock {
  // Must stay the first member: callers hold only the address of desc, and ReleaseFuncDesc casts
  // that address back to the block.
  FUNCDESC desc;
  // Fixed arrays keep the whole description in one allocation, so a method may have at most
  // kIdlMaxParameters parameters; GetFuncDesc fills them without checking the count.
  ELEMDESC parameters[atl::kIdlMaxParameters];
  // The target types of by-reference parameters, at the same index as the parameter. They live in
  // the block because the VT_PTR descriptions point at them until release.
  TYPEDESC pointees[atl::kIdlMaxParameters];
};

// Describes either one interface or one class of the library. Methods about members go through
// Interface(), which is null for a class, so a class reports no members; the implemented-type
// methods work the other way round and refuse an interface.
class TypeInfo final : public RefCounted<ITypeInfo> {
 public:
  // interfaceIndex for an interface, or coclassIndex for a class (the other one is npos).
  TypeInfo(ITypeLib* library, std::shared_ptr<const atl::IdlLibrary> description, size_t interfaceIndex,
           size_t coclassIndex)
      : library_(library), description_(std::move(description)), interface_(interfaceIndex), coclass_(coclassIndex) {
    // A type info keeps its library alive, since GetContainingTypeLib and GetRefTypeInfo use it
    // later. The library holds no pointer to its type infos, so the references form no cycle.
    library_->AddRef();
  }
  ~TypeInfo() override { library_->Release(); }

  // Fills a zeroed TYPEATTR, so fields not set here, such as cVars, read as zero. The caller hands
  // the structure back to ReleaseTypeAttr, which deletes it.
  HRESULT GetTypeAttr(TYPEATTR** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    auto* made = new (std::nothrow) TYPEATTR{};
    if (made == nullptr) return E_OUTOFMEMORY;
    made->memidConstructor = DISPID_UNKNOWN;
    made->memidDestructor = DISPID_UNKNOWN;
    made->cbAlignment = sizeof(void*);
    made->wMajorVerNum = description_->majorVersion;
    made->wMinorVerNum = description_->minorVersion;
    if (const atl::IdlInterface* interface = Interface()) {
      made->guid = interface->iid;
      made->typekind = TKIND_INTERFACE;
      // Counts entries, not names: a property with both a get and a put is two functions, each
      // with its own vtable slot.
      made->cFuncs = static_cast<WORD>(interface->methods.size());
      made->cImplTypes = 1;
      // The size covers the inherited slots too. An IDispatch interface with 3 methods of its own
      // gives (7 + 3) * 8 = 80 bytes with 8-byte pointers.
      made->cbSizeVft = static_cast<WORD>((FirstSlot() + interface->methods.size()) * sizeof(void*));
      made->wTypeFlags = interface->dual ? TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION : 0;
    } else {
      const atl::IdlCoclass& coclass = description_->coclasses[coclass_];
      made->guid = coclass.clsid;
      made->typekind = TKIND_COCLASS;
      made->cImplTypes = static_cast<WORD>(coclass.interfaces.size());
      made->wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    *attributes = made;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attributes) override { delete attributes; }

  // The index is the position in the interface's method list, not a dispid. The result points into
  // one FuncDescBlock, including its parameter array and pointee types, so it must go back whole
  // through ReleaseFuncDesc and nothing taken from it may be used afterwards.
  HRESULT GetFuncDesc(UINT index, FUNCDESC** function) override {
    if (function == nullptr) return E_POINTER;
    *function = nullptr;
    const atl::IdlInterface* interface = Interface();
    if (interface == nullptr || index >= interface->methods.size()) return TYPE_E_ELEMENTNOTFOUND;
    const atl::IdlMethod& method = interface->methods[index];
    auto* block = new (std::nothrow) FuncDescBlock{};
    if (block == nullptr) return E_OUTOFMEMORY;
    FUNCDESC& desc = block->desc;
    desc.memid = method.dispid;
    desc.funckind = FUNC_PUREVIRTUAL;
    desc.invkind = method.kind == atl::IdlInvokeKind::kPropertyGet   ? INVOKE_PROPERTYGET
                   : method.kind == atl::IdlInvokeKind::kPropertyPut ? INVOKE_PROPERTYPUT
                                                                     : INVOKE_FUNC;
    desc.callconv = CC_STDCALL;
    desc.cParams = static_cast<SHORT>(method.parameters.size());
    // A byte offset, not a slot number: method 2 of an IDispatch interface is at (7 + 2) * 8 = 72
    // with 8-byte pointers. The method list must therefore be in vtable order.
    desc.oVft = static_cast<SHORT>((FirstSlot() + static_cast<SHORT>(index)) * static_cast<SHORT>(sizeof(void*)));
    // The function's own return type is the HRESULT; a [retval] value stays in the parameter list,
    // marked with PARAMFLAG_FRETVAL.
    desc.elemdescFunc.tdesc.vt = VT_HRESULT;
    desc.lprgelemdescParam = block->parameters;
    for (size_t i = 0; i < method.parameters.size(); ++i) {
      const atl::IdlParameter& parameter = method.parameters[i];
      ELEMDESC& element = block->parameters[i];
      // A by-reference parameter is described in two steps, VT_PTR and then the type pointed to.
      // For a by-reference VT_I4, tdesc.vt is VT_PTR and lptdesc->vt is VT_I4.
      if (parameter.byReference) {
        block->pointees[i].vt = parameter.type;
        element.tdesc.vt = VT_PTR;
        element.tdesc.lptdesc = &block->pointees[i];
      } else {
        element.tdesc.vt = parameter.type;
      }
      element.paramdesc.wParamFlags = static_cast<USHORT>(
          (parameter.in ? PARAMFLAG_FIN : 0) | (parameter.out ? PARAMFLAG_FOUT : 0) |
          (parameter.retval ? PARAMFLAG_FRETVAL : 0) | (parameter.optional ? PARAMFLAG_FOPT : 0));
      // Starts from zero because the block is value-initialized.
      if (parameter.optional) ++desc.cParamsOpt;
    }
    *function = &block->desc;
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* function) override {
    // The FUNCDESC is the first member of its block.
    delete reinterpret_cast<FuncDescBlock*>(function);
  }

  // Writes the member's name first, then its parameters' names in order, and stops at maxNames
  // without reporting an error. With room for 2 names, a method with three parameters yields its
  // own name and the first parameter's. A get and a put that share a dispid are answered by
  // whichever comes first in the list.
  HRESULT GetNames(MEMBERID member, BSTR* names, UINT maxNames, UINT* nameCount) override {
    if (names == nullptr || nameCount == nullptr) return E_POINTER;
    *nameCount = 0;
    const atl::IdlMethod* method = FindMethod(member);
    if (method == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    if (maxNames > 0) names[(*nameCount)++] = AllocText(method->name);
    for (size_t i = 0; i < method->parameters.size() && *nameCount < maxNames; ++i) {
      names[(*nameCount)++] = AllocText(method->parameters[i].name);
    }
    return S_OK;
  }

  // names[0] is the member and the rest are parameters of that member, whose ids are their
  // zero-based positions. For Move(x, y), asking for "move" and "Y" gives Move's dispid and 1.
  // When several entries share the name, only the first one's parameters are searched.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, MEMBERID* ids) override {
    if ((nameCount > 0 && names == nullptr) || ids == nullptr) return E_POINTER;
    if (nameCount == 0) return E_INVALIDARG;
    const atl::IdlInterface* interface = Interface();
    const atl::IdlMethod* method = nullptr;
    for (size_t i = 0; interface != nullptr && i < interface->methods.size() && method == nullptr; ++i) {
      if (SameName(interface->methods[i].name, names[0])) method = &interface->methods[i];
    }
    // Every id is preset before any result is known, so a caller can tell which names failed even
    // when the call returns an error.
    for (UINT i = 0; i < nameCount; ++i) ids[i] = DISPID_UNKNOWN;
    if (method == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = method->dispid;
    HRESULT hr = S_OK;
    for (UINT n = 1; n < nameCount; ++n) {
      for (size_t p = 0; p < method->parameters.size(); ++p) {
        if (SameName(method->parameters[p].name, names[n])) ids[n] = static_cast<MEMBERID>(p);
      }
      // The loop goes on after an unknown name, so the remaining names still get their ids while
      // the result reports the failure.
      if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  // Picks the method by dispid and by kind of call, then hands its position to
  // InvokeThroughVtable. The instance must be a pointer to this very interface, because its vtable
  // is indexed by that position with no further check.
  HRESULT Invoke(PVOID instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    if (instance == nullptr) return E_INVALIDARG;
    const atl::IdlInterface* interface = Interface();
    // InvokeThroughVtable counts the seven IDispatch slots ahead of the interface's own methods,
    // so any other base would make it call the wrong slot.
    if (interface == nullptr || interface->base != "IDispatch") return TYPE_E_INVALIDSTATE;
    // A get may be asked as a method too (DISPATCH_METHOD | DISPATCH_PROPERTYGET).
    for (size_t i = 0; i < interface->methods.size(); ++i) {
      const atl::IdlMethod& method = interface->methods[i];
      // The dispid alone does not decide. A get and a put may share one, so the search continues
      // past an entry whose kind does not fit the flags.
      if (method.dispid != member) continue;
      const bool matches = method.kind == atl::IdlInvokeKind::kMethod        ? (flags & DISPATCH_METHOD) != 0
                           : method.kind == atl::IdlInvokeKind::kPropertyGet ? (flags & DISPATCH_PROPERTYGET) != 0
                                                                             : (flags & DISPATCH_PROPERTYPUT) != 0;
      if (matches) return InvokeThroughVtable(*interface, i, instance, flags, params, result, exception, argumentError);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // DISPID_UNKNOWN asks about the type itself, any other id about a member. Each output may be
  // null and is then skipped; a description without help text gives a null docString and still
  // succeeds.
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
    std::string itemName;
    std::string help;
    if (member == DISPID_UNKNOWN) {
      const atl::IdlInterface* interface = Interface();
      itemName = interface != nullptr ? interface->name : description_->coclasses[coclass_].name;
      help = interface != nullptr ? interface->help : description_->coclasses[coclass_].help;
    } else {
      const atl::IdlMethod* method = FindMethod(member);
      if (method == nullptr) return TYPE_E_ELEMENTNOTFOUND;
      itemName = method->name;
      help = method->help;
    }
    if (name != nullptr) *name = AllocText(itemName);
    if (docString != nullptr) *docString = help.empty() ? nullptr : AllocText(help);
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return S_OK;
  }

  HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override {
    if (library != nullptr) {
      *library = library_;
      library_->AddRef();
    }
    if (index != nullptr) {
      *index = static_cast<UINT>(interface_ != kNone ? interface_ : description_->interfaces.size() + coclass_);
    }
    return S_OK;
  }

  // The reference handed out is the index itself, which GetRefTypeInfo reads as a position in this
  // class's interface list. It has no meaning for another type info.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* reference) override {
    if (reference == nullptr) return E_POINTER;
    if (interface_ != kNone || index >= description_->coclasses[coclass_].interfaces.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    *reference = index;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (flags == nullptr) return E_POINTER;
    if (interface_ != kNone || index >= description_->coclasses[coclass_].interfaces.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    *flags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : 0;
    return S_OK;
  }
  // A class's implemented interfaces, by their position in the class.
  HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** typeInfo) override {
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    if (interface_ != kNone || reference >= description_->coclasses[coclass_].interfaces.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    // A class lists its interfaces by name only, so the name is looked up, with exact case, among
    // the library's interfaces. One that the library does not describe ends in
    // TYPE_E_ELEMENTNOTFOUND.
    const std::string& name = description_->coclasses[coclass_].interfaces[reference];
    for (size_t i = 0; i < description_->interfaces.size(); ++i) {
      if (description_->interfaces[i].name == name) return library_->GetTypeInfo(static_cast<UINT>(i), typeInfo);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  // The descriptions hold methods but no variables, so no index can be found here.
  HRESULT GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
  HRESULT CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return S_OK;
  }
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  // Marks whichever of interface_ and coclass_ is not in use. One of the two is a valid index, so
  // methods that find interface_ equal to kNone use coclass_ without testing it.
  static constexpr size_t kNone = static_cast<size_t>(-1);

  bool Answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITypeInfo); }

  const atl::IdlInterface* Interface() const {
    return interface_ != kNone ? &description_->interfaces[interface_] : nullptr;
  }
  // Shared by the table size in GetTypeAttr and the offsets in GetFuncDesc, which keeps the two
  // consistent.
  SHORT FirstSlot() const {
    const atl::IdlInterface* interface = Interface();
    return interface != nullptr && interface->base == "IDispatch" ? kDispatchSlots : kUnknownSlots;
  }
  // Returns the first entry with this dispid, or null for a class or an unknown id. The pointer
  // stays usable while description_ is held.
  const atl::IdlMethod* FindMethod(MEMBERID member) const {
    const atl::IdlInterface* interface = Interface();
    for (size_t i = 0; interface != nullptr && i < interface->methods.size(); ++i) {
      if (interface->methods[i].dispid == member) return &interface->methods[i];
    }
    return nullptr;
  }

  // Counted by hand: AddRef in the constructor, Release in the destructor.
  ITypeLib* library_;
  std::shared_ptr<const atl::IdlLibrary> description_;
  size_t interface_;
  size_t coclass_;
};

class TypeLibrary final : public RefCounted<ITypeLib> {
 public:
  explicit TypeLibrary(std::shared_ptr<const atl::IdlLibrary> description) : description_(std::move(description)) {}

  UINT GetTypeInfoCount() override {
    return static_cast<UINT>(description_->interfaces.size() + description_->coclasses.size());
  }
  // Interfaces take the first indexes and classes the rest: with 3 interfaces and 2 classes, index
  // 4 is class 1. Each call builds a new object, so two requests for one index return different
  // pointers.
  HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo) override {
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    const size_t interfaces = description_->interfaces.size();
    if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
    // Must equal TypeInfo::kNone, which is private to that class.
    constexpr size_t kNone = static_cast<size_t>(-1);
    auto* made = new (std::nothrow)
        TypeInfo(this, description_, index < interfaces ? index : kNone, index < interfaces ? kNone : index - interfaces);
    if (made == nullptr) return E_OUTOFMEMORY;
    *typeInfo = made;
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = index < description_->interfaces.size() ? TKIND_INTERFACE : TKIND_COCLASS;
    return S_OK;
  }
  // Searches interface ids before class ids, and shifts a class's position past the interfaces to
  // get its type info index.
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo) override {
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    for (size_t i = 0; i < description_->interfaces.size(); ++i) {
      if (IsEqualGUID(description_->interfaces[i].iid, guid)) return GetTypeInfo(static_cast<UINT>(i), typeInfo);
    }
    for (size_t i = 0; i < description_->coclasses.size(); ++i) {
      if (IsEqualGUID(description_->coclasses[i].clsid, guid)) {
        return GetTypeInfo(static_cast<UINT>(description_->interfaces.size() + i), typeInfo);
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // Allocated here and deleted by ReleaseTLibAttr; fields not set, such as lcid, stay zero.
  HRESULT GetLibAttr(TLIBATTR** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    auto* made = new (std::nothrow) TLIBATTR{};
    if (made == nullptr) return E_OUTOFMEMORY;
    made->guid = description_->libid;
    made->syskind = SYS_WIN64;
    made->wMajorVerNum = description_->majorVersion;
    made->wMinorVerNum = description_->minorVersion;
    *attributes = made;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }
  // -1: the library itself.
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
    if (index != -1) {
      ITypeInfo* typeInfo = nullptr;
      // Other negative indexes are refused here too: -2 becomes 4294967294 as a UINT, which is
      // beyond the count.
      HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &typeInfo);
      if (FAILED(hr)) return hr;
      hr = typeInfo->GetDocumentation(DISPID_UNKNOWN, name, docString, helpContext, helpFile);
      // The type info was made only for this question; the strings it returned belong to the
      // caller and outlive it.
      typeInfo->Release();
      return hr;
    }
    if (name != nullptr) *name = AllocText(description_->name);
    if (docString != nullptr) *docString = description_->help.empty() ? nullptr : AllocText(description_->help);
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }

 private:
  bool Answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITypeLib); }

  std::shared_ptr<const atl::IdlLibrary> description_;
};

}  // namespace

// The description must not be null, since the methods read it unchecked. The library and its type
// infos share ownership of it. When allocation fails, *library is null.
HRESULT CreateTypeLibrary(std::shared_ptr<const atl::IdlLibrary> description, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = new (std::nothrow) TypeLibrary(std::move(description));
  return *library != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vnp
