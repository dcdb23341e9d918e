// MAPIObjectQ: the cached property object of a message in memory mode. Its properties live as
// a compound-file image in the message's directory entry; the object opens a compound file on
// memory from that image when it is first needed, and a save copies the memory file back into
// the entry. Without a loaded storage it answers property lists and computed properties.
#pragma once

#include "storekit/cache/cached_property_object.h"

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
  // the empty one of a read-only object without an image, made at its first use.
  HRESULT AttachEntry(MAPIEntry* entry, int load) override;
  MAPIEntry* Entry() override { return entry_; }

 protected:
  ~MAPIObjectQ() override;

 private:
  HRESULT FixedPropList(ULONG flags, LPSPropTagArray* tags);
  // Whether the entry holds a property image.
  bool HasImage() const;

  MAPIEntry* entry_ = nullptr;
};
