/*
 * Backs defaultTransport() with one process-wide loopback whose commands go straight to an
 * emulated frame's handle(). Tests fill it through loopbackWith(), which resets it first. open()
 * then selects a frame by index, and command() opens frame 0 by itself when none is open. From its
 * length check on, a failing command closes the frame, so the next one starts at frame 0 again.
 */
#include "LoopbackTransport.h"

#include "Quennet.h"

#include <cstring>

namespace quennet {

Transport& defaultTransport() { return test::loopback(); }

namespace test {

using emulator::firstline::Answer;
using emulator::firstline::FrameState;
using emulator::firstline::Generation;

LoopbackTransport& loopback()
{
    static LoopbackTransport transport;
    return transport;
}

LoopbackTransport& loopbackWith(std::initializer_list<Generation> generations)
{
    auto& t = loopback();
    t.reset();
    for (Generation g : generations) {
        const bool isNew = g == Generation::New;
        auto f = std::make_unique<FrameState>(g, isNew ? 70 : 21, isNew ? "Lindquay-70" : "Touch p503");
        f->logRequests = true;
        t.frames.push_back(std::move(f));
    }
    return t;
}

void LoopbackTransport::reset()
{
    frames.clear();
    open_ = -1;
    everOpened_ = false;
    transactions = 0;
}

int LoopbackTransport::open(int index)
{
    // With a frame already open the index is not looked at: the call succeeds and the current
    // frame stays selected. Close first to switch.
    if (open_ >= 0)
        return 0;
    if (index < 0 || size_t(index) >= frames.size())
        return VZ_E_NO_DEVICE;
    open_ = index;
    everOpened_ = true;
    return 0;
}

int LoopbackTransport::close()
{
    open_ = -1;
    return 0;
}

int LoopbackTransport::command(uint8_t command, uint8_t* data, int* len)
{
    if (open_ < 0 && open(0) != 0)
        return VZ_E_NO_DEVICE;
    FrameState& f = *frames[size_t(open_)];
    // Command 0 with both pointers null asks for the device type. It has to return before *len is
    // read below, and it is not counted in transactions.
    if (command == 0 && !data && !len)
        return f.deviceType;
    auto fail = [&](int rc) {
        close();
        return rc;
    };
    // The cast turns a negative length such as -1 into a huge value, so it is refused here as
    // well.
    if (unsigned(*len) > VZ_TRANSFER_MAX)
        return fail(VZ_E_REQUEST_TOO_LONG);
    ++transactions;
    const Answer a = f.handle(command, std::span<const uint8_t>(data, size_t(*len)));
    if (a.silent) {
        *len = 0;
        return fail(VZ_E_REPORT_IO);
    }
    if (a.code > 201 || a.data.size() > VZ_TRANSFER_MAX) {
        *len = 0;
        return fail(VZ_E_ANSWER_HEADER);
    }
    if (!a.data.empty())
        std::memcpy(data, a.data.data(), a.data.size());
    *len = int(a.data.size());
    return 0;
}

int LoopbackTransport::getInfo(uint16_t ids[2])
{
    ids[0] = everOpened_ ? vendorId : 0;
    ids[1] = everOpened_ ? productId : 0;
    return 0;
}

int LoopbackTransport::scan(uint8_t* list, uint8_t* count)
{
    close();
    if (frames.empty())
        return VZ_E_NO_DEVICE;
    for (size_t i = 0; i < frames.size() && i < VZ_DEVICE_LIST_MAX; ++i)
        list[i] = uint8_t(i);
    *count = uint8_t(std::min<size_t>(frames.size(), VZ_DEVICE_LIST_MAX));
    return open(0);
}

int LoopbackTransport::isNewVersion(uint8_t* isNew)
{
    if (open_ < 0)
        return VZ_E_NO_DEVICE;
    *isNew = frames[size_t(open_)]->generation == Generation::New ? 1 : 0;
    return 0;
}

} // namespace test
} // namespace quennet
