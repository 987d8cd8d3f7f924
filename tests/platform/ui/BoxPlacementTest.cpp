// Boxes sit over the window they belong to and have a caption: a box whose
// owner is a dialog that ended before it showed used to open at the screen's
// corner, and an empty caption left the title bar blank.
#include <gtest/gtest.h>

#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

using namespace ui;

namespace {

struct Seen {
    QPointer<QWidget> parent;
    QString title;
    QRect frame;
    bool found = false;
};

// Waits for a visible box of type T, notes where it is, then closes it.
template <typename T>
void CatchBox(Seen& seen, const std::function<void(T*)>& close)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, close] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<T*>(top); box && box->isVisible()) {
                seen = {box->parentWidget(), box->windowTitle(), box->frameGeometry(), true};
                timer->stop();
                timer->deleteLater();
                close(box);
                return;
            }
    });
    timer->start();
}

} // namespace

TEST(Boxes, SitOverTheShownWindowTheyCameFromWithACaption)
{
    tf_test::TestApp("box-tests");
    QApplication::setApplicationName("Boxtest");
    QWidget main;
    main.setGeometry(60, 50, 600, 420);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QApplication::setActiveWindow(&main);
    // A dialog of the main window that ends before it is shown.
    QDialog ended(&main);
    enum Owner { MainWindow, EndedDialog, NoOwner };
    struct Case {
        Owner owner;
        const char* caption;
        const char* title;
    };
    const Case cases[] = {{MainWindow, "Error", "Error"}, {EndedDialog, "Error", "Error"}, {NoOwner, "Error", "Error"},
                          {MainWindow, "", "Boxtest"}, {EndedDialog, "", "Boxtest"}};
    QtPrompter real;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.owner)) + " '" + c.caption + "'");
        QWidget* owner = c.owner == MainWindow ? &main : c.owner == EndedDialog ? &ended : nullptr;
        Seen seen;
        CatchBox<QMessageBox>(seen, [](QMessageBox* b) { b->accept(); });
        real.MessageBox(owner, "Text", c.caption, MB_OK);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.parent, &main);
        EXPECT_EQ(seen.title.toStdString(), c.title);
        const QPoint off = seen.frame.center() - main.frameGeometry().center();
        EXPECT_LE(off.manhattanLength(), 40) << seen.frame.x() << "," << seen.frame.y();
    }

    // The wait box of a slow frame command, opened from the ended dialog.
    DeviceWorker worker;
    Seen seen;
    std::atomic<bool> release{false};
    CatchBox<QProgressDialog>(seen, [&](QProgressDialog*) { release = true; });
    worker.runWithProgress(&ended, "Waiting", [&](JobProgress&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }, 0);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.parent, &main);
    EXPECT_EQ(seen.title.toStdString(), "Boxtest");
    EXPECT_LE((seen.frame.center() - main.frameGeometry().center()).manhattanLength(), 40);
    main.hide();
}

// A box the program closes (its question went away with its frame) ends as
// its close box would; boxes over another window stay.
TEST(Boxes, TheProgramClosesOnlyTheBoxesOverTheOwnerItNames)
{
    tf_test::TestApp("box-tests");
    QWidget main, other;
    main.setGeometry(60, 50, 600, 420);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QtPrompter real;
    Seen seen;
    bool stayed = false;
    CatchBox<QMessageBox>(seen, [&](QMessageBox* b) {
        real.CloseBoxes(&other);
        stayed = b->isVisible();
        real.CloseBoxes(&main);
        // A box left open is answered, so that a failure does not hang.
        QTimer::singleShot(500, b, [b] { b->done(QMessageBox::Yes); });
    });
    EXPECT_EQ(real.MessageBox(&main, "Write it?", "Question", MB_YESNO | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_TRUE(seen.found);
    EXPECT_TRUE(stayed);
    main.hide();
}
