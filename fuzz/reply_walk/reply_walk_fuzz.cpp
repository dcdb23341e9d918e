// PROPFIND replies walked into a content loader's values (see README.md).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/dom_bytes.h"
#include "inbound/message_content_loader.h"
#include "inbound/propfind_reply_text.h"
#include "platform/msxml.h"

namespace {

struct Asked {
  ULONG tag;
  const char16_t* name;  // null: the tag's own "zpv_" name
  ULONG kind;
};

// The tags must stay distinct, because the checks after the walk find a value's request by its tag
// and treat a repeated tag as a failure.
constexpr Asked kAsked[] = {
    {PROP_TAG(PT_UNICODE, 0x0037), nullptr, 0},        {PROP_TAG(PT_STRING8, 0x0070), u"subject", 0},
    {PROP_TAG(PT_LONG, 0x6811), nullptr, 0},           {PROP_TAG(PT_BOOLEAN, 0x6812), nullptr, 0},
    {PROP_TAG(PT_DOUBLE, 0x6813), nullptr, 0},         {PROP_TAG(PT_SYSTIME, 0x6814), nullptr, 0},
    {PROP_TAG(PT_BINARY, 0x6815), nullptr, 0},         {PROP_TAG(PT_MV_UNICODE, 0x6816), nullptr, 0},
    {PROP_TAG(PT_UNICODE, 0x1000), u"description", kFetchKindPlainBody},
    {PROP_TAG(PT_BINARY, 0x1013), u"body", kFetchKindHtmlBody},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static local, so COM is initialised once, on the first input, and stays so for later ones.
  static const HRESULT initialised = CoInitializeEx(nullptr, 0);
  (void)initialised;
  IXMLDOMDocument* document = vnfuzz::NewDomDocument();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  vnfuzz::LoadDomBytes(document, data, size, &loaded);
  IXMLDOMElement* root = nullptr;
  // Bytes that do not load as XML, or that give no root element, skip the walk and only release
  // the document.
  if (loaded == VARIANT_TRUE && document->get_documentElement(&root) == S_OK && root) {
    MessageContentLoader loader(nullptr, nullptr);
    RecordBodyFacts facts;
    // The parity of the size sets this flag, so both settings are reached without taking a byte
    // from the XML: 101 bytes set it, 100 do not.
    facts.weblogEntry = size % 2 == 1;
    loader.SetBodyFacts(facts);
    for (const Asked& asked : kAsked) loader.RequestNamed(asked.tag, asked.name, asked.kind, asked.kind);
    MAPIPropValues values(static_cast<ULONG>(std::size(kAsked)));
    loader.WalkReply(root, values);
    if (values.Count() > std::size(kAsked)) abort();
    for (ULONG i = 0; i < values.Count(); ++i) {
      bool asked = false;
      // The whole tag is compared, type included, so a value returned under the right id but
      // another type also aborts.
      for (const Asked& one : kAsked) asked = asked || one.tag == values[i].ulPropTag;
      if (!asked) abort();
      // Comparing with the earlier values alone is enough to meet every pair once.
      for (ULONG j = 0; j < i; ++j)
        if (values[j].ulPropTag == values[i].ulPropTag) abort();
    }
    // The same element is passed for both arguments, so the call also has to cope with the two
    // being one node.
    AppendToReplyProps(root, root);
    root->Release();
  }
  document->Release();
  return 0;
}
