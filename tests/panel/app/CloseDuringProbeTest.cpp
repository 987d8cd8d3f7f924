// The main window closed while the device worker probes a frame another
// program holds (listed without its identity, asked again every second):
// the interface thread must not wait for the frame, closing included.
#include "CalibrationFixture.h"
#include "../../support/LockHolder.h"
#include "../../support/TicksDuring.h"

using namespace panel;
using namespace calibration_test;

namespace {

class CloseDuringProbe : public TwoFrames {};

// A frame another program holds as it comes is listed without its identity
// and asked again every second on the device worker. The main window closed
// during such a probe: the interface thread must not wait for the frame.
TEST_F(CloseDuringProbe, CloseDuringAProbeOfABusyFrameDoesNotWaitForIt)
{
    bus.unplugAll();
    frames[0] = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("S5-left"));
    const std::string node = lockByNodeFile({frames[0]});
    tf_test::LockHolder other(node);
    ASSERT_TRUE(other.held());
    bus.plug(frames[0]);
    open();
    ASSERT_EQ(dlg->ComboEntries().size(), 1u);
    // A lock wait of a real frame's order for the probes from now on.
    CHidDevice::SetLockWait(4000);
    QTest::qWait(1500); // the identify timer has posted a probe, which waits
    const int64_t stall = tf_test::LongestStallDuring([&] { dlg.reset(); });
    EXPECT_LE(stall, 1000) << "the close waited " << stall << " ms for the frame on the interface thread";
}

} // namespace
