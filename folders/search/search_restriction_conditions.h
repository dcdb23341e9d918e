// Condition helpers on a node of the desktop client's query object: conditions with a wide
// text, narrow text (ANSI code page), VT_I4 or VT_DATE value, groups by operator word, and
// the removal of an item that repeats an earlier one.
#pragma once

#include <memory>

#include "platform/win32/kernel/types.h"
#include "vnclient/query.h"

// A node of the query object held for one scope.
struct ReleaseCondition {
  void operator()(IQueryCondition* node) const { node->Release(); }
};
using ConditionRef = std::unique_ptr<IQueryCondition, ReleaseCondition>;

// Each adds one condition `name op value` to the node unless the node already holds an
// equal one (same name, same operator word, a value of the same type and equal); a null
// text reads as empty. S_OK either way, or the query object's failure.
HRESULT AddTextCondition(IQueryCondition* node, const char* name, const char* op, const WCHAR* value);
HRESULT AddAnsiCondition(IQueryCondition* node, const char* name, const char* op, const char* value);
HRESULT AddLongCondition(IQueryCondition* node, const char* name, const char* op, LONG value);
HRESULT AddDateCondition(IQueryCondition* node, const char* name, const char* op, DOUBLE value);

// Adds a group ("and", "or", "not") as the node's last item; the caller releases *group.
HRESULT AddConditionGroup(IQueryCondition* node, const char* op, IQueryCondition** group);

// The node's item count; 0 when it cannot be read.
LONG ConditionItemCount(IQueryCondition* node);

// When the node holds exactly one item more than `countBefore` and an earlier item equals
// that last one, the last one is removed. Two items are equal when they are of the same
// kind with the same operator, name and value, and hold equal items in the same order.
void DropRepeatedLastItem(IQueryCondition* node, LONG countBefore);

// Removes the node's last item.
HRESULT RemoveLastItem(IQueryCondition* node);
