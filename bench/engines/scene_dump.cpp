// Prints what every bound engine reports on the benchmark scenes (both
// panels, 0, 1, 5 and 10 discs), one JSON line per frame: a speed change
// must leave this output as it was, at more touches than the replay
// references reach. With arguments (type, touches, "large" or "small",
// ring frames) only that scene runs, for profiles of one engine.
#include "BenchScene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const int onlyType = argc > 1 ? std::atoi(argv[1]) : 0;
    const int onlyTouches = argc > 2 ? std::atoi(argv[2]) : -1;
    const bool onlyLarge = argc > 3 && std::strcmp(argv[3], "large") == 0;
    const size_t ring = argc > 4 ? size_t(std::atoi(argv[4])) : 64;
    for (bool largest : {false, true})
        for (uint8_t type : {1, 2, 3, 4, 5, 6, 7, 8, 9})
            for (int touches : {0, 1, 5, 10}) {
                if ((onlyType && (type != onlyType || largest != onlyLarge)) ||
                    (onlyTouches >= 0 && touches != onlyTouches))
                    continue;
                const benchscene::Scene sc = benchscene::Make(type, touches, largest, ring);
                replay::EngineReplay r;
                std::printf("# type %d touches %d%s\n", type, touches, largest ? " largest" : "");
                if (!r.Load(sc.pattern.bytes)) {
                    std::printf("# refused: %s\n", r.Error().c_str());
                    continue;
                }
                panel::engine::ScanFrame sf;
                uint32_t time = sc.learn.front().timeStamp - 10;
                size_t n = 0;
                for (const auto* frames : {&sc.learn, &sc.frames})
                    for (beamsim::SynthFrame g : *frames) {
                        beamsim::ToScanFrame(g, sf);
                        sf.timeStamp = time += 10;
                        const uint8_t result = r.Step(sf);
                        std::printf("%s\n", r.JsonLine(n++, sf.timeStamp, result).c_str());
                    }
            }
    return 0;
}
