/*
 * Checks the main window's device text and the button changes of customer layouts. The text tests
 * start from one set of frame values and compare complete strings, except for one prefix check, so
 * labels, spaces and line ends all count. The first runs without a language file, the second with
 * a small English one in a temporary folder; the layout test works on plain rectangles.
 */
#include <gtest/gtest.h>

#include "MainWindowText.h"
#include "UiSettings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// The ids appear as four uppercase hexadecimal digits: 0x1ff7 as 1FF7 and 0x13 as 0013.
InfoTextInputs frameInputs()
{
    InfoTextInputs in;
    in.vendorId = 0x1ff7;
    in.productId = 0x13;
    in.name = "Lindquay-70";
    in.inches = 86;
    in.version = 3012005;
    in.upgradeLine = "2024Y-03M-18D-10H-42M\r\n";
    in.serial = "305060708";
    in.statusLines = "触摸点数:20P\r\n设备校准\r\n有快捷键\r\n";
    return in;
}

TEST(InfoText, BuiltInTexts)
{
    // The folders don't exist, so no translations load and the built-in Chinese labels are
    // expected.
    const UiSettings none(ProgramFiles("/nonexistent", "Korvane", "/nonexistent/xdg"));
    InfoTextInputs in = frameInputs();
    EXPECT_EQ(BuildInfoText(in, none),
              "VID:1FF7,PID:0013\rLindquay-70\r适用尺寸: 86\r固件版本:\r 3012005\r2024Y-03M-18D-10H-42M\r\n"
              "序列号:\r 305060708\r\n触摸点数:20P\r\n设备校准\r\n有快捷键\r\n");

    in.customerXQ = true;
    in.standingFrame = true;
    in.serial = "305"; // three characters: no serial part
    // The status lines are missing here too, although `statusLines` is still filled.
    EXPECT_EQ(BuildInfoText(in, none), "Li Shi\r\nVID:1FF7,PID:0013\rLindquay-70\r适用尺寸: 86\r固件版本:\r"
                                       " XQ-IR-86RPWN_JY_V3.05\r2024Y-03M-18D-10H-42M\r\n");
    // Changes only the first line, so the start of the text is enough to compare: rfind from
    // position 0 matches nowhere else.
    in.chineseLanguage = true;
    EXPECT_EQ(BuildInfoText(in, none).rfind("立式\r\nVID:", 0), 0u);
    // Without translations the user layout keeps its lines, with the built-in labels.
    EXPECT_EQ(BuildUserInfoText(in, "AB12345678 123456789012345", none),
              "VID:1FF7,PID:0013\r产品型号:\r AB8612345678\r序列号:\r 123456789012345\r固件版本:\r 3012005\r"
              "生产编号:\r 305");
}

TEST(InfoText, TranslatedLabelsAndTheUserLayout)
{
    std::string t = (fs::temp_directory_path() / "korvane-info-XXXXXX").string();
    const std::string root = ::mkdtemp(t.data());
    fs::create_directories(root + "/Resources");
    std::ofstream(root + "/Resources/Touch_UI_Language.ini")
        << "[Setting]\nLanguage=English\n[LanguageSelection]\nLanguageCount=1\nLanguage1=English\n"
           "[English]\nIDS_100020=Serial\nIDS_100022=Size\nIDS_100023=Firmware\nIDS_100024=Model\n"
           "IDS_100025=Production\n";
    UiSettings s(ProgramFiles(root, "Korvane", root + "/xdg"));
    s.LoadLanguageFile();
    // Without this stop, a language file that failed to load would show up below as wrong labels.
    ASSERT_TRUE(s.TranslationsAvailable());
    // The status lines arrive as finished text, so they stay Chinese among the English labels.
    const InfoTextInputs in = frameInputs();
    EXPECT_EQ(BuildInfoText(in, s), "VID:1FF7,PID:0013\rLindquay-70\rSize: 86\rFirmware:\r 3012005\r"
                                    "2024Y-03M-18D-10H-42M\r\nSerial:\r 305060708\r\n触摸点数:20P\r\n设备校准\r\n有快捷键\r\n");
    // The size goes in after the model's first two characters: QV65A00123 with 86 inches becomes
    // QV8665A00123.
    EXPECT_EQ(BuildUserInfoText(in, "QV65A00123 202305060708001", s),
              "VID:1FF7,PID:0013\rModel:\r QV8665A00123\rSerial:\r 202305060708001\rFirmware:\r 3012005\r"
              "Production:\r 305060708");
    // Pieces beyond the end of a short serial are simply absent.
    EXPECT_EQ(BuildUserInfoText(in, "QV65A00", s),
              "VID:1FF7,PID:0013\rModel:\r QV8665A00\rSerial:\r \rFirmware:\r 3012005\rProduction:\r 305060708");
    fs::remove_all(root);
}

TEST(InfoText, CustomerLayoutMovesButtonsIntoOneColumn)
{
    using namespace main_ids;
    // Info ends at x 210 (10 + 200) and Exit starts at 225, which gives the 15-pixel shift checked
    // below.
    const std::map<int, ui::PxRect> r{{Calibrate, {10, 10, 100, 40}}, {DrawTest, {10, 60, 100, 40}},
                                      {TubeViewer, {10, 110, 100, 40}}, {Firmware, {10, 160, 100, 40}},
                                      {Info, {10, 220, 200, 150}}, {Exit, {225, 380, 90, 30}}};
    const CustomerLayoutChange one = CustomerLayout(1, r);
    EXPECT_EQ(one.moved.at(Exit), (ui::PxRect{210, 380, 90, 30}));
    EXPECT_EQ(one.widthShrink, 14) << "twice half of the 15-pixel shift";
    // The widened buttons run from x 10 to 300, where the moved Exit ends (210 + 90). Each takes
    // the row above its own: DrawTest goes from y 60 to Calibrate's 10.
    EXPECT_EQ(one.moved.at(DrawTest), (ui::PxRect{10, 10, 290, 40}));
    EXPECT_EQ(one.moved.at(TubeViewer), (ui::PxRect{10, 60, 290, 40}));
    EXPECT_EQ(one.moved.at(Firmware), (ui::PxRect{10, 110, 290, 40}));
    EXPECT_TRUE(one.tubeViewerRenamed);

    // Calibrate stays in this layout, so it and DrawTest keep their rows, and Firmware moves up to
    // y 110, the row of the hidden TubeViewer.
    const CustomerLayoutChange three = CustomerLayout(3, r);
    EXPECT_EQ(three.moved.at(Calibrate), (ui::PxRect{10, 10, 290, 40}));
    EXPECT_EQ(three.moved.at(DrawTest), (ui::PxRect{10, 60, 290, 40}));
    EXPECT_EQ(three.moved.at(Firmware), (ui::PxRect{10, 110, 290, 40}));
    EXPECT_EQ(three.shown, std::vector<int>{Calibrate});
    EXPECT_NE(std::find(three.hidden.begin(), three.hidden.end(), TubeViewer), three.hidden.end());
    EXPECT_FALSE(three.tubeViewerRenamed);
}

} // namespace
