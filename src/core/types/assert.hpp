// VGN_ASSERT: a precondition a header states, checked in the sanitizer build (VGN_CHECKED)
// and compiled out in Release, where the callers are trusted to keep it.
#pragma once

#ifdef VGN_CHECKED
#include <cstdio>
#include <cstdlib>

#define VGN_ASSERT(condition, message)                                                              \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "%s:%d: precondition %s failed: %s\n", __FILE__, __LINE__,         \
                         #condition, message);                                                      \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)
#else
#define VGN_ASSERT(condition, message) ((void)0)
#endif
