// The options dialog on emulated frames of both generations, driven by
// control id: each control changes its own bits of the frame's block.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "DialogOption.h"
#include "../hotkeys/emu_frame.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

using namespace korvane;
using emulator::firstline::FrameState;

namespace {

// Tests call this before they build a dialog, because Qt widgets cannot be created without a
// QApplication.
QApplication& app()
{
    tf_test::TestApp("Korvane");
    return *qApp;
}

// Returns a copy of the control block that belongs to the frame's generation. Being a copy, it can
// be kept and compared after the dialog has written to the frame again.
std::vector<uint8_t> Block(test::EmuFrame& f, bool isNew)
{
    return f.State([isNew](FrameState& s) {
        return isNew ? std::vector<uint8_t>(s.control.begin(), s.control.end())
                     : std::vector<uint8_t>(s.oldControl.begin(), s.oldControl.end());
    });
}

} // namespace

TEST(DialogOption, ControlsChangeTheirOwnBitsInBothGenerations)
{
    app();
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        test::EmuFrame frame(isNew);
        // The same four settings lie at different offsets in the two blocks, so the checks below
        // go through these indexes.
        const size_t axis = isNew ? 153 : 4, flags = isNew ? 149 : 1, mode = isNew ? 151 : 3, pen = isNew ? 154 : 5;
        // The bytes are set before the dialog is created, since Create() reads them to fill its
        // controls.
        frame.State([&](FrameState& s) {
            uint8_t* b = isNew ? s.control.data() : s.oldControl.data();
            b[axis] = 0;
            b[flags] = 0x40;
            b[mode] = 1;
        });
        DialogOption dlg;
        ASSERT_TRUE(dlg.Create());
        EXPECT_TRUE(dlg.IsDlgButtonChecked(isNew ? RadioSecond : RadioMouse)) << "work mode 1";
        // Taken after loading and before the first click, so the comparison at the end covers only
        // what the controls did.
        const std::vector<uint8_t> start = Block(frame, isNew);

        // Swap is worth 4 and the y flip 1, so the axis byte goes from 0 to 4 and then to 5, for
        // which the picture is 181.
        ASSERT_TRUE(dlg.Click(DialogOption::SwapXY));
        EXPECT_EQ(Block(frame, isNew)[axis], 4);
        dlg.Click(DialogOption::FlipY);
        EXPECT_EQ(Block(frame, isNew)[axis], 5);
        EXPECT_EQ(dlg.shownBitmap(), 181);
        dlg.Click(DialogOption::ThinPenOff);
        // From 0x40, the click sets bit 0 for the option, sets bit 7 and clears bit 6, which gives
        // 0x81.
        EXPECT_EQ(Block(frame, isNew)[flags], 0x81);

        // Four quarter turns lead back to the start, 5, 0, 6, 3, 5, and the fifth lands on 0,
        // where no axis box is ticked. Mirroring 0 then sets only the x flip, worth 2.
        for (int i = 0; i < 4; ++i)
            dlg.Click(DialogOption::Rotate);
        EXPECT_EQ(Block(frame, isNew)[axis], 5);
        dlg.Click(DialogOption::Rotate);
        EXPECT_EQ(Block(frame, isNew)[axis], 0);
        EXPECT_FALSE(dlg.IsDlgButtonChecked(DialogOption::SwapXY));
        dlg.Click(DialogOption::Mirror);
        EXPECT_EQ(Block(frame, isNew)[axis], 2);
        EXPECT_TRUE(dlg.IsDlgButtonChecked(DialogOption::FlipX));

        // The generations number these two modes the other way round: mouse is 2 on a new frame
        // and 1 on an old one.
        dlg.Click(RadioMouse);
        EXPECT_EQ(Block(frame, isNew)[mode], isNew ? 2 : 1);
        dlg.Click(RadioSecond);
        EXPECT_EQ(Block(frame, isNew)[mode], isNew ? 1 : 2);

        // The trackbar has ten positions for each stored step and the remainder is dropped, so 73
        // is stored as 7.
        dlg.SetSliderFromUser(DialogOption::PenDown, 73);
        EXPECT_EQ(Block(frame, isNew)[pen], 7);

        const std::vector<uint8_t> end = Block(frame, isNew);
        // A write that spilled into a neighbouring byte, or rewrote the block from defaults, would
        // show up here.
        for (size_t i = 0; i < end.size(); ++i) {
            if (i != axis && i != flags && i != mode && i != pen) {
                EXPECT_EQ(end[i], start[i]) << "byte " << i;
            }
        }
    }
}

TEST(DialogOption, OldGenerationScalesTrackbarsAndDiameters)
{
    app();
    test::EmuFrame frame(false);
    frame.State([](FrameState& s) {
        // Values of two bytes are stored low byte first: 0x40 and 0x75 make 0x7540, which is
        // 30016.
        s.oldControl[6] = s.oldControl[7] = 0; // long-side scale 0
        s.oldControl[314] = 0x40;              // serial diameter 30016
        s.oldControl[315] = 0x75;
    });
    DialogOption dlg;
    ASSERT_TRUE(dlg.Create());
    // The edits show 4096 for the stored 0 and 100 for the stored 30016. Loading only changes what
    // is shown; the frame keeps its bytes until the timer runs.
    EXPECT_EQ(dlg.GetDlgItemText(DialogOption::LongScaleEdit), "4096");
    EXPECT_EQ(dlg.GetDlgItemText(DialogOption::SerialDiameterEdit), "100");
    EXPECT_EQ(Block(frame, false)[6], 0) << "nothing written while loading";
    dlg.OnTimer(DialogOption::ReconnectTimer);
    auto b = Block(frame, false);
    EXPECT_EQ(b[6] | b[7] << 8, 4096) << "the first tick writes what is shown";

    ASSERT_TRUE(dlg.SetSliderFromUser(DialogOption::RightClick, 35));
    EXPECT_EQ(Block(frame, false)[2], 3);
    EXPECT_EQ(dlg.GetDlgItemText(DialogOption::RightClickLabel), "3");

    // Setting the text acts like typing: the value is limited, written to the frame, and the
    // corrected number is put back into the edit. On an old frame the lowest diameter is 1.
    dlg.SetDlgItemText(DialogOption::UsbDiameterEdit, "0");
    b = Block(frame, false);
    EXPECT_EQ(b[316] | b[317] << 8, 1);
    EXPECT_EQ(dlg.GetDlgItemText(DialogOption::UsbDiameterEdit), "1");
    dlg.SetDlgItemText(DialogOption::ShortOffsetEdit, "2000");
    dlg.Click(1091); // "++" of the short-side offset
    b = Block(frame, false);
    EXPECT_EQ(b[12] | b[13] << 8, 2001);

    EXPECT_FALSE(dlg.IsControlShown(DialogOption::SerialScaleEdit));
    EXPECT_TRUE(dlg.IsControlShown(DialogOption::SerialDiameterEdit));
}

TEST(DialogOption, NewGenerationPenScalesAndHiddenScaleEdits)
{
    app();
    test::EmuFrame frame(true);
    DialogOption dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.IsControlShown(DialogOption::LongScaleEdit));
    dlg.SetDlgItemText(DialogOption::SerialScaleEdit, "40000");
    // Values above 30000 are cut to 30000 before they are stored.
    auto b = Block(frame, true);
    EXPECT_EQ(b[170] | b[171] << 8, 30000);
    // Unlike the diameters of the old generation, a scale of 0 is accepted here and not raised to
    // 1.
    dlg.SetDlgItemText(DialogOption::UsbScaleEdit, "0");
    b = Block(frame, true);
    EXPECT_EQ(b[172] | b[173] << 8, 0);
    // The whole block is compared, so the ignored edit may not leave a trace at any offset.
    const auto before = Block(frame, true);
    dlg.SetDlgItemText(DialogOption::LongScaleEdit, "1234");
    EXPECT_EQ(Block(frame, true), before) << "hidden long-side scale is not kept";
    dlg.SetDlgItemText(DialogOption::ShortOffsetEdit, "1999");
    b = Block(frame, true);
    EXPECT_EQ(b[168] | b[169] << 8, 1999);
}

TEST(DialogOption, ResetClearsTheOpenFramesOwnCalibration)
{
    app();
    for (bool isNew : {true, false}) {
        test::EmuFrame frame(isNew);
        // The two stores get different sizes, one matrix and two triangles, so the counts tell
        // which was emptied: a new frame loses its matrices and keeps 2, an old one loses its
        // triangles and keeps 1.
        frame.State([](FrameState& s) {
            s.matrices.assign(1, {});
            s.triangles.assign(2, {});
        });
        ui::RecordingPrompter prompts;
        // Only one answer is queued. It declines the first reset, which must leave all three
        // entries; the second call finds no queued answer and goes through.
        prompts.answers = {ui::IDNO};
        DialogOption dlg; // as the command line does: never shown
        dlg.OnResetCalibration(false);
        EXPECT_EQ(frame.State([](FrameState& s) { return s.matrices.size() + s.triangles.size(); }), 3u);
        dlg.OnResetCalibration(false);
        EXPECT_EQ(frame.State([&](FrameState& s) { return isNew ? s.matrices.size() : s.triangles.size(); }), 0u);
        EXPECT_EQ(frame.State([&](FrameState& s) { return isNew ? s.triangles.size() : s.matrices.size(); }),
                  isNew ? 2u : 1u) << "the other generation's store is not touched";
        // Two questions and the closing notice make three messages; the declined reset adds no
        // notice.
        ASSERT_EQ(prompts.messages().size(), 3u);
        EXPECT_EQ(prompts.messages()[2], QString::fromUtf8("配置完成"));
    }
}

// The first read fails: the dialog closes at once and one box says why (a
// removed frame as removed, any other failure as a read that failed).
struct FirstRead {
    const char* name;
    bool unplug;
    const char* said; // the box's text begins so
};
// Each text stops before the error number, so the test does not depend on its value. The names
// become part of the test names and may hold only letters, digits and underscores.
const FirstRead kFirstReads[] = {
    {"Removed", true, "触摸框已被移除（错误 "},
    {"TimeOut", false, "无法读取触摸框（错误 "},
};

// The parameters are the row in kFirstReads and whether the frame is of the new generation.
class DialogOptionFirstRead : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DialogOptionFirstRead, ClosesAtOnceAndSaysWhy)
{
    const FirstRead& row = kFirstReads[std::get<0>(GetParam())];
    app();
    ui::RecordingPrompter prompter;
    test::EmuFrame frame(std::get<1>(GetParam()));
    // The fault has to be in place before the dialog runs, because its first read is the one that
    // must fail.
    if (row.unplug)
        frame.Unplug();
    else
        frame.Silence(10);
    DialogOption dlg;
    // DoModal() blocks while the dialog is open, so its return without any input shows that the
    // dialog closed itself.
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    const QStringList said = prompter.messages();
    // This has to stop the test on a wrong count, as said[0] is read next.
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith(QString::fromUtf8(row.said))) << said[0].toStdString();
}

// Two rows and two generations make four tests, with names such as Removed_Old and TimeOut_New.
INSTANTIATE_TEST_SUITE_P(Table, DialogOptionFirstRead,
                         ::testing::Combine(::testing::Range(0, int(std::size(kFirstReads))), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kFirstReads[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_New" : "_Old");
                         });

namespace {

// The label a user reads for a field: the nearest one to its left on its row.
int RowLabel(ui::Dialog& d, int field)
{
    // Field and labels may have different parents, so all positions are converted to the dialog's
    // coordinates before they are compared.
    QWidget* f = d.control(field);
    const QRect fr(f->mapTo(&d, QPoint(0, 0)), f->size());
    // The starting gap is wider than any window, so the first label that fits wins. If none fits,
    // the result is 0.
    int best = 0, bestGap = 1 << 30;
    for (QLabel* l : d.findChildren<QLabel*>()) {
        // Labels hidden for this generation may lie in the same place and must not be picked.
        if (!l->isVisibleTo(&d))
            continue;
        const QRect lr(l->mapTo(&d, QPoint(0, 0)), l->size());
        // QRect::right() is the last pixel inside the label, so a label ending at 79 beside a
        // field starting at 80 has a gap of 1. Labels that overlap the field or stand to its right
        // give a negative gap and are left out.
        const int gap = fr.left() - lr.right();
        if (lr.center().y() >= fr.top() && lr.center().y() <= fr.bottom() && gap >= 0 && gap < bestGap) {
            bestGap = gap;
            best = l->property("controlId").toInt();
        }
    }
    return best;
}

} // namespace

// Each field sits beside the label whose text names it, in both generations
// (the labels' translations follow their ids).
TEST(DialogOption, EveryFieldBesideItsOwnLabel)
{
    app();
    struct Pair { int field, label; const char* text; };
    // Label ids do not follow from field ids, compare 1221 with 1222 and 1224 with 1223, so each
    // pair is written out.
    const Pair old[] = {{1094, 1135, "长边缩放"}, {1095, 1136, "长边偏移"}, {1096, 1137, "短边缩放"},
                        {1097, 1138, "短边偏移"}, {1221, 1222, "串口直径"}, {1224, 1223, "USB直径"},
                        {1010, 1075, "横边"},     {1022, 1076, "纵边"}};
    const Pair young[] = {{1217, 1219, "串口直径缩放"}, {1218, 1220, "USB直径缩放"}};
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        test::EmuFrame frame(isNew);
        DialogOption dlg;
        ASSERT_TRUE(dlg.Create());
        // The dialog is shown and its events are run first, so that the layout has placed the
        // controls before they are measured.
        dlg.show();
        QCoreApplication::processEvents();
        // The arrays differ in length and so in type; as spans, both branches of the conditional
        // have one type.
        for (const Pair& p : isNew ? std::span<const Pair>(young) : std::span<const Pair>(old)) {
            EXPECT_EQ(RowLabel(dlg, p.field), p.label) << p.field;
            EXPECT_TRUE(dlg.GetDlgItemText(p.label).startsWith(QString::fromUtf8(p.text))) << p.label;
        }
        dlg.hide();
    }
}
