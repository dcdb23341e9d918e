/*
 * Lets an owner of a cached object override just the hooks it needs: these defaults do no work and
 * leave their arguments untouched. Their answer, kNotHandled, is 1 and therefore a success code to
 * FAILED and SUCCEEDED, so a caller has to compare against it to tell an unhandled call from a
 * handled one. After that answer it cannot expect an output argument to have been filled.
 */
#include "storekit/properties/prop_processor.h"

// Every hook answers "not handled" unless its owner overrides it.
HRESULT MAPIPropProcessor::AddPropTags(ULONG, MAPIPropTagArray2&, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::ComputeProp(ULONG, MAPIPropValues&, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::AfterReadProp(ULONG, MAPIPropValues&, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::AfterGetProps(const SPropTagArray*, MAPIPropValues&, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::BeforeSetProp(SPropValue*, ULONG, MAPIPropProblems&, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::AfterSetProp(SPropValue*, ULONG, HRESULT, MAPIPropProblems&, MAPIObject*) {
  return kNotHandled;
}
HRESULT MAPIPropProcessor::BeforeOpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown**, MAPIObject*) {
  return kNotHandled;
}
// The status passed in is not returned, so a failure in it does not come out of this default as a
// failure.
HRESULT MAPIPropProcessor::OpenPropertyAs(HRESULT, ULONG, const IID*, ULONG, ULONG, IUnknown**, MAPIObject*,
                                          IStream**) {
  return kNotHandled;
}
HRESULT MAPIPropProcessor::ResolveNamedIds(ULONG, MAPINameId&) { return kNotHandled; }
HRESULT MAPIPropProcessor::GetCopyPropList(ULONG, SPropTagArray**, IUnknown*, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::FilterCopyProps(const SPropTagArray*, MAPIPropValues&, IUnknown*, MAPIObject*) {
  return kNotHandled;
}
HRESULT MAPIPropProcessor::MapCopyNames(ULONG, const SPropTagArray*, ULONG*, MAPINAMEID***, IUnknown*, MAPIObject*) {
  return kNotHandled;
}
HRESULT MAPIPropProcessor::BeforeCopyInto(MAPIPropProcessor*, MAPIObject*, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::AfterCopyInto(MAPIPropProcessor*, MAPIObject*, MAPIObject*) { return kNotHandled; }
HRESULT MAPIPropProcessor::CopySubObjects(ULONG, const IID*, const SPropTagArray*, IUnknown*, MAPIObject*) {
  return kNotHandled;
}
HRESULT MAPIPropProcessor::CopyObjectProp(ULONG, IUnknown*, ULONG, MAPIObject*) { return kNotHandled; }
