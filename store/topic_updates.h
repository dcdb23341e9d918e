// Replies posted into a discussion and the board they were posted in. A reply's upload
// records a "TopicUpdate" event (the topic it answers and the board's handle); the server's
// later change notice for that topic is turned into one for the board, so the board the user
// looks at is refreshed, and the event is consumed.
#pragma once

#include "platform/win32/kernel/types.h"

class AString;
struct IItemObj;

// Records the topic a reply answers: the tail of its message class after the last '.'
// ("IPM.Post.Bulletin-12") becomes the reply item's parent handle and, with the board's
// handle, a "TopicUpdate" event. 0 recorded; 1 for a plain post or a discussion item
// ("...Post...", "...VNDiscussion..."), nothing recorded; E_INVALIDARG for a class without
// '.'; E_UNEXPECTED when the tail is not a "<Class>-<number>" handle of a known class.
HRESULT RecordTopicUpdateEvent(const char* messageClass, IItemObj* replyItem, const WCHAR* boardHandle);

// A notice's container handle: a bulletin with a recorded event becomes the board's handle
// and the event is removed (0). 1 when the handle is not a bulletin with an object id;
// E_NOTIMPL when no event is stored; E_FAIL when none matches (exact, case-sensitive).
HRESULT ResolveTopicUpdateContainer(AString& handle);
