// Control of the simulated client for tests of uploads: what every create, update, copy and
// child creation of an item sent to the server, in the order they were made. Not part of the
// client's COM surface.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vnclient::sim {

struct StoreRecord {
  std::string call;            // "Create", "CreateWithContent" (the server made the item),
                               // "Update", "UpdateWithContent" (it had it: a new version),
                               // "CopyInto", "MoveInto", "CreateChild"
  std::string handle;          // the item's handle after the call ("" when none was made)
  std::string targetHandle;    // CopyInto and MoveInto: the target container
  std::string parentHandle;    // Create: the container asked for
  long classCode = 0;          // the class the item was sent with
  std::string className;       // CreateChild: the class asked for
  std::string title;
  std::string fileName;
  std::string contentType;
  std::string body;
  bool contentSent = false;    // new content travelled with the call
  std::string content;         // that content
  std::map<std::string, std::string> properties;  // named properties as text
  std::map<std::string, std::vector<std::string>> lists;  // named lists of texts ("to", "cc")
  bool succeeded = false;
};
std::vector<StoreRecord> StoreRecords();
void ClearStoreRecords();

}  // namespace vnclient::sim
