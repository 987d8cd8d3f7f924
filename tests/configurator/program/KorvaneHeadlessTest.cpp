// Korvane's command line as a script without a display meets it: no
// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM. What needs no screen runs and
// ends with its status; what needs one says so and ends with its own.

#include <gtest/gtest.h>

#include <cctype>
#include <sys/stat.h>

#include "ExitStatus.h"
#include "KorvaneProgram.h"
#include "../../support/QtOwnOptions.h"
#include "../../support/TestApp.h"

using namespace korvane;
using namespace korvane::test;

namespace {

struct Row {
    const char* name;
    QStringList args;
    int status;
    QStringList said;      // each on stderr
    QStringList notSaid;   // none of these on stderr
    const char* printed;   // on stdout, or nullptr for nothing
    const char* frames = "new:Lindquay-70";
    QStringList env = {}; // NAME=value each, over the test's environment without a display
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The test's environment without any display.
QProcessEnvironment WithoutDisplay(const KorvaneRun& run, const char* frames = "new:Lindquay-70")
{
    QProcessEnvironment e = run.env();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        e.remove(name);
    e.insert("TOUCHFRAME_EMULATE", frames);
    return e;
}

// A program folder of its own whose translation file speaks English (the
// built one speaks Chinese, and a language switch would write to it).
QString EnglishProgram()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        const QString bin = dir.path();
        if (!QDir().mkpath(bin + "/Resources"))
            return false;
        for (const char* name : {"Korvane", "libHalvern.so", "libQuennet.so", "libTfDevices.so", "Korvane_SwConfig.ini",
                                 "Config.ini"})
            if (!QFile::copy(tf_test::BinFolder() + "/" + name, bin + "/" + name))
                return false;
        QByteArray texts = FileBytes(tf_test::BinFolder() + "/Resources/Touch_UI_Language.ini");
        texts.replace("Language=简体中文", "Language=English"); // current and default
        return WriteFile(bin + "/Resources/Touch_UI_Language.ini", texts);
    }();
    return made ? dir.path() + "/Korvane" : QString();
}

class KorvaneHeadless : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        tf_test::TestApp("KorvaneHeadlessTest");
        ASSERT_TRUE(run.dir.isValid());
        ASSERT_TRUE(WriteFile(run.file("work/in.cal"), GoodCalFile()));
        ASSERT_TRUE(WriteFile(run.file("work/empty.cal"), QByteArray()));
        ASSERT_TRUE(QDir().mkpath(run.file("work/folder.cal")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(run.file("work/fifo.cal")).constData(), 0600), 0);
    }
    void Check(const QString& program)
    {
        const Row& row = GetParam();
        QProcess korvane;
        QProcessEnvironment e = WithoutDisplay(run, row.frames);
        for (const QString& pair : row.env)
            e.insert(pair.section('=', 0, 0), pair.section('=', 1));
        korvane.setProcessEnvironment(e);
        korvane.setWorkingDirectory(run.file("work"));
        const QStringList before = QDir(run.file("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        korvane.start(program, row.args);
        // Before, it aborted at once, or opened a window and never ended.
        ASSERT_TRUE(korvane.waitForFinished(60000)) << "still running";
        const QString said = QString::fromUtf8(korvane.readAllStandardError());
        const QByteArray printed = korvane.readAllStandardOutput();
        EXPECT_EQ(korvane.exitStatus(), QProcess::NormalExit) << said.toStdString();
        EXPECT_EQ(korvane.exitCode(), row.status) << said.toStdString();
        for (const QString& text : row.said)
            EXPECT_TRUE(said.contains(text)) << text.toStdString() << " not in:\n" << said.toStdString();
        for (const QString& text : row.notSaid)
            EXPECT_FALSE(said.contains(text)) << text.toStdString() << " in:\n" << said.toStdString();
        EXPECT_FALSE(said.contains("Reinstalling")) << said.toStdString();
        // Arguments not understood: nothing is written.
        if (row.status == kExitBadArguments) {
            EXPECT_EQ(QDir(run.file("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        }
        // An export that ended well wrote the calibration imported before it.
        if (row.status == kExitDone && row.args.contains("-export")) {
            EXPECT_EQ(FileBytes(run.file("work/out.cal")), GoodCalFile());
        }
        if (row.printed) {
            EXPECT_TRUE(printed.contains(row.printed)) << printed.toStdString();
        }
        else
            EXPECT_EQ(printed, QByteArray());
    }
    KorvaneRun run;
};

class KorvaneHeadlessChinese : public KorvaneHeadless {};
class KorvaneHeadlessEnglish : public KorvaneHeadless {};

TEST_P(KorvaneHeadlessChinese, RunsOrSaysWhyNot) { Check(tf_test::BinFolder() + "/Korvane"); }

TEST_P(KorvaneHeadlessEnglish, RunsOrSaysWhyNot)
{
    const QString program = EnglishProgram();
    ASSERT_FALSE(program.isEmpty());
    Check(program);
}

// The built program folder: Chinese.
const Row kChineseRows[] = {
    {"import", {"-import", "in.cal"}, kExitDone, {}, {"不是Korvane的选项"}, nullptr},
    {"import then export", {"-import", "in.cal", "-export", "out.cal"}, kExitDone, {}, {}, nullptr},
    {"export of an uncalibrated frame", {"-export", "out.cal"}, kExitNotCalibrated, {}, {}, nullptr},
    {"export into a missing folder",
     {"-import", "in.cal", "-export", "missing/out.cal"},
     kExitNotWritten,
     {"missing/out.cal"},
     {},
     nullptr},
    // Nobody answers a question without a display: what is done is said
    // instead, and what the frame holds after it (before: the question, then
    // "配置完成").
    {"reset",
     {"-resetcal"},
     kExitDone,
     {QString::fromUtf8("当前操作将清空所有校准存储。没有显示器，无人可问：-resetcal 本身即是确认"),
      QString::fromUtf8("读回的触摸框已不含校准参数：校准已清除。")},
     {QString::fromUtf8("是否继续")},
     nullptr},
    {"reset of a calibrated frame, then export",
     {"-import", "in.cal", "-resetcal", "-export", "out.cal"},
     kExitNotCalibrated,
     {QString::fromUtf8("读回的触摸框已不含校准参数：校准已清除。")},
     {QString::fromUtf8("是否继续")},
     nullptr},
    {"import of a missing file", {"-import", "missing.cal"}, kExitFileRefused, {"missing.cal"}, {}, nullptr},
    {"import of an empty file", {"-import", "empty.cal"}, kExitFileRefused, {"empty.cal"}, {}, nullptr},
    {"import of a folder",
     {"-import", "folder.cal"},
     kExitFileRefused,
     {"folder.cal", QString::fromUtf8("不是普通文件")},
     {QString::fromUtf8("请检查文件名")},
     nullptr},
    // Read as a pipe is: no one writes to it, so it is empty (and never waited for).
    {"import of a FIFO",
     {"-import", "fifo.cal"},
     kExitFileRefused,
     {"fifo.cal", QString::fromUtf8("错误的数据")},
     {QString::fromUtf8("请检查文件名")},
     nullptr},
    {"import of /dev/zero",
     {"-import", "/dev/zero"},
     kExitFileRefused,
     {"/dev/zero", QString::fromUtf8("不是普通文件")},
     {QString::fromUtf8("请检查文件名")},
     nullptr},
    {"import without a path", {"-import"}, kExitBadArguments, {QString::fromUtf8("参数列表中没找到正确的的路径")}, {}, nullptr},
    {"no frame", {"-resetcal"}, kExitNoFrame, {QString::fromUtf8("设备未连接")}, {}, nullptr, ""},
    {"an unknown option is named and nothing is done",
     {"-exprot", "out.cal", "-import", "in.cal"},
     kExitBadArguments,
     {QString::fromUtf8("-exprot 不是Korvane的选项，因此没有执行任何操作"), QString::fromUtf8("out.cal 不是Korvane的选项")},
     {QString::fromUtf8("in.cal 不是")},
     nullptr},
    {"an option in place of the export's path",
     {"-export", "-import", "in.cal"},
     kExitBadArguments,
     {QString::fromUtf8("参数列表中没找到正确的的路径"), QString::fromUtf8("-export 后面应是文件路径，却是 -import")},
     {},
     nullptr},
    {"help with an unknown option", {"--help", "-bogus"}, kExitBadArguments, {"-bogus"}, {}, nullptr},
    {"--help", {"--help"}, kExitDone, {}, {}, "-import"},
    {"-h", {"-h"}, kExitDone, {}, {}, "--help"},
    {"help before an action does nothing else", {"-resetcal", "--help"}, kExitDone, {}, {}, "-resetcal"},
    {"a calibration needs a display",
     {"-import", "in.cal", "-export", "out.cal", "-cal9"},
     kExitNeedsDisplay,
     {QString::fromUtf8("-cal9 需要显示器")},
     {},
     nullptr},
    {"the tube viewer and hot keys",
     {"-test", "-hotkey"},
     kExitNeedsDisplay,
     {QString::fromUtf8("-test -hotkey 需要显示器")},
     {},
     nullptr},
    {"the main window needs a display", {}, kExitNeedsDisplay, {QString::fromUtf8("无法打开它的窗口")}, {}, nullptr},
    // A DISPLAY that nobody serves is no display: before, Qt aborted (134).
    {"export with a display that cannot be reached",
     {"-import", "in.cal", "-export", "out.cal"},
     kExitDone,
     {},
     {},
     nullptr,
     "new:Lindquay-70",
     {"DISPLAY=:97"}},
    {"the main window with a display that cannot be reached",
     {},
     kExitNeedsDisplay,
     {QString::fromUtf8("无法打开它的窗口"), QString::fromUtf8("无法连接 DISPLAY 指定的显示器 :97")},
     {QString::fromUtf8("均未设置")},
     nullptr,
     "new:Lindquay-70",
     {"DISPLAY=:97"}},
};

// A translation file that speaks English: the command line's own texts too.
const Row kEnglishRows[] = {
    {"import", {"-import", "in.cal"}, kExitDone, {}, {"no option"}, nullptr},
    {"import of a folder",
     {"-import", "folder.cal"},
     kExitFileRefused,
     {"folder.cal could not be read: Not a regular file."},
     {"Check its name"},
     nullptr},
    {"import of /dev/zero",
     {"-import", "/dev/zero"},
     kExitFileRefused,
     {"/dev/zero could not be read: Not a regular file."},
     {"Check its name"},
     nullptr},
    {"an unknown option is named and nothing is done",
     {"-exprot", "-import", "in.cal"},
     kExitBadArguments,
     {"-exprot is no option of Korvane, so nothing was done"},
     {},
     nullptr},
    {"an option in place of the import's path",
     {"-import", "-export", "out.cal"},
     kExitBadArguments,
     {"-import needs a file path after it, and -export stands there"},
     {},
     nullptr},
    {"reset",
     {"-import", "in.cal", "-resetcal"},
     kExitDone,
     {"This clears every stored calibration. With no display there is no one to ask: -resetcal itself confirms it",
      "Read back, the frame holds no calibration: the calibration is cleared."},
     {"Continue?"},
     nullptr},
    {"export without a path", {"-export"}, kExitBadArguments, {"-export needs a file path after it and none follows"}, {}, nullptr},
    // A script's unset variable: refused before the frame is looked for.
    {"an empty path is no path",
     {"-export", "", "-resetcal"},
     kExitBadArguments,
     {"-export needs a file path after it and none follows"},
     {"not connected"},
     nullptr,
     ""},
    {"--help", {"--help"}, kExitDone, {}, {}, "-import FILE"},
    {"a calibration needs a display", {"-cal4"}, kExitNeedsDisplay, {"-cal4 needs one, so nothing was done"}, {}, nullptr},
    {"the main window needs a display", {}, kExitNeedsDisplay, {"no display to open its window on"}, {}, nullptr},
    {"export with a display that cannot be reached",
     {"-import", "in.cal", "-export", "out.cal"},
     kExitDone,
     {},
     {},
     nullptr,
     "new:Lindquay-70",
     {"DISPLAY=:97"}},
    {"the main window with a display that cannot be reached",
     {},
     kExitNeedsDisplay,
     {"no display to open its window on (the display :97 that DISPLAY names cannot be reached)"},
     {},
     nullptr,
     "new:Lindquay-70",
     {"DISPLAY=:97"}},
    {"a calibration with a Wayland display that cannot be reached",
     {"-cal4"},
     kExitNeedsDisplay,
     {"the display wayland-nobody that WAYLAND_DISPLAY names cannot be reached", "-cal4 needs one"},
     {},
     nullptr,
     "new:Lindquay-70",
     {"WAYLAND_DISPLAY=wayland-nobody"}},
    {"--help with a display that cannot be reached", {"--help"}, kExitDone, {}, {}, "-import FILE", "new:Lindquay-70", {"DISPLAY=:97"}},
    // Even a platform asked for by name is not loaded for it.
    {"--help with the X platform asked for and no X",
     {"--help"},
     kExitDone,
     {},
     {},
     "-import FILE",
     "new:Lindquay-70",
     {"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, KorvaneHeadlessChinese, ::testing::ValuesIn(kChineseRows), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, KorvaneHeadlessEnglish, ::testing::ValuesIn(kEnglishRows), RowName);

// A command line that needs a display somewhere is refused whole: the
// import and export before "-hotkey" did not run either.
TEST(KorvaneHeadlessRefusal, NothingIsDoneBeforeTheRefusal)
{
    tf_test::TestApp("KorvaneHeadlessTest");
    KorvaneRun run;
    ASSERT_TRUE(WriteFile(run.file("work/in.cal"), GoodCalFile()));
    QProcess korvane;
    korvane.setProcessEnvironment(WithoutDisplay(run));
    korvane.setWorkingDirectory(run.file("work"));
    korvane.start(tf_test::BinFolder() + "/Korvane", {"-import", "in.cal", "-export", "out.cal", "-hotkey"});
    ASSERT_TRUE(korvane.waitForFinished(60000));
    EXPECT_EQ(korvane.exitCode(), kExitNeedsDisplay);
    EXPECT_FALSE(QFile::exists(run.file("work/out.cal")));
}

// Qt's own options without a display are arguments Korvane does not
// understand (status 2, named, nothing done) before the display is looked
// at, even beside a good export and with the X platform asked for by name;
// before, Qt aborted on them (134) or "-platform offscreen" let the
// export run.
TEST(KorvaneHeadlessRefusal, QtsOwnOptionsAreNotUnderstood)
{
    tf_test::TestApp("KorvaneHeadlessTest");
    KorvaneRun run;
    ASSERT_TRUE(WriteFile(run.file("work/in.cal"), GoodCalFile()));
    const struct {
        const char* name;
        QStringList env; // NAME=value each, over the test's environment without a display
    } displays[] = {
        {"no display", {}},
        {"a display that cannot be reached", {"DISPLAY=:97"}},
        {"the X platform asked for and no X", {"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"}},
    };
    for (const auto& d : displays) {
        SCOPED_TRACE(d.name);
        QProcessEnvironment e = WithoutDisplay(run);
        for (const QString& pair : d.env)
            e.insert(pair.section('=', 0, 0), pair.section('=', 1));
        for (const QStringList& qt : tf_test::QtOwnOptions()) {
            SCOPED_TRACE(qt.join(' ').toStdString());
            const QStringList before = QDir(run.file("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
            QProcess korvane;
            korvane.setProcessEnvironment(e);
            korvane.setWorkingDirectory(run.file("work"));
            korvane.start(tf_test::BinFolder() + "/Korvane", QStringList{"-import", "in.cal", "-export", "out.cal"} + qt);
            if (!korvane.waitForFinished(60000)) {
                korvane.kill();
                korvane.waitForFinished(5000);
                ADD_FAILURE() << "still running";
                continue;
            }
            const QString said = QString::fromUtf8(korvane.readAllStandardError());
            EXPECT_EQ(korvane.exitStatus(), QProcess::NormalExit) << said.toStdString();
            EXPECT_EQ(korvane.exitCode(), kExitBadArguments) << said.toStdString();
            EXPECT_TRUE(said.contains(qt.first() + QString::fromUtf8(" 不是Korvane的选项"))) << said.toStdString();
            EXPECT_EQ(korvane.readAllStandardOutput(), QByteArray());
            EXPECT_EQ(QDir(run.file("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        }
    }
}

} // namespace

namespace {

// A DISPLAY that leads nowhere (a closed session's, an ssh login's without
// its forwarding): --help needs no screen and still prints its list.
TEST(KorvaneHeadlessRefusal, HelpWithADisplayThatCannotBeReached)
{
    tf_test::TestApp("KorvaneHeadlessTest");
    KorvaneRun run;
    QProcess korvane;
    QProcessEnvironment e = WithoutDisplay(run);
    e.insert("DISPLAY", ":97");
    korvane.setProcessEnvironment(e);
    korvane.start(tf_test::BinFolder() + "/Korvane", {"--help"});
    ASSERT_TRUE(korvane.waitForFinished(60000));
    EXPECT_EQ(korvane.exitStatus(), QProcess::NormalExit) << korvane.readAllStandardError().toStdString();
    EXPECT_EQ(korvane.exitCode(), 0);
    EXPECT_TRUE(korvane.readAllStandardOutput().contains("--help"));
}

} // namespace
