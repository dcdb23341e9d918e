/*
 * Implements one server item as a COM object over a local copy, item_, of what the server model
 * holds. Setters change that copy or the request settings beside it; FetchNow replaces the copy
 * with the stored state, and Store sends it with new content and the sub-items made since, then
 * reads it back. Fetch, store, copy, move, delete and lock first ask Planned whether a cancel or a
 * prepared failure decides the outcome, and report through Answer. Values cross the interface
 * through ToVariant and FromVariant, and lists of related items are handed out as ItemCollection
 * objects.
 */
#include "com/item_obj.h"

#include <algorithm>
#include <cstring>

#include "com/byte_stream.h"
#include "com/client_runtime.h"
#include "com/custom_type_keys.h"
#include "com/item_collection.h"
#include "com/item_icons.h"
#include "com/item_record.h"
#include "com/item_requests.h"
#include "com/local_files.h"
#include "com/object_creation.h"
#include "com/server_object.h"
#include "com/small_objects.h"
#include "com/store_records.h"
#include "com/wide_text.h"
#include "model/propfind_reply.h"
#include "vnclient/progress_window.h"
#include "vnclient/status.h"

namespace vnclient::com {
namespace {

using model::Operation;

constexpr int kHttpNotFound = 404;
// The user number UserText writes when there is no user or the user has no name.
constexpr uint32_t kNoUser = 0xFFFFFFFF;
constexpr ULONG kBinaryIdSize = 44;
constexpr size_t kBinaryIdClassOffset = 4, kBinaryIdObjectOffset = 8;
constexpr LONG kKindBinaryValue = static_cast<LONG>(0x80000002);
constexpr const char* kAttachmentClassName = "attachment";
constexpr const char* kRenditionProperty = "rendition";
constexpr const char* kPictureChildProperty = "pictureChild";
// The most SetContent gathers in memory from a caller's stream, 512 MiB.
constexpr size_t kMaxStreamContent = 512u << 20;

// A VT_ARRAY|VT_BSTR of the texts.
bool TextListToVariant(const std::vector<std::string>& list, VARIANT* out) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(list.size()));
  if (!array) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    BSTR element = NewBstr(list[i]);
    LONG index = static_cast<LONG>(i);
    const HRESULT hr = element ? SafeArrayPutElement(array, &index, element) : E_OUTOFMEMORY;
    // SafeArrayPutElement stores a copy of the string, so ours is freed whether or not the call
    // worked.
    SysFreeString(element);
    if (FAILED(hr)) {
      // Destroying the array also frees the strings already put into it.
      SafeArrayDestroy(array);
      return false;
    }
  }
  V_VT(out) = VT_ARRAY | VT_BSTR;
  out->parray = array;
  return true;
}

// The texts of a VT_ARRAY|VT_BSTR; false when an element cannot be read.
bool TextListOfVariant(const VARIANT& in, std::vector<std::string>& list) {
  // These bounds describe an empty array, for which the loop does not run and the list stays
  // empty. The real lower bound is asked for, since an array made by a caller need not start at 0.
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(in.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(in.parray, 1, &upper))) return false;
  for (LONG index = lower; index <= upper; ++index) {
    BSTR element = nullptr;
    // The element comes as a copy that belongs to this function. On a failure the texts read so
    // far stay in the list, so a caller must not use it after false.
    if (FAILED(SafeArrayGetElement(in.parray, &index, &element))) return false;
    list.push_back(Utf8(element));
    SysFreeString(element);
  }
  return true;
}

// A property value in the VARIANT form its kind asks for.
bool ToVariant(const model::PropertyValue& value, LONG kind, VARIANT* out) {
  // The multi-valued flag is taken off to choose the case, but the full kind is looked at again in
  // the default branch. The output is written without being cleared first, so callers pass a
  // VARIANT that holds nothing.
  const LONG plain = kind & ~vnclient::kKindMultiValued;
  auto asText = [&]() -> std::string {
    switch (value.kind) {
      case model::ValueKind::kInt:
      case model::ValueKind::kBool: return std::to_string(value.number);
      case model::ValueKind::kDate: return model::FormatIso8601(value.number);
      case model::ValueKind::kDouble: return std::to_string(value.real);
      // A list asked for as plain text is joined with line breaks: "a" and "b" come back as "a", a
      // newline and "b".
      case model::ValueKind::kTextList: {
        std::string joined;
        for (const auto& t : value.list) joined += (joined.empty() ? "" : "\n") + t;
        return joined;
      }
      default: return value.text;
    }
  };
  auto asNumber = [&]() -> LONG {
    // Base 0 lets the text choose its own base: "0x10" gives 16, "010" gives 8, and text that does
    // not start with a number gives 0.
    if (value.kind == model::ValueKind::kText) return static_cast<LONG>(std::strtol(value.text.c_str(), nullptr, 0));
    if (value.kind == model::ValueKind::kDouble) return static_cast<LONG>(value.real);
    return static_cast<LONG>(value.number);
  };
  switch (plain) {
    case vnclient::kKindBool:
      V_VT(out) = VT_BOOL;
      out->boolVal = asNumber() ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case vnclient::kKindInt:
      V_VT(out) = VT_I4;
      out->lVal = asNumber();
      return true;
    case vnclient::kKindDouble:
      V_VT(out) = VT_R8;
      out->dblVal = value.kind == model::ValueKind::kDouble ? value.real : asNumber();
      return true;
    case vnclient::kKindDate:
      V_VT(out) = VT_DATE;
      // A value that is not a date is converted as time 0 instead of failing the read.
      out->date = model::ToOleDate(value.kind == model::ValueKind::kDate ? value.number : 0);
      return true;
    case vnclient::kKindBinary: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(value.text.size()));
      if (!array) return false;
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (!value.text.empty()) std::memcpy(data, value.text.data(), value.text.size());
        SafeArrayUnaccessData(array);
      }
      V_VT(out) = VT_ARRAY | VT_UI1;
      out->parray = array;
      return true;
    }
    default:
      // A list asked for as a multi-valued kind comes back as the array of texts it went in as.
      if ((kind & vnclient::kKindMultiValued) && value.kind == model::ValueKind::kTextList)
        return TextListToVariant(value.list, out);
      // This kind is compared whole, before the flag is taken off, and gets the same byte array as
      // the plain binary kind.
      if (kind == kKindBinaryValue) return ToVariant(value, vnclient::kKindBinary, out);
      V_VT(out) = VT_BSTR;
      out->bstrVal = NewBstr(asText());
      return out->bstrVal != nullptr;
  }
}

// A VARIANT handed in, kept in the form its kind says.
bool FromVariant(const VARIANT& in, LONG kind, model::PropertyValue& out) {
  // The VARIANT's own type decides first: dates, doubles, byte arrays and text arrays keep their
  // form whatever kind was named. The kind matters only for booleans and whole numbers. After that
  // text is tried before number, so anything VariantToText accepts is kept as text.
  const LONG plain = kind & ~vnclient::kKindMultiValued;
  LONG number = 0;
  std::string text;
  if (V_VT(&in) == VT_DATE) return out = model::PropertyValue::Date(model::FromOleDate(in.date)), true;
  if (V_VT(&in) == VT_R8) return out = {model::ValueKind::kDouble, {}, 0, in.dblVal, {}}, true;
  if (V_VT(&in) == (VT_ARRAY | VT_UI1) && in.parray) {
    LONG upper = -1;
    SafeArrayGetUBound(in.parray, 1, &upper);
    void* data = nullptr;
    std::string bytes;
    if (upper >= 0 && SUCCEEDED(SafeArrayAccessData(in.parray, &data))) {
      // The upper bound is the last index, so the byte count is one more: an upper bound of 9
      // means 10 bytes. An empty array has the upper bound -1, is not accessed at all and becomes
      // an empty binary value.
      bytes.assign(static_cast<const char*>(data), static_cast<size_t>(upper) + 1);
      SafeArrayUnaccessData(in.parray);
    }
    return out = {model::ValueKind::kBinary, std::move(bytes), 0, 0.0, {}}, true;
  }
  // A multi-valued property (the provider's name map, say) arrives as an array of texts.
  if (V_VT(&in) == (VT_ARRAY | VT_BSTR) && in.parray) {
    std::vector<std::string> list;
    if (!TextListOfVariant(in, list)) return false;
    return out = {model::ValueKind::kTextList, {}, 0, 0.0, std::move(list)}, true;
  }
  if (plain == vnclient::kKindBool && VariantToLong(in, number)) return out = model::PropertyValue::Bool(number != 0), true;
  if (plain == vnclient::kKindInt && VariantToLong(in, number)) return out = model::PropertyValue::Int(number), true;
  if (VariantToText(in, text)) return out = model::PropertyValue::Text(text), true;
  // Reached only by values that give no text, whatever kind was named; the VARIANT's own type then
  // tells a boolean from a number.
  if (VariantToLong(in, number))
    return out = V_VT(&in) == VT_BOOL ? model::PropertyValue::Bool(number != 0) : model::PropertyValue::Int(number), true;
  return false;
}

// The item's own text under its server name ("displayname", "summary", "description",
// "body"); null for any other name.
template <class Item>
auto OwnText(Item& item, const std::string& name) -> decltype(&item.name) {
  // A template so that reading through a const item gives a pointer to const text, while
  // SetProperty gets one it can write through.
  if (name == "displayname") return &item.name;
  if (name == "summary") return &item.summary;
  if (name == "description") return &item.description;
  if (name == "body") return &item.body;
  return nullptr;
}

// The value of a named property of an item, the built-in ones included.
std::optional<model::PropertyValue> NamedValue(const model::ServerModel& model, const model::ServerItem& item,
                                               const std::string& name) {
  // The order of the lookups matters. A stored property hides everything below it, so a property
  // named "size" wins over the computed content size. Then come the mail aliases, the custom
  // properties, the computed values and last the item's own texts.
  if (auto it = item.properties.find(name); it != item.properties.end()) return it->second;
  // The mail's live values under the names Outlook-side callers use.
  static const std::pair<const char*, const char*> kAliases[] = {
      {"MapiSender", "from"}, {"MapiRecipsTo", "to"}, {"MapiRecipsCc", "cc"}, {"MapiRecv", "received"}};
  // An alias whose stored property is absent does not end the search; a custom property of the
  // same name can still answer.
  for (const auto& [alias, stored] : kAliases)
    if (name == alias)
      if (auto it = item.properties.find(stored); it != item.properties.end()) return it->second;
  if (auto it = item.customProperties.find(name); it != item.customProperties.end()) return it->second;
  if (name == "size" || name == "MsgSize") return model::PropertyValue::Int(static_cast<int64_t>(item.ContentSize()));
  if (name == "getattachmentcount") return model::PropertyValue::Int(static_cast<int64_t>(model.SubItems(item.id).size()));
  if (name == "subject" || name == "PrTopic") return model::PropertyValue::Text(item.name);
  // The owner as the server's address lists write a person: "Name <address>" when the owner
  // has a mail address, else the name alone.
  if (name == Utf8(vnclient::kOwnerAddressProperty) && item.owner) {
    const auto owner = model.Get(item.owner);
    // An owner who cannot be found or has no name counts as no value, so GetProperty answers
    // S_FALSE instead of an empty text.
    if (!owner || owner->name.empty()) return std::nullopt;
    return model::PropertyValue::Text(owner->email.empty() ? owner->name : owner->name + " <" + owner->email + ">");
  }
  // The item's own texts under their server names, as a PROPFIND reply carries them.
  if (const std::string* text = OwnText(item, name); text && !text->empty())
    return model::PropertyValue::Text(*text);
  return std::nullopt;
}

}  // namespace

ItemObj::ItemObj() : model_(ClientRuntime::Get().Model()) {}

// Takes a full copy of a model item, so later changes in the model are not seen until the next
// fetch. The extra number depends on the list the item came from: rights in an access list, a
// version number in a version list.
ItemObj::ItemObj(const model::ServerItem& item, LONG listExtra)
    : model_(ClientRuntime::Get().Model()), item_(item), fetched_(true), listExtra_(listExtra),
      numberValue_(item.attachNumber), inline_(item.inlinePart) {}

ItemObj::~ItemObj() { FreeRecordBlock(); }

IItemObj* ItemObj::ForObject(uint32_t id, LONG listExtra) {
  auto item = ClientRuntime::Get().Model().Get(id);
  return item ? New(*item, listExtra) : nullptr;
}

// Builds an item that stands for a custom class itself. It has no object id, and the classEntry_
// mark makes GetClassCode and GetBaseClassCode answer for it even before the custom classes are
// registered.
IItemObj* ItemObj::ClassEntry(const model::CustomClass& custom) {
  auto* entry = new ItemObj();
  entry->item_.classCode = custom.code;
  entry->item_.name = custom.label;
  entry->classEntry_ = true;
  return entry;
}

IItemObj* ItemObj::NewSubItem() {
  // While this item is unstored its id is 0, so the new sub-item cannot know its owner yet;
  // StorePendingSubItems fills that in.
  auto* sub = static_cast<ItemObj*>(NewOfClass(model::kClassDocument, item_.id, true));
  // The pending list takes a reference of its own, and the one from creation goes out with the
  // returned pointer.
  pendingSubItems_.push_back(Ref<IItemObj>::AddRefOf(sub));
  return sub;
}

IItemObj* ItemObj::NewOfClass(uint16_t classCode, uint32_t parentId, bool subItem) {
  auto* created = new ItemObj();
  created->item_.classCode = classCode;
  // A sub-item names its owner by id, any other item names its container by handle. Store relies
  // on the difference: it creates sub-items with no container and asks ResolveParent for the
  // others.
  if (subItem) created->item_.subItemOf = parentId;
  else if (parentId) created->parentHandle_ = created->model_.HandleOf(parentId);
  return created;
}

void ItemObj::FreeRecordBlock() {
  if (recordBlock_) GlobalFree(recordBlock_);
  recordBlock_ = nullptr;
}

// An item without an id has no handle and gives an empty text.
std::string ItemObj::HandleText() const {
  return item_.id ? model::FormatHandle(model_.ClassNameOf(item_.classCode), item_.id) : std::string();
}

// Writes the name followed by the number, as in "Name (User-7)". With user 0 or a user without a
// name the number is that of kNoUser, so the text ends in "(User-4294967295)".
std::string ItemObj::UserText(uint32_t user) const {
  const std::string name = user ? model_.NameOf(user) : std::string();
  return name + " (User-" + std::to_string(user && !name.empty() ? user : kNoUser) + ")";
}

HRESULT ItemObj::Answer(const model::OpResult& result, LONG* status, const char* what) {
  // A failure on the server's side is not a failing HRESULT: it comes back as S_FALSE with the
  // reason in status. Callers must compare with S_OK, because SUCCEEDED is true in both cases. The
  // HTTP status is also kept for GetHttpStatus, and a success overwrites the one left by an
  // earlier failure.
  if (!status) return E_POINTER;
  *status = result.status;
  httpStatus_ = result.httpStatus;
  if (result.ok()) return S_OK;
  ReportError(errors_.get(), result.status, result.httpStatus, what);
  return S_FALSE;
}

bool ItemObj::Planned(Operation operation, LONG* status, HRESULT& answer, const char* what,
                      std::optional<Operation> step) {
  // A progress window given for the operation lets the user cancel it.
  Ref<IProgressWindow> progress;
  // The progress object is kept as a plain IUnknown and asked here for the window interface; one
  // that lacks it simply cannot cancel.
  if (progress_ && SUCCEEDED(progress_->QueryInterface(IID_IProgressWindow, reinterpret_cast<void**>(progress.put())))) {
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    if (SUCCEEDED(progress->IsCancelled(&cancelled)) && cancelled != VARIANT_FALSE) {
      // A cancel is reported like any other result, with its own status and no HTTP status, and
      // comes before every planned failure.
      answer = Answer({kStatusCancelled, 0, 0}, status, what);
      return true;
    }
  }
  std::optional<model::Failure> failure;
  // A failure aimed at this object comes before one planned for every object.
  if (item_.id && step) failure = TakeItemFailure(item_.id, *step);
  // Each source is asked only when those before it gave nothing: this item and step, this item and
  // operation, any item and step, any item and operation. Since asking may change what is planned,
  // the early stop has to stay.
  if (!failure && item_.id) failure = TakeItemFailure(item_.id, operation);
  if (!failure && step) failure = ClientRuntime::Get().Failures().Apply(*step);
  if (!failure) failure = ClientRuntime::Get().Failures().Apply(operation);
  if (!failure) return false;
  answer = Answer({failure->status, failure->httpStatus, 0}, status, what);
  return true;
}

// --- identity ---

HRESULT ItemObj::GetClassCode(LONG* code) {
  if (!code) return E_POINTER;
  // Until the client has registered its custom classes, an item of one is of no known class.
  const bool unmapped = item_.classCode >= model::kFirstCustomClass && !classEntry_ && !CustomTypesRegistered();
  *code = unmapped ? static_cast<LONG>(model::kClassUnmapped) : item_.classCode;
  return S_OK;
}

HRESULT ItemObj::SetClassCode(LONG code) {
  // Code 0 is allowed and means that the class is not known yet; Store turns it into a mail
  // message.
  if (code < 0 || code > model::kLastCustomClass) return E_INVALIDARG;
  item_.classCode = static_cast<uint16_t>(code);
  return S_OK;
}

HRESULT ItemObj::GetBaseClassCode(LONG* code) {
  if (!code) return E_POINTER;
  *code = classEntry_ || CustomTypesRegistered() ? model_.Classes().BaseOf(item_.classCode) : item_.classCode;
  return S_OK;
}

HRESULT ItemObj::SetBaseClassCode(LONG code) {
  // Zero leaves the class code as it is; any other value must be one the class table can name.
  if (code == 0) return S_OK;  // decided when the item is stored
  if (model_.Classes().NameOf(static_cast<uint16_t>(code)).empty()) return E_INVALIDARG;
  item_.classCode = static_cast<uint16_t>(code);
  return S_OK;
}

HRESULT ItemObj::GetClassNameText(BSTR* name) { return ReturnText(model_.ClassNameOf(item_.classCode), name); }

HRESULT ItemObj::GetObjectId(ULONG* id) {
  if (!id) return E_POINTER;
  *id = item_.id;
  return S_OK;
}

HRESULT ItemObj::GetHandle(BSTR* handle) {
  // A test's server of another kind answers a text of its own for a stored item.
  if (item_.id)
    if (const std::optional<std::string> answer = TakeStoredHandleAnswer()) return ReturnText(*answer, handle);
  return ReturnText(HandleText(), handle);
}

HRESULT ItemObj::SetHandle(BSTR handle) {
  const auto parsed = model::ParseHandle(Utf8(handle));
  // The handle must parse and its class name must be known; otherwise nothing is changed.
  const auto code = parsed ? model_.Classes().CodeOf(parsed->className) : std::nullopt;
  if (!code) return E_INVALIDARG;
  // Points the object at another server item: everything held about the old one is dropped and
  // only id and class are known. Until a fetch the texts are empty and GetSize answers -1. The
  // request settings stay.
  item_ = model::ServerItem();
  item_.id = parsed->id;
  item_.classCode = *code;
  fetched_ = false;
  return S_OK;
}

HRESULT ItemObj::GetParentHandle(BSTR* handle) {
  // A handle set by the caller, or left by a move, goes before the container recorded in the item.
  return ReturnText(!parentHandle_.empty() ? parentHandle_ : model_.HandleOf(item_.HomeContainer()), handle);
}

HRESULT ItemObj::SetParentHandle(BSTR handle) {
  parentHandle_ = Utf8(handle);
  return S_OK;
}

HRESULT ItemObj::GetListExtra(LONG* extra) {
  if (!extra) return E_POINTER;
  *extra = listExtra_;
  return S_OK;
}

HRESULT ItemObj::GetServerId(ULONG* id) {
  if (!id) return E_POINTER;
  *id = model_.Info().id;
  return S_OK;
}

HRESULT ItemObj::GetServerMapId(ULONG* mapId) {
  if (!mapId) return E_POINTER;
  *mapId = model_.Info().id;
  return S_OK;
}

HRESULT ItemObj::GetServerObject(IServerObject** server) {
  if (!server) return E_POINTER;
  *server = NewServerObject();
  return *server ? S_OK : E_FAIL;
}

HRESULT ItemObj::BindToServerObject(IUnknown* server) {
  if (!server) return E_POINTER;
  boundServer_ = Ref<IUnknown>::AddRefOf(server);
  return S_OK;
}

HRESULT ItemObj::LoadFromBinaryId(const BYTE* id, ULONG size) {
  // Ours: u32 byte count (44), u16 class code, u16 reserved, u32 object id, zeros to 44 bytes.
  if (!id) return E_POINTER;
  uint32_t stated = 0;
  // The stated byte count is read only after the real size has proved to be 44, so a short buffer
  // is not read past its end. Both numbers must match.
  if (size == kBinaryIdSize) std::memcpy(&stated, id, sizeof stated);
  if (size != kBinaryIdSize || stated != kBinaryIdSize) return E_INVALIDARG;
  uint16_t classCode = 0;
  uint32_t objectId = 0;
  // Copied byte by byte because the caller's buffer need not be aligned for wider reads.
  std::memcpy(&classCode, id + kBinaryIdClassOffset, sizeof classCode);
  std::memcpy(&objectId, id + kBinaryIdObjectOffset, sizeof objectId);
  // An id of 0 or a class the model cannot name is refused before the current item is touched.
  if (objectId == 0 || model_.ClassNameOf(classCode).empty()) return E_INVALIDARG;
  item_ = model::ServerItem();
  item_.id = objectId;
  item_.classCode = classCode;
  fetched_ = false;
  return S_OK;
}

// Answers only the bits that were asked for, and the request bit itself is never part of the
// answer. A caller who asks for the attachment bit alone learns nothing about the folder bit, even
// when that one applies.
HRESULT ItemObj::GetStatusBits(VARIANT request, ULONG* bits) {
  if (!bits) return E_POINTER;
  LONG asked = 0;
  if (!VariantToLong(request, asked)) return E_INVALIDARG;
  RecordRequest("GetStatusBits", static_cast<ULONG>(asked));
  ULONG state = 0;
  if (item_.id && !model_.SubItems(item_.id).empty()) state |= vnclient::kStatusHasAttachments;
  // The bit needs a stored boolean "isFolder" that is false; a missing property or one of another
  // kind leaves it off.
  if (auto it = item_.properties.find("isFolder"); it != item_.properties.end() && it->second.number == 0 &&
                                                   it->second.kind == model::ValueKind::kBool)
    state |= vnclient::kStatusNotFolderLike;
  *bits = state & static_cast<ULONG>(asked) & ~vnclient::kStatusBitsRequest;
  return S_OK;
}

HRESULT ItemObj::GetAccessRights(ULONG* rights) {
  if (!rights) return E_POINTER;
  *rights = static_cast<ULONG>(listExtra_);
  return S_OK;
}

// --- request settings ---

HRESULT ItemObj::GetFetchFlags(ULONG* flags) {
  if (!flags) return E_POINTER;
  *flags = fetchFlags_;
  return S_OK;
}

HRESULT ItemObj::SetFetchFlags(ULONG flags) {
  fetchFlags_ = flags;
  return S_OK;
}

HRESULT ItemObj::SetOptions(ULONG options) {
  // The set bit adds the given bits, the clear bit takes them away, and with neither the whole
  // option word is replaced. When both are present, set wins.
  const ULONG bits = options & vnclient::kOptionsValueMask;
  if (options & vnclient::kOptionsSet) options_ |= bits;
  else if (options & vnclient::kOptionsClear) options_ &= ~bits;
  else options_ = bits;
  return S_OK;
}

HRESULT ItemObj::GetOptions(VARIANT mask, ULONG* bits) {
  if (!bits) return E_POINTER;
  // All bits are wanted unless the caller passes a mask; -1 becomes a mask of all ones.
  LONG wanted = -1;
  if (V_VT(&mask) != VT_EMPTY && !VariantToLong(mask, wanted)) return E_INVALIDARG;
  *bits = options_ & static_cast<ULONG>(wanted) & vnclient::kOptionsValueMask;
  return S_OK;
}

HRESULT ItemObj::SetOptionsMasked(ULONG value, ULONG mask) {
  // The set and clear bits of the value say what to do with the masked bits, as in SetOptions.
  const ULONG bits = value & mask & vnclient::kOptionsValueMask;
  if (value & vnclient::kOptionsSet) options_ |= bits;
  else if (value & vnclient::kOptionsClear) options_ &= ~bits;
  else options_ = (options_ & ~(mask & vnclient::kOptionsValueMask)) | bits;
  return S_OK;
}

HRESULT ItemObj::GetPropertyMask(ULONG* mask) { return mask ? (*mask = propertyMask_, S_OK) : E_POINTER; }
HRESULT ItemObj::SetPropertyMask(ULONG mask) { return propertyMask_ = mask, S_OK; }
HRESULT ItemObj::GetPropertyMask2(ULONG* mask) { return mask ? (*mask = propertyMask2_, S_OK) : E_POINTER; }
HRESULT ItemObj::SetPropertyMask2(ULONG mask) { return propertyMask2_ = mask, S_OK; }

HRESULT ItemObj::GetSkipMasks(ULONG* first, ULONG* second) {
  if (!first || !second) return E_POINTER;
  *first = skipMask_;
  *second = skipMask2_;
  return S_OK;
}

HRESULT ItemObj::SetSkipMasks(ULONG first, ULONG second) {
  skipMask_ = first;
  skipMask2_ = second;
  return S_OK;
}

HRESULT ItemObj::AddFetchProperty(BSTR name) {
  // Names add up over calls, duplicates included, and show in the recorded requests.
  fetchNames_.push_back(Utf8(name));
  return S_OK;
}

HRESULT ItemObj::SetRequestParameter(BSTR name, VARIANT value) {
  std::string text;
  LONG number = 0;
  // Parameters are kept as text, a number in decimal form; a second value under the same name
  // replaces the first.
  if (VariantToText(value, text)) requestParameters_[Utf8(name)] = text;
  else if (VariantToLong(value, number)) requestParameters_[Utf8(name)] = std::to_string(number);
  else return E_INVALIDARG;
  return S_OK;
}

HRESULT ItemObj::GetQueryOptions(LONG* scope, BSTR* classFilter) {
  if (!scope) return E_POINTER;
  *scope = queryScope_;
  return ReturnText(classFilter_, classFilter);
}

HRESULT ItemObj::SetQueryOptions(LONG scope, BSTR classFilter) {
  queryScope_ = scope;
  classFilter_ = Utf8(classFilter);
  return S_OK;
}

HRESULT ItemObj::SetProgress(IUnknown* progress) {
  progress_ = Ref<IUnknown>::AddRefOf(progress);
  return S_OK;
}

HRESULT ItemObj::GetErrorObject(IUnknown** collector) {
  if (!collector) return E_POINTER;
  *collector = errors_.get();
  if (*collector) (*collector)->AddRef();
  return *collector ? S_OK : S_FALSE;
}

HRESULT ItemObj::SetErrorObject(IUnknown* collector) {
  errors_ = Ref<IUnknown>::AddRefOf(collector);
  return S_OK;
}

HRESULT ItemObj::GetFlagWord(ULONG* flags) { return flags ? (*flags = flagWord_, S_OK) : E_POINTER; }
HRESULT ItemObj::SetFlagWord(ULONG flags) { return flagWord_ = flags, S_OK; }
HRESULT ItemObj::GetHttpStatus(LONG* httpStatus) { return httpStatus ? (*httpStatus = httpStatus_, S_OK) : E_POINTER; }

// --- server operations ---

HRESULT ItemObj::FetchNow(LONG* status, Operation operation, const char* what) {
  if (!status) return E_POINTER;
  HRESULT answer = S_OK;
  // A planned outcome ends the fetch before the item is changed, as do the tests that follow, so a
  // failed fetch leaves local edits in place.
  if (Planned(operation, status, answer, what)) return answer;
  if (!item_.id) return Answer({kStatusHttpFailure, kHttpNotFound, 0}, status, what);
  auto stored = model_.Get(item_.id);
  // An id that now belongs to an item of another class counts as not found, since the handle this
  // object stands for no longer exists.
  if (!stored || stored->classCode != item_.classCode) return Answer({kStatusHttpFailure, kHttpNotFound, 0}, status, what);
  if (!(model_.RightsOf(model_.Info().currentUser, item_.id) & model::kRightRead))
    return Answer({kStatusHttpFailure, 403, 0}, status, what);
  // The stored state replaces the copy as a whole, so unsaved texts, properties and content are
  // lost. Sub-items still waiting to be stored are kept.
  item_ = std::move(*stored);
  fetched_ = true;
  contentChanged_ = false;
  pendingContent_.reset();
  return Answer({}, status, what);
}

HRESULT ItemObj::Fetch(LONG* status) { return FetchNow(status, Operation::kFetch, "Fetch"); }
HRESULT ItemObj::FetchProperties(LONG* status) { return FetchNow(status, Operation::kFetch, "FetchProperties"); }
HRESULT ItemObj::FetchFromServer(ULONG, ULONG, LONG* status) { return FetchNow(status, Operation::kFetch, "Fetch"); }
HRESULT ItemObj::FetchChildren(ULONG flags, LONG* status) {
  // Recorded before the fetch, so the request shows even when it fails.
  RecordRequest("FetchChildren", flags);
  return FetchNow(status, Operation::kFetchChildren, "FetchChildren");
}

void ItemObj::RecordRequest(const char* call, ULONG flags) const {
  // Takes a snapshot of all request settings together with the call's own flags, so later changes
  // to the object do not alter the record.
  sim::ItemRequest request;
  request.call = call;
  request.handle = HandleText();
  request.flags = flags;
  request.fetchFlags = fetchFlags_;
  request.options = options_;
  request.skipMask = skipMask_;
  request.skipMask2 = skipMask2_;
  request.scope = queryScope_;
  request.classFilter = classFilter_;
  request.fetchProperties = fetchNames_;
  request.parameters = requestParameters_;
  RecordItemRequest(std::move(request));
}

HRESULT ItemObj::FetchContent(ULONG mode, LONG* status) {
  if (!status) return E_POINTER;
  // The target path must have been set with SetContentFile before the content is asked for.
  if (contentFile_.empty()) return E_INVALIDARG;
  RecordRequest("FetchContent", mode);
  HRESULT answer = S_OK;
  // This test is for the content operation; FetchNow below makes its own for the plain fetch, so a
  // failure planned for either one stops the download.
  if (Planned(Operation::kFetchContent, status, answer, "FetchContent")) return answer;
  // Every mode brings the server's content into the local file: one opened for writing is
  // edited from there, and its upload is a separate request.
  if ((mode & vnclient::kContentNotOwnServerObject) && !item_.id) return FetchStoredSubItemContent(status);
  const HRESULT fetched = FetchNow(status, Operation::kFetch, "FetchContent");
  // Compared with S_OK, not tested with FAILED: a refused fetch is S_FALSE, and going on would
  // overwrite the local file with old or empty content.
  if (fetched != S_OK) return fetched;
  if (!WriteLocalFile(contentFile_, item_.content ? *item_.content : std::string())) return E_FAIL;
  return S_OK;
}

HRESULT ItemObj::FetchStoredSubItemContent(LONG* status) {
  // An attachment without a server object of its own is stored with the item it belongs to,
  // under its file name (its display name when it has none).
  const std::string& wanted = item_.fileName.empty() ? item_.name : item_.fileName;
  // Looks through the owner's stored sub-items for one whose file name or display name equals the
  // wanted text and writes the first match. With no name to look for nothing matches, and the
  // answer is not found.
  for (uint32_t id : model_.SubItems(item_.subItemOf)) {
    auto sub = model_.Get(id);
    if (!sub || wanted.empty() || (sub->fileName != wanted && sub->name != wanted)) continue;
    if (!WriteLocalFile(contentFile_, sub->content ? *sub->content : std::string())) return E_FAIL;
    return Answer({}, status, "FetchContent");
  }
  return Answer({kStatusHttpFailure, kHttpNotFound, 0}, status, "FetchContent");
}

HRESULT ItemObj::Download(LONG, LONG* status) { return FetchContent(vnclient::kContentRead, status); }

uint32_t ItemObj::ResolveParent() const {
  // A parent handle that does not lead to an item is passed over in favour of the container
  // recorded in the item.
  if (!parentHandle_.empty())
    if (auto parent = model_.GetByHandle(parentHandle_)) return parent->id;
  return item_.HomeContainer();
}

model::OpResult ItemObj::StorePendingSubItems() {
  // The item is stored only with all of its sub-items: the first that cannot be stored fails
  // the store, and it and those after it wait for the next one.
  size_t stored = 0;
  model::OpResult result;
  for (; stored < pendingSubItems_.size(); ++stored) {
    auto* child = static_cast<ItemObj*>(pendingSubItems_[stored].get());
    // Set again here because a sub-item made before the first store was given the owner id 0.
    child->item_.subItemOf = item_.id;
    LONG status = 0;
    // The child goes through the full Store with content, so it reads its own local file and
    // stores its own pending sub-items in turn.
    const HRESULT hr = child->Store(&status, true, Operation::kCreate, "Create");
    if (hr != S_OK || status != 0) {
      // A child may fail with an HRESULT before it sets a status; such a failure is given the
      // aborted status, as 0 would read as success.
      result = {status != 0 ? status : kStatusAborted, child->httpStatus_, 0};
      break;
    }
  }
  // Only those that were stored leave the list: if the third of four fails, two are removed and
  // two are tried again at the next store.
  pendingSubItems_.erase(pendingSubItems_.begin(), pendingSubItems_.begin() + static_cast<ptrdiff_t>(stored));
  return result;
}

HRESULT ItemObj::Store(LONG* status, bool withContent, Operation operation, const char* what) {
  if (!status) return E_POINTER;
  HRESULT answer = S_OK;
  if (Planned(operation, status, answer, what)) return answer;
  // Content set through SetContent goes before the local file; the file is read only when no
  // changed content is waiting.
  if (withContent && !contentChanged_ && !contentFile_.empty()) {
    std::string bytes;
    if (!ReadLocalFile(contentFile_, bytes)) return E_FAIL;
    pendingContent_ = std::make_shared<const std::string>(std::move(bytes));
    // The mark stays until a store succeeds, so a failed upload is sent again by the next one
    // without reading the file again.
    contentChanged_ = true;
  }
  // An item whose class was never set is stored as a mail message.
  if (item_.classCode == 0) item_.classCode = model::kClassMailMessage;
  // The server keeps which sub-items are pictures of their parent.
  if (item_.subItemOf && (options_ & vnclient::kOptionPictureChild))
    item_.properties[kPictureChildProperty] = model::PropertyValue::Bool(true);
  model::OpResult result;
  // The record names what the server did: a store of an item it has already is an update
  // (with content: a new version), whichever call asked for it.
  const bool existing = item_.id != 0;
  // An id tells an item the server has from a new one. A new item is created from a draft that
  // carries the changed content; an existing one gets its fields first and then, as a second step,
  // the new content.
  if (!existing) {
    model::ServerItem draft = item_;
    if (contentChanged_) draft.content = pendingContent_;
    // A sub-item belongs to its owner and not to a container, hence the 0.
    result = model_.Create(draft, item_.subItemOf ? 0 : ResolveParent());
    // The id is needed at once: the record, the pending sub-items and the read back below all use
    // it.
    if (result.ok()) item_.id = result.id;
  } else {
    result = model_.Update(item_);
    if (result.ok() && contentChanged_)
      result = model_.SetContent(item_.id, pendingContent_, item_.contentType, item_.fileName, true, item_.versionComment);
  }
  // Built before the change mark is cleared and before the item is read back, so that it shows
  // what was sent and not what the server made of it. The call name combines both facts, for
  // example "CreateWithContent".
  sim::StoreRecord record = StoreRecordOf(std::string(existing ? "Update" : "Create") + (withContent ? "WithContent" : ""));
  if (!item_.subItemOf) record.parentHandle = model_.HandleOf(ResolveParent());
  if (result.ok()) {
    contentChanged_ = false;
    // The result of the sub-items takes the place of the item's own. If one fails the whole call
    // reports failure although the item itself is stored; as it now has an id, a second try is an
    // update.
    result = StorePendingSubItems();
    // Read back also after a sub-item has failed, so the copy matches what the server now holds.
    if (auto stored = model_.Get(item_.id)) item_ = std::move(*stored);
    fetched_ = true;
  }
  record.handle = item_.id ? model_.HandleOf(item_.id) : std::string();
  record.succeeded = result.ok();
  RecordStore(std::move(record));
  return Answer(result, status, what);
}

// Describes the item as it stands, so the caller decides by the moment of the call what is
// recorded. Handle, parent, target and success are for the caller to fill in.
sim::StoreRecord ItemObj::StoreRecordOf(std::string call) const {
  sim::StoreRecord record;
  record.call = std::move(call);
  record.classCode = item_.classCode;
  record.title = item_.name;
  record.fileName = item_.fileName;
  record.contentType = item_.contentType;
  record.body = item_.body;
  // Follows the change mark, which Store clears on success; a record built later would say that no
  // content was sent.
  record.contentSent = contentChanged_;
  if (contentChanged_ && pendingContent_) record.content = *pendingContent_;
  for (const auto& [name, value] : item_.properties) {
    if (value.kind == model::ValueKind::kTextList) {
      // Text lists are recorded apart from the single values, so each element stays separate.
      record.lists[name] = value.list;
      continue;
    }
    record.properties[name] = value.kind == model::ValueKind::kText || value.kind == model::ValueKind::kBinary
                                  ? value.text
                                  : std::to_string(value.number);
  }
  return record;
}

HRESULT ItemObj::Create(LONG* status) { return Store(status, false, Operation::kCreate, "Create"); }
HRESULT ItemObj::CreateWithContent(LONG* status) { return Store(status, true, Operation::kCreate, "Create"); }
HRESULT ItemObj::Update(LONG* status) { return Store(status, false, Operation::kUpdate, "Update"); }

HRESULT ItemObj::CopyInto(IItemObj* target, LONG* status) {
  if (!target || !status) return E_POINTER;
  HRESULT answer = S_OK;
  if (Planned(Operation::kCopy, status, answer, "CopyInto")) return answer;
  ULONG targetId = 0;
  // Asked through the interface for its id; a target that does not set one leaves 0.
  target->GetObjectId(&targetId);
  const model::OpResult result = model_.CopyInto(item_.id, targetId);
  sim::StoreRecord record = StoreRecordOf("CopyInto");
  record.handle = model_.HandleOf(item_.id);
  record.targetHandle = model_.HandleOf(targetId);
  record.succeeded = result.ok();
  RecordStore(std::move(record));
  return Answer(result, status, "CopyInto");
}

HRESULT ItemObj::MoveInto(IItemObj* target, LONG* status) {
  if (!target || !status) return E_POINTER;
  HRESULT answer = S_OK;
  if (Planned(Operation::kMove, status, answer, "MoveInto")) return answer;
  ULONG targetId = 0;
  target->GetObjectId(&targetId);
  // The source is the container ResolveParent finds, so a parent handle set earlier decides which
  // placement is moved.
  const auto result = model_.MoveInto(item_.id, ResolveParent(), targetId);
  if (result.ok()) {
    // The handle must follow the move, since ResolveParent prefers it and would otherwise still
    // name the old container.
    parentHandle_ = model_.HandleOf(targetId);
    if (auto stored = model_.Get(item_.id)) item_ = std::move(*stored);
  }
  return Answer(result, status, "MoveInto");
}

HRESULT ItemObj::Delete(ULONG step, LONG* status) {
  if (!status) return E_POINTER;
  HRESULT answer = S_OK;
  // Any step other than prepare counts as the commit, both here and below.
  const Operation thisStep = step == vnclient::kDeletePrepare ? Operation::kDeletePrepare : Operation::kDeleteCommit;
  if (Planned(Operation::kDelete, status, answer, "Delete", thisStep)) return answer;
  // The first step only checks and changes nothing: a missing item gives 404, a missing delete
  // right 403. The removal itself happens in the second call.
  if (step == vnclient::kDeletePrepare) {
    const bool exists = item_.id && model_.Get(item_.id);
    if (!exists) return Answer({kStatusHttpFailure, kHttpNotFound, 0}, status, "Delete");
    const bool allowed = model_.RightsOf(model_.Info().currentUser, item_.id) & model::kRightDelete;
    return Answer(allowed ? model::OpResult{} : model::OpResult{kStatusHttpFailure, 403, 0}, status, "Delete");
  }
  return Answer(model_.Remove(item_.id), status, "Delete");
}

HRESULT ItemObj::SetLock(LONG lock, LONG* status) {
  if (!status) return E_POINTER;
  HRESULT answer = S_OK;
  if (Planned(Operation::kLock, status, answer, "SetLock")) return answer;
  const auto result = model_.Lock(item_.id, lock != 0);
  if (result.ok())
    if (auto stored = model_.Get(item_.id)) item_.lockOwner = stored->lockOwner;
  return Answer(result, status, "SetLock");
}

HRESULT ItemObj::RunCommand(BSTR command, VARIANT, LONG* status) {
  const std::string name = Utf8(command);
  // Both names lead to SetLock, with 1 for "lock" and 0 for "unlock"; any other command is
  // answered as not implemented.
  if (name == "lock" || name == "unlock") return SetLock(name == "lock", status);
  return Answer({kStatusNotImplemented, 0, 0}, status, "RunCommand");
}

HRESULT ItemObj::CheckBeforeStore(LONG* refuse) {
  if (!refuse) return E_POINTER;
  *refuse = 0;
  // The refusal is passed as a number while the call itself succeeds, so the caller has to look at
  // it; 0 means that the store may go ahead.
  if (auto failure = ClientRuntime::Get().Failures().Apply(model::Operation::kCheckBeforeStore))
    *refuse = static_cast<LONG>(failure->status);
  return S_OK;
}

HRESULT ItemObj::CopyCheckinSettings(IItemObj* target, ULONG) {
  if (!target) return E_POINTER;
  target->SetFetchFlags(fetchFlags_);
  // The mask covers every value bit, so options that are off here are offered to the target as
  // well as those that are on.
  return target->SetOptionsMasked(options_, vnclient::kOptionsValueMask);
}

// --- texts ---

HRESULT ItemObj::SetText(std::string& field, BSTR text) {
  field = Utf8(text);
  return S_OK;
}

HRESULT ItemObj::GetDisplayName(BSTR* name) { return ReturnText(item_.name, name); }
HRESULT ItemObj::SetDisplayName(BSTR name) { return SetText(item_.name, name); }
HRESULT ItemObj::GetSummary(BSTR* summary) { return ReturnText(item_.summary, summary); }
HRESULT ItemObj::SetSummary(BSTR summary) { return SetText(item_.summary, summary); }
HRESULT ItemObj::GetDescription(BSTR* description) { return ReturnText(item_.description, description); }
HRESULT ItemObj::GetComment(BSTR* comment) { return ReturnText(item_.versionComment, comment); }
HRESULT ItemObj::GetContentType(BSTR* mimeType) { return ReturnText(item_.contentType, mimeType); }
HRESULT ItemObj::SetContentType(BSTR mimeType) { return SetText(item_.contentType, mimeType); }
HRESULT ItemObj::SetBodyText(BSTR text) {
  // A mail keeps its body as its body; the server keeps the body of any other item as its
  // description, which is what it answers for the item's text from then on.
  if (item_.classCode != model::kClassNone && item_.classCode != model::kClassMailMessage)
    SetText(item_.description, text);
  return SetText(item_.body, text);
}

HRESULT ItemObj::SetBodyContentType(BSTR mimeType) {
  item_.properties["contentType"] = model::PropertyValue::Text(Utf8(mimeType));
  return S_OK;
}

HRESULT ItemObj::GetContentFile(BSTR* path) {
  if (!path) return E_POINTER;
  if (!contentFile_.empty()) {
    *path = SysAllocStringLen(contentFile_.data(), static_cast<UINT>(contentFile_.size()));
    return *path ? S_OK : E_OUTOFMEMORY;
  }
  return ReturnText(item_.fileName, path);
}

HRESULT ItemObj::SetContentFile(BSTR path) {
  // A null path clears the setting, after which FetchContent is refused and Store no longer looks
  // for a file.
  contentFile_ = path ? std::u16string(path, SysStringLen(path)) : std::u16string();
  return S_OK;
}

HRESULT ItemObj::GetFileName(BSTR* name) { return ReturnText(item_.fileName, name); }
HRESULT ItemObj::SetFileName(BSTR name) { return SetText(item_.fileName, name); }

HRESULT ItemObj::GetUrl(BSTR* url) {
  if (!item_.url.empty()) return ReturnText(item_.url, url);
  // The server addresses an item by a verb and its handle: documents are fetched ("Get"),
  // everything else is viewed ("View").
  constexpr LONG kDocumentBaseCode = 3;
  LONG baseCode = 0;
  // Asking for the base class makes a custom kind of document count as a document once the custom
  // classes are registered.
  GetBaseClassCode(&baseCode);
  const char* verb = baseCode == kDocumentBaseCode ? "Get/" : "View/";
  return ReturnText(model_.Info().url + verb + HandleText(), url);
}

HRESULT ItemObj::GetOwner(BSTR* owner) { return ReturnText(UserText(item_.owner), owner); }
HRESULT ItemObj::GetLastModifier(BSTR* modifier) {
  // An item without a recorded modifier names its owner instead.
  return ReturnText(UserText(item_.modifier ? item_.modifier : item_.owner), modifier);
}

// --- values ---

HRESULT ItemObj::GetCreationDate(DATE* date) { return date ? (*date = model::ToOleDate(item_.created), S_OK) : E_POINTER; }
HRESULT ItemObj::SetCreationDate(DATE date) { return item_.created = model::FromOleDate(date), S_OK; }
HRESULT ItemObj::GetModificationDate(DATE* date) {
  return date ? (*date = model::ToOleDate(item_.modified), S_OK) : E_POINTER;
}
HRESULT ItemObj::SetModificationDate(DATE date) { return item_.modified = model::FromOleDate(date), S_OK; }
HRESULT ItemObj::GetExpiryDate(DATE* date) { return date ? (*date = model::ToOleDate(item_.expires), S_OK) : E_POINTER; }
HRESULT ItemObj::SetExpiryDate(DATE date) { return item_.expires = model::FromOleDate(date), S_OK; }

HRESULT ItemObj::GetSize(LONG* size) {
  if (!size) return E_POINTER;
  // New content that waits to be stored is counted first. Otherwise -1 says that the size is
  // unknown because the item has not been fetched, which differs from a fetched item with no
  // content, whose size is 0.
  if (contentChanged_ && pendingContent_) *size = static_cast<LONG>(pendingContent_->size());
  else *size = fetched_ ? static_cast<LONG>(item_.ContentSize()) : -1;
  return S_OK;
}

HRESULT ItemObj::SetSize(LONG) { return S_OK; }  // the size follows the content

HRESULT ItemObj::SetContent(VARIANT content) {
  if (V_VT(&content) != VT_UNKNOWN || !content.punkVal) return E_INVALIDARG;
  Ref<IStream> stream;
  if (FAILED(content.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.put())))) return E_NOINTERFACE;
  std::string bytes;
  char buffer[64 * 1024];
  // Reads from where the stream stands until a read gives no more bytes. Content set before is
  // replaced only at the end, so a failed read leaves it in force.
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    if (bytes.size() + got > kMaxStreamContent) return E_OUTOFMEMORY;
    bytes.append(buffer, got);
  }
  pendingContent_ = std::make_shared<const std::string>(std::move(bytes));
  // Nothing is sent yet: the bytes wait for the next Store, even one asked for without content,
  // and a fetch drops them.
  contentChanged_ = true;
  return S_OK;
}

HRESULT ItemObj::GetContentObject(IUnknown** content) {
  if (!content) return E_POINTER;
  // New content that waits to be stored is shown in place of the stored one, and an item with
  // neither gives an empty stream.
  const model::Bytes bytes = contentChanged_ ? pendingContent_ : item_.content;
  *content = NewByteStream(bytes ? bytes : std::make_shared<const std::string>());
  return S_OK;
}

HRESULT ItemObj::GetProperty(BSTR name, LONG kind, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  if (item_.id) {
    // Only failing codes planned for this item and name end the read; any other answer lets it go
    // on.
    if (const HRESULT planned = TakePropertyReadFailure(item_.id, Utf8(name)); FAILED(planned)) return planned;
  }
  const auto found = NamedValue(model_, item_, Utf8(name));
  // A missing property is S_FALSE with an empty VARIANT, not an error.
  if (!found) return S_FALSE;
  return ToVariant(*found, kind, value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT ItemObj::SetProperty(BSTR name, LONG kind, VARIANT value) {
  const std::string key = Utf8(name);
  if (key.empty()) return E_INVALIDARG;
  // An empty VARIANT removes the property, and removing one that does not exist succeeds too.
  if (V_VT(&value) == VT_EMPTY) {
    item_.properties.erase(key);
    return S_OK;
  }
  model::PropertyValue converted;
  if (!FromVariant(value, kind, converted)) return DISP_E_TYPEMISMATCH;
  // The item's own texts under their server names are the texts, as a PROPFIND reads them.
  if (std::string* text = OwnText(item_, key); text && converted.kind == model::ValueKind::kText) {
    *text = std::move(converted.text);
    return S_OK;
  }
  // Any other name, and a value under one of the four text names that is not text, is kept as a
  // plain property.
  item_.properties[key] = std::move(converted);
  return S_OK;
}

HRESULT ItemObj::GetCustomProperty(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  auto it = item_.customProperties.find(Utf8(name));
  if (it == item_.customProperties.end()) return E_FAIL;
  // The caller names no kind here, so it follows the stored value: numbers, booleans and dates
  // keep their type, and all else is given as text.
  const LONG kind = it->second.kind == model::ValueKind::kInt    ? vnclient::kKindInt
                    : it->second.kind == model::ValueKind::kBool ? vnclient::kKindBool
                    : it->second.kind == model::ValueKind::kDate ? vnclient::kKindDate
                                                                 : vnclient::kKindString;
  return ToVariant(it->second, kind, value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT ItemObj::SetCustomProperty(BSTR name, VARIANT value) {
  model::PropertyValue converted;
  if (!FromVariant(value, vnclient::kKindString, converted)) return DISP_E_TYPEMISMATCH;
  item_.customProperties[Utf8(name)] = std::move(converted);
  return S_OK;
}

HRESULT ItemObj::GetNamedAttribute(BSTR name, BSTR nameSpace, VARIANT type, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  // Name space and name joined by a colon make the key; SetNamedAttribute must build it in the
  // same way.
  auto it = item_.attributes.find(Utf8(nameSpace) + ":" + Utf8(name));
  if (it == item_.attributes.end()) return S_FALSE;
  LONG kind = vnclient::kKindString;
  VariantToLong(type, kind);
  return ToVariant(it->second, kind, value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT ItemObj::SetNamedAttribute(BSTR name, BSTR nameSpace, VARIANT value) {
  model::PropertyValue converted;
  if (!FromVariant(value, vnclient::kKindString, converted)) return DISP_E_TYPEMISMATCH;
  item_.attributes[Utf8(nameSpace) + ":" + Utf8(name)] = std::move(converted);
  return S_OK;
}

HRESULT ItemObj::GetPropRecord(VARIANT* record) {
  if (!record) return E_POINTER;
  VariantInit(record);
  const std::vector<uint8_t> bytes = SerializeRecord(RecordOfItem(model_, item_));
  // The block from the last call is freed here, so a pointer a caller got earlier ends with the
  // next call.
  FreeRecordBlock();
  recordBlock_ = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes.size()));
  if (!recordBlock_) return E_OUTOFMEMORY;
  std::memcpy(recordBlock_, bytes.data(), bytes.size());
  // The VARIANT only points to the block, which stays with this object: VariantClear does not free
  // it, and it lives until the next call or the end of the item.
  V_VT(record) = VT_UI1 | VT_BYREF;
  record->pbVal = recordBlock_;
  return S_OK;
}

HRESULT ItemObj::SetPropRecord(VARIANT record, LONG* result) {
  if (!result) return E_POINTER;
  const BYTE* block = nullptr;
  size_t available = 0;
  SAFEARRAY* array = nullptr;
  if (V_VT(&record) == (VT_UI1 | VT_BYREF) && record.pbVal) {
    block = record.pbVal;
    // Records travel in global memory blocks, which know their size; a pointer of any other
    // origin has no size that could be checked and is refused.
    available = GlobalSize(const_cast<BYTE*>(block));
    if (available == 0) return *result = -1, E_INVALIDARG;
  } else if (V_VT(&record) == (VT_ARRAY | VT_UI1) && record.parray) {
    array = record.parray;
    LONG upper = -1;
    void* data = nullptr;
    if (FAILED(SafeArrayGetUBound(array, 1, &upper)) || FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
    block = static_cast<const BYTE*>(data);
    // The bound is the last index, so an empty array with bound -1 gives size 0.
    available = static_cast<size_t>(upper + 1);
  } else {
    return E_INVALIDARG;
  }
  ItemRecord parsed;
  const bool ok = ParseRecord(block, available, parsed);
  // Released before the result is looked at, so the array is unlocked on both paths; the block
  // must not be read after this.
  if (array) SafeArrayUnaccessData(array);
  if (!ok) return *result = -1, E_INVALIDARG;
  uint32_t objectId = 0;
  uint16_t classCode = 0;
  // The object id is read at byte 32 of the header and the class code at byte 6, copied because
  // these places need not be aligned.
  std::memcpy(&objectId, parsed.header + 32, sizeof objectId);
  std::memcpy(&classCode, parsed.header + 6, sizeof classCode);
  // A record with id 0, or with this item's own id, is applied to the present copy. Any other id
  // first switches the object to that item, from the model when it is there and otherwise as an
  // unfetched item with only the id.
  if (objectId && objectId != item_.id) {
    if (auto stored = model_.Get(objectId)) {
      item_ = std::move(*stored);
      fetched_ = true;
    } else {
      item_ = model::ServerItem();
      item_.id = objectId;
      fetched_ = false;
    }
    if (classCode) item_.classCode = classCode;
  }
  // Applied last, so that the values of the record lie over those of the stored item.
  ApplyRecord(parsed, item_);
  *result = 0;
  return S_OK;
}

IItemCollection* ItemObj::Collect(const std::vector<uint32_t>& ids) {
  auto* collection = new ItemCollection();
  for (uint32_t id : ids)
    if (IItemObj* member = ForObject(id)) collection->Append(member);
  return collection;
}

HRESULT ItemObj::GetPropertyEnumerator(IItemCollection** properties) {
  if (!properties) return E_POINTER;
  const HRESULT hr = GetNamedEntries(vnclient::kKindNamedEntries, properties);
  if (FAILED(hr)) return hr;
  // The cast holds because GetNamedEntries makes its list as an ItemCollection.
  auto* collection = static_cast<ItemCollection*>(*properties);
  // The named properties the server keeps for the client, then the class's attributes; the
  // second test holds for those the user gave a value.
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  collection->Reset(&atEnd);
  // Marks the entries present so far. The custom properties are added only after this pass, as it
  // would otherwise mark them as kept for the client too.
  while (atEnd == VARIANT_FALSE) {
    IItemObj* entry = nullptr;
    if (collection->Next(&atEnd, &entry) != S_OK || !entry) break;
    entry->SetFlagWord(vnclient::kPropertyEntryClientKept);
    entry->Release();
  }
  // The marking pass has moved the cursor to the end, and the caller expects to start at the first
  // entry.
  collection->Reset(&atEnd);
  for (const auto& [name, value] : item_.customProperties) {
    model::ServerItem entry;
    entry.classCode = model::kClassObject;
    entry.name = name;
    // Only an empty text counts as not given; a number 0 or a false is a value.
    const bool given = value.kind != model::ValueKind::kText || !value.text.empty();
    IItemObj* made = New(entry);
    made->SetFlagWord(given ? vnclient::kPropertyEntryUserValue : 0);
    collection->Append(made);
  }
  return S_OK;
}

HRESULT ItemObj::GetNumberValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  V_VT(value) = VT_I4;
  value->lVal = numberValue_;
  return S_OK;
}

HRESULT ItemObj::SetNumberValue(VARIANT value) { return VariantToLong(value, numberValue_) ? S_OK : E_INVALIDARG; }
HRESULT ItemObj::GetInline(VARIANT_BOOL* isInline) {
  return isInline ? (*isInline = inline_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
}
HRESULT ItemObj::SetInline(VARIANT_BOOL isInline) { return inline_ = isInline != VARIANT_FALSE, S_OK; }
HRESULT ItemObj::GetIconKind(LONG variant, LONG* kind) {
  if (!kind) return E_POINTER;
  *kind = vnclient::kIconNone;
  if (variant != vnclient::kIconVariantPlain && variant != vnclient::kIconVariantMapped) return E_INVALIDARG;
  *kind = IconKindOfClass(model_.Classes().BaseOf(item_.classCode));
  return S_OK;
}

HRESULT ItemObj::GetIconPicture(VARIANT variant, LONG form, IUnknown** picture) {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  LONG asked = 0;
  if (!VariantToLong(variant, asked)) return E_INVALIDARG;
  LONG kind = vnclient::kIconNone;
  // Also refuses an unknown variant, so only the form is left for NewIconPicture to check.
  const HRESULT hr = GetIconKind(asked, &kind);
  if (FAILED(hr)) return hr;
  return NewIconPicture(kind, asked, form, picture);  // S_FALSE: the class has no icon
}

// --- locks ---

HRESULT ItemObj::GetLockState(LONG* locked) { return locked ? (*locked = item_.lockOwner != 0, S_OK) : E_POINTER; }

HRESULT ItemObj::GetLockOwner(BSTR* owner) {
  // A text set by the caller covers the real lock owner until it is set to an empty one;
  // GetLockState does not take it into account.
  if (!lockOwnerText_.empty()) return ReturnText(lockOwnerText_, owner);
  return ReturnText(item_.lockOwner ? UserText(item_.lockOwner) : std::string(), owner);
}

HRESULT ItemObj::SetLockOwner(BSTR owner) { return SetText(lockOwnerText_, owner); }
HRESULT ItemObj::CheckCreation(LONG kind, LONG first, LONG second, LONG third, LONG fourth, LONG* answer) {
  if (!answer) return E_POINTER;
  *answer = CreationCheckAnswer({kind, first, second, third, fourth});
  return S_OK;
}

HRESULT ItemObj::GetLockOwnerUserNumber(ULONG* userNumber) {
  return userNumber ? (*userNumber = item_.lockOwner, S_OK) : E_POINTER;
}

// --- structure ---

HRESULT ItemObj::GetChildren(ULONG flags, IItemCollection** children) {
  if (!children) return E_POINTER;
  *children = nullptr;
  RecordRequest("GetChildren", flags);
  // The flags are tested in a fixed order and the first match decides: attachments, access list,
  // containers, contents. With none of them the versions are returned.
  if (flags & vnclient::kChildrenAttachments) {
    // The list may outlive the caller's reference to this item: it keeps one of its own.
    Ref<IItemObj> self = Ref<IItemObj>::AddRefOf(this);
    // AddNew on the list reaches NewSubItem, and Add reaches the second function, so both ways put
    // the child among those stored with the item. The item keeps no reference to the list, so the
    // two do not hold each other alive.
    auto* collection = new ItemCollection([self] { return static_cast<ItemObj*>(self.get())->NewSubItem(); },
                                          [self](IItemObj* added) {
                                            static_cast<ItemObj*>(self.get())
                                                ->pendingSubItems_.push_back(Ref<IItemObj>::AddRefOf(added));
                                          });
    for (uint32_t id : model_.SubItems(item_.id))
      if (IItemObj* member = ForObject(id)) collection->Append(member);
    // Children made since the last store are the item's too: they are stored with it.
    for (const Ref<IItemObj>& pending : pendingSubItems_) {
      // Append takes over a reference, and the one held by the pending list must stay.
      pending.get()->AddRef();
      collection->Append(pending.get());
    }
    *children = collection;
    return S_OK;
  }
  if (flags & vnclient::kChildrenAccessList) {
    auto* collection = new ItemCollection();
    // A group's list is its members: users and groups.
    if (item_.classCode == model::kClassGroup) {
      for (uint32_t member : item_.members)
        if (IItemObj* entry = ForObject(member)) collection->Append(entry);
    }
    for (const auto& entry : item_.acl)
      if (IItemObj* member = ForObject(entry.principal, static_cast<LONG>(entry.rights))) collection->Append(member);
    *children = collection;
    return S_OK;
  }
  if (flags & vnclient::kChildrenContainers) {
    *children = Collect(item_.parents);
    return S_OK;
  }
  if (flags & vnclient::kChildrenContents) {
    // The query options narrow the contents: the class filter ("Collection;Workspace") to
    // those classes, the contents scope to the items that are no containers.
    const uint32_t user = model_.Info().currentUser;
    const auto wanted = model::SplitClassScope(classFilter_);
    const model::ClassTable classes = model_.Classes();
    std::vector<uint32_t> visible;
    for (uint32_t id : model_.Children(item_.id)) {
      // Items the current user may not read are left out without an error.
      if (!(model_.RightsOf(user, id) & model::kRightRead)) continue;
      if (!wanted.empty() || queryScope_ == vnclient::kQueryScopeContents) {
        const auto child = model_.Get(id);
        if (!child) continue;
        // The filter compares the item's own class name, so a custom class built on Collection
        // does not pass the filter "Collection". The container test below goes by the base class
        // and does catch it.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), classes.NameOf(child->classCode)) == wanted.end())
          continue;
        if (queryScope_ == vnclient::kQueryScopeContents && model::ClassTable::IsContainerCode(classes.BaseOf(child->classCode)))
          continue;
      }
      visible.push_back(id);
    }
    *children = Collect(visible);
    return S_OK;
  }
  return GetCollection(vnclient::kCollectionVersions, children);
}

HRESULT ItemObj::GetCollection(LONG kind, IItemCollection** collection) {
  if (!collection) return E_POINTER;
  if (kind == vnclient::kCollectionContainers) return GetChildren(vnclient::kChildrenContainers, collection);
  if (kind != vnclient::kCollectionVersions) return E_INVALIDARG;
  // Versions: the older ones, then the current state; each as an unbound item.
  auto* versions = new ItemCollection();
  for (const auto& v : item_.versions) {
    model::ServerItem version;
    version.classCode = 12;
    version.name = item_.name;
    version.summary = v.comment;
    version.created = v.created;
    version.modified = v.created;
    version.owner = v.author;
    version.contentType = v.contentType;
    version.fileName = v.fileName;
    version.content = v.content;
    versions->Append(New(version, static_cast<LONG>(v.number)));
  }
  if (item_.content) {
    model::ServerItem current = item_;
    current.summary = item_.versionComment;
    // Older versions carry their own numbers and the current state gets the next by count: with
    // two older ones it is 3. An item without content has no entry for the current state.
    versions->Append(New(current, static_cast<LONG>(item_.versions.size() + 1)));
  }
  *collection = versions;
  return S_OK;
}

HRESULT ItemObj::GetRelatedObjects(LONG kind, IItemCollection** related) {
  // Kind 1 is another way to ask for the containers; other kinds go on unchanged, and
  // GetCollection refuses those it does not know.
  return GetCollection(kind == 1 ? vnclient::kCollectionContainers : kind, related);
}

HRESULT ItemObj::GetContainer(IItemObj** container) {
  if (!container) return E_POINTER;
  *container = ForObject(ResolveParent());
  return *container ? S_OK : S_FALSE;
}

HRESULT ItemObj::GetParentItem(IItemObj** parent) {
  if (!parent) return E_POINTER;
  *parent = ForObject(item_.subItemOf ? item_.subItemOf : ResolveParent());
  return *parent ? S_OK : S_FALSE;
}

HRESULT ItemObj::CreateChild(BSTR className, IItemObj** child) {
  if (!child) return E_POINTER;
  const std::string name = Utf8(className);
  {
    sim::StoreRecord record = StoreRecordOf("CreateChild");
    record.handle = model_.HandleOf(item_.id);
    record.className = name;
    record.succeeded = true;
    RecordStore(std::move(record));
  }
  if (name == kAttachmentClassName) {
    *child = NewSubItem();
    return S_OK;
  }
  const auto code = model_.Classes().CodeOf(name);
  if (!code) return E_INVALIDARG;
  *child = NewOfClass(*code, item_.id, false);
  return S_OK;
}

HRESULT ItemObj::GetSubObject(BSTR name, IItemObj** subObject) {
  if (!subObject) return E_POINTER;
  *subObject = nullptr;
  const std::string wanted = Utf8(name);
  for (uint32_t id : model_.SubItems(item_.id)) {
    auto sub = model_.Get(id);
    auto it = sub ? sub->properties.find(kRenditionProperty) : decltype(sub->properties.end())();
    // A stored sub-item whose rendition text matches goes before a class of the same name.
    if (sub && it != sub->properties.end() && it->second.text == wanted) {
      *subObject = New(*sub);
      return S_OK;
    }
  }
  // A class name gives a new, unstored item of that class below this one: a template whose
  // settings a check-in copies onto the items it stands for.
  if (const auto code = model_.Classes().CodeOf(wanted)) {
    *subObject = NewOfClass(*code, item_.id, false);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT ItemObj::GetNamedEntries(LONG, IItemCollection** entries) {
  if (!entries) return E_POINTER;
  auto* collection = new ItemCollection();
  for (const auto& [name, value] : item_.properties) {
    model::ServerItem entry;
    entry.classCode = model::kClassObject;
    entry.name = name;
    entry.summary = value.kind == model::ValueKind::kText ? value.text : std::string();
    // Each entry carries the value itself under its own name, so GetProperty on the entry gives it
    // back; the summary repeats it only when it is text.
    entry.properties.emplace(name, value);
    collection->Append(New(entry));
  }
  *entries = collection;
  return S_OK;
}

HRESULT ItemObj::GetLinkObject(IItemObj** linked) {
  if (!linked) return E_POINTER;
  *linked = item_.link ? ForObject(item_.link) : nullptr;
  return *linked ? S_OK : S_FALSE;
}

HRESULT ItemObj::AddLink(IItemObj* linked, LONG* status) {
  if (!linked || !status) return E_POINTER;
  ULONG replyId = 0;
  linked->GetObjectId(&replyId);
  auto reply = model_.Get(replyId);
  if (!reply) return Answer({kStatusHttpFailure, kHttpNotFound, 0}, status, "AddLink");
  // The link is written into the other item, not this one: that item then answers this one from
  // GetLinkObject. A copy from the model is changed and stored at once, and an object already open
  // on that item sees the link only after a fetch.
  reply->link = item_.id;
  return Answer(model_.Update(*reply), status, "AddLink");
}

}  // namespace vnclient::com
