#include "object_model/item_window.h"

#include <cstring>
#include <string>

#include "object_model/host_core.h"

namespace vnoutlook {
namespace {

constexpr ULONG kReadPiece = 4096;

// The bytes of the property's stream, opened read-only as the item window opens a body.
std::string StreamBytes(IMessage* message, ULONG tag) {
  Held<IStream> stream;
  if (FAILED(message->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(stream.out()))) ||
      stream.p == nullptr)
    return {};
  std::string bytes;
  char piece[kReadPiece];
  ULONG read = 0;
  while (SUCCEEDED(stream.p->Read(piece, kReadPiece, &read)) && read != 0) bytes.append(piece, read);
  return bytes;
}

}  // namespace

void ReadShownMessage(IMessage* message, sim::DisplayedItem* shown) {
  if (message == nullptr) return;
  LPSPropValue subject = nullptr;
  if (HrGetOneProp(message, PR_SUBJECT_W, &subject) == S_OK && subject->Value.lpszW != nullptr)
    shown->subject = subject->Value.lpszW;
  MAPIFreeBuffer(subject);
  shown->html = StreamBytes(message, PR_HTML);
  shown->compressedRtf = StreamBytes(message, PR_RTF_COMPRESSED);
  // A MAPI Unicode stream is UTF-16 without a terminator.
  const std::string text = StreamBytes(message, PR_BODY_W);
  shown->body.resize(text.size() / sizeof(char16_t));
  if (!shown->body.empty()) std::memcpy(shown->body.data(), text.data(), shown->body.size() * sizeof(char16_t));
  ReadShownBodies(message, shown);
}

}  // namespace vnoutlook
