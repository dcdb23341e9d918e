// A failed step of a benchmark ends the program, naming its line.
#pragma once

#include <cstdio>
#include <cstdlib>

#define BENCH_CHECK(condition)                                                \
  do {                                                                        \
    if (!(condition)) {                                                       \
      std::fprintf(stderr, "failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)
