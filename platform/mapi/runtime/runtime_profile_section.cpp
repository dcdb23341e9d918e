// IProfSect: one section of a profile in the registry. Reads see the registry as it is
// now (another process may have written); writes are committed value by value.
#include "mapi/runtime/runtime_internal.h"
#include "platform/mapi/runtime/runtime_services.h"

namespace vnp::testing {
namespace {
// Atomic because one thread may change the switch while another is inside GetProps.
std::atomic<bool> keepStoredStringWidth{false};
}
void SetProfileSectionsKeepStoredStringWidth(bool keep) { keepStoredStringWidth = keep; }
bool ProfileSectionsKeepStoredStringWidth() { return keepStoredStringWidth; }
}  // namespace vnp::testing

namespace vn::mapirt {

namespace {

// Holds just the profile name, the section's UID and the access asked for. No property is kept in
// the object, so two objects open on one section see each other's writes.
class ProfileSection final : public PropertyObject<IProfSect, IID_IProfSect> {
 public:
  ProfileSection(WideString profile, const MAPIUID& uid, bool writable)
      : profile_(std::move(profile)), uid_(uid), writable_(writable) {}

  // SetProps and DeleteProps have already changed the registry, so nothing is left to save.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    PropertyBag bag;
    // The result is not needed: Load clears the bag before it reads, so a section with no key yet
    // reads as one without properties.
    profile_store::Load(profile_, uid_, &bag);
    return bag.Read(tags, flags, vnp::testing::ProfileSectionsKeepStoredStringWidth(), count, values);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray* tags) override {
    PropertyBag bag;
    profile_store::Load(profile_, uid_, &bag);
    return bag.List(tags);
  }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    if (values == nullptr && count != 0) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
      const HRESULT hr = profile_store::Write(profile_, uid_, values[i]);
      // One value's failure does not stop the others. It is reported by its place in the caller's
      // array, so a failure of the second of three values is index 1.
      if (FAILED(hr)) found.push_back(SPropProblem{i, values[i].ulPropTag, hr});
    }
    return MakeProblemArray(found, problems);
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      // Only the property id is passed on, so a value goes whatever type the caller's tag names.
      // An id that is not stored comes back as a problem with MAPI_E_NOT_FOUND.
      const HRESULT hr = profile_store::Erase(profile_, uid_, PROP_ID(tags->aulPropTag[i]));
      if (FAILED(hr)) found.push_back(SPropProblem{i, tags->aulPropTag[i], hr});
    }
    return MakeProblemArray(found, problems);
  }
 private:
  const WideString profile_;
  const MAPIUID uid_;
  const bool writable_;
};

}  // namespace

HRESULT OpenProfileSection(const WideString& profile, const MAPIUID& section, ULONG flags, LPPROFSECT* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Just the profile has to exist. The section may be new: its key is made by the first write to
  // it.
  if (!profile_store::Exists(profile)) return MAPI_E_NOT_FOUND;
  *out = new ProfileSection(profile, section, (flags & MAPI_MODIFY) != 0);
  return S_OK;
}

// Returns a copy, because the bag it was found in ends with this function. A tag of type
// PT_UNSPECIFIED accepts whatever type is stored; otherwise a stored value of another type gives
// null, as does a failed load.
MapiPtr<SPropValue> ReadSectionValue(const WideString& profile, const MAPIUID& section, ULONG tag) {
  PropertyBag bag;
  if (FAILED(profile_store::Load(profile, section, &bag))) return nullptr;
  const SPropValue* held = bag.Find(PROP_ID(tag));
  if (held == nullptr || (PROP_TYPE(tag) != PT_UNSPECIFIED && held->ulPropTag != tag)) return nullptr;
  return DuplicateValue(*held);
}

}  // namespace vn::mapirt
