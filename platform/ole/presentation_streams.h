// The cached presentations of an embedded object, as its storage keeps them: one
// "\2OlePres000" to "\2OlePres999" stream per cached view, each an OLE presentation stream
// (clipboard format, target device, aspect, extent in HIMETRIC, the data), and what a
// Windows metafile in one of them draws. Every read is checked against the stream's size.
#pragma once

#include <vector>

#include "platform/ole/storage_interfaces.h"

namespace vnp {

struct Presentation {
  DWORD clipboardFormat = 0;  // a standard clipboard format; 0 for a named or absent one
  DWORD aspect = 0;           // DVASPECT_*
  LONG width = 0;             // HIMETRIC
  LONG height = 0;
  std::vector<BYTE> data;     // a DIB for CF_DIB and CF_BITMAP, a Windows metafile for CF_METAFILEPICT
};

// One presentation stream's bytes; false when they are malformed.
bool ParsePresentationStream(const BYTE* bytes, size_t size, Presentation* presentation);

// Every presentation stream of the storage, in the order of their numbers.
// STG_E_DOCFILECORRUPT when one of them is malformed.
HRESULT ReadPresentations(IStorage* storage, std::vector<Presentation>* presentations);

enum class MetafileContent { kMalformed, kNothingDrawn, kDrawing };

// Whether a Windows metafile (with or without its placeable header) draws anything: records
// that only set state or make and select objects draw nothing; any other record draws.
MetafileContent InspectMetafile(const BYTE* bytes, size_t size);

}  // namespace vnp
