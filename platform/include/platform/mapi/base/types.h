// Extended MAPI data types with their Windows x64 layouts: property tags and values, rows,
// address lists, sort orders, restrictions, named-property names, entry identifiers,
// notifications and extended errors, plus the property-tag macros and type constants.
#pragma once

#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/guid.h"
#include "platform/ole/variant.h"

// ---- Property types --------------------------------------------------------------------

constexpr ULONG PT_UNSPECIFIED = 0x0000;
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_R4 = 0x0004;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_CURRENCY = 0x0006;
constexpr ULONG PT_APPTIME = 0x0007;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_CLSID = 0x0048;
constexpr ULONG PT_BINARY = 0x0102;

// These aliases carry the same values as the types they name, so a switch can't list both: a case
// for PT_SHORT beside one for PT_I2 is a duplicate label and won't compile.
constexpr ULONG PT_SHORT = PT_I2;
constexpr ULONG PT_I4 = PT_LONG;
constexpr ULONG PT_FLOAT = PT_R4;
constexpr ULONG PT_R8 = PT_DOUBLE;
constexpr ULONG PT_LONGLONG = PT_I8;
constexpr ULONG PT_TSTRING = PT_UNICODE;  // the system is built as Unicode

// Both flags sit inside the low word of a tag, above the base type's bits, so they combine with a
// type by OR: MV_FLAG | PT_UNICODE is 0x101F, and adding MV_INSTANCE gives 0x301F.
constexpr ULONG MV_FLAG = 0x1000;
constexpr ULONG MV_INSTANCE = 0x2000;
constexpr ULONG MVI_FLAG = MV_FLAG | MV_INSTANCE;

constexpr ULONG PT_MV_I2 = MV_FLAG | PT_I2;
constexpr ULONG PT_MV_LONG = MV_FLAG | PT_LONG;
constexpr ULONG PT_MV_R4 = MV_FLAG | PT_R4;
constexpr ULONG PT_MV_DOUBLE = MV_FLAG | PT_DOUBLE;
constexpr ULONG PT_MV_CURRENCY = MV_FLAG | PT_CURRENCY;
constexpr ULONG PT_MV_APPTIME = MV_FLAG | PT_APPTIME;
constexpr ULONG PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;
constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;
constexpr ULONG PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr ULONG PT_MV_CLSID = MV_FLAG | PT_CLSID;
constexpr ULONG PT_MV_I8 = MV_FLAG | PT_I8;
// No union member holds it and the helpers treat it as an unknown type; the system only
// names it to refuse it.
constexpr ULONG PT_MV_BOOLEAN = MV_FLAG | PT_BOOLEAN;
constexpr ULONG PT_MV_SHORT = PT_MV_I2;
constexpr ULONG PT_MV_I4 = PT_MV_LONG;
constexpr ULONG PT_MV_FLOAT = PT_MV_R4;
constexpr ULONG PT_MV_R8 = PT_MV_DOUBLE;
constexpr ULONG PT_MV_LONGLONG = PT_MV_I8;
constexpr ULONG PT_MV_TSTRING = PT_MV_UNICODE;

// ---- Property tags ---------------------------------------------------------------------

constexpr ULONG PROP_TYPE_MASK = 0x0000FFFF;
constexpr ULONG PROP_ID_NULL = 0;
constexpr ULONG PROP_ID_INVALID = 0xFFFF;
constexpr ULONG PROP_ID_SECURE_MIN = 0x67F0;
constexpr ULONG PROP_ID_SECURE_MAX = 0x67FF;
constexpr ULONG MAX_PROP_ID_TAGGED = 0x7FFF;  // ids above are named properties

// Keeps the multivalue flags along with the base type: 0x0037101F yields 0x101F, not 0x001F.
// Compare the result with a PT_MV_ constant, or strip the flags first.
constexpr ULONG PROP_TYPE(ULONG ulPropTag) { return ulPropTag & PROP_TYPE_MASK; }
constexpr ULONG PROP_ID(ULONG ulPropTag) { return ulPropTag >> 16; }
// The type comes first and the id second: PROP_TAG(PT_UNICODE, 0x0037) is 0x0037001F. Neither
// argument is masked, so type bits above 0xFFFF would be ORed into the id, and id bits above
// 0xFFFF are shifted out.
constexpr ULONG PROP_TAG(ULONG ulPropType, ULONG ulPropID) { return (ulPropID << 16) | ulPropType; }
// Replaces the whole low word, multivalue flags included, and keeps the id: 0x0037101E with
// PT_UNICODE becomes 0x0037001F. The new type isn't masked, so it must fit in 16 bits.
constexpr ULONG CHANGE_PROP_TYPE(ULONG ulPropTag, ULONG ulPropType) {
  return (ulPropTag & 0xFFFF0000u) | ulPropType;
}
constexpr ULONG MVI_PROP(ULONG ulPropTag) { return ulPropTag | MVI_FLAG; }
// Clears both flags, so it isn't the exact inverse of MVI_PROP: 0x0037101F becomes 0x0037301F
// there, and comes back from here as the single-valued 0x0037001F.
constexpr ULONG UNMVI_PROP(ULONG ulPropTag) { return ulPropTag & ~MVI_FLAG; }

// A count followed by that many tags in the same block. The [1] is a placeholder for a variable
// length, so sizeof covers one tag; take the size from the helpers below.
struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
typedef SPropTagArray* LPSPropTagArray;

// Four bytes of header plus four for each tag: three tags take 16 bytes. Zero tags give 4, which
// is less than sizeof(SPropTagArray), so such a block must not be copied as a whole structure.
constexpr size_t CbNewSPropTagArray(ULONG cTags) { return offsetof(SPropTagArray, aulPropTag) + cTags * sizeof(ULONG); }
// Reads the count through the pointer, which must be non-null with cValues already set.
inline size_t CbSPropTagArray(const SPropTagArray* lpPropTagArray) { return CbNewSPropTagArray(lpPropTagArray->cValues); }
// Declares a variable whose layout matches SPropTagArray but with room for a fixed number of tags,
// for static or stack use. It is a separate type, so passing it as LPSPropTagArray takes a cast,
// and cValues must still be filled in by the initializer.
#define SizedSPropTagArray(tagCount, name) \
  struct _SPropTagArray_##name {           \
    ULONG cValues;                         \
    ULONG aulPropTag[tagCount];            \
  } name

// ---- Property values -------------------------------------------------------------------

// CURRENCY: a 64-bit integer scaled by 10,000 (OLE's CY).
typedef CY CURRENCY;

// Copying this structure copies the pointer, not the bytes, so both copies refer to one buffer,
// which must outlive them. The length is explicit because the data may contain zero bytes.
struct SBinary {
  ULONG cb;
  LPBYTE lpb;
};
typedef SBinary* LPSBinary;

// This and the array types below share one shape: a count, four bytes of padding and a pointer to
// the elements, 16 bytes in all. The elements live outside the structure.
struct SShortArray {
  ULONG cValues;
  SHORT* lpi;
};
struct SLongArray {
  ULONG cValues;
  LONG* lpl;
};
struct SRealArray {
  ULONG cValues;
  float* lpflt;
};
struct SDoubleArray {
  ULONG cValues;
  double* lpdbl;
};
struct SCurrencyArray {
  ULONG cValues;
  CURRENCY* lpcur;
};
struct SAppTimeArray {
  ULONG cValues;
  double* lpat;
};
struct SDateTimeArray {
  ULONG cValues;
  FILETIME* lpft;
};
struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
// An entry list is the same type as a binary array: each SBinary holds one entry identifier, with
// its size in cb and its bytes at lpb.
typedef SBinaryArray ENTRYLIST;
typedef SBinaryArray* LPENTRYLIST;
struct SLPSTRArray {
  ULONG cValues;
  LPSTR* lppszA;
};
struct SWStringArray {
  ULONG cValues;
  LPWSTR* lppszW;
};
struct SGuidArray {
  ULONG cValues;
  GUID* lpguid;
};
struct SLargeIntegerArray {
  ULONG cValues;
  LARGE_INTEGER* lpli;
};

// Nothing in the union records which member is live; the type in the tag of the enclosing
// SPropValue decides. Reading bin from a value stored as lpszW would take the low half of a
// pointer as a byte count. Short members leave the rest of the 16 bytes untouched, so values can't
// be compared with memcmp.
union _PV {
  SHORT i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  USHORT b;
  CURRENCY cur;
  double at;
  FILETIME ft;
  LPSTR lpszA;
  SBinary bin;
  LPWSTR lpszW;
  LPGUID lpguid;
  LARGE_INTEGER li;
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  // Live when the tag's type is PT_ERROR: the value then carries a status code in place of the
  // property's data. Check the type before reading another member.
  SCODE err;
  LONG x;
  LPVOID lpv;
};

struct SPropValue {
  ULONG ulPropTag;
  // Fills the gap before Value, which has 8-byte alignment and so starts at offset 8. Arrays of
  // properties advance by 24 bytes.
  ULONG dwAlignPad;
  union _PV Value;
};
typedef SPropValue* LPSPropValue;

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
typedef SPropProblem* LPSPropProblem;

struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
typedef SPropProblemArray* LPSPropProblemArray;
// Problems start at offset 4 and take 12 bytes each, so two need 28 bytes.
constexpr size_t CbNewSPropProblemArray(ULONG cProblems) {
  return offsetof(SPropProblemArray, aProblem) + cProblems * sizeof(SPropProblem);
}

// ---- Rows and address lists ------------------------------------------------------------

struct SRow {
  // Keeps this structure field for field in step with ADRENTRY, with the count at offset 4 and the
  // pointer at 8. Changing one without the other breaks code that views a row as an address entry.
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
typedef SRow* LPSRow;

struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
typedef SRowSet* LPSRowSet;
// The rows start at offset 8, not 4, because SRow holds a pointer and needs 8-byte alignment;
// offsetof accounts for that. Three rows take 8 + 3 * 16 = 56 bytes. The properties that lpProps
// points to aren't included.
constexpr size_t CbNewSRowSet(ULONG cRows) { return offsetof(SRowSet, aRow) + cRows * sizeof(SRow); }

struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
};
typedef ADRENTRY* LPADRENTRY;

struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};
typedef ADRLIST* LPADRLIST;
// Gives the same sizes as CbNewSRowSet, since both headers and both elements match: two entries
// take 8 + 2 * 16 = 40 bytes.
constexpr size_t CbNewADRLIST(ULONG cEntries) { return offsetof(ADRLIST, aEntries) + cEntries * sizeof(ADRENTRY); }

// ---- Sort orders -----------------------------------------------------------------------

constexpr ULONG TABLE_SORT_ASCEND = 0x00000000;
constexpr ULONG TABLE_SORT_DESCEND = 0x00000001;
constexpr ULONG TABLE_SORT_COMBINE = 0x00000002;

struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};
typedef SSortOrder* LPSSortOrder;

// cSorts gives the length of aSort. The first cCategories keys are the grouping ones, and the
// first cExpanded of those start expanded, so cExpanded <= cCategories <= cSorts must hold.
struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
};
typedef SSortOrderSet* LPSSortOrderSet;
constexpr size_t CbNewSSortOrderSet(ULONG cSorts) { return offsetof(SSortOrderSet, aSort) + cSorts * sizeof(SSortOrder); }
#define SizedSSortOrderSet(sortCount, name) \
  struct _SSortOrderSet_##name {            \
    ULONG cSorts;                           \
    ULONG cCategories;                      \
    ULONG cExpanded;                        \
    SSortOrder aSort[sortCount];            \
  } name

// ---- Restrictions ----------------------------------------------------------------------

constexpr ULONG RES_AND = 0x00000000;
constexpr ULONG RES_OR = 0x00000001;
constexpr ULONG RES_NOT = 0x00000002;
constexpr ULONG RES_CONTENT = 0x00000003;
constexpr ULONG RES_PROPERTY = 0x00000004;
constexpr ULONG RES_COMPAREPROPS = 0x00000005;
constexpr ULONG RES_BITMASK = 0x00000006;
constexpr ULONG RES_SIZE = 0x00000007;
constexpr ULONG RES_EXIST = 0x00000008;
constexpr ULONG RES_SUBRESTRICTION = 0x00000009;
constexpr ULONG RES_COMMENT = 0x0000000A;

constexpr ULONG RELOP_LT = 0;
constexpr ULONG RELOP_LE = 1;
constexpr ULONG RELOP_GT = 2;
constexpr ULONG RELOP_GE = 3;
constexpr ULONG RELOP_EQ = 4;
constexpr ULONG RELOP_NE = 5;
constexpr ULONG RELOP_RE = 6;

// Fuzzy level of a content restriction: the match kind in the low word, options above.
constexpr ULONG FL_FULLSTRING = 0x00000000;
constexpr ULONG FL_SUBSTRING = 0x00000001;
constexpr ULONG FL_PREFIX = 0x00000002;
constexpr ULONG FL_IGNORECASE = 0x00010000;
constexpr ULONG FL_IGNORENONSPACE = 0x00020000;
constexpr ULONG FL_LOOSE = 0x00040000;

// Says whether the property ANDed with ulMask must be zero or nonzero. With mask 0x6, a value of
// 0x4 passes BMR_NEZ and fails BMR_EQZ.
constexpr ULONG BMR_EQZ = 0x00000000;
constexpr ULONG BMR_NEZ = 0x00000001;

// Declared ahead because the structures below point to child restrictions while SRestriction
// itself contains those structures. The pointers are what let restrictions nest into a tree.
struct SRestriction;
typedef SRestriction* LPSRestriction;

// lpRes points to cRes restrictions laid out one after another, 32 bytes apart, not to an array of
// pointers.
struct SAndRestriction {
  ULONG cRes;
  LPSRestriction lpRes;
};
struct SOrRestriction {
  ULONG cRes;
  LPSRestriction lpRes;
};
// Has a single child and no count; the first field must not be read as one.
struct SNotRestriction {
  ULONG ulReserved;
  LPSRestriction lpRes;
};
// Two tags are present: ulPropTag names the property being tested, and lpProp has a tag of its own
// that gives the type of the comparison value.
struct SContentRestriction {
  ULONG ulFuzzyLevel;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SPropertyRestriction {
  ULONG relop;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SComparePropsRestriction {
  ULONG relop;
  ULONG ulPropTag1;
  ULONG ulPropTag2;
};
struct SBitMaskRestriction {
  ULONG relBMR;
  ULONG ulPropTag;
  ULONG ulMask;
};
struct SSizeRestriction {
  ULONG relop;
  ULONG ulPropTag;
  ULONG cb;
};
struct SExistRestriction {
  ULONG ulReserved1;
  ULONG ulPropTag;
  ULONG ulReserved2;
};
struct SSubRestriction {
  ULONG ulSubObject;
  LPSRestriction lpRes;
};
// cValues counts the properties at lpProp, not the restrictions: lpRes is a single child.
struct SCommentRestriction {
  ULONG cValues;
  LPSRestriction lpRes;
  LPSPropValue lpProp;
};

struct SRestriction {
  ULONG rt;
  // Plain brace initialization of a union fills its first member, here resCompareProps. Set
  // another member by assignment or a designated initializer, and keep the order of the members.
  union {
    SComparePropsRestriction resCompareProps;
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SBitMaskRestriction resBitMask;
    SSizeRestriction resSize;
    SExistRestriction resExist;
    SSubRestriction resSub;
    SCommentRestriction resComment;
  } res;
};

// ---- Named properties ------------------------------------------------------------------

constexpr ULONG MNID_ID = 0;
constexpr ULONG MNID_STRING = 1;

// ulKind picks the live half of Kind: lID for MNID_ID, lpwstrName for MNID_STRING. Check it before
// following the pointer, as a numeric id read as an address would be meaningless. Writing lID sets
// four of the union's eight bytes, so compare names by kind rather than bytewise.
struct MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
};
typedef MAPINAMEID* LPMAPINAMEID;

// ---- Identifiers -----------------------------------------------------------------------

// A provider's unique identifier: 16 raw bytes, compared bytewise.
struct MAPIUID {
  BYTE ab[16];
};
typedef MAPIUID* LPMAPIUID;
inline bool IsEqualMAPIUID(const MAPIUID* a, const MAPIUID* b) { return std::memcmp(a, b, sizeof(MAPIUID)) == 0; }

// Bits for the first byte of an entry identifier's abFlags. They are distinct, so they combine by
// OR.
constexpr BYTE MAPI_SHORTTERM = 0x80;
constexpr BYTE MAPI_NOTRECIP = 0x40;
constexpr BYTE MAPI_THISSESSION = 0x20;
constexpr BYTE MAPI_NOW = 0x10;
constexpr BYTE MAPI_NOTRESERVED = 0x08;

// The structure doesn't store its own length, which is why entry identifiers travel as a cb and lp
// pair, as in the notifications below.
struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
};
typedef ENTRYID* LPENTRYID;
// Here cb counts the bytes of ab alone: 16 gives 20. Passing the size of a complete entry
// identifier would count the four flag bytes twice.
constexpr size_t CbNewENTRYID(ULONG cb) { return offsetof(ENTRYID, ab) + cb; }

// cb counts abEntry without the header. With one byte of data the real size is 5, while sizeof
// pads to 8, hence the offsetof in the size helper.
struct FLATENTRY {
  ULONG cb;
  BYTE abEntry[1];
};
typedef FLATENTRY* LPFLATENTRY;
constexpr size_t CbNewFLATENTRY(ULONG cb) { return offsetof(FLATENTRY, abEntry) + cb; }
// The size a FLATENTRY takes inside a FLATENTRYLIST: entries are 4-byte aligned.
constexpr size_t CbFLATENTRYAligned(ULONG cb) { return (CbNewFLATENTRY(cb) + 3) & ~static_cast<size_t>(3); }

// Entries vary in length, so abEntries can't be indexed; step from one to the next by
// CbFLATENTRYAligned of the current cb. An entry with 5 bytes of data occupies 9 and advances by
// 12.
struct FLATENTRYLIST {
  ULONG cEntries;
  ULONG cbEntries;
  BYTE abEntries[1];
};
typedef FLATENTRYLIST* LPFLATENTRYLIST;
// Takes the total bytes of the entries, padding included, not their number. Entries of 5 and 8
// data bytes take 12 each, so cbEntries is 24 and the list 32.
constexpr size_t CbNewFLATENTRYLIST(ULONG cbEntries) { return offsetof(FLATENTRYLIST, abEntries) + cbEntries; }

// ---- Notifications ---------------------------------------------------------------------

constexpr ULONG fnevCriticalError = 0x00000001;
constexpr ULONG fnevNewMail = 0x00000002;
constexpr ULONG fnevObjectCreated = 0x00000004;
constexpr ULONG fnevObjectDeleted = 0x00000008;
constexpr ULONG fnevObjectModified = 0x00000010;
constexpr ULONG fnevObjectMoved = 0x00000020;
constexpr ULONG fnevObjectCopied = 0x00000040;
constexpr ULONG fnevSearchComplete = 0x00000080;
constexpr ULONG fnevTableModified = 0x00000100;
constexpr ULONG fnevStatusObjectModified = 0x00000200;
constexpr ULONG fnevReservedForMapi = 0x40000000;
constexpr ULONG fnevExtended = 0x80000000;

// Consecutive values, not bits: TABLE_ROW_ADDED is 3, which equals TABLE_CHANGED | TABLE_ERROR.
// Compare with ==.
constexpr ULONG TABLE_CHANGED = 1;
constexpr ULONG TABLE_ERROR = 2;
constexpr ULONG TABLE_ROW_ADDED = 3;
constexpr ULONG TABLE_ROW_DELETED = 4;
constexpr ULONG TABLE_ROW_MODIFIED = 5;
constexpr ULONG TABLE_SORT_DONE = 6;
constexpr ULONG TABLE_RESTRICT_DONE = 7;
constexpr ULONG TABLE_SETCOL_DONE = 8;
constexpr ULONG TABLE_RELOAD = 9;

struct MAPIERROR {
  ULONG ulVersion;
  LPWSTR lpszError;  // TCHAR text: the system is built as Unicode
  LPWSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};
typedef MAPIERROR* LPMAPIERROR;
constexpr ULONG MAPI_ERROR_VERSION = 0;

struct ERROR_NOTIFICATION {
  ULONG cbEntryID;
  LPENTRYID lpEntryID;
  SCODE scode;
  ULONG ulFlags;
  LPMAPIERROR lpMAPIError;
};

struct NEWMAIL_NOTIFICATION {
  ULONG cbEntryID;
  LPENTRYID lpEntryID;
  ULONG cbParentID;
  LPENTRYID lpParentID;
  // Consult this before touching lpszMessageClass: the field's type is wide in either case, so
  // 8-bit text has to be reached through a cast.
  ULONG ulFlags;
  LPWSTR lpszMessageClass;  // TCHAR when ulFlags has MAPI_UNICODE, else 8-bit
  ULONG ulMessageFlags;
};

struct OBJECT_NOTIFICATION {
  ULONG cbEntryID;
  LPENTRYID lpEntryID;
  ULONG ulObjType;
  ULONG cbParentID;
  LPENTRYID lpParentID;
  ULONG cbOldID;
  LPENTRYID lpOldID;
  ULONG cbOldParentID;
  LPENTRYID lpOldParentID;
  LPSPropTagArray lpPropTagArray;
};

// The largest member of NOTIFICATION::info, so it sets the size of every notification. The two
// property values bring row to offset 56, and ulPad with its tail padding ends the structure at
// 80.
struct TABLE_NOTIFICATION {
  ULONG ulTableEvent;
  HRESULT hResult;
  SPropValue propIndex;
  SPropValue propPrior;
  SRow row;
  ULONG ulPad;
};

struct EXTENDED_NOTIFICATION {
  ULONG ulEvent;
  ULONG cb;
  LPBYTE pbEventParameters;
};

struct STATUS_OBJECT_NOTIFICATION {
  ULONG cbEntryID;
  LPENTRYID lpEntryID;
  ULONG cValues;
  LPSPropValue lpPropVals;
};

// ulEventType decides which member of info is valid: fnevTableModified means tab, fnevNewMail
// means newmail. An array of notifications has a fixed 88-byte stride whatever the event.
struct NOTIFICATION {
  ULONG ulEventType;
  ULONG ulAlignPad;
  union {
    ERROR_NOTIFICATION err;
    NEWMAIL_NOTIFICATION newmail;
    OBJECT_NOTIFICATION obj;
    TABLE_NOTIFICATION tab;
    EXTENDED_NOTIFICATION ext;
    STATUS_OBJECT_NOTIFICATION statobj;
  } info;
};
typedef NOTIFICATION* LPNOTIFICATION;

// Subscription key of IMAPISupport::Subscribe: the bytes that identify what is watched.
struct NOTIFKEY {
  ULONG cb;
  BYTE ab[1];
};
typedef NOTIFKEY* LPNOTIFKEY;
// Four bytes of count plus the key itself: a 16-byte key needs 20 bytes.
constexpr size_t CbNewNOTIFKEY(ULONG cb) { return offsetof(NOTIFKEY, ab) + cb; }

// ---- Tables ----------------------------------------------------------------------------

typedef ULONG_PTR BOOKMARK;
// These three values are taken by the predefined positions. Since zero means the beginning of the
// table, it can't double as a "no bookmark" marker.
constexpr BOOKMARK BOOKMARK_BEGINNING = 0;
constexpr BOOKMARK BOOKMARK_CURRENT = 1;
constexpr BOOKMARK BOOKMARK_END = 2;

// ---- Layout checks: these structures cross module boundaries with the Windows x64 layout.

static_assert(sizeof(SPropValue) == 24 && offsetof(SPropValue, Value) == 8);
static_assert(sizeof(SBinary) == 16 && sizeof(SRow) == 16 && sizeof(ADRENTRY) == 16);
static_assert(offsetof(SRowSet, aRow) == 8 && offsetof(ADRLIST, aEntries) == 8);
// aSort starts at 12, with no padding after the three counts, because SSortOrder contains nothing
// wider than a ULONG.
static_assert(sizeof(MAPINAMEID) == 24 && sizeof(SSortOrder) == 8 && offsetof(SSortOrderSet, aSort) == 12);
// The widest member is resComment at 24 bytes, a padded count and two pointers; with rt and its
// padding in front that makes 32.
static_assert(sizeof(SRestriction) == 32 && offsetof(SRestriction, res) == 8);
static_assert(sizeof(NOTIFICATION) == 88 && offsetof(NOTIFICATION, info) == 8);
static_assert(sizeof(TABLE_NOTIFICATION) == 80 && offsetof(TABLE_NOTIFICATION, row) == 56);
static_assert(sizeof(OBJECT_NOTIFICATION) == 72 && sizeof(NEWMAIL_NOTIFICATION) == 56);
static_assert(sizeof(MAPIERROR) == 32 && sizeof(MAPIUID) == 16);
