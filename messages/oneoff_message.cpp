/*
 * Keeps the identity and name of the server container that holds a separately opened item. The
 * load stores them before the base load runs, and ComputeProp later answers the parent's name from
 * the stored copy.
 */
#include "messages/oneoff_message.h"

#include "support/ole_holders.h"
#include "storekit/properties/prop_values.h"
#include "vnclient/item.h"

VNMAPIMessageOneOff::VNMAPIMessageOneOff(VNMAPIFolder* folder) : VNMAPIMessage(folder) { AddStateFlags(kMsgOneOff); }

HRESULT VNMAPIMessageOneOff::LoadFromServerItemEx(IItemObj* item, MAPIDirectory* directory,
                                                  MAPITableRowCache* rowCache) {
  IItemObj* container = nullptr;
  // A missing container is no failure: the fields keep their values and the load goes on.
  if (item && SUCCEEDED(item->GetContainer(&container)) && container) {
    container->GetClassCode(&containerClass_);
    container->GetBaseClassCode(&containerBaseClass_);
    container->GetObjectId(&containerId_);
    OwnedBstr handle;
    container->GetHandle(handle.Out());
    containerHandle_ = handle.Text();
    OwnedBstr name;
    container->GetDisplayName(name.Out());
    containerName_ = name.Text();
    // Converted once here, since ComputeProp hands out 8-bit text.
    containerNameA_ = AnsiOfWide(containerName_);
    container->Release();
  }
  return LoadFromServerItem(item, directory, rowCache);
}

HRESULT VNMAPIMessageOneOff::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  if (tag == PR_PARENT_DISPLAY_A) return values.AddStringA(PR_PARENT_DISPLAY_A, containerNameA_.c_str());
  return VNMAPIMessage::ComputeProp(tag, values, object);
}
