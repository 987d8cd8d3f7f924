// A file Korvane cannot write names itself and the system's reason, in the
// interface's language, whichever file it is: no bare "Error code:0".

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

#include "../hotkeys/emu_frame.h"
#include "CalibrationOpeners.h"
#include "DlgPairNum.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneFactoryTools.h"
#include "KorvaneTools.h"
#include "QuennetCalDevice.h"
#include "ToolsEnv.h"
#include "UiSettings.h"
#include "WparTransfer.h"
#include "platform/files/AtomicFile.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// The range runs from CJK punctuation through the unified ideographs, so one character such as 无
// (U+65E0) is enough. ASCII and the full-width forms above it, such as ： (U+FF1A), do not count,
// so a box holding only a path and English words gives false.
bool HasChinese(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// A program folder with the shipped translations, or none (built-in texts).
class FileWriteFailure : public ::testing::Test {
protected:
    // Each test gets its own folder tree and a default Tools(), so no file or tool state carries
    // over from the test before it.
    void SetUp() override
    {
        tf_test::TestApp("Korvane");
        std::string t = (fs::temp_directory_path() / "korvane-wf-XXXXXX").string();
        // mkdtemp replaces the six X's inside t itself, which is why t is a writable string, and
        // root copies the resulting name.
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin/Resources");
        fs::create_directories(root + "/out");
        Tools() = {};
    }
    void TearDown() override
    {
        // A write fault left set would also hit the writes of later tests, so it is cleared here
        // even if a test stopped early.
        platform::SetWriteFaultForTesting(0);
        // The installed pointer is a plain one to the settings member, which is destroyed after
        // TearDown, so it is taken out first.
        InstallSettings(nullptr);
        Tools() = {};
        fs::remove_all(root);
    }
    // language: -1 without translations, else the translation file's index.
    void UseLanguage(int language)
    {
        // The assignment to settings further down destroys the previous object, so it must no
        // longer be installed by then.
        InstallSettings(nullptr);
        const std::string ini = root + "/bin/Resources/Touch_UI_Language.ini";
        // copy_file throws when its target exists, and the round before may have left one. For -1,
        // the missing file is what selects the built-in texts.
        fs::remove(ini);
        if (language >= 0)
            fs::copy_file(fs::path(KORVANE_SOURCE_DIR) / "data/configurator/Resources/Touch_UI_Language.ini", ini);
        settings = std::make_unique<UiSettings>(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
        settings->LoadLanguageFile();
        InstallSettings(settings.get());
        if (language >= 0) {
            // A failed ASSERT leaves only this helper, not the test that called it.
            ASSERT_EQ(settings->SetCurrentLanguage(language), 0);
        }
    }
    std::string root;
    std::unique_ptr<UiSettings> settings;
};

TEST_F(FileWriteFailure, NamesTheFileAndTheReasonInTheInterfacesLanguage)
{
    // The test gives save() the name a user would choose and then looks for chosen + suffix, both
    // in the box and on disk.
    struct Writer {
        const char* what;
        const char* suffix; // what the chosen name gets
        std::function<void(const std::string& chosen)> save;
    };
    const std::vector<uint8_t> block(1024, 0x5A);
    const Writer writers[] = {
        {"hot-key file", ".hck",
         [](const std::string& chosen) {
             DlgHotKeyConfig dlg;
             ASSERT_TRUE(dlg.Create());
             // This queues the answer to the file dialog. The cast is unchecked, so a
             // RecordingPrompter must be the current prompter when save() runs; the loop creates
             // one just before.
             static_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(QFile::decodeName(chosen.c_str()));
             dlg.SaveHotKeyFile();
         }},
        {".wpar export", ".wpar",
         [](const std::string& chosen) {
             static_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(QFile::decodeName(chosen.c_str()));
             std::array<uint8_t, tools::PairBlockSize> working{};
             tools::ExportWparFile(nullptr, KorvaneToolsEnv(), working, [] {}, tools::RepairVariant::Factory);
         }},
        {".upar save", ".upar",
         [&block](const std::string& chosen) {
             static_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(QFile::decodeName(chosen.c_str()));
             // The expected result is 0 in both failure cases, so only the message box shows that
             // the save failed; the .cal export reports -3 instead.
             EXPECT_EQ(tools::SaveUparFile(nullptr, block, KorvaneToolsEnv()), 0);
         }},
        {".cal export", "", // a path given as is
         [](const std::string& chosen) {
             QuennetCalDevice device;
             // No file dialog takes part here: the path goes in as an argument, so nothing is
             // queued in the prompter.
             EXPECT_EQ(ExportCalibrationFile(nullptr, device, chosen, KorvaneCalEnv()), -3);
         }},
    };
    // fault and reason are separate because only the full disk has to be simulated. With a missing
    // folder the file system itself gives ENOENT, so the fault stays 0.
    struct Failure {
        const char* what;
        int fault;          // what the disk does to every write, 0: nothing
        std::string folder; // where the file goes
        int reason;
    };
    const Failure failures[] = {
        {"full disk", ENOSPC, root + "/out", ENOSPC},
        {"missing folder", 0, root + "/out/gone", ENOENT},
    };
    // The built-in texts (-1) are Chinese, as is index 0, so only index 1 expects English. Three
    // languages, four writers and two failures give 24 rounds.
    for (const int language : {-1, 0, 1}) {
        UseLanguage(language);
        const auto said = language == 1 ? platform::TextLanguage::English : platform::TextLanguage::Chinese;
        for (const Writer& w : writers)
            for (const Failure& f : failures) {
                SCOPED_TRACE(std::string(w.what) + ", " + f.what + ", language " + std::to_string(language));
                test::EmuFrame frame(true);
                // One matrix gives the frame a calibration for the .cal export to read; the other
                // writers run with the same state.
                frame.State([](emulator::firstline::FrameState& s) { s.matrices.assign(1, {}); });
                // A new prompter each round means messages() holds the boxes of this save alone.
                ui::RecordingPrompter prompts;
                // The percent sign checks that the name is never used as a format. For the hot-key
                // file in the full-disk case, the box must hold the path ending in
                // "/out/100%s.hck" unchanged.
                const std::string chosen = f.folder + "/100%s";
                platform::SetWriteFaultForTesting(f.fault);
                w.save(chosen);
                // The fault covers the save and nothing else, and is cleared before any check can
                // leave the test.
                platform::SetWriteFaultForTesting(0);
                const QStringList boxes = prompts.messages();
                // It has to be an ASSERT, since boxes[0] is read next.
                ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
                const QString box = boxes[0];
                EXPECT_TRUE(box.contains(QFile::decodeName((chosen + w.suffix).c_str()))) << box.toStdString();
                EXPECT_TRUE(box.contains(QString::fromStdString(platform::SystemErrorText(f.reason, said))))
                    << box.toStdString();
                EXPECT_FALSE(box.contains("Error code")) << box.toStdString();
                // The comparison works both ways: a Chinese box needs at least one such character,
                // and an English one must have none, so a half-translated text fails.
                EXPECT_EQ(HasChinese(box), said == platform::TextLanguage::Chinese) << box.toStdString();
                // A failed save must not leave an empty or partial file under the final name.
                EXPECT_FALSE(fs::exists(chosen + w.suffix));
            }
    }
}

// A parameter file Korvane cannot read names itself and why, in the
// interface's language: no bare "Error code:0".
TEST_F(FileWriteFailure, AFileNotReadNamesItselfAndWhy)
{
    // load takes no path: the loop queues it in the prompter, and the reader gets it as the file
    // dialog's answer.
    struct Reader {
        const char* what;
        const char* suffix;
        std::function<void()> load;
    };
    const Reader readers[] = {
        {".wpar import", ".wpar",
         [] {
             std::array<uint8_t, tools::PairBlockSize> working{};
             tools::ImportWparFile(nullptr, KorvaneToolsEnv(), working, [] {});
         }},
        {".upar load", ".upar",
         [] {
             tools::DlgPairNum dlg(KorvaneToolsEnv());
             dlg.LoadUparFile();
         }},
    };
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
    // refuse it could hang here rather than fail.
    struct Failure {
        const char* what;
        bool fifo; // a FIFO at the name, else nothing there
        int reason;
    };
    const Failure failures[] = {{"missing file", false, ENOENT}, {"FIFO", true, platform::kRefusedNotRegular}};
    for (const int language : {-1, 0, 1}) {
        UseLanguage(language);
        const auto said = language == 1 ? platform::TextLanguage::English : platform::TextLanguage::Chinese;
        for (const Reader& r : readers)
            for (const Failure& f : failures) {
                SCOPED_TRACE(std::string(r.what) + ", " + f.what + ", language " + std::to_string(language));
                test::EmuFrame frame(true);
                const std::string path = root + "/out/in" + r.suffix;
                // The FIFO of the previous language's round is still there. It would make the
                // missing file exist and mkfifo fail with EEXIST.
                fs::remove(path);
                if (f.fifo) {
                    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                }
                ui::RecordingPrompter prompts;
                prompts.files.push_back(QFile::decodeName(path.c_str()));
                r.load();
                const QStringList boxes = prompts.messages();
                ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
                const QString box = boxes[0];
                // The whole sentence is compared, not parts of it. The two-argument arg() fills %1
                // and %2 in one pass, so a percent sequence in the path is not substituted again.
                const QString expected =
                    QString::fromUtf8(said == platform::TextLanguage::English ? "The file %1 could not be read: %2."
                                                                              : "无法读取文件 %1：%2。")
                        .arg(QFile::decodeName(path.c_str()),
                             QString::fromStdString(platform::SystemErrorText(f.reason, said)));
                EXPECT_EQ(box.toStdString(), expected.toStdString());
            }
    }
}


// Parameter and calibration files refused before anything reaches the
// frame say why, in the interface's language: a file too short is a data
// error (not "too large"), a .upar too long says so in English too, and
// a folder, FIFO or device is no regular file (not "check its name").
// One table per language; "%1" is the file, "" no box (the file is taken).
struct RefusalRow {
    // This is also the kind passed to make(), which compares it literally; a name it does not know
    // becomes a 200000-byte file.
    const char* file;
    const char* wpar; // the pen-width import
    const char* upar; // the tube-count tool's load
    const char* cal;  // "-import"
};

// The .upar load accepts the empty and the 300-byte file, hence the "" there, while the other two
// readers refuse both. The 200000 bytes of "too large" exceed the 102400 named in the .upar text.
const RefusalRow kEnglishRefusals[] = {
    {"empty", "The file's data is wrong: it is too short, or its checksum does not match.", "",
     "The calibration file %1 cannot be used, so nothing was sent to the frame:\r\nThe file's size does not match the "
     "records it holds (an empty or cut file, extra bytes, or a file of the other frame generation)."},
    {"300 bytes", "The file's data is wrong: it is too short, or its checksum does not match.", "",
     "The calibration file %1 cannot be used, so nothing was sent to the frame:\r\nThe file's size does not match the "
     "records it holds (an empty or cut file, extra bytes, or a file of the other frame generation)."},
    {"too large", "File too large, read failed!", "Wrong data length: the file is longer than 102400 bytes.",
     "The calibration file %1 cannot be used, so nothing was sent to the frame:\r\nThe file is longer than any "
     "calibration."},
    {"folder", "The file %1 could not be read: Not a regular file.",
     "The file %1 could not be read: Not a regular file.", "The file %1 could not be read: Not a regular file."},
    {"FIFO", "The file %1 could not be read: Not a regular file.", "The file %1 could not be read: Not a regular file.",
     "The file %1 could not be read: Not a regular file."},
    {"/dev/zero", "The file %1 could not be read: Not a regular file.",
     "The file %1 could not be read: Not a regular file.", "The file %1 could not be read: Not a regular file."},
};

// The rows keep the order and number of the English table.
const RefusalRow kChineseRefusals[] = {
    {"empty", "文件数据错误", "", "不能使用校准文件 %1，没有向设备发送任何数据：\r\n错误的数据参数"},
    {"300 bytes", "文件数据错误", "", "不能使用校准文件 %1，没有向设备发送任何数据：\r\n错误的数据参数"},
    {"too large", "文件过大，读取失败!", "错误的数据长度", "不能使用校准文件 %1，没有向设备发送任何数据：\r\n错误的数据长度"},
    {"folder", "无法读取文件 %1：不是普通文件。", "无法读取文件 %1：不是普通文件。", "无法读取文件 %1：不是普通文件。"},
    {"FIFO", "无法读取文件 %1：不是普通文件。", "无法读取文件 %1：不是普通文件。", "无法读取文件 %1：不是普通文件。"},
    {"/dev/zero", "无法读取文件 %1：不是普通文件。", "无法读取文件 %1：不是普通文件。", "无法读取文件 %1：不是普通文件。"},
};

TEST_F(FileWriteFailure, ARefusedFileSaysWhyInTheInterfacesLanguage)
{
    // Each kind of file once per suffix, so every reader meets its own.
    const auto make = [&](const std::string& kind, const std::string& suffix) -> std::string {
        // The device is used under its own name, without a suffix. It never reaches an end of
        // file, so it has to be refused by its type and not by its length.
        if (kind == "/dev/zero")
            return kind;
        // The hash turns kinds with spaces into plain file names, and the same kind and suffix
        // give the same path throughout the run.
        const std::string path = root + "/out/" + std::to_string(std::hash<std::string>{}(kind)) + suffix;
        // The second language reuses what the first one made; a second mkfifo on the same path
        // would fail.
        if (fs::exists(fs::symlink_status(path)))
            return path;
        if (kind == "folder")
            fs::create_directory(path);
        else if (kind == "FIFO")
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            std::ofstream(path, std::ios::binary)
                << std::string(kind == "empty" ? 0 : kind == "300 bytes" ? 300 : 200000, '\x5A');
        // The temporary stream was closed at the end of its statement, so the bytes are in the
        // file before a reader opens it.
        return path;
    };
    for (const int language : {0, 1}) {
        UseLanguage(language);
        // std::span takes the array length into its type, so the two tables must have equally many
        // rows for this conditional to compile.
        for (const RefusalRow& row : language == 1 ? std::span(kEnglishRefusals) : std::span(kChineseRefusals)) {
            const struct {
                const char* reader;
                const char* expected;
                const char* suffix;
                std::function<void(const std::string&)> read;
            } readers[] = {
                {".wpar import", row.wpar, ".wpar",
                 [](const std::string& path) {
                     static_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(QFile::decodeName(path.c_str()));
                     std::array<uint8_t, tools::PairBlockSize> working{};
                     tools::ImportWparFile(nullptr, KorvaneToolsEnv(), working, [] {});
                 }},
                {".upar load", row.upar, ".upar",
                 [](const std::string& path) {
                     static_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(QFile::decodeName(path.c_str()));
                     tools::DlgPairNum dlg(KorvaneToolsEnv());
                     dlg.LoadUparFile();
                 }},
                {".cal import", row.cal, ".cal",
                 [](const std::string& path) {
                     QuennetCalDevice device;
                     // Every .cal column holds a text, so a refusal is expected for all six kinds.
                     EXPECT_NE(ImportCalibrationFile(nullptr, device, path, KorvaneCalEnv()), 0);
                 }},
            };
            for (const auto& r : readers) {
                SCOPED_TRACE(std::string(row.file) + ", " + r.reader + ", language " + std::to_string(language));
                test::EmuFrame frame(true);
                ui::RecordingPrompter prompts;
                const std::string path = make(row.file, r.suffix);
                r.read(path);
                const QStringList boxes = prompts.messages();
                if (!*r.expected) {
                    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
                    // An accepted file ends its round here, so the check on the frame below
                    // applies to refusals only.
                    continue;
                }
                ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
                // For texts without %1, arg() returns the text unchanged and Qt logs a warning.
                EXPECT_EQ(boxes[0].toStdString(),
                          QString::fromUtf8(r.expected).arg(QFile::decodeName(path.c_str())).toStdString());
                // This relies on a new EmuFrame holding no matrices, so a single uploaded record
                // would show.
                EXPECT_EQ(frame.State([](emulator::firstline::FrameState& s) { return s.matrices.size(); }), 0u)
                    << "nothing reached the frame";
            }
        }
    }
}

} // namespace
