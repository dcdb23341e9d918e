/*
 * Feeds short IDL texts to ParseIdl, checking what it reads from a good one and the line it
 * reports for bad ones. The texts are joined from an interface and a library head whose line
 * breaks are fixed, so the expected line numbers depend on both helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "atl/idl_parser.h"

namespace {

// Leaves the library open: each user adds the closing "};" itself. The line break puts what
// follows on the next line.
const char kLibraryHead[] = "[uuid(7A4C5E21-2B3D-4F60-8A19-5C0D1E2F3A4B), version(1.0)] library L {\n";

std::string Interface(const std::string& members) {
  return "[object, uuid(7A4C5E20-2B3D-4F60-8A19-5C0D1E2F3A4B), dual] interface I : IDispatch {\n" + members + "};\n";
}

TEST(IdlParserTest, ReadsMethodsParametersAndClasses) {
  vnp::atl::IdlLibrary library;
  vnp::atl::IdlError error;
  const std::string text =
      Interface("[id(0x20004)] HRESULT GetEnabled([in] IDispatch* Control, [out, retval] VARIANT_BOOL* State);\n") +
      kLibraryHead + "[uuid(7A4C5E22-2B3D-4F60-8A19-5C0D1E2F3A4B)] coclass C { [default] interface I; }; };";
  ASSERT_TRUE(vnp::atl::ParseIdl(text, &library, &error)) << error.line << ": " << error.message;
  ASSERT_EQ(library.interfaces.size(), 1u);
  const vnp::atl::IdlMethod& method = library.interfaces[0].methods.at(0);
  EXPECT_EQ(method.dispid, 0x20004);
  ASSERT_EQ(method.parameters.size(), 2u);
  // An interface pointer passed in is a plain value: the star of IDispatch* belongs to the type
  // and does not make the parameter by reference.
  EXPECT_EQ(method.parameters[0].type, vnp::atl::kIdlDispatch);
  EXPECT_FALSE(method.parameters[0].byReference);
  EXPECT_EQ(method.parameters[1].type, vnp::atl::kIdlBool);
  EXPECT_TRUE(method.parameters[1].retval);
  EXPECT_EQ(library.coclasses.at(0).interfaces.at(0), "I");
  // The first group of the library's uuid, not of the interface's or the class's, which differ
  // from it in the last digits.
  EXPECT_EQ(library.libid.Data1, 0x7A4C5E21u);
}

TEST(IdlParserTest, RefusesDescriptionsOutsideTheSubsetWithTheLine) {
  // Seventeen valid parameters, joined without a leading comma, so their number is the one thing
  // wrong with the method.
  const std::string tooMany = [] {
    std::string parameters;
    for (int i = 0; i < 17; ++i) parameters += std::string(i == 0 ? "" : ", ") + "[in] long P" + std::to_string(i);
    return parameters;
  }();
  const struct {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"no library", Interface(""), 3},
      {"a method without id", Interface("HRESULT M();\n") + kLibraryHead + "};", 2},
      {"an unknown type", Interface("[id(1)] HRESULT M([in] SAFEARRAY A);\n") + kLibraryHead + "};", 2},
      {"retval not last", Interface("[id(1)] HRESULT M([out, retval] long* A, [in] long B);\n") + kLibraryHead + "};", 2},
      {"an out parameter by value", Interface("[id(1)] HRESULT M([out] long A);\n") + kLibraryHead + "};", 2},
      {"too many parameters", Interface("[id(1)] HRESULT M(" + tooMany + ");\n") + kLibraryHead + "};", 2},
      {"a bad uuid", "[uuid(nothex)] interface I : IDispatch {};\n", 1},
      {"an unknown attribute", "[object, uuid(7A4C5E20-2B3D-4F60-8A19-5C0D1E2F3A4B), evil] interface I : IDispatch {};", 1},
      {"a class naming an unknown interface", std::string(kLibraryHead) + "[uuid(7A4C5E22-2B3D-4F60-8A19-5C0D1E2F3A4B)] coclass C { interface J; }; };", 2},
      {"an unterminated text", Interface("[id(1), helpstring(\"open)] HRESULT M();\n"), 2},
  };
  // Library and error are new for each case, so a line number left by one cannot satisfy the next.
  for (const auto& c : cases) {
    vnp::atl::IdlLibrary library;
    vnp::atl::IdlError error;
    EXPECT_FALSE(vnp::atl::ParseIdl(c.text, &library, &error)) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
  }
}

}  // namespace
