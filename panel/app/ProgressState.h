// What an operation's threads share with the progress dialog: the
// percentage, running flag, close request and text, and the dialog's
// timer rule that lets the bar creep while nothing is reported.
#pragma once

#include <atomic>
#include <cstdint>

namespace panel {

// done x 100 / total while done < total and total != 0, else 100.
int ProgressPercentage(int32_t done, int32_t total);
// The bar's figure a worker's poll of the device's counters gives: while no
// transfer has a total (a wait for a busy frame, a read before the write)
// the figure Begin and Done set stays, so a wait shows no full bar.
int PolledPercentage(int current, int32_t done, int32_t total);

struct ProgressTick {
    int position;     // the bar's new position
    bool slowTimer;   // re-arm the timer at 500 ms
    bool end;         // end the dialog with IDOK
    bool busy;        // the wait's text over an empty bar, no figure
};
// One 150 ms tick: bar position p, percentage v, the shared creep value.
// While a running job waits for a frame another program holds, the bar is
// empty and says it waits: no figure reads as a finished job, and the real
// progress starts afresh once the frame is free.
ProgressTick NextProgressTick(int p, int v, bool running, bool waiting, bool closeRequest, std::atomic<int>& creep);

// The creep value all progress dialogs share.
std::atomic<int>& ProgressCreep();

} // namespace panel
