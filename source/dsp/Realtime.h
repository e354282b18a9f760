#pragma once

// Marks a function as running on the audio thread. Under RealtimeSanitizer every allocation, lock,
// wait or system call made inside it (or anything it calls) is reported; elsewhere it is nothing.
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define BATHYRA_REALTIME [[clang::nonblocking]]
 #endif
#endif

#ifndef BATHYRA_REALTIME
 #define BATHYRA_REALTIME
#endif
