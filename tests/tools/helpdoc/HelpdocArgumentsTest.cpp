// helpdoc takes a Markdown file and a PDF to write, nothing else: Qt's own
// options among them are no file names and end with the usage (status 2),
// nothing written. Before, Qt took them out first: "-reverse" or "-session
// x" beside the two files wrote the PDF and ended 0, and "-platform xcb"
// where no X answers aborted.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

TEST(HelpdocArguments, OnlyTwoFilesAreTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile md(dir.filePath("in.md"));
        ASSERT_TRUE(md.open(QIODevice::WriteOnly));
        ASSERT_GT(md.write("# Manual\n\nText.\n"), 0);
    }
    const struct {
        QStringList args;
        int status;
    } cases[] = {
        {{"in.md", "out.pdf"}, 0},
        {{"in.md", "-reverse", "out.pdf"}, 2},
        {{"-session", "x", "in.md", "out.pdf"}, 2},
        {{"-platform", "xcb", "in.md", "out.pdf"}, 2},
        {{"-platform", "in.md"}, 2},
        {{"in.md", "-qwindowtitle"}, 2},
        {{"-display", ":98"}, 2},
        {{"in.md"}, 2},
        {{"in.md", "out.pdf", "more.pdf"}, 2},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile::remove(dir.filePath("out.pdf"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(HELPDOC_PATH, c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << said.toStdString();
        EXPECT_EQ(p.exitCode(), c.status) << said.toStdString();
        if (c.status == 0) {
            QFile pdf(dir.filePath("out.pdf"));
            EXPECT_TRUE(pdf.open(QIODevice::ReadOnly) && pdf.read(5) == "%PDF-");
        } else {
            EXPECT_TRUE(said.contains("usage: helpdoc")) << said.toStdString();
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString(), "in.md");
        }
    }
}
