/*
 * Tests how property names and ids are translated into each other, from fixed tables, from numeric
 * ranges and from a per-object map of encoded entries. A fake object keeps that map in memory, and
 * a fixture ties it to a cache and an owner, so a lookup reads the map through GetProps while a
 * new name goes out through SetProps and then SaveChanges. Reload cases copy the stored bytes into
 * a fresh fixture to show that ids survive without the first cache. The later tests work directly
 * on the map holder, the entry decoder and the processor hooks that can supply names.
 */
#include "storekit/properties/fixed_named_props.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_values.h"
#include "storekit/properties/stored_name_map.h"
#include "platform/mapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const GUID kZero = {};
const GUID kTaskSet = {0x00062003, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kOtherSet = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// A cached object holding nothing but its name map; it can be told to refuse writes.
class MapOwnerObject : public IMAPIProp {
 public:
  // Each inner vector is one encoded entry, and its position matters: the tests expect a new
  // name's id to follow from the number of entries already here.
  std::vector<std::vector<BYTE>> map;
  // Decides alone whether the map property exists. While it is false GetProps reports the property
  // as missing, whatever `map` contains, so tests that fill `map` by hand must set it too.
  bool hasMap = false;
  bool failSave = false;
  // Counts attempts, refused ones included, because SaveChanges increments it before choosing its
  // result.
  int saves = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The object lives on the stack or inside a Fixture, so the count is constant and Release never
  // deletes it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override {
    ++saves;
    return failSave ? MAPI_E_NO_ACCESS : S_OK;
  }
  // Ignores the requested tags and answers with exactly one value. The value, the SBinary array
  // and the entry bytes share one block, so a single MAPIFreeBuffer by the caller releases
  // everything.
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray, ULONG, ULONG* count, LPSPropValue* values) override {
    const ULONG n = static_cast<ULONG>(map.size());
    // Two entries of 32 and 42 bytes, for example, need one SPropValue, two SBinary and 74 bytes
    // of data.
    size_t size = sizeof(SPropValue) + n * sizeof(SBinary);
    for (auto& e : map) size += e.size();
    void* block = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>(size), &block);
    std::memset(block, 0, size);
    SPropValue* v = static_cast<SPropValue*>(block);
    *count = 1;
    *values = v;
    if (!hasMap) {
      // A missing property is reported inside the value: the status below is a warning that passes
      // SUCCEEDED, so the caller has to look at the PT_ERROR type to notice it.
      v->ulPropTag = PROP_TAG(PT_ERROR, 0x660D);
      v->Value.err = MAPI_E_NOT_FOUND;
      return MAPI_W_ERRORS_RETURNED;
    }
    v->ulPropTag = PR_VN_NAME_MAP;
    // The SBinary array starts right behind the value and the raw bytes right behind the array;
    // the size computed above relies on this layout.
    SBinary* bins = reinterpret_cast<SBinary*>(v + 1);
    BYTE* data = reinterpret_cast<BYTE*>(bins + n);
    for (ULONG i = 0; i < n; ++i) {
      std::memcpy(data, map[i].data(), map[i].size());
      bins[i] = {static_cast<ULONG>(map[i].size()), data};
      data += map[i].size();
    }
    v->Value.MVbin = {n, bins};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return E_NOTIMPL; }
  // Replaces the whole map with the first value's entries and copies their bytes, so the caller
  // may free its buffer afterwards. Nothing is merged, hence a writer has to pass the old entries
  // along with the new ones.
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (failSave) return S_OK;  // the write is only refused at SaveChanges
    map.clear();
    for (ULONG i = 0; i < values->Value.MVbin.cValues; ++i) {
      const SBinary& b = values->Value.MVbin.lpbin[i];
      map.emplace_back(b.lpb, b.lpb + b.cb);
    }
    hasMap = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return E_NOTIMPL;
  }
};

// Borrows both pointers, so the text and the set must outlive the result. The casts are needed
// only because MAPINAMEID declares its pointers non-const.
MAPINAMEID StringName(const WCHAR* name, const GUID* set) {
  MAPINAMEID n = {};
  n.lpguid = const_cast<GUID*>(set);
  n.ulKind = MNID_STRING;
  n.Kind.lpwstrName = const_cast<WCHAR*>(name);
  return n;
}
// Numeric counterpart of StringName; the set is borrowed here as well.
MAPINAMEID NumberName(LONG number, const GUID* set) {
  MAPINAMEID n = {};
  n.lpguid = const_cast<GUID*>(set);
  n.ulKind = MNID_ID;
  n.Kind.lID = number;
  return n;
}

// `owner` points at the sibling members `object` and `cache`, so a copied Fixture would still
// refer to the original's. Calls on one Fixture share its cache, and a second Fixture starts with
// its own.
struct Fixture {
  MapOwnerObject object;
  MAPINameMapCache cache;
  NameMapOwner owner;
  explicit Fixture(ULONG type) { owner = {&object, 7, type, nullptr, &cache}; }

  // GetIDsFromNames; `create` allows new names.
  HRESULT Ids(std::vector<MAPINAMEID> names, std::vector<ULONG>& tags, bool create, ULONG* created = nullptr) {
    // MAPINameIdMaps takes an array of pointers. They stay valid because `names` is this call's
    // own copy and is not resized after this loop.
    std::vector<MAPINAMEID*> pointers;
    for (auto& n : names) pointers.push_back(&n);
    MAPINameIdMaps maps(&owner, nullptr, nullptr, static_cast<ULONG>(names.size()), pointers.data());
    SPropTagArray* out = nullptr;
    ULONG counter = 0;
    // Passing a counter is what permits new names; with a null pointer the call only looks up.
    // `out` starts as null, so the array is allocated by the call and freed below.
    HRESULT hr = maps.GetIDsFromNamesAlloc(&out, create ? &counter : nullptr);
    if (created) *created = counter;
    // Cleared before the check so that a failed call leaves `tags` empty instead of showing ids
    // from an earlier call.
    tags.clear();
    if (out) tags.assign(out->aulPropTag, out->aulPropTag + out->cValues);
    MAPIFreeBuffer(out);
    return hr;
  }
};

TEST(FixedNamedProps, TablesAndSetRules) {
  ULONG type = 0;
  EXPECT_EQ(0xA000, FindFixedNamedPropId(u"keywords", &PS_PUBLIC_STRINGS, &type));
  EXPECT_EQ(PT_MV_UNICODE, type);
  // This name is found without a set, whereas "Subject" further down is found only when its set is
  // given.
  EXPECT_EQ(0xA0A0, FindFixedNamedPropId(u"urn:schemas:calendar:sequence", nullptr, nullptr));
  EXPECT_EQ(0xA018 - 8, FindFixedNamedPropId(u"urn:schemas-microsoft-com:office:outlook#storetypeprivate", nullptr, nullptr));
  EXPECT_EQ(0xA071, FindFixedNamedPropId(u"urn:schemas:httpmail:bcc", &PS_PUBLIC_STRINGS, nullptr));
  EXPECT_EQ(-1, FindFixedNamedPropId(u"urn:schemas:httpmail:Subject", &PS_PUBLIC_STRINGS, nullptr));
  // The set takes part in the match: the same text fails here and gives 0xA22A under
  // PS_PUBLIC_STRINGS on the next line.
  EXPECT_EQ(-1, FindFixedNamedPropId(u"DAV:displayname", &PS_INTERNET_HEADERS, nullptr));
  EXPECT_EQ(0xA22A, FindFixedNamedPropId(u"DAV:displayname", &PS_PUBLIC_STRINGS, nullptr));
  EXPECT_EQ(0xA276, FindFixedNamedPropId(u"Subject", &PS_PUBLIC_STRINGS, nullptr));
  EXPECT_EQ(-1, FindFixedNamedPropId(u"Subject", nullptr, nullptr));
  EXPECT_EQ(0xA300, FindFixedNamedPropId(u"x-ms-exchange-organization-authdomain", &PS_INTERNET_HEADERS, &type));
  EXPECT_EQ(PT_UNICODE, type);
  EXPECT_EQ(0xA370, FindFixedNamedPropId(u"ApptCounterProposalDuration", &PSETID_Appointment, nullptr));
  // A tag is the id in the high word and the type in the low one: 0xA000 with PT_MV_UNICODE
  // (0x101F) gives 0xA000101F.
  EXPECT_EQ(0xA000101Fu, KeywordsPropTag());
  ASSERT_NE(nullptr, FixedNamedPropEntry(0xA0040000));
  EXPECT_EQ(std::u16string(u"@IsLocked"), std::u16string(FixedNamedPropEntry(0xA0040000)->serverName));
  // 0xA010 is the id found by name above (0xA018 - 8), yet it has no entry here, so callers must
  // expect null even for an id that FindFixedNamedPropId returned.
  EXPECT_EQ(nullptr, FixedNamedPropEntry(0xA0100000));
}

TEST(NamedProps, FixedSourcesAndLookupWithoutCreate) {
  Fixture f(3);
  std::vector<ULONG> tags;
  EXPECT_EQ(S_OK, f.Ids({NumberName(0x8503, &PSETID_Common), NumberName(0x8300, &kZero),
                         NumberName(7, &kNumberedPropSet), StringName(u"Keywords", &PS_PUBLIC_STRINGS),
                         NumberName(0x1234, &kProductPropSet)},
                        tags, false));
  // Results keep the order of the names and carry type 0. Number 7 in kNumberedPropSet becomes
  // 0x9200 + 7 = 0x9207, while the other numbers are used as the id unchanged.
  EXPECT_EQ((std::vector<ULONG>{0x85030000, 0x83000000, 0x92070000, 0xA0000000, 0x12340000}), tags);
  // 0x8503 was found under PSETID_Common but not under this set, so the number alone does not
  // decide. Names that are not found leave 0 in their slot and turn the status into a warning.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED,
            f.Ids({NumberName(0x8503, &PSETID_Appointment), StringName(u"unknown", &kOtherSet)}, tags, false));
  EXPECT_EQ((std::vector<ULONG>{0, 0}), tags);
  EXPECT_EQ(0, f.object.saves);
}

TEST(NamedProps, CreatedNamesGrowTheStoredMap) {
  // Only the low four bits choose the id range: 0x45 & 0xF is 5, so 0x45 starts at 0xB800 just
  // like 5, while 3 starts at 0xA800.
  for (ULONG type : {3u, 5u, 0x45u}) {
    SCOPED_TRACE(type);
    Fixture f(type);
    const ULONG base = (type & 0xF) == 5 ? 0xB800 : 0xA800;
    // A map of three entries written earlier.
    for (int i = 0; i < 3; ++i) {
      std::vector<BYTE> e;
      MAPINAMEID n = NumberName(100 + i, &kOtherSet);
      // Takes the bare id; the encoder moves it into the high word, as the byte comparison below
      // shows.
      ASSERT_TRUE(EncodeStoredName(n, base + i, e));
      f.object.map.push_back(e);
    }
    f.object.hasMap = true;
    std::vector<ULONG> tags;
    ULONG created = 0;
    // Same text in two sets, and the same name twice in one call.
    ASSERT_EQ(S_OK, f.Ids({StringName(u"Color", &kOtherSet), StringName(u"color", &kTaskSet),
                           StringName(u"COLOR", &kOtherSet), NumberName(101, &kOtherSet)},
                          tags, true, &created));
    // With base 0xA800 the three stored entries occupy 0xA800 to 0xA802, so the first new name
    // gets 0xA803 and the second 0xA804. "COLOR" matches "Color" in the same set regardless of
    // case, and number 101 is the stored entry at 0xA801.
    EXPECT_EQ((std::vector<ULONG>{(base + 3) << 16, (base + 4) << 16, (base + 3) << 16, (base + 1) << 16}), tags);
    EXPECT_EQ(2u, created);
    ASSERT_EQ(5u, f.object.map.size());
    // The entry bytes: id << 16, set, kind, number, name with terminator and two zero bytes.
    std::vector<BYTE> expected(32 + 10, 0);
    // Offsets are 0 for the id field, 4 for the set, 20 for the kind, 24 for the number (left 0
    // for a string) and 28 for the text. "Color" takes 10 bytes, plus 2 for the terminator and 2
    // zero bytes, which makes 42.
    const ULONG idField = (base + 3) << 16, kind = MNID_STRING;
    std::memcpy(expected.data(), &idField, 4);
    std::memcpy(expected.data() + 4, &kOtherSet, 16);
    std::memcpy(expected.data() + 20, &kind, 4);
    std::memcpy(expected.data() + 28, u"Color", 10);
    // The spelling seen first is the one stored; the later "COLOR" did not alter it.
    EXPECT_EQ(expected, f.object.map[3]);

    // A new owner (a reload) finds the names in the stored map, and names go back.
    Fixture reload(type);
    // Only the bytes are carried over, so the id below can come from nothing but decoding them.
    reload.object.map = f.object.map;
    reload.object.hasMap = true;
    ASSERT_EQ(S_OK, reload.Ids({StringName(u"color", &kTaskSet)}, tags, false));
    EXPECT_EQ(std::vector<ULONG>{(base + 4) << 16}, tags);

    SizedSPropTagArray(1, asked) = {1, {PROP_TAG(PT_LONG, base + 4)}};
    SPropTagArray* askedTags = reinterpret_cast<SPropTagArray*>(&asked);
    // No names are passed because this instance is used only in the direction from id to name.
    MAPINameIdMaps maps(&reload.owner, nullptr, nullptr, 0, nullptr);
    ULONG count = 0;
    MAPINAMEID** names = nullptr;
    ASSERT_EQ(S_OK, maps.GetNamesFromIDs(0, &askedTags, &count, &names));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(std::u16string(u"color"), std::u16string(names[0]->Kind.lpwstrName));
    EXPECT_EQ(0, std::memcmp(names[0]->lpguid, &kTaskSet, sizeof(GUID)));
    MAPIFreeBuffer(names);
  }
}

TEST(NamedProps, FullRangeAndFailedSaveHandOutNoIds) {
  Fixture f(3);
  // The range from 0xA800 up to 0xB7FF has 0x1000 ids. With that many entries counted, the next id
  // would be 0xB800, where the range for type 5 begins.
  for (ULONG i = 0; i < 0x1000; ++i) f.object.map.emplace_back(8, 0);  // short entries: skipped, still counted
  f.object.hasMap = true;
  std::vector<ULONG> tags;
  EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, f.Ids({StringName(u"new", &kOtherSet)}, tags, true));
  EXPECT_TRUE(tags.empty());
  // The full range is detected before anything is written.
  EXPECT_EQ(0, f.object.saves);

  Fixture refusing(3);
  refusing.object.failSave = true;
  EXPECT_EQ(MAPI_E_NO_ACCESS, refusing.Ids({StringName(u"new", &kOtherSet)}, tags, true));
  EXPECT_TRUE(tags.empty());
  // The refused map did not reach the cache: the next call starts from the object again.
  refusing.object.failSave = false;
  ASSERT_EQ(S_OK, refusing.Ids({StringName(u"new", &kOtherSet)}, tags, true));
  // The refused attempt used up no id: the name still gets the first one of the range.
  EXPECT_EQ(std::vector<ULONG>{0xA8000000}, tags);
}

TEST(NamedProps, ACallersTagArrayIsFilledInPlaceAndNeverFreed) {
  Fixture f(3);
  MAPINAMEID first = StringName(u"first", &kOtherSet), second = NumberName(0x8503, &PSETID_Common),
             third = StringName(u"third", &kOtherSet);
  MAPINAMEID* names[] = {&first, &second, &third};
  // The caller's array lives on its stack: freeing or replacing it would be a fault.
  SizedSPropTagArray(4, given) = {4, {0, 0x12340003, 0, 0x55550003}};
  SPropTagArray* tags = reinterpret_cast<SPropTagArray*>(&given);
  // Creation depends on the counter for this class too: the call below adds two names to the
  // object's map.
  MAPINameIdMapsReadOnly maps(&f.owner, nullptr, nullptr, 3, names);
  ULONG created = 0;
  ASSERT_EQ(S_OK, maps.GetIDsFromNamesAlloc(&tags, &created));
  EXPECT_EQ(reinterpret_cast<SPropTagArray*>(&given), tags);
  // The count drops from four slots to three, the number of names.
  ASSERT_EQ(3u, given.cValues);
  // A slot the caller filled keeps its tag; the others get the mapped ids.
  EXPECT_EQ(0xA8000000u, given.aulPropTag[0]);
  EXPECT_EQ(0x12340003u, given.aulPropTag[1]);
  // The slot kept by the caller uses up no id, so "third" directly follows "first" at 0xA801.
  EXPECT_EQ(0xA8010000u, given.aulPropTag[2]);
  EXPECT_EQ(2u, created);

  // An array with fewer slots than names is refused and left as it was.
  SizedSPropTagArray(1, small) = {1, {0}};
  tags = reinterpret_cast<SPropTagArray*>(&small);
  // Three names against one slot: the call must fail before writing, and must not swap in a larger
  // array of its own.
  EXPECT_EQ(E_INVALIDARG, maps.GetIDsFromNames(&tags, nullptr));
  EXPECT_EQ(reinterpret_cast<SPropTagArray*>(&small), tags);
  EXPECT_EQ(0u, small.aulPropTag[0]);
}

TEST(NamedProps, AnEmptyStringNameRoundTrips) {
  Fixture f(5);
  std::vector<ULONG> tags;
  ASSERT_EQ(S_OK, f.Ids({StringName(u"", &kOtherSet)}, tags, true));
  ASSERT_EQ(std::vector<ULONG>{0xB8000000}, tags);
  ASSERT_EQ(1u, f.object.map.size());
  // 28 fixed bytes, a 2-byte terminator and 2 zero bytes make 32, just above the 31-byte entry
  // that the decoder refuses as too short.
  EXPECT_EQ(32u, f.object.map[0].size());

  Fixture reload(5);
  reload.object.map = f.object.map;
  reload.object.hasMap = true;
  ASSERT_EQ(S_OK, reload.Ids({StringName(u"", &kOtherSet)}, tags, false));
  EXPECT_EQ(std::vector<ULONG>{0xB8000000}, tags);

  MAPINameIdMaps maps(&reload.owner, nullptr, nullptr, 0, nullptr);
  // A null array asks for all stored names. The call then allocates the tag array as well, so it
  // is freed separately from the names.
  SPropTagArray* all = nullptr;
  ULONG count = 0;
  MAPINAMEID** names = nullptr;
  ASSERT_EQ(S_OK, maps.GetNamesFromIDs(0, &all, &count, &names));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(0xB8000000u, all->aulPropTag[0]);
  EXPECT_EQ(static_cast<ULONG>(MNID_STRING), names[0]->ulKind);
  EXPECT_EQ(std::u16string(), std::u16string(names[0]->Kind.lpwstrName));
  MAPIFreeBuffer(all);
  MAPIFreeBuffer(names);
}

TEST(NamedProps, AddedNamesMapAndTheEntryArrayGrowsGeometrically) {
  // Each array a holder replaces stays in its value's buffer until the value goes: one per
  // name would keep a quadratic total for an object with many names.
  constexpr ULONG kNames = 1000;
  constexpr ULONG kFirstId = 0x8000;
  // Doubling from 16 to 1024 gives seven arrays for 1000 names; the limit leaves room for one
  // more.
  constexpr int kMostArrays = 8;  // 16, 32, ... 1024
  MAPINameIdStorageProp holder;
  ASSERT_EQ(S_OK, holder.CreateEmpty());
  int arrays = 0;
  const SBinary* last = nullptr;
  for (ULONG i = 0; i < kNames; ++i) {
    ASSERT_EQ(S_OK, holder.AddName(NumberName(static_cast<LONG>(i), &kTaskSet), kFirstId + i));
    // A changed address means a new array. Replaced arrays stay allocated, so a new one cannot
    // reuse an old address and escape the count.
    if (holder.Entries() != last) ++arrays;
    last = holder.Entries();
  }
  EXPECT_EQ(kNames, holder.Count());
  EXPECT_LE(arrays, kMostArrays);

  // A copy holds an array of its own size and grows from there.
  MAPINameIdStorageProp copy;
  ASSERT_EQ(S_OK, holder.CopyTo(copy));
  ASSERT_EQ(S_OK, copy.AddName(StringName(u"Tint", &kOtherSet), kFirstId + kNames));
  EXPECT_EQ(kNames + 1, copy.Count());

  // Picks entries on both sides of the first growth (15 is the last slot of 16, 16 the first after
  // it), the last slot of the 512 array and the last number added.
  for (ULONG i : {0u, 1u, 15u, 16u, 17u, 511u, 999u}) {
    MAPINameId names(1);
    ASSERT_EQ(S_OK, copy.FindName(PROP_TAG(PT_LONG, kFirstId + i), names)) << i;
    ULONG count = 0;
    MAPINAMEID** found = nullptr;
    // Detach hands the collected names to the caller, who then frees them with one call.
    names.Detach(&count, &found);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(static_cast<LONG>(i), found[0]->Kind.lID);
    MAPIFreeBuffer(found);
  }
  MAPINameId names(1);
  ASSERT_EQ(S_OK, copy.FindName(PROP_TAG(PT_UNICODE, kFirstId + kNames), names));
  ULONG count = 0;
  MAPINAMEID** found = nullptr;
  names.Detach(&count, &found);
  ASSERT_EQ(1u, count);
  EXPECT_EQ(std::u16string(u"Tint"), std::u16string(found[0]->Kind.lpwstrName));
  MAPIFreeBuffer(found);
}

TEST(NamedProps, StorageHolderFindsNamesAndAttachesValues) {
  MapOwnerObject object;
  for (ULONG i = 0; i < 2; ++i) {
    std::vector<BYTE> e;
    MAPINAMEID n = i ? NumberName(42, &kTaskSet) : StringName(u"Tint", &kOtherSet);
    ASSERT_TRUE(EncodeStoredName(n, 0xA800 + i, e));
    object.map.push_back(e);
  }
  object.hasMap = true;

  MAPINameIdStorageProp empty;
  MAPINameId names(4);
  // A holder that never loaded a map answers E_POINTER, which keeps it apart from a loaded map
  // that lacks the id.
  EXPECT_EQ(E_POINTER, empty.FindName(0xA8000003, names));

  MAPINameIdStorageProp holder;
  ASSERT_EQ(S_OK, holder.Load(&object, 1, 3));
  // The tag's type does not matter; the set filter does.
  EXPECT_EQ(S_OK, holder.FindName(PROP_TAG(PT_BOOLEAN, 0xA801), names));
  EXPECT_EQ(S_OK, holder.FindName(PROP_TAG(PT_UNICODE, 0xA800), names, &kOtherSet));
  EXPECT_EQ(MAPI_E_NOT_FOUND, holder.FindName(PROP_TAG(PT_LONG, 0xA801), names, &kOtherSet));
  EXPECT_EQ(MAPI_E_NOT_FOUND, holder.FindName(PROP_TAG(PT_LONG, 0xA802), names));
  ULONG count = 0;
  MAPINAMEID** found = nullptr;
  names.Detach(&count, &found);
  // Four lookups on the loaded holder, two hits: misses add nothing, and hits are appended in call
  // order, so 42 comes before "Tint" although it is stored second.
  ASSERT_EQ(2u, count);
  EXPECT_EQ(42, found[0]->Kind.lID);
  EXPECT_EQ(0, std::memcmp(found[0]->lpguid, &kTaskSet, sizeof(GUID)));
  EXPECT_EQ(std::u16string(u"Tint"), std::u16string(found[1]->Kind.lpwstrName));
  MAPIFreeBuffer(found);

  // An attached value becomes the held map; the array gives it up.
  MAPIPropValues values(2);
  // A copy goes into the array, so `holder` keeps its own map when the array's value is taken
  // away.
  ASSERT_EQ(S_OK, values.AddValueCopy(*holder.Value()));
  MAPINameIdStorageProp attached;
  ASSERT_EQ(S_OK, attached.AttachValue(values, 9, 5));
  EXPECT_EQ(0u, values.Count());
  EXPECT_EQ(nullptr, values.Values());
  EXPECT_TRUE(attached.HoldsMap());
  EXPECT_EQ(2u, attached.Count());
  EXPECT_EQ(9u, attached.ObjectNumber());
  EXPECT_EQ(5u, attached.ObjectType());
  MAPIPropValues none(1);
  EXPECT_EQ(MAPI_E_NOT_FOUND, attached.AttachValue(none, 9, 5));
  // A failed attach also drops the map held before; the holder does not fall back to its previous
  // content.
  EXPECT_FALSE(attached.HoldsMap());
}

// Answers for one id whatever the tag's type, and returns kNotHandled otherwise so that the normal
// lookup goes on.
struct NamingProcessor : MAPIPropProcessor {
  HRESULT ResolveNamedIds(ULONG tag, MAPINameId& names) override {
    return PROP_ID(tag) == 0xA03D ? names.Add(MNID_STRING, 0, u"hooked", &PS_PUBLIC_STRINGS) : kNotHandled;
  }
};

TEST(NamedProps, NamesOfIdsFromEverySource) {
  Fixture f(3);
  NamingProcessor processor;
  SizedSPropTagArray(5, asked) = {5, {0x8A050003, 0x92050003, 0xA0010003, 0xA0710003, 0xA03C0003}};
  SPropTagArray* askedTags = reinterpret_cast<SPropTagArray*>(&asked);
  MAPINameIdMaps maps(&f.owner, nullptr, nullptr, 0, nullptr);
  ULONG count = 0;
  MAPINAMEID** names = nullptr;
  // The status is 1, a success code other than S_OK, although all five slots are filled, so
  // callers comparing with S_OK would miss these names.
  ASSERT_EQ(1, maps.GetNamesFromIDs(0, &askedTags, &count, &names));
  ASSERT_EQ(5u, count);
  const GUID outlook41 = {0x00062041, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_EQ(0x8A05, names[0]->Kind.lID);
  EXPECT_EQ(0, std::memcmp(names[0]->lpguid, &outlook41, sizeof(GUID)));
  // The reverse of the numbered range: 0x9205 - 0x9200 gives 5, whereas 0x8A05 above comes back as
  // the full id.
  EXPECT_EQ(5, names[1]->Kind.lID);
  EXPECT_EQ(0, std::memcmp(names[1]->lpguid, &kNumberedPropSet, sizeof(GUID)));
  EXPECT_EQ(std::u16string(u"Location"), std::u16string(names[2]->Kind.lpwstrName));
  EXPECT_EQ(std::u16string(u"urn:schemas:httpmail:bcc"), std::u16string(names[3]->Kind.lpwstrName));
  EXPECT_EQ(static_cast<ULONG>(MNID_ID), names[4]->ulKind);
  // This id comes back as its own number in kProductPropSet, matching the forward direction, where
  // 0x1234 in that set gave id 0x1234.
  EXPECT_EQ(0xA03C, names[4]->Kind.lID);
  EXPECT_EQ(0, std::memcmp(names[4]->lpguid, &kProductPropSet, sizeof(GUID)));
  MAPIFreeBuffer(names);

  // Set after `maps` was built, and it still takes effect because `maps` was given a pointer to
  // the owner.
  f.owner.processor = &processor;
  SizedSPropTagArray(1, hooked) = {1, {0xA03D0003}};
  askedTags = reinterpret_cast<SPropTagArray*>(&hooked);
  ASSERT_EQ(S_OK, maps.GetNamesFromIDs(0, &askedTags, &count, &names));
  EXPECT_EQ(std::u16string(u"hooked"), std::u16string(names[0]->Kind.lpwstrName));
  MAPIFreeBuffer(names);

  SPropTagArray* all = nullptr;
  EXPECT_EQ(MAPI_E_NOT_FOUND, maps.GetNamesFromIDs(0, &all, &count, &names));
  // Even with "not found" the caller receives an allocated, empty tag array and has to free it.
  ASSERT_NE(nullptr, all);
  EXPECT_EQ(0u, all->cValues);
  MAPIFreeBuffer(all);
}

TEST(NamedProps, CorruptStoredEntriesAreSkipped) {
  const std::vector<std::vector<BYTE>> bad = {
      std::vector<BYTE>(31, 0),  // too short
      [] {
        // From offset 28 to the end there is no zero character, so a reader that trusted the text
        // would run past the entry.
        std::vector<BYTE> e(34, 0x41);  // string name without terminator
        ULONG kind = MNID_STRING;
        std::memcpy(e.data() + 20, &kind, 4);
        return e;
      }(),
      [] {
        std::vector<BYTE> e(32, 0);
        // Long enough to be accepted, so the refusal comes from the kind, which is neither MNID_ID
        // nor MNID_STRING.
        ULONG kind = 9;
        std::memcpy(e.data() + 20, &kind, 4);
        return e;
      }(),
  };
  for (const auto& e : bad) {
    StoredName entry;
    // Borrows the bytes of `e`, which outlive the call; the cast is needed because lpb is
    // non-const.
    SBinary b = {static_cast<ULONG>(e.size()), const_cast<BYTE*>(e.data())};
    EXPECT_FALSE(ReadStoredName(b, entry));
  }
}

TEST(PropProcessor, UnoverriddenHooksAnswerNotHandled) {
  MAPIPropProcessor hooks;
  MAPIPropValues* none = nullptr;
  (void)none;
  // Null arguments are enough here because the default hooks answer without using them.
  EXPECT_EQ(MAPIPropProcessor::kNotHandled, hooks.CopyObjectProp(0, nullptr, 0, nullptr));
  EXPECT_EQ(MAPIPropProcessor::kNotHandled, hooks.BeforeCopyInto(nullptr, nullptr, nullptr));
  MAPINameId names(1);
  EXPECT_EQ(MAPIPropProcessor::kNotHandled, hooks.ResolveNamedIds(0x80000003, names));
  // kNotHandled has to leave the collector untouched, since the caller goes on to other sources
  // with it.
  EXPECT_EQ(0u, names.Count());
}

}  // namespace
