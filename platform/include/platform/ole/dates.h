// OLE automation dates (DATE: days since 1899-12-30, the fraction the time of day; before
// that day the fraction still counts forward from midnight). Valid from 100-01-01 to
// 9999-12-31; conversions to SYSTEMTIME round to the nearest second.
#pragma once

#include "platform/ole/variant.h"
#include "platform/win32/kernel/datetime.h"

// TRUE on success, FALSE for a date outside the range or an invalid SYSTEMTIME.
INT VariantTimeToSystemTime(DOUBLE variantTime, SYSTEMTIME* systemTime);
INT SystemTimeToVariantTime(SYSTEMTIME* systemTime, DOUBLE* variantTime);
