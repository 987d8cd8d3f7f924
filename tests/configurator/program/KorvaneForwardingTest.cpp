// A later start's command line carried out by the running copy (this test's
// own window) and the statuses that start ends with; and a second start that
// meets a lock holder that never answers.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLocalServer>
#include <QLockFile>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "CKorvaneDlg.h"
#include "CommandLine.h"
#include "KorvaneCommandLine.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetFrame.h"
#include "SystemStartupHost.h"
#include "UiSettings.h"
#include "platform/files/AtomicFile.h"
#include "ui/RecordingPrompter.h"
#include "../hotkeys/emu_frame.h"
#include "../../support/TestApp.h"
#include "../../support/WhenShown.h"
#include "KorvaneProgram.h"

using namespace korvane;
using emulator::firstline::FrameState;

namespace {

// This process's runtime folder, set before anything asks for it (the
// program keeps the first answer).
const QString& RuntimeFolder()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("TOUCHFRAME_RUNTIME_DIR", QFile::encodeName(dir.path()));
        return true;
    }();
    (void)set;
    static const QString path = dir.path();
    return path;
}

class KorvaneForwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuntimeFolder();
        tf_test::TestApp("Korvane");
        ASSERT_TRUE(run.dir.isValid());
        settings = std::make_unique<UiSettings>(
            ProgramFiles(run.file("bin").toStdString(), "Korvane", run.file("xdg").toStdString()));
        InstallSettings(settings.get());
        Tools() = {};
    }
    void TearDown() override
    {
        Tools() = {};
        InstallSettings(nullptr);
    }
    test::KorvaneRun run;
    std::unique_ptr<UiSettings> settings;
};

} // namespace

TEST_F(KorvaneForwarding, StatusesOfACommandLineTheRunningCopyCarriesOut)
{
    test::EmuFrame frame(true);
    std::array<uint8_t, FrameState::kMatrixSize> m{};
    m[0] = 0x3F;
    frame.State([&](FrameState& s) { s.matrices.assign(3, m); });
    const QByteArray good = test::GoodCalFile();
    ASSERT_TRUE(test::WriteFile(run.file("work/good.cal"), good));
    ASSERT_TRUE(test::WriteFile(run.file("work/bad.cal"), good.left(good.size() - 1)));
    ui::RecordingPrompter prompts;

    CKorvaneDlg* main = nullptr;
    std::unique_ptr<QDialog> other;
    auto matrices = [&] { return frame.State([](FrameState& s) { return s.matrices.size(); }); };
    struct Case {
        QStringList args;
        int status;
        QString said;
        std::function<void()> before;
        // Shell commands that take the start into its folder (from "work").
        QString folder = {};
    };
    // A folder past 4096 bytes, with good.cal in it.
    QString intoDeep, deep = run.file("work");
    for (int i = 0; i < 18; ++i) {
        const QString part(250, QChar('a' + i));
        intoDeep += "mkdir -p " + part + " && cd " + part + " && ";
        deep += "/" + part;
    }
    intoDeep += "cp '" + run.file("work/good.cal") + "' .";
    // As root (so another account's link can be made): a link that account
    // left in a world-writable sticky folder, leading to a root-only file.
    const bool root = ::geteuid() == 0;
    const QString shared = run.file("shared"), guarded = run.file("root-only");
    if (root) {
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        ASSERT_TRUE(test::WriteFile(guarded, "root's own"));
        ASSERT_EQ(::chmod(QFile::encodeName(guarded).constData(), 0600), 0);
        const QByteArray link = QFile::encodeName(shared + "/x.cal");
        ASSERT_EQ(::symlink(QFile::encodeName(guarded).constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), 4242, 4242), 0);
    }
    std::vector<Case> cases = {
        {{"-import", "good.cal"}, kExitDone, {}, {}},
        {{"-import", "missing.cal"}, kExitFileRefused, run.file("work/missing.cal"), {}},
        {{"-import", "bad.cal"}, kExitFileRefused, QString::fromUtf8("错误的数据参数"), {}},
        {{"-export", "/nonexistent-folder/x.cal"}, kExitNotWritten, "/nonexistent-folder/x.cal", {}},
        {{"-export"}, kExitBadArguments, QString::fromUtf8("参数列表中没找到正确的的路径"), {}},
        {{"-resetcal"}, kExitNotDone, {}, [&] { prompts.answers = {ui::IDNO}; }},
        // The start's folder: a deleted one cannot complete a relative path,
        // which is then not handed over; a long one is complete (and past
        // what the system opens).
        {{"-import", "good.cal"}, kExitBadArguments, "good.cal", {}, "mkdir -p gone && cd gone && rmdir ../gone"},
        {{"-import", "good.cal"}, kExitFileRefused, deep + "/good.cal", {}, intoDeep},
        // Another window of the running copy is open: the command line waits
        // for it a while, then is turned away.
        {{"-import", "good.cal"}, kExitCopyBusy, CopyBusyText(),
         [&] {
             other = std::make_unique<QDialog>(main);
             other->setModal(true);
             other->show();
         }},
        {{"-import", "good.cal"}, kExitNoFrame, QString::fromUtf8("设备未连接"),
         [&] {
             other.reset();
             frame.Unplug();
         }},
    };
    if (root)
        cases.insert(cases.begin() + 4,
                     {{"-export", shared + "/x.cal"}, kExitNotWritten,
                      shared + QString::fromUtf8("/x.cal：") +
                          QString::fromStdString(platform::SystemErrorText(platform::kRefusedForeignLink,
                                                                            platform::TextLanguage::Chinese)),
                      {}});
    auto runCases = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.join(' ').toStdString());
            if (c.before)
                c.before();
            QProcess later;
            QProcessEnvironment env = run.env();
            env.insert("TOUCHFRAME_RUNTIME_DIR", RuntimeFolder());
            env.insert("LC_ALL", "C.UTF-8");
            later.setProcessEnvironment(env);
            later.setWorkingDirectory(run.file("work"));
            if (c.folder.isEmpty())
                later.start(tf_test::BinFolder() + "/Korvane", c.args);
            else
                later.start("/bin/bash", QStringList{"-c", c.folder + " && exec \"$0\" \"$@\"", tf_test::BinFolder() + "/Korvane"} + c.args);
            ASSERT_TRUE(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 60000));
            const QString said = QString::fromUtf8(later.readAllStandardError());
            EXPECT_EQ(later.exitCode(), c.status) << said.toStdString();
            EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
            if (c.args == QStringList{"-import", "good.cal"} && c.status == kExitDone) {
                EXPECT_EQ(matrices(), 2u);
            }
        }
        if (root) {
            EXPECT_EQ(test::FileBytes(guarded), "root's own") << "written through another account's link";
        }
        // Deeper than the temporary folder's own removal reaches.
        QProcess::execute("rm", {"-rf", run.file("work/" + QString(250, QChar('a')))});
    };

    // A request naming a later start's descriptor (as a start without the
    // refusal of its own would send it) is this copy's descriptor here:
    // refused, nothing written through this copy's own.
    auto requestThroughDescriptor = [&] {
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
        const std::string path = "/dev/fd/" + std::to_string(pipe[1]);
        const QByteArray reply = RunForwardedRequest(
            main, QByteArray::fromStdString(EncodeFields({run.file("work").toStdString(), "-import", "good.cal",
                                                          "-export", path})));
        char byte = 0;
        const ssize_t got = ::read(pipe[0], &byte, 1);
        ::close(pipe[0]);
        ::close(pipe[1]);
        EXPECT_EQ(got, -1) << "written through this copy's own descriptor";
        const auto fields = DecodeFields(std::string_view(reply.constData(), size_t(reply.size())));
        ASSERT_TRUE(fields && fields->size() == 2u);
        EXPECT_EQ(fields->front(), std::to_string(kExitBadArguments));
        EXPECT_NE(fields->back().find(path), std::string::npos) << fields->back();
        EXPECT_EQ(matrices(), 2u) << "the import before it was carried out";
    };

    CommandForwarding forwarding;
    forwarding.run = RunForwardedRequest;
    forwarding.busy = BusyReply;
    SystemStartupHost host(
        [&] {
            CKorvaneDlg dlg(Frame());
            main = &dlg;
            tf_test::WhenShown shown([&dlg]() -> QWidget* { return &dlg; }, [&](QWidget&) {
                requestThroughDescriptor();
                runCases();
                // The window stayed through every command line.
                EXPECT_TRUE(dlg.isVisible());
                dlg.EndDialog(ui::IDOK);
            });
            dlg.DoModal();
            main = nullptr;
        },
        [&]() -> QWidget* { return main; }, {}, std::move(forwarding));
    ASSERT_TRUE(host.AcquireInstance());
    host.RunMainWindow();
    host.ReleaseInstance();
}

// A running copy whose window keeps the command line unanswered (a box no
// one answers): the later start says once on stderr what it waits for,
// naming the copy's process id, so a script from cron or ssh is not left
// hanging without a word. The copy replies only once that was said.
TEST_F(KorvaneForwarding, ALaterStartSaysWhatItWaitsFor)
{
    QDialog* main = nullptr;
    QProcess later;
    QString said;
    bool noticed = false;
    const QString waiting = CopyWaitingText(QString::number(::getpid()));
    CommandForwarding forwarding;
    forwarding.run = [&](QWidget*, const QByteArray&) {
        noticed = QTest::qWaitFor(
            [&] {
                said += QString::fromUtf8(later.readAllStandardError());
                return said.contains(waiting);
            },
            60000);
        return BusyReply();
    };
    SystemStartupHost host(
        [&] {
            QDialog dlg;
            main = &dlg;
            QTimer::singleShot(0, &dlg, [&] {
                QProcessEnvironment env = run.env();
                env.insert("TOUCHFRAME_RUNTIME_DIR", RuntimeFolder());
                env.insert("LC_ALL", "C.UTF-8");
                later.setProcessEnvironment(env);
                later.setWorkingDirectory(run.file("work"));
                later.start(tf_test::BinFolder() + "/Korvane", {"-resetcal"});
                EXPECT_TRUE(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 60000));
                said += QString::fromUtf8(later.readAllStandardError());
                dlg.accept();
            });
            dlg.exec();
            main = nullptr;
        },
        [&]() -> QWidget* { return main; }, {}, std::move(forwarding));
    ASSERT_TRUE(host.AcquireInstance());
    host.RunMainWindow();
    host.ReleaseInstance();
    EXPECT_TRUE(noticed) << said.toStdString();
    EXPECT_EQ(said.count(waiting), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(CopyBusyText())) << said.toStdString();
    EXPECT_EQ(later.exitCode(), kExitCopyBusy);
}

// A lock held by a live process (this one) whose socket accepts but never
// answers, as a stopped or hung copy's does: the start ends with its own
// status, and the box and stderr name the holder's process id.
TEST_F(KorvaneForwarding, AHolderThatDoesNotAnswerEndsTheStartWithItsPid)
{
    QLockFile planted(RuntimeFolder() + "/Korvane.lock");
    ASSERT_TRUE(planted.tryLock(0));
    QLocalServer::removeServer(RuntimeFolder() + "/Korvane.instance");
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(RuntimeFolder() + "/Korvane.instance"));
    ui::RecordingPrompter prompts;

    SystemStartupHost host([] {}, [] { return nullptr; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host.AcquireInstance());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.ExitStatus(), kExitCopyNotAnswering);
    const QString pid = QString::number(::getpid());
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_TRUE(prompts.messages()[0].contains(pid)) << prompts.messages()[0].toStdString();
    EXPECT_TRUE(prompts.messages()[0].contains(RuntimeFolder() + "/Korvane.lock"));
    EXPECT_NE(err.find(pid.toStdString()), std::string::npos) << err;
}

// What a later start says when the running copy gives no usable reply: that
// it ended only when the connection closed without one.
TEST_F(KorvaneForwarding, AReplyThatIsNotUsableSaysWhatHappened)
{
    struct Case {
        std::optional<QByteArray> reply;
        QString said;
    };
    const Case cases[] = {
        {std::nullopt, CopyEndedText()},
        {QByteArray(), CopyDidNotTakeText()},           // the copy declined ("none")
        {QByteArray("3:abc,"), CopyDidNotTakeText()},   // one field
        {QByteArray("2:1x,0:,"), CopyDidNotTakeText()}, // no status
        {QByteArray("garbage"), CopyDidNotTakeText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply ? c.reply->toStdString() : std::string("(none)"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(TakeForwardedReply(c.reply), kExitCopyBusy);
        const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr().c_str());
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
    }

    // A running copy that serves no requests answers "none".
    SystemStartupHost running([] {}, [] { return nullptr; });
    ASSERT_TRUE(running.AcquireInstance());
    CommandForwarding forwarding;
    forwarding.request = QByteArray::fromStdString(EncodeFields({"/work", "-resetcal"}));
    forwarding.takeReply = TakeForwardedReply;
    SystemStartupHost later([] {}, [] { return nullptr; }, {}, std::move(forwarding));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(later.AcquireInstance());
    const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr().c_str());
    EXPECT_EQ(later.ExitStatus(), kExitCopyBusy);
    EXPECT_TRUE(err.contains(CopyDidNotTakeText())) << err.toStdString();
    EXPECT_FALSE(err.contains(CopyEndedText())) << err.toStdString();
    running.ReleaseInstance();
}
