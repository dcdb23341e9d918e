// Folder icons: the picture cache per icon kind and variant, the folder's icon set from the
// second picture, and the lookup of a posted folder in Outlook.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "addin/folder_icons.h"
#include "addin/outlook_helpers.h"
#include "fake_outlook.h"
#include "vnclient/item.h"

namespace {

using addintest::FakeObject;

// An item whose icon kind is scripted per variant; its pictures are made on demand and
// counted, and a picture request can fail or answer no picture.
class ScriptedIconSource final : public FolderIconSource {
 public:
  // Each picture carries one reference of the source's own and one per caller of IconPicture. Only
  // the source's is dropped here, so the fixture may destroy the source before the cache that
  // still holds pictures.
  ~ScriptedIconSource() override {
    for (IPictureDisp* picture : made) picture->Release();
  }
  HRESULT IconKind(SHORT variant, LONG* kind) override {
    // Counted apart from picture requests. An unscripted variant answers kind 0, and count() is
    // tested first so that asking does not add the variant to the map.
    ++kindQuestions;
    *kind = kinds.count(variant) != 0 ? kinds[variant] : 0;
    return S_OK;
  }
  HRESULT IconPicture(SHORT variant, LONG form, IPictureDisp** picture) override {
    *picture = nullptr;
    // Noted before the scripted refusals below, so a request that fails still appears in `asked`
    // but adds nothing to `made`.
    asked.emplace_back(variant, form);
    if (FAILED(pictureAnswer)) return pictureAnswer;
    // S_FALSE passes a SUCCEEDED test although the picture is null, so a caller has to look at the
    // pointer as well as at the result.
    if (noPicture) return S_FALSE;
    IPictureDisp* made_picture = nullptr;
    // With a null description OLE makes an uninitialised picture, which is enough here because the
    // tests compare pointers and not images.
    const HRESULT hr =
        OleCreatePictureIndirect(nullptr, IID_IPictureDisp, FALSE, reinterpret_cast<void**>(&made_picture));
    if (FAILED(hr)) return hr;
    made.push_back(made_picture);  // the source's own reference, kept to compare with
    // The second reference belongs to the caller.
    made_picture->AddRef();
    *picture = made_picture;
    return S_OK;
  }

  std::map<SHORT, LONG> kinds;
  HRESULT pictureAnswer = S_OK;
  bool noPicture = false;
  int kindQuestions = 0;
  std::vector<std::pair<SHORT, LONG>> asked;  // (variant, form)
  // In order of creation: made[2] is the third picture successfully handed out, whatever its kind
  // or variant.
  std::vector<IPictureDisp*> made;
};

enum : DISPID { kSetCustomIcon = 1 };
constexpr vnp::DispatchMember kFolderMemberList[] = {{u"SetCustomIcon", kSetCustomIcon}};
// Also used for the plain folder object of the lookup tests below.
const vnp::DispatchMembers kFolderMembers(kFolderMemberList);

// An Outlook folder that keeps what SetCustomIcon was called with.
struct IconFolder {
  // Bare pointers without references. They stay valid for comparing because the source keeps its
  // own reference on each picture in `made`.
  std::vector<IDispatch*> icons;
  std::vector<VARTYPE> types;
  // The handler captures `this`, so an IconFolder has to stay where it was constructed.
  FakeObject object{kFolderMembers, [this](DISPID member, vnp::DispatchCall& call) -> HRESULT {
                      // A property put of SetCustomIcon is refused like an unknown member and
                      // records nothing; only a method call counts.
                      if (member != kSetCustomIcon || !call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
                      VARIANT argument;
                      VariantInit(&argument);
                      const HRESULT hr = call.GetArgument(0, VT_VARIANT, &argument);
                      if (FAILED(hr)) return hr;
                      // Type and pointer are noted before VariantClear, which resets the type to
                      // VT_EMPTY and releases the object.
                      types.push_back(argument.vt);
                      // An argument that is no object is kept as null, so `icons` and `types` stay
                      // the same length, one entry per call.
                      icons.push_back(argument.vt == VT_DISPATCH ? argument.pdispVal : nullptr);
                      VariantClear(&argument);
                      return S_OK;
                    }};
};

class FolderIconsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running on a cache without entries.
  void SetUp() override { ASSERT_EQ(1, cache_.Allocate(FolderIconCache::kAddinEntries)); }

  // All calls within one test share the fixture's cache, so a later call meets the entries of the
  // earlier ones.
  HRESULT SetIcon(const std::string& handle) { return SetFolderIconFrom(&folder_.object, handle, source_, cache_); }

  FolderIconCache cache_;
  ScriptedIconSource source_;
  IconFolder folder_;
};

TEST_F(FolderIconsTest, FolderGetsTheSecondPictureLateBoundAndPicturesAreFetchedOncePerKind) {
  // Both handles below are of variant 0 and kind 7, so the second call has to be served from the
  // entry the first one made.
  source_.kinds = {{0, 7}};
  EXPECT_EQ(S_OK, SetIcon("Collection-12"));
  EXPECT_EQ(S_OK, SetIcon("Collection-13"));
  // Only the second picture is asked for, once; both folders get that same picture.
  EXPECT_EQ((std::vector<std::pair<SHORT, LONG>>{{0, 1}}), source_.asked);
  ASSERT_EQ(1u, source_.made.size());
  // ASSERT, because the lines below index both icons; two types mean two icons.
  ASSERT_EQ((std::vector<VARTYPE>{VT_DISPATCH, VT_DISPATCH}), folder_.types);
  EXPECT_EQ(source_.made[0], folder_.icons[0]);
  EXPECT_EQ(source_.made[0], folder_.icons[1]);
  // The kind is asked each time, the pictures only the first.
  EXPECT_EQ(2, source_.kindQuestions);
  EXPECT_EQ(1, cache_.Used());
}

TEST_F(FolderIconsTest, HandleTextDecidesWhetherAndWhichPictureIsSet) {
  struct Case {
    const char* handle;
    HRESULT answer;
    std::vector<std::pair<SHORT, LONG>> asked;
  };
  const Case cases[] = {
      {"", E_INVALIDARG, {}},
      {"Server-3", E_INVALIDARG, {}},
      {"Folder-7", S_OK, {{0, 1}}},
      {"Folder-7[MAP-2]", S_OK, {{kMappedIconVariant, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    // A fresh cache per row: with a shared one, the second Folder-7 row could be served without
    // asking and `asked` would say nothing about the handle.
    FolderIconCache cache;
    ASSERT_EQ(1, cache.Allocate(FolderIconCache::kAddinEntries));
    ScriptedIconSource source;
    // Both variants answer kind 7, so a difference in what is asked can come only from the handle
    // text.
    source.kinds = {{0, 7}, {kMappedIconVariant, 7}};
    IconFolder folder;
    EXPECT_EQ(c.answer, SetFolderIconFrom(&folder.object, c.handle, source, cache));
    EXPECT_EQ(c.asked, source.asked);
    // A refused handle must not reach the folder's SetCustomIcon at all.
    EXPECT_EQ(c.answer == S_OK ? 1u : 0u, folder.icons.size());
  }
}

TEST_F(FolderIconsTest, MappedFolderIsCachedApartFromAnOrdinaryFolderOfTheSameKind) {
  // Same kind, two variants: Folder-7 takes the entry for (0, 7), Folder-8[MAP-1] a second one for
  // the mapped variant, and Folder-9[MAP-1] reuses the second. That gives two entries and two
  // pictures for three icons set.
  source_.kinds = {{0, 7}, {kMappedIconVariant, 7}};
  EXPECT_EQ(S_OK, SetIcon("Folder-7"));
  EXPECT_EQ(S_OK, SetIcon("Folder-8[MAP-1]"));
  EXPECT_EQ(S_OK, SetIcon("Folder-9[MAP-1]"));
  EXPECT_EQ(2, cache_.Used());
  ASSERT_EQ(2u, source_.made.size());
  ASSERT_EQ(3u, folder_.icons.size());
  EXPECT_EQ(source_.made[0], folder_.icons[0]);
  EXPECT_EQ(source_.made[1], folder_.icons[1]);
  EXPECT_EQ(source_.made[1], folder_.icons[2]);
}

TEST_F(FolderIconsTest, ItemWithoutIconOfItsOwnAnswersOneAndGetsNone) {
  source_.kinds = {{0, vnclient::kIconNone}};
  // An item without an icon is told apart from S_OK by its own answer, and SetCustomIcon is not
  // called.
  EXPECT_EQ(kFolderIconNone, SetIcon("Document-5"));
  EXPECT_TRUE(folder_.icons.empty());
}

TEST_F(FolderIconsTest, SeventeenthPairGetsNoIconWhileTheFirstSixteenKeepTheirs) {
  // Each round scripts a kind not used before, starting at 11, so it takes a new entry and makes
  // one picture: the round with number n leaves its picture at made[n - 1].
  for (LONG kind = 1; kind <= FolderIconCache::kAddinEntries; ++kind) {
    source_.kinds = {{0, kind + 10}};
    ASSERT_EQ(S_OK, SetIcon("Folder-" + std::to_string(kind)));
  }
  source_.kinds = {{0, 99}};
  // Kind 99 matches no entry and the table is full, so the call fails and no earlier entry gives
  // way to it.
  EXPECT_EQ(E_NOINTERFACE, SetIcon("Folder-99"));
  EXPECT_EQ(FolderIconCache::kAddinEntries, cache_.Used());
  // An earlier kind is still answered from the cache, with its own picture.
  source_.kinds = {{0, 13}};
  const size_t made = source_.made.size();
  // Kind 13 was scripted in round 3 (3 + 10), hence made[2] below. The handle is new to the cache,
  // which shows that the kind decides and not the handle.
  EXPECT_EQ(S_OK, SetIcon("Folder-3b"));
  EXPECT_EQ(made, source_.made.size());
  EXPECT_EQ(source_.made[2], folder_.icons.back());
}

TEST_F(FolderIconsTest, PictureThatCannotBeHadLeavesNoEntryAndLoadsTheDefaultIcon) {
  struct Case {
    const char* name;
    HRESULT answer;
    bool noPicture;
  };
  // The two ways a picture can be missing: a failing result, and a success without a pointer. Both
  // must end in the same answer.
  const Case cases[] = {{"request fails", E_FAIL, false}, {"no picture", S_OK, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderIconCache cache;
    ASSERT_EQ(1, cache.Allocate(FolderIconCache::kAddinEntries));
    ScriptedIconSource source;
    source.kinds = {{0, 7}};
    source.pictureAnswer = c.answer;
    source.noPicture = c.noPicture;
    IconFolder folder;
    EXPECT_EQ(E_NOINTERFACE, SetFolderIconFrom(&folder.object, "Folder-7", source, cache));
    // No entry is left behind, so a missing picture does not use up one of the cache's limited
    // places.
    EXPECT_EQ(0, cache.Used());
    EXPECT_TRUE(cache.HasFallbackIcon());
    EXPECT_TRUE(folder.icons.empty());
  }
}

TEST_F(FolderIconsTest, LookupAsksForThePicturesWantedAndNoneWhenNoneIsWanted) {
  source_.kinds = {{0, 7}};
  int index = -1;
  // The two flags choose the first and the second picture. With both false the kind still gets an
  // entry, at index 0, without a picture request.
  EXPECT_EQ(S_OK, cache_.Lookup(source_, 0, false, false, &index));
  EXPECT_EQ(0, index);
  EXPECT_TRUE(source_.asked.empty());
  EXPECT_EQ(S_OK, cache_.Lookup(source_, 0, true, true, &index));
  // The entry stored without pictures does not serve a lookup that wants them: the same kind gets
  // a second entry, at index 1.
  EXPECT_EQ(1, index);
  EXPECT_EQ((std::vector<std::pair<SHORT, LONG>>{{0, 0}, {0, 1}}), source_.asked);
  IPictureDisp* first = nullptr;
  // `true` selects the picture of form 0, which was requested first and is therefore made[0]. The
  // reference handed out is the caller's to release.
  ASSERT_EQ(S_OK, cache_.GetPicture(index, true, &first));
  EXPECT_EQ(source_.made[0], first);
  first->Release();
}

// --- the lookup of a posted folder in Outlook ---

enum : DISPID { kGetNamespace = 1, kGetFolderFromId };
constexpr vnp::DispatchMember kApplicationMemberList[] = {{u"GetNamespace", kGetNamespace}};
constexpr vnp::DispatchMember kNameSpaceMemberList[] = {{u"GetFolderFromID", kGetFolderFromId}};
const vnp::DispatchMembers kApplicationMembers(kApplicationMemberList);
const vnp::DispatchMembers kNameSpaceMembers(kNameSpaceMemberList);

// Collects the strings of both calls in one list, so the test sees the order of the calls as well
// as the order of the arguments.
struct LookupOutlook {
  std::vector<std::u16string> arguments;
  HRESULT folderAnswer = S_OK;
  FakeObject folder{kFolderMembers, [](DISPID, vnp::DispatchCall&) { return S_OK; }};
  FakeObject nameSpace{kNameSpaceMembers, [this](DISPID, vnp::DispatchCall& call) -> HRESULT {
                         // Reads however many arguments arrive, so an extra or missing one changes
                         // the length of the list and fails the comparison.
                         for (UINT i = 0; i < call.ArgumentCount(); ++i) {
                           BSTR text = nullptr;
                           if (FAILED(call.GetString(i, &text))) return DISP_E_TYPEMISMATCH;
                           arguments.emplace_back(text);
                           SysFreeString(text);
                         }
                         // Refused only after the arguments are recorded.
                         if (FAILED(folderAnswer)) return folderAnswer;
                         return call.ReturnDispatch(&folder);
                       }};
  FakeObject application{kApplicationMembers, [this](DISPID, vnp::DispatchCall& call) -> HRESULT {
                           BSTR name = nullptr;
                           if (FAILED(call.GetString(0, &name))) return DISP_E_TYPEMISMATCH;
                           arguments.emplace_back(name);
                           SysFreeString(name);
                           return call.ReturnDispatch(&nameSpace);
                         }};
};

TEST(FolderLookupTest, FolderIsAskedOfTheMapiNameSpaceByEntryThenStore) {
  LookupOutlook outlook;
  IDispatch* folder = nullptr;
  // The two ids reach Outlook in the reverse of the order they are passed here: 0012 first, then
  // 57AB.
  ASSERT_EQ(S_OK, GetFolderFromId(&outlook.application, u"57AB", u"0012", &folder));
  EXPECT_EQ(&outlook.folder, folder);
  EXPECT_EQ((std::vector<std::u16string>{u"MAPI", u"0012", u"57AB"}), outlook.arguments);
  // The caller's reference has to go before the counts are read; each fake then stands at the 1 it
  // started with.
  folder->Release();
  // Every object handed out was given back.
  EXPECT_EQ(1u, outlook.folder.references);
  EXPECT_EQ(1u, outlook.nameSpace.references);
  EXPECT_EQ(1u, outlook.application.references);
}

TEST(FolderLookupTest, FolderThatIsGoneOrNoApplicationYieldsNoFolder) {
  LookupOutlook outlook;
  outlook.folderAnswer = MAPI_E_NOT_FOUND;
  // Starts as a non-null pointer, so the null afterwards shows that the failing lookup cleared it.
  // No reference was taken for it.
  IDispatch* folder = &outlook.folder;
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetFolderFromId(&outlook.application, u"57AB", u"0012", &folder));
  EXPECT_EQ(nullptr, folder);
  // The name space was already obtained when the folder lookup failed, and it must be given back
  // on this path too.
  EXPECT_EQ(1u, outlook.nameSpace.references);
  EXPECT_EQ(kNoOutlookObject, GetFolderFromId(nullptr, u"57AB", u"0012", &folder));
  EXPECT_EQ(nullptr, folder);
}

}  // namespace
