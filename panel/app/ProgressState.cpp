/*
 * Turns transfer counters into a percentage and moves a progress bar on by one timer tick,
 * creeping slowly until real figures arrive.
 */
#include "ProgressState.h"

namespace panel {

int ProgressPercentage(int32_t done, int32_t total)
{
    if (total != 0 && done < total)
        return int(int64_t(done) * 100 / total);
    return 100;
}

int PolledPercentage(int current, int32_t done, int32_t total)
{
    return total == 0 ? current : ProgressPercentage(done, total);
}

ProgressTick NextProgressTick(int p, int v, bool running, bool waiting, bool closeRequest, std::atomic<int>& creep)
{
    if (running) {
        if (waiting)
            return {0, false, false, true};
        if (v == 0) {
            if (p < 15) {
                creep = p + 1;
                return {p + 1, false, false, false};
            }
            return {p, false, false, false};
        }
        // Real figures at or below the creep leave the bar where it is, so it does not fall back.
        if (v <= creep)
            return {p, false, false, false};
        if (v > p)
            return {v, true, false, false};
        // A bar ahead of v edges on until the gap is 9: with v 20, 28 becomes 29 and then stays.
        return {p - v <= 8 ? p + 1 : p, true, false, false};
    }
    return {p, false, closeRequest, false};
}

std::atomic<int>& ProgressCreep()
{
    static std::atomic<int> creep{0};
    return creep;
}

} // namespace panel
