// HrValidateIPMSubtree: the IPM subtree and the standard folders of a store, created where
// the store's PR_VALID_FOLDER_MASK (or a failed open of the recorded folder) says they are
// missing, through the store's own OpenEntry and CreateFolder; their entry identifiers and
// the new mask are written on the store and the Inbox becomes the default receive folder.
#include "mapi/runtime/runtime_internal.h"
#include "mapi/runtime/runtime_entry_plan.h"

namespace vn::mapirt {

namespace {

// Zero is no property tag a store records an identifier under, so it can mark the one table row,
// the Inbox, that has none.
constexpr ULONG kNoTag = 0;

// One row per folder to validate. validBit is its bit in PR_VALID_FOLDER_MASK, and underSubtree
// picks the parent for a new folder: the IPM subtree or the store's root.
struct StandardFolder {
  LPCWSTR name;
  ULONG validBit;
  ULONG entryIdTag;  // kNoTag: recorded as the default receive folder instead
  bool underSubtree;
};

// Root folders first: the subtree must exist before its children.
constexpr StandardFolder kStandardFolders[] = {
    {u"IPM_SUBTREE", FOLDER_IPM_SUBTREE_VALID, PR_IPM_SUBTREE_ENTRYID, false},
    {u"Search Root", FOLDER_FINDER_VALID, PR_FINDER_ENTRYID, false},
    {u"IPM_VIEWS", FOLDER_VIEWS_VALID, PR_VIEWS_ENTRYID, false},
    {u"IPM_COMMON_VIEWS", FOLDER_COMMON_VIEWS_VALID, PR_COMMON_VIEWS_ENTRYID, false},
    {u"Inbox", FOLDER_IPM_INBOX_VALID, kNoTag, true},
    {u"Outbox", FOLDER_IPM_OUTBOX_VALID, PR_IPM_OUTBOX_ENTRYID, true},
    {u"Deleted Items", FOLDER_IPM_WASTEBASKET_VALID, PR_IPM_WASTEBASKET_ENTRYID, true},
    {u"Sent Items", FOLDER_IPM_SENTMAIL_VALID, PR_IPM_SENTMAIL_ENTRYID, true},
};

// The folder's PR_ENTRYID, copied.
bool EntryIdOf(IMAPIProp* folder, std::vector<BYTE>* id) {
  // On failure id is left as it was. The bytes are copied because the property block is freed
  // before returning.
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(folder, PR_ENTRYID, &value))) return false;
  id->assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return true;
}

// An empty id goes to OpenEntry as zero bytes and a null pointer, which opens the store's root
// folder. The folder pointer is written only on success and without releasing an earlier value, so
// callers pass an empty holder.
HRESULT OpenFolder(LPMDB store, const std::vector<BYTE>& id, LPMAPIFOLDER* folder) {
  ULONG type = 0;
  LPUNKNOWN opened = nullptr;
  const HRESULT hr =
      store->OpenEntry(static_cast<ULONG>(id.size()), id.empty() ? nullptr : reinterpret_cast<LPENTRYID>(
                                                                                  const_cast<BYTE*>(id.data())),
                       &IID_IMAPIFolder, MAPI_MODIFY, &type, &opened);
  if (FAILED(hr)) return hr;
  // OpenEntry can succeed on an object of another kind; the reference is dropped here because the
  // cast below holds for folders only.
  if (type != MAPI_FOLDER) {
    opened->Release();
    return MAPI_E_NOT_FOUND;
  }
  *folder = static_cast<LPMAPIFOLDER>(opened);
  return S_OK;
}

}  // namespace

}  // namespace vn::mapirt

extern "C" HRESULT HrValidateIPMSubtree(LPMDB lpMDB, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppValues,
                                        LPMAPIERROR* lppMapiError) {
  using namespace vn::mapirt;
  // The outputs are cleared before the first check, so a caller that ignores the result still sees
  // no values and no error block.
  if (lpcValues != nullptr) *lpcValues = 0;
  if (lppValues != nullptr) *lppValues = nullptr;
  if (lppMapiError != nullptr) *lppMapiError = nullptr;
  if (lpMDB == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE)) return MAPI_E_UNKNOWN_FLAGS;
  entry_plan::CountValidation();
  // A planned failure is returned before the store is touched.
  if (HRESULT planned = entry_plan::ProviderCallResult(vnp::testing::ProviderCall::kValidateIpmSubtree);
      FAILED(planned))
    return planned;
  // A store without the mask counts as having no bit set, so its recorded folders are tried by
  // opening them and the rest are created.
  ULONG mask = 0;
  LPSPropValue maskValue = nullptr;
  if (SUCCEEDED(HrGetOneProp(lpMDB, PR_VALID_FOLDER_MASK, &maskValue))) {
    mask = maskValue->Value.ul;
    MAPIFreeBuffer(maskValue);
  }
  ComRef<IMAPIFolder> root;
  HRESULT hr = OpenFolder(lpMDB, {}, &root.p);
  if (FAILED(hr)) return hr;
  ComRef<IMAPIFolder> subtree;
  std::vector<SPropValue> written;
  std::vector<std::vector<BYTE>> ids;
  // The values in written point into these buffers, so ids has to live until SetProps and
  // ScDupPropset are done. Reserving a slot per table row keeps push_back from relocating the
  // elements.
  ids.reserve(std::size(kStandardFolders));
  std::vector<BYTE> inbox;
  for (const StandardFolder& standard : kStandardFolders) {
    std::vector<BYTE> id;
    bool present = false;
    if (standard.entryIdTag != kNoTag) {
      LPSPropValue recorded = nullptr;
      // A set bit alone is not enough for a folder with an identifier tag: without the recorded
      // identifier it stays not present and is created below.
      if (SUCCEEDED(HrGetOneProp(lpMDB, standard.entryIdTag, &recorded))) {
        id.assign(recorded->Value.bin.lpb, recorded->Value.bin.lpb + recorded->Value.bin.cb);
        MAPIFreeBuffer(recorded);
        ComRef<IMAPIFolder> check;
        // With the bit set and no MAPI_FORCE_CREATE the recorded identifier is accepted unopened.
        // With the bit clear, or with the flag, the folder counts as present only if it opens;
        // check releases it again.
        present = (mask & standard.validBit) && !(ulFlags & MAPI_FORCE_CREATE) ? true
                                                                                : SUCCEEDED(OpenFolder(lpMDB, id, &check.p));
      }
    } else if ((mask & standard.validBit) && !(ulFlags & MAPI_FORCE_CREATE)) {
      present = true;
    }
    // Children created later need the open subtree as their parent. If this open fails, subtree.p
    // stays null and the children still to be created are skipped.
    if (standard.entryIdTag == PR_IPM_SUBTREE_ENTRYID && present) OpenFolder(lpMDB, id, &subtree.p);
    if (!present) {
      IMAPIFolder* parent = standard.underSubtree ? subtree.p : root.p;
      if (parent == nullptr) continue;
      ComRef<IMAPIFolder> created;
      // OPEN_IF_EXISTS makes a repeated run return the folder of that name instead of failing on
      // the duplicate. A folder that cannot be created or identified is passed over, with no bit
      // added and no identifier written, and the loop goes on.
      if (FAILED(parent->CreateFolder(FOLDER_GENERIC, const_cast<LPWSTR>(standard.name), nullptr, nullptr,
                                      MAPI_UNICODE | OPEN_IF_EXISTS, &created.p)) ||
          !EntryIdOf(created.p, &id))
        continue;
      if (standard.entryIdTag == PR_IPM_SUBTREE_ENTRYID) {
        // created releases its reference at the end of this iteration, so subtree needs one of its
        // own for the children's turns.
        created.p->AddRef();
        subtree.p = created.p;
      }
      if (standard.entryIdTag == kNoTag) inbox = id;
      mask |= standard.validBit;
      // Only folders created or reopened by name in this run get an identifier written; those
      // found present contribute just their mask bit. If only the Outbox was missing, written ends
      // with two values: its identifier and the mask.
      if (standard.entryIdTag != kNoTag) {
        ids.push_back(id);
        SPropValue value{};
        value.ulPropTag = standard.entryIdTag;
        value.Value.bin.cb = static_cast<ULONG>(ids.back().size());
        value.Value.bin.lpb = ids.back().data();
        written.push_back(value);
      }
    } else {
      mask |= standard.validBit;
    }
  }
  SPropValue maskOut{};
  maskOut.ulPropTag = PR_VALID_FOLDER_MASK;
  maskOut.Value.ul = mask;
  // The mask is added even when no folder was missing, so SetProps gets at least one value.
  written.push_back(maskOut);
  LPSPropProblemArray problems = nullptr;
  hr = lpMDB->SetProps(static_cast<ULONG>(written.size()), written.data(), &problems);
  MAPIFreeBuffer(problems);
  if (FAILED(hr)) return hr;
  // inbox is filled only when this run created the Inbox or opened it by name; otherwise the
  // store's receive folder setting is left alone. The result of the call does not change what the
  // function returns.
  if (!inbox.empty()) {
    WCHAR defaultClass[] = u"";
    lpMDB->SetReceiveFolder(defaultClass, MAPI_UNICODE, static_cast<ULONG>(inbox.size()),
                            reinterpret_cast<LPENTRYID>(inbox.data()));
  }
  // The caller gets a duplicate in one MAPI block because the binaries in written point into local
  // vectors. If the duplication fails, the outputs stay 0 and null while the function still
  // returns S_OK, as the store is already updated.
  if (lpcValues != nullptr && lppValues != nullptr) {
    LPSPropValue copy = nullptr;
    if (ScDupPropset(static_cast<int>(written.size()), written.data(), MAPIAllocateBuffer, &copy) == S_OK) {
      *lpcValues = static_cast<ULONG>(written.size());
      *lppValues = copy;
    }
  }
  return S_OK;
}
