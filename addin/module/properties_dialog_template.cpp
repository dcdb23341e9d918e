// Dialog 12226 of the module: the properties dialog's frame and its three buttons, in the
// extended template layout. The property control fills the area above the buttons at run
// time.
#include <string_view>
#include <vector>

#include "addin/properties_dialog.h"
#include "platform/win32.h"
#include "platform/win32/kernel/resource_registration.h"

namespace {

constexpr WORD kDialogResourceType = 5;  // RT_DIALOG
constexpr WORD kTemplateVersion = 1;
constexpr WORD kExtendedSignature = 0xFFFF;
constexpr WORD kOrdinalMarker = 0xFFFF;
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kFontPoints = 8;
constexpr WORD kFontWeight = 400;  // FW_NORMAL
constexpr BYTE kDefaultCharset = 1;
constexpr size_t kItemAlignment = 4;

// DS_SHELLFONT includes DS_SETFONT, which is why the template must carry the font fields after the
// title; without that style they would have to go too.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_CENTER | DS_MODALFRAME | DS_SHELLFONT;
constexpr short kDialogWidth = 286;
constexpr short kDialogHeight = 287;
constexpr short kButtonTop = 271;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

struct ButtonRow {
  WORD id;
  short x;
  DWORD style;
  std::u16string_view title;
};

// With a width of 50, each button ends 2 units before the next: 129 + 50 = 179, then 181. The last
// ends at 283 of 286, and the row's bottom is 271 + 14 = 285 of 287.
constexpr ButtonRow kButtons[] = {
    {IDOK, 129, BS_DEFPUSHBUTTON, u"Aceptar"},
    {IDCANCEL, 181, BS_PUSHBUTTON, u"Cancelar"},
    {kApplyButtonId, 233, BS_PUSHBUTTON | WS_DISABLED, u"Aplicar"},
};

// Builds the template as a plain run of bytes. Fields are appended without padding, so the order
// of the calls is the layout, and alignment happens only where Align is called.
class TemplateWriter {
 public:
  void Word(WORD value) { Bytes(&value, sizeof(value)); }
  void Dword(DWORD value) { Bytes(&value, sizeof(value)); }
  void Short(short value) { Bytes(&value, sizeof(value)); }
  void Byte(BYTE value) { bytes_.push_back(value); }
  void Text(std::u16string_view text) {
    for (char16_t unit : text) Word(static_cast<WORD>(unit));
    Word(0);
  }
  void Align() {
    while (bytes_.size() % kItemAlignment != 0) bytes_.push_back(0);
  }
  std::vector<BYTE> Take() { return std::move(bytes_); }

 private:
  void Bytes(const void* data, size_t size) {
    const BYTE* raw = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), raw, raw + size);
  }
  std::vector<BYTE> bytes_;
};

std::vector<BYTE> PropertiesDialogTemplate() {
  TemplateWriter out;
  out.Word(kTemplateVersion);
  out.Word(kExtendedSignature);
  out.Dword(0);  // help id
  out.Dword(0);  // extended style
  out.Dword(kDialogStyle);
  out.Word(static_cast<WORD>(std::size(kButtons)));
  out.Short(0);
  out.Short(0);
  out.Short(kDialogWidth);
  out.Short(kDialogHeight);
  out.Word(0);  // no menu
  out.Word(0);  // the dialog class
  out.Text(u"Propiedades de objeto de Vantorial");
  out.Word(kFontPoints);
  out.Word(kFontWeight);
  out.Byte(0);  // not italic
  out.Byte(kDefaultCharset);
  out.Text(u"MS Shell Dlg");
  for (const ButtonRow& button : kButtons) {
    // Each item must start on a 4-byte boundary, and titles vary in length. The "Aceptar" item
    // takes 28 bytes up to its title, 16 for the title with its end mark and 2 for the creation
    // data: 46, so 2 bytes of padding follow before the next.
    out.Align();
    out.Dword(0);  // help id
    out.Dword(0);  // extended style
    out.Dword(kButtonStyle | button.style);
    out.Short(button.x);
    out.Short(kButtonTop);
    out.Short(kButtonWidth);
    out.Short(kButtonHeight);
    out.Dword(button.id);
    out.Word(kOrdinalMarker);
    out.Word(kButtonClass);
    out.Text(button.title);
    out.Word(0);  // no creation data
  }
  return out.Take();
}

// Must stay above kResource, which takes this vector's address and size while the file's statics
// are initialised in order. The bytes must not change afterwards, as the entry holds only a
// pointer to them.
const std::vector<BYTE> kTemplate = PropertiesDialogTemplate();
const VnResourceEntry kResource[] = {
    {kDialogResourceType, static_cast<WORD>(kPropertiesDialogId), kTemplate.data(), static_cast<DWORD>(kTemplate.size())},
};
const vnp::ModuleResourceRegistration kRegistration(kResource, 1);

}  // namespace
