#include "msgstore_kit/release_notices.h"

#include <map>
#include <mutex>
#include <utility>

namespace msgstorekit {
namespace {

std::mutex tokensLock;
ULONG nextToken = 1;
// An object of the provider library, not of the heap: the runtime unloads the library when
// its last store logs off, and a table reachable only from the unloaded library would be lost.
std::map<ULONG, std::pair<std::weak_ptr<StoreContents>, ULONG>>& Tokens() {
  static std::map<ULONG, std::pair<std::weak_ptr<StoreContents>, ULONG>> tokens;
  return tokens;
}

}  // namespace

ULONG NewReleaseToken(const std::weak_ptr<StoreContents>& contents, ULONG number) {
  std::lock_guard<std::mutex> guard(tokensLock);
  const ULONG token = nextToken++;
  Tokens()[token] = {contents, number};
  return token;
}

void DropReleaseToken(ULONG token) {
  std::lock_guard<std::mutex> guard(tokensLock);
  Tokens().erase(token);
}

void STDAPICALLTYPE MessageReleased(ULONG token, LPMESSAGE) {
  std::pair<std::weak_ptr<StoreContents>, ULONG> entry;
  {
    std::lock_guard<std::mutex> guard(tokensLock);
    auto it = Tokens().find(token);
    if (it == Tokens().end()) return;
    entry = it->second;
    Tokens().erase(it);
  }
  if (auto contents = entry.first.lock()) contents->MessageReleased(entry.second);
}

}  // namespace msgstorekit
