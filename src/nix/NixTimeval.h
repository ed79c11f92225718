#pragma once
// Milliseconds to and from the system's time-out structure.
#include <sys/time.h>

namespace NixTimeval {

// Truncates toward zero: -1500 ms is -1 s and -500000 us.
inline void MillisecondsToTimeval(int ms, timeval* out) {
    out->tv_sec = ms / 1000;
    out->tv_usec = (ms % 1000) * 1000;
}

inline int TimevalToMilliseconds(const timeval& tv) {
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace NixTimeval
