// The identity of the object a mapped server object shows: the shortcut's item, which it
// also hands out as an item.
#include "com/client_runtime.h"
#include "com/custom_type_keys.h"
#include "com/item_obj.h"
#include "com/server_object.h"
#include "com/wide_text.h"

namespace vnclient::com {
namespace {

// The item of a map number, or none for the server itself and numbers outside the map.
std::optional<model::ServerItem> MappedItem(ULONG mapNumber) {
  if (mapNumber == 0) return std::nullopt;
  model::ServerModel& model = ClientRuntime::Get().Model();
  const auto shortcuts = model.Info().shortcuts;
  if (mapNumber > shortcuts.size()) return std::nullopt;
  return model.Get(shortcuts[mapNumber - 1]);
}

}  // namespace

HRESULT ServerObject::QueryInterface(REFIID riid, void** object) {
  if (!object || mapNumber_ == 0 || !IsEqualIID(riid, IID_IItemObj)) return ComObject::QueryInterface(riid, object);
  *object = nullptr;
  const auto item = MappedItem(mapNumber_);
  if (!item) return E_NOINTERFACE;
  *object = ItemObj::New(*item);
  return S_OK;
}

HRESULT ServerObject::GetClassCode(LONG* code) {
  if (!code) return E_POINTER;
  const auto item = MappedItem(mapNumber_);
  if (!item) return E_FAIL;
  // A custom class is known by its code once the client has registered its classes.
  const bool unmapped = item->classCode >= model::kFirstCustomClass && !CustomTypesRegistered();
  *code = unmapped ? static_cast<LONG>(model::kClassUnmapped) : item->classCode;
  return S_OK;
}

HRESULT ServerObject::GetObjectId(ULONG* id) {
  if (!id) return E_POINTER;
  const auto item = MappedItem(mapNumber_);
  if (!item) return E_FAIL;
  *id = item->id;
  return S_OK;
}

HRESULT ServerObject::GetTitle(BSTR* title) {
  if (!title) return E_POINTER;
  *title = nullptr;
  const auto item = MappedItem(mapNumber_);
  if (!item) return E_FAIL;
  return ReturnText(item->name, title);
}

}  // namespace vnclient::com
