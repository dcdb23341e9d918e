/*
 * Drives a dual-interface object through IDispatch as a late-bound caller would: names become ids,
 * VARIANT arguments are coerced to the declared types, and results and errors come back through
 * Invoke. The object's methods do little beyond storing or combining what they receive, so the
 * tests can see exactly what reached them. Invocations go through one helper that builds the
 * DISPPARAMS, frees the by-value arguments and hands back all that Invoke reported. The last two
 * tests look at the type library behind this: first its description of the interface, then its
 * registration and removal between two registry snapshots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/atl.h"
#include "registry_snapshot.h"
#include "win32/kernel/module_resources.h"

namespace {

// The type library in the module must describe the interface under this same id, which a test
// below compares with the type's attributes.
constexpr IID IID_ITestCalculator = {0x7A4C5E20, 0x2B3D, 0x4F60, {0x8A, 0x19, 0x5C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B}};
constexpr GUID LIBID_AtlTestLib = {0x7A4C5E21, 0x2B3D, 0x4F60, {0x8A, 0x19, 0x5C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B}};
// Invoke does not return this code itself: it answers DISP_E_EXCEPTION and carries the method's
// code in EXCEPINFO's scode.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80040201u);

// The order of the methods matters, since the type library describes them by position and the
// tests rely on it. The ids run from 1 for Add to 7 for Throw; get_Label and put_Label share id 5,
// which makes eight functions for seven ids.
struct ITestCalculator : IDispatch {
  virtual HRESULT Add(LONG first, LONG second, LONG* sum) = 0;
  virtual HRESULT SetFlag(VARIANT_BOOL on) = 0;
  virtual HRESULT Describe(BSTR name, BSTR* text, LONG* length) = 0;
  virtual HRESULT Fail() = 0;
  virtual HRESULT get_Label(BSTR* value) = 0;
  virtual HRESULT put_Label(BSTR value) = 0;
  virtual HRESULT Take(IDispatch* control, VARIANT extra) = 0;
  virtual HRESULT Throw() = 0;
};

// Records what its methods were given.
class Calculator final : public vnp::atl::DualDispatchImpl<ITestCalculator> {
 public:
  Calculator() : DualDispatchImpl(vnp::ProgramModule(), IID_ITestCalculator) {}
  ~Calculator() { SysFreeString(label_); }

  // The three known ids get the same pointer with a reference added. For another id the output is
  // set to null before the call fails, as COM requires.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ITestCalculator)) {
      *object = static_cast<ITestCalculator*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override { return --references_; }  // lives on the test's stack

  HRESULT Add(LONG first, LONG second, LONG* sum) override {
    *sum = first + second;
    return S_OK;
  }
  HRESULT SetFlag(VARIANT_BOOL on) override {
    flag = on;
    return S_OK;
  }
  HRESULT Describe(BSTR name, BSTR* text, LONG* length) override {
    // The old text is read into the new string before it is freed, because text is both input and
    // output. With name "name" and text "old" this makes "name:old", whose length is 8. A null
    // text counts as empty.
    std::u16string made = std::u16string(name) + u":" + (*text != nullptr ? *text : u"");
    SysFreeString(*text);
    *text = SysAllocString(made.c_str());
    *length = static_cast<LONG>(made.size());
    return S_OK;
  }
  HRESULT Fail() override { return kFailure; }
  // The caller gets a fresh copy to free, and a label that was never set reads as an empty string.
  HRESULT get_Label(BSTR* value) override {
    *value = SysAllocString(label_ != nullptr ? label_ : u"");
    return S_OK;
  }
  // Keeps a copy, because the argument stays the caller's and is freed once the call is over.
  HRESULT put_Label(BSTR value) override {
    SysFreeString(label_);
    label_ = SysAllocString(value);
    return S_OK;
  }
  // Stores the pointer without taking a reference, which is enough for a test that merely compares
  // it.
  HRESULT Take(IDispatch* control, VARIANT extra) override {
    tookControl = control;
    tookExtraType = extra.vt;
    return S_OK;
  }

  HRESULT Throw() override { throw std::runtime_error("a method that throws"); }

  // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a SetFlag that never arrived cannot pass
  // for one that did.
  VARIANT_BOOL flag = 7;
  IDispatch* tookControl = nullptr;
  VARTYPE tookExtraType = VT_EMPTY;

 private:
  // Starts at 1 for the test's own hold. Release only counts down and destroys nothing, so the
  // object's life ends with its scope.
  std::atomic<ULONG> references_{1};
  BSTR label_ = nullptr;
};

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// The VARIANT owns the new BSTR. Passing it to Call hands it over, and Call frees it.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Calls member with arguments in natural order, reversing them as DISPPARAMS holds them.
struct Invocation {
  HRESULT hr = S_OK;
  VARIANT result{};
  EXCEPINFO exception{};
  // No call here has anywhere near 99 arguments, so finding this value afterwards shows that
  // Invoke reported no faulty argument.
  UINT argumentError = 99;
};

// Takes over the by-value arguments: copying the vector copies the VARIANT structures but not the
// strings or objects behind them, so they are cleared once, here, and must not be used by the
// caller again. The result and the exception's strings are left for the caller to free.
Invocation Call(IDispatch* target, DISPID member, WORD flags, std::vector<VARIANT> arguments) {
  Invocation made;
  VariantInit(&made.result);
  // Natural order {2, 40} becomes {40, 2}, so index 0 is the last argument.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  // A property put has to name its new value with DISPID_PROPERTYPUT. Named arguments come first
  // in the array, and reversing puts the value, written last, exactly there.
  DISPID put = DISPID_PROPERTYPUT;
  const bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
  DISPPARAMS params{reversed.data(), isPut ? &put : nullptr, static_cast<UINT>(reversed.size()), isPut ? 1u : 0u};
  made.hr = target->Invoke(member, IID_NULL, 0, flags, &params, &made.result, &made.exception, &made.argumentError);
  for (VARIANT& v : reversed) {
    // By-reference arguments point at the caller's variables, which the caller still reads and
    // frees.
    if ((v.vt & VT_BYREF) == 0) VariantClear(&v);
  }
  return made;
}

TEST(TypeInfoDispatchTest, NamesAreFoundWithoutRegardToCaseAndUnknownOnesAreRefused) {
  Calculator calculator;
  const struct {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  } cases[] = {{u"Add", S_OK, 1}, {u"aDD", S_OK, 1}, {u"LABEL", S_OK, 5}, {u"Subtract", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const auto& c : cases) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // Starts at 0 so that DISPID_UNKNOWN for an unknown name must have been written by the call.
    DISPID id = 0;
    // Three characters label a failure; the shortest name, "Add", has just that many.
    EXPECT_EQ(calculator.GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.hr) << std::string(c.name, c.name + 3);
    EXPECT_EQ(id, c.id);
  }
  // The first name is the member and the rest are its parameters, whose ids are their zero-based
  // positions: "LENGTH" is Describe's third parameter, hence 2. One unknown name fails the call,
  // yet the ids that were found are still filled in.
  LPOLESTR withParameters[] = {const_cast<LPOLESTR>(u"describe"), const_cast<LPOLESTR>(u"LENGTH"),
                               const_cast<LPOLESTR>(u"Nothing")};
  DISPID ids[3] = {};
  EXPECT_EQ(calculator.GetIDsOfNames(IID_NULL, withParameters, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
}

TEST(TypeInfoDispatchTest, ArgumentsAreCountedAndCoercedToTheDeclaredTypes) {
  Calculator calculator;
  const struct {
    const char* what;
    DISPID member;
    std::vector<VARIANT> arguments;
    HRESULT hr;
    LONG sum;
    // Indexes the reversed array: in {1, "abc"} the text is written last, so it is argument 0. A
    // wrong count or an unknown member points at no argument and leaves 99.
    UINT argumentError;
  } cases[] = {
      {"two longs", 1, {Long(2), Long(40)}, S_OK, 42, 99},
      {"a number as text", 1, {Text(u"12"), Long(1)}, S_OK, 13, 99},
      {"text that is no number", 1, {Long(1), Text(u"abc")}, DISP_E_TYPEMISMATCH, 0, 0},
      {"one missing", 1, {Long(1)}, DISP_E_BADPARAMCOUNT, 0, 99},
      {"one extra", 1, {Long(1), Long(2), Long(3)}, DISP_E_BADPARAMCOUNT, 0, 99},
      {"an unknown member", 77, {}, DISP_E_MEMBERNOTFOUND, 0, 99},
  };
  for (const auto& c : cases) {
    Invocation call = Call(&calculator, c.member, DISPATCH_METHOD, c.arguments);
    EXPECT_EQ(call.hr, c.hr) << c.what;
    EXPECT_EQ(call.argumentError, c.argumentError) << c.what;
    if (SUCCEEDED(c.hr)) {
      // The caller passes two arguments for Add's three parameters; the sum comes back as the
      // call's result.
      EXPECT_EQ(call.result.vt, VT_I4) << c.what;
      EXPECT_EQ(call.result.lVal, c.sum) << c.what;
    }
  }
  // VT_I4 to VT_BOOL: any non-zero number is true (-1).
  Invocation set = Call(&calculator, 2, DISPATCH_METHOD, {Long(5)});
  EXPECT_EQ(set.hr, S_OK);
  EXPECT_EQ(calculator.flag, VARIANT_TRUE);
  Call(&calculator, 2, DISPATCH_METHOD, {Long(0)});
  EXPECT_EQ(calculator.flag, VARIANT_FALSE);
  // An optional VARIANT left out arrives as a missing argument.
  Invocation take = Call(&calculator, 6, DISPATCH_METHOD, {[&] {
                           VARIANT v;
                           VariantInit(&v);
                           v.vt = VT_DISPATCH;
                           v.pdispVal = &calculator;
                           // The VARIANT holds a reference of its own, which Call gives back when
                           // it clears the argument.
                           calculator.AddRef();
                           return v;
                         }()});
  EXPECT_EQ(take.hr, S_OK);
  EXPECT_EQ(calculator.tookControl, static_cast<IDispatch*>(&calculator));
  EXPECT_EQ(calculator.tookExtraType, VT_ERROR);
}

TEST(TypeInfoDispatchTest, ByReferenceOutputsComeBackInTheCallersTypes) {
  Calculator calculator;
  BSTR text = SysAllocString(u"old");
  VARIANT length;
  VariantInit(&length);
  // Points at a whole VARIANT, so the callee chooses the type: the holder starts empty and comes
  // back as VT_I4.
  length.vt = VT_VARIANT | VT_BYREF;
  VARIANT lengthHolder;
  VariantInit(&lengthHolder);
  length.pvarVal = &lengthHolder;
  VARIANT textReference;
  VariantInit(&textReference);
  // Points straight at the BSTR variable, so Describe frees "old" and puts its own string in its
  // place. The test then owns the new string.
  textReference.vt = VT_BSTR | VT_BYREF;
  textReference.pbstrVal = &text;

  Invocation call = Call(&calculator, 3, DISPATCH_METHOD, {Text(u"name"), textReference, length});
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(std::u16string(text), u"name:old");
  EXPECT_EQ(lengthHolder.vt, VT_I4);
  EXPECT_EQ(lengthHolder.lVal, 8);
  SysFreeString(text);

  // An output parameter given by value cannot be written back.
  Invocation byValue = Call(&calculator, 3, DISPATCH_METHOD, {Text(u"name"), Text(u"x"), Long(0)});
  EXPECT_EQ(byValue.hr, DISP_E_TYPEMISMATCH);
  // Counted from the end, length is 0, text is 1 and name is 2. Both outputs were given by value,
  // and the one reported is text, the earlier in declared order.
  EXPECT_EQ(byValue.argumentError, 1u);
}

TEST(TypeInfoDispatchTest, PropertiesAndAFailingMethodsExceptionInformation) {
  Calculator calculator;
  // Reading and writing Label use the same id; the flags alone choose between get_Label and
  // put_Label.
  ASSERT_EQ(Call(&calculator, 5, DISPATCH_PROPERTYPUT, {Text(u"named")}).hr, S_OK);
  Invocation get = Call(&calculator, 5, DISPATCH_PROPERTYGET, {});
  ASSERT_EQ(get.hr, S_OK);
  ASSERT_EQ(get.result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(get.result.bstrVal), u"named");
  VariantClear(&get.result);

  Invocation failed = Call(&calculator, 4, DISPATCH_METHOD, {});
  EXPECT_EQ(failed.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(failed.exception.scode, kFailure);
  ASSERT_NE(failed.exception.bstrSource, nullptr);
  EXPECT_EQ(std::u16string(failed.exception.bstrSource), u"ITestCalculator.Fail");
  // Whoever calls Invoke owns the strings in EXCEPINFO. SysFreeString accepts null, so the
  // description needs no check first.
  SysFreeString(failed.exception.bstrSource);
  SysFreeString(failed.exception.bstrDescription);

  // An exception ends at Invoke, as a failure.
  Invocation threw = Call(&calculator, 7, DISPATCH_METHOD, {});
  EXPECT_EQ(threw.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(threw.exception.scode, E_UNEXPECTED);
  SysFreeString(threw.exception.bstrSource);
  SysFreeString(threw.exception.bstrDescription);
}

TEST(TypeLibraryTest, TheModulesLibraryDescribesItsInterfaceForCallers) {
  Calculator calculator;
  UINT count = 0;
  ASSERT_EQ(calculator.GetTypeInfoCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  ITypeInfo* typeInfo = nullptr;
  ASSERT_EQ(calculator.GetTypeInfo(0, 0, &typeInfo), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(typeInfo->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_ITestCalculator));
  // Seven names but eight functions, because Label has one function to read it and another to
  // write it.
  EXPECT_EQ(attributes->cFuncs, 8);
  EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
  // The attributes belong to the type information, so they are handed back to it before it is
  // released.
  typeInfo->ReleaseTypeAttr(attributes);
  // Describe(BSTR, [in, out] BSTR*, [out] long*) as a caller checks a callback's shape.
  FUNCDESC* function = nullptr;
  // Function indexes start at 0 and member ids at 1, so index 2 is the member with id 3.
  ASSERT_EQ(typeInfo->GetFuncDesc(2, &function), S_OK);
  EXPECT_EQ(function->memid, 3);
  ASSERT_EQ(function->cParams, 3);
  EXPECT_EQ(function->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
  // A BSTR* is described in two steps: a pointer, whose target description then says BSTR.
  EXPECT_EQ(function->lprgelemdescParam[1].tdesc.vt, VT_PTR);
  EXPECT_EQ(function->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_BSTR);
  EXPECT_EQ(function->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT);
  typeInfo->ReleaseFuncDesc(function);
  typeInfo->Release();
}

TEST(TypeLibraryTest, RegisteringThenUnregisteringTheLibraryLeavesTheRegistryAsItWas) {
  // The containers every machine has.
  ASSERT_EQ(vnp::atl::RunRegistryScript("HKCR { NoRemove Interface { Vn = s '' } NoRemove TypeLib { Vn = s '' } }",
                                        nullptr, 0, true),
            S_OK);
  // Taken after the script has run, so the two container keys are in both snapshots and cannot
  // count as a difference.
  const auto before = atl_test::RegistrySnapshot();
  ASSERT_EQ(vnp::atl::RegisterModuleTypeLib(vnp::ProgramModule()), S_OK);
  // The null name reads the key's default value, which links the interface to its library's id.
  EXPECT_EQ(atl_test::ReadString(HKEY_CLASSES_ROOT, u"Interface\\{7A4C5E20-2B3D-4F60-8A19-5C0D1E2F3A4B}\\TypeLib",
                                 nullptr),
            u"{7A4C5E21-2B3D-4F60-8A19-5C0D1E2F3A4B}");
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_AtlTestLib, 1, 0, 0, &library), S_OK);
  BSTR help = nullptr;
  // Member id -1 asks about the library itself, and the null outputs are the parts not wanted.
  ASSERT_EQ(library->GetDocumentation(-1, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(help), u"ATL tests 1.0 Type Library");
  SysFreeString(help);
  library->Release();

  ASSERT_EQ(vnp::atl::UnregisterModuleTypeLib(vnp::ProgramModule()), S_OK);
  // Compares keys as well as values, so even an empty key left behind by the removal would fail
  // here.
  EXPECT_EQ(atl_test::RegistrySnapshot(), before);
  EXPECT_EQ(LoadRegTypeLib(LIBID_AtlTestLib, 1, 0, 0, &library), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
