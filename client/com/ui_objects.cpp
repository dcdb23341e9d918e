/*
 * Plays the client's windows and helpers and logs what callers do with them. ProgressWindow
 * reports calls to ClientRuntime, whose answer can set its cancel flag, while the post-login
 * helper and the About box append to one mutex-guarded list that UiObjectLog copies out.
 * MarkupConversion hands out a MarkupConverter, whose direct and late-bound calls both end in
 * MarkupToText. The progress window gets a real window only when first started, and the helper
 * needs SetServerObject before Run.
 */
#include "com/ui_objects.h"

#include <charconv>
#include <mutex>
#include <string_view>

#include "com/client_runtime.h"
#include "com/wide_text.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/simulation.h"

namespace vnclient::com {
namespace {

// From the '&' to the ';' of the longest entity read ("&#x10FFFF;" with room for leading zeros).
constexpr size_t kMaxEntityLength = 32;

// These tables give the names that late-bound callers may use and their ids; the InvokeMember
// methods below test for the same ids.
const vnp::DispatchMember kConversionMembers[] = {{u"Converter", vnclient::kDispidMarkupConverter}};
const vnp::DispatchMember kConverterMembers[] = {{u"Convert", vnclient::kDispidConvertMarkup}};
// The tables outlive every object that answers through them.
const vnp::DispatchMembers kConversionTable(kConversionMembers);
const vnp::DispatchMembers kConverterTable(kConverterMembers);

// Goes through UTF-16 because Utf8 takes that. Code points from 0x10000 need a surrogate pair: for
// 0x1F600 the offset 0xF600 splits into 0x3D and 0x200, giving D83D DE00. The caller must not pass
// a lone surrogate value.
void AppendUtf8(std::string& out, char32_t cp) {
  std::u16string unit;
  if (cp >= 0x10000) {
    unit += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    unit += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    unit += static_cast<char16_t>(cp);
  }
  out += Utf8(unit);
}

struct UiObjectRecord {
  std::mutex mutex;
  std::vector<std::string> calls;
};

UiObjectRecord& UiObjects() {
  static UiObjectRecord record;
  return record;
}

void RecordUiCall(std::string call) {
  UiObjectRecord& record = UiObjects();
  std::lock_guard lock(record.mutex);
  record.calls.push_back(std::move(call));
}

}  // namespace

// --- progress window ---

ProgressWindow::~ProgressWindow() {
  // Recorded before the window check, so the log shows the end of a progress object that was never
  // started too.
  Record("Close");
  if (window_ == nullptr) return;
  // The window belongs to the thread that started it; another thread asks it to close.
  DWORD owner = GetWindowThreadProcessId(window_, nullptr);
  // Windows lets only the creating thread destroy a window. The posted WM_CLOSE reaches
  // DefWindowProcW, which destroys it once the owning thread handles its messages.
  if (owner == GetCurrentThreadId()) DestroyWindow(window_);
  else PostMessageW(window_, WM_CLOSE, 0, 0);
}

void ProgressWindow::EnsureWindow() {
  // Both start calls come here, and the second keeps the existing window. If creation failed,
  // window_ is still null and the next start tries again.
  if (window_ != nullptr) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = kProgressWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly once registered
  // Created without WS_VISIBLE, so the window exists for callers that want its handle but does not
  // appear on screen.
  window_ = CreateWindowExW(0, kProgressWindowClass, u"", WS_POPUP, 0, 0, kProgressWindowWidth,
                            kProgressWindowHeight, owner_, nullptr, nullptr, nullptr);
}

// A true answer from the runtime cancels the operation. The flag is never reset, so the object
// stays cancelled for the rest of its life.
void ProgressWindow::Record(const std::string& call) {
  if (ClientRuntime::Get().RecordProgressCall(call)) cancelled_ = true;
}

HRESULT ProgressWindow::SetOption(LONG option) { return Record("SetOption " + std::to_string(option)), S_OK; }
HRESULT ProgressWindow::SetOwnerWindow(HWND owner) {
  // A handle that is no window becomes null, since window creation would fail with an invalid
  // owner. The owner is read only when the window is created, so setting it after a start has no
  // effect on that window.
  owner_ = IsWindow(owner) ? owner : nullptr;
  return Record("SetOwnerWindow"), S_OK;
}
HRESULT ProgressWindow::StartWaiting() { return EnsureWindow(), Record("StartWaiting"), S_OK; }
HRESULT ProgressWindow::StartRunning() { return EnsureWindow(), Record("StartRunning"), S_OK; }

HRESULT ProgressWindow::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;  // null until the window was started
  Record("GetWindow");
  return S_OK;
}

HRESULT ProgressWindow::SetTitle(BSTR title) { return Record("SetTitle " + Utf8(title)), S_OK; }
HRESULT ProgressWindow::SetLine1(BSTR text) { return Record("SetLine1 " + Utf8(text)), S_OK; }
HRESULT ProgressWindow::SetLine2(BSTR text) { return Record("SetLine2 " + Utf8(text)), S_OK; }
HRESULT ProgressWindow::SetFurtherSetting(LONG value) { return Record("SetFurtherSetting " + std::to_string(value)), S_OK; }
HRESULT ProgressWindow::SetScale(LONG maximum, LONG divisor) {
  return Record("SetScale " + std::to_string(maximum) + " " + std::to_string(divisor)), S_OK;
}
HRESULT ProgressWindow::SetRangeStart(LONG position) {
  rangeStart_ = position;
  return Record("SetRangeStart " + std::to_string(position)), S_OK;
}
HRESULT ProgressWindow::SetRangeEnd(LONG position) {
  rangeEnd_ = position;
  return Record("SetRangeEnd " + std::to_string(position)), S_OK;
}
HRESULT ProgressWindow::SetPosition(LONG position) { return Record("SetPosition " + std::to_string(position)), S_OK; }
HRESULT ProgressWindow::GetRangeStart(LONG* position) { return position ? (*position = rangeStart_, S_OK) : E_POINTER; }
HRESULT ProgressWindow::GetRangeEnd(LONG* position) { return position ? (*position = rangeEnd_, S_OK) : E_POINTER; }

HRESULT ProgressWindow::IsCancelled(VARIANT_BOOL* cancelled) {
  if (!cancelled) return E_POINTER;
  // Recorded before the flag is read, so a cancel scripted for this very call already shows in its
  // answer.
  Record("IsCancelled");
  *cancelled = cancelled_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ProgressWindow::ExtraOperation() {
  // Only the second kind has this operation; the first refuses it without recording the call.
  if (!secondKind_) return E_NOTIMPL;
  return Record("ExtraOperation"), S_OK;
}

// --- markup conversion ---

std::string MarkupToText(const std::string& markup) {
  // One pass from left to right, and decoded characters are not read again: "&amp;lt;" becomes
  // "&lt;" and not "<".
  std::string out;
  out.reserve(markup.size());  // the text is never longer than its markup
  for (size_t i = 0; i < markup.size();) {
    const char c = markup[i];
    if (c == '<') {
      const size_t end = markup.find('>', i);
      if (end == std::string::npos) break;  // an unclosed tag is dropped with the rest
      i = end + 1;
    } else if (c == '&') {
      // The ';' is looked for only as far as an entity can reach, so text full of '&' stays linear.
      const size_t semicolon = std::string_view(markup).substr(i, kMaxEntityLength + 1).find(';');
      const size_t end = semicolon == std::string_view::npos ? std::string::npos : i + semicolon;
      const std::string_view name =
          end == std::string::npos ? std::string_view() : std::string_view(markup).substr(i + 1, end - i - 1);
      char32_t cp = 0;
      bool known = true;
      // The order matters: without a ';' in reach the name is empty and must not be looked at
      // further.
      if (end == std::string::npos) known = false;
      else if (name == "amp") cp = '&';
      else if (name == "lt") cp = '<';
      else if (name == "gt") cp = '>';
      else if (name == "quot") cp = '"';
      else if (name == "apos") cp = '\'';
      else if (name == "nbsp") cp = 0xA0;
      else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        uint32_t value = 0;
        const char* first = name.data() + (hex ? 2 : 1);
        auto [p, ec] = std::from_chars(first, name.data() + name.size(), value, hex ? 16 : 10);
        // The digits must fill the whole name: "#x41" gives 0x41, while "#x" and "#12a" are
        // refused. Zero is refused because it would end the text early where it is passed on as a
        // C string, and surrogates because they are not characters on their own.
        known = ec == std::errc() && p == name.data() + name.size() && value > 0 && value <= 0x10FFFF &&
                (value < 0xD800 || value > 0xDFFF);
        cp = value;
      } else {
        known = false;
      }
      if (!known || end == std::string::npos) {
        // Only the '&' is copied and reading goes on right after it, so "a & b" and unknown names
        // such as "&foo;" come out unchanged, while a tag that follows is still dropped.
        out += c;
        ++i;
        continue;
      }
      AppendUtf8(out, cp);
      i = end + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

MarkupConverter::MarkupConverter() : ComObject(kConverterTable) {}

HRESULT MarkupConverter::Convert(BSTR markup, BSTR* converted) { return ReturnText(MarkupToText(Utf8(markup)), converted); }

HRESULT MarkupConverter::InvokeMember(DISPID member, vnp::DispatchCall& call) {
  // Convert answers only as a method call; reading it as a property is refused like an unknown
  // member.
  if (member != vnclient::kDispidConvertMarkup || !call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
  if (HRESULT hr = call.ExpectArguments(1, 1); FAILED(hr)) return hr;
  BSTR markup = nullptr;
  if (HRESULT hr = call.GetString(0, &markup); FAILED(hr)) return hr;
  const std::string text = MarkupToText(Utf8(markup));
  // The string from GetString is this method's to free, and is no longer needed once the text is
  // converted.
  SysFreeString(markup);
  return call.ReturnString(Utf16(text).c_str());
}

MarkupConversion::MarkupConversion() : ComObject(kConversionTable) {}

HRESULT MarkupConversion::GetConverter(IDispatch** converter) {
  if (!converter) return E_POINTER;
  *converter = MarkupConverter::New();
  return S_OK;
}

HRESULT MarkupConversion::InvokeMember(DISPID member, vnp::DispatchCall& call) {
  // The mirror case of Convert: Converter answers only as a property read, with a new converter
  // each time.
  if (member != vnclient::kDispidMarkupConverter || !call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
  Ref<IDispatch> converter(MarkupConverter::New());
  return call.ReturnDispatch(converter.get());
}

// --- post-login helper ---

HRESULT PostLoginHelper::SetServerObject(IUnknown* server, LONG* result) {
  if (!server) return E_POINTER;
  // The reference is held until another server object replaces it or the helper goes away.
  server_ = Ref<IUnknown>::AddRefOf(server);
  if (result) *result = 0;
  RecordUiCall("Route SetServerObject");
  return S_OK;
}

HRESULT PostLoginHelper::SetOptions(ULONG options) {
  options_ = options;
  RecordUiCall("Route SetOptions " + HexText(options));
  return S_OK;
}

HRESULT PostLoginHelper::Run(VARIANT list, LONG* result) {
  // Checked first, so even an empty list needs a server object.
  if (!server_) return E_UNEXPECTED;
  LONG number = 0;
  // After a login (an empty list) nothing is pending on the simulated server.
  if (V_VT(&list) == VT_EMPTY || (VariantToLong(list, number) && number == 0)) {
    if (result) *result = 0;
    return S_OK;
  }
  // A list of items starts their routing: every item must name a server object.
  if (V_VT(&list) != VT_DISPATCH || !list.pdispVal) return E_INVALIDARG;
  Ref<IItemCollection> items;
  if (FAILED(list.pdispVal->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(items.put()))))
    return E_NOINTERFACE;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  items->Reset(&atEnd);
  // Handles are gathered before anything is recorded, so one item with an empty handle refuses the
  // whole list and leaves the log and routed_ as they were.
  std::vector<std::string> routed;
  while (!atEnd) {
    Ref<IItemObj> item;
    // An item that arrives together with the end flag is still routed, because the flag is tested
    // only at the next turn. A failing Next ends the list without an error.
    if (items->Next(&atEnd, item.put()) != S_OK || !item) break;
    BSTR handle = nullptr;
    item->GetHandle(&handle);
    std::string text = Utf8(handle);
    SysFreeString(handle);
    if (text.empty()) return E_INVALIDARG;
    routed.push_back(std::move(text));
  }
  std::string call = "Route Run";
  for (const std::string& handle : routed) call += " " + handle;
  RecordUiCall(std::move(call));
  routed_.insert(routed_.end(), routed.begin(), routed.end());
  // Counts this call's items only, while routed_ grows over all calls.
  if (result) *result = static_cast<LONG>(routed.size());
  return S_OK;
}

// --- About box ---

HRESULT AboutBox::SetCaption(BSTR caption) { return RecordUiCall("About SetCaption " + Utf8(caption)), S_OK; }
HRESULT AboutBox::SetOptions(ULONG options) { return RecordUiCall("About SetOptions " + HexText(options)), S_OK; }
HRESULT AboutBox::SetVersionMajor(LONG value) {
  return RecordUiCall("About SetVersionMajor " + std::to_string(value)), S_OK;
}
HRESULT AboutBox::SetVersionMinor(LONG value) {
  return RecordUiCall("About SetVersionMinor " + std::to_string(value)), S_OK;
}
HRESULT AboutBox::SetFirstYear(LONG value) { return RecordUiCall("About SetFirstYear " + std::to_string(value)), S_OK; }
HRESULT AboutBox::SetLastYear(LONG value) { return RecordUiCall("About SetLastYear " + std::to_string(value)), S_OK; }
// Only logs the call and returns at once; no window opens.
HRESULT AboutBox::Show() { return RecordUiCall("About Show"), S_OK; }

}  // namespace vnclient::com

namespace vnclient::sim {

std::vector<std::string> UiObjectLog() {
  com::UiObjectRecord& record = com::UiObjects();
  std::lock_guard lock(record.mutex);
  // The copy is made under the lock, so later calls don't change what the caller got.
  return record.calls;
}

void ClearUiObjectLog() {
  com::UiObjectRecord& record = com::UiObjects();
  std::lock_guard lock(record.mutex);
  record.calls.clear();
}

}  // namespace vnclient::sim
