// Korvane's first start on a fresh install: the texts said before its
// window already in the system's language, and the restart that switches
// the translation file leaves a single process.
#include <gtest/gtest.h>

#include <QDir>

#include "ExitStatus.h"
#include "KorvaneProgram.h"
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
