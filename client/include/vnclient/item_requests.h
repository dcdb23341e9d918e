// Control of the simulated client for tests of the item interface: what each item was asked
// when it went to the server (its request settings at the time of the call), failures aimed
// at one server object, and changes made on the server behind the system's back. Not part
// of the client's COM surface.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vnclient/simulation.h"

namespace vnclient::sim {

// One request an item made: the call, the item's handle ("Collection-13") and the call's
// own flags, with the item's request settings as they stood.
struct ItemRequest {
  std::string call;            // "FetchChildren", "GetChildren", "GetStatusBits", "FetchContent"
  std::string handle;
  unsigned long flags = 0;     // FetchChildren's and GetChildren's flags; the status-bits request; the content mode
  unsigned long fetchFlags = 0;
  unsigned long options = 0;
  unsigned long skipMask = 0;
  unsigned long skipMask2 = 0;
  long scope = 0;
  std::string classFilter;
  std::vector<std::string> fetchProperties;       // in the order they were added
  std::map<std::string, std::string> parameters;  // request parameters as text
};
std::vector<ItemRequest> ItemRequests();
void ClearItemRequests();

// The operation on the server object of that handle answers as planned (before any plan
// for the operation as a whole); other objects are not affected. ClearFailures forgets it.
void InjectItemFailure(const std::string& handle, Operation operation, const Failure& failure);
// The named property's reads (GetProperty) on that object answer `failure` (an HRESULT)
// the next `times` times (-1: until cleared), as a client that cannot read the value does.
// ClearFailures forgets it.
void FailPropertyRead(const std::string& handle, const std::string& name, long failure, int times = 1);

// A server of another kind: the next handle an item reads after it was stored answers this
// text instead of its own (once). ClearFailures forgets it.
void AnswerNextStoredHandle(const std::string& text);

// Changes on the server: a new display name; the object removed. False when there is no
// such object.
bool RenameServerObject(const std::string& handle, const std::string& name);
bool RemoveServerObject(const std::string& handle);

}  // namespace vnclient::sim
