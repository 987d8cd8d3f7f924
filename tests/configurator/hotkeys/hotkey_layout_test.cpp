// The hot-key editor on a real X server: clearing every bar hides the key
// rows, and nothing else on the window moves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextLayout>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <map>

#include "HotKeyDevice.h"
#include "HotKeyDialogs.h"
#include "emu_frame.h"
#include "ui/RecordingPrompter.h"
#include "../../support/OffInterfaceThread.h"
#include "../../support/TestApp.h"

using namespace korvane;

namespace {

QApplication& app()
{
    tf_test::TestApp("Korvane");
    return *qApp;
}

// Each button of the window and of its pages, by id, in window coordinates.
std::map<int, QRect> Buttons(DlgHotKeyConfig& d)
{
    std::map<int, QRect> out;
    for (int id : {int(DlgHotKeyConfig::Save), int(DlgHotKeyConfig::Load), int(DlgHotKeyConfig::ClearAll),
                   int(DlgHotKeyConfig::KeyTest), int(ui::IDOK)})
        out[id] = QRect(d.control(id)->mapTo(&d, QPoint(0, 0)), d.control(id)->size());
    auto* tabs = d.control<QTabWidget>(DlgHotKeyConfig::Tabs);
    for (int p = 0; p < 4; ++p) {
        tabs->setCurrentIndex(p);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        for (int id : {int(DlgHotKeyCal::SwitchedOn), int(DlgHotKeyCal::Relocate), int(DlgHotKeyCal::Progress)}) {
            QWidget* w = d.page(p).control(id);
            out[1000 * (p + 1) + id] = QRect(w->mapTo(d.page(p).window(), QPoint(0, 0)), w->size());
        }
        // The first three key rows: a bar of three keys shows them where a
        // bar of twenty does.
        for (int k = 0; k < 3; ++k) {
            QWidget* w = d.page(p).control(DlgHotKeyCal::FirstEdit + k);
            out[100000 + 100 * k + p] = QRect(w->mapTo(d.page(p).window(), QPoint(0, 0)), w->size());
        }
    }
    tabs->setCurrentIndex(1);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return out;
}

} // namespace

TEST(HotKeyLayout, ClearAllKeepsEveryButtonInPlace)
{
    app();
    test::EmuFrame frame(true);
    ui::RecordingPrompter prompts;
    // Bars with 20, 32, 3 and 0 keys.
    const int counts[4] = {20, 32, 3, 0};
    for (int i = 0; i < 4; ++i) {
        HotKeyBar bar;
        bar.flags = HotKeyBar::FlagOn;
        bar.keyCount = uint8_t(counts[i]);
        for (int k = 0; k < counts[i]; ++k)
            bar.keys[size_t(k)].codes = {uint8_t(0x04 + k), 0, 0, 0};
        ASSERT_EQ(test_support::OffInterfaceThread([&] { return SendHotKeyBar(bar, i); }), 0);
    }
    DlgHotKeyConfig d;
    ASSERT_TRUE(d.Create());
    d.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    ASSERT_TRUE(d.page(1).RowShown(31));
    const QSize size = d.size();
    const auto before = Buttons(d);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(before.at(100000 + 100 * k + 2), before.at(100000 + 100 * k)) << "key row " << k;
    d.grab().save(QDir(HOTKEY_BUILD_DIR).filePath("hotkey_config_before_clear.png"));

    d.ClearAllHotKeys();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    ASSERT_FALSE(d.page(1).RowShown(0));
    EXPECT_EQ(d.size(), size);
    const auto after = Buttons(d);
    for (const auto& [id, rect] : before)
        EXPECT_EQ(after.at(id), rect) << "button " << id << " moved from " << rect.x() << "," << rect.y() << " "
                                      << rect.width() << "x" << rect.height() << " to " << after.at(id).x() << ","
                                      << after.at(id).y() << " " << after.at(id).width() << "x" << after.at(id).height();
    d.grab().save(QDir(HOTKEY_BUILD_DIR).filePath("hotkey_config_after_clear.png"));
    d.hide();
}

// The key test shows a three-key combination with each key's brackets next
// to its name: where the line wraps, it wraps between keys, never between a
// "(" and the name after it.
TEST(HotKeyLayout, KeyTestKeepsEachKeysBracketsWithItsName)
{
    app();
    test::EmuFrame frame(true);
    DlgHotkeyTest t;
    ASSERT_TRUE(t.Create());
    t.show();
    for (int key : {Qt::Key_Control, Qt::Key_Alt, Qt::Key_Delete})
        t.PreTranslateKeyDown(key, false);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    auto* held = t.control<QLabel>(DlgHotkeyTest::HeldText);
    ASSERT_TRUE(held);
    // The label's lines, wrapped at its width as the label wraps them.
    const QString text = held->text();
    QTextLayout layout(text, held->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(held->contentsRect().width());
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    for (const QString& line : lines) {
        EXPECT_EQ(line.count('('), line.count(')')) << "a key split over two lines: " << lines.join(" / ").toStdString();
        EXPECT_FALSE(line.endsWith('(')) << lines.join(" / ").toStdString();
    }
    EXPECT_EQ(QString(text).replace(QChar(0xA0), ' '), "( Ctrl ) + ( Alt ) + ( Del )");
    const QString dir = QDir(HOTKEY_BUILD_DIR).filePath("screenshots/" + QString::number(t.width()) + "x" +
                                                          QString::number(t.height()));
    QDir().mkpath(dir);
    EXPECT_TRUE(t.grab().save(dir + "/korvane-key-test.png"));
    t.PreTranslateKeyUp(Qt::Key_Delete, false);
    t.hide();
}
