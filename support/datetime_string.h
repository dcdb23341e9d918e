// The wide-string kind that holds a date and time; its text form is the date code's.
#pragma once

#include "support/wide_strings.h"

class TDateTimeString : public WString {};
