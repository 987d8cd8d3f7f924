// Cost of Halvern per 64-byte report: a full VZ_Dev_Command transaction
// (2048-byte request, 2048-byte answer: 35 reports out, 35 back) against the
// emulated frame, beside a bare write + read of one report through the same
// backend. The frame's own work runs on the same thread and is counted
// with the library's, so the figure is an upper bound.
#include "Halvern.h"
#include "emulator/firstline/FirstLineFrame.h"
#include "platform/hid/EmulatedBus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <numeric>

using namespace emulator::firstline;
using namespace platform::hid;

namespace {

constexpr int kReportsEachWay = 35;

double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

class FixedAnswer : public FirstLineDevice {
public:
    Answer handle(uint8_t command, std::span<const uint8_t>) override
    {
        Answer a;
        a.code = command;
        a.data.resize(2048);
        std::iota(a.data.begin(), a.data.end(), uint8_t(0));
        return a;
    }
};

class Loopback : public EmulatedEndpoint {
public:
    Loopback() : EmulatedEndpoint(info()) {}
    static DeviceInfo info()
    {
        DeviceInfo i;
        i.inputReportLength = i.outputReportLength = 64;
        return i;
    }
    void onOutputReport(std::span<const uint8_t> report) override { sendInputReport(report); }
};

double transactionPerReportUs[2] = {0, 0};
double bareUs = 0;

void plugFrame(Generation g)
{
    EmulatedBus& bus = EmulatedBus::instance();
    bus.unplugAll();
    (void)VZ_Dev_Close(); // only lets the handle go; always 0
    FrameConfig c;
    c.generation = g;
    c.manufacturer = g == Generation::Old ? "Touch p503" : "Lindquay-70";
    bus.plug(std::make_shared<FirstLineFrame>(c, std::make_unique<FixedAnswer>()));
}

void BM_Transaction(benchmark::State& state)
{
    const Generation g = state.range(0) ? Generation::Old : Generation::New;
    setDefaultBackend(&EmulatedBus::instance());
    plugFrame(g);
    uint8_t data[2048];
    const double start = threadCpuSeconds();
    for (auto _ : state) {
        std::iota(data, data + 2048, uint8_t(1));
        int len = 2048;
        if (VZ_Dev_Command(51, data, &len) != 0 || len != 2048) {
            state.SkipWithError("transaction failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    const double perReport = (threadCpuSeconds() - start) / double(state.iterations()) / (2 * kReportsEachWay) * 1e6;
    transactionPerReportUs[state.range(0)] = perReport;
    state.counters["cpu_us_per_report"] = perReport;
    state.SetLabel(g == Generation::Old ? "old generation (scrambled)" : "new generation");
}
BENCHMARK(BM_Transaction)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BareWriteRead(benchmark::State& state)
{
    EmulatedBus& bus = EmulatedBus::instance();
    bus.unplugAll();
    const std::string path = bus.plug(std::make_shared<Loopback>());
    auto dev = bus.open(path);
    uint8_t report[64] = {5, 51, 60};
    uint8_t in[65];
    size_t got = 0;
    const double start = threadCpuSeconds();
    for (auto _ : state) {
        dev->writeReport(report, 90);
        dev->readReport(in, got, 5000);
        benchmark::DoNotOptimize(in);
    }
    // One write and one read move two reports.
    bareUs = (threadCpuSeconds() - start) / double(state.iterations()) / 2 * 1e6;
    state.counters["cpu_us_per_report"] = bareUs;
}
BENCHMARK(BM_BareWriteRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EmulatedBus::instance().unplugAll();
    (void)VZ_Dev_Close(); // only lets the handle go; always 0
    for (int g = 0; g < 2; ++g) {
        const double added = transactionPerReportUs[g] - bareUs;
        std::printf("%s: transaction %.3f us per report, bare backend %.3f us per report, "
                    "library and frame add %.3f us per report (target <= 5 us), ratio %.1f\n",
                    g ? "old generation" : "new generation", transactionPerReportUs[g], bareUs, added,
                    bareUs > 0 ? transactionPerReportUs[g] / bareUs : 0.0);
    }
    return 0;
}
