// The attachment object's side of its data wrappers and of its picture upload: the data of a
// server attachment handed out as IStream, IStorage or IMessage over the prepared server
// item, and an OLE attachment uploaded as a BMP picture under its message's server item.
#pragma once

#include "platform/mapi.h"

class VNMAPIAttachment;
struct IItemObj;

// The wrapper for the data property (PR_ATTACH_DATA_BIN as IStream; PR_ATTACH_DATA_OBJ as
// IStorage of an OLE attachment or IMessage of an embedded message) over the attachment's
// prepared server item, queried for its interface into *result. A storage or message that
// cannot be opened is recorded with string 1196.
HRESULT OpenServerAttachmentData(VNMAPIAttachment& attachment, IItemObj* item, ULONG tag, ULONG openFlags,
                                 IUnknown** result);

// The upload converters' call for an OLE attachment: its object drawn as a picture, added as
// "<display name>.bmp" under the parent item, and the attachment's upload name (a new BSTR).
HRESULT UploadOleObjectAsPicture(VNMAPIAttachment& attachment, IItemObj* parent, BSTR* uploadName);
