// The items of an announced drag-and-drop into a server collection: each message made in
// check-in or background-upload mode counts once, when its commit stored it or the server
// copied an original into it.
#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "messages/message_object.h"

bool VNMAPIMessage::CountDroppedItemDone() {
  constexpr ULONG kModes = kNewMessageCheckin | kNewMessageUpload;
  if (!(auxFlags_ & kModes)) return false;
  auxFlags_ &= ~kModes;
  // The folder's expected count and the announced count drop together, under the lock the
  // upload worker takes too; at 0 the running bits go.
  if (folder_) folder_->CountCheckinItemDone();
  return true;
}
