// Stand-in driver for fuzz targets when libFuzzer is not available: feeds
// every file of the given folders, then seeded mutations of them and of
// random bytes, to LLVMFuzzerTestOneInput.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::path p(argv[i]);
        auto add = [&](const std::filesystem::path& f) {
            std::ifstream in(f, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        if (std::filesystem::is_directory(p, ec)) {
            for (auto& e : std::filesystem::directory_iterator(p, ec))
                if (e.is_regular_file())
                    add(e.path());
        } else if (std::filesystem::is_regular_file(p, ec)) {
            add(p);
        }
    }
    seeds.emplace_back();
    for (auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());

    const char* runsEnv = std::getenv("TF_FUZZ_RUNS");
    const long runs = runsEnv ? std::atol(runsEnv) : 20000;
    // Slow targets (whole engines over many frames) stop early, like
    // libFuzzer's time limit, so a plain build's test run stays short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    long r = 0;
    for (; r < runs && std::chrono::steady_clock::now() < deadline; ++r) {
        const auto& base = seeds[rng() % seeds.size()];
        buf = base;
        if (buf.empty() || rng() % 4 == 0) {
            buf.resize(rng() % 4096);
            for (auto& b : buf)
                b = static_cast<uint8_t>(rng());
        }
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !buf.empty(); ++e) {
            switch (rng() % 4) {
            case 0: buf[rng() % buf.size()] = static_cast<uint8_t>(rng()); break;
            case 1: buf[rng() % buf.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: buf.resize(rng() % (buf.size() + 1)); break;
            default: buf.insert(buf.begin() + static_cast<long>(rng() % buf.size()), static_cast<uint8_t>(rng())); break;
            }
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::cout << "replayed " << seeds.size() << " seeds and " << r << " mutations\n";
    return 0;
}
