/*
 * Draws an embedded OLE object into a memory stream, then stores that stream as the content of a
 * new child item and asks the source for the upload name. One result is carried through both
 * functions: once it fails, the later steps are skipped and control falls through to the releases
 * at the end.
 */
#include "messages/attachments/attachment_data_picture.h"

#include "messages/attachments/ole_object_rendering.h"
#include "server/object_handles.h"
#include "support/system_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

// Adds the picture as a new document sub-item of the parent.
HRESULT AddPictureChild(OlePictureSource& source, IItemObj* parent, IStream* picture) {
  IItemCollection* children = nullptr;
  HRESULT result = parent->GetChildren(vnclient::kChildrenAttachments, &children);
  if (FAILED(result)) return result;
  if (!children) return E_UNEXPECTED;
  IItemObj* child = nullptr;
  result = children->AddNew(&child);
  // A success that yields no object becomes a failure, so the steps below can use the child
  // without testing it again.
  if (SUCCEEDED(result) && !child) result = E_UNEXPECTED;
  if (SUCCEEDED(result)) result = child->SetBaseClassCode(kTypeDocument);
  if (SUCCEEDED(result)) {
    VARIANT content;
    VariantInit(&content);
    V_VT(&content) = VT_UNKNOWN;
    // VariantClear must not be called on this variant: it would release a reference that was never
    // taken.
    content.punkVal = picture;  // lent for the call
    result = child->SetContent(content);
  }
  if (SUCCEEDED(result)) {
    BString title;
    result = title.FormatResource(IDS_OLE_PICTURE_TITLE, source.GetPictureName()) ? child->SetDisplayName(title.GetBstr())
                                                                                  : E_OUTOFMEMORY;
  }
  if (SUCCEEDED(result) && !source.IsOfMailMessage()) result = child->SetOptions(kOlePictureChildOptions);
  if (child) child->Release();
  children->Release();
  return result;
}

}  // namespace

HRESULT UploadOleObjectAsPicture(OlePictureSource& source, IItemObj* parent, BSTR* uploadName) {
  if (!parent || !uploadName) return E_POINTER;
  *uploadName = nullptr;
  IStream* picture = nullptr;
  // TRUE ties the memory block to the stream, so the last release of the stream frees it.
  HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, &picture);
  if (FAILED(result)) return result;
  IStorage* storage = nullptr;
  result = source.OpenPictureStorage(&storage);
  if (SUCCEEDED(result) && !storage) result = E_UNEXPECTED;
  if (SUCCEEDED(result)) {
    DWORD flags = RENDER_BLANK_METAFILE_AT_FIXED_SIZE;
    result = RenderStorageToPicture(storage, picture, &flags);
  }
  if (SUCCEEDED(result)) result = AddPictureChild(source, parent, picture);
  if (SUCCEEDED(result)) result = source.GetPictureUploadName(uploadName);
  // The storage is null when opening it failed; the picture stream exists on every path that gets
  // here.
  if (storage) storage->Release();
  picture->Release();
  return result;
}
