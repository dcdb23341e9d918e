// Control of the simulated client, for tests and the main job: which sample folder and data
// folder the server model comes from, failures on demand, and the scripted answers of its
// windows. Not part of the client's COM surface; programs that only use the client through
// COM never call it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct IQueryCondition;

namespace vnclient::sim {

// The operations whose answers can be planned.
enum class Operation {
  kFetch,          // Fetch, FetchProperties, FetchFromServer, OpenItem
  kFetchChildren,
  kFetchContent,   // FetchContent, Download
  kCreate,         // Create, CreateWithContent
  kUpdate,
  kCopy,
  kMove,
  kDelete,         // either step of Delete, the first one reached
  kDeletePrepare,  // the first step of Delete alone
  kDeleteCommit,   // the second step of Delete alone
  kLock,
  kRequest,        // request execution (PROPFIND)
  kQuery,          // lineage and search queries
  kLogin,
  kOnlineTest,     // a non-zero status: the network is not available
  kServerCheck,    // the code the check fails with: 2 or -101 offline, -503 no authentication data
  kCheckBeforeStore,  // an item's check before a silent store refuses with the status (non-zero)
  kNoticeFetch,    // the notification object's FetchPending of any subscriber fails (E_FAIL)
  kCount
};

struct Failure {
  long status = 0;     // the server status answered (0: succeed, only the delay applies)
  int httpStatus = 0;  // beside -400
  int times = 1;       // how many answers; -1: until cleared
  int delayMs = 0;     // slow: wait this long before answering
  int passFirst = 0;   // calls answered as usual before the planned answers start

  static Failure Status(long status, int times = 1) { return {status, 0, times, 0}; }
  static Failure Http(int httpStatus, int times = 1) { return {-400, httpStatus, times, 0}; }
  static Failure Slow(int delayMs, int times = 1) { return {0, 0, times, delayMs}; }
  // The same answers, planned for the calls after the next `calls` ones.
  Failure After(int calls) const {
    Failure later = *this;
    later.passFirst = calls;
    return later;
  }
};

// Where the server model comes from. An empty data folder keeps the model in memory;
// otherwise it is kept there and survives restarts. Without a call the client reads the
// environment: VN_CLIENT_SAMPLES (else $VN_SOURCE_DIR/samples/server) and VN_CLIENT_DATA.
// Reloads the model at once; false with the reason when it cannot be loaded.
bool Configure(const std::string& sampleFolder, const std::string& dataFolder, std::string* error);
// Why the model could not be loaded ("" when it was).
std::string LoadError();

void InjectFailure(Operation operation, const Failure& failure);
void ClearFailures();

// Servers of the server map besides the model's own server: each shows the model's content
// under its own id, name, URL and version, with a session (login, option flags) of its own.
struct MappedServer {
  unsigned long id = 0;
  std::string name;
  std::string url;
  unsigned long version = 0;
  bool loadSchemaOnLogon = false;  // "SDKProps" "LoadSchemaOnExplorerLogon"
  unsigned short mappingState = 1;  // GetMappingState: 1 mapped, anything else not (yet)
};
// Ids 2-6 with the versions 0x30000, 0x40000, 0x40001, 0x50000 and 0x60000.
std::vector<MappedServer> DefaultExtraServers();
// Replaces the further servers (their sessions start anew).
void SetExtraServers(const std::vector<MappedServer>& servers);

// A server's record in the map: its record key and 16-byte identifier, derived from its id.
unsigned long ServerRecordKey(unsigned long serverId);
void ServerUid(unsigned long serverId, unsigned char uid[16]);

// The server map store's own steps, each of which can be told how to answer its next call.
enum class MapStep { kLoad, kProtect, kRemove, kSave, kUnprotect, kBegin, kPrepare, kOpenEntry, kEnd, kCount };
// The next call of the step answers `result` (an HRESULT; 0 succeeds) and, where the step
// reports one, `status`: on the map of servers, or on a server's map of mapped objects.
void FailServerMapStep(MapStep step, long result, long status);
void FailObjectMapStep(MapStep step, long result, long status);

// The items of a server's profile entry as last committed, in the order they were added.
struct ProfileItem {
  std::string name;
  std::string label;
  std::string value;
  std::string path;
  unsigned long flags = 0;
};
std::vector<ProfileItem> ProfileEntryItems(unsigned long serverId, const std::string& profileKey);
// What NotifyMapChange told a server's record, in order.
std::vector<long> ServerMapChanges(unsigned long serverId);
// The calls made on the server map ("AlternativeLocation <text>", "Load", "Protect",
// "RemoveEntry 5", "Save", "Unprotect").
std::vector<std::string> ServerMapLog();
// The calls made on servers' object maps ("Begin", "Prepare", "OpenEntry 2 3 0x80000020"
// with key, kind and flags, "RemoveEntry 2", "Save", "End").
std::vector<std::string> ObjectMapLog();
// Forgets planned map failures, profile entries, map changes and the logs.
void ResetServerMapRecords();

// The option flags a server's last check ran with (the login's options show there).
unsigned long ServerCheckOptionFlags(unsigned long serverId);
// How often a server object of that server was asked for its pending notice.
unsigned long ServerNoticeReads(unsigned long serverId);
// A server's session starts anew: logged out, mapped, no option flags.
void ResetServerSession(unsigned long serverId);

// The next lineage query's completion throws (as the real client's may) instead of answering.
void ThrowOnNextLineageCompletion();

// The condition tree under a node of a query, as text: groups "and(...)", "or(...)",
// "not(...)" with their items separated by ", ", conditions `name op value` with texts in
// double quotes (\" and \\ escaped), numbers as digits and dates as "@" and ISO 8601 UTC.
// Empty for a node that is not the client's.
std::string DescribeConditions(IQueryCondition* node);

// Every search the client ran (search queries and searcher executions), oldest first.
struct RecordedSearch {
  std::string scope;                    // the container handle searched
  size_t limit = 0;
  std::vector<std::string> itemTypes;   // class names selected
  std::string conditions;               // as DescribeConditions writes them
};
std::vector<RecordedSearch> RecordedSearches();
void ClearRecordedSearches();

// Every request the request executor ran, oldest first, as it reached the executor.
struct RecordedHeader {
  std::string name;
  unsigned short type = 0;  // the VARIANT type the header was set with (VT_I4, VT_BSTR...)
  std::string text;         // its value as text
};
struct RecordedRequest {
  std::string method;                  // "POST"
  std::string path;                    // "PROPFIND/Collection-14"
  std::vector<RecordedHeader> headers; // by name
  std::vector<std::string> bodyNames;  // the property names the body asks for, in order
  std::map<long, long> settingValues;  // the executor's request settings by index
  std::vector<long> switches;          // the executor's request switches
  long status = 0;                     // what the execution answered
  double executionMs = 0;              // how long the execution took (the reply's generation)
};
std::vector<RecordedRequest> RecordedRequests();
void ClearRecordedRequests();

// How the next request executions answer when they would succeed: the model's reply; bytes
// that are no well-formed multistatus (a response with a third property set); a reply of 0
// bytes; the model's reply in a stream that announces more bytes than it delivers; the
// model's reply with each value's "]]>" left inside its one CDATA section, as the real
// server writes it (the reply is then no XML and answers no DOM document); the model's
// reply with the propstat of missing names (404) before the one of the values; or, from
// the server object's ExecuteRequest, a result that is neither a status nor a reply
// (VT_EMPTY).
enum class ReplyForm { kModel, kCorrupt, kEmpty, kShortStream, kUnsplitCdata, kFailedPropstatFirst, kNoResult };
void PlanReplyForm(ReplyForm form, int times = 1);
// The executor's progress events (kDispidGatewayReceived) report the reply in chunks of
// this many bytes (at least one event).
void SetReceiveChunkBytes(size_t bytes);

// Progress windows record every call ("SetTitle Opening 'Reports'", "SetPosition 25"...),
// and answer IsCancelled with true from the given call on (-1: never).
void ScriptProgressCancel(int afterCalls);
std::vector<std::string> ProgressLog();
void ClearProgressLog();

// The About box and the route object record their calls in order ("About SetCaption <text>",
// "About SetOptions 0x10000", "About SetVersionMajor 0", "About Show"; "Route SetServerObject",
// "Route SetOptions 0x1002000", "Route Run Document-12 Document-13").
std::vector<std::string> UiObjectLog();
void ClearUiObjectLog();

// The object-creation service and its check-in dialog. NewObject answers `answer` (default
// 1: the caller goes on to the dialog or the creation check); an item's creation check
// answers `answer` (default 0: allowed).
void ScriptNewObject(long answer);
void ScriptCreationCheck(long answer);
// What the next runs of the check-in dialog report: a result code (2 or 3 accepted, -1
// cancelled, 0 nothing done, or any other) or none; with an accepted result a non-empty
// name becomes the created object's display name, and a non-zero expiry (OLE date) the
// expiry of every item the dialog was given.
struct CheckinDialogScript {
  bool hasResult = true;
  long result = 2;
  std::string name;
  double expires = 0;
};
void ScriptCheckinDialog(const CheckinDialogScript& script);
// The server object hands out no service (serviceFailure), or the service no dialog
// (dialogFailure); 0 for either succeeds.
void FailCreationService(long serviceFailure, long dialogFailure);
struct NewObjectCall {
  long kind = 0;
  long flags = 0;
  bool hasCreatedItem = false;  // the result object held the object's item
};
std::vector<NewObjectCall> NewObjectCalls();
struct CheckinDialogRun {
  std::string operation;  // "NewObject", "DocCheckin" or "BulkAdd"
  uintptr_t owner = 0;
  std::string context;
  std::string parentHandle;
  bool hasCreatedItem = false;
};
std::vector<CheckinDialogRun> CheckinDialogRuns();
// The values of every creation check asked, in order.
std::vector<std::vector<long>> CreationChecks();
// Back to the defaults, with the records cleared.
void ResetObjectCreation();

// The administrator's edits, by handle text ("Collection-13", "Group-4", "User-2"): an
// access list replaced (rights: read 0x1, write 0x2, delete 0x4, admin 0x8), the members
// of a group replaced (users and groups, cycles allowed). False when a handle names nothing
// (or the group is none) and nothing changed.
struct AccessListEntry {
  std::string principal;
  unsigned long rights = 0;
};
bool SetAccessList(const std::string& handle, const std::vector<AccessListEntry>& entries);
bool SetGroupMembers(const std::string& group, const std::vector<std::string>& members);

}  // namespace vnclient::sim
