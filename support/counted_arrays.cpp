/*
 * Linear search up to the first match; the array must really hold countedArray[0] values after its
 * count.
 */
#include "support/counted_arrays.h"

int ULongArrayContains(ULONG value, const ULONG* countedArray) {
  if (!countedArray) return 0;
  const ULONG count = countedArray[0];
  const ULONG* values = countedArray + 1;
  for (ULONG i = 0; i < count; ++i) {
    if (values[i] == value) return 1;
  }
  return 0;
}
