// The first pass of the search translation: the copy of the restriction, what the server
// cannot answer refused, and the item classes the search is about collected.
#include "folders/search/search_restriction.h"

#include <new>
#include <string_view>
#include <type_traits>

#include "storekit/tables/table_restriction.h"

namespace {

// The item classes a search can name; the index is the bit in the class words.
constexpr std::string_view kSearchClasses[] = {
    "IPM.Note",     "IPM.Post",     "IPM.Document", "IPM.StickyNote", "IPM.Task",
    "IPM.Appointment", "IPM.Activity", "IPM.Schedule", "IPM.Contact",   "IPM.DistList",
};
constexpr int kNoteIndex = 0;
constexpr int kPostIndex = 1;
constexpr int kAppointmentIndex = 5;

constexpr ULONG kMessageClassId = 0x001A;

char LowerAsciiLetter(unsigned c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Whether the text begins with the prefix, ASCII letter case ignored.
template <typename Char>
bool StartsWithIgnoringCase(const Char* text, std::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto c = static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(text[i]));
    if (c == 0 || c > 0x7F || LowerAsciiLetter(c) != LowerAsciiLetter(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool IsTimeTheServerAlwaysHas(ULONG tag) { return tag == PR_CREATION_TIME || tag == PR_LAST_MODIFICATION_TIME; }

}  // namespace

int SearchClassIndex(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if ((type == PT_STRING8 && !value.Value.lpszA) || (type == PT_UNICODE && !value.Value.lpszW)) return -1;
  for (int i = 0; i < static_cast<int>(std::size(kSearchClasses)); ++i) {
    if (type == PT_STRING8 && StartsWithIgnoringCase(value.Value.lpszA, kSearchClasses[i])) return i;
    if (type == PT_UNICODE && StartsWithIgnoringCase(value.Value.lpszW, kSearchClasses[i])) return i;
  }
  return -1;
}

const char* SearchEntityType(const SPropValue& value) {
  switch (SearchClassIndex(value)) {
    case kNoteIndex: return "MailMessage";
    case kPostIndex: return "Bulletin";
    case kAppointmentIndex: return "Event";
    default: return "File";
  }
}

MAPISearchRestriction::MAPISearchRestriction(SearchRestrictionRoot* owner, MAPISearchRestriction* parentNode)
    : value(1), root(owner), parent(parentNode) {}

HRESULT MAPISearchRestriction::BuildChildren(ULONG count, const SRestriction* restrictions, int depth) {
  if (count == 0) return S_OK;
  if (!restrictions) return E_INVALIDARG;
  for (ULONG i = 0; i < count; ++i) {
    auto* child = new (std::nothrow) MAPISearchRestriction(root, this);
    if (!child) return E_OUTOFMEMORY;
    HRESULT built = child->Build(&restrictions[i], depth + 1);
    if (built == kSearchNothingToAdd) {
      delete child;
      continue;
    }
    if (built == S_OK) built = children.Add(child);
    if (built != S_OK) {
      delete child;
      return built;
    }
  }
  // A group whose members were all left out adds nothing; one member left is enough to keep
  // it with its other members.
  return children.GetCount() == 0 ? kSearchNothingToAdd : S_OK;
}

HRESULT MAPISearchRestriction::BuildOnlyChild(const SRestriction* restriction, int depth) {
  if (!restriction) return E_INVALIDARG;
  auto* child = new (std::nothrow) MAPISearchRestriction(root, this);
  if (!child) return E_OUTOFMEMORY;
  HRESULT built = child->Build(restriction, depth + 1);
  if (built == S_OK) built = children.Add(child);
  if (built != S_OK) delete child;
  return built == kSearchNothingToAdd ? S_OK : built;
}

HRESULT MAPISearchRestriction::CopyValue(const SPropValue* from) {
  if (!from) return E_INVALIDARG;
  return value.AddValueCopy(*from);
}

// An OR of classes right under the top AND says which classes are searched; the same OR
// under a NOT there says which are not.
void MAPISearchRestriction::NoteClass() {
  const MAPISearchRestriction* top = root ? root->Node() : nullptr;
  if (!top || top->type != RES_AND || !parent || parent->type != RES_OR || value.Count() == 0) return;
  const int index = SearchClassIndex(value[0]);
  if (index < 0) return;
  const ULONG bit = 1u << index;
  if (parent->parent == top) root->classBits |= bit;
  else if (parent->parent && parent->parent->type == RES_NOT && parent->parent->parent == top)
    root->excludedClassBits |= bit;
}

HRESULT MAPISearchRestriction::Build(const SRestriction* restriction, int depth) {
  if (!restriction) return E_INVALIDARG;
  // Restrictions come from any MAPI caller; both passes recurse once per level.
  if (depth > kMaxRestrictionDepth) return MAPI_E_TOO_COMPLEX;
  type = restriction->rt;
  const auto& res = restriction->res;
  switch (restriction->rt) {
    case RES_AND: return BuildChildren(res.resAnd.cRes, res.resAnd.lpRes, depth);
    case RES_OR: return BuildChildren(res.resOr.cRes, res.resOr.lpRes, depth);
    case RES_NOT: return BuildOnlyChild(res.resNot.lpRes, depth);
    case RES_SUBRESTRICTION:
      if (res.resSub.ulSubObject != PR_MESSAGE_RECIPIENTS && res.resSub.ulSubObject != PR_MESSAGE_ATTACHMENTS)
        return MAPI_E_TOO_COMPLEX;
      propTag = res.resSub.ulSubObject;
      return BuildOnlyChild(res.resSub.lpRes, depth);
    case RES_CONTENT: {
      propTag = res.resContent.ulPropTag;
      fuzzyLevel = res.resContent.ulFuzzyLevel;
      const HRESULT copied = CopyValue(res.resContent.lpProp);
      if (copied == S_OK && PROP_ID(propTag) == kMessageClassId &&
          (PROP_TYPE(propTag) == PT_STRING8 || PROP_TYPE(propTag) == PT_UNICODE))
        NoteClass();
      return copied;
    }
    case RES_PROPERTY:
      if (res.resProperty.relop == RELOP_NE || res.resProperty.relop == RELOP_RE) return MAPI_E_TOO_COMPLEX;
      propTag = res.resProperty.ulPropTag;
      relop = res.resProperty.relop;
      return CopyValue(res.resProperty.lpProp);
    case RES_SIZE:
      relop = res.resSize.relop;
      propTag = res.resSize.ulPropTag;
      size = res.resSize.cb;
      return S_OK;
    case RES_EXIST:
      // Every server item has both times, so the test is left out.
      return IsTimeTheServerAlwaysHas(res.resExist.ulPropTag) ? kSearchNothingToAdd : MAPI_E_TOO_COMPLEX;
    default: return MAPI_E_TOO_COMPLEX;
  }
}

bool MAPISearchRestriction::UnderNot() const {
  for (const MAPISearchRestriction* node = this; node; node = node->parent)
    if (node->type == RES_NOT) return true;
  return false;
}

HRESULT SearchRestrictionRoot::Build(const SRestriction* restriction) {
  classBits = 0;
  excludedClassBits = 0;
  node_.reset(new (std::nothrow) MAPISearchRestriction(this, nullptr));
  if (!node_) return E_OUTOFMEMORY;
  const HRESULT built = node_->Build(restriction);
  if (built != S_OK) node_.reset();
  return built;
}
