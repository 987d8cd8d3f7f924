// One end per job: the close's Cancel reaches the jobs running a command
// now, each through its own end, and nothing of it reaches a job that had
// ended or one that starts later; a removal is said as such also after a stop.
#include <gtest/gtest.h>

#include "platform/job/End.h"

using platform::job::End;

TEST(JobEnd, TheCloseStopsOnlyTheJobsRunningNow)
{
    const auto finished = End::Make();
    { const End::Scope job(finished); }
    const auto running = End::Make();
    const auto later = End::Make();
    {
        const End::Scope job(running);
        EXPECT_EQ(End::Current(), running.get());
        End::StopEveryRunning();
        EXPECT_TRUE(running->stopped());
        EXPECT_TRUE(running->closingOver());
    }
    EXPECT_EQ(End::Current(), nullptr);
    EXPECT_EQ(finished->why(), End::Why::None);
    const End::Scope job(later);
    EXPECT_EQ(later->why(), End::Why::None);
    EXPECT_FALSE(later->closing());
}

TEST(JobEnd, ARemovalIsSaidAsSuchAfterAStop)
{
    struct Row {
        const char* name;
        bool removedAfter; // the frame removed after the stop
        End::Why why;
    };
    for (const Row& row : {Row{"stop", false, End::Why::Stopped}, Row{"stop then removal", true, End::Why::FrameGone}}) {
        SCOPED_TRACE(row.name);
        const auto end = End::Make();
        end->Stop();
        if (row.removedAfter)
            end->FrameGone();
        end->Stop(); // a later stop changes nothing
        EXPECT_EQ(end->why(), row.why);
    }
}
