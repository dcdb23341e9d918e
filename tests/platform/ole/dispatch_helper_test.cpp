/*
 * Tests the dispatch helpers from both sides: Calculator implements its members in InvokeMember on
 * top of DispatchCall, and the tests call it through InvokeByName or with hand-built DISPPARAMS. A
 * call resolves the name in kTable, reaches InvokeMember with the member id, and reads arguments
 * by declared position, converted to the type asked for. Results travel back as a return value,
 * through by-reference arguments or as an exception record. The fixture's final Release checks
 * that no call kept a reference to the object.
 */
#include <gtest/gtest.h>

#include <string>

#include "com_test_objects.h"
#include "platform/ole.h"
#include "variant_values.h"

namespace {

using ole_test::Long;
using ole_test::Text;

constexpr DISPID kAdd = 1;
constexpr DISPID kName = 2;
constexpr DISPID kSplit = 3;
constexpr DISPID kFail = 4;

const vnp::DispatchMember kMembers[] = {
    {u"Add", kAdd},
    {u"Name", kName},
    {u"Split", kSplit},
    {u"Fail", kFail},
};
const vnp::DispatchMembers kTable(kMembers);

// Add(a, b); Name (get/put); Split(text, out head, out length); Fail() raises.
class Calculator final : public ole_test::TestObject<vnp::DispatchImpl<IDispatch>> {
 public:
  Calculator() : TestObject(IID_IDispatch, kTable) {}
  std::u16string name = u"calc";

 private:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kAdd: {
        // The two numbers are the fewest and the most arguments allowed. From here hr carries the
        // first failure past the remaining steps to the return.
        HRESULT hr = call.ExpectArguments(2, 2);
        LONG a = 0, b = 0;
        if (SUCCEEDED(hr)) hr = call.GetLong(0, &a);
        if (SUCCEEDED(hr)) hr = call.GetLong(1, &b);
        return SUCCEEDED(hr) ? call.ReturnLong(a + b) : hr;
      }
      case kName: {
        if (call.IsPropertyPut()) {
          VARIANT value;
          // The assigned value arrives converted to a BSTR that this branch owns after success,
          // hence the VariantClear once it is copied.
          HRESULT hr = call.GetPutValue(VT_BSTR, &value);
          if (FAILED(hr)) return hr;
          name.assign(value.bstrVal, SysStringLen(value.bstrVal));
          VariantClear(&value);
          return S_OK;
        }
        return call.ReturnString(name.c_str());
      }
      case kSplit: {
        // The text is required; head and length may each be left off the end.
        HRESULT hr = call.ExpectArguments(1, 3);
        BSTR text = nullptr;
        if (SUCCEEDED(hr)) hr = call.GetString(0, &text);
        if (FAILED(hr)) return hr;
        // The copy lets the BSTR be freed at once, so the later steps can fail without leaking it.
        std::u16string whole(text, SysStringLen(text));
        SysFreeString(text);
        // Without a space find returns npos, and substr then takes the whole text as the head.
        const std::u16string head = whole.substr(0, whole.find(u' '));
        if (call.HasArgument(1)) hr = call.SetByRefString(1, head.c_str());
        if (SUCCEEDED(hr) && call.HasArgument(2)) hr = call.SetByRefLong(2, static_cast<LONG>(whole.size()));
        return hr;
      }
      case kFail:
        return call.RaiseException(E_ACCESSDENIED, u"Calculator", u"not allowed");
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

}  // namespace

namespace {

class DispatchHelperTest : public ::testing::Test {
 protected:
  // Release deletes the object when it returns zero, so the fixture needs no other cleanup. The
  // test framework builds a new fixture, and with it a new Calculator, for each test.
  void TearDown() override { EXPECT_EQ(calculator->Release(), 0u); }
  Calculator* calculator = new Calculator;
};

TEST_F(DispatchHelperTest, NamesResolveWithoutRegardToCase) {
  DISPID id = 0;
  EXPECT_EQ(vnp::GetDispatchId(calculator, u"sPLIT", &id), S_OK);
  EXPECT_EQ(id, kSplit);
  EXPECT_EQ(vnp::GetDispatchId(calculator, u"Multiply", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  OLECHAR name[] = u"Add";
  OLECHAR parameter[] = u"a";
  // Names after the first are parameter names, and kTable lists only members. The member's id is
  // still filled in, the parameter gets DISPID_UNKNOWN, and the call as a whole reports failure.
  LPOLESTR names[] = {name, parameter};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(calculator->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kAdd);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(DispatchHelperTest, ByValueArgumentsAreConvertedToTheTypesAsked) {
  VARIANT args[] = {Long(40), Text(u"2")};
  VARIANT result;
  // The text "2" is converted to a number by GetLong, giving 40 + 2. InvokeByName takes the
  // arguments in declared order.
  ASSERT_EQ(vnp::InvokeByName(calculator, u"Add", DISPATCH_METHOD, args, 2, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
  VariantClear(&args[1]);

  VARIANT wrong[] = {Long(1), Text(u"two")};
  DISPPARAMS params{nullptr, nullptr, 2, 0};
  // DISPPARAMS holds arguments last to first, so a direct Invoke needs them turned round by hand.
  // These are plain struct copies that share one string, which is why only wrong[1] is cleared.
  VARIANT reversed[] = {wrong[1], wrong[0]};
  params.rgvarg = reversed;
  // Starts at 99 because the expected index is 0; a value never written would otherwise pass.
  UINT argumentError = 99;
  EXPECT_EQ(calculator->Invoke(kAdd, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argumentError),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argumentError, 0u);  // rgvarg[0]: the second argument
  VariantClear(&wrong[1]);

  // Only the first argument is passed, so the already cleared args[1] is not looked at.
  EXPECT_EQ(vnp::InvokeByName(calculator, u"Add", DISPATCH_METHOD, args, 1, &result), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchHelperTest, ByReferenceArgumentsReceiveResultsInTheirOwnTypes) {
  BSTR head = SysAllocString(u"old");  // freed by the callee when replaced
  double length = 0;                     // a VT_R8 reference gets the length converted
  VARIANT args[3] = {Text(u"hello big world"), {}, {}};
  args[1].vt = VT_BSTR | VT_BYREF;
  args[1].pbstrVal = &head;
  args[2].vt = VT_R8 | VT_BYREF;
  args[2].pdblVal = &length;
  ASSERT_EQ(vnp::InvokeByName(calculator, u"Split", DISPATCH_METHOD, args, 3, nullptr), S_OK);
  EXPECT_EQ(std::u16string(head), u"hello");
  // The length is 5 + 1 + 3 + 1 + 5 characters, stored as a double because the reference has that
  // type.
  EXPECT_EQ(length, 15.0);
  SysFreeString(head);

  VARIANT held;
  VariantInit(&held);
  // Shares the string of args[0], as byValue does below; a single VariantClear at the end frees it
  // for all three arrays.
  VARIANT variantArgs[2] = {args[0], {}};
  // A reference to a VARIANT can take a value of any type, so held turns from empty into a BSTR
  // that the test has to clear.
  variantArgs[1].vt = VT_VARIANT | VT_BYREF;
  variantArgs[1].pvarVal = &held;
  ASSERT_EQ(vnp::InvokeByName(calculator, u"Split", DISPATCH_METHOD, variantArgs, 2, nullptr), S_OK);
  EXPECT_EQ(held.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(held.bstrVal), u"hello");
  VariantClear(&held);

  // A by-value argument where an answer is expected is a type mismatch.
  VARIANT byValue[2] = {args[0], Long(0)};
  EXPECT_EQ(vnp::InvokeByName(calculator, u"Split", DISPATCH_METHOD, byValue, 2, nullptr), DISP_E_TYPEMISMATCH);
  VariantClear(&args[0]);
}

TEST_F(DispatchHelperTest, PropertiesGetAndPutThroughTheNamedValue) {
  VARIANT value = Text(u"renamed");
  ASSERT_EQ(vnp::InvokeByName(calculator, u"Name", DISPATCH_PROPERTYPUT, &value, 1, nullptr), S_OK);
  VariantClear(&value);
  EXPECT_EQ(calculator->name, u"renamed");
  VARIANT result;
  ASSERT_EQ(vnp::InvokeByName(calculator, u"Name", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
  EXPECT_EQ(std::u16string(result.bstrVal), u"renamed");
  VariantClear(&result);

  // A put without its named value is refused.
  DISPPARAMS unnamed{&value, nullptr, 1, 0};
  // unnamed already points at value, so this assignment supplies its argument. It still lacks the
  // DISPID_PROPERTYPUT name that marks the assigned value.
  value = Text(u"x");
  EXPECT_EQ(calculator->Invoke(kName, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTOPTIONAL);
  VariantClear(&value);
}

TEST_F(DispatchHelperTest, ExceptionsUnknownMembersAndInterfaces) {
  EXCEPINFO exception{};
  EXPECT_EQ(vnp::InvokeByName(calculator, u"Fail", DISPATCH_METHOD, nullptr, 0, nullptr, &exception),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_ACCESSDENIED);
  EXPECT_EQ(std::u16string(exception.bstrDescription), u"not allowed");
  // The strings in the exception record pass to the caller, who frees them.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(calculator->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The interface argument is reserved and must be IID_NULL. It is checked before the arguments:
  // Add needs two and gets none, yet the interface error is the one reported.
  EXPECT_EQ(calculator->Invoke(kAdd, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  UINT count = 9;
  EXPECT_EQ(calculator->GetTypeInfoCount(&count), S_OK);
  // Zero says that the object offers no type information.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(calculator->GetTypeInfoCount(nullptr), E_POINTER);
}

}  // namespace
