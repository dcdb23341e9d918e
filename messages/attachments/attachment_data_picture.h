// An OLE attachment uploaded as a picture: its embedded object is drawn into a BMP picture
// that becomes a new document under the message's server item, since the server cannot show
// embedded objects. The upload converters call it for every OLE attachment of a message.
#pragma once

#include "platform/ole.h"

struct IItemObj;

// The picture's title: the attachment's display name and ".bmp".
inline constexpr UINT IDS_OLE_PICTURE_TITLE = 1205;
// What the picture child is set to, unless its message is a mail: the item is a picture of
// its parent (set, not replacing the other options).
inline constexpr ULONG kOlePictureChildOptions = 0x80010000;

// What the upload needs of the OLE attachment.
class OlePictureSource {
 public:
  // The attachment's PR_ATTACH_DATA_OBJ as a storage, with a reference for the caller.
  virtual HRESULT OpenPictureStorage(IStorage** storage) = 0;
  // The attachment's display name; "" when it has none.
  virtual const WCHAR* GetPictureName() = 0;
  // Whether the attachment's message is a server mail (class code 19).
  virtual bool IsOfMailMessage() = 0;
  // The attachment's upload name, a new BSTR for the caller.
  virtual HRESULT GetPictureUploadName(BSTR* name) = 0;

 protected:
  ~OlePictureSource() = default;
};

// Renders the attachment's object (a blank static metafile at the fixed size) into a BMP
// picture and adds it, titled "<name>.bmp", as a new document sub-item of the parent item,
// stored with the parent; then produces the upload name. Each step stops the sequence at its
// first failure: nothing is added unless the rendering succeeded.
HRESULT UploadOleObjectAsPicture(OlePictureSource& source, IItemObj* parent, BSTR* uploadName);
