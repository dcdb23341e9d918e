// Conditions and groups written onto the desktop client's query object.
#include "folders/search/search_restriction_conditions.h"

#include "platform/ole.h"
#include "support/system_strings.h"

namespace {

// A failed GetItem becomes an empty reference, so callers test the reference rather than an
// HRESULT; a fetched item is released when the reference leaves its scope.
ConditionRef ItemAt(IQueryCondition* node, LONG index) {
  IQueryCondition* item = nullptr;
  if (FAILED(node->GetItem(index, &item))) return ConditionRef();
  return ConditionRef(item);
}

// Adds the condition, then takes it back when it repeats an earlier item. The VARIANT is
// cleared.
HRESULT AddCondition(IQueryCondition* node, const char* name, const char* op, VARIANT& value) {
  BString nameText, opText;
  HRESULT result = E_OUTOFMEMORY;
  if (nameText.AssignAnsi(name ? name : "") && opText.AssignAnsi(op ? op : "") && nameText.GetBstr() &&
      opText.GetBstr()) {
    // Read before the add, because DropRepeatedLastItem compares items only when the node has
    // grown by exactly one since this count.
    const LONG before = ConditionItemCount(node);
    result = node->AddCondition(nameText.GetBstr(), opText.GetBstr(), value);
    if (SUCCEEDED(result)) DropRepeatedLastItem(node, before);
  }
  // Reached on failure as well as success, so the BSTR that AddTextValue puts into the VARIANT is
  // freed even when the name or operator text could not be allocated.
  VariantClear(&value);
  return result;
}

VARIANT EmptyOfType(VARTYPE type) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = type;
  return value;
}

HRESULT AddTextValue(IQueryCondition* node, const char* name, const char* op, BString& text) {
  BSTR held = text.GetBstr();
  if (!held) return E_OUTOFMEMORY;
  VARIANT value = EmptyOfType(VT_BSTR);
  // The VARIANT needs its own copy: AddCondition clears it and so frees this string, while `text`
  // goes on owning the one it holds.
  value.bstrVal = SysAllocString(held);
  if (!value.bstrVal) return E_OUTOFMEMORY;
  return AddCondition(node, name, op, value);
}

}  // namespace

HRESULT AddTextCondition(IQueryCondition* node, const char* name, const char* op, const WCHAR* text) {
  if (!node) return E_POINTER;
  BString held;
  if (!held.Assign(text ? text : u"")) return E_OUTOFMEMORY;
  return AddTextValue(node, name, op, held);
}

HRESULT AddAnsiCondition(IQueryCondition* node, const char* name, const char* op, const char* text) {
  if (!node) return E_POINTER;
  BString held;
  if (!held.AssignAnsi(text ? text : "")) return E_OUTOFMEMORY;
  return AddTextValue(node, name, op, held);
}

HRESULT AddLongCondition(IQueryCondition* node, const char* name, const char* op, LONG number) {
  if (!node) return E_POINTER;
  VARIANT value = EmptyOfType(VT_I4);
  value.lVal = number;
  return AddCondition(node, name, op, value);
}

HRESULT AddDateCondition(IQueryCondition* node, const char* name, const char* op, DOUBLE date) {
  if (!node) return E_POINTER;
  VARIANT value = EmptyOfType(VT_DATE);
  value.date = date;
  return AddCondition(node, name, op, value);
}

HRESULT AddConditionGroup(IQueryCondition* node, const char* op, IQueryCondition** group) {
  if (!node || !group) return E_POINTER;
  *group = nullptr;
  BString opText;
  if (!opText.AssignAnsi(op ? op : "") || !opText.GetBstr()) return E_OUTOFMEMORY;
  const HRESULT added = node->AddGroup(opText.GetBstr(), group);
  // Success without a group is turned into a failure, so a caller that sees success can use *group
  // without testing it for null.
  if (SUCCEEDED(added) && !*group) return E_FAIL;
  return added;
}

LONG ConditionItemCount(IQueryCondition* node) {
  LONG count = 0;
  return node && SUCCEEDED(node->GetCount(&count)) && count > 0 ? count : 0;
}

void DropRepeatedLastItem(IQueryCondition* node, LONG countBefore) {
  const LONG count = ConditionItemCount(node);
  // A lone item has nothing earlier to repeat. With countBefore 2 and a count of 3, item 2 is
  // compared with items 0 and 1.
  if (count != countBefore + 1 || count < 2) return;
  ConditionRef last = ItemAt(node, count - 1);
  if (!last) return;
  for (LONG i = 0; i < count - 1; ++i) {
    ConditionRef earlier = ItemAt(node, i);
    if (earlier && earlier->Compare(last.get()) == S_OK) {
      node->Remove(count - 1);
      return;
    }
  }
}

HRESULT RemoveLastItem(IQueryCondition* node) {
  const LONG count = ConditionItemCount(node);
  // An empty node gives S_FALSE, which is still a success code under SUCCEEDED.
  return count > 0 ? node->Remove(count - 1) : S_FALSE;
}
