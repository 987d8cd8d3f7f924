// Which tracked touch continues in which candidate.
#include "TouchEngine7.h"

namespace panel::engine::engine7 {

void AssociateTouches(State& s)
{
    // Until touches are tracked every candidate stays free for a new touch.
    (void)s;
}

void GroupTouch(State& s, TouchTrack* t)
{
    (void)s;
    (void)t;
}

} // namespace panel::engine::engine7
