/*
 * Builds dialogs from templates held in memory, drives them with clicks, keys, touches and timers,
 * and compares the state they report with what the template and the input call for. Templates with
 * a size of 0 x 0 go through the automatic layout; those with a size are placed in dialog units.
 * The placement tests note the rectangles right after construction and let ShowChecked create and
 * show the dialog, so a difference afterwards is what the fit changed. The tests share one
 * QApplication, so its name, its translations and the default locale outlast the test that sets
 * them.
 */
#include <gtest/gtest.h>

#include "ui/Dialog.h"
#include "ui/QtTranslations.h"

#include <QLocale>
#include <QTime>
#include "ui/RecordingPrompter.h"
#include "../../support/DialogFit.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <map>

using namespace ui;

namespace {

// Called first in the tests that build a widget, since Qt allows none before its QApplication
// exists. The unit conversion test is plain arithmetic and does without.
QApplication& app()
{
    QApplication* a = &tf_test::TestApp("ui-tests");
    return *a;
}

// Neither the dialog nor its controls have a rectangle here. Group starts a new radio group, which
// makes two: 1201 with 1202, and 1203 alone. The last button has id 1, which is IDOK, so
// Click(IDOK) presses it.
const DialogTemplate kLayoutTemplate{
    100, "标题", 0, 0,
    {
        {1001, Kind::PushButton, "开始"},
        {1002, Kind::PushButton, "hidden", {}, Hidden},
        {1003, Kind::PushButton, "off", {}, Disabled},
        {1070, Kind::Static, "line1\r\nline2"},
        {1019, Kind::MultiEdit, ""},
        {1100, Kind::CheckBox, "box"},
        {1201, Kind::Radio, "a", {}, Group},
        {1202, Kind::Radio, "b"},
        {1203, Kind::Radio, "c", {}, Group},
        {1, Kind::DefPushButton, "退出"},
    }};

// Makes two things visible that a dialog keeps to itself: how often button 1001 was pressed, and
// which keys came through PreTranslateKeyDown, in order.
class Probe : public Dialog {
public:
    explicit Probe(const DialogTemplate& t = kLayoutTemplate, QWidget* parent = nullptr) : Dialog(t, parent)
    {
        OnCommand(1001, [this] { ++clicks; });
    }
    bool PreTranslateKeyDown(int key, bool) override
    {
        // Noted before the decision, so a swallowed key is in the list too. Returning true
        // consumes the key; only Escape can be, and only while swallowEscape is set.
        keys.push_back(key);
        return key == Qt::Key_Escape && swallowEscape;
    }
    int clicks = 0;
    bool swallowEscape = false;
    std::vector<int> keys;
};

TEST(Dialog, ControlsByIdTextsAndStates)
{
    app();
    Probe d;
    EXPECT_EQ(d.GetWindowText(), QString::fromUtf8("标题"));
    ASSERT_NE(d.control(1001), nullptr);
    EXPECT_EQ(d.controlId(d.control(1001)), 1001);
    // An id the template does not have gives null, not a failure, so callers can probe for a
    // control.
    EXPECT_EQ(d.control(4711), nullptr);
    EXPECT_EQ(d.GetDlgItemText(1001), QString::fromUtf8("开始"));

    // Texts keep their Windows line breaks for the program, whatever is drawn.
    EXPECT_EQ(d.GetDlgItemText(1070), "line1\r\nline2");
    d.SetDlgItemText(1019, "a\r\nb");
    EXPECT_EQ(d.GetDlgItemText(1019), "a\r\nb");
    // Works on a static as well, because the number travels as the control's text; the minus sign
    // has to survive both ways.
    d.SetDlgItemInt(1070, -42);
    EXPECT_EQ(d.GetDlgItemInt(1070), -42);

    // Click returns whether the press went through. Only 1001 has a handler, so the count of 1
    // below means this press ran it once.
    EXPECT_TRUE(d.Click(1001));
    EXPECT_FALSE(d.IsControlShown(1002));
    EXPECT_FALSE(d.Click(1002)) << "a hidden button cannot be clicked";
    EXPECT_FALSE(d.Click(1003)) << "nor a disabled one";
    EXPECT_EQ(d.clicks, 1);
    d.ShowControl(1002, true);
    d.EnableControl(1003, true);
    EXPECT_TRUE(d.IsControlShown(1002));
    EXPECT_TRUE(d.IsControlEnabled(1003));

    d.CheckDlgButton(1100, 1);
    EXPECT_EQ(d.IsDlgButtonChecked(1100), 1);
    // 2 is the third, undetermined state of a Windows check box; it must come back as 2 and not be
    // flattened to 1.
    d.CheckDlgButton(1100, 2);
    EXPECT_EQ(d.IsDlgButtonChecked(1100), 2);
    // Radios are exclusive within their group only.
    d.Click(1201);
    // Pressed between the two radios of the first group, so that the click on 1202 has one radio
    // to clear (1201) and one in another group to leave alone (1203).
    d.Click(1203);
    d.Click(1202);
    EXPECT_EQ(d.IsDlgButtonChecked(1201), 0);
    EXPECT_EQ(d.IsDlgButtonChecked(1202), 1);
    EXPECT_EQ(d.IsDlgButtonChecked(1203), 1);
}

TEST(Dialog, EndingFromInitAndByDefaultButtons)
{
    app();
    struct EndsAtOnce : Probe {
        bool OnInitDialog() override
        {
            // Ends the dialog before its modal loop exists. DoModal has to remember the 7 and skip
            // the loop; entering it would wait for an end that has already come.
            EndDialog(7);
            return true;
        }
    } early;
    EXPECT_EQ(early.DoModal(), 7) << "no modal loop after EndDialog in OnInitDialog";

    struct ClicksExit : Probe {
        bool OnInitDialog() override
        {
            // Probe registers no command for id 1, so the IDOK that DoModal returns comes from the
            // dialog's own handling of that button.
            Post([this] { Click(IDOK); });
            return true;
        }
    } viaOk;
    EXPECT_EQ(viaOk.DoModal(), IDOK);

    struct Escapes : Probe {
        bool OnInitDialog() override
        {
            // reject() is where QDialog sends Escape and the close box. Qt's own result for it is
            // 0, while callers here compare with IDCANCEL, so DoModal must translate it.
            Post([this] { reject(); });
            return true;
        }
    } viaClose;
    EXPECT_EQ(viaClose.DoModal(), IDCANCEL);
}

TEST(Dialog, PagesLiveInsideAnotherWindow)
{
    app();
    const DialogTemplate host{200, "host", 0, 0, {{1006, Kind::Tab, ""}, {1, Kind::DefPushButton, "OK"}}};
    Dialog main(host);
    Probe page;
    // Create is given the tab control, and addTab then moves the page into the tab widget's inner
    // stack. The page is therefore no window of its own, and window() climbs to main.
    EXPECT_TRUE(page.Create(main.control(1006)));
    main.control<QTabWidget>(1006)->addTab(&page, "page");
    EXPECT_FALSE(page.isWindow());
    EXPECT_EQ(page.window(), &main);
    EXPECT_TRUE(page.Click(1001));
    EXPECT_EQ(page.clicks, 1);
    page.setParent(nullptr); // the page is destroyed by its own scope
}

// The child polls every 5 ms and ends only once the parent has ticked three times, so the parent's
// timer has to fire inside the child's modal loop for either DoModal to return.
TEST(Dialog, TimersKeepRunningUnderNestedModalDialogs)
{
    app();
    struct Child : Dialog {
        Child(QWidget* parent, const int& parentTicks) : Dialog(kLayoutTemplate, parent), parentTicks(parentTicks) {}
        bool OnInitDialog() override
        {
            SetTimer(1, 5);
            return true;
        }
        void OnTimer(int) override
        {
            if (parentTicks >= 3)
                EndDialog(IDOK);
        }
        // A reference, not a copy: the child must see the count rise while it runs. The parent
        // outlives it, as the child is a local of the parent's posted function.
        const int& parentTicks;
    };
    struct Parent : Dialog {
        Parent() : Dialog(kLayoutTemplate) {}
        bool OnInitDialog() override
        {
            // Both zeros are meant: 0 is a valid timer id, and a zero interval is accepted.
            SetTimer(0, 0);
            Post([this] {
                Child child(this, ticks);
                childResult = child.DoModal();
                // Taken before EndDialog, so ticks that come after the child has closed are not
                // counted as its time.
                ticksAtChildEnd = ticks;
                EndDialog(IDOK);
            });
            return true;
        }
        void OnTimer(int id) override
        {
            // The child's timer has id 1; seeing it here would mean timers reach the wrong dialog.
            EXPECT_EQ(id, 0);
            ++ticks;
        }
        int ticks = 0, ticksAtChildEnd = 0, childResult = 0;
    } parent;

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(parent.DoModal(), IDOK);
    EXPECT_EQ(parent.childResult, IDOK);
    EXPECT_GE(parent.ticksAtChildEnd, 3) << "the parent's timer fired while the child ran";
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(parent.TimerInterval(0), -1) << "timers end with the modal run";

    parent.SetTimer(5, 0);
    EXPECT_EQ(parent.TimerInterval(5), 10) << "a zero interval runs at about 10 ms, not in a spin";
    // Setting an id that is already running replaces its interval. TimerInterval gives -1 once no
    // such timer is left.
    parent.SetTimer(5, 500);
    EXPECT_EQ(parent.TimerInterval(5), 500);
    parent.KillTimer(5);
    EXPECT_EQ(parent.TimerInterval(5), -1);
}

TEST(Dialog, KeysReachPreTranslateOnceAndCanBeConsumed)
{
    app();
    Probe d;
    d.show();
    QApplication::setActiveWindow(&d);
    auto* button = d.control<QPushButton>(1001);
    button->setFocus();
    ASSERT_EQ(d.focusWidget(), button);
    // The button ignores letters, so the key travels on to the dialog: still one call.
    QTest::keyClick(button, Qt::Key_Q);
    // The whole list is compared, so a key delivered twice, {Q, Q}, fails just as a lost one does.
    EXPECT_EQ(d.keys, std::vector<int>{Qt::Key_Q});

    d.swallowEscape = true;
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible()) << "a consumed Escape does not close the dialog";
    d.hide();
}

TEST(Dialog, TouchContactsAreNumberedInOrderOfPress)
{
    app();
    struct Touchy : Probe {
        // Each call is kept as one burst, so the test can check how contacts are grouped as well
        // as their values.
        void OnTouch(const std::vector<TouchContact>& c) override { bursts.push_back(c); }
        std::vector<std::vector<TouchContact>> bursts;
    } d;
    d.EnableTouch(true);
    d.resize(400, 300);
    d.show();
    static QTouchDevice* dev = QTest::createTouchDevice(); // Qt keeps devices registered
    // QTest sends a touch event when its temporary object dies at the end of the statement, so
    // these three statements make three bursts. Qt's ids are 7 and then 3; the dialog must hand
    // out 0 and 1 by order of press, not by the size of Qt's id.
    QTest::touchEvent(&d, dev).press(7, {10, 10}, &d);
    QTest::touchEvent(&d, dev).stationary(7).press(3, {50, 60}, &d);
    QTest::touchEvent(&d, dev).release(7, {10, 10}, &d).release(3, {50, 60}, &d);
    ASSERT_EQ(d.bursts.size(), 3u);
    ASSERT_EQ(d.bursts[1].size(), 2u);
    EXPECT_EQ(d.bursts[0][0].id, 0);
    // Picks the new contact by its state, as the order within a burst is not part of what is
    // tested.
    const auto& second = d.bursts[1][0].state == TouchContact::Down ? d.bursts[1][0] : d.bursts[1][1];
    EXPECT_EQ(second.state, TouchContact::Down);
    EXPECT_EQ(second.id, 1);
    EXPECT_EQ(second.pos, QPointF(50, 60));
    EXPECT_EQ(d.bursts[2][0].state, TouchContact::Up);
    d.hide();
}

TEST(Dialog, PrompterRecordsAndAnswers)
{
    app();
    app().setApplicationName("Korvane");
    // Has to exist before the calls below: while it does, MessageBox, AfxMessageBox and prompter()
    // end up here and no real box opens. Queued answers are used up one by one, so the single IDNO
    // serves the first question only.
    RecordingPrompter rec;
    Probe d;
    rec.answers = {IDNO};
    EXPECT_EQ(MessageBox(&d, "Error:\r\nError code:-1", "Error", MB_ICONERROR | MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(&d, "q", "c", MB_YESNO), IDYES) << "default: the first button";
    EXPECT_EQ(AfxMessageBox("读取失败！"), IDOK);
    rec.files = {"/tmp/a.cal"};
    EXPECT_EQ(prompter().GetSaveFileName(&d, "t", "x.cal", "Calibration (*.cal)"), "/tmp/a.cal");
    EXPECT_EQ(prompter().GetOpenFileName(&d, "t", "", ""), "") << "cancelled when no answer is queued";

    // Three message boxes and two file dialogs. messages() leaves the file dialogs out and so
    // gives 3.
    ASSERT_EQ(rec.shown.size(), 5u);
    EXPECT_EQ(rec.shown[0].caption, "Error");
    EXPECT_EQ(rec.shown[0].style, MB_ICONERROR | MB_YESNO);
    EXPECT_EQ(rec.shown[0].owner, &d);
    EXPECT_EQ(rec.shown[2].caption, "Korvane");
    EXPECT_EQ(rec.messages().size(), 3);
}

TEST(DialogUnits, ConversionFollowsTheToolkit)
{
    // The result is rounded to the nearest whole number, halves away from zero: 5*3/2 = 7.5 gives
    // 8, -7.5 gives -8, 7*6/4 = 10.5 gives 11. A zero divisor gives -1 instead of a crash.
    struct Case {
        int a, b, c, expect;
    } cases[] = {{5, 3, 2, 8}, {-5, 3, 2, -8}, {7, 6, 4, 11}, {1, 1, 3, 0}, {2, 1, 4, 1}, {10, 10, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expect) << c.a << "*" << c.b << "/" << c.c;
    const BaseUnits b = baseUnitsFromFont(52 * 7, 16); // average 7 → (14 + 1) / 2
    EXPECT_EQ(b.x, 7);
    EXPECT_EQ(b.y, 16);
    // 235 x 302 dialog units at 7/16: right and bottom are mapped, not the sizes.
    EXPECT_EQ(mapDialogRect({0, 0, 235, 302}, b), (PxRect{0, 0, 411, 604}));
    // Shows the difference: the left edge is 3*7/4 = 5.25, so 5, and the right edge 6*7/4 = 10.5,
    // so 11, which makes the width 6. Mapping the width of 3 by itself would give 5.
    EXPECT_EQ(mapDialogRect({3, 5, 3, 5}, b), (PxRect{5, 10, 6, 10}));
}

TEST(DialogUnits, AbsoluteTemplatesUseTheDialogFont)
{
    app();
    const DialogTemplate t{102, "", 235, 302, {{1070, Kind::Static, "info", {10, 20, 100, 40}}, {1, Kind::PushButton, "Exit", {150, 270, 60, 20}}}};
    Dialog d(t);
    // Compared with the dialog's own mapping and not with fixed pixels, because the base units
    // depend on the font of the machine.
    EXPECT_EQ(d.size(), d.MapDialogRect({0, 0, 235, 302}).size());
    EXPECT_EQ(d.ControlRect(1070), d.MapDialogRect({10, 20, 100, 40}));
    const QRect moved = d.ControlRect(1).translated(-30, 0);
    d.MoveControl(1, moved);
    EXPECT_EQ(d.ControlRect(1), moved);
}

// Creates and shows a placed dialog; whatever a person would see wrong in it
// fails the test.
void ShowChecked(Dialog& d)
{
    d.Create();
    d.show();
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // The problems found below are not fatal: each is listed and the test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    for (const std::string& p : tf_test::DialogProblems(d))
        ADD_FAILURE() << p;
}

// Texts sized in dialog units for other fonts: a control whose text does not
// fit grows to it, into free room where there is some, otherwise by a strip
// let into the dialog, so what lies beyond moves and the columns stay aligned.
TEST(DialogUnits, PlacedControlsGrowToTheirTexts)
{
    app();
    // Box 1 ends at x 25 and field 2 starts at 27, so two units are all the free room and a strip
    // is needed. Control 5 runs from 5 to 155, across that strip. Label 6 has three lines in a
    // height of 8 with a button close below, while label 8 has nothing to its right.
    const DialogTemplate t{103, "", 200, 70, {
        {1, Kind::CheckBox, "a check box with a long text", {5, 5, 20, 10}},
        {2, Kind::Edit, "", {27, 5, 60, 10}},
        {3, Kind::Static, "ok", {5, 20, 20, 10}},
        {4, Kind::Edit, "", {27, 20, 60, 10}},
        {5, Kind::Static, "x", {5, 33, 150, 10}},
        {6, Kind::Static, "one\r\ntwo\r\nthree", {100, 5, 40, 8}},
        {7, Kind::PushButton, "below", {100, 15, 40, 10}},
        {8, Kind::Static, "a label with room", {5, 50, 10, 8}},
    }};
    Dialog d(t);
    const std::map<int, QRect> before = [&] {
        std::map<int, QRect> m;
        for (const auto& c : t.controls)
            m[c.id] = d.ControlRect(c.id);
        return m;
    }();
    const QSize planned = d.size();
    ASSERT_NO_FATAL_FAILURE(ShowChecked(d));

    auto* box = d.control<QCheckBox>(1);
    EXPECT_GE(box->width(), box->minimumSizeHint().width());
    // The width of the strip let in, read from the field it pushed. The later checks use it as
    // their measure, since its pixels depend on the font.
    const int shift = d.ControlRect(2).x() - before.at(2).x();
    EXPECT_GT(shift, 0);
    EXPECT_EQ(d.ControlRect(4).x(), d.ControlRect(2).x()) << "the fields' column";
    EXPECT_EQ(d.ControlRect(2).width(), before.at(2).width());
    EXPECT_EQ(d.ControlRect(3).size(), before.at(3).size()) << "a text that fits keeps its size";
    EXPECT_EQ(d.ControlRect(5).width(), before.at(5).width() + shift) << "what spans the strip stretches";
    EXPECT_EQ(d.width(), planned.width() + shift);

    auto* lines = d.control<QLabel>(6);
    EXPECT_LE(lines->heightForWidth(lines->width()), lines->height() + 2);
    EXPECT_GT(d.ControlRect(7).y(), before.at(7).y()) << "what lies below moves down";
    // Field 4 and button 7 stand in different columns, yet both start below label 6, so a strip
    // across the whole dialog moves them by the same amount.
    EXPECT_EQ(d.ControlRect(4).y() - before.at(4).y(), d.ControlRect(7).y() - before.at(7).y());
    EXPECT_GE(d.ControlRect(7).y(), d.ControlRect(6).bottom());
    EXPECT_EQ(d.height(), planned.height() + d.ControlRect(7).y() - before.at(7).y());

    auto* roomy = d.control<QLabel>(8);
    EXPECT_EQ(roomy->x(), before.at(8).x());
    EXPECT_LE(roomy->heightForWidth(roomy->width()), roomy->height() + 2);
    EXPECT_EQ(roomy->height(), before.at(8).height()) << "widened into the free room, not made taller";
}

// Hidden controls (hidden in the template, or by OnInitDialog before the
// fit, as a customer layout does) are neither grown nor in the way: the
// visible ones grow into the room beside them and nothing moves.
TEST(DialogUnits, HiddenControlsAreNeitherGrownNorInTheWay)
{
    app();
    class Hiding : public Dialog {
    public:
        using Dialog::Dialog;
        bool OnInitDialog() override
        {
            // Control 3 is visible in the template and hidden only here, so the fit must go by the
            // state at its own time, not by the template's flags.
            ShowControl(3, false);
            return true;
        }
    };
    // Button 2 leaves box 1 only two units unless it is disregarded, and button 3 has a text far
    // too long for its width with OK right beside it. Counting either as visible would call for a
    // strip and change the dialog's size.
    const DialogTemplate t{104, "", 200, 40, {
        {1, Kind::CheckBox, "a check box with a long text", {5, 5, 20, 10}},
        {2, Kind::PushButton, "x", {27, 5, 20, 10}, Hidden},
        {3, Kind::PushButton, "a hidden button with a long text", {5, 20, 20, 14}},
        {4, Kind::PushButton, "OK", {30, 20, 30, 14}},
    }};
    Hiding d(t);
    std::map<int, QRect> before;
    for (const auto& c : t.controls)
        before[c.id] = d.ControlRect(c.id);
    const QSize planned = d.size();
    ASSERT_NO_FATAL_FAILURE(ShowChecked(d));
    EXPECT_EQ(d.size(), planned) << "no strip let in for or by a hidden control";
    auto* box = d.control<QCheckBox>(1);
    EXPECT_GE(box->width(), box->minimumSizeHint().width()) << "grown over the hidden button";
    for (int id : {2, 3, 4})
        EXPECT_EQ(d.ControlRect(id), before.at(id)) << id;
}

// Inside a group box the room reaches the box's own edge: a check box in
// the second column grows into the free room beside it, no strip is let in.
TEST(DialogUnits, RoomInsideAGroupBoxReachesItsEdge)
{
    app();
    const DialogTemplate t{105, "", 250, 40, {
        {10, Kind::GroupBox, "group", {5, 5, 240, 30}},
        {11, Kind::CheckBox, "first", {12, 18, 60, 10}},
        {12, Kind::CheckBox, "second column text", {130, 18, 30, 10}},
    }};
    Dialog d(t);
    const QSize planned = d.size();
    const QRect group = d.ControlRect(10);
    ASSERT_NO_FATAL_FAILURE(ShowChecked(d));
    auto* box = d.control<QCheckBox>(12);
    // Guards the test itself: with a font narrow enough for the text to fit in 30 units, the
    // checks below would pass without any growth.
    ASSERT_GT(box->minimumSizeHint().width(), d.MapDialogRect({0, 0, 30, 10}).width()) << "the text must need room";
    EXPECT_GE(box->width(), box->minimumSizeHint().width());
    EXPECT_LT(d.ControlRect(12).right(), group.right());
    EXPECT_EQ(d.ControlRect(10), group);
    EXPECT_EQ(d.size(), planned);
}

} // namespace

namespace {

// SameRow keeps a control beside the one before it and NewColumn starts the next column, so the
// order of the entries is the layout. The rows are 11 to 13, then 14; in the second column 21,
// then 22 with 23.
const DialogTemplate kColumnsTemplate{
    101, "columns", 0, 0,
    {
        {10, Kind::GroupBox, "left"},
        {11, Kind::Static, "name"}, {12, Kind::Edit, "", {}, SameRow}, {13, Kind::PushButton, "--", {}, SameRow},
        {14, Kind::Static, "next"},
        {20, Kind::GroupBox, "right", {}, NewColumn},
        {21, Kind::CheckBox, "box"},
        {22, Kind::PushButton, "push"}, {23, Kind::PushButton, "beside", {}, SameRow},
        {1, Kind::DefPushButton, "OK"},
    }};

} // namespace

// A label shares its field's row, a row holds on after a push button, and
// a new column starts beside the first, at the top.
TEST(Dialog, RowsAndColumnsOfTheAutomaticLayout)
{
    app();
    Dialog d(kColumnsTemplate);
    d.show();
    QCoreApplication::processEvents();
    // Positions are mapped to the dialog, because a control's own x and y count from its direct
    // parent, which need not be the dialog.
    const auto at = [&](int id) { return d.control(id)->mapTo(&d, QPoint(0, 0)); };
    // Labels, fields and buttons differ in height, so a shared row shows in their centres, within
    // 3 pixels, and not in their tops.
    const auto centreY = [&](int id) { return at(id).y() + d.control(id)->height() / 2; };
    EXPECT_NEAR(centreY(11), centreY(12), 3);
    EXPECT_NEAR(centreY(12), centreY(13), 3);
    EXPECT_LT(at(11).x(), at(12).x());
    EXPECT_LT(at(12).x(), at(13).x());
    EXPECT_GT(at(14).y(), centreY(11)) << "a control without the flag starts a row";
    EXPECT_GT(at(20).x(), at(13).x() + d.control(13)->width() - 1) << "right of the first column";
    EXPECT_EQ(at(20).y(), at(10).y());
    EXPECT_NEAR(centreY(22), centreY(23), 3);
    EXPECT_GT(at(1).y(), at(22).y());
}

TEST(QtTranslations, QtTextsFollowTheLanguage)
{
    app();
    EXPECT_EQ(QtLocaleForLanguage(QString::fromUtf8("简体中文")), "zh_CN");
    EXPECT_EQ(QtLocaleForLanguage(QString::fromUtf8("한글")), "ko");
    // Qt's built-in texts are English already, so the empty name stands for no translation.
    // UseQtTranslations takes it as a valid choice and returns true.
    EXPECT_EQ(QtLocaleForLanguage("English"), "");
    ASSERT_TRUE(UseQtTranslations("zh_CN")) << "qttranslations5-l10n is missing";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
    // Switched straight from Chinese without a reset: the new texts must replace the old ones.
    ASSERT_TRUE(UseQtTranslations("ko"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("취소"));
    EXPECT_EQ(QLocale().language(), QLocale::Korean);
    EXPECT_TRUE(UseQtTranslations(""));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    // Qt's dates and times follow too: an English program on a Korean system
    // shows no "오후" in a file dialog's columns.
    EXPECT_EQ(QLocale().language(), QLocale::English);
    // 13:05 is an afternoon time, so a default locale still left on Korean would show the marker.
    EXPECT_FALSE(QLocale().toString(QTime(13, 5), QLocale::ShortFormat).contains(QString::fromUtf8("오후")));
    ASSERT_TRUE(UseQtTranslations("zh_CN"));
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_TRUE(UseQtTranslations(""));
    // Choosing no translation leaves English as the default locale; this gives later tests in the
    // same process the system's again.
    QLocale::setDefault(QLocale::system());
}
