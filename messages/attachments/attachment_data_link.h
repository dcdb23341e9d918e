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

// The answer of OpenMessageFileAttachmentData when the data is not a message file's.
inline constexpr HRESULT kAttachmentDataNotHandled = 1;
// The data from a message file (attachment_data_message_file.cpp): with a native rendition
// known, from the rendition's attachment of the same number; for a stored mail file, from the
// content message's (a stored Internet mail's as a copy in memory, IStream only). The
// attachment's own number picks the file's attachment when it kept the file's number, else
// its place in the file's attachment table. MAPI_E_NOT_FOUND when the file cannot be opened
// or has no such attachment; kAttachmentDataNotHandled for other attachments.
HRESULT OpenMessageFileAttachmentData(VNMAPIAttachment& attachment, ULONG tag, const IID* iid, ULONG interfaceOptions,
                                      ULONG flags, IUnknown** result);

// The upload converters' call for an OLE attachment: its object drawn as a picture, added as
// "<display name>.bmp" under the parent item, and the attachment's upload name (a new BSTR).
HRESULT UploadOleObjectAsPicture(VNMAPIAttachment& attachment, IItemObj* parent, BSTR* uploadName);
