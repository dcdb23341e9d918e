// MAPIPropProcessor: the hooks through which the owner of a cached property object takes
// part in that object's IMAPIProp calls (computed properties, checks on writes, special
// views, names of unmapped ids, copies). Every operation but ResolveNamedIds gets the
// cached object whose call is running as its last argument. Results: kNotHandled (1) lets
// the call go on as without the hook; 0 means handled; a negative HRESULT aborts the call
// where the caller says so. Operations an owner does not override answer kNotHandled.
#pragma once

#include "platform/mapi/base/types.h"

class MAPIObject;
class MAPIPropTagArray2;
class MAPIPropValues;
class MAPIPropProblems;
class MAPINameId;
struct IStream;
struct IUnknown;

class MAPIPropProcessor {
 public:
  static constexpr HRESULT kNotHandled = 1;
  static constexpr HRESULT kHandled = 0;

  virtual ~MAPIPropProcessor() = default;

  virtual HRESULT AddPropTags(ULONG flags, MAPIPropTagArray2& tags, MAPIObject* object);
  virtual HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object);
  virtual HRESULT AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object);
  virtual HRESULT AfterGetProps(const SPropTagArray* tags, MAPIPropValues& values, MAPIObject* object);
  virtual HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object);
  virtual HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                               MAPIObject* object);
  virtual HRESULT BeforeOpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                                     IUnknown** result, MAPIObject* object);
  virtual HRESULT OpenPropertyAs(HRESULT status, ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                                 IUnknown** result, MAPIObject* object, IStream** propertyStream);
  virtual HRESULT ResolveNamedIds(ULONG tag, MAPINameId& names);
  virtual HRESULT GetCopyPropList(ULONG flags, SPropTagArray** tags, IUnknown* destination, MAPIObject* object);
  virtual HRESULT FilterCopyProps(const SPropTagArray* tags, MAPIPropValues& values, IUnknown* destination,
                                  MAPIObject* object);
  virtual HRESULT MapCopyNames(ULONG flags, const SPropTagArray* namedTags, ULONG* nameCount,
                               MAPINAMEID*** names, IUnknown* destination, MAPIObject* object);
  virtual HRESULT BeforeCopyInto(MAPIPropProcessor* destination, MAPIObject* destinationObject, MAPIObject* object);
  virtual HRESULT AfterCopyInto(MAPIPropProcessor* destination, MAPIObject* destinationObject, MAPIObject* object);
  virtual HRESULT CopySubObjects(ULONG excludedCount, const IID* excludedInterfaces, const SPropTagArray* excludedTags,
                                 IUnknown* destination, MAPIObject* object);
  virtual HRESULT CopyObjectProp(ULONG tag, IUnknown* destination, ULONG copyFlags, MAPIObject* object);
};
