// Walks over replies the desktop client hands back as an XML DOM document: a child element
// by name, an element by a path of names, and the HTTP status line of a "status" element.
#pragma once

#include "platform/msxml.h"

// The first child element of `node` whose tag name equals `name` without regard to case
// (other child nodes are skipped): S_OK and the element (owned by the caller), E_FAIL when
// there is none, or the failure of a DOM call.
HRESULT FindChildElementByName(IXMLDOMNode* node, const WCHAR* name, IXMLDOMElement** element);
// Follows a path of element names separated by '/' (blanks before each name skipped) from
// `node`, one FindChildElementByName per step: the element of the last step, or the first
// failure. E_INVALIDARG for an empty path.
HRESULT FindDomNodeByPath(const WCHAR* path, IXMLDOMNode* node, IXMLDOMElement** element);
HRESULT FindDomElementByPath(const WCHAR* path, IXMLDOMElement* start, IXMLDOMElement** element);
// The code of an HTTP status line in the element's text ("HTTP/1.1 404 Not Found" gives
// 404); 0 when the text does not begin with "HTTP", has no blank or no number after it.
int ParseHttpStatusText(IXMLDOMElement* element);
