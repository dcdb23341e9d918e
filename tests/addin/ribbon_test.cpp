// The ribbon: the tab's XML Office is given, the callbacks it finds by name in the type
// library, the pictures, and the states the controls show for the selected item and the
// installed tools.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "addin/ribbon_state.h"
#include "addin/ribbon_xml.h"
#include "fake_provider_objects.h"
#include "platform/ole.h"
#include "support/client_data_location.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnoutlook/office_interfaces.h"

namespace {

// Checks the ribbon at three levels: the pure XML builder, the add-in object inside VNOLAddin.dll,
// and the functions that decide control states. RibbonModuleTest loads the module, gets the object
// through its class factory and reaches the callbacks by name through IDispatch. RibbonStateTest
// calls the state functions directly with client items from the sample server and tool checks made
// up for the test. The remaining tests feed tables of texts to the XML and lock owner functions,
// or set up a folder and a registry value for the tool lookup.
constexpr char16_t kRibbonAddinLibrary[] = u"VNOLAddin.dll";
constexpr CLSID kRibbonAddinClass = {0x01984EA5, 0x17D9, 0x4B2F, {0x8B, 0x9C, 0x92, 0xFD, 0x62, 0xC6, 0x7B, 0xD7}};

// What Office must be given for the explorer, texts and all.
constexpr char16_t kGoldenXml[] =
    u"<customUI xmlns=\"http://schemas.microsoft.com/office/2006/01/customui\" onLoad=\"OnLoad\" loadImage=\"GetImage\">"
    u"<ribbon><tabs><tab id=\"VantorialTab\" label=\"Vantorial\">"
    u"<group id=\"ViewGroup\" label=\"Ver\">"
    u"<button id=\"ButtonRefresh\" size=\"large\" imageMso=\"Refresh\" label=\"Actualizar\" "
    u"screentip=\"Actualiza la vista de lista con los datos de directorio más recientes de Vantorial.\" "
    u"onAction=\"RefreshFolder\"/>"
    u"<button id=\"ButtonProperties\" size=\"large\" image=\"viewprop.ico\" label=\"Propiedades\" "
    u"screentip=\"Muestra las propiedades de Vantorial para el elemento seleccionado.\" onAction=\"ShowProperties\"/>"
    u"</group>"
    u"<group id=\"DocumentGroup\" label=\"Documento\">"
    u"<checkBox id=\"btnTmpVnLockState\" label=\"Bloqueado\" screentip=\"Marque la casilla para bloquear el documento.\" "
    u"onAction=\"ChangeStateSelection\" getPressed=\"GetPressed\" getEnabled=\"GetEnabled\"/>"
    u"<editBox id=\"editTmpVnLockOwner\" label=\"por \" screentip=\"Indica el usuario de Vantorial que posee el bloqueo.\" "
    u"getText=\"GetLabelValue\" enabled=\"false\"/>"
    u"<button id=\"btnTmpVnCheckout\" size=\"large\" image=\"checkout.ico\" label=\"Extraer\" "
    u"screentip=\"Extrae el documento de Vantorial seleccionado.\" onAction=\"CheckoutDocument\" getEnabled=\"GetEnabled\"/>"
    u"<button id=\"btnTmpVnRoute\" size=\"large\" label=\"Enrutar\" image=\"routedoc.ico\" "
    u"screentip=\"Inicia la configuración de enrutamiento para el documento de Vantorial seleccionado.\" "
    u"onAction=\"RouteDocument\" getEnabled=\"GetEnabled\"/>"
    u"</group>"
    u"<group id=\"ToolsGroup\" label=\"Carpeta de PST\" getVisible=\"GetEnabled\">"
    u"<button id=\"ButtonImport\" size=\"large\" image=\"PstToVN.ico\" label=\"Cargar\" "
    u"screentip=\"Carga la carpeta personal seleccionada en una colección de Vantorial.\" onAction=\"PSTImport\" "
    u"getEnabled=\"GetEnabled\"/>"
    u"<button id=\"ButtonExport\" size=\"large\" image=\"VnToLFS.ico\" label=\"Descargar\" "
    u"screentip=\"Descarga la colección de Vantorial seleccionada en una carpeta personal.\" onAction=\"PSTExport\" "
    u"getEnabled=\"GetEnabled\"/>"
    u"</group>"
    u"<group id=\"HelpGroup\" label=\"Asistencia\">"
    u"<button id=\"ButtonHelp\" size=\"large\" image=\"help.ico\" label=\"Ayuda\" onAction=\"ShowHelp\"/>"
    u"<button id=\"ButtonAbout\" size=\"large\" image=\"about.ico\" label=\"Acerca de\" onAction=\"ShowAbout\"/>"
    u"</group>"
    u"</tab></tabs></ribbon></customUI>";

size_t CountOf(const std::u16string& text, char16_t c) { return std::count(text.begin(), text.end(), c); }

TEST(RibbonXml, EveryTextIsEscapedSoTheMarkupStaysAsTheTemplateMadeIt) {
  // The baseline fills every placeholder with a letter that is no markup, so its counts of angle
  // brackets and quotes are those of the template alone.
  const std::u16string plain = RibbonXml([](UINT) { return std::u16string(u"x"); });
  struct Case {
    std::u16string text;
    std::u16string escaped;
  };
  // The third text would close the attribute and start a second button if it went in raw. The
  // fifth shows that input is taken as plain text even when it looks escaped: its ampersand is
  // escaped again, so "&amp;" becomes "&amp;amp;".
  const Case cases[] = {
      {u"a<b", u"a&lt;b"},
      {u"Tom & Jerry", u"Tom &amp; Jerry"},
      {u"\"/><button id=\"evil", u"&quot;/&gt;&lt;button id=&quot;evil"},
      {u"it's", u"it&apos;s"},
      {u"&amp;", u"&amp;amp;"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(c.escaped, XmlEscaped(c.text));
    // The same text goes into every placeholder, so a single place that skips the escaping changes
    // the counts below.
    const std::u16string xml = RibbonXml([&](UINT) { return c.text; });
    // Only text was added: the markup's own characters are exactly the template's.
    for (const char16_t markup : {u'<', u'>', u'"'}) EXPECT_EQ(CountOf(plain, markup), CountOf(xml, markup));
    // Counting the escaped form proves that the text reached all placeholders; equal markup counts
    // alone would also hold if a text had been dropped.
    size_t found = 0;
    // The search resumes behind the last match, so matches don't overlap. An empty text has to
    // stay out of the loop: it is found at every position and the step of zero would never move
    // on.
    for (size_t at = xml.find(c.escaped); !c.escaped.empty() && at != std::u16string::npos;
         at = xml.find(c.escaped, at + c.escaped.size())) {
      ++found;
    }
    if (!c.escaped.empty()) {
      EXPECT_EQ(kRibbonTextCount, found);
    }
  }
}

TEST(RibbonXml, TheTextsFillThePlaceholdersInDocumentOrder) {
  std::vector<UINT> asked;
  // The answer depends on the turn, not on the id: the first call gives "#A", the second "#B" and
  // the 23rd "#W". Finding a letter at a known control therefore shows which request filled that
  // place.
  const std::u16string xml = RibbonXml([&](UINT id) {
    asked.push_back(id);
    return u"#" + std::u16string(1, static_cast<char16_t>(u'A' + asked.size() - 1));
  });
  // Comparing the whole list catches a text asked for twice, left out or asked for out of turn.
  EXPECT_EQ(std::vector<UINT>(std::begin(kRibbonTextIds), std::end(kRibbonTextIds)), asked);
  EXPECT_EQ(std::u16string::npos, xml.find(u"%s"));
  // The tab's label first, the About button's last.
  EXPECT_NE(std::u16string::npos, xml.find(u"id=\"VantorialTab\" label=\"#A\""));
  // W is the 23rd letter, so this also fixes the number of texts: one more or one fewer before the
  // About button would shift its letter.
  EXPECT_NE(std::u16string::npos, xml.find(u"id=\"ButtonAbout\" size=\"large\" image=\"about.ico\" label=\"#W\""));
}

// The add-in object made by the module, as Office gets it.
class RibbonModuleTest : public ::testing::Test {
 protected:
  // Each step needs the one before it, so the assertions stop at the first failure. The members
  // start as null, which lets TearDown see how far the setup came.
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    module_ = LoadLibraryW(kRibbonAddinLibrary);
    ASSERT_NE(module_, nullptr);
    // GetProcAddress returns a generic function pointer; the step through void* turns it into the
    // real signature without a direct cast between unrelated function types.
    auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(kRibbonAddinClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    // The object is requested by the interface Office uses for ribbon XML, so the tests start from
    // the same pointer as the host.
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IRibbonExtensibility, reinterpret_cast<void**>(&ribbon_)));
    // The factory is needed just for this one object, which holds its own reference in ribbon_.
    factory->Release();
    // The callbacks come from the same object through a second interface. This adds a reference,
    // so callbacks_ and ribbon_ are released separately.
    ASSERT_EQ(S_OK, ribbon_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&callbacks_)));
  }
  // Both interfaces are released before FreeLibrary because their code lives in the module; a
  // Release after unloading would jump into unmapped memory. The null checks matter because
  // GoogleTest runs TearDown even when an assertion in SetUp failed.
  void TearDown() override {
    if (callbacks_ != nullptr) callbacks_->Release();
    if (ribbon_ != nullptr) ribbon_->Release();
    if (module_ != nullptr) FreeLibrary(module_);
    CoUninitialize();
  }

  // Returns the XML as an owned string, so callers have no BSTR to free.
  std::u16string CustomUi(const WCHAR* id) {
    BSTR ribbonId = SysAllocString(id);
    BSTR xml = nullptr;
    EXPECT_EQ(S_OK, ribbon_->GetCustomUI(ribbonId, &xml));
    // A null result becomes the visible text "<null>". That keeps it apart from an empty string,
    // which is what the tests expect for ribbons the add-in doesn't fill.
    std::u16string text = xml != nullptr ? xml : u"<null>";
    SysFreeString(xml);
    SysFreeString(ribbonId);
    return text;
  }
  DISPID IdOf(const WCHAR* name) {
    // GetIDsOfNames takes pointers to writable characters, so the constant name is copied first.
    std::u16string copy(name);
    LPOLESTR names[] = {copy.data()};
    // Starting from DISPID_UNKNOWN gives a failed lookup a recognisable result instead of an
    // uninitialised number.
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(S_OK, callbacks_->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << std::string(copy.begin(), copy.end());
    return id;
  }
  // Invoke by name with the arguments in natural order; the result's failure as Office sees it.
  HRESULT Call(const WCHAR* name, std::vector<VARIANT> arguments, VARIANT* result) {
    return vnp::InvokeById(callbacks_, IdOf(name), DISPATCH_METHOD, arguments.data(),
                           static_cast<UINT>(arguments.size()), result);
  }

  HMODULE module_ = nullptr;
  IRibbonExtensibility* ribbon_ = nullptr;
  IDispatch* callbacks_ = nullptr;
};

TEST_F(RibbonModuleTest, TheExplorerInAnyCaseGetsTheTabAndEveryOtherRibbonNothing) {
  EXPECT_EQ(kGoldenXml, CustomUi(u"Microsoft.Outlook.Explorer"));
  EXPECT_EQ(kGoldenXml, CustomUi(u"microsoft.outlook.explorer"));
  EXPECT_EQ(kGoldenXml, CustomUi(u"MICROSOFT.OUTLOOK.EXPLORER"));
  // The list holds other Outlook windows, an empty id and the bare last part of the right id. The
  // answer must be a success with an empty string, so a partial match of the id is not enough.
  for (const WCHAR* other : {u"Microsoft.Outlook.Mail.Read", u"Microsoft.Outlook.Post.Compose", u"", u"Explorer"}) {
    EXPECT_EQ(u"", CustomUi(other));
  }
  // A null place for the result is refused with an error code rather than written through.
  EXPECT_EQ(E_POINTER, ribbon_->GetCustomUI(nullptr, nullptr));
}

TEST_F(RibbonModuleTest, EveryCallbackHasItsDispatchIdentifier) {
  // The numbers are fixed here because callers may bind to a dispatch identifier instead of the
  // name. Changing one breaks such callers even while the lookup by name still works.
  const std::pair<const WCHAR*, DISPID> callbacks[] = {
      {u"MapServer", 0x10001},          {u"DisconnectMap", 0x10002},        {u"CreateShortcut", 0x10003},
      {u"RefreshFolder", 0x10004},      {u"ShowProperties", 0x10005},       {u"RouteDocument", 0x10006},
      {u"CheckoutDocument", 0x10007},   {u"PSTImport", 0x10008},            {u"PSTExport", 0x10009},
      {u"LockDocument", 0x1000A},       {u"ShowHelp", 0x1000B},             {u"ShowAbout", 0x1000C},
      {u"ChangeStateSelection", 0x10010}, {u"ChangeItemSelection", 0x10011}, {u"GetImage", 0x20001},
      {u"GetLabelValue", 0x20003},      {u"GetEnabled", 0x20004},           {u"GetSelectedItemIndex", 0x20005},
      {u"GetPressed", 0x20006},         {u"OnLoad", 0x20010},               {u"OnShow", 0x20011},
      {u"OnHide", 0x20012},             {u"SaveMailMessageInHTML", 0x30001},
  };
  // The failure text shows the first three letters of the name, for example "Map"; a lookup that
  // fails outright is reported by IdOf with the full name.
  for (const auto& [name, id] : callbacks) EXPECT_EQ(id, IdOf(name)) << std::string(name, name + 3);
}

TEST_F(RibbonModuleTest, ImagesLoadByTheirLowerCaseExtensionOnly) {
  struct Case {
    const WCHAR* name;
    bool picture;
    // S_OK is no real refusal here but a marker: the test then accepts any failure code.
    // "help.ICO" and "Refresh" must give exactly E_NOTIMPL, while the two missing files may fail
    // in their own way.
    HRESULT refusal;  // when no picture: E_NOTIMPL, or any failure (S_OK here)
  };
  // Case matters in the extension but not in the name before it: "HELP.ico" loads and "help.ICO"
  // is refused.
  const Case cases[] = {
      {u"viewprop.ico", true, S_OK},      {u"PstToVN.ico", true, S_OK},  {u"VnToLFS.ico", true, S_OK},
      {u"HELP.ico", true, S_OK},          {u"help.ICO", false, E_NOTIMPL}, {u"Refresh", false, E_NOTIMPL},
      {u"missing.bmp", false, S_OK},      {u"missing.ico", false, S_OK},
  };
  for (const Case& c : cases) {
    // The trace shows the first five characters, which every name in the table has; "viewprop.ico"
    // appears as "viewp".
    SCOPED_TRACE(std::string(c.name, c.name + 5));
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(c.name);
    VARIANT result;
    VariantInit(&result);
    // Zeroed so that the strings freed at the end of the pass are null when the call raised no
    // exception.
    EXCEPINFO exception{};
    DISPPARAMS params = {&name, nullptr, 1, 0};
    const HRESULT hr =
        callbacks_->Invoke(IdOf(u"GetImage"), IID_NULL, 0, DISPATCH_METHOD, &params, &result, &exception, nullptr);
    if (c.picture) {
      EXPECT_EQ(S_OK, hr);
      ASSERT_EQ(VT_DISPATCH, result.vt);
      IUnknown* picture = nullptr;
      // A dispatch pointer alone proves little; the query confirms that the object is a picture.
      EXPECT_EQ(S_OK, result.pdispVal->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&picture)));
      if (picture != nullptr) picture->Release();
    } else {
      // Through IDispatch a failing method is reported as DISP_E_EXCEPTION, and its own error code
      // travels in scode.
      EXPECT_EQ(DISP_E_EXCEPTION, hr);
      if (c.refusal != S_OK) {
        EXPECT_EQ(c.refusal, exception.scode);
      }
      EXPECT_TRUE(FAILED(exception.scode));
    }
    // The caller owns the three strings of the exception record. SysFreeString ignores null, so
    // the successful cases need no branch.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // Clearing releases the picture object held by the result; clearing the name frees its BSTR.
    VariantClear(&result);
    VariantClear(&name);
  }
}

// Gives the callbacks an argument of the type they expect, a dispatch pointer, but with no object
// behind it. Nothing is owned, so the variant needs no clearing.
VARIANT NoControl() {
  VARIANT control;
  VariantInit(&control);
  control.vt = VT_DISPATCH;
  control.pdispVal = nullptr;
  return control;
}

TEST_F(RibbonModuleTest, TheFixedCallbacksAnswerWhatTheyAlwaysAnswer) {
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, Call(u"GetSelectedItemIndex", {NoControl()}, &result));
  // The index comes back as the text "0", not as a number, so the type is asserted before the
  // string member of the union is read.
  ASSERT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ(std::u16string(u"0"), result.bstrVal);
  // Frees the string before the same variant receives the next answer.
  VariantClear(&result);
  // These callbacks are called with no place for a result, so they must succeed when the caller
  // passes null for it.
  EXPECT_EQ(S_OK, Call(u"MapServer", {NoControl()}, nullptr));
  EXPECT_EQ(S_OK, Call(u"OnShow", {NoControl()}, nullptr));
  // Without a selection the state callbacks answer off, whatever the control.
  EXPECT_EQ(S_OK, Call(u"GetPressed", {NoControl()}, &result));
  EXPECT_EQ(VT_BOOL, result.vt);
  EXPECT_EQ(VARIANT_FALSE, result.boolVal);
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = nullptr;
  VARIANT flags;
  VariantInit(&flags);
  flags.vt = VT_I4;
  flags.lVal = 0;
  // All three arguments have their proper types, but the mail is null. The refusal therefore comes
  // from the method itself, as an exception, and not from a missing or mistyped argument.
  EXPECT_EQ(DISP_E_EXCEPTION, Call(u"SaveMailMessageInHTML", {unknown, NoControl(), flags}, &result));
}

// Real client items of the sample server: an unlocked and a locked document, a bulletin.
class RibbonStateTest : public ::testing::Test {
 protected:
  // The tests rely on the sample data having one document that really is locked. That is checked
  // here, so changed sample data shows up as a setup failure and not as puzzling results in the
  // state tables.
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    unlocked_ = Item(u"Document-100");
    locked_ = Item(u"Document-102");
    // The bulletin is requested without a fetch; the tests use it just as a selected item that is
    // no document.
    bulletin_ = Item(u"Bulletin-7", false);
    ASSERT_NE(nullptr, locked_);
    LONG state = 0;
    ASSERT_EQ(S_OK, locked_->GetLockState(&state));
    ASSERT_NE(0, state) << "the sample's Document-102 is locked";
  }
  void TearDown() override {
    // The items are released while COM is still initialised. Null entries are skipped because the
    // setup may have stopped before filling them all.
    for (IItemObj* item : {unlocked_, locked_, bulletin_}) {
      if (item != nullptr) item->Release();
    }
    CoUninitialize();
  }
  static IItemObj* Item(const WCHAR* handle, bool fetch = true) { return addintest::SampleServerItem(handle, fetch); }

  IItemObj* unlocked_ = nullptr;
  IItemObj* locked_ = nullptr;
  IItemObj* bulletin_ = nullptr;
};

// These four stand in for the real lookup of installed tools, so the state tests don't depend on
// the machine. They match the signature RibbonControlEnabled takes as its last parameter.
bool NoTool(const WCHAR*) { return false; }
// Wrapping the name in a view compares the characters; comparing the two pointers would compare
// addresses.
bool UploadTool(const WCHAR* name) { return std::u16string_view(name) == kUploadToolName; }
bool DownloadTool(const WCHAR* name) { return std::u16string_view(name) == kDownloadToolName; }
bool BothTools(const WCHAR*) { return true; }

TEST_F(RibbonStateTest, EnabledFollowsTheToolsAndTheSelectedDocument) {
  enum Selection { kNone, kUnlocked, kLocked, kBulletin };
  // The order fixes the columns of the table below. "btnTmpVnAnything" is no control of the
  // ribbon, yet it is enabled for a document, which shows that the beginning of the id decides.
  // "BTNTMPVNRoute" stays disabled, so upper and lower case count. "ButtonProperties" answers
  // false, but its markup has no getEnabled, so Office doesn't ask for it.
  const std::u16string ids[] = {u"ToolsGroup",       u"ButtonImport",       u"ButtonExport",
                                u"btnTmpVnLockState", u"btnTmpVnCheckout",  u"btnTmpVnRoute",
                                u"btnTmpVnAnything",  u"BTNTMPVNRoute",     u"ButtonProperties"};
  struct Case {
    const char* name;
    Selection selection;
    ToolCheck tools;
    std::vector<bool> enabled;  // by ids
  };
  // Tools and selection act independently. With just the download tool, the group and ButtonExport
  // are on and ButtonImport is off; a bulletin leaves the document buttons off, and a locked
  // document turns them on without any tool.
  const Case cases[] = {
      {"nothing", kNone, NoTool, {false, false, false, false, false, false, false, false, false}},
      {"download tool only", kNone, DownloadTool, {true, false, true, false, false, false, false, false, false}},
      {"upload tool only", kBulletin, UploadTool, {true, true, false, false, false, false, false, false, false}},
      {"both tools, unlocked document", kUnlocked, BothTools, {true, true, true, true, true, true, true, false, false}},
      {"locked document", kLocked, NoTool, {false, false, false, true, true, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IItemObj* selected = c.selection == kUnlocked ? unlocked_
                         : c.selection == kLocked ? locked_
                         : c.selection == kBulletin ? bulletin_
                                                    : nullptr;
    std::vector<bool> enabled;
    for (const std::u16string& id : ids) enabled.push_back(RibbonControlEnabled(id, selected, c.tools));
    // Comparing the whole row at once lets a failure print all nine answers for the case.
    EXPECT_EQ(c.enabled, enabled);
  }
}

TEST_F(RibbonStateTest, PressedAndOwnerOnlyForALockedDocument) {
  struct Case {
    const char* name;
    // A pointer to the fixture's member, so that the empty selection can sit in the same table as
    // the real items; it is followed when the case runs.
    IItemObj** selected;
    bool pressed;
    bool owner;
  };
  IItemObj* none = nullptr;
  const Case cases[] = {{"nothing", &none, false, false},
                        {"unlocked document", &unlocked_, false, false},
                        {"locked document", &locked_, true, true},
                        {"bulletin", &bulletin_, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pressed state belongs to the lock check box alone and the text to the owner box alone.
    // The neighbouring ids are asked for the same item to show that a locked document doesn't
    // switch them on too.
    EXPECT_EQ(c.pressed, RibbonControlPressed(kLockStateCheckBoxId, *c.selected));
    EXPECT_FALSE(RibbonControlPressed(u"btnTmpVnCheckout", *c.selected));
    EXPECT_EQ(c.owner, !RibbonLabelValue(kLockOwnerBoxId, *c.selected).empty());
    EXPECT_EQ(u"", RibbonLabelValue(u"btnTmpVnLockState", *c.selected));
  }
  // The sample's owner is shown without its user number.
  BSTR owner = nullptr;
  ASSERT_EQ(S_OK, locked_->GetLockOwner(&owner));
  const std::u16string text = owner;
  SysFreeString(owner);
  // Without this check the comparison below could pass with nothing cut: for a text without " ("
  // rfind gives npos, and substr would return it whole.
  ASSERT_NE(std::u16string::npos, text.rfind(u" ("));
  EXPECT_EQ(text.substr(0, text.rfind(u" (")), RibbonLabelValue(kLockOwnerBoxId, locked_));
}

TEST(RibbonLockOwner, TheNameIsCutBeforeTheLastParenthesisAndItsBlank) {
  struct Case {
    std::u16string text;
    HRESULT expected;
    std::u16string name;
  };
  // Just one blank goes with the parenthesis: "Ana  (User-3)" with two blanks keeps one and gives
  // "Ana ". The last parenthesis is the one cut, so "Ana (Ventas) (User-3)" keeps "(Ventas)". A
  // text that is nothing but the parenthesis succeeds with an empty name, while an empty text
  // fails.
  const Case cases[] = {
      {u"Ana Pérez (User-3)", S_OK, u"Ana Pérez"},
      {u"Ana Pérez", S_OK, u"Ana Pérez"},
      {u"(User-3)", S_OK, u""},
      {u"Ana(User-3)", S_OK, u"Ana"},
      {u"Ana (Ventas) (User-3)", S_OK, u"Ana (Ventas)"},
      {u"Ana  (User-3)", S_OK, u"Ana "},
      {u"", E_FAIL, u""},
  };
  for (const Case& c : cases) {
    // The old content shows whether the function writes its result on failure as well: for the
    // empty text the name must come back empty, not "stale".
    std::u16string name = u"stale";
    EXPECT_EQ(c.expected, LockOwnerName(c.text, &name));
    EXPECT_EQ(c.name, name);
  }
}

TEST(RibbonTools, AToolCountsWhenItIsAPlainFileInTheProgramsFolder) {
  vntest::ScratchFolder scratch("addin-ribbon-tools");
  // The content doesn't matter; the lookup is expected to accept any plain file of that name.
  std::ofstream(scratch.hostPath(std::string("PstToVN.exe"))) << "tool";
  std::filesystem::create_directories(scratch.hostPath("VnToLfs.exe"));  // a folder is no tool
  struct Case {
    const char* name;
    std::u16string folder;  // empty: no value
    bool upload;
    bool download;
  };
  // The location must work with and without a closing backslash. The "sub" folder is not created,
  // so neither tool can be found there.
  const Case cases[] = {
      {"folder", scratch.windows(), true, false},
      {"folder with its backslash", scratch.windows() + u"\\", true, false},
      {"another folder", scratch.windows() + u"\\sub", false, false},
      {"no location", u"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the key, so the value of the previous case can't leak in and "no
    // location" really has none.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kClientLocationKey);
    if (!c.folder.empty()) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE,
                                               nullptr, &key, nullptr));
      // The size of a REG_SZ value is given in bytes and includes the terminating null: a folder
      // of 10 characters is stored as 22 bytes.
      RegSetValueExW(key, kClientProgramsLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.folder.c_str()),
                     static_cast<DWORD>((c.folder.size() + 1) * sizeof(WCHAR)));
      RegCloseKey(key);
    }
    EXPECT_EQ(c.upload, IsClientToolInstalled(kUploadToolName));
    EXPECT_EQ(c.download, IsClientToolInstalled(kDownloadToolName));
  }
  // Removes the last value written, so later tests in the same process don't find a location that
  // points into the scratch folder.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kClientLocationKey);
}

}  // namespace
