// Stage 5: each reporting touch's trail becomes output points.
#include "TouchEngine7.h"

namespace panel::engine::engine7 {

void UpdateTouches(State& s)
{
    (void)s;
}

} // namespace panel::engine::engine7
