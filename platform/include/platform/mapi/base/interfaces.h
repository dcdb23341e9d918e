// The MAPI interfaces a message-store provider implements and calls, with their methods in
// the documented order (the vtable layout other modules rely on), their interface
// identifiers, and the provider and service entry-point types.
#pragma once

#include "platform/ole.h"
#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/types.h"

// Fixes the binary contract between a MAPI host and a message-store provider: pure virtual COM
// interfaces, the ids QueryInterface knows them by, and the function types a provider library
// exports. Control enters through the MSPROVIDERINIT function, which yields an IMSProvider; its
// Logon receives the host's IMAPISupport and hands back an IMSLogon and an IMsgStore, from which
// folders, messages, attachments and tables are opened by entry id or number. Calls go through
// vtable slots, so the order of the methods and the base of each interface are part of the
// contract: inserting, moving or removing one shifts the slots behind it for modules already
// built. Most calls answer an HRESULT and deliver results through trailing out pointers.
typedef const IID* LPCIID;

// The number is the first 32-bit field of the id and the remaining fields are MAPI's common tail,
// so 0x00020300 stands for {00020300-0000-0000-C000-000000000046}. Being inline, each constant is
// one object within a program, but another module has its own copy: compare ids by value, not by
// address.
inline constexpr IID IID_IMAPISession = vnp::StandardGuid(0x00020300);
inline constexpr IID IID_IMAPITable = vnp::StandardGuid(0x00020301);
inline constexpr IID IID_IMAPIAdviseSink = vnp::StandardGuid(0x00020302);
inline constexpr IID IID_IMAPIProp = vnp::StandardGuid(0x00020303);
inline constexpr IID IID_IProfSect = vnp::StandardGuid(0x00020304);
inline constexpr IID IID_IMAPIStatus = vnp::StandardGuid(0x00020305);
inline constexpr IID IID_IMsgStore = vnp::StandardGuid(0x00020306);
inline constexpr IID IID_IMessage = vnp::StandardGuid(0x00020307);
// Names the interface declared below as IAttach; the alias IAttachment there lets code that
// derives the type name from the id compile.
inline constexpr IID IID_IAttachment = vnp::StandardGuid(0x00020308);
inline constexpr IID IID_IAddrBook = vnp::StandardGuid(0x00020309);
inline constexpr IID IID_IMailUser = vnp::StandardGuid(0x0002030A);
inline constexpr IID IID_IMAPIContainer = vnp::StandardGuid(0x0002030B);
inline constexpr IID IID_IMAPIFolder = vnp::StandardGuid(0x0002030C);
// The id of IMAPISupport; here the constant and the struct do not share a spelling.
inline constexpr IID IID_IMAPISup = vnp::StandardGuid(0x0002030F);
inline constexpr IID IID_IMSProvider = vnp::StandardGuid(0x00020310);
inline constexpr IID IID_IMSLogon = vnp::StandardGuid(0x00020313);
inline constexpr IID IID_IMAPITableData = vnp::StandardGuid(0x00020316);
inline constexpr IID IID_IMsgServiceAdmin = vnp::StandardGuid(0x0002031D);
inline constexpr IID IID_IMAPIProgress = vnp::StandardGuid(0x0002031F);
inline constexpr IID IID_IProviderAdmin = vnp::StandardGuid(0x00020325);
inline constexpr IID IID_IMAPIProviderShutdown = vnp::StandardGuid(0x00020398);

// Profile section of the running profile instance (its PR_SEARCH_KEY names the instance).
inline constexpr MAPIUID MUID_PROFILE_INSTANCE = {
    {0x85, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Version of the service-provider interface: MSProviderInit gets the caller's and answers its own.
constexpr ULONG CURRENT_SPI_VERSION = 0x00010010;

// The interfaces refer to each other in circles (IMAPIProp takes an IMAPIProgress, IMSProvider
// returns an IMsgStore), so the names must exist before the first body. Pointers to these
// incomplete types are enough for the method signatures; calling through one needs the full
// definition.
struct IMAPIProp;
struct IMAPIContainer;
struct IMAPIFolder;
struct IMessage;
struct IAttach;
struct IMAPITable;
struct IMsgStore;
struct IMAPIStatus;
struct IMAPIAdviseSink;
struct IMSProvider;
struct IMSLogon;
struct IMAPISupport;
struct IProfSect;
struct IProviderAdmin;
struct IMsgServiceAdmin;
struct IMAPISession;
struct IMailUser;
struct IMAPIProgress;
struct IAddrBook;  // opened through sessions and support objects; its methods are not used
struct ADRPARM;    // address dialog parameters; only passed through

// Plain pointer aliases, not smart pointers: copying one takes no reference. By the COM rule, an
// interface returned through an LP... out pointer carries a reference that the receiver must
// Release, while one passed in is borrowed for the call unless the callee does its own AddRef.
typedef IMAPIProp* LPMAPIPROP;
typedef IMAPIContainer* LPMAPICONTAINER;
typedef IMAPIFolder* LPMAPIFOLDER;
typedef IMessage* LPMESSAGE;
typedef IAttach* LPATTACH;
typedef IMAPITable* LPMAPITABLE;
// The same type as IMsgStore*, despite a name that does not follow the pattern of the aliases
// around it.
typedef IMsgStore* LPMDB;
typedef IMAPIStatus* LPMAPISTATUS;
typedef IMAPIAdviseSink* LPMAPIADVISESINK;
typedef IMSProvider* LPMSPROVIDER;
typedef IMSLogon* LPMSLOGON;
typedef IMAPISupport* LPMAPISUP;
typedef IProfSect* LPPROFSECT;
typedef IProviderAdmin* LPPROVIDERADMIN;
typedef IMsgServiceAdmin* LPSERVICEADMIN;
typedef IMAPISession* LPMAPISESSION;
typedef IMailUser* LPMAILUSER;
typedef IMAPIProgress* LPMAPIPROGRESS;
typedef IAddrBook* LPADRBOOK;
typedef ADRPARM* LPADRPARM;

// A function type, not a pointer; the pointer type is LPFNDISMISS on the next line. LPFNBUTTON
// below is declared as a pointer directly, so it needs no such second step. The context argument
// of both callbacks is the one given to IMAPISupport::Details together with the function.
typedef void(STDMETHODCALLTYPE DISMISSMODELESS)(ULONG_PTR ulUIParam, LPVOID lpvContext);
typedef DISMISSMODELESS* LPFNDISMISS;
typedef SCODE(STDMETHODCALLTYPE* LPFNBUTTON)(ULONG_PTR ulUIParam, LPVOID lpvContext, ULONG cbEntryID,
                                             LPENTRYID lpSelection, ULONG ulFlags);

// ---- Notification sink and progress ----------------------------------------------------

struct IMAPIAdviseSink : public IUnknown {
  // Receives cNotif notifications in one array, so a sink must loop rather than read the first one
  // alone. The array belongs to the caller and a sink that needs it later copies it. The result is
  // a plain ULONG, so testing it with FAILED has no meaning.
  virtual ULONG STDMETHODCALLTYPE OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) = 0;
};

// The object doing the work reads the range with GetMin and GetMax and reports values inside it.
// Nested work can be given slices with SetLimits: for a range of 0 to 1000 and four equal parts,
// the second part reports from 250 to 500, so the indicator does not jump back when a part starts.
struct IMAPIProgress : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Progress(ULONG ulValue, ULONG ulCount, ULONG ulTotal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFlags(ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMax(ULONG* lpulMax) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMin(ULONG* lpulMin) = 0;
  // The inputs are passed by address, unlike the values of Progress, so an implementation must
  // read through the pointers and not keep them after the call.
  virtual HRESULT STDMETHODCALLTYPE SetLimits(ULONG* lpulMin, ULONG* lpulMax, ULONG* lpulFlags) = 0;
};
// A bit to test with a mask, since other flags may share the same ULONG. It tells the outermost
// object of an operation from the subobjects it processes.
constexpr ULONG MAPI_TOP_LEVEL = 0x00000001;  // IMAPIProgress::GetFlags

// ---- Tables ----------------------------------------------------------------------------

struct IMAPITable : public IUnknown {
  // Explains a failure an earlier call on this same object returned; hResult is that result. The
  // answer is one MAPI buffer that the caller frees with MAPIFreeBuffer, and it can be null even
  // on success when there is nothing to add, so check it before reading.
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // The number stored in *lpulConnection is what Unadvise takes later. The table keeps a reference
  // to the sink meanwhile, so a sink that also holds the table forms a cycle that lasts until
  // Unadvise.
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
  // The order of the tags becomes the order of the properties in each row of QueryRows, which lets
  // callers index columns by position. A column without a value in some row still takes its place
  // there, as a PT_ERROR value, so check the tag before reading the value.
  virtual HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRowCount(ULONG ulFlags, ULONG* lpulCount) = 0;
  // Moves relative to a bookmark; a negative count goes backwards. The move stops at the table's
  // ends and *lplRowsSought gets the signed distance really covered: 10 rows from the beginning of
  // a table of 4 gives 4.
  virtual HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
  // Positions by fraction rather than by count: 1 over 2 in a table of 200 rows lands near row
  // 100. The denominator must not be zero. QueryPosition gives a fraction in the same form, which
  // suits a scroll bar.
  virtual HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
  // On a match the cursor stands on the row found, so a QueryRows that follows starts with it. No
  // match is reported as the error MAPI_E_NOT_FOUND, which callers usually treat as an answer
  // rather than a breakdown.
  virtual HRESULT STDMETHODCALLTYPE FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
  // Replaces the filter in force instead of narrowing it further; a null restriction removes it.
  // Rows and positions change with it, so earlier bookmarks cannot be relied on afterwards.
  virtual HRESULT STDMETHODCALLTYPE Restrict(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
  // Each bookmark holds resources in the table until FreeBookmark; the predefined ones for
  // beginning, current and end are not created and not freed.
  virtual HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK* lpbkPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK bkPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuerySortOrder(LPSSortOrderSet* lppSortCriteria) = 0;
  // Reads from the cursor and moves it past the rows read, so repeated calls walk the table; a set
  // with zero rows marks the end and still has to be freed. Each row's properties are a block of
  // their own, so release the set with FreeProws; MAPIFreeBuffer on the set alone would leak the
  // rows.
  virtual HRESULT STDMETHODCALLTYPE QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  // Works on a categorised table, where a heading row is named by its instance key and not by its
  // position, which changes as other headings open. *lpulMoreRows counts rows that were added but
  // did not fit in ulRowCount; a later QueryRows can fetch them.
  virtual HRESULT STDMETHODCALLTYPE ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount,
                                              ULONG ulFlags, LPSRowSet* lppRows, ULONG* lpulMoreRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags,
                                                ULONG* lpulRowCount) = 0;
  // Relevant after a call that was allowed to finish asynchronously. The timeout is in
  // milliseconds, and running out of time is an error the caller can answer by waiting again or
  // calling Abort.
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
  // Packs which headings are open, and the row named by the instance key, into an opaque block for
  // SetCollapseState. The block makes sense only with the same sorting and grouping, so restore
  // those first.
  virtual HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey,
                                                     ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                                     BOOKMARK* lpbkLocation) = 0;
};

// ---- Property objects ------------------------------------------------------------------

struct IMAPIProp : public IUnknown {
  // The eleven methods from here to GetIDsFromNames are the common base of folders, messages,
  // attachments, stores and profile sections. Counting from zero, IUnknown fills slots 0 to 2 and
  // these fill 3 to 13, so a method added here would move every method of the derived interfaces.
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // Objects with transactions, such as messages and attachments, keep changes to themselves until
  // this call. An attachment must be saved before its message: its changes go into the message,
  // and the message's own save makes them permanent.
  virtual HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) = 0;
  // A null tag array asks for all properties. With a tag list the results come in the list's
  // order, and a property that cannot be read becomes a PT_ERROR value while the call succeeds
  // with a warning, so test each value's tag. HrGetOneProp turns this case into a plain error. The
  // array is one MAPI buffer the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                             LPSPropValue* lppPropArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
  // The way to a value too large for GetProps, typically as a stream, and to subobjects such as a
  // message embedded in an attachment. lpiid decides what *lppUnk really is, so the caller casts
  // it to that interface and no other.
  virtual HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                                 ULONG ulFlags, LPUNKNOWN* lppUnk) = 0;
  // A successful result does not mean every value was stored: refused ones are listed in
  // *lppProblems by their index in lpPropArray. A caller passing null for lppProblems gives up
  // that detail. HrSetOneProp checks it for a single property.
  virtual HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                             LPSPropProblemArray* lppProblems) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) = 0;
  // Copies everything except the listed interfaces and tags, so a property unknown to the caller
  // is carried along. lpDestObj is untyped: it must be a pointer to exactly the interface
  // lpInterface names, since the callee casts it without a way to check.
  virtual HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                           ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                           LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) = 0;
  // The counterpart that copies only what is listed, so it has no interface exclusions; the rule
  // for lpDestObj is the same.
  virtual HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
                                              LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                              ULONG ulFlags, LPSPropProblemArray* lppProblems) = 0;
  // *lppPropTags goes in as well as out: a given list selects the ids to translate, and a null one
  // asks for the names there are. An id without a name leaves a null entry in the result, so check
  // each pointer before use.
  virtual HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                                    ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) = 0;
  // The returned tags match lppPropNames by position and carry an id without a real type
  // (PT_UNSPECIFIED), so the caller must put in the type before using one with SetProps. A name
  // that could not be mapped comes back as PT_ERROR in its place. The ids hold for the store that
  // gave them, not for another one.
  virtual HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                                    LPSPropTagArray* lppPropTags) = 0;
};

// Its methods continue after those of IMAPIProp, so GetContentsTable is slot 14 and
// GetSearchCriteria slot 18, and IMAPIFolder goes on with CreateMessage at slot 19. IMessage and
// IMsgStore also begin at slot 14 with different methods, so a wrong cast calls an unrelated
// function instead of failing cleanly.
struct IMAPIContainer : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // The kind of object is known only after the call: *lpulObjType tells whether *lppUnk is a
  // folder or a message, and the caller casts accordingly. A null lpInterface asks for the
  // standard interface of that kind.
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  // Applies to search folders. A null restriction or container list keeps the one set before, so a
  // caller can restart or stop a search through the flags alone.
  virtual HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                                      ULONG ulSearchFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG ulFlags, LPSRestriction* lppRestriction,
                                                      LPENTRYLIST* lppContainerList, ULONG* lpulSearchState) = 0;
};

struct IMAPIFolder : public IMAPIContainer {
  // The new message is not visible in the folder until SaveChanges is called on it; releasing it
  // unsaved discards it. Its entry id may not be available before that either.
  virtual HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) = 0;
  // Both copies and moves, depending on the flags. A list can be handled in part, which is
  // reported as a warning and passes SUCCEEDED; a caller that must know whether all items went
  // through compares the result with the partial-completion code.
  virtual HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder,
                                                 ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam,
                                                   LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  // LPTSTR does not settle the character width here: the MAPI_UNICODE bit in ulFlags does, and
  // without it the strings are 8-bit. The same rule holds for the other LPTSTR parameters that
  // come with flags, so cast the pointer and set the bit together.
  virtual HRESULT STDMETHODCALLTYPE CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                                 LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER* lppFolder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                               LPVOID lpDestFolder, LPTSTR lpszNewFolderName, ULONG_PTR ulUIParam,
                                               LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  // Without flags asking to delete messages and subfolders too, a folder that still has contents
  // is refused.
  virtual HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam,
                                                 LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                                 ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                                     ULONG* lpulMessageStatus) = 0;
  // Changes only the bits in the mask: the result is (old & ~mask) | (new & mask). With old 0x5,
  // mask 0x3 and new 0x2, it is 0x4 | 0x2 = 0x6. *lpulOldStatus receives the earlier value, so a
  // caller using a bit as a marker can see whether it was already set.
  virtual HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus,
                                                     ULONG ulNewStatusMask, ULONG* lpulOldStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
};

struct IMessage : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // ulAttachmentNum is the number in the attachment table's PR_ATTACH_NUM column, not a row
  // position. After a deletion the numbers may have gaps, so do not count from zero up to the row
  // count.
  virtual HRESULT STDMETHODCALLTYPE OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags,
                                               LPATTACH* lppAttach) = 0;
  // The number is assigned at once, but the attachment becomes part of the message only after
  // SaveChanges on the attachment and then on the message.
  virtual HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum,
                                                 LPATTACH* lppAttach) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                                 ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // With no flags lpMods replaces the whole recipient list; flags select adding, modifying or
  // removing instead. The last two find their recipients by the PR_ROWID in each entry, so take
  // the entries from the recipient table. The list stays the caller's to free, with FreePadrlist.
  virtual HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) = 0;
  virtual HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG ulFlags) = 0;
};

// Adds no methods, so its vtable equals that of IMAPIProp, as with IProfSect and IMailUser below.
// The separate types keep the compiler from mixing them up and give each a name to go with its own
// interface id.
struct IAttach : public IMAPIProp {};
typedef IAttach IAttachment;

struct IProfSect : public IMAPIProp {};

struct IMailUser : public IMAPIProp {};

struct IMsgStore : public IMAPIProp {
  // A null entry id registers for the store as a whole, otherwise for the one object named. The
  // event mask selects the kinds of event reported, and the connection number is valid for
  // Unadvise on this same store object.
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                           LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
  // Use this rather than memcmp: one object may have several entry ids with different bytes. The
  // answer is in *lpulResult, as TRUE or FALSE; the HRESULT tells only whether the comparison
  // could be made.
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                    LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID,
                                                     LPENTRYID lpEntryID) = 0;
  // Finds the folder by the longest matching prefix of the message class: for IPM.Note.Custom, a
  // setting for IPM.Note applies when there is none for the full name. *lppszExplicitClass returns
  // the class that matched. The entry id and the string are buffers the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG* lpcbEntryID,
                                                     LPENTRYID* lppEntryID, LPTSTR* lppszExplicitClass) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // *lpulFlags is read and written: the caller says how to treat outgoing mail, and the store
  // answers what it found or did.
  virtual HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) = 0;
  // This method and the next three serve the MAPI spooler, the process or thread that sends mail:
  // it reads the queue, locks a message while working on it, and calls FinishedMsg when done.
  // Ordinary clients do not call them.
  virtual HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) = 0;
  virtual HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION lpNotification) = 0;
};

// An object behind a row of the session's status table; through it a client asks a provider to
// check its state, show settings or flush queues. Providers support these methods selectively, so
// be ready for MAPI_E_NO_SUPPORT.
struct IMAPIStatus : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE ValidateState(ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SettingsDialog(ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangePassword(LPTSTR lpOldPass, LPTSTR lpNewPass, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlushQueues(ULONG_PTR ulUIParam, ULONG cbTargetTransport,
                                                LPENTRYID lpTargetTransport, ULONG ulFlags) = 0;
};

// ---- Provider side ---------------------------------------------------------------------

struct IMSProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Shutdown(ULONG* lpulFlags) = 0;
  // Returns two objects for one logon: *lppMSLogon for MAPI's own use and *lppMDB for the client.
  // lpMAPISup must be kept with AddRef if it is used after the call, as it normally is. The
  // security block put in *lppbSpoolSecurity is what SpoolerLogon later gets as input.
  virtual HRESULT STDMETHODCALLTYPE Logon(LPMAPISUP lpMAPISup, ULONG_PTR ulUIParam, LPTSTR lpszProfileName,
                                          ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface,
                                          ULONG* lpcbSpoolSecurity, LPBYTE* lppbSpoolSecurity,
                                          LPMAPIERROR* lppMAPIError, LPMSLOGON* lppMSLogon, LPMDB* lppMDB) = 0;
  // Takes the same arguments as Logon except for the security block, which here goes in by value
  // and single pointer. It lets the spooler open the store with what the first logon established,
  // without asking the user again.
  virtual HRESULT STDMETHODCALLTYPE SpoolerLogon(LPMAPISUP lpMAPISup, ULONG_PTR ulUIParam, LPTSTR lpszProfileName,
                                                 ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                                 LPCIID lpInterface, ULONG cbSpoolSecurity, LPBYTE lpbSpoolSecurity,
                                                 LPMAPIERROR* lppMAPIError, LPMSLOGON* lppMSLogon,
                                                 LPMDB* lppMDB) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareStores(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                  LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) = 0;
};

// The provider's side of an open store, held by MAPI. Several methods repeat those of IMsgStore
// because MAPI routes session-level calls here once it has found the provider an entry id belongs
// to; both sides should give the same answers.
struct IMSLogon : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  virtual HRESULT STDMETHODCALLTYPE Logoff(ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                    LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                           LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
  // The result is untyped, and *lpulObjType with lpInterface says what it is; unlike the OpenEntry
  // methods it does not promise an IUnknown pointer in its signature.
  virtual HRESULT STDMETHODCALLTYPE OpenStatusEntry(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                                                    LPVOID* lppEntry) = 0;
};

struct IMAPIProviderShutdown : public IUnknown {
  // The three calls form a sequence: this one asks whether the provider can take part,
  // NotifyProcessShutdown announces that the process is going down, and DoFastShutdown tells it to
  // save what it must at once, since normal release of its objects may not follow.
  virtual HRESULT STDMETHODCALLTYPE QueryFastShutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyProcessShutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE DoFastShutdown() = 0;
};

// The services MAPI gives a provider at logon. Its vtable is long and is reached by slot like the
// others, so methods a provider does not need still have to be declared in place to keep those
// behind them right.
struct IMAPISupport : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // Hands out the same kind of three routines as MSPROVIDERINIT receives. Memory returned to
  // clients must come from them, because clients free it with MAPIFreeBuffer; a block from new or
  // malloc has no chain head for it to find.
  virtual HRESULT STDMETHODCALLTYPE GetMemAllocRoutines(LPALLOCATEBUFFER* lpAllocateBuffer,
                                                        LPALLOCATEMORE* lpAllocateMore,
                                                        LPFREEBUFFER* lpFreeBuffer) = 0;
  // Pairs with Notify through the key: the provider chooses a key for an object, subscribes the
  // client's sink under it, and later Notify with an equal key reaches the sinks whose mask
  // includes the event. The provider thus keeps no list of sinks itself.
  virtual HRESULT STDMETHODCALLTYPE Subscribe(LPNOTIFKEY lpKey, ULONG ulEventMask, ULONG ulFlags,
                                              LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unsubscribe(ULONG ulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Notify(LPNOTIFKEY lpKey, ULONG cNotification, LPNOTIFICATION lpNotifications,
                                           ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ModifyStatusRow(ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT* lppProfileObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPreprocessor(LPMAPIUID lpMuid, LPTSTR lpszAdrType, LPTSTR lpszDLLName,
                                                         LPSTR lpszPreprocessor, LPSTR lpszRemovePreprocessInfo,
                                                         ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE NewUID(LPMAPIUID lpMuid) = 0;
  // Turns an object into one whose methods fail, for a provider that goes away while clients still
  // hold references. cMethods is the number of vtable entries, IUnknown included, and ulRefCount
  // the references outstanding; wrong counts would leave live slots or a wrong lifetime.
  virtual HRESULT STDMETHODCALLTYPE MakeInvalid(ULONG ulFlags, LPVOID lpObject, ULONG ulRefCount, ULONG cMethods) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpoolerYield(ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpoolerNotify(ULONG ulFlags, LPVOID lpvData) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOneOff(LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress,
                                                 ULONG ulFlags, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  // Registers the id the provider puts in its entry ids; MAPI compares it to decide which provider
  // an OpenEntry goes to. Do this during logon, before handing out any entry id.
  virtual HRESULT STDMETHODCALLTYPE SetProviderUID(LPMAPIUID lpProviderID, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2,
                                                    LPENTRYID lpEntry2, ULONG ulCompareFlags, ULONG* lpulResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenTemplateID(ULONG cbTemplateID, LPENTRYID lpTemplateID, ULONG ulTemplateFlags,
                                                   LPMAPIPROP lpMAPIPropData, LPCIID lpInterface,
                                                   LPMAPIPROP* lppMAPIPropNew, LPMAPIPROP lpMAPIPropSibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                              ULONG ulOpenFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOneOffTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // Takes the window handle by address, as Details does, while the other dialog methods take it by
  // value: on return it can hold the handle of a dialog that stays open.
  virtual HRESULT STDMETHODCALLTYPE Address(ULONG_PTR* lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST* lppAdrList) = 0;
  virtual HRESULT STDMETHODCALLTYPE Details(ULONG_PTR* lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext,
                                            ULONG cbEntryID, LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback,
                                            LPVOID lpvButtonContext, LPTSTR lpszButtonText, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE NewEntry(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cbEIDContainer,
                                             LPENTRYID lpEIDContainer, ULONG cbEIDNewEntryTpl,
                                             LPENTRYID lpEIDNewEntryTpl, ULONG* lpcbEIDNewEntry,
                                             LPENTRYID* lppEIDNewEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoConfigPropsheet(ULONG_PTR ulUIParam, ULONG ulFlags, LPTSTR lpszTitle,
                                                      LPMAPITABLE lpDisplayTable, LPMAPIPROP lpConfigData,
                                                      ULONG ulTopPage) = 0;
  // Lets a provider carry out its own IMAPIFolder::CopyMessages through MAPI: the source folder,
  // implicit there, is passed explicitly with its interface id. CopyFolder, DoCopyTo and
  // DoCopyProps follow the same pattern. A provider delegating its method to these must not be
  // called back by the same method for the same copy, or it recurses.
  virtual HRESULT STDMETHODCALLTYPE CopyMessages(LPCIID lpSrcInterface, LPVOID lpSrcFolder, LPENTRYLIST lpMsgList,
                                                 LPCIID lpDestInterface, LPVOID lpDestFolder, ULONG_PTR ulUIParam,
                                                 LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyFolder(LPCIID lpSrcInterface, LPVOID lpSrcFolder, ULONG cbEntryID,
                                               LPENTRYID lpEntryID, LPCIID lpDestInterface, LPVOID lpDestFolder,
                                               LPTSTR lpszNewFolderName, ULONG_PTR ulUIParam,
                                               LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoCopyTo(LPCIID lpSrcInterface, LPVOID lpSrcObj, ULONG ciidExclude,
                                             LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
                                             LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface, LPVOID lpDestObj,
                                             ULONG ulFlags, LPSPropProblemArray* lppProblems) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoCopyProps(LPCIID lpSrcInterface, LPVOID lpSrcObj, LPSPropTagArray lpIncludeProps,
                                                ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface,
                                                LPVOID lpDestObj, ULONG ulFlags,
                                                LPSPropProblemArray* lppProblems) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoProgressDialog(ULONG_PTR ulUIParam, ULONG ulFlags,
                                                     LPMAPIPROGRESS* lppProgress) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadReceipt(ULONG ulFlags, LPMESSAGE lpReadMessage,
                                                LPMESSAGE* lppEmptyMessage) = 0;
  // Used by a store while handling SubmitMessage: PrepareSubmit first readies the message, then
  // ExpandRecips resolves its recipients, and its flags tell whether the spooler has to take part
  // in the sending.
  virtual HRESULT STDMETHODCALLTYPE PrepareSubmit(LPMESSAGE lpMessage, ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandRecips(LPMESSAGE lpMessage, ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdatePAB(ULONG ulFlags, LPMESSAGE lpMessage) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoSentMail(ULONG ulFlags, LPMESSAGE lpMessage) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) = 0;
  virtual HRESULT STDMETHODCALLTYPE Preprocess(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompleteMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT STDMETHODCALLTYPE StoreLogoffTransports(ULONG* lpulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE StatusRecips(LPMESSAGE lpMessage, LPADRLIST lpRecipList) = 0;
  // Wraps a store's private entry id into a form that also names the provider library, so that
  // MAPI can load it from a saved id. The result is a new buffer the caller frees; the original
  // stays as it was.
  virtual HRESULT STDMETHODCALLTYPE WrapStoreEntryID(ULONG cbOrigEntry, LPENTRYID lpOrigEntry,
                                                     ULONG* lpcbWrappedEntry, LPENTRYID* lppWrappedEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE ModifyProfile(ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE IStorageFromStream(LPUNKNOWN lpUnkIn, LPCIID lpInterface, ULONG ulFlags,
                                                       LPSTORAGE* lppStorageOut) = 0;
  // The object returned is another IMAPISupport, meant for configuration work, and carries its own
  // reference.
  virtual HRESULT STDMETHODCALLTYPE GetSvcConfigSupportObj(ULONG ulFlags, LPMAPISUP* lppSvcSupport) = 0;
};

// ---- Profiles, services and sessions ---------------------------------------------------

struct IProviderAdmin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProviderTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // lpUID is filled with the new provider's section id, which DeleteProvider and
  // OpenProfileSection then take. Keep it, as the display name need not be unique.
  virtual HRESULT STDMETHODCALLTYPE CreateProvider(LPTSTR lpszProvider, ULONG cValues, LPSPropValue lpProps,
                                                   ULONG_PTR ulUIParam, ULONG ulFlags, MAPIUID* lpUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteProvider(LPMAPIUID lpUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                                       LPPROFSECT* lppProfSect) = 0;
};

struct IMsgServiceAdmin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMsgServiceTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // Does not return the id of the new service. A caller that wants to configure it looks it up in
  // the table from GetMsgServiceTable and passes the id found to ConfigureMsgService.
  virtual HRESULT STDMETHODCALLTYPE CreateMsgService(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam,
                                                     ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMsgService(LPMAPIUID lpUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyMsgService(LPMAPIUID lpUID, LPTSTR lpszDisplayName, LPCIID lpInterfaceToCopy,
                                                   LPCIID lpInterfaceDst, LPVOID lpObjectDst, ULONG_PTR ulUIParam,
                                                   ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameMsgService(LPMAPIUID lpUID, ULONG ulFlags, LPTSTR lpszDisplayName) = 0;
  // With cValues properties in lpProps a service can be set up without a dialog; the properties
  // reach the service's MSGSERVICEENTRY function as its own cValues and lpProps.
  virtual HRESULT STDMETHODCALLTYPE ConfigureMsgService(LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags,
                                                        ULONG cValues, LPSPropValue lpProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                                       LPPROFSECT* lppProfSect) = 0;
  virtual HRESULT STDMETHODCALLTYPE MsgServiceTransportOrder(ULONG cUID, LPMAPIUID lpUIDList, ULONG ulFlags) = 0;
  // Narrows administration to the providers of the one service lpUID names; GetProviderTable below
  // lists those of the whole profile.
  virtual HRESULT STDMETHODCALLTYPE AdminProviders(LPMAPIUID lpUID, ULONG ulFlags,
                                                   LPPROVIDERADMIN* lppProviderAdmin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrimaryIdentity(LPMAPIUID lpUID, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProviderTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
};

struct IMAPISession : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // Opens a store by the entry id from a row of GetMsgStoresTable. This is the client's way to the
  // store that the provider returned from IMSProvider::Logon.
  virtual HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID,
                                                 LPCIID lpInterface, ULONG ulFlags, LPMDB* lppMDB) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR ulUIParam, LPCIID lpInterface, ULONG ulFlags,
                                                    LPADRBOOK* lppAdrBook) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                                       LPPROFSECT* lppProfSect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  // Needs no store or container: MAPI picks the provider by the id inside the entry id, so it also
  // works for an id kept from elsewhere as long as that provider is available to the session.
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                    LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                           LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR ulUIParam, ULONG ulFlags, LPTSTR lpszAdrType,
                                                   LPMESSAGE lpMessage) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPTSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues,
                                                           LPSPropValue* lppOptions) = 0;
  // Three levels of pointer: the caller passes the address of its LPTSTR* variable and receives an
  // array of *lpcAdrTypes strings. The array is freed with one MAPIFreeBuffer, the strings being
  // chained to it.
  virtual HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG ulFlags, ULONG* lpcAdrTypes, LPTSTR** lpppszAdrTypes) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  // Ends the session, but the pointer still has to be released afterwards. Release objects opened
  // through the session first, since they may fail once it is gone.
  virtual HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdminServices(ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;
  // Expects the token that PrepareForm returned for the message, so PrepareForm is called first
  // although it is declared second; the declaration order is that of the vtable.
  virtual HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR ulUIParam, LPMDB lpMsgStore, LPMAPIFOLDER lpParentFolder,
                                             LPCIID lpInterface, ULONG ulMessageToken, LPMESSAGE lpMessageSent,
                                             ULONG ulFlags, ULONG ulMessageStatus, ULONG ulMessageFlags,
                                             ULONG ulAccess, LPSTR lpszMessageClass) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID lpInterface, LPMESSAGE lpMessage,
                                                ULONG* lpulMessageToken) = 0;
};

// ---- Entry points a provider library exports -------------------------------------------

typedef HRESULT(STDAPICALLTYPE MSPROVIDERINIT)(HINSTANCE hInstance, LPMALLOC lpMalloc,
                                                    LPALLOCATEBUFFER lpAllocateBuffer,
                                                    LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer,
                                                    ULONG ulFlags, ULONG ulMAPIVer, ULONG* lpulProviderVer,
                                                    LPMSPROVIDER* lppMSProvider);
// The pointer type for the address looked up in the provider library. The function gets the
// allocator routines before any object exists, so the provider stores them for later use; the
// IMSProvider it returns carries a reference that is released after Shutdown.
typedef MSPROVIDERINIT* LPMSPROVIDERINIT;

// One function for several occasions in a service's life, such as creation, configuration and
// removal: ulContext says which one, so an implementation branches on it before looking at the
// other arguments. lpProviderAdmin gives access to the profile sections where it stores the
// settings, and *lppMapiError can carry a text for a failure.
typedef HRESULT(STDAPICALLTYPE MSGSERVICEENTRY)(HINSTANCE hInstance, LPMALLOC lpMalloc, LPMAPISUP lpMAPISup,
                                                ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulContext,
                                                ULONG cValues, LPSPropValue lpProps,
                                                LPPROVIDERADMIN lpProviderAdmin, LPMAPIERROR* lppMapiError);
typedef MSGSERVICEENTRY* LPMSGSERVICEENTRY;
