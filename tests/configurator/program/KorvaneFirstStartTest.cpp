// Korvane's first start on a fresh install: the texts said before its
// window already in the system's language, and the restart that switches
// the translation file leaves a single process.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include "ExitStatus.h"
#include "KorvaneProgram.h"
#include "StartupChecks.h"
#include "../../support/TestApp.h"

using namespace korvane::test;

namespace {

class KorvaneFirstStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        tf_test::TestApp("KorvaneFirstStartTest");
        ASSERT_TRUE(run.dir.isValid());
        ASSERT_TRUE(CopyProgramFolder(bin));
        // The shipped file (current and default: Chinese) with a third language.
        QByteArray texts = FileBytes(translations());
        const QByteArray eol = texts.contains("\r\n") ? "\r\n" : "\n";
        ASSERT_TRUE(texts.contains("LanguageCount=2" + eol));
        texts.replace("LanguageCount=2" + eol, "LanguageCount=3" + eol + "Language3=한국어" + eol);
        texts += eol + "[한국어]" + eol + "IDS_100998=" + kKoreanMissingPath + eol;
        ASSERT_TRUE(WriteFile(translations(), texts));
    }
    QString translations() const { return bin + "/Resources/Touch_UI_Language.ini"; }
    // The environment of a fresh install in `lang`.
    QProcessEnvironment env(const char* lang) const
    {
        QProcessEnvironment e = run.env();
        e.remove("LC_ALL");
        e.remove("LC_MESSAGES");
        e.remove("LANGUAGE");
        e.insert("LANG", lang);
        return e;
    }
    static constexpr const char* kKoreanMissingPath = "명령줄에서 -import 또는 -export 뒤에 경로가 없습니다.";
    KorvaneRun run;
    const QString bin = run.file("bin");
};

} // namespace

// "--help", an unknown option and a missing path speak the language the
// first start switches to, before any run has switched the file (before,
// all were Chinese until then); Korvane's own texts have English for a
// language they lack. Nothing is written.
TEST_F(KorvaneFirstStart, TextsBeforeTheWindowAreInTheSystemsLanguage)
{
    const struct {
        const char* lang;
        const char* help;
        const char* unknown;
        const char* missingPath;
    } cases[] = {
        {"zh_CN.UTF-8", "用法：Korvane", "不是Korvane的选项", "参数列表中没找到正确的的路径"},
        {"en_US.UTF-8", "Usage: Korvane", "is no option of Korvane", "No path follows -import or -export"},
        {"ko_KR.UTF-8", "Usage: Korvane", "is no option of Korvane", kKoreanMissingPath},
    };
    const QByteArray before = FileBytes(translations());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const struct {
            QStringList args;
            const char* text;
            int status;
        } starts[] = {
            {{"--help"}, c.help, korvane::kExitDone},
            {{"-exprot", "x.cal"}, c.unknown, korvane::kExitBadArguments},
            {{"-import"}, c.missingPath, korvane::kExitBadArguments},
        };
        for (const auto& s : starts) {
            SCOPED_TRACE(s.args.join(' ').toStdString());
            QProcess korvane;
            korvane.setProcessEnvironment(env(c.lang));
            korvane.setWorkingDirectory(run.file("work"));
            korvane.start(bin + "/Korvane", s.args);
            ASSERT_TRUE(korvane.waitForFinished(60000));
            const QString said = QString::fromUtf8(korvane.readAllStandardOutput() + korvane.readAllStandardError());
            EXPECT_EQ(korvane.exitCode(), s.status) << said.toStdString();
            EXPECT_TRUE(said.contains(QString::fromUtf8(s.text))) << said.toStdString();
        }
    }
    EXPECT_EQ(FileBytes(translations()), before);
}

namespace {

// The processes whose executable is `program`.
QList<qint64> ProcessesOf(const QString& program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    QList<qint64> pids;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number && QFileInfo("/proc/" + name + "/exe").symLinkTarget() == wanted)
            pids << pid;
    }
    return pids;
}

} // namespace

// A first start whose language differs restarts in place: one Korvane
// process (the one started) runs and answers a later start (before, the
// first process waited, windowless, for a second one all session long).
TEST_F(KorvaneFirstStart, TheRestartForALanguageLeavesOneProcess)
{
    QByteArray texts = FileBytes(translations());
    const QByteArray eol = texts.contains("\r\n") ? "\r\n" : "\n";
    ASSERT_TRUE(texts.contains("Force_Language=" + eol));
    texts.replace("Force_Language=" + eol, "Force_Language=English" + eol);
    ASSERT_TRUE(WriteFile(translations(), texts));
    ASSERT_TRUE(WriteFile(run.file("work/in.cal"), GoodCalFile()));

    QProcess first;
    first.setProcessEnvironment(run.env());
    first.setWorkingDirectory(run.file("work"));
    first.start(bin + "/Korvane", QStringList());
    ASSERT_TRUE(run.firstCopyListens()) << first.readAllStandardError().toStdString();
    // The socket may still be the one of the start before its switch: a
    // later start answered comes after the restart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileBytes(translations()).contains("Language=English" + eol); }, 30000));
    QProcess later;
    later.setProcessEnvironment(run.env());
    later.setWorkingDirectory(run.file("work"));
    later.start(bin + "/Korvane", {"-import", "in.cal"});
    ASSERT_TRUE(later.waitForFinished(60000));
    EXPECT_EQ(later.exitCode(), korvane::kExitDone) << later.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    // The copy that answered may be the one before its switch, its exec
    // under way: its executable shows again once the new image runs.
    const QList<qint64> one{first.processId()};
    EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessesOf(bin + "/Korvane") == one; }, 10000))
        << ProcessesOf(bin + "/Korvane").size() << " Korvane processes";

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    // What a failed row left: not left running.
    for (const qint64 pid : ProcessesOf(bin + "/Korvane"))
        ::kill(pid_t(pid), SIGKILL);
}

// The first start on a fresh install in a language other than the shipped
// file's restarts in place: the process is still named Korvane (before, the
// kernel's "exe" for /proc/self/exe), so Pellory's start check, which looks
// for Korvane by name, finds it. Only the restarted image answers a later
// start: the first never runs its event loop before it switches.
TEST_F(KorvaneFirstStart, TheRestartForALanguageKeepsTheProcessName)
{
    ASSERT_TRUE(WriteFile(run.file("work/in.cal"), GoodCalFile()));
    // As shipped, whatever a run in the build folder switched it to.
    QString texts = QString::fromUtf8(FileBytes(translations()));
    texts.replace(QRegularExpression("^Language=[^\r\n]*", QRegularExpression::MultilineOption),
                  QString::fromUtf8("Language=简体中文"));
    ASSERT_TRUE(WriteFile(translations(), texts.toUtf8()));
    QProcess first;
    first.setProcessEnvironment(env("en_US.UTF-8"));
    first.setWorkingDirectory(run.file("work"));
    first.start(bin + "/Korvane", QStringList());
    const QByteArray eol = FileBytes(translations()).contains("\r\n") ? "\r\n" : "\n";
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileBytes(translations()).contains("Language=English" + eol); }, 60000))
        << first.readAllStandardError().toStdString();
    QProcess later;
    later.setProcessEnvironment(env("en_US.UTF-8"));
    later.setWorkingDirectory(run.file("work"));
    later.start(bin + "/Korvane", {"-import", "in.cal"});
    ASSERT_TRUE(later.waitForFinished(60000));
    EXPECT_EQ(later.exitCode(), korvane::kExitDone) << later.readAllStandardError().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running);

    const QString pid = QString::number(first.processId());
    EXPECT_EQ(FileBytes("/proc/" + pid + "/comm"), "Korvane\n");
    // Pellory's own check, over a process list of this copy alone.
    QTemporaryDir procRoot;
    ASSERT_TRUE(procRoot.isValid());
    ASSERT_TRUE(QFile::link("/proc/" + pid, procRoot.filePath(pid)));
    EXPECT_TRUE(draw::isProcessListed(QLatin1String(draw::configuratorProcessName), procRoot.path()));

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}
