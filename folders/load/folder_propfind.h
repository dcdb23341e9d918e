// Loading the contents of a server collection or workspace by one PROPFIND request: the
// request runs on a worker thread with a COM apartment of its own, through the desktop
// client's request executor, whose progress events move the load's progress window; the
// multistatus reply is read whole into memory and scanned into reply objects, which the
// folder then synchronises into its cache as messages.
//
// The caller waits for the worker in bounded steps that deliver its thread's messages and
// watch the progress window's Cancel. What the worker writes lives in a block both threads
// hold (`PropfindWorkerShare`), so a worker the caller stopped waiting for never writes into
// a load that has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folders/load/folder_load_children.h"
#include "folders/load/propfind_reply_buffer.h"
#include "platform/mapi.h"
#include "platform/ole.h"
#include "support/lock_order.h"
#include "server/class_maps.h"
#include "server/reply_objects.h"

class SimpleTaskProgressUI;
struct IServerObject;
struct IStream;

// The record's status when no request ran.
inline constexpr LONG kPropfindStatusNoExecutor = -31;
inline constexpr LONG kPropfindStatusNoThread = -202;

// Property masks of the request before the names are chosen.
inline constexpr ULONG kPropfindFetchMask = 0x107C6;
inline constexpr ULONG kPropfindFetchMask2 = 0x80000046;

// The request's share of the progress bar: started at 5, at most 50 while the reply comes.
inline constexpr LONG kPropfindProgressStart = 5;
inline constexpr LONG kPropfindProgressEnd = 50;

// Limits of a load, from "VNCMS\Settings" (read afresh for every load).
struct PropfindLimits {
  // The largest reply read ("PropfindReplyLimitMB", default 1024 MB); never above 0x7FFFFFFE bytes.
  size_t replyCapBytes = 0;
  // How long the caller waits for the worker ("PropfindWaitSeconds", default 900 s).
  DWORD waitLimitMs = 0;
  // How long the caller still waits after the user cancelled, for the request to end.
  DWORD cancelGraceMs = 0;
  // Read from the service settings; a copy is kept while the registry's stamp (and the
  // client's registry root) is unchanged, so a folder's load reads the registry only after a
  // change.
  static PropfindLimits FromSettings();
};

// How the worker thread enters its apartment (CoInitialize; tests put a failing one).
using PropfindApartmentInit = HRESULT (*)();

// What the caller and the worker share for one attempt.
struct PropfindWorkerShare {
  // Set by the caller before the worker starts.
  ULONG serverId = 0;
  std::u16string handle;
  int classCode = 0;
  ULONG fetchMask = kPropfindFetchMask;
  ULONG fetchMask2 = kPropfindFetchMask2;
  std::vector<std::u16string> propNames;
  size_t replyCapBytes = 0;
  PropfindApartmentInit enterApartment = nullptr;

  // Written by the worker; the caller reads them once the worker ended.
  LONG status = 0;
  ULONG detail = 0;
  HRESULT result = S_OK;
  STATSTG replyStat{};
  ReplyBuffer replyText;  // the reply plus a NUL
  size_t replyLength = 0;

  // Used by both while the worker runs, under `lock`: the progress window, which the caller
  // takes away when it stops waiting, the worker's calls of it under way, and the user's
  // Cancel once seen.
  OrderedMutex<LockLevel::kPropfindWorker> lock;
  SimpleTaskProgressUI* progress = nullptr;
  int progressCalls = 0;
  bool cancelled = false;

  // The progress window's Cancel (kept once seen); false without a window.
  bool IsCancelled();
  // Calls `call` with the progress window unless it was taken away; false then. The window
  // is called outside the lock: it belongs to the waiting thread, which takes the lock
  // between its messages, and a window of its own apartment answers only through them.
  template <class Call>
  bool WithProgress(Call call) {
    SimpleTaskProgressUI* window = nullptr;
    {
      std::lock_guard hold(lock);
      window = progress;
      if (window == nullptr) return false;
      ++progressCalls;
    }
    call(*window);
    std::lock_guard hold(lock);
    --progressCalls;
    return true;
  }
  // The caller's end of the window's use: no new call starts, and it returns once the calls
  // under way have ended, delivering the thread's messages meanwhile.
  void TakeAwayProgress();

  // The worker's body: the request through the client's executor. Sets status, detail and
  // result; the reply text on success.
  HRESULT Run();
  // Reads the reply stream: its announced size, capped, up to that size or the stream's end;
  // the text ends at what was read. E_UNEXPECTED when the announced size passes the cap.
  HRESULT ReadReplyStream(IStream* stream);
};

// The thread procedure: enters the apartment, runs the request, leaves the apartment. The
// parameter is a new std::shared_ptr<PropfindWorkerShare>, which the thread frees.
DWORD WINAPI PropfindWorkerThread(LPVOID parameter);

// The folder as a load sees it.
class PropfindLoadFolder {
 public:
  virtual ULONG GetPropfindServerId() = 0;
  virtual int GetPropfindClassCode() = 0;
  virtual std::u16string GetPropfindHandle() = 0;
  virtual std::u16string GetPropfindDisplayName() = 0;
  // The level of the names after a retry for a malformed reply (2 or 3).
  virtual int GetLevelAfterMalformedRetry() = 0;
  // Adds the names of the children's properties at a level; may widen the first mask.
  virtual HRESULT AddPropfindChildNames(std::vector<std::u16string>& names, ULONG& fetchMask, int level) = 0;
  // The load failed or was cancelled: the folder keeps showing its cached messages.
  virtual void MarkPropfindLoadFailed() = 0;
  // Status notice and last error 1180.
  virtual void ReportPropfindUnknownError() = 0;

 protected:
  ~PropfindLoadFolder() = default;
};

// One load: what the caller keeps from the switch to the end of the sync.
class PropfindLoadRecord {
 public:
  PropfindLoadRecord() = default;
  PropfindLoadRecord(const PropfindLoadRecord&) = delete;
  PropfindLoadRecord& operator=(const PropfindLoadRecord&) = delete;

  // The server's custom classes from "ClassEnumerator", replacing those held.
  HRESULT LoadClassMaps();
  // The reply text as read (empty before a reply); the reply objects point into it.
  std::string_view ReplyText() const { return {replyText.get() ? replyText.get() : "", replyLength}; }

  STATSTG replyStat{};
  ReplyBuffer replyText;
  size_t replyLength = 0;
  VnxClassMaps classMaps;
  std::unique_ptr<VnXmlObjectCollection> replyObjects;
  std::u16string handle;
  int classCode = 0;
  ULONG fetchMask = kPropfindFetchMask;
  ULONG fetchMask2 = kPropfindFetchMask2;
  ULONG serverId = 0;
  LONG status = 0;
  ULONG detail = 0;
  HRESULT result = S_OK;
  SimpleTaskProgressUI* progress = nullptr;
  DWORD threadId = 0;
  int attempts = 0;  // requests sent by this load

  // Tests: the limits and the apartment entry of this load's workers (defaults when unset).
  PropfindLimits limits;
  PropfindApartmentInit enterApartment = nullptr;
};

// Loads the folder's contents into the record: 0, kLoadCancelled, or the failure.
// Retries once per reduction: after 0x8007000D or a corrupt reply with selector bit 0x80,
// after 0x800700DF with bit 0x40; a failure whose reduction was tried already is returned.
// Every load that ends without its children lists the folder as failed; E_FAIL from the
// server also gives the unknown-error notice.
HRESULT LoadChildrenByPropfind(PropfindLoadRecord& record, PropfindLoadFolder& folder, ULONG selector,
                               SimpleTaskProgressUI* progress, bool withContentsTable);

// The client's response body as a stream at its start.
HRESULT GetResponseStream(IDispatch* body, IStream** stream);
