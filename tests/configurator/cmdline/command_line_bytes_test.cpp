// Command-line paths are the system's bytes: "-import" of a .cal file whose
// name is not valid UTF-8 imports it, as the same file named in UTF-8 does.
// The program's own argv is used, so this test makes its application itself.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../hotkeys/emu_frame.h"
#include "CKorvaneDlg.h"
#include "CalibrationSet.h"
#include "KorvaneCommandLine.h"
#include "KorvaneTools.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "ui/RecordingPrompter.h"

using namespace korvane;
using emulator::firstline::FrameState;
namespace fs = std::filesystem;

TEST(CommandLineBytes, ImportOfAFileWhoseNameIsNotUtf8)
{
    // A UTF-8 locale, as on a desktop: text decoded from the arguments would
    // turn the Latin-1 byte into a replacement character.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string t = (fs::temp_directory_path() / "korvane-bytes-XXXXXX").string();
    const std::string root = ::mkdtemp(t.data());
    fs::create_directories(root + "/bin");
    const std::string file = root + "/r\xe9glage.cal"; // "réglage" in Latin-1

    std::vector<uint8_t> set(CalibrationSet::SizeFor(2));
    bytes::PutU32(set.data(), uint32_t(set.size()));
    bytes::PutU32(set.data() + 4, 2);
    for (int i = 0; i < 2; ++i)
        CalibrationMatrix{1.0f + 0.01f * float(i), 0.0f, 50.0f, 0.0f, 1.0f, 60.0f, 0.0f, 0.0f, {}}.Encode(
            set.data() + 8 + 36 * i);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(set.data()), std::streamsize(set.size()));

    static std::string args[] = {"Korvane", "-import", file};
    static char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    static int argc = 3;
    new QApplication(argc, argv); // kept to the end, as the other tests' application
    UiSettings settings(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
    InstallSettings(&settings);
    Tools() = {};
    InstallCommandLineTools(argc, argv);

    test::EmuFrame frame(true);
    ui::RecordingPrompter prompts;
    {
        CKorvaneDlg main(Frame());
        EXPECT_EQ(main.DoModal(), ui::IDOK);
    }
    EXPECT_TRUE(prompts.messages().empty()) << prompts.messages().join('|').toStdString();
    EXPECT_EQ(frame.State([](FrameState& s) { return s.matrices.size(); }), 2u);

    Tools() = {};
    InstallSettings(nullptr);
    fs::remove_all(root);
}
