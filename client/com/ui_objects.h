// The client's windows and helpers as the simulation plays them: the progress window (it
// records every call and answers Cancel as scripted), the markup conversion (late-bound
// only), the post-login helper (the route object) and the About box; the last two record
// their calls.
#pragma once

#include <string>
#include <vector>

#include "com/com_object.h"
#include "vnclient/about_box.h"
#include "vnclient/markup_conversion.h"
#include "vnclient/post_login.h"
#include "vnclient/progress_window.h"

namespace vnclient::com {

inline constexpr const WCHAR* kProgressWindowClass = u"VantorialProgressWindow";
inline constexpr int kProgressWindowWidth = 400;
inline constexpr int kProgressWindowHeight = 120;

class ProgressWindow : public ComObject<ProgressWindow, IProgressWindow> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IProgressWindow;
  explicit ProgressWindow(bool secondKind) : secondKind_(secondKind) {}
  ~ProgressWindow() override;

  HRESULT SetOption(LONG option) override;
  HRESULT SetOwnerWindow(HWND owner) override;
  HRESULT StartWaiting() override;
  HRESULT StartRunning() override;
  HRESULT GetWindow(HWND* window) override;
  HRESULT SetTitle(BSTR title) override;
  HRESULT SetLine1(BSTR text) override;
  HRESULT SetLine2(BSTR text) override;
  HRESULT SetFurtherSetting(LONG value) override;
  HRESULT SetScale(LONG maximum, LONG divisor) override;
  HRESULT SetRangeStart(LONG position) override;
  HRESULT SetRangeEnd(LONG position) override;
  HRESULT SetPosition(LONG position) override;
  HRESULT GetRangeStart(LONG* position) override;
  HRESULT GetRangeEnd(LONG* position) override;
  HRESULT IsCancelled(VARIANT_BOOL* cancelled) override;
  HRESULT ExtraOperation() override;

 private:
  void Record(const std::string& call);
  void EnsureWindow();
  bool secondKind_;
  HWND owner_ = nullptr;
  HWND window_ = nullptr;  // a real window of the starting thread, as the client's is
  bool cancelled_ = false;
  LONG rangeStart_ = 0, rangeEnd_ = 0;
};

class MarkupConverter : public ComObject<MarkupConverter, IMarkupConverter> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMarkupConverter;
  MarkupConverter();
  HRESULT Convert(BSTR markup, BSTR* converted) override;

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override;
};

class MarkupConversion : public ComObject<MarkupConversion, IMarkupConversion> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IMarkupConversion;
  MarkupConversion();
  HRESULT GetConverter(IDispatch** converter) override;

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override;
};

class PostLoginHelper : public ComObject<PostLoginHelper, IPostLoginHelper> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IPostLoginHelper;
  HRESULT SetServerObject(IUnknown* server, LONG* result) override;
  HRESULT SetOptions(ULONG options) override;
  HRESULT Run(VARIANT list, LONG* result) override;

 private:
  Ref<IUnknown> server_;
  ULONG options_ = 0;
  std::vector<std::string> routed_;  // handles of the items routed so far
};

class AboutBox : public ComObject<AboutBox, IAboutBox> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IAboutBox;
  HRESULT SetCaption(BSTR caption) override;
  HRESULT SetOptions(ULONG options) override;
  HRESULT SetVersionMajor(LONG value) override;
  HRESULT SetVersionMinor(LONG value) override;
  HRESULT SetFirstYear(LONG value) override;
  HRESULT SetLastYear(LONG value) override;
  HRESULT Show() override;
};

// Markup to plain text: tags dropped, character references and the common entities decoded.
std::string MarkupToText(const std::string& markup);

}  // namespace vnclient::com
