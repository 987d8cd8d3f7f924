// Logic of the drawing test without widgets: start-up checks, draw.ini,
// smoothing, stroke file, layout arithmetic and the canvas.
#include <gtest/gtest.h>

#include "DrawLogic.h"
#include "DrawSettings.h"
#include "InkCanvas.h"
#include "StartupChecks.h"
#include "StrokeFile.h"
#include "SplineCurve.h"
#include "StrokeSmoother.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "../support/BoundedCall.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace draw;

namespace {

// Creates the folders up to the last slash first. The ASSERT returns from this helper only: a
// failed open marks the test as failed, but the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so an expected empty result would not prove that
// the file exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// --- start-up checks -------------------------------------------------------

TEST(PelloryStartupCheck, ExitCodeTable)
{
    struct Case {
        // The process list is asked for only when both libraries are found. A row with a missing
        // library therefore expects 0 lister calls, even where korvane is true.
        bool quennet, halvern, korvane;
        int exitCode;
        int listerCalls;
    };
    const Case cases[] = {
        {true, true, true, 0, 1},   {true, true, false, -1, 1}, {false, true, true, -1, 0},
        {true, false, true, -1, 0}, {false, false, false, -1, 0},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        // The program's folder is bin/Resources, while the libraries belong one level up, in bin.
        const QString appDir = root.path() + "/bin/Resources";
        QDir().mkpath(appDir);
        if (c.quennet)
            writeFile(root.path() + "/bin/libQuennet.so", "");
        if (c.halvern)
            writeFile(root.path() + "/bin/libHalvern.so", "");
        // Copies beside the program itself do not count.
        writeFile(appDir + "/libQuennet.so", "");
        writeFile(appDir + "/libHalvern.so", "");
        int calls = 0;
        const int code = startupCheck(appDir, [&] {
            ++calls;
            return c.korvane;
        });
        EXPECT_EQ(code, c.exitCode) << c.quennet << c.halvern << c.korvane;
        EXPECT_EQ(calls, c.listerCalls) << c.quennet << c.halvern << c.korvane;
        // A failed check writes nothing.
        EXPECT_FALSE(QFileInfo::exists(appDir + "/file"));
    }
}

TEST(PelloryStartupCheck, ProcessListFromProcRoot)
{
    struct Case {
        QByteArray comm;
        bool listed;
        bool otherAccount = false; // another account's Korvane does not count
    };
    // The whole name has to match, in the same letter case and without the newline that ends a
    // comm file. Korvane2, XKorvane and korvane are therefore not listed.
    const Case cases[] = {{"Korvane\n", true}, {"korvane\n", false}, {"KORVANE\n", false},
                          {"XKorvane\n", false}, {"Korvane-helper\n", false},
                          {"Korvane2\n", false}, {"bash\n", false}, {"Korvane\n", false, true}};
    for (const Case& c : cases) {
        if (c.otherAccount && ::getuid() != 0)
            continue; // only root can make another account's process folder
        QTemporaryDir proc;
        writeFile(proc.path() + "/1/comm", "init\n");
        writeFile(proc.path() + "/4242/comm", c.comm);
        if (c.otherAccount) {
            // The folder's owner stands for the account of the process. 4243 only has to differ
            // from root, under which this row runs.
            ASSERT_EQ(::chown(QFile::encodeName(proc.path() + "/4242").constData(), 4243, 4243), 0);
        }
        // Only numeric folders are processes.
        writeFile(proc.path() + "/self/comm", "Korvane\n");
        // The self folder names Korvane in every row, so each row that expects false also proves
        // that folders without a number are passed over.
        EXPECT_EQ(isProcessListed("Korvane", proc.path()), c.listed) << c.comm.constData();
    }
    // A root folder that cannot be read counts as a list without the process, not as an error.
    EXPECT_FALSE(isProcessListed("Korvane", "/nonexistent-proc-root"));
}

// The built program in a layout of its own: <root>/bin/Resources/Pellory.
class PelloryProgram : public ::testing::Test {
protected:
    // When the built program is missing, the skip leaves out the test body but not TearDown, which
    // then finds both processes not running and does nothing.
    void SetUp() override
    {
        const QString built = QStringLiteral(PELLORY_PATH);
        if (!QFileInfo::exists(built))
            GTEST_SKIP() << "Pellory not built";
        appDir = root.path() + "/bin/Resources";
        QDir().mkpath(appDir);
        ASSERT_TRUE(QFile::copy(built, appDir + "/Pellory"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program start without a display, and the configuration
        // folder of its own keeps a draw.ini of the account running the tests out of play.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("XDG_CONFIG_HOME", root.path() + "/config");
        pellory.setProcessEnvironment(env);
    }
    // Ends both processes before the members are destroyed. It uses kill() and not terminate(), so
    // a program that hangs and no longer handles signals is ended too.
    void TearDown() override
    {
        for (QProcess* p : {&pellory, &korvane}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // Pellory beside the two library files while a process named Korvane
    // runs, waited for until `file` exists (30 s at most).
    void startUntil(const QString& file)
    {
        writeFile(root.path() + "/bin/libQuennet.so", "");
        writeFile(root.path() + "/bin/libHalvern.so", "");
        // Any program will do as long as the process is named Korvane.
        ASSERT_TRUE(QFile::copy("/bin/sleep", root.path() + "/bin/Korvane"));
        // Started and confirmed before Pellory, since the start-up check asks for the process list
        // just once. The 60 seconds of sleep outlast the 30 seconds that the loop below may wait.
        korvane.start(root.path() + "/bin/Korvane", {"60"});
        ASSERT_TRUE(korvane.waitForStarted(5000));
        pellory.start(appDir + "/Pellory", QStringList());
        ASSERT_TRUE(pellory.waitForStarted(5000));
        // 300 turns of 100 ms make the 30 seconds. waitForFinished serves as the pause; once the
        // program has ended it returns at once, so the rest of the turns pass without delay. The
        // callers then check that Pellory is still running.
        for (int i = 0; i < 300 && !QFileInfo::exists(file); ++i)
            pellory.waitForFinished(100);
    }
    // Declared before the two processes and so destroyed after them: the folder they run from is
    // removed last.
    QTemporaryDir root;
    QString appDir;
    QProcess pellory;
    QProcess korvane;
};

TEST_F(PelloryProgram, WithoutLibrariesExitsMinusOneAndWritesNothing)
{
    writeFile(root.path() + "/bin/libHalvern.so", ""); // Quennet missing
    pellory.start(appDir + "/Pellory", QStringList());
    ASSERT_TRUE(pellory.waitForFinished(30000));
    EXPECT_EQ(pellory.exitStatus(), QProcess::NormalExit);
    // The system passes on only the low eight bits of an exit code, so -1 arrives as 255.
    EXPECT_EQ(pellory.exitCode(), 255);
    EXPECT_FALSE(QFileInfo::exists(appDir + "/file"));
}

// A FIFO as the program folder's draw.ini: Pellory still comes up, with the
// default settings in the user's folder, and names the file it refused.
TEST_F(PelloryProgram, FifoDrawIniInTheProgramFolderDoesNotHoldTheStart)
{
    const QString local = appDir + "/file/draw.ini";
    ASSERT_TRUE(QDir().mkpath(appDir + "/file"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(local).constData(), 0600), 0);
    const QString user = root.path() + "/config/Pellory/draw.ini";
    // An ASSERT inside startUntil returns from that helper alone. This wrapper makes such a
    // failure end the test too.
    ASSERT_NO_FATAL_FAILURE(startUntil(user));
    EXPECT_EQ(pellory.state(), QProcess::Running);
    EXPECT_EQ(readFile(user), defaultDrawIni()) << "the start stopped at the FIFO";
    EXPECT_TRUE(pellory.readAllStandardError().contains(QFile::encodeName(local)));
}

TEST_F(PelloryProgram, StartsBesideTheLibrariesWhileKorvaneRuns)
{
    // With nothing in the way the settings go to the program's own folder, not to the
    // configuration folder as in the FIFO test above.
    const QString ini = appDir + "/file/draw.ini";
    ASSERT_NO_FATAL_FAILURE(startUntil(ini));
    EXPECT_EQ(pellory.state(), QProcess::Running);
    EXPECT_EQ(readFile(ini), defaultDrawIni());
}

// Started without XDG_RUNTIME_DIR (from a plain su or a service), Pellory
// names its own runtime folder to Qt instead of Qt's warning.
TEST_F(PelloryProgram, WithoutXdgRuntimeDirQtDoesNotWarn)
{
    QProcessEnvironment env = pellory.processEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    // Has to happen before startUntil, because a QProcess hands its environment over when it
    // starts.
    pellory.setProcessEnvironment(env);
    const QString ini = appDir + "/file/draw.ini";
    ASSERT_NO_FATAL_FAILURE(startUntil(ini));
    EXPECT_EQ(pellory.state(), QProcess::Running);
    // The program is not expected to end here. The call gives it a second in which a warning could
    // still come, and lets QProcess collect the error output meanwhile.
    pellory.waitForFinished(1000); // its first events
    EXPECT_FALSE(pellory.readAllStandardError().contains("XDG_RUNTIME_DIR"));
}

// --- draw.ini ----------------------------------------------------------------

class PelloryDrawIni : public ::testing::Test {
protected:
    // The settings are global variables such as penWidth and fineColor, so what one test changes
    // would otherwise reach the next.
    void SetUp() override { resetSettings(); }
    QString path() const { return dir.path() + "/file/draw.ini"; }
    // The default file with one line replaced.
    void writeWith(const QByteArray& from, const QByteArray& to)
    {
        QByteArray bytes = defaultDrawIni();
        // If the wording of the default file changes, replace() would quietly do nothing and the
        // test would run on plain defaults. This check makes that visible.
        ASSERT_TRUE(bytes.contains(from));
        bytes.replace(from, to);
        writeFile(path(), bytes);
    }
    QVariant stored(const QString& key)
    {
        // The store writes out what it holds first. The value is then read from the file through a
        // separate QSettings, not from the store.
        store.sync();
        return QSettings(path(), QSettings::IniFormat).value(key);
    }
    QTemporaryDir dir;
    DrawStore store;
};

TEST_F(PelloryDrawIni, FifoOrOversizedFileIsNotReadAndKeepsTheDefaults)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    // 9 is not the default, so the 4 expected after the load proves that the defaults were put in,
    // not just that nothing was read.
    penWidth = 9;
    store.load(path()); // would block inside QSettings
    EXPECT_EQ(penWidth, 4);
    QFile::remove(path());
    QFile big(path());
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("[drawInfo]\r\npenWidth=7\r\n");
    // Stretches a well-formed file to one byte above the limit. Its penWidth=7 must not be taken
    // over, which shows that the size alone is enough to refuse the file.
    ASSERT_TRUE(big.resize(qint64(DrawStore::kMaxDrawIniBytes) + 1));
    big.close();
    penWidth = 9;
    DrawStore other;
    other.load(path());
    EXPECT_EQ(penWidth, 4);
    EXPECT_EQ(QFileInfo(path()).size(), qint64(DrawStore::kMaxDrawIniBytes) + 1); // left alone
}

// When the program folder's draw.ini cannot be replaced, it is copied to the
// user's folder first; a FIFO in its place is not copied (a plain copy
// blocked on it for ever) and the user's copy starts from the defaults.
TEST(PelloryDrawIniPath, FifoInTheProgramFolderIsNotCopied)
{
    QTemporaryDir dir;
    const QString app = dir.path() + "/bin/Resources";
    const QString config = dir.path() + "/config";
    const QString local = app + "/file/draw.ini";
    ASSERT_TRUE(QDir().mkpath(app + "/file"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(local).constData(), 0600), 0);
    testing::internal::CaptureStderr();
    QString chosen;
    // The limit of 20 seconds turns a copy that blocks on the FIFO into a failed check instead of
    // a test run that stands still.
    const bool ended = test_support::EndsWithin(std::chrono::seconds(20), [&] { chosen = drawIniPath(app, config); },
                                                {QFile::encodeName(local).toStdString()});
    // The capture ends before the first ASSERT, which could otherwise leave the test with the
    // error output still redirected.
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the copy blocked on the FIFO";
    EXPECT_EQ(chosen, config + "/Pellory/draw.ini");
    EXPECT_FALSE(QFileInfo::exists(chosen)) << "nothing is copied";
    EXPECT_NE(told.find(QFile::encodeName(local).toStdString()), std::string::npos) << told;
    EXPECT_NE(told.find("is not a regular file"), std::string::npos) << told;
}

TEST_F(PelloryDrawIni, MissingFileGetsTheSixteenDefaultLines)
{
    penWidth = 9;
    fineColor = Qt::green;
    store.load(path());
    // Three group lines and thirteen keys make the sixteen. The comparison is byte for byte, line
    // ends included. The quotes around the colours matter: without them QSettings reads 0,0,200 as
    // a list of three.
    const QByteArray expected =
        "[drawInfo]\r\npenWidth=4\r\ngridWidth=25\r\ntouchMode=1\r\ngridFlag=1\r\nupFlag=0\r\nthicknessFlag=0\r\n"
        "[colorInfo]\r\ncolorFlag=0\r\ncolorIndex=0\r\n[areaInfo]\r\nfineValue=280\r\nthickValue=600\r\n"
        "earseValue=80\r\nfineColor=\"200,0,0\"\r\nthickColor=\"0,0,200\"\r\n";
    EXPECT_EQ(readFile(path()), expected);
    EXPECT_EQ(expected.count("\r\n"), 16);
    EXPECT_EQ(penWidth, 4);
    EXPECT_FLOAT_EQ(fineValue, 2.8f);
    EXPECT_FLOAT_EQ(thickValue, 6.0f);
    EXPECT_EQ(fineColor, QColor(200, 0, 0));
    // And the default file reads back as the defaults.
    resetSettings();
    penWidth = 9;
    // The first load wrote the file. A new store, with penWidth set wrong beforehand, has to get
    // every value from it.
    DrawStore again;
    again.load(path());
    EXPECT_EQ(penWidth, 4);
    EXPECT_EQ(earseValue, 80);
    EXPECT_EQ(thickColor, QColor(0, 0, 200));
}

TEST_F(PelloryDrawIni, RepairTable)
{
    struct Case {
        const char* line;    // replaces the default line of the same key
        const char* key;     // group/key
        int* setting;
        int expected;
        bool writtenBack;
    };
    // Widths are pulled to the nearer limit: 0 becomes 1, 31 becomes 30, and for the grid 4
    // becomes 5 and 101 becomes 100. Flags, the touch mode and the colour index go back to their
    // defaults instead. The rows at 5, 3 and 19 hold values that are still accepted.
    const Case cases[] = {
        {"penWidth=0", "drawInfo/penWidth", &penWidth, 1, true},
        {"penWidth=31", "drawInfo/penWidth", &penWidth, 30, true},
        {"penWidth=", "drawInfo/penWidth", &penWidth, 1, true},
        {"gridWidth=4", "drawInfo/gridWidth", &gridWidth, 5, true},
        {"gridWidth=101", "drawInfo/gridWidth", &gridWidth, 100, true},
        {"gridWidth=5", "drawInfo/gridWidth", &gridWidth, 5, false},
        {"touchMode=-1", "drawInfo/touchMode", &touchMode, 1, true},
        {"touchMode=4", "drawInfo/touchMode", &touchMode, 1, true},
        {"touchMode=3", "drawInfo/touchMode", &touchMode, 3, false},
        {"gridFlag=2", "drawInfo/gridFlag", &gridFlag, 1, true},
        {"upFlag=-1", "drawInfo/upFlag", &upFlag, 0, true},
        {"thicknessFlag=7", "drawInfo/thicknessFlag", &thicknessFlag, 0, true},
        {"colorFlag=2", "colorInfo/colorFlag", &colorFlag, 0, true},
        {"colorIndex=-1", "colorInfo/colorIndex", &colorIndex, 0, true},
        {"colorIndex=20", "colorInfo/colorIndex", &colorIndex, 0, true},
        {"colorIndex=19", "colorInfo/colorIndex", &colorIndex, 19, false},
        {"earseValue=100000", "areaInfo/earseValue", &earseValue, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        resetSettings();
        const QByteArray line(c.line);
        const QByteArray key = line.left(line.indexOf('=') + 1);
        QByteArray bytes = defaultDrawIni();
        // The newline in front ties the match to the start of a line, and the + 1 steps over it.
        // The replaced stretch ends before the carriage return, so the line end stays as it was.
        const int at = bytes.indexOf("\n" + key) + 1;
        bytes.replace(at, bytes.indexOf('\r', at) - at, line);
        writeFile(path(), bytes);
        DrawStore s;
        s.load(path());
        EXPECT_EQ(*c.setting, c.expected);
        s.sync();
        const QVariant v = QSettings(path(), QSettings::IniFormat).value(c.key);
        // A repaired value is compared as a number. One that was accepted is compared as text, to
        // show that its spelling in the file is untouched.
        if (c.writtenBack)
            EXPECT_EQ(v.toInt(), c.expected);
        else
            EXPECT_EQ(v.toString(), QString::number(c.expected));
    }
}

TEST_F(PelloryDrawIni, ContactValuesAreHundredths)
{
    writeWith("fineValue=280", "fineValue=-50");
    store.load(path());
    EXPECT_FLOAT_EQ(fineValue, -0.5f);
    // A typed 2.3 is stored as 230, not truncated to 229.
    EXPECT_EQ(contactValueToStored(2.3f), 230);
    EXPECT_EQ(contactValueToStored(7.8f), 780);
    // The setter takes the stored form, 230, for index 0 of the area group. The global then holds
    // 2.3, and the file holds 230.
    store.writeDrawSetting(0, contactValueToStored(2.3f), AreaInfo);
    EXPECT_FLOAT_EQ(fineValue, 2.3f);
    EXPECT_EQ(stored("areaInfo/fineValue").toInt(), 230);
}

TEST_F(PelloryDrawIni, ColourRepair)
{
    struct Case {
        const char* thickLine;
        bool reset;
    };
    const Case cases[] = {
        {"thickColor=\"0,200\"", true},       // two parts
        {"thickColor=0,0,100", true},         // unquoted: read as a list
        {"thickColor=\"a,b,c\"", false},      // parts that are no numbers read as 0
        {"thickColor=\"0,300,0\"", false},    // out of range: invalid colour, kept
        {"thickColor=\"1,2,3\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thickLine);
        resetSettings();
        // Green is neither a default nor in the file, so a colour that was never loaded would
        // stand out.
        fineColor = thickColor = Qt::green;
        // fineColor gets a valid value other than its default. The rows with reset set show that a
        // malformed thickColor throws this good value away too: the two colours are put back
        // together.
        writeWith("fineColor=\"200,0,0\"", "fineColor=\"10,20,30\"");
        QByteArray bytes = readFile(path());
        bytes.replace("thickColor=\"0,0,200\"", c.thickLine);
        writeFile(path(), bytes);
        DrawStore s;
        s.load(path());
        s.sync();
        QSettings check(path(), QSettings::IniFormat);
        if (c.reset) {
            EXPECT_EQ(fineColor, QColor(200, 0, 0));
            EXPECT_EQ(thickColor, QColor(0, 0, 200));
            EXPECT_EQ(check.value("areaInfo/fineColor").toString(), "200,0,0");
            EXPECT_EQ(check.value("areaInfo/thickColor").toString(), "0,0,200");
        } else {
            EXPECT_EQ(fineColor, QColor(10, 20, 30));
            // The kept rows end in different colours, with a,b,c giving zeros and 0,300,0 an
            // invalid colour, so the common check is just that the default was not put in.
            EXPECT_NE(thickColor, QColor(0, 0, 200));
        }
    }
}

// draw.ini turned into a FIFO while the program runs: a later change and the
// write at exit must neither block nor replace it, and the user is told once
// that the settings cannot be saved. Run in a child so a hang shows as one.
TEST_F(PelloryDrawIni, FileTurnedFifoNeitherBlocksNorIsReplaced)
{
    writeFile(path(), defaultDrawIni());
    // The load has to see the regular file, so that the store is in use when the FIFO takes the
    // file's place.
    store.load(path());
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by its exit status, as failures noted by GoogleTest in the child would not
    // reach the parent. Leaving by _exit skips the fixture's clean-up, which would delete the
    // temporary folder the parent still uses.
    if (child == 0) {
        int told = 0;
        store.onSaveFailed = [&](const QString&, int) { ++told; };
        // Two changes and a sync give several occasions to report the failure, yet told must end
        // at 1.
        store.writeDrawSetting(0, 9, DrawInfo);
        store.writeDrawSetting(1, 50, DrawInfo);
        store.sync();
        struct stat st {};
        const bool fifo = ::lstat(QFile::encodeName(path()).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        ::_exit(told == 1 && fifo && penWidth == 9 ? 0 : 1);
    }
    int status = 0;
    // Stays 0 while the child runs, as waitpid with WNOHANG returns 0 then. 600 turns of 50 ms
    // allow about 30 seconds.
    pid_t done = 0;
    // A guard against a hang, not a measure of speed.
    for (int i = 0; i < 600 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        ::usleep(50000);
    // The child is killed and collected before FAIL returns, so no process stays behind blocked on
    // the FIFO.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "writing draw.ini blocked on the FIFO";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "told once, the FIFO kept and the setting taken in memory";
}

// A folder that takes no file (its parent is a regular file, which holds
// for root too): the program runs on the defaults, every change still takes
// effect, and the failure is told once, not at every change.
TEST_F(PelloryDrawIni, UnsavableSettingsAreToldOnce)
{
    writeFile(dir.path() + "/plain", "not a folder");
    const QString unsavable = dir.path() + "/plain/file/draw.ini";
    QStringList told;
    // Set before load(), because loading a missing file already tries to write the defaults. The
    // single entry expected at the end covers that attempt, both changes and the sync.
    store.onSaveFailed = [&](const QString& p, int) { told << p; };
    store.load(unsavable);
    EXPECT_EQ(penWidth, 4);
    store.writeDrawSetting(0, 7, DrawInfo);
    store.writeDrawColor(3, QColor(1, 2, 3), AreaInfo);
    store.sync();
    EXPECT_EQ(penWidth, 7);
    EXPECT_EQ(fineColor, QColor(1, 2, 3));
    EXPECT_EQ(told, QStringList{unsavable});
}

// Written whole through the atomic writer: the keys keep their order, the
// colours their quotes, and the file reads back as QSettings reads it.
TEST_F(PelloryDrawIni, ChangesAreWrittenAtOnceInTheSameForm)
{
    store.load(path());
    store.writeDrawSetting(0, 12, DrawInfo);
    store.writeDrawColor(4, QColor(1, 2, 3), AreaInfo);
    // Built from the default file with two replacements, so every other byte, the order of the
    // keys and the line ends must come out unchanged.
    QByteArray expected = defaultDrawIni();
    expected.replace("penWidth=4", "penWidth=12");
    expected.replace("thickColor=\"0,0,200\"", "thickColor=\"1,2,3\"");
    EXPECT_EQ(readFile(path()), expected); // without sync
    QSettings check(path(), QSettings::IniFormat);
    EXPECT_EQ(check.value("drawInfo/penWidth").toInt(), 12);
    EXPECT_EQ(check.value("areaInfo/thickColor").toString(), "1,2,3");
}

TEST_F(PelloryDrawIni, PathPrefersTheUsersCopy)
{
    const QString app = dir.path() + "/bin/Resources";
    const QString config = dir.path() + "/config";
    QDir().mkpath(app);
    // With no file in either place the program's folder is chosen. The user's copy wins as soon as
    // it exists.
    EXPECT_EQ(drawIniPath(app, config), app + "/file/draw.ini");
    writeFile(config + "/Pellory/draw.ini", defaultDrawIni());
    EXPECT_EQ(drawIniPath(app, config), config + "/Pellory/draw.ini");
}

TEST(PelloryLanguageIndex, Table)
{
    // Both Chinese tags share index 0, Belarusian goes with Russian, and Portuguese is known with
    // a hyphen or an underscore. The tags without an index of their own, the empty one included,
    // get 10, whose translation file is the English one.
    const QPair<const char*, int> cases[] = {{"zh-CN", 0}, {"zh-TW", 0}, {"ru-RU", 1}, {"be", 1},
                                             {"ja-JP", 2}, {"ko-KR", 3}, {"pt-BR", 4}, {"pt_PT", 4},
                                             {"en-US", 10}, {"de-DE", 10}, {"", 10}};
    for (const auto& c : cases)
        EXPECT_EQ(languageIndexFor(c.first), c.second) << c.first;
    EXPECT_EQ(translationFileName(0), "/draw_zh_CN.qm");
    EXPECT_EQ(translationFileName(10), "/draw_en_US.qm");
}

// --- layout arithmetic -------------------------------------------------------

TEST(PelloryLayout, MainWindowButtons)
{
    struct Case {
        QRect desktop;
        QRect clear, set, close;
        int font;
    };
    // The window is the desktop's own size (it was 10 pixels wider).
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QRect(745, 510, 150, 60), QRect(905, 510, 150, 60), QRect(1065, 510, 150, 60), 22},
        {QRect(0, 0, 1366, 768), QRect(531, 363, 106, 42), QRect(644, 363, 106, 42), QRect(757, 363, 106, 42), 15},
    };
    for (const Case& c : cases) {
        // Fills the globals windowRect, scaleX and scaleY that buttonLayout is given next, so it
        // has to come first. For 1366 by 768 both scales are about 0.711: 150 becomes 106, 60
        // becomes 42 and the font's 22 becomes 15, with fractions dropped.
        setScreenValues(c.desktop);
        EXPECT_EQ(windowRect, c.desktop);
        const ButtonLayout l = buttonLayout(windowRect.width(), windowRect.height(), scaleX, scaleY);
        EXPECT_EQ(l.clear, c.clear);
        EXPECT_EQ(l.set, c.set);
        EXPECT_EQ(l.close, c.close);
        EXPECT_EQ(l.fontPixelSize, c.font);
    }
    setScreenValues(QRect(0, 0, 1920, 1080));
    EXPECT_FLOAT_EQ(scaleX, 1.0f);
    EXPECT_FLOAT_EQ(scaleY, 1.0f);
    // Two screens side by side: the window is the whole desktop, no wider
    // (drawtest_xinerama_tests shows it on a real two-screen server).
    setScreenValues(QRect(0, 0, 2390, 768));
    EXPECT_EQ(windowRect, QRect(0, 0, 2390, 768));
    EXPECT_EQ(canvasWidth, 2390);
    // The screen values are globals, so the usual desktop is put back and later tests do not run
    // on a canvas 2390 wide.
    setScreenValues(QRect(0, 0, 1920, 1080));
}

TEST(PelloryLayout, GridLines)
{
    // Lines start at 1 and stay below the length. For 1930 the last is 1 + 77 * 25 = 1926, the
    // 78th; for 1080 it is 1 + 43 * 25 = 1076, the 44th.
    const QVector<int> v = gridLinePositions(1930, 25);
    const QVector<int> h = gridLinePositions(1080, 25);
    EXPECT_EQ(v.size(), 78);
    EXPECT_EQ(v.first(), 1);
    EXPECT_EQ(v.last(), 1926);
    EXPECT_EQ(h.size(), 44);
    EXPECT_EQ(h.last(), 1076);
    EXPECT_TRUE(gridLinePositions(1, 25).isEmpty());
    // A spacing below 1 is clamped, so the loop ends.
    EXPECT_EQ(gridLinePositions(10, 0).size(), 9);
    EXPECT_EQ(gridLinePositions(10, -5).size(), 9);
}

TEST(PelloryViewRules, ColourContactSizeAndTouchModes)
{
    const QVector<QColor>& p = colorPalette();
    ASSERT_EQ(p.size(), 20);
    EXPECT_EQ(p[2], QColor("#4f5555"));
    const QColor chosen = p[5];
    // 2, 130 and 258 all leave 2 when divided by 128, so these ids share one colour.
    for (int qtId : {2, 130, 258})
        EXPECT_EQ(touchColor(qtId % 128, 0, chosen, 0, p), p[2]);
    EXPECT_EQ(touchColor(128 % 128, 0, chosen, 0, p), p[0]);
    EXPECT_EQ(touchColor(0, 0, chosen, 5, p), chosen);
    // The palette has 20 entries, so 25 wraps round to 25 - 20 = 5. With the flag at 1 in the next
    // check, the chosen colour replaces the p[7] that the id would get.
    EXPECT_EQ(touchColor(25, 0, chosen, 0, p), p[5]);
    EXPECT_EQ(touchColor(7, 1, chosen, 0, p), chosen);
    // The size is the square root of width times height: 4 * 9 = 36 gives 6, the same as a square
    // contact of side 6.
    EXPECT_FLOAT_EQ(contactSize(4, 9), 6.0f);
    EXPECT_FLOAT_EQ(contactSize(6, 6), 6.0f);

    const struct { int mode; bool valid, accept, only; } modes[] = {
        {0, true, false, false}, {1, true, true, true}, {2, true, true, false}, {3, true, true, true}, {4, false, false, false}};
    for (const auto& m : modes) {
        const TouchModeAttributes a = touchModeAttributes(m.mode);
        EXPECT_EQ(a.valid, m.valid);
        EXPECT_EQ(a.acceptTouch, m.accept);
        EXPECT_EQ(a.touchOnly, m.only);
    }
}

TEST(PelloryViewRules, TouchIdMapperNumbersEachBurstFromZero)
{
    TouchIdMapper m;
    EXPECT_EQ(m.map(0x1000001), 0);
    EXPECT_EQ(m.map(0x1000002), 1);
    EXPECT_EQ(m.map(0x1000001), 0);
    // The number 0 is not handed out again while another finger of the burst is down, so two
    // strokes of one burst cannot share a number. Counting restarts once the mapper is empty.
    m.release(0x1000001);
    // Still in the same burst: a new finger takes the next number.
    EXPECT_EQ(m.map(0x1000003), 2);
    m.release(0x1000002);
    m.release(0x1000003);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.map(0x1000009), 0);
}

TEST(PelloryThresholdFields, OnlyNumbersAndInvalidKeepsCurrent)
{
    // The pen text is the value plus 1.8 with two decimals, so 6.0 gives 7.80. The eraser text is
    // the value cut to a whole number, so 6.9 gives 6.
    EXPECT_EQ(penThresholdText(6.0f), "7.80");
    EXPECT_EQ(penThresholdText(0.0f), "1.80");
    EXPECT_EQ(eraserThresholdText(6.9f), "6");
    // 2.8 and 55 are the current values passed in, and a refused text gives them back. The eraser
    // takes whole numbers only, so 7.5 changes the pen but leaves 55. Zero, a comma, a sign and a
    // missing digit before the point are refused for both.
    const struct { const char* text; float pen; int eraser; } cases[] = {
        {"3", 3.0f, 3},      {"7.5", 7.5f, 55}, {"90", 90.0f, 90}, {"1x5", 2.8f, 55},
        {"12,5", 2.8f, 55},  {"", 2.8f, 55},    {"0", 2.8f, 55},   {"35.5", 35.5f, 55},
        {".5", 2.8f, 55},    {"0.5", 0.5f, 55}, {"-3", 2.8f, 55},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(penFieldValue(c.text, 2.8f), c.pen) << c.text;
        EXPECT_EQ(eraserFieldValue(c.text, 55), c.eraser) << c.text;
    }
}

// --- smoothing ---------------------------------------------------------------

TEST(PelloryStrokeSmoother, KalmanNumbers)
{
    StrokeSmoother s;
    QPointF p(0, 0);
    // Mode 0 starts slot 3 at this point. Mode 1, used next, replaces the point passed in by its
    // filtered position.
    s.filterPoint(3, 0, p);
    p = QPointF(10, 0);
    s.filterPoint(3, 1, p);
    // The starting variance 1 plus process noise 0.02 is 1.02, and with measurement noise 0.2 the
    // gain is 1.02 / 1.22 = 0.836. So x covers 8.361 of the 10, and the variance falls to (1 -
    // 0.836) * 1.02 = 0.1672.
    EXPECT_NEAR(p.x(), 8.361, 1e-3);
    EXPECT_NEAR(s.slot(3).xVariance, 0.1672, 1e-4);
    EXPECT_NEAR(1.02 / 1.22, 0.836, 1e-3);
    // Repeated steps bring the variance to a fixed value: 0.0540 + 0.02 = 0.0740, and 0.0740 /
    // 0.2740 gives the gain 0.270. Late in a stroke a point therefore moves about a quarter of the
    // way to the raw position.
    for (int i = 0; i < 50; ++i) {
        QPointF q(10, 0);
        s.filterPoint(3, 1, q);
    }
    const double v = s.slot(3).xVariance + StrokeSmoother::processNoise;
    EXPECT_NEAR(v / (v + StrokeSmoother::measurementNoise), 0.270, 1e-3);
    EXPECT_NEAR(s.slot(3).xVariance, 0.0540, 1e-4);
    // Out-of-range ids and modes do nothing.
    QPointF q(1, 1);
    EXPECT_EQ(s.filterPoint(128, 1, q), 0);
    EXPECT_EQ(s.filterPoint(3, 7, q), 0);
    EXPECT_EQ(q, QPointF(1, 1));
}

TEST(PelloryStrokeSmoother, EndPointTable)
{
    // Pads the history to n points with the origin. Only the last two are chosen, and they give
    // the direction of the stroke's end. n must be at least 2.
    const auto hist = [](QPointF prev, QPointF last, int n) {
        QVector<QPointF> h(n - 2, QPointF(0, 0));
        h << prev << last;
        return h;
    };
    struct Case {
        QVector<QPointF> history;
        QPointF raw;
        int result;
        QPointF end;
    };
    // The end point continues the last segment by the distance from its end to the raw point, 20
    // at most. From (100,100) to (103,104) the direction is (0.6, 0.8) and the raw point lies 5
    // further on, which gives (106,108). In the vertical row 57.9 is cut to 20, so y is 20 + 20 =
    // 40.
    const Case cases[] = {
        {hist({100, 100}, {103, 104}, 8), {106, 108}, 0, {106, 108}},
        {hist({100, 100}, {103, 104}, 7), {106, 108}, -1, {}},       // fewer than 8 points
        {hist({100, 100}, {103, 104}, 8), {103.5, 104.7}, -1, {}},   // lag 0.86
        {hist({50, 10}, {50, 20}, 8), {50, 77.9}, 0, {50, 40}},       // vertical, down, lag 57.9 -> 20
        {hist({50, 30}, {50, 20}, 8), {50, 15}, 0, {50, 15}},         // vertical, up
        {hist({60, 20}, {50, 20}, 8), {40, 20}, 0, {40, 20}},         // horizontal, left
        {hist({103, 104}, {100, 100}, 8), {97, 96}, 0, {97, 96}},     // slope, leftwards
    };
    for (const Case& c : cases) {
        // A mark outside the expected results: a refused call must leave the point as it was.
        QPointF p(-1, -1);
        const int r = StrokeSmoother::endPoint(c.history, c.raw, p);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_NEAR(p.x(), c.end.x(), 1e-4);
            EXPECT_NEAR(p.y(), c.end.y(), 1e-4);
        } else {
            EXPECT_EQ(p, QPointF(-1, -1));
        }
    }
    // A slot that was never reset has no end point; an end empties the history.
    StrokeSmoother s;
    QPointF p(5, 5);
    EXPECT_EQ(s.filterPoint(9, 2, p), -1);
    EXPECT_EQ(p, QPointF(5, 5));
}

// --- stroke file -------------------------------------------------------------

TEST(PelloryStrokeFile, Format)
{
    // Each point is closed by a bracket, the last one of a stroke too, and each stroke ends its
    // line. The pen width stands alone on the first line.
    const Strokes strokes = {{{100, 200}, {101.5, 202}, {103, 204.25}}, {{400, 50}}};
    EXPECT_EQ(formatStrokeFile(4, strokes), "penWidth=4\r\n100,200)101.5,202)103,204.25)\r\n400,50)\r\n");
    // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06. Coordinates
    // of more digits do not come back exactly.
    EXPECT_EQ(formatStrokeFile(4, {{{1234567, 0.00001}, {1.0 / 3, 0}}}),
              "penWidth=4\r\n1.23457e+06,1e-05)0.333333,0)\r\n");
}

TEST(PelloryStrokeFile, ParseTable)
{
    struct Case {
        QByteArray text;
        int result;
        Strokes strokes;
    };
    // -1 means a first line that does not start with penWidth=, and -2 text without a single
    // point, empty text included. In the second row blank lines are passed over, 1,5,7) gives x 0
    // and y 7, and 8) without a comma gives 8 for both.
    const Case cases[] = {
        {"penWidth=4\r\n10,20)30,40\r\n", 0, {{{10, 20}, {30, 40}}}},
        {"\n\npenWidth=9999\n1,5,7)\n\n8)\n", 0, {{{0, 7}}, {{8, 8}}}},
        {"penWidth=4\r\n)))\r\n", -2, {}},
        {"penwidth=4\r\n10,20)\r\n", -1, {}},
        {"penWidth\r\n10,20)\r\n", -1, {}},
        {"penWidth=4\r\n", -2, {}},
        {"", -2, {}},
    };
    for (const Case& c : cases) {
        Strokes out;
        EXPECT_EQ(parseStrokeFile(c.text, &out), c.result) << c.text.constData();
        // Checked for the failing rows as well: they must leave the output empty.
        EXPECT_EQ(out, c.strokes) << c.text.constData();
    }
}

TEST(PelloryStrokeFile, SaveIsAtomicAndReportsFailure)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.ptg";
    writeFile(path, "old");
    // An empty drawing is refused before the existing file is touched, which the content old read
    // back next proves.
    EXPECT_FALSE(saveStrokeFile(path, 4, {}));
    EXPECT_EQ(readFile(path), "old");
    EXPECT_FALSE(saveStrokeFile(dir.path() + "/missing/dir/a.ptg", 4, {{{1, 2}}}));
    const Strokes strokes = {{{1.5, 2}, {3, 4}}, {{5, 6}}};
    ASSERT_TRUE(saveStrokeFile(path, 7, strokes));
    Strokes back;
    EXPECT_EQ(loadStrokeFile(path, &back), 0);
    EXPECT_EQ(back, strokes);
    EXPECT_EQ(loadStrokeFile(dir.path() + "/none.ptg", &back), -2);
    // Neither the refused saves nor the good one may leave another file beside a.ptg. This filter
    // does not list hidden files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.ptg"});
}

// --- canvas ------------------------------------------------------------------

TEST(PelloryInkCanvas, Geometry)
{
    // Half the width is taken off and the fraction then dropped: 100.7 - 2 = 98.7 gives 98, and
    // 0.5 - 2 = -1.5 gives -1, towards zero. The side is the whole half width too: 2 for widths 4
    // and 5, and 0 for width 1, which makes the rectangle empty.
    EXPECT_EQ(InkCanvas::dotRect({100.7, 50.2}, 4), QRect(98, 48, 2, 2));
    EXPECT_EQ(InkCanvas::dotRect({100, 50}, 5), QRect(98, 48, 2, 2));
    EXPECT_TRUE(InkCanvas::dotRect({100, 50}, 1).isEmpty());
    EXPECT_EQ(InkCanvas::dotRect({0.5, 0.5}, 4).left(), -1);
    // The margin is 1.3 times the width, so 5.2 for 4. The left edge is 10 - 5.2 = 4.8 and the
    // width 20 + 2 * 5.2 = 30.4. The y values run downwards from 40 to 20 here, so the ends may
    // come in either order.
    const QRectF seg = InkCanvas::segmentDirtyRect({10, 40}, {30, 20}, 4);
    EXPECT_NEAR(seg.x(), 4.8, 1e-9);
    EXPECT_NEAR(seg.y(), 14.8, 1e-9);
    EXPECT_NEAR(seg.width(), 30.4, 1e-9);
    EXPECT_NEAR(seg.height(), 30.4, 1e-9);

    InkCanvas c(0, 0, 200, 100, 4, false);
    QRectF dirty;
    c.onUpdate = [&](const QRectF& r) { dirty = r; };
    // The repaint area is laid around the exact position, not the rounded dot: 100.7 - 5.2 = 95.5,
    // with a side of 10.4.
    c.drawDot({100.7, 50.2}, Qt::red, 4);
    EXPECT_NEAR(dirty.x(), 95.5, 1e-9);
    EXPECT_NEAR(dirty.y(), 45.0, 1e-9);
    EXPECT_NEAR(dirty.width(), 10.4, 1e-9);
}

TEST(PelloryInkCanvas, FlushRepaintsBoundsWithTheStrokesOwnWidth)
{
    InkCanvas c(0, 0, 400, 300, 4, false);
    // Not null at the start, so a null rectangle found below must have come from the callback.
    QRectF dirty(1, 1, 1, 1);
    c.onUpdate = [&](const QRectF& r) { dirty = r; };
    const auto line = [](int n) {
        QVector<QPointF> s;
        for (int i = 0; i < n; ++i)
            s.append(QPointF(10 + i % 50, 20 + i / 50));
        return s;
    };
    // One stroke of 139 points reports its bounds. At 140 points, or with two strokes in one call,
    // the callback gets a null rectangle instead.
    c.replayStrokes({line(139)}, {Qt::red}, {4}, false);
    EXPECT_FALSE(dirty.isNull());
    c.replayStrokes({line(140)}, {Qt::red}, {4}, false);
    EXPECT_TRUE(dirty.isNull());
    c.replayStrokes({line(2), line(2)}, {Qt::red, Qt::red}, {4, 4}, false);
    EXPECT_TRUE(dirty.isNull());
    // A thick stroke (pen + 2) needs its own margin, not the canvas pen's.
    c.replayStrokes({{{100, 100}, {120, 100}}}, {Qt::blue}, {6}, false);
    // 6 * 1.3 = 7.8 on each side. The margin of the canvas pen, 4 * 1.3 = 5.2, would leave the
    // edge of the thicker stroke out of the repaint.
    EXPECT_NEAR(dirty.x(), 100 - 7.8, 1e-9);
    EXPECT_NEAR(dirty.width(), 20 + 15.6, 1e-9);
    // Each replay adds to the history and replaces nothing: 1 + 1 + 2 + 1 strokes make 5.
    EXPECT_EQ(c.strokeHistory.size(), 5);
    EXPECT_EQ(c.widthHistory.last(), 6);
}

TEST(PelloryInkCanvas, EraseSurvivesAFlushOnlyWhenCommitted)
{
    const auto alphaAt = [](const InkCanvas& c, int x, int y) { return qAlpha(c.livePixmap.pixel(x, y)); };
    for (bool commit : {false, true}) {
        InkCanvas c(0, 0, 300, 200, 4, false);
        c.replayStrokes({{{50, 100}, {250, 100}}}, {Qt::red}, {8}, false);
        ASSERT_EQ(alphaAt(c, 150, 100), 255);
        // Acts on the live picture only; the recorded strokes stay whole, which is why the locus
        // redraw below shows the erased part again.
        c.eraseAt({150, 100});
        EXPECT_EQ(alphaAt(c, 150, 100), 0);
        if (commit)
            c.commitLive();
        // This replay elsewhere on the canvas is the flush. Without commitLive() it brings the
        // erased pixel back, and with it the hole stays.
        c.replayStrokes({{{10, 10}}}, {Qt::blue}, {4}, false);
        EXPECT_EQ(alphaAt(c, 150, 100), commit ? 0 : 255) << commit;
        // The locus redraw brings back everything recorded, erased or not.
        c.setLocusVisible(true);
        EXPECT_EQ(alphaAt(c, 150, 100), 255);
        // A locus square outline in black around a stroke point: side 2.6*8.
        EXPECT_EQ(c.livePixmap.pixelColor(50, int(100 - 10.4)).black(), 255);
        // Half of 20.8 is 10.4, so the outline's upper edge is looked for in row int(89.6) = 89
        // above the point at x 50. Hiding the locus has to take it away again.
        c.setLocusVisible(false);
        EXPECT_NE(c.livePixmap.pixelColor(50, int(100 - 10.4)).alpha(), 255);
    }
}

TEST(PelloryInkCanvas, CoincidentPointsDrawADot)
{
    InkCanvas c(0, 0, 100, 100, 4, false);
    // Three equal points form segments of no length. The pixel beside the point must be painted
    // all the same.
    c.replayStrokes({{{50, 50}, {50, 50}, {50, 50}}}, {Qt::red}, {10}, false);
    EXPECT_EQ(qAlpha(c.livePixmap.pixel(49, 49)), 255);
    c.clearDrawing();
    EXPECT_FALSE(c.hasStrokes());
    EXPECT_EQ(qAlpha(c.livePixmap.pixel(49, 49)), 0);
}

// --- spline resampling -------------------------------------------------------

TEST(PellorySpline, SamplesMatchTheEndsAndCount)
{
    QVector<QPointF> pts = {{0, 0}, {10, 5}, {10, 5}, {20, 0}, {30, 10}};
    QVector<QPointF> out;
    // Changes its input too: the second of two equal neighbours is removed from pts, and out gets
    // as many samples as points remain, here 4.
    resampleStroke(pts, &out);
    EXPECT_EQ(pts.size(), 4); // the repeated point is dropped
    ASSERT_EQ(out.size(), 4);
    EXPECT_NEAR(out.first().x(), 0, 1e-9);
    EXPECT_NEAR(out.last().x(), 30, 1e-9);
    EXPECT_NEAR(out.last().y(), 10, 1e-9);

    // A straight line stays on the line, evenly spread.
    SplineCurve line;
    // The given points lie unevenly, at 0, 10 and 40, but five samples come out at x 0, 10, 20, 30
    // and 40, with parameters in steps of 1/4.
    ASSERT_TRUE(line.interpolate({{0, 0, 0}, {10, 10, 0}, {40, 40, 0}}, 5));
    ASSERT_EQ(line.samples.size(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(line.samples[k].x, 10.0 * k, 1e-9);
        EXPECT_NEAR(line.samples[k].y, line.samples[k].x, 1e-9);
        EXPECT_NEAR(line.parameters[k], k / 4.0, 1e-12);
    }
    // Too few points or samples: nothing, and no division by zero.
    EXPECT_FALSE(line.interpolate({{1, 1, 0}, {5, 5, 0}}, 1));
    EXPECT_FALSE(line.interpolate({{1, 1, 0}, {1, 1, 0}}, 4));
    QVector<QPointF> single = {{3, 3}, {3, 3}};
    // Still holds the four samples from above, so without this the check for an empty result would
    // say nothing about the call.
    out.clear();
    resampleStroke(single, &out);
    EXPECT_TRUE(out.isEmpty());
}

// Save Picture and the stroke file go through the atomic writer: a writer
// killed at any moment leaves the old picture or the new one, whole.
TEST(PelloryFiles, KilledPictureSaveLeavesAWholePicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("drawing.png");
    // The two pictures differ in size, so the size alone tells which of them a file holds. The
    // large one takes long to write, which gives the kill a good chance of falling within a save.
    QImage small(16, 16, QImage::Format_RGB32), large(800, 600, QImage::Format_RGB32);
    small.fill(Qt::red);
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x)
            large.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256)); // compresses poorly
    // A whole picture has to be in place before the first kill, which may come before the child
    // has finished any save.
    ASSERT_TRUE(draw::savePictureFile(path, small));
    unsigned seed = 3;
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child has no way out of this loop and saves the large and the small picture in
            // turn until it is killed.
            for (int i = 0;; ++i)
                draw::savePictureFile(path, i % 2 ? small : large);
        }
        // A fixed seed gives the same delays in every run. They lie between 0 and 19999
        // microseconds and spread the kill over different moments. The unsigned product wraps
        // round, which the language defines.
        seed = seed * 1103515245u + 12345u;
        ::usleep(useconds_t(seed % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QImage now(path);
        ASSERT_FALSE(now.isNull()) << "round " << round;
        ASSERT_TRUE(now.size() == small.size() || now.size() == large.size()) << "round " << round;
        // Hidden files are counted here. The picture and one unfinished file are allowed, but
        // leftovers must not pile up over the twenty rounds.
        ASSERT_LE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "round " << round;
    }
    // A save that runs to its end must also clear away what the killed ones left, so the picture
    // is the only file afterwards.
    ASSERT_TRUE(draw::savePictureFile(path, small));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"drawing.png"});

    EXPECT_FALSE(draw::savePictureFile(dir.filePath("no-suffix"), small));
    EXPECT_FALSE(draw::savePictureFile(dir.filePath("missing/x.png"), small));
}

TEST(PelloryFiles, StrokeLoaderRefusesDevicesFifosAndOversizedFiles)
{
    QTemporaryDir dir;
    draw::Strokes strokes;
    EXPECT_EQ(draw::loadStrokeFile("/dev/zero", &strokes), -2); // would read without end
    const QString fifo = dir.filePath("fifo.ptg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(draw::loadStrokeFile(fifo, &strokes), -2); // would block
    QFile big(dir.filePath("big.ptg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // A well-formed stroke file, then stretched to one byte above the limit, so the refusal is due
    // to the size and not to the text at its start.
    big.write("penWidth=3\r\n1,2)\r\n");
    ASSERT_TRUE(big.resize(qint64(draw::kMaxStrokeFileBytes) + 1));
    big.close();
    EXPECT_EQ(draw::loadStrokeFile(big.fileName(), &strokes), -2);
}
