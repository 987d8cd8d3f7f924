// Brelvik's windows on the screen size the test runs at (1920x1080 and
// 1366x768), in each of its languages: the main window on every page, the
// progress box, the QR code and the serial-number box fit the screen with
// no blank button and no cut text; screenshots under <build>/screenshots/<size>/.
#include <gtest/gtest.h>

#include "../../support/DialogFit.h"
#include "panel/app/AppState.h"
#include "panel/app/CDlgProgress.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/CQRCodeDlg.h"
#include "panel/app/CDlgShutcutConfig.h"
#include "panel/app/LangStrings.h"
#include "panel/dialogs/CConfigSI.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ShownBrelvik.h"
#include "emulator/panel/PanelFrame.h"
#include "panel/device/report_protocol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QRegularExpression>
#include <QSet>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <map>

using namespace panel;

namespace {

void Check(QWidget& w, const QString& name)
{
    for (const std::string& p : tf_test::DialogProblems(w))
        ADD_FAILURE() << name.toStdString() << ": " << p;
    EXPECT_TRUE(tf_test::SaveScreenshot(w, BRELVIK_BUILD_DIR, name));
}

} // namespace

TEST(BrelvikWindows, FitTheScreenInEveryLanguage)
{
    test::ShownBrelvik shown;
    ASSERT_EQ(shown.plugged, 1);
    ASSERT_TRUE(shown.created);
    COrvathPanelDlg& dlg = shown.dlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(300);
    for (const auto& row : kLanguageTable) {
        dlg.OnLanguageCommand(row.commandId);
        const QString language = QString::number(row.langId, 16);
        const auto& v = dlg.visiblePages();
        for (size_t i = 0; i < v.size(); ++i) {
            dlg.OnPageChange(int(i));
            QTest::qWait(80);
            Check(dlg, QString("brelvik-page%1-%2").arg(i).arg(language));
        }
        // The batch box with its longest message.
        AppState.language = row.langId;
        CDlgProgress progress;
        progress.batch = 1;
        progress.Create();
        progress.Done(GetLangString(193, row.langId));
        static_cast<QWidget&>(progress).show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
        QTest::qWait(50);
        Check(progress, "brelvik-progress-" + language);
        progress.hide();
        // The box of an import whose frame another program holds: the
        // wait's text over an empty bar, no figure.
        CDlgProgress waiting;
        waiting.Create();
        waiting.Begin(GetLangString(180, row.langId));
        waiting.waiting = true;
        static_cast<QWidget&>(waiting).show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&waiting));
        auto* bar = waiting.control<QProgressBar>(progress_ids::Bar);
        const QString waitText = QString::fromStdU16String(GetLangString(kWaitingForBusyFrameText, row.langId));
        ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.GetDlgItemText(progress_ids::Text) == waitText; }, 5000));
        QTest::qWait(200);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(bar->isTextVisible());
        Check(waiting, "brelvik-progress-waiting-" + language);
        waiting.waiting = false;
        waiting.running = 0;
        waiting.hide();
    }
    CQRCodeDlg qr(&dlg);
    ASSERT_TRUE(qr.SetText(u"S5-left 20240307"));
    ASSERT_TRUE(qr.Create());
    qr.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&qr));
    Check(qr, "brelvik-qr");
    qr.hide();
    CConfigSI si(&dlg);
    si.Create();
    si.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&si));
    Check(si, "brelvik-serial");
    si.hide();
    dlg.hide();
}

namespace {

// A page's own texts as a person reads them: buttons, labels and group
// titles shown on it, by control, with line breaks and links left out.
std::map<QString, QString> ShownTexts(QWidget& page)
{
    const auto plain = [](QString t) {
        t.remove(QRegularExpression("<[^>]*>"));
        return t.simplified();
    };
    std::map<QString, QString> out;
    int n = 0;
    for (QWidget* c : page.findChildren<QWidget*>()) {
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(c))
            text = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(c))
            text = g->title();
        if (c->isVisibleTo(&page) && !plain(text).isEmpty())
            out[QString("%1 #%2").arg(c->metaObject()->className()).arg(n++)] = plain(text);
    }
    return out;
}

// Every table text whose Chinese differs from its English.
QSet<QString> EnglishOnlyTexts()
{
    QSet<QString> out;
    for (uint32_t id = 0; id < 4096; ++id) {
        const QString en = QString::fromStdU16String(GetLangString(id, LangEnglish)).simplified();
        const QString zh = QString::fromStdU16String(GetLangString(id, LangChinese)).simplified();
        if (!en.isEmpty() && en != zh)
            out.insert(en);
    }
    return out;
}

} // namespace

// The language chosen reaches every page with the window's own texts: right
// after the choice (a screenshot taken then showed the Calibration page's
// buttons in English beside Chinese tabs) and while the Status page's read
// of a slow frame still runs, no page shows an English text in Chinese, and
// back in English every page reads as before.
TEST(BrelvikWindows, EveryPageFollowsTheLanguageAtOnce)
{
    test::ShownBrelvik shown;
    COrvathPanelDlg& dlg = shown.dlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(100);
    const QSet<QString> english = EnglishOnlyTexts();
    ASSERT_TRUE(english.contains("Fine Tuning"));
    const auto& pages = dlg.visiblePages();
    ASSERT_EQ(pages.size(), size_t(PageCount));
    std::vector<std::map<QString, QString>> before;
    for (PanelPage* p : pages)
        before.push_back(ShownTexts(*p));
    // The Status page's read of the frame is slow (its first request goes
    // unanswered): what the window shows while it runs counts too.
    auto& bus = platform::hid::EmulatedBus::instance();
    std::shared_ptr<emulator::panel::PanelFrame> frame;
    for (const auto& d : bus.enumerate())
        if (!frame)
            frame = std::dynamic_pointer_cast<emulator::panel::PanelFrame>(bus.find(d.path));
    ASSERT_TRUE(frame);
    frame->faultAt(CmdInfo, 1, emulator::panel::Fault::Silence);
    std::vector<std::map<QString, QString>> firstTurn;
    QTimer::singleShot(0, &dlg, [&] {
        for (PanelPage* p : pages)
            firstTurn.push_back(ShownTexts(*p));
    });
    dlg.OnLanguageCommand(kLanguageTable[1].commandId);
    std::vector<std::map<QString, QString>> rightAfter;
    for (PanelPage* p : pages)
        rightAfter.push_back(ShownTexts(*p));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstTurn.empty(); }, 10000));
    for (size_t i = 0; i < pages.size(); ++i) {
        for (const auto* shown : {&rightAfter, &firstTurn}) {
            const auto& now = (*shown)[i];
            const char* when = shown == &rightAfter ? "right after" : "while the status read runs";
            ASSERT_EQ(now.size(), before[i].size()) << "page " << i << ", " << when;
            for (const auto& [control, text] : now)
                EXPECT_FALSE(english.contains(text)) << "page " << i << ", " << when << ", " << control.toStdString()
                                                     << ": " << text.toStdString();
        }
        dlg.OnPageChange(int(i));
        Check(dlg, QString("brelvik-page%1-804-at-once").arg(i));
    }
    dlg.OnPageChange(0);
    dlg.OnLanguageCommand(kLanguageTable[0].commandId);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(ShownTexts(*pages[i]), before[i]) << "page " << i;
    dlg.hide();
}

// A refused file with a long path: the reason after the path stays on the
// one visible line of the status area, in every language (it used to wrap
// and the window's edge cut it off); the whole text is the tooltip.
// The shortcut icons dialog with a side's 32 rows shown, in every language:
// its row ends ("mm" after the spacing) are whole, and it fits the screen.
TEST(BrelvikWindows, ShortcutIconsFitInEveryLanguage)
{
    test::ShownBrelvik shown;
    COrvathPanelDlg& dlg = shown.dlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    DeviceEntry* entry = dlg.GetSelectedEntry();
    ASSERT_NE(entry, nullptr);
    for (const auto& row : kLanguageTable) {
        dlg.OnLanguageCommand(row.commandId);
        const QString language = QString::number(row.langId, 16);
        CDlgShutcutConfig d(*entry, &dlg);
        ASSERT_TRUE(d.Create());
        d.CheckDlgButton(shortcut_ids::Left, 1);
        d.UpdateSides();
        d.Select(shortcut_ids::Side, 0);
        d.SetDlgItemText(shortcut_ids::Count, "32");
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(50);
        for (const auto& r : kIconRows) {
            auto* mm = d.control<QLabel>(r.mm);
            ASSERT_NE(mm, nullptr);
            EXPECT_EQ(mm->text(), "mm");
            EXPECT_GE(mm->contentsRect().width(), mm->fontMetrics().horizontalAdvance(mm->text())) << language.toStdString();
        }
        Check(d, "brelvik-shortcut-icons-" + language);
        d.hide();
    }
    dlg.hide();
}

// A refusal names its file: a path the status area's lines hold is shown
// whole, one longer than they hold gives way in its middle (no more than it
// must) so the reason after it stays in view, the whole text in the tooltip.
TEST(BrelvikWindows, StatusLineKeepsTheReasonOfALongPathInView)
{
    test::ShownBrelvik shown;
    COrvathPanelDlg& dlg = shown.dlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* label = dlg.control<QLabel>(main_ids::Status);
    ASSERT_NE(label, nullptr);
    const QString fitting = "/home/operator/Documents/frame-updates/2026-12/customer-batch-17/scan.tpx";
    ASSERT_GE(fitting.size(), 70);
    QString overlong = "/home/operator";
    while (overlong.size() < 400)
        overlong += "/frame-updates-of-the-customer-batch";
    overlong += "/scan.tpx";
    struct Case {
        uint16_t text;
        const char* reason;
    };
    const Case cases[] = {{kFileNotRegularText, "(not a regular file)"}, {kFileTooLargeText, "(larger than 16 MiB)"},
                          {kFileUnreadableText, "(cannot be read)"}};
    for (const auto& row : kLanguageTable) {
        dlg.OnLanguageCommand(row.commandId);
        for (const Case& c : cases) {
            for (const QString& path : {fitting, overlong}) {
                const QString language = QString::number(row.langId, 16);
                const bool cut = path == overlong;
                SCOPED_TRACE(language.toStdString() + " " + c.reason + (cut ? " overlong" : " fitting"));
                const std::u16string templ = GetLangString(c.text, row.langId);
                const QString whole = QString::fromStdU16String(templ).replace("%s", path);
                // The reason as this language says it: the text after the path.
                const QString reason = QString::fromStdU16String(templ.substr(templ.find(u"%s") + 2));
                ASSERT_FALSE(reason.trimmed().isEmpty());
                dlg.OnStatusText(0, 0); // the line empty, so the wait below sees this text
                dlg.PostStatusFileText(c.text, SevError, path.toStdU16String());
                ASSERT_TRUE(QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 10000));
                const QString text = label->text();
                EXPECT_TRUE(text.endsWith(reason)) << text.toStdString();
                if (cut) {
                    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
                    EXPECT_EQ(label->toolTip().toStdString(), whole.toStdString());
                } else {
                    EXPECT_EQ(text.toStdString(), whole.toStdString());
                    EXPECT_TRUE(label->toolTip().isEmpty());
                }
                // Inside the label's lines and the label inside the window.
                const QFontMetrics m(label->font());
                const QRect lines = m.boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20),
                                                   int(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap), text);
                EXPECT_LE(lines.width(), label->contentsRect().width()) << text.toStdString();
                EXPECT_LE(lines.height(), label->contentsRect().height()) << text.toStdString();
                EXPECT_LE(label->heightForWidth(label->width()), label->height() + 2) << text.toStdString();
                EXPECT_TRUE(dlg.rect().contains(QRect(label->mapTo(&dlg, QPoint(0, 0)), label->size())));
                Check(dlg, QString("brelvik-status-%1-path-%2-%3").arg(cut ? "long" : "fitting").arg(language).arg(c.text));
            }
        }
    }
    dlg.hide();
}

// A failure on a frame that another program holds: the status area shows
// the failure and the whole busy reason, in every language (the reason's
// end, "Close that program and try again", was under the window's edge).
TEST(BrelvikWindows, StatusLineShowsTheWholeBusyReason)
{
    test::ShownBrelvik shown;
    COrvathPanelDlg& dlg = shown.dlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* label = dlg.control<QLabel>(main_ids::Status);
    ASSERT_NE(label, nullptr);
    const uint16_t failures[] = {262, 218, 234, kCalibrationNotWrittenText, kSettingsNotRestoredText,
                                 kTouchOutputOffText, 1585, kFineTuningStepMayHoldText, kSettingsPutBackMayHoldText};
    for (const auto& row : kLanguageTable) {
        dlg.OnLanguageCommand(row.commandId);
        const QString language = QString::number(row.langId, 16);
        const QString busy = QString::fromStdU16String(GetLangString(kFrameBusyText, row.langId));
        for (uint16_t failure : failures) {
            SCOPED_TRACE(language.toStdString() + " " + std::to_string(failure));
            dlg.OnStatusText(0, 0);
            dlg.OnStatusText(StatusWParam(failure, SevError | SevFrameBusy), 0);
            const QString text = label->text();
            EXPECT_TRUE(text.startsWith(QString::fromStdU16String(GetLangString(failure, row.langId))))
                << text.toStdString();
            EXPECT_TRUE(text.endsWith(busy)) << text.toStdString();
            // Every line it wraps into is inside the label, and the label inside the window.
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << text.toStdString();
            }
            else
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(text), label->contentsRect().width())
                    << text.toStdString();
            EXPECT_TRUE(dlg.rect().contains(QRect(label->mapTo(&dlg, QPoint(0, 0)), label->size())));
            if (failure == 262)
                Check(dlg, "brelvik-status-busy-" + language);
        }
        // The longest texts that say what to do next, whole, also with the
        // frame's removal said after them (nothing was sent to a busy frame,
        // so none of them comes with the busy reason).
        for (const uint32_t id : {kFineTuningStepCancelledText, kTpxMayHoldTtsWrittenText, uint32_t(1830),
                                  kCalibrationMayHoldText, kFineTuningStepMayHoldText, uint32_t(kWriteCancelledText)})
            for (const bool removed : {false, true}) {
                SCOPED_TRACE(language.toStdString() + " " + std::to_string(id) + (removed ? " removed" : ""));
                dlg.OnStatusText(0, 0);
                dlg.OnStatusText(StatusWParam(uint16_t(id), SevError), 4);
                if (removed)
                    dlg.OnStatusText(StatusWParam(159, SevFrameNews | SevError), 4);
                const QString text = label->text();
                EXPECT_TRUE(text.startsWith(QString::fromStdU16String(GetLangString(id, row.langId))))
                    << text.toStdString();
                if (removed) {
                    EXPECT_TRUE(text.endsWith(QString::fromStdU16String(GetLangString(159, row.langId))))
                        << text.toStdString();
                }
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << text.toStdString();
                if (id == kFineTuningStepCancelledText && removed)
                    Check(dlg, "brelvik-status-longest-" + language);
            }
    }
    dlg.hide();
}
