// The interfaces between Office and a COM add-in, with their published identifiers: the
// connection interface every add-in implements, the ribbon's extensibility interface, and
// the ribbon objects Office hands to the add-in's callbacks.
#pragma once

#include "platform/ole.h"

// {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}
constexpr IID IID__IDTExtensibility2 = {0xB65AD801, 0xABAF, 0x11D0, {0xBB, 0x8B, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x44}};
constexpr IID IID_IRibbonExtensibility = vnp::StandardGuid(0x000C0396);
constexpr IID IID_IRibbonControl = vnp::StandardGuid(0x000C0395);
constexpr IID IID_IRibbonUI = vnp::StandardGuid(0x000C03A7);

enum ext_ConnectMode { ext_cm_AfterStartup = 0, ext_cm_Startup = 1, ext_cm_External = 2, ext_cm_CommandLine = 3 };
enum ext_DisconnectMode { ext_dm_HostShutdown = 0, ext_dm_UserClosed = 1 };

struct _IDTExtensibility2 : IDispatch {
  virtual HRESULT OnConnection(IDispatch* application, ext_ConnectMode connectMode, IDispatch* addInInst,
                               SAFEARRAY** custom) = 0;
  virtual HRESULT OnDisconnection(ext_DisconnectMode removeMode, SAFEARRAY** custom) = 0;
  virtual HRESULT OnAddInsUpdate(SAFEARRAY** custom) = 0;
  virtual HRESULT OnStartupComplete(SAFEARRAY** custom) = 0;
  virtual HRESULT OnBeginShutdown(SAFEARRAY** custom) = 0;
};

struct IRibbonExtensibility : IDispatch {
  virtual HRESULT GetCustomUI(BSTR ribbonId, BSTR* ribbonXml) = 0;
};

struct IRibbonControl : IDispatch {
  virtual HRESULT get_Id(BSTR* id) = 0;
  virtual HRESULT get_Context(IDispatch** context) = 0;
  virtual HRESULT get_Tag(BSTR* tag) = 0;
};

struct IRibbonUI : IDispatch {
  virtual HRESULT Invalidate() = 0;
  virtual HRESULT InvalidateControl(BSTR controlId) = 0;
};
