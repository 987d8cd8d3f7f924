// The English interface says nothing in Chinese: every text of the shipped
// file's English section, and the messages and captions of the paths whose
// texts are the program's own, driven end to end with English chosen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../hotkeys/emu_frame.h"
#include "../KorvaneWindows.h"
#include "CAboutDlg.h"
#include "CKorvaneDlg.h"
#include "CTouch_TestDlg.h"
#include "DialogCalMove.h"
#include "DialogDebugInfo.h"
#include "DialogIndivdualStore.h"
#include "DialogOption.h"
#include "DialogUpdate.h"
#include "DialogWidthConfig.h"
#include "DlgFactorySet.h"
#include "DlgPairNum.h"
#include "DlgUART.h"
#include "DlgUserTest.h"
#include "DlgWidthTest.h"
#include "KorvaneCalibration.h"
#include "QuennetCalDevice.h"
#include "HotKeyDialogs.h"
#include "KorvaneCommandLine.h"
#include "KorvaneFactoryTools.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "ini/IniFile.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// CJK ideographs and the full-width punctuation that comes with them.
bool HasChinese(const QString& text)
{
    // Looks at one UTF-16 unit at a time. The three ranges below each lie in the basic plane, so a
    // single unit is enough to decide and the first hit ends the scan.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // For example 当 (U+5F53) falls in the second range, the stop 。 (U+3002) in the first and
        // the question mark ？ (U+FF1F) in the third. ASCII and accented Latin letters lie below
        // 0x3000 and pass.
        if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// What the user reads in a shown window: its title and the texts of its
// visible buttons, labels, group boxes, tabs, lists and choices.
QStringList ShownTexts(QWidget& w)
{
    // The title goes in even when it is empty, so the list has at least one entry.
    QStringList out{w.windowTitle()};
    // findChildren goes down through nested widgets too, so controls inside group boxes and tab
    // pages are reached.
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // Asks whether the child would be visible with w shown, so controls hidden for this state
        // of the window are left out.
        if (!c->isVisibleTo(&w))
            continue;
        // QAbstractButton takes in push buttons, check boxes and radio buttons alike. For tabs,
        // choices and lists each entry is collected, not just the selected one.
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            out << b->text();
        else if (auto* l = qobject_cast<QLabel*>(c))
            out << l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(c))
            out << g->title();
        else if (auto* t = qobject_cast<QTabBar*>(c))
            for (int i = 0; i < t->count(); ++i)
                out << t->tabText(i);
        else if (auto* box = qobject_cast<QComboBox*>(c))
            for (int i = 0; i < box->count(); ++i)
                out << box->itemText(i);
        else if (auto* list = qobject_cast<QListWidget*>(c))
            for (int i = 0; i < list->count(); ++i)
                out << list->item(i)->text();
    }
    return out;
}

// Separators carry no text of their own and are left out, so the size of the result is the number
// of entries a user can read.
QStringList MenuTexts(const QMenu& menu)
{
    QStringList out;
    for (const QAction* a : menu.actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Gives each test a scratch program folder holding a copy of the shipped language file, with
// English current in the installed settings. The windows under test are not handed these settings;
// they are reached through InstallSettings.
class EnglishTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        tf_test::TestApp("Korvane");
        // mkdtemp overwrites the six X in place, so it needs the writable local string, and it
        // returns the path that becomes root.
        std::string t = (fs::temp_directory_path() / "korvane-en-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin/Resources");
        fs::copy_file(fs::path(KORVANE_SOURCE_DIR) / "data/configurator/Resources/Touch_UI_Language.ini",
                      root + "/bin/Resources/Touch_UI_Language.ini");
        settings = std::make_unique<UiSettings>(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
        settings->LoadLanguageFile();
        // Only a raw pointer is installed. The fixture stays the owner, so the settings must
        // outlive their installation.
        InstallSettings(settings.get());
        // Languages are chosen by index, so this pins index 1 to English before it is used;
        // otherwise the tests could run in another language unnoticed.
        ASSERT_EQ(settings->GetLanguageName(1), "English");
        ASSERT_EQ(settings->SetCurrentLanguage(1), 0);
        Tools() = {};
    }
    void TearDown() override
    {
        // Drops the handler a test may have left in Tools(), then uninstalls the settings while
        // they are still alive: the unique_ptr frees them only when the fixture is destroyed,
        // after TearDown.
        Tools() = {};
        InstallSettings(nullptr);
        fs::remove_all(root);
    }
    // The main window started with this command line.
    void RunCommandLine(std::vector<std::string> args)
    {
        // The program's name takes the first place, as in argv. It must go in before the lambda
        // below copies args.
        args.insert(args.begin(), "Korvane");
        // The handler keeps its own copy of args, because it stays in Tools() after this function
        // returns, until the next call or TearDown replaces it.
        Tools().handleCommandLine = [args](CKorvaneDlg& dlg) { HandleCommandLine(dlg, args); };
        CKorvaneDlg main(Frame());
        main.DoModal();
    }
    std::string root;
    std::unique_ptr<UiSettings> settings;
};

TEST_F(EnglishTexts, NoChineseInEnglish)
{
    const auto ini = platform::ini::IniFile::load(settings->TranslationFilePath());
    ASSERT_TRUE(ini);
    int texts = 0;
    // Both ends are included. Numbers without an entry in the English section are skipped, so gaps
    // are fine.
    for (int n = 80000; n <= 103022; ++n) {
        if (const auto v = ini->value("English", "IDS_" + std::to_string(n))) {
            ++texts;
            EXPECT_FALSE(HasChinese(QString::fromStdString(*v))) << "IDS_" << n << " = " << *v;
        }
    }
    // Keeps the loop from passing on nothing: with a renamed section or another key format no text
    // would be found and no check would fail.
    EXPECT_GT(texts, 200);

    const std::string badCal = root + "/short.cal";
    {
        // Size field 44 and count 1, but 80 bytes long.
        std::ofstream out(badCal, std::ios::binary);
        const char head[8] = {44, 0, 0, 0, 1, 0, 0, 0};
        // Written with an explicit length because the header holds zero bytes. 8 bytes here and 72
        // zeros after them make the 80.
        out.write(head, 8);
        out.write(std::string(72, '\0').data(), 72);
    }
    struct Case {
        const char* path;
        std::function<QStringList()> shown; // what the user reads
        QString mustName = {};
    };
    // Runs a path while a prompter is alive and returns what it recorded. The prompter must be
    // made before run is called, since the path is not given it.
    const auto messages = [](const std::function<void()>& run) {
        ui::RecordingPrompter prompts;
        run();
        return prompts.messages();
    };
    // Each path that needs a frame makes its own inside its lambda, so an unplugged or altered
    // frame does not carry over to the next case.
    const Case cases[] = {
        {"-import of a malformed .cal",
         [&] {
             test::EmuFrame frame(true);
             return messages([&] { RunCommandLine({"-import", badCal}); });
         },
         QString::fromStdString(badCal)},
        {"-export without a path",
         [&] {
             test::EmuFrame frame(true);
             return messages([&] { RunCommandLine({"-export"}); });
         }},
        {"user store that cannot be read",
         [&] {
             // The frame is unplugged before the dialog is made, so the store is already out of
             // reach when the dialog opens.
             return messages([] {
                 test::EmuFrame frame(true);
                 frame.Unplug();
                 DialogIndivdualStore d(Frame());
                 d.DoModal();
             });
         }},
        {"tube viewer's gain note",
         [&] {
             test::EmuFrame frame(true);
             // Sets six bytes from kAgcOffsetNew on to 40, before the viewer is built, so that it
             // finds them there.
             frame.State([](emulator::firstline::FrameState& s) {
                 std::fill_n(s.control.begin() + tubeview::kAgcOffsetNew, 6, uint8_t(40));
             });
             // After its first scan the viewer may ask to be restarted. It is then dropped and a
             // second one is made on the same frame, whose state is kept.
             for (int run = 0; run < 2; ++run) {
                 tools::CTouch_TestDlg d(KorvaneToolsEnv());
                 d.OnInitDialog();
                 d.show();
                 // The timer handler is called directly, so one scan runs without waiting for the
                 // event loop.
                 d.OnTimer(tools::CTouch_TestDlg::ScanTimer);
                 if (d.restart() == tubeview::RestartRequestValue)
                     continue;
                 return QStringList{d.GetDlgItemText(tools::CTouch_TestDlg::Faults)};
             }
             return QStringList{"the viewer never settled"};
         }},
        {"hot-key test's caption",
         [&] {
             test::EmuFrame frame(true);
             DlgHotkeyTest d;
             d.Create();
             return QStringList{d.windowTitle()};
         }},
        {"hot-key test's failed touch switch",
         [&] {
             // Here the frame is unplugged only after Create, so the window opens on a working
             // frame and it is the click that meets the missing one.
             test::EmuFrame frame(true);
             DlgHotkeyTest d;
             d.Create();
             frame.Unplug();
             return messages([&] { d.Click(DlgHotkeyTest::DisableTouch); });
         }},
        {"diameter test's caption",
         [&] {
             tools::DlgWidthTest d(KorvaneToolsEnv());
             d.Create();
             return QStringList{d.windowTitle()};
         }},
        {"diameter test's contact without a size",
         [&] {
             tools::DlgWidthTest d(KorvaneToolsEnv());
             d.OnInitDialog();
             // Only the position is filled in; the contact's other fields keep their defaults,
             // which leaves it without a size.
             std::vector<ui::TouchContact> one(1);
             one[0].screenPos = {120, 80};
             d.OnTouch(one);
             return QStringList{QString::fromUtf8(d.shapes().at(0).text)};
         }},
        {"tube viewer's failed touch switch",
         [&] {
             test::EmuFrame frame(true);
             tools::CTouch_TestDlg d(KorvaneToolsEnv());
             d.OnInitDialog();
             frame.Unplug();
             return messages([&] { d.Click(tools::CTouch_TestDlg::TouchOff); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QStringList shown = c.shown();
        // A path that shows nothing would pass the loop below without a single check. Being an
        // ASSERT, it also ends the test, so later cases do not run.
        ASSERT_FALSE(shown.isEmpty());
        for (const QString& s : shown) {
            EXPECT_FALSE(s.isEmpty());
            EXPECT_FALSE(HasChinese(s)) << s.toStdString();
        }
        // Only a case that sets mustName is held to it. The texts are joined first, so the name
        // may stand in any of them.
        if (!c.mustName.isEmpty()) {
            EXPECT_TRUE(shown.join('\n').contains(c.mustName)) << shown.join('\n').toStdString();
        }
    }
}

// Every window and menu of the program, opened with English chosen, on a
// frame of each generation: nothing of them is Chinese.
TEST_F(EnglishTexts, EveryWindowAndMenuInEnglish)
{
    // The list of languages names each in its own words.
    QStringList languages;
    for (int i = 0; i < settings->GetLanguageCount(); ++i)
        languages << QString::fromStdString(settings->GetLanguageName(i));
    const auto check = [&](const QStringList& shown) {
        // Only a text that is exactly a language's name is let through; a longer sentence
        // containing one is still checked.
        for (const QString& s : shown)
            if (!languages.contains(s)) {
                EXPECT_FALSE(HasChinese(s)) << s.toStdString();
            }
    };
    for (const bool newGeneration : {true, false}) {
        SCOPED_TRACE(newGeneration ? "new generation" : "old generation");
        // One frame serves all windows of the inner loop, so a change one window makes to it is
        // still there for the windows after it.
        test::EmuFrame frame(newGeneration);
        for (const test::KorvaneWindow& w : test::AllWindows()) {
            SCOPED_TRACE(w.name);
            // Declared before the dialog and so destroyed after it, which keeps the prompter in
            // place while the dialog is torn down.
            ui::RecordingPrompter prompts;
            std::unique_ptr<ui::Dialog> dlg = w.make();
            dlg->Create();
            dlg->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
            check(ShownTexts(*dlg));
            // Using the window may change its texts, so they are read a second time afterwards.
            if (w.use) {
                w.use(*dlg);
                check(ShownTexts(*dlg));
            }
            // Covers messages raised while opening as well as while using the window. Having none
            // is fine here.
            check(prompts.messages());
            if (auto* main = dynamic_cast<CKorvaneDlg*>(dlg.get()))
                for (const bool extended : {false, true}) {
                    // The menu is the caller's to delete. It has one entry normally and two when
                    // extended, and checking that count keeps an empty menu from passing.
                    QMenu* menu = main->ContextMenu(extended);
                    const QStringList entries = MenuTexts(*menu);
                    EXPECT_EQ(entries.size(), extended ? 2 : 1);
                    check(entries);
                    delete menu;
                }
            dlg->hide();
        }
    }
}

// The store editor names its count once: the label, then the number.
TEST_F(EnglishTexts, StoreEditorNamesItsCountOnce)
{
    test::EmuFrame frame(true);
    // Fills the whole store with 0xFF before the editor opens, so the starting count is known.
    frame.State([](emulator::firstline::FrameState& s) { std::fill(s.store.begin(), s.store.end(), uint8_t(0xFF)); });
    DialogIndivdualStore d(Frame());
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.GetDlgItemText(1145), "Characters used:");
    EXPECT_EQ(d.GetDlgItemText(1070), "1");
    // One key click is sent per character, so the five letters take the count from 1 to 6.
    QTest::keyClicks(d.control(1019), "typed");
    EXPECT_EQ(d.GetDlgItemText(1070), "6");
}

// ---- the program's texts in each language ---------------------------------

struct LanguageTexts {
    int language; // index in the shipped file's list
    const char* name;
    const char* resetQuestion;
    const char* openFileTitle;
    const char* waiting;
};

// The test parameter is a row number in this table, and the row's language field gives the index
// in the settings.
const LanguageTexts kLanguageTexts[] = {
    {0, "Chinese", "当前操作将清空所有校准存储。是否继续？", "打开文件", "正在等待触摸设备..."},
    {1, "English", "This clears every stored calibration. Continue?", "Open File", "Waiting for the touch frame..."},
};

// EnglishTexts already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KorvaneTexts : public EnglishTexts, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // The base must go first: it creates the settings that the next lines switch to the row's
        // language.
        EnglishTexts::SetUp();
        ASSERT_EQ(settings->SetCurrentLanguage(row().language), 0);
        settings->LoadLanguageFile();
    }
    const LanguageTexts& row() const { return kLanguageTexts[GetParam()]; }
};

// The texts a user reads in the language chosen: the calibration reset is a
// question for its Yes and No, the calibration file's open dialog has a
// title in words, the wait for a frame says so, and two sentences joined on
// one line each end with the stop of their language.
TEST_P(KorvaneTexts, TheTableOfTheLanguage)
{
    const LanguageTexts& t = row();
    test::EmuFrame frame(true);
    {
        ui::RecordingPrompter prompts;
        // Queues No as the reply to the question the click brings up.
        prompts.answers = {ui::IDNO};
        DialogOption options;
        ASSERT_TRUE(options.Create());
        ASSERT_TRUE(options.Click(DialogOption::ResetCalNew));
        // An ASSERT, because shown[0] is read next and must exist.
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text.toStdString(), t.resetQuestion);
        // The mask keeps only the button set and drops the icon and default-button bits.
        EXPECT_EQ(prompts.shown[0].style & ui::MB_TYPEMASK, unsigned(ui::MB_YESNO));
    }
    {
        // A new prompter in its own scope, so its count starts at zero and the reset question is
        // not in it.
        ui::RecordingPrompter prompts;
        DialogOption options;
        ASSERT_TRUE(options.Create());
        ASSERT_TRUE(options.Click(DialogOption::ImportCal));
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].what, ui::RecordingPrompter::What::Open);
        EXPECT_EQ(prompts.shown[0].text.toStdString(), t.openFileTitle);
    }
    EXPECT_EQ(WaitingForFrameText().toStdString(), t.waiting);
    // The waiting text already ends in dots, so no stop is added: English gives "Waiting for the
    // touch frame... Open File", while Chinese joins the two without a space.
    EXPECT_EQ(JoinedSentences(QString::fromUtf8(t.waiting), QString::fromUtf8(t.openFileTitle)).toStdString(),
              std::string(t.waiting) + (t.language == 0 ? "" : " ") + t.openFileTitle);
    // The title has no stop of its own, so one is put in: "Open File. Open File" in English,
    // "打开文件。打开文件" in Chinese.
    EXPECT_EQ(JoinedSentences(QString::fromUtf8(t.openFileTitle), QString::fromUtf8(t.openFileTitle)).toStdString(),
              std::string(t.openFileTitle) + (t.language == 0 ? "。" : ". ") + t.openFileTitle);
}

// The range excludes its end, so two rows give parameters 0 and 1, and a row added to the table is
// run without a change here. The row's name becomes part of the test's name, so it must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(Languages, KorvaneTexts, ::testing::Range(0, int(std::size(kLanguageTexts))),
                         [](const ::testing::TestParamInfo<int>& info) { return kLanguageTexts[info.param].name; });

} // namespace
