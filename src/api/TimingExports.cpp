// Intervals and the host tick; intervals wait on the caller's thread.
#include <climits>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "services/IntervalManager.h"

extern "C" {

ZRN_API int ZRN_StartInterval(int IntervalHandle, int Microseconds) {
    return zrn::RunExport(ZRN_SITE, [&] {
        IntervalManager::StartInterval(IntervalHandle, Microseconds);
        return 0;
    });
}

ZRN_API int ZRN_WaitForNextInterval(int IntervalHandle, int* SkippedIntervals) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!SkippedIntervals) throw ZRNE_NULL_POINTER;
        const int64_t skipped = IntervalManager::WaitForNextInterval(IntervalHandle);
        // More missed deadlines than an int holds (a tiny interval left for days) saturate.
        *SkippedIntervals = skipped > INT_MAX ? INT_MAX : static_cast<int>(skipped);
        return 0;
    });
}

ZRN_API int ZRN_CleanInterval(int IntervalHandle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        IntervalManager::CleanInterval(IntervalHandle);
        return 0;
    });
}

ZRN_API unsigned long long ZRN_GetHostTick(void) {
    return IntervalManager::GetTick();
}

ZRN_API void ZRN_GetHostTick32Bit(unsigned int* TickUpper, unsigned int* TickLower) {
    IntervalManager::SplitTick(IntervalManager::GetTick(), TickUpper, TickLower);
}

}  // extern "C"
