// TResString: a text of the add-in's string table, read in buffers that grow until the text
// fits.
#pragma once

#include "platform/win32/kernel/types.h"
#include "support/wide_strings.h"

// The caption of every message box of the add-in.
inline constexpr UINT kAddinCaptionId = 12096;
// The refusal of an item or folder that is no server object (commands and properties).
inline constexpr UINT kNotServerObjectId = 12108;

class TResString : public WString {
 public:
  // The first buffer and each growth, in characters, and how often the load is tried.
  static constexpr int kBufferStep = 1024;
  static constexpr int kMaxAttempts = 8;

  // From the add-in module.
  explicit TResString(UINT id);
  // A text still filling the last buffer is given up: the string is then empty.
  TResString(HINSTANCE module, UINT id);
};

// A message box of the add-in: text `textId` of its string table, caption 12096, no owner;
// the user's answer.
int ShowAddinMessage(UINT textId, UINT style);
