// MAPIObjectQ: the cached property object of a message in memory mode. Its properties live as
// a compound-file image in the message's directory entry; the object opens a compound file on
// memory from that image when it is first needed, and a save copies the memory file back into
// the entry. Without a loaded storage it answers property lists and computed properties. An
// entry without an image (its record is all it holds) reads and keeps what its loads learnt
// in its side image instead.
#pragma once

#include "storekit/cache/cached_property_object.h"

class EntrySideImages;

class MAPIObjectQ : public MAPIObject {
 public:
  MAPIObjectQ(const char* name, MAPICacheStore* store, int readOnly);

  HRESULT SaveChanges(ULONG flags) override;
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override;
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;

  HRESULT ReadProps(const SPropTagArray* tags, MAPIPropValues& values) override;
  HRESULT WriteProps(ULONG count, const SPropValue* values) override;
  // Loads the storage from the entry's property image, or makes an empty one: non-zero when
  // the object has its storage.
  int EnsureStorage() override;
  // Keeps the entry (held; none lets it go); with `load` the storage is loaded at once, except
  // the empty one of an entry without an image, made at its first use.
  HRESULT AttachEntry(MAPIEntry* entry, int load) override;
  MAPIEntry* Entry() override { return entry_; }
  // An object opened for a read of a record-only entry keeps what its owner writes while loading as
  // the entry's side image (EntrySideImages), at once and without a save.
  bool WritesAreKept() const override;
  void KeepWritesBeside() override { writesBeside_ = true; }

 protected:
  ~MAPIObjectQ() override;

 private:
  HRESULT FixedPropList(ULONG flags, LPSPropTagArray* tags);
  // Whether the entry holds a property image.
  bool HasImage() const;
  // Whether the entry is record-only and what its loads learnt waits in its side image.
  bool HasSideImage() const;
  EntrySideImages* SideImages() const;

  MAPIEntry* entry_ = nullptr;
  bool writesBeside_ = false;
};
