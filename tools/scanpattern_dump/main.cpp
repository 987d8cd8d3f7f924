// Loads a scan pattern from a file or from the beam simulator's builder and
// prints the host's model of it: geometry, nodes, beams and views.
//
//   scanpattern_dump FILE.tpx
//   scanpattern_dump --type N [--sides 2|3|4] [--a A] [--b B] [--offset R] [--save FILE]
#include "process/StandardDescriptors.h"
#include "ScanPatternBuilder.h"
#include "TouchEngineHost.h"
#include "tools/common/ParseNumber.h"
#include "platform/files/AtomicFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace panel::engine;

namespace {

// Gives exit code 2 for a wrong command line; a pattern that cannot be read, built, saved or
// accepted gives 1.
int Usage()
{
    std::fprintf(stderr,
                 "usage: scanpattern_dump FILE\n"
                 "       scanpattern_dump --type N [--sides 2|3|4] [--a A] [--b B] [--offset R] [--save FILE]\n");
    return 2;
}

using tools::ParseNumber;

// Only reads the model. It also runs for a model whose building stopped partway, so the lists can
// be short or empty, and new output here must not count on a complete model.
void Print(const TouchEngineHostBase& m)
{
    const DeviceDescription& d = m.Description();
    const SensorGeometry& g = m.Geometry();
    std::printf("device type %u  A %u  B %u  nodes %u  groups %zu  ring start node %u  first half %u\n",
                d.deviceType, d.a, d.b, g.totalNodes, d.groups.size(), m.RingStart(), m.FirstHalfCount());
    std::printf("geometry: node width %u gap %u  X %d..%d (outer %d..%d)  Y %d..%d (outer %d..%d)\n",
                g.nodeWidth, g.nodeGap, g.xStart, g.xEnd, g.xOuterStart, g.xOuterEnd, g.yStart, g.yEnd,
                g.yOuterStart, g.yOuterEnd);
    std::printf("touch area %d,%d %dx%d (device %dx%d)  zones %ux%u  beams %u  frame data length %u\n",
                g.touchX, g.touchY, g.touchWidth, g.touchHeight, g.touchWidthDevice, g.touchHeightDevice,
                g.zoneColumns, g.zoneRows, g.beamCount, g.frameDataLength);
    std::printf("\nnodes (index side pos role half board chip.channel group flags links):\n");
    // The position is shown as a signed 16-bit number, so a stored 65526 prints as -10. Role and
    // half are picked out of the flags, which are printed in hex as well, so the other bits can be
    // seen.
    for (const SensorNode& n : m.Nodes())
        std::printf("  %4u  side %d  pos %6d  R%d %s board %3u  %3u.%-3u  g%u[%u]  %02X  %zu\n", n.index, n.Side(),
                    int16_t(n.position), (n.flags & nodeflag::kRole1) ? 1 : 0,
                    (n.flags & nodeflag::kSecondHalf) ? "2nd" : "1st", n.board, n.chip, n.channel, n.groupNumber,
                    n.groupIndex, n.flags, n.links.size());
    std::printf("\nbeams (index start end distance gains option view kind):\n");
    // A beam without a view holds kNone, printed as -1 so that it cannot be mistaken for a view
    // index.
    for (const HostBeam& b : m.Beams())
        std::printf("  %5u  %4u -> %4u  %6d  %u/%u/%u/%u  %u  view %d  kind %u\n", b.index, b.start, b.end,
                    b.ringDistance, b.gain[0], b.gain[1], b.gain[2], b.gain[3], b.option,
                    b.view == kNone ? -1 : int(b.view), b.stepKind);
    std::printf("\nviews (list type group flags beams):\n");
    for (size_t i = 0; i < m.Views().size(); ++i) {
        const HostView& v = m.Views()[i];
        std::printf("  %3zu  list %u  type %2u  group %u  flags %02X  %u beams\n", i, v.list, v.viewType,
                    v.viewGroup, v.flags, v.beamCount);
    }
}

} // namespace

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    if (argc < 2)
        return Usage();
    std::vector<uint8_t> bytes;
    // The first argument alone picks the mode: two leading dashes mean a pattern from the builder,
    // anything else is a file name.
    if (std::strncmp(argv[1], "--", 2) != 0) {
        // A scan pattern is at most 0x200000 bytes (the frame's own limit).
        constexpr size_t kMaxPattern = 0x200000;
        std::string text;
        const platform::ReadStatus st = platform::ReadFileCapped(argv[1], kMaxPattern, text);
        if (st != platform::ReadStatus::Ok) {
            std::fprintf(stderr, "%s %s\n", argv[1], platform::ReadStatusText(st, kMaxPattern).c_str());
            return 1;
        }
        bytes.assign(text.begin(), text.end());
    } else {
        beamsim::PatternSpec spec;
        std::string save;
        bool haveType = false;
        // Every option here takes a value, so the loop eats arguments in pairs, and a last option
        // with no value ends in the usage text.
        for (int i = 1; i < argc; ++i) {
            const std::string opt = argv[i];
            if (i + 1 >= argc)
                return Usage();
            const char* val = argv[++i];
            long v = 0;
            // Handled ahead of the numeric options because its value is a path and must not go
            // through ParseNumber.
            if (opt == "--save") {
                save = val;
                continue;
            }
            // Set inside the conditions below. An unknown option and a value out of range both
            // leave it false, so one message serves both cases.
            bool ok = false;
            if (opt == "--type" && (ok = ParseNumber(val, 1, 9, v))) {
                // Replaces the whole spec with the typical one of that type. The options that
                // adjust single fields therefore belong after --type, as the usage text shows
                // them.
                spec = beamsim::ScanPatternBuilder::Typical(uint8_t(v));
                haveType = true;
            } else if (opt == "--sides" && (ok = ParseNumber(val, 2, 4, v))) {
                spec.sides = int(v);
            } else if (opt == "--a" && (ok = ParseNumber(val, 1, 4000, v))) {
                spec.a = uint16_t(v);
            } else if (opt == "--b" && (ok = ParseNumber(val, 1, 4000, v))) {
                spec.b = uint16_t(v);
            } else if (opt == "--offset" && (ok = ParseNumber(val, 0, 65535, v))) {
                spec.ringStartOffset = uint16_t(v);
            }
            if (!ok) {
                std::fprintf(stderr, "bad option or value: %s %s\n", opt.c_str(), val);
                return 2;
            }
        }
        if (!haveType)
            return Usage();
        // The builder reports a frame it cannot lay out by giving no bytes, so this has to be
        // tested before anything is saved or modelled.
        bytes = beamsim::ScanPatternBuilder(spec).Build().bytes;
        if (bytes.empty()) {
            std::fprintf(stderr, "the builder cannot lay out this frame\n");
            return 1;
        }
        // The file is written before the model is built, so a pattern that the host then refuses
        // is still on disk to be examined.
        if (!save.empty()) {
            if (platform::WriteFileAtomic(save, bytes) != 0) {
                std::fprintf(stderr, "cannot write %s\n", save.c_str());
                return 1;
            }
        }
    }
    TouchEngineHostBase model;
    // The base class builds the host's model from the bytes without loading an engine. If not even
    // the device description was read there is nothing to print; otherwise the part that was built
    // is shown first and the refusal reported after it.
    const bool ok = model.BuildModel(bytes);
    if (!ok && !model.HasDescription()) {
        std::fprintf(stderr, "scan pattern refused (%zu bytes): bad header or device description\n", bytes.size());
        return 1;
    }
    Print(model);
    if (!ok) {
        std::fprintf(stderr, "scan pattern refused (%zu bytes); the model above is as far as it got\n", bytes.size());
        return 1;
    }
    // A second, separate host takes the same bytes through the full load. It is reached only with
    // a complete model, so what is printed here is about the engine step and not about the layout
    // above.
    TouchEngineHost host;
    const bool loaded = host.LoadScanPattern(bytes.data(), bytes.size(), nullptr);
    std::printf("\nengine: %s", HostResultText(host.LastResult()));
    if (host.LastResult() == HostResult::EngineRefused)
        std::printf(" (Init result %u)", host.LastInitResult());
    std::printf("\n");
    // A missing engine still counts as success, since the model has been printed in full by then.
    // Any other failed load gives 1.
    return loaded || host.LastResult() == HostResult::NoEngine ? 0 : 1;
}
