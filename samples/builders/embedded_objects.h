// Embedded objects as an object's storage keeps them: presentation streams
// ("\2OlePres000"...) holding a DIB or a Windows metafile, and a storage naming the
// object's class. Built byte by byte from the published layouts, independently of the
// platform layer's reader, for the sample files (tools/vnsamplefiles) and the tests that
// read such objects (through tests/common/embedded_objects.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ole.h"
#include "platform/storage.h"

namespace vnsamples {

inline void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A presentation stream with a standard clipboard format and no target device.
inline std::string PresentationStream(DWORD clipboardFormat, DWORD aspect, LONG width, LONG height,
                                      const std::string& data) {
  std::string out;
  PutLe(out, 0xFFFFFFFF, 4);  // a standard format follows
  PutLe(out, clipboardFormat, 4);
  PutLe(out, 4, 4);           // target device size: none
  PutLe(out, aspect, 4);
  PutLe(out, 0xFFFFFFFF, 4);  // index -1
  PutLe(out, 0, 4);           // advise flags
  PutLe(out, 0, 4);           // reserved
  PutLe(out, static_cast<uint32_t>(width), 4);
  PutLe(out, static_cast<uint32_t>(height), 4);
  PutLe(out, static_cast<uint32_t>(data.size()), 4);
  return out + data;
}

// A packed 24-bit bottom-up DIB; pixels are given top row first.
inline std::string Dib24(LONG width, LONG height, const std::vector<COLORREF>& topDownPixels) {
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 24 + 31) / 32 * 4;
  std::string out;
  PutLe(out, 40, 4);
  PutLe(out, static_cast<uint32_t>(width), 4);
  PutLe(out, static_cast<uint32_t>(height), 4);
  PutLe(out, 1, 2);   // planes
  PutLe(out, 24, 2);  // bits per pixel
  PutLe(out, 0, 4);   // BI_RGB
  PutLe(out, rowBytes * static_cast<uint32_t>(height), 4);
  for (int i = 0; i < 4; ++i) PutLe(out, 0, 4);
  for (LONG y = height - 1; y >= 0; --y) {
    std::string row;
    for (LONG x = 0; x < width; ++x) {
      const COLORREF colour = topDownPixels[static_cast<size_t>(y * width + x)];
      row.push_back(static_cast<char>(GetBValue(colour)));
      row.push_back(static_cast<char>(GetGValue(colour)));
      row.push_back(static_cast<char>(GetRValue(colour)));
    }
    row.resize(rowBytes, '\0');
    out += row;
  }
  return out;
}

// A Windows metafile: its header, the given records (each already framed), then the end record.
inline std::string Metafile(const std::vector<std::string>& records) {
  std::string body;
  for (const std::string& record : records) body += record;
  std::string eof;
  PutLe(eof, 3, 4);
  PutLe(eof, 0x0000, 2);
  body += eof;
  std::string out;
  PutLe(out, 1, 2);       // in memory
  PutLe(out, 9, 2);       // header words
  PutLe(out, 0x0300, 2);  // version
  PutLe(out, static_cast<uint32_t>((18 + body.size()) / 2), 4);
  PutLe(out, 0, 2);       // objects
  PutLe(out, 5, 4);       // largest record, in words
  PutLe(out, 0, 2);
  return out + body;
}

// One metafile record: its size in 16-bit words, its function, its 16-bit parameters.
inline std::string MetafileRecord(WORD function, const std::vector<WORD>& parameters) {
  std::string out;
  PutLe(out, static_cast<uint32_t>(3 + parameters.size()), 4);
  PutLe(out, function, 2);
  for (WORD parameter : parameters) PutLe(out, parameter, 2);
  return out;
}

inline constexpr WORD kMetaSetWindowExt = 0x020C;
inline constexpr WORD kMetaRectangle = 0x041B;

// A compound file in memory holding an object of the class with the given presentation streams.
inline IStorage* EmbeddedObjectStorage(const CLSID& clsid, const std::vector<std::string>& presentations) {
  ILockBytes* bytes = nullptr;
  IStorage* storage = nullptr;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes))) return nullptr;
  const HRESULT made =
      StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage);
  bytes->Release();
  if (FAILED(made)) return nullptr;
  WriteClassStg(storage, clsid);
  for (size_t i = 0; i < presentations.size(); ++i) {
    std::u16string name = u"\x0002OlePres00";
    name += static_cast<char16_t>(u'0' + i);
    IStream* stream = nullptr;
    if (FAILED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream))) {
      storage->Release();
      return nullptr;
    }
    stream->Write(presentations[i].data(), static_cast<ULONG>(presentations[i].size()), nullptr);
    stream->Release();
  }
  return storage;
}

}  // namespace vnsamples
