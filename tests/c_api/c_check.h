/* The checks of the C test programs: a failed condition is printed with the reason the library
   gives (`reason`, a text), and counted in the program's `failures`. */
#ifndef QUEL_TEST_C_CHECK_H
#define QUEL_TEST_C_CHECK_H

#include <stdio.h>

#define CHECK_WITH_REASON(cond, reason)                                                  \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      fprintf(stderr, "%s:%d: check failed: %s (reason: \"%s\")\n", __FILE__, __LINE__, \
              #cond, (reason));                                                          \
      ++failures;                                                                        \
    }                                                                                    \
  } while (0)

#endif
