// Copies out of a cached property object: IMAPIProp CopyTo and CopyProps of MAPIObject.
// A whole-object copy to another provider message, attachment or recipient of the same store
// copies the object's storage (the fast path); every other copy goes property by property:
// the never-copied tags and the caller's exclusions left out, named properties remapped into
// the destination's names (the user is asked, or the "CopyTo.AlertFlags" setting decides,
// when their names cannot be found), per-property failures of the destination repaired or
// accepted, MAPI_NOREPLACE and MAPI_MOVE honoured.
#pragma once

#include "platform/mapi.h"

class MAPICacheStore;
class MAPIObject;
class MAPIPropProcessor;

// The private interfaces of provider attachments and recipients (messages answer IVNMapiMessage).
inline constexpr IID IID_ProviderAttachmentObject = {
    0x334BE755, 0xA332, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x90}};
inline constexpr IID IID_ProviderRecipientObject = {
    0x334BE755, 0xA333, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x90}};

// The registry value that decides what a copy does when named properties have no names.
inline constexpr const WCHAR* kCopyAlertSection = u"VNCMS\\Settings";
inline constexpr const WCHAR* kCopyAlertValue = u"CopyTo.AlertFlags";
inline constexpr DWORD kCopyAlertFail = 0x1;      // the copy fails
inline constexpr DWORD kCopyAlertContinue = 0x10;  // the copy goes on without them
// The question's caption and text in the string table.
inline constexpr UINT kCopyQuestionCaptionId = 1037;
inline constexpr UINT kCopyQuestionTextId = 1232;

// What the fast copy needs of a destination provider object (reached through its
// VNMAPICommon side): its cached object opened for writing, its hooks, and its descriptor,
// which writes its own identity over the copied one.
class MAPICacheCopyTarget {
 public:
  // With a reference for the caller.
  virtual HRESULT OpenCacheObjectForWriting(MAPIObject** object) = 0;
  // The destination's hooks, or none.
  virtual MAPIPropProcessor* GetPropProcessor() = 0;
  // Flag 2 writes the descriptor's identity properties into the object; flag 1 reads the
  // object's identity properties back into the descriptor.
  virtual HRESULT SaveOrLoadIdentity(MAPIObject* object, ULONG flags) = 0;
  // Messages: the stored tags before and after the copy, so the item data knows what was written.
  virtual void MarkPropsWritten(const SPropTagArray* before, const SPropTagArray* after) = 0;

 protected:
  ~MAPICacheCopyTarget() = default;
};

inline constexpr ULONG kIdentityWrite = 0x2;
inline constexpr ULONG kIdentityWriteAndLoad = 0x3;

// 0 when the object belongs to the store; non-zero otherwise or when it cannot be told.
int CompareObjectStore(IUnknown* object, MAPICacheStore* store);

// The fast path: 1 when the destination is no provider message, attachment or recipient (or
// takes no storage copy), else the result of the copy.
HRESULT CopyToProviderObject(MAPIObject* source, IUnknown* destination);

HRESULT CopyCachedObjectTo(MAPIObject* source, ULONG excludedIidCount, LPCIID excludedIids,
                           LPSPropTagArray excludedTags, LPCIID iid, LPVOID destination, ULONG flags,
                           LPSPropProblemArray* problems);
HRESULT CopyCachedProps(MAPIObject* source, LPSPropTagArray tags, LPCIID iid, LPVOID destination, ULONG flags,
                        LPSPropProblemArray* problems);
