// OLE attachments drawn as pictures: the embedded object a compound file holds is loaded,
// drawn into a screen-compatible bitmap and saved as a BMP picture. Messages are uploaded
// with their OLE attachments as pictures, since the server cannot show embedded objects.
#pragma once

#include "platform/ole/ole_objects.h"

// RenderStorageToPicture's flags: in, a blank static metafile may be drawn at the fixed
// size; out, it was.
inline constexpr DWORD RENDER_BLANK_METAFILE_AT_FIXED_SIZE = 0x1;
inline constexpr DWORD RENDER_USED_FIXED_SIZE = 0x10000;

// The size a blank static metafile is drawn at, in pixels.
inline constexpr LONG kFixedPictureSide = 126;

// The least client site an object can be loaded with: it asks nothing of the container.
class MyOleClientSite final : public IOleClientSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD assign, DWORD whichMoniker, IMoniker** moniker) override;
  HRESULT GetContainer(IOleContainer** container) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(BOOL show) override;
  HRESULT RequestNewObjectLayout() override;

 private:
  ~MyOleClientSite() = default;  // deleted by its last Release
  LONG references_ = 1;
};

// One rendering: the loaded object with its extent and picture size. Lives for one call.
class OleObjectRenderer {
 public:
  OleObjectRenderer();
  ~OleObjectRenderer();
  OleObjectRenderer(const OleObjectRenderer&) = delete;
  OleObjectRenderer& operator=(const OleObjectRenderer&) = delete;

  // Loads the object and takes its content extent; OLE_E_BLANK when the extent is empty.
  HRESULT Load(IStorage* storage);
  // The fixed picture size, for an object that has no extent of its own.
  void SetFixedSize();
  // Fills the picture white and draws the object's content over it.
  HRESULT Draw(HDC dc);
  // Draws into a screen-compatible bitmap and writes it into the stream as a BMP file,
  // leaving the stream committed at its start.
  HRESULT SaveAsPicture(IStream* stream);

  SIZEL Extent() const { return extent_; }
  SIZE Size() const { return size_; }

 private:
  MyOleClientSite* site_;
  IOleObject* object_ = nullptr;
  SIZEL extent_{};  // HIMETRIC
  SIZE size_{};     // pixels
};

// HIMETRIC and pixels by the screen's logical pixels per inch (LOGPIXELSX for widths,
// LOGPIXELSY for heights), read afresh on every call.
void HimetricToPixels(const SIZEL& extent, SIZE* size);
void PixelsToHimetric(const SIZE& size, SIZEL* extent);

// Draws the object the storage holds into a BMP picture written into the stream. flags (or
// null): RENDER_BLANK_METAFILE_AT_FIXED_SIZE in, RENDER_USED_FIXED_SIZE out. S_OK,
// OLE_E_BLANK when there is nothing to draw (the stream is then left untouched), or the
// first failure.
HRESULT RenderStorageToPicture(IStorage* storage, IStream* stream, DWORD* flags);
