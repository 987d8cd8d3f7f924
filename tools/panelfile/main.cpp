// panelfile: converts and inspects the panel frame's settings and diagnosis
// files.
//   panelfile bin2tcf <packed record> <out.tcf>
//   panelfile tcf2bin <in.tcf> <out packed record>
//   panelfile tdxdump <file.tdx>
#include "process/StandardDescriptors.h"
#include "panel/config/DeviceConfig.h"
#include "panel/config/panel_helpers.h"
#include "panel/files/ConfigXml.h"
#include "panel/files/DiagnosisRecorder.h"
#include "panel/files/atomic_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// 256 MiB, the size limit handed to ReadWholeFile for both binary inputs. The tcf input does not
// pass through Read.
constexpr size_t kMaxInput = 256u << 20;

// Status 2 marks a wrong command line, while the conversions return 1 when a file fails.
int Usage()
{
    std::fprintf(stderr, "usage: panelfile bin2tcf <packed> <out.tcf> | tcf2bin <in.tcf> <out> | tdxdump <file.tdx>\n");
    return 2;
}

// Prints the message itself, so callers only have to return 1.
bool Read(const char* path, std::string& bytes)
{
    if (panel::ReadWholeFile(path, bytes, kMaxInput))
        return true;
    std::fprintf(stderr, "panelfile: cannot read %s\n", path);
    return false;
}

int Bin2Tcf(const char* in, const char* out)
{
    std::string bytes;
    if (!Read(in, bytes))
        return 1;
    auto config = std::make_unique<panel::DeviceConfig>();
    // The result has three meanings: above zero the record was unpacked, zero means the bytes are
    // no settings record, and below zero it is one but malformed. Only the message differs between
    // the last two.
    const int r = panel::UnpackConfig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), config.get());
    if (r <= 0) {
        std::fprintf(stderr, "panelfile: %s is %s\n", in, r == 0 ? "not a settings record" : "a malformed settings record");
        return 1;
    }
    if (!panel::SaveConfigFile(*config, out)) {
        std::fprintf(stderr, "panelfile: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

int Tcf2Bin(const char* in, const char* out)
{
    auto config = std::make_unique<panel::DeviceConfig>();
    // Defaults go in before the load. Set afterwards, they would overwrite what the file gave.
    panel::SetConfigDefaults('K', *config);
    panel::CutNumbers cuts;
    std::string refused;
    // refused may stay empty, and then the message ends without a colon and reason.
    if (!panel::LoadConfigFile(in, *config, &cuts, &refused)) {
        std::fprintf(stderr, "panelfile: %s is not a readable configuration file%s%s\n", in,
                     refused.empty() ? "" : ": ", refused.c_str());
        return 1;
    }
    // Cut numbers are reported on stderr but do not stop the conversion, so the exit status can
    // still be 0.
    for (const panel::CutNumber& cut : cuts)
        std::fprintf(stderr, "panelfile: %s: %s\n", in, panel::CutNumberText(cut).c_str());
    // The record is complete in memory before the output path is touched.
    const std::vector<uint8_t> packed = panel::PackConfig(*config);
    if (!panel::WriteFileAtomically(out, packed)) {
        std::fprintf(stderr, "panelfile: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

// The listing goes to stdout and complaints to stderr, so the dump can be piped. Nothing is listed
// unless the whole file was accepted.
int TdxDump(const char* in)
{
    std::string bytes;
    if (!Read(in, bytes))
        return 1;
    const auto file = panel::ReadDiagnosisFile(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!file) {
        std::fprintf(stderr, "panelfile: %s is not a diagnosis file\n", in);
        return 1;
    }
    std::printf("%zu chunks\n", file->directory.size());
    for (const auto& e : file->directory)
        std::printf("  chunk %u at %u, %u bytes\n", e.tag, e.offset, e.length);
    for (const auto& line : file->lines)
        std::printf("  line: %s\n", panel::U16ToUtf8(line).c_str());
    // A file may carry no device information or too little. The fixed-size span below requires at
    // least kDeviceInfoSize bytes, so the block is skipped rather than read short.
    if (file->deviceInfo.size() >= panel::kDeviceInfoSize) {
        const auto info = panel::ParseDeviceInfo(std::span<const uint8_t, panel::kDeviceInfoSize>(
            file->deviceInfo.data(), panel::kDeviceInfoSize));
        // The precision stops the print after 15 characters, so the serial number needs no
        // terminator within that length.
        std::printf("  serial %.15s, model %c\n", info.serialNumber.data(), info.modelLetter);
    }
    if (!file->packedConfig.empty())
        std::printf("  settings: %zu packed bytes\n", file->packedConfig.size());
    std::printf("  %zu frames\n", file->frames.size());
    // Frames are numbered from 0, and only the size of their data is shown.
    for (size_t i = 0; i < file->frames.size(); ++i)
        std::printf("    %zu: time %u, flags 0x%02X, %zu bytes\n", i, file->frames[i].timeStamp, file->frames[i].flags,
                    file->frames[i].data.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    // argc counts the program name, so a command with two paths makes 4. A known command with the
    // wrong number of paths falls through to the usage text.
    if (argc == 4 && std::strcmp(argv[1], "bin2tcf") == 0)
        return Bin2Tcf(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "tcf2bin") == 0)
        return Tcf2Bin(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "tdxdump") == 0)
        return TdxDump(argv[2]);
    return Usage();
}
