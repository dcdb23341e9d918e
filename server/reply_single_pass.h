// The single pass over a multistatus reply: every tag of the reply is met once, in order,
// with the open elements on a stack, and each response, property set and property element is
// filled as its closing tag goes by. The element-by-element reader walks the bytes of a
// property once for each element it lies in (five levels for a reply of a folder), which
// made most of a large folder's scan. A prop whose bytes repeat the last one of its set (the
// names a folder's items lack, response after response) takes that one's elements, moved.
// A property's value is passed as that reader passes it, to its first closing tag outside
// CDATA sections: the references inside are not read tag by tag.
//
// It reads only replies on which both readers agree by construction: above the properties,
// well-nested tags, each closing tag naming the element it closes, no element inside one of
// the same name, no comment, declaration or processing instruction (CDATA sections are
// read); no closing tag of an outer element and no unterminated CDATA section inside a
// property's value; nothing the element-by-element reader reports as an error. Anything else
// is left to that reader, which then reads the reply from its start and answers as it always
// did.
#pragma once

#include <string_view>

#include "server/class_maps.h"
#include "server/reply_objects.h"

// Reads every response of the reply into `objects`: true; false, with `objects` as it was
// (the arena may keep unused elements), when the reply is left to the element-by-element
// reader.
bool ReadMultistatusInOnePass(std::string_view reply, const VnxClassMaps* maps, VnXmlObjectCollection& objects);
