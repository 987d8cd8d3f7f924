// The main window's Qt-free logic: texts, the status line, the service
// sequence, the status report and the factory reset's choice of record.
#include <gtest/gtest.h>

#include "panel/app/AppState.h"
#include "panel/app/FirmwareUpdate.h"
#include "panel/config/panel_helpers.h"
#include "panel/app/LangStrings.h"
#include "panel/app/ProgressState.h"
#include "panel/app/SettingsCommands.h"
#include "panel/app/StatusLine.h"
#include "panel/app/StatusReport.h"
#include "panel/app/TouchServices.h"
#include "platform/bytes/LittleEndian.h"
#include "platform/files/AtomicFile.h"
#include "platform/text/Sentences.h"
#include "service/RecordingServiceControl.h"
#include "emulator/panel/PanelFrame.h"
#include "panel/app/ConfigImport.h"
#include "panel/device/hid_discovery.h"
#include "platform/hid/EmulatedBus.h"
#include "../../support/LockHolder.h"
#include "../../support/OpenedPanelFrame.h"
#include "FrameTakenAfter.h"


#include "ScanPatternBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <unistd.h>

using namespace panel;
using platform::RecordingServiceControl;
using platform::ServiceState;

namespace {

struct LanguageScope {
    explicit LanguageScope(uint16_t l) { AppState.language = l; }
    ~LanguageScope() { AppState.language = LangEnglish; }
};

} // namespace

TEST(LangStrings, TablesAndLoader)
{
    EXPECT_EQ(GetLangString(263, LangEnglish), u"Failed to initialize SSP(%04X)");
    EXPECT_EQ(GetLangString(147, LangChinese), u"状态");
    EXPECT_EQ(GetLangString(147, LangKorean), u"상태"); // the Korean table is Korean throughout
    EXPECT_EQ(GetLangString(9999, LangEnglish), u"");
    EXPECT_EQ(GetLangString(159, LangChinese), u"未检测到设备");
    EXPECT_EQ(GetLangString(159, LangKorean), u"장치를 찾을 수 없습니다.");
    for (uint16_t language : {LangEnglish, LangChinese})
        for (const char16_t* mark : {u"%1", u"%2"})
            EXPECT_NE(GetLangString(kInstanceHeldText, language).find(mark), std::u16string::npos);

    char16_t buffer[8] = {u'x', u'x', 0};
    size_t n = 99;
    EXPECT_FALSE(LoadLangString(9999, buffer, 8, &n));
    EXPECT_EQ(buffer[0], u'x'); // untouched
    EXPECT_EQ(n, 99u);
    ASSERT_TRUE(LoadLangString(159, buffer, 8, &n)); // "No Device Found" cut to 7
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::u16string(buffer), u"No Devi");

    EXPECT_EQ(LanguageRowFor(0x0412), 2);
    EXPECT_EQ(LanguageRowFor(0x0407), 0);
    EXPECT_EQ(EditorStamp(u"Software Ver: V7.0.1.1130", u"Settings_WIN"), u"Settings_V7.0.1.1130_WIN");
    EXPECT_EQ(EditorStamp(u"Software", u"Settings_WIN"), u"Settings_WIN");
}

TEST(StatusLine, SeveritiesExpireAndBlink)
{
    struct Case {
        uint8_t severity;
        int32_t argument;
        std::vector<const char16_t*> shown; // per 300 ms tick; "-" nothing changes
    };
    const Case cases[] = {
        // success: shown again until more than 3000 ms, then cleared
        {0, 4, {u"T", u"T", u"T", u"T", u"T", u"T", u"T", u"T", u"T", u"T", u"", u"-"}},
        // warning: cleared after more than 1000 ms
        {1, 0, {u"T", u"T", u"T", u"", u"-"}},
        // error from 0: off, on, off, on, then stays on
        {2, 0, {u"", u"T", u"", u"T", u"-", u"-"}},
        // error from 4: no blinking at all
        {2, 4, {u"-", u"-"}},
    };
    for (const Case& c : cases) {
        StatusLine s;
        const std::u16string text = s.Post(StatusWParam(159, c.severity), c.argument, 1000);
        ASSERT_EQ(text, u"No Device Found");
        uint32_t now = 1000;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            now += StatusLine::kTimerMs;
            const auto shown = s.Tick(now);
            const std::u16string want = c.shown[i];
            if (want == u"-") {
                EXPECT_FALSE(shown) << int(c.severity) << "/" << c.argument << " tick " << i;
            }
            else
                EXPECT_EQ(shown, want == u"T" ? text : want) << int(c.severity) << "/" << c.argument << " tick " << i;
        }
    }
}

TEST(StatusLine, SspTextColoursAndLanguage)
{
    StatusLine s;
    EXPECT_EQ(s.Post(StatusWParam(263, 2), 0x7FE100, 0), u"Failed to initialize SSP(E100)");
    EXPECT_EQ(s.Post(StatusWParam(0, 0), 0, 0), u"");
    s.Post(StatusWParam(210, 0), 4, 0);
    {
        LanguageScope zh(LangChinese);
        EXPECT_EQ(s.Text(), u"检测到新插入的设备");
    }
    EXPECT_EQ(StatusColour(0), 0x009600u);
    EXPECT_EQ(StatusColour(1), 0xFFC800u);
    EXPECT_EQ(StatusColour(2), 0xC80000u);
    EXPECT_FALSE(StatusColour(3));
}

// A job's end stays on the line when the frames' news comes in the same
// moment or after it (a removal mid-job, an updated frame's restart): the
// line says both, the job's end first, in the graver colour; older news of
// one frame does not stay beside a later end, "No Device Found" does.
TEST(StatusLine, AJobsEndStaysBesideTheFramesNews)
{
    struct Post {
        uint16_t id;
        uint8_t severity;
        int32_t argument;
    };
    struct Case {
        const char* what;
        uint16_t language;
        std::vector<Post> posts;
        const char16_t* shown;
        uint8_t severity;
        uint16_t stringId; // the job's end while one is on the line
    };
    // The main window's news; a page's own "No Device Found" is its job's end.
    const Post noDevice{159, SevFrameNews | SevError, 4}, plugged{210, SevFrameNews | SevSuccess, 4};
    const Case cases[] = {
        {"update cut by the removal, its failure last", LangEnglish, {noDevice, {230, SevError, 0}},
         u"Failed to update TPX file. No Device Found", SevError, 230},
        {"update cut by the removal, its failure first", LangEnglish, {{230, SevError, 0}, noDevice},
         u"Failed to update TPX file. No Device Found", SevError, 230},
        {"SSP failure, then the removal", LangEnglish, {{263, SevError, 0xE003}, noDevice},
         u"Failed to initialize SSP(E003). No Device Found", SevError, 263},
        {"busy import, then the removal", LangEnglish, {{232, SevError | SevFrameBusy, 0}, noDevice},
         u"Failed to import configuration. Another program is using the frame. Close that program and try again. "
         u"No Device Found",
         SevError, 232},
        {"an update done, its frame restarting", LangEnglish, {{231, SevSuccess, 4}, noDevice, plugged},
         u"TPX file is updated. Newly plugged-in device detected", SevSuccess, 231},
        {"the same in Chinese", LangChinese, {{231, SevSuccess, 4}, noDevice, plugged}, u"TPX文件已更新。检测到新插入的设备",
         SevSuccess, 231},
        {"a failure, then its frame back", LangKorean, {{230, SevError, 0}, plugged},
         u"TPX 파일을 업데이트하지 못했습니다. 새로 연결된 장치를 감지했습니다", SevError, 230},
        {"the factory reset after the removal", LangEnglish, {noDevice, {248, SevSuccess, 0}},
         u"Factory reset is done. No Device Found", SevError, 248},
        {"a new job's end drops a frame's older news", LangEnglish, {plugged, {230, SevError, 0}},
         u"Failed to update TPX file", SevError, 230},
        {"a new job's end replaces the last one", LangEnglish, {{230, SevError, 0}, noDevice, {232, SevError, 0}},
         u"Failed to import configuration. No Device Found", SevError, 232},
        {"a page's own No Device Found after an old failure", LangEnglish, {{230, SevError, 0}, noDevice, {159, SevError, 0}},
         u"No Device Found", SevError, 159},
        {"a new attempt clears both", LangEnglish, {{230, SevError, 0}, noDevice, {0, SevSuccess, 0}}, u"", SevSuccess, 0},
    };
    for (const Case& c : cases) {
        LanguageScope scope(c.language);
        StatusLine s;
        std::u16string shown;
        for (const Post& p : c.posts)
            shown = s.Post(StatusWParam(p.id, p.severity), p.argument, 1000);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(s.Text(), c.shown) << c.what;
        EXPECT_EQ(s.severity(), c.severity) << c.what;
        EXPECT_EQ(s.stringId(), c.stringId) << c.what;
    }
    // The user moves on (another page): the job's end goes, the frame's
    // state stays.
    StatusLine s;
    s.Post(StatusWParam(230, SevError), 0, 1000);
    s.Post(StatusWParam(159, SevFrameNews | SevError), 4, 1000);
    s.DropJobEnd();
    EXPECT_EQ(s.Text(), u"No Device Found");
    EXPECT_EQ(s.stringId(), 159);
    // A job done and its frame back expire together, as a success does.
    StatusLine done;
    done.Post(StatusWParam(231, SevSuccess), 4, 1000);
    done.Post(StatusWParam(210, SevFrameNews | SevSuccess), 4, 2000);
    EXPECT_EQ(done.Tick(4900), u"TPX file is updated. Newly plugged-in device detected");
    EXPECT_EQ(done.Tick(5100), u"");
    EXPECT_EQ(done.stringId(), 0);
}

// A frame listed again takes "No Device Found" off the line, as news or as
// the end of a job that found no frame: what else is on it stays alone, in
// its own colour.
TEST(StatusLine, AFrameListedDropsNoDeviceFound)
{
    const struct {
        const char* what;
        uint16_t job; // 0: none
        uint8_t jobSeverity;
        uint16_t news;
        const char16_t* shown;
        uint8_t severity;
    } cases[] = {
        {"an export after the removal", 235, SevSuccess, 159, u"Configuration is exported", SevSuccess},
        {"a failure after the removal", 230, SevError, 159, u"Failed to update TPX file", SevError},
        {"the news alone", 0, 0, 159, u"", SevSuccess},
        {"other news stays", 230, SevError, 266, nullptr, SevError},
        {"a job that found no frame", 159, SevError, 159, u"", SevSuccess},
        {"a job that found no frame, other news", 159, SevError, 266,
         u"Errors found, touch detectors have stopped working", SevError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusLine s;
        if (c.job)
            s.Post(StatusWParam(c.job, c.jobSeverity), 4, 1000);
        s.Post(StatusWParam(c.news, SevFrameNews | SevError), 4, 1000);
        const std::u16string before = s.Text();
        s.DropNoFrameNews();
        EXPECT_EQ(s.Text(), c.shown ? std::u16string(c.shown) : before);
        EXPECT_EQ(s.severity(), c.severity);
        EXPECT_EQ(s.newsId(), c.news == 159 ? 0 : c.news);
        EXPECT_EQ(s.stringId(), c.job == 159 ? s.newsId() : c.job);
        EXPECT_FALSE(s.saysNoFrame());
    }
}

// A "not confirmed" text is held whole by the line, its next step too.
TEST(StatusLine, HoldsALongTextWhole)
{
    for (const uint16_t language : {LangEnglish, LangChinese, LangKorean}) {
        LanguageScope scope(language);
        for (const uint32_t id : {kFineTuningStepMayHoldText, kFineTuningStepCancelledText, kCalibrationMayHoldText,
                                  uint32_t(1830), uint32_t(1831), kTpxMayHoldTtsWrittenText}) {
            StatusLine s;
            EXPECT_EQ(s.Post(StatusWParam(uint16_t(id), SevError), 0, 1000), GetLangString(id)) << id;
        }
    }
}

// A failure because another program kept the frame's command lock says so
// after the failure's own text, in each language, and still blinks as an
// error; the flag is no severity of its own.
TEST(StatusLine, BusyFrameFollowsTheFailuresText)
{
    struct Case {
        uint16_t language;
        uint16_t id;
        const char16_t* text;
    };
    const Case cases[] = {
        // Each sentence ends with its language's stop before the next.
        {LangEnglish, 232, u"Failed to import configuration. Another program is using the frame. Close that program and try again."},
        {LangEnglish, 234, u"Failed to export configuration. Another program is using the frame. Close that program and try again."},
        {LangEnglish, 213, u"Failed to initialize diagnosis report. Another program is using the frame. Close that program and try again."},
        {LangEnglish, 1608, u"Failed to load factory settings: the frame keeps its settings. Another program is using the frame. Close that program and try again."},
        {LangEnglish, kCalibrationNotStartedText, u"The calibration did not start. Another program is using the frame. Close that program and try again."},
        {LangChinese, 249, u"加载出厂设置失败。另一个程序正在使用触摸框，请关闭该程序后重试。"},
        {LangChinese, 230, u"更新TPX文件失败。另一个程序正在使用触摸框，请关闭该程序后重试。"},
        {LangChinese, kCalibrationNotStartedText, u"校准未开始。另一个程序正在使用触摸框，请关闭该程序后重试。"},
        {LangKorean, 232, u"구성을 가져오지 못했습니다. 다른 프로그램이 장치를 사용하고 있습니다. 그 프로그램을 닫고 다시 시도하십시오."},
        {LangKorean, kCalibrationNotStartedText, u"보정이 시작되지 않았습니다. 다른 프로그램이 장치를 사용하고 있습니다. 그 프로그램을 닫고 다시 시도하십시오."},
    };
    for (const Case& c : cases) {
        LanguageScope scope(c.language);
        StatusLine s;
        EXPECT_EQ(s.Post(StatusWParam(c.id, SevError | SevFrameBusy), 0, 1000), c.text) << c.id;
        EXPECT_EQ(s.severity(), SevError);
        EXPECT_EQ(s.Tick(1300), u"");
        EXPECT_EQ(s.Tick(1600), c.text);
        // The same failure without a busy frame is said alone.
        EXPECT_EQ(s.Post(StatusWParam(c.id, SevError), 0, 1000), GetLangString(c.id));
    }
    EXPECT_EQ(FailureSeverity(HidFrameBusy), SevError | SevFrameBusy);
    EXPECT_EQ(FailureSeverity(HidLockFailed), SevError);
    EXPECT_EQ(FailureSeverity(HidReadFailed), SevError);
}

namespace {

// UTF-8 of a text, for the failure messages.
std::string Utf16ToUtf8(std::u16string_view t)
{
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        uint32_t c = t[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

// Every "may hold" or "not confirmed" text says what to do next, in each
// language.
TEST(LangStrings, MayHoldTextsSayWhatToDoNext)
{
    const struct {
        uint32_t id;
        const char16_t* en;
        const char16_t* zh;
        const char16_t* ko;
    } rows[] = {
        {kFineTuningStepMayHoldText, u"Press again.", u"请再按一次。", u"다시 누르십시오."},
        {kFineTuningStepCancelledText, u"Press again, or replug the frame to drop it.", u"请再按一次，或重新插拔触摸框以放弃此步。",
         u"다시 누르거나 장치를 다시 연결하여 버리십시오."},
        {kWriteCancelledText, u"Write it again.", u"请重新写入。", u"다시 기록하십시오."},
        {kRecordMayHoldText, u"Write them again.", u"请重新写入。", u"다시 기록하십시오."},
        {kFineTuningMayHoldText, u"Reopen Brelvik and check the calibration.", u"请重新打开Brelvik并检查校准。",
         u"Brelvik을 다시 열어 보정을 확인하십시오."},
        {kCalibrationMayHoldText, u"Calibrate again.", u"请重新校准。", u"다시 보정하십시오."},
        {kSettingsPutBackMayHoldText, u"replug the frame to be sure.", u"请重新插拔触摸框以确保重新加载。", u"다시 연결하십시오."},
        {kViewFrameRemovedText, u"Plug it back in, or press Esc to close the view.", u"请重新插入，或按Esc关闭视图。",
         u"다시 연결하거나 Esc를 눌러 보기를 닫으십시오."},
    };
    for (const auto& r : rows) {
        for (const auto& [language, next] : {std::pair{LangEnglish, r.en}, {LangChinese, r.zh}, {LangKorean, r.ko}}) {
            const std::u16string text = GetLangString(r.id, language), end = next;
            EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
                << r.id << " " << language << ": " << Utf16ToUtf8(text);
        }
    }
}


// Two sentences on one line: the first gets the stop of its language when it
// has none, a space follows a Latin stop, nothing a Chinese one.
TEST(Sentences, JoinedWithTheStopOfTheirLanguage)
{
    struct Case {
        const char16_t* first;
        const char16_t* second;
        const char16_t* joined;
    };
    const Case cases[] = {
        {u"Failed to save diagnosis report", u"Another program is using the frame.",
         u"Failed to save diagnosis report. Another program is using the frame."},
        {u"The calibration did not start.", u"Try again.", u"The calibration did not start. Try again."},
        {u"Reset to factory settings?", u"Continue?", u"Reset to factory settings? Continue?"},
        {u"Failed to save (Permission denied)", u"Next.", u"Failed to save (Permission denied). Next."},
        {u"Failed to import configuration: the frame keeps its settings \r\n", u"Next.",
         u"Failed to import configuration: the frame keeps its settings. Next."},
        {u"保存诊断报告文件失败", u"另一个程序正在使用触摸框。", u"保存诊断报告文件失败。另一个程序正在使用触摸框。"},
        {u"校准未开始。", u"请重试。", u"校准未开始。请重试。"},
        {u"当前操作将清空所有校准存储", u"是否继续？", u"当前操作将清空所有校准存储。是否继续？"},
        {u"加载失败(权限不足)", u"请重试。", u"加载失败(权限不足)。请重试。"},
        {u"보정이 시작되지 않았습니다", u"다시 시도하십시오.", u"보정이 시작되지 않았습니다. 다시 시도하십시오."},
        {u"", u"Alone.", u"Alone."},
        {u"Alone", u"", u"Alone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::JoinSentences(c.first, c.second), c.joined) << Utf16ToUtf8(c.joined);
}

namespace {

// The format marks of a text ("%1", "%s", "%d", "%04X"), in order.
std::vector<std::u16string> Marks(const std::u16string& t)
{
    std::vector<std::u16string> out;
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == u'%') {
            size_t j = i + 1;
            while (j < t.size() && ((t[j] >= u'0' && t[j] <= u'9')))
                ++j;
            if (j < t.size() && (t[j] == u's' || t[j] == u'd' || t[j] == u'X'))
                ++j;
            out.push_back(t.substr(i, j - i));
            i = j - 1;
        }
    std::sort(out.begin(), out.end());
    return out;
}

bool HasHan(const std::u16string& t)
{
    return std::any_of(t.begin(), t.end(), [](char16_t c) { return c >= 0x3400 && c <= 0x9FFF; });
}
bool HasHangul(const std::u16string& t)
{
    return std::any_of(t.begin(), t.end(), [](char16_t c) { return c >= 0xAC00 && c <= 0xD7A3; });
}

} // namespace

// One table per language: every text the program shows has its own words in
// each of the three languages (none falls back to English in the Korean
// window), with the same format marks as the English one, and no language's
// text carries another's script.
TEST(LangStrings, EveryLanguageSaysEveryTextInItsOwnWords)
{
    const std::vector<uint32_t> ids = LangStringIds();
    ASSERT_GT(ids.size(), 190u);
    for (uint16_t language : {LangEnglish, LangChinese, LangKorean})
        for (uint32_t id : ids) {
            SCOPED_TRACE(testing::Message() << "language " << std::hex << language << std::dec << ", text " << id);
            const std::u16string en = GetLangString(id, LangEnglish), text = GetLangString(id, language);
            EXPECT_TRUE(HasOwnLangText(id, language));
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(Marks(text), Marks(en)) << Utf16ToUtf8(text);
            if (language != LangChinese) {
                EXPECT_FALSE(HasHan(text)) << Utf16ToUtf8(text);
            }
            if (language != LangKorean) {
                EXPECT_FALSE(HasHangul(text)) << Utf16ToUtf8(text);
            }
            // A text that is words in English is words of this language
            // (names such as "Brelvik", "TPX" or "..." stay as they are).
            if (language == LangKorean && en.find(u' ') != std::u16string::npos && id != kListSeparatorText) {
                EXPECT_TRUE(HasHangul(text)) << Utf16ToUtf8(text);
            }
            // A status text fits the status line's buffer.
            if (en.size() < StatusLine::kTextCapacity) {
                EXPECT_LT(text.size(), StatusLine::kTextCapacity) << Utf16ToUtf8(text);
            }
        }
}

// The programs' window titles in each language: the program's name on the
// main window, the calibration window's purpose on it.
TEST(LangStrings, WindowTitles)
{
    struct Case {
        uint16_t language;
        const char16_t* main;
        const char16_t* calibration;
    };
    const Case cases[] = {{LangEnglish, u"Brelvik", u"Calibration"},
                          {LangChinese, u"Brelvik", u"校准"},
                          {LangKorean, u"Brelvik", u"보정"}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetLangString(311, c.language), c.main);
        EXPECT_EQ(GetLangString(205, c.language), c.calibration);
    }
}

TEST(TouchServices, StoppedAtStartAndStartedAtExit)
{
    int slept = 0;
    const SleepFn sleep = [&](int ms) { slept += ms; };

    RecordingServiceControl sc;
    sc.services["OrvathServiceV7"] = {};
    sc.services["SonderalV7"] = {};
    const auto stopped = StopTouchServices(sc, sleep);
    EXPECT_EQ(stopped, (std::vector<std::string>{"OrvathServiceV7", "SonderalV7"}));
    EXPECT_EQ(sc.calls, (std::vector<std::string>{"query OrvathServiceV7", "query OrvathServiceV7",
                                                  "stop OrvathServiceV7", "query OrvathServiceV7", "query SonderalV7",
                                                  "query SonderalV7", "stop SonderalV7", "query SonderalV7"}));
    sc.calls.clear();
    EXPECT_TRUE(RestartTouchServices(sc, stopped, sleep).empty());
    EXPECT_EQ(sc.calls, (std::vector<std::string>{"query OrvathServiceV7", "start OrvathServiceV7",
                                                  "query OrvathServiceV7", "query SonderalV7", "start SonderalV7",
                                                  "query SonderalV7"}));
    EXPECT_EQ(slept, 0);

    // Missing, not running, refusing, and one that never stops: none of
    // them is restarted at exit.
    RecordingServiceControl odd;
    odd.services["OrvathServiceV7"].state = ServiceState::Stopped;
    EXPECT_TRUE(StopTouchServices(odd, sleep).empty());
    odd.services["SonderalV7"].refuse = true;
    EXPECT_TRUE(StopTouchServices(odd, sleep).empty());
    odd.services["SonderalV7"] = {};
    odd.settleAfter = 1000;
    slept = 0;
    EXPECT_FALSE(StopTouchService(odd, "SonderalV7", sleep));
    EXPECT_GE(slept, 5000);
    EXPECT_LE(slept, 6000);
}

// At exit a service that does not run again is named, once; one another
// program started meanwhile runs, so it is not.
TEST(TouchServices, ThoseThatDoNotRunAgainAtExitAreNamed)
{
    const SleepFn sleep = [](int) {};
    struct Row {
        const char* name;
        std::function<void(RecordingServiceControl&)> meanwhile; // while the program runs
        std::vector<std::string> notStarted;
    };
    const std::vector<Row> rows = {
        {"both start", [](RecordingServiceControl&) {}, {}},
        {"one refuses", [](RecordingServiceControl& sc) { sc.services["SonderalV7"].refuse = true; }, {"SonderalV7"}},
        {"both stay pending", [](RecordingServiceControl& sc) { sc.settleAfter = 1000; },
         {"OrvathServiceV7", "SonderalV7"}},
        {"one was removed", [](RecordingServiceControl& sc) { sc.services.erase("OrvathServiceV7"); },
         {"OrvathServiceV7"}},
        {"one runs already",
         [](RecordingServiceControl& sc) { sc.services["OrvathServiceV7"].state = ServiceState::Running; }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingServiceControl sc;
        sc.services["OrvathServiceV7"] = {};
        sc.services["SonderalV7"] = {};
        const auto stopped = StopTouchServices(sc, sleep);
        ASSERT_EQ(stopped.size(), 2u);
        row.meanwhile(sc);
        EXPECT_EQ(RestartTouchServices(sc, stopped, sleep), row.notStarted);
    }
}

namespace {

StatusSnapshot snapshot(size_t statusBytes)
{
    StatusSnapshot s;
    s.serial = u"S5-left";
    s.order = u"ORD000000001";
    s.info.maxTouches = 10;
    s.info.manufactureDate = 20240101;
    s.info.usbVersion = 3;
    s.info.modelLetter = 'S';
    s.info.firmwareVersion = 70101;
    s.info.touchSystemVersion = 0x00243107; // shown as 4.3.1.7
    s.tcfDate = 20241130;
    s.tpxVersion = 0x01A2B3C4;
    for (size_t i = 0; i < statusBytes; ++i)
        s.status.push_back(uint8_t(i + 1));
    return s;
}

} // namespace

TEST(StatusReport, SixtyByteStatusGivesThreeLinesOfFiveWords)
{
    std::u16string text, code;
    BuildStatusText(snapshot(60), text, code);
    const std::u16string head = u"Product SN: S5-left\r\nMax Touch: 10\r\nManufacture Date: 20240101\r\n"
                                u"USB Firmware: 3\r\nFirmware Ver: 70101\r\nHardware Ver: S\r\nTCF Ver: 20241130\r\n"
                                u"TTS Ver: 4.3.1.7\r\nTPX Ver: 01.a2.b3.c4\r\nStatus Code:\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size()),
              u"04030201 08070605 0C0B0A09 100F0E0D 14131211\r\n"
              u"18171615 1C1B1A19 201F1E1D 24232221 28272625\r\n"
              u"2C2B2A29 302F2E2D 34333231 38373635 3C3B3A39");
    EXPECT_EQ(code.substr(0, 51), u"S5-left-ORD000000001-10-20240101-70101-2371847-6730");
    size_t parts = 0;
    for (size_t at = code.find(u"-2371847-") + 8; (at = code.find(u'-', at)) != std::u16string::npos; ++at)
        ++parts;
    EXPECT_EQ(parts, 15u);

    // Bytes when the size is not a multiple of 4; a frame's oversized block is cut at 60.
    BuildStatusText(snapshot(6), text, code);
    EXPECT_EQ(text.substr(head.size()), u"01020304 0506");
    EXPECT_EQ(code.find(u"-2371847-"), std::u16string::npos) << "no words in byte format";
    BuildStatusText(snapshot(22), text, code);
    EXPECT_EQ(text.substr(head.size()), u"01020304 05060708 090A0B0C 0D0E0F10 11121314\r\n1516");
    std::u16string sixty;
    BuildStatusText(snapshot(60), sixty, code);
    BuildStatusText(snapshot(200), text, code);
    EXPECT_EQ(text, sixty);
}

TEST(StatusReport, TpxVersionFileBytesAndCommandWords)
{
    std::vector<uint8_t> block(64, 0);
    bytes::PutU32(block.data() + 14, 32);
    bytes::PutU32(block.data() + 32, 0x12345678);
    EXPECT_NE(TpxVersion(block.data(), 64), 0u);
    EXPECT_EQ(TpxVersion(block.data(), 29), 0u); // shorter than 30
    bytes::PutU32(block.data() + 14, 64);
    EXPECT_EQ(TpxVersion(block.data(), 64), 0u); // offset at the end

    EXPECT_EQ(StatusFileBytes(u"A\u00e9\r\n"), (std::vector<uint8_t>{0xFF, 0xFE, 'A', 0, 0xE9, 0, '\r', 0, '\n', 0}));

    EXPECT_EQ(MatchCommandWord(u"ZOZ!"), StatusCommand::QrCode);
    EXPECT_EQ(MatchCommandWord(u"DmxQV!"), StatusCommand::Editor);
    EXPECT_EQ(MatchCommandWord(u"WobnerQA!"), StatusCommand::Editor);
    EXPECT_EQ(MatchCommandWord(u"zoz!"), StatusCommand::None);
    EXPECT_EQ(MatchCommandWord(u"ZOZ"), StatusCommand::None);
    EXPECT_EQ(MatchCommandWord(u"ZOZ!!"), StatusCommand::None);
}

TEST(StatusReport, QrCodeIsEightBitLevelM)
{
    EXPECT_FALSE(EncodeQr(u""));
    // 63 bytes need version 5 (37 modules) at level M; level L would fit version 4.
    const std::u16string text(63, u'a');
    const auto q = EncodeQr(text);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->width, 37);
    // The low byte of each character is encoded: U+0161 encodes as 'a'.
    const auto low = EncodeQr(std::u16string(63, u'\u0161'));
    ASSERT_TRUE(low);
    EXPECT_EQ(low->modules, q->modules);
    // Finder pattern in the top-left corner.
    EXPECT_TRUE(q->dark(0, 0) && q->dark(0, 6) && q->dark(6, 0) && !q->dark(1, 1) && q->dark(3, 3));
    int size = 8;
    for (int i = 0; i < 5; ++i)
        size = NextModuleSize(size);
    EXPECT_EQ(size, 8);
}

TEST(FactoryReset, ChoiceOfRecord)
{
    auto withCopy = [] {
        auto c = std::make_unique<DeviceConfig>();
        SetConfigDefaults('K', *c);
        c->SmoothQuality = 77;
        RefreshPackedCopy(*c);
        c->SmoothQuality = 12; // the live value differs from the stored one
        return c;
    };
    auto b = std::make_unique<DeviceConfig>();
    auto defaults = std::make_unique<DeviceConfig>();
    SetConfigDefaults('S', *defaults);
    SetCalibrationDefaults(*defaults);

    // A valid stored copy: its values come back, the copy stays.
    auto a = withCopy();
    const auto copy = a->PackedCopy;
    const uint16_t length = a->PackedCopyLength;
    ASSERT_GT(length, 0);
    EXPECT_EQ(ChooseFactoryRecord(true, *a, *b, 'S'), FactorySource::StoredCopy);
    EXPECT_EQ(a->SmoothQuality, 77);
    EXPECT_EQ(a->PackedCopy, copy);
    EXPECT_EQ(a->PackedCopyLength, length);

    // No copy: series defaults with calibration defaults, length still 0.
    a = withCopy();
    a->PackedCopyLength = 0;
    EXPECT_EQ(ChooseFactoryRecord(true, *a, *b, 'S'), FactorySource::Defaults);
    EXPECT_EQ(b->SmoothQuality, defaults->SmoothQuality);
    EXPECT_EQ(b->CalRects, defaults->CalRects);
    EXPECT_EQ(b->PackedCopyLength, 0);

    // A copy that does not unpack: defaults, keeping the copy.
    a = withCopy();
    a->PackedCopyLength = 3;
    EXPECT_EQ(ChooseFactoryRecord(true, *a, *b, 'S'), FactorySource::Defaults);
    EXPECT_EQ(b->PackedCopyLength, 3);
    EXPECT_EQ(b->PackedCopy, copy);

    // An unreadable record: defaults and no stored copy.
    a = withCopy();
    EXPECT_EQ(ChooseFactoryRecord(false, *a, *b, 'S'), FactorySource::Defaults);
    EXPECT_EQ(b->PackedCopyLength, 0);
    b->Date = defaults->Date;
    EXPECT_EQ(*b, *defaults);
}

TEST(Progress, PercentageAndCreep)
{
    EXPECT_EQ(ProgressPercentage(0, 0), 100);
    EXPECT_EQ(ProgressPercentage(5, 0), 100);
    EXPECT_EQ(ProgressPercentage(1, 3), 33);
    EXPECT_EQ(ProgressPercentage(3, 3), 100);
    EXPECT_EQ(ProgressPercentage(2000000, 3000000), 66); // no overflow
    // A poll of counters without a total (a wait before the transfer) keeps
    // the figure Begin set: the box says "please wait" over no full bar.
    EXPECT_EQ(PolledPercentage(0, 0, 0), 0);
    EXPECT_EQ(PolledPercentage(12, 5, 0), 12);
    EXPECT_EQ(PolledPercentage(0, 1, 3), 33);
    EXPECT_EQ(PolledPercentage(0, 3, 3), 100);

    // Nothing reported: the bar creeps to 15 and stays.
    std::atomic<int> creep{0};
    int p = 0;
    for (int i = 0; i < 30; ++i)
        p = NextProgressTick(p, 0, true, false, false, creep).position;
    EXPECT_EQ(p, 15);
    EXPECT_EQ(creep, 15);
    // Values up to the creep value keep the bar; above it the bar follows,
    // on a slower timer, and runs at most 9 points ahead.
    EXPECT_EQ(NextProgressTick(15, 10, true, false, false, creep).position, 15);
    const ProgressTick up = NextProgressTick(15, 40, true, false, false, creep);
    EXPECT_EQ(up.position, 40);
    EXPECT_TRUE(up.slowTimer);
    EXPECT_EQ(NextProgressTick(48, 40, true, false, false, creep).position, 49);
    EXPECT_EQ(NextProgressTick(49, 40, true, false, false, creep).position, 49);
    // A close request is honoured only between operations.
    EXPECT_FALSE(NextProgressTick(49, 40, true, false, true, creep).end);
    EXPECT_TRUE(NextProgressTick(49, 40, false, false, true, creep).end);
    EXPECT_FALSE(NextProgressTick(49, 40, false, false, false, creep).end);

    // A wait for a frame another program holds shows an empty bar, whatever
    // the figure (a full one read as a finished job); the creep stays. Once
    // the frame is free the bar follows the job again from 0.
    for (const int v : {0, 40, 100}) {
        SCOPED_TRACE(v);
        const ProgressTick wait = NextProgressTick(100, v, true, true, false, creep);
        EXPECT_TRUE(wait.busy);
        EXPECT_EQ(wait.position, 0);
        EXPECT_FALSE(wait.end);
        EXPECT_EQ(creep, 15);
        EXPECT_FALSE(NextProgressTick(15, v, true, false, false, creep).busy);
        // A job that has ended waits for nothing: its close is honoured.
        EXPECT_TRUE(NextProgressTick(100, v, false, true, true, creep).end);
        EXPECT_FALSE(NextProgressTick(100, v, false, true, true, creep).busy);
    }
    EXPECT_EQ(NextProgressTick(0, 30, true, false, false, creep).position, 30);
}

TEST(FirmwareFiles, Acceptance)
{
    std::vector<uint8_t> tts(1856);
    for (size_t i = 0; i < tts.size(); ++i)
        tts[i] = uint8_t(i * 7);
    bytes::PutU32(tts.data() + 463 * 4, (1u << 5) << 20); // K frames only
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc32Words(tts.data(), tts.size() / 4));
    const std::string lower = std::string("/f/") + crc + "v701.tts";
    std::string sevenDigits = lower;
    sevenDigits[3 + 7] = sevenDigits[3 + 7] == 'f' ? 'e' : 'f';
    std::vector<uint8_t> short1855(tts.begin(), tts.end() - 1);
    std::string crc1855 = std::string("/f/") + crc + "v701.tts";

    struct Case {
        std::string path;
        const std::vector<uint8_t>* data;
        int want;
    };
    const std::vector<uint8_t> empty;
    const Case cases[] = {
        {lower, &tts, 223},                       // lower-case hex is fine
        {sevenDigits, &tts, 222},                 // only 7 digits match
        {crc1855, &short1855, 221},               // 1,855 bytes
        {"/f/" + std::string(crc) + "v70.tts", &tts, 220}, // 11 characters
        {lower, &empty, 221},
    };
    for (const Case& c : cases) {
        uint32_t bits = 0;
        EXPECT_EQ(CheckTouchSystemFile(c.path, *c.data, &bits), c.want) << c.path;
        if (c.want == 223) {
            EXPECT_EQ(bits, 1u << 5);
        }
    }
    EXPECT_TRUE(TouchSystemApplies('K', 1u << 5));
    EXPECT_TRUE(TouchSystemApplies('k', 1u << 5));
    EXPECT_FALSE(TouchSystemApplies('k', 1u << 4));
    EXPECT_FALSE(TouchSystemApplies('S', 1u << 5));
    EXPECT_TRUE(TouchSystemApplies('Q', 0));

    // A block by its own header: marker 7, total length, three sections in
    // order, the first two empty, the third up to the total.
    auto block = [](size_t size, uint32_t total) {
        std::vector<uint8_t> b(size, 0);
        b[0] = 7;
        b[1] = 1;
        bytes::PutU32(&b[2], total);
        for (int i = 0; i < 3; ++i)
            bytes::PutU32(&b[6 + 8 * i], 30);
        bytes::PutU32(&b[26], total > 30 ? total - 30 : 0);
        return b;
    };
    const struct {
        std::vector<uint8_t> data;
        int want;
    } tpx[] = {
        {std::vector<uint8_t>(30), 224},
        {std::vector<uint8_t>(31), 224},   // length alone is no scan pattern
        {std::vector<uint8_t>(4096), 224}, // nor are zeros
        {block(31, 31), kTpxLayoutRefused},  // a sound header with nothing behind it
        {block(64, 64), kTpxLayoutRefused},
        {block(64, 63), 224},              // ends before the file does
        {block(64, 65), 224},              // claims more than the file holds
        {block(kMaxScanPatternFile + 1, uint32_t(kMaxScanPatternFile + 1)), 224},
    };
    for (const auto& c : tpx)
        EXPECT_EQ(CheckScanPatternFile(c.data), c.want) << c.data.size();
}

// A .tpx file goes into the frame's flash only when the engine host can load
// it: a frame's own pattern is taken, and the same pattern with everything
// after its first 64 bytes randomised (header and total length still sound)
// is refused with its reason, for every device type.
TEST(FirmwareFiles, ScanPatternMustLoadAsTheHostLoadsIt)
{
    std::mt19937 rng(20261215);
    for (uint8_t type = 1; type <= 9; ++type) {
        const std::vector<uint8_t> own = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(type)).Build().bytes;
        EXPECT_EQ(CheckScanPatternFile(own), kTpxAccepted) << "type " << int(type);
        for (int round = 0; round < 25; ++round) {
            std::vector<uint8_t> spoilt = own;
            for (size_t i = 64; i < spoilt.size(); ++i)
                spoilt[i] = uint8_t(rng());
            EXPECT_NE(CheckScanPatternFile(spoilt), kTpxAccepted) << "type " << int(type) << " round " << round;
        }
    }
    // Each reason is said whole in the status line.
    for (int id : {kTpxDamaged, kTpxLayoutRefused, kTpxNoEngine, kTpxEngineRefused})
        for (uint16_t language : {LangEnglish, LangChinese}) {
            const std::u16string text = GetLangString(uint32_t(id), language);
            EXPECT_NE(text, u"") << id;
            EXPECT_LT(text.size(), StatusLine::kTextCapacity) << id;
        }
}

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The device information of an emulated frame of `type` (touch limit 10).
std::vector<uint8_t> EmulatedInfo(uint8_t type)
{
    emulator::panel::PanelFrameConfig c;
    c.deviceType = type;
    return emulator::panel::PanelFrame(c).block(CmdInfo);
}

// Whole panels of large frames, 13 views per axis: types 1 and 7 at
// 384 x 216 nodes, type 8 at 320 x 180.
std::vector<beamsim::PatternSpec> LargePanels()
{
    std::vector<beamsim::PatternSpec> specs;
    for (const auto& [type, a, b] : {std::tuple<uint8_t, uint16_t, uint16_t>{1, 384, 216}, {7, 384, 216}, {8, 320, 180}}) {
        beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Panel(type);
        spec.a = a;
        spec.b = b;
        specs.push_back(spec);
    }
    return specs;
}

} // namespace

// Every pattern the emulated frames and the beam simulator make is taken,
// as the program runs it (computed work buffer, the frame's touch limit):
// the typical, panel and emulated-frame patterns of each type, and the large
// frames whose patterns outgrow the base work buffer.
TEST(FirmwareFiles, EveryPatternTheFramesMakeIsTaken)
{
    using beamsim::ScanPatternBuilder;
    struct Case {
        beamsim::PatternSpec spec;
        size_t beams; // 0: any
    };
    std::vector<Case> cases;
    for (uint8_t type = 1; type <= 9; ++type)
        for (const beamsim::PatternSpec& spec :
             {ScanPatternBuilder::Typical(type), ScanPatternBuilder::Panel(type), ScanPatternBuilder::EmulatedFrame(type)})
            cases.push_back({spec, 0});
    for (const beamsim::PatternSpec& spec : LargePanels())
        cases.push_back({spec, spec.deviceType == 8 ? 6416u : 7716u});
    for (const Case& c : cases) {
        const beamsim::BuiltPattern p = ScanPatternBuilder(c.spec).Build();
        SCOPED_TRACE(testing::Message() << "type " << int(c.spec.deviceType) << " " << c.spec.a << "x" << c.spec.b);
        ASSERT_FALSE(p.bytes.empty());
        if (c.beams) {
            EXPECT_EQ(p.beams.size(), c.beams);
        }
        EXPECT_EQ(CheckScanPatternFile(p.bytes), kTpxAccepted);
        const std::vector<uint8_t> info = EmulatedInfo(c.spec.deviceType);
        EXPECT_EQ(CheckScanPatternFile(p.bytes, info.data()), kTpxAccepted);
    }
}

// Bytes after the last section are no part of the pattern, even when the
// header's total length counts them: 1 byte, a word, and padding up to the
// largest file a frame takes, for every type.
TEST(FirmwareFiles, BytesAfterThePatternAreRefused)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        const std::vector<uint8_t> own =
            beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(type)).Build().bytes;
        ASSERT_EQ(CheckScanPatternFile(own), kTpxAccepted) << "type " << int(type);
        for (size_t extra : {size_t(1), size_t(4), kMaxScanPatternFile - own.size()}) {
            std::vector<uint8_t> padded = own;
            padded.resize(own.size() + extra, 0);
            bytes::PutU32(&padded[2], uint32_t(padded.size()));
            EXPECT_EQ(CheckScanPatternFile(padded), kTpxTrailingBytes) << "type " << int(type) << " +" << extra;
        }
    }
    for (uint16_t language : {LangEnglish, LangChinese}) {
        const std::u16string text = GetLangString(kTpxTrailingBytes, language);
        EXPECT_NE(text, u"");
        EXPECT_LT(text.size(), StatusLine::kTextCapacity);
    }
}

namespace {

// One emulated frame of a device type, opened as the program opens it.
struct UpdateRig {
    explicit UpdateRig(uint8_t type, std::optional<beamsim::PatternSpec> pattern = std::nullopt)
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        emulator::panel::PanelFrameConfig c;
        c.serial = "K" + std::to_string(type) + "-update";
        c.deviceType = type;
        c.pattern = pattern;
        frame = std::make_shared<emulator::panel::PanelFrame>(c);
        opened = test_support::PlugAndOpen(bus, frame, entry);
    }
    ~UpdateRig() { frame->unplug(); }

    // Runs a single update with the pattern; the status messages it posted.
    // With a touch system too when one is given (for every model letter).
    std::vector<std::tuple<uint16_t, uint8_t, int32_t>> Update(const std::vector<uint8_t>& pattern,
                                                               const std::vector<uint8_t>& touchSystem = {})
    {
        std::vector<std::tuple<uint16_t, uint8_t, int32_t>> posted;
        UpdateImages images;
        images.scanPattern = pattern;
        images.touchSystem = touchSystem;
        images.bits = bits;
        UpdateFrame(entry, images, batch, report,
                    [&](uint16_t id, uint8_t sev, int32_t arg) { posted.emplace_back(id, sev, arg); }, [](int) {},
                    confirm);
        return posted;
    }
    // What one update read of the frame's pattern: the highest chunk index asked.
    int64_t HighestPatternChunkRead(const std::vector<uint8_t>& pattern)
    {
        std::atomic<int64_t> highest{-1};
        frame->setObserver([&](uint8_t command, uint32_t argument) {
            if (command == CmdScanPattern && argument != 0xFFFFFFFFu)
                highest = std::max<int64_t>(highest, argument);
        });
        Update(pattern);
        frame->setObserver(nullptr);
        return highest;
    }

    bool batch = false;
    uint32_t bits = 0x3F;
    ImportReport report;
    ConfirmOtherType confirm;

    std::shared_ptr<emulator::panel::PanelFrame> frame;
    DeviceEntry entry;
    bool opened = false;
};

} // namespace

// A pattern of another device type never reaches the frame's flash: the
// update says which type the file is for and which the frame is (in both
// languages), writes nothing and restarts nothing. The frame's own type is
// written, for every type.
TEST(FirmwareUpdate, APatternOfAnotherTypeIsRefusedBeforeTheWrite)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        const uint8_t other = type == 1 ? 4 : uint8_t(type % 9 + 1);
        SCOPED_TRACE(testing::Message() << "frame type " << int(type) << ", file type " << int(other));
        const std::vector<uint8_t> foreign =
            beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(other)).Build().bytes;
        ASSERT_EQ(CheckScanPatternFile(foreign), kTpxAccepted); // a sound file on its own
        {
            UpdateRig rig(type);
            ASSERT_TRUE(rig.opened);
            const auto posted = rig.Update(foreign);
            EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
            EXPECT_EQ(rig.frame->restartCode(), -1);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(std::get<0>(posted[0]), kTpxWrongType);
            EXPECT_EQ(std::get<1>(posted[0]), SevError);
            for (uint16_t language : {LangEnglish, LangChinese}) {
                LanguageScope scope(language);
                StatusLine line;
                const std::u16string text = line.Post(StatusWParam(kTpxWrongType, SevError), std::get<2>(posted[0]), 0);
                const std::u16string fileType(1, char16_t(u'0' + other)), frameType(1, char16_t(u'0' + type));
                const size_t fileAt = text.find(fileType), frameAt = text.find(frameType, fileAt + 1);
                EXPECT_NE(fileAt, std::u16string::npos) << Narrow(text);
                EXPECT_NE(frameAt, std::u16string::npos) << Narrow(text);
                EXPECT_EQ(text.find(u'%'), std::u16string::npos);
            }
        }
        UpdateRig rig(type);
        ASSERT_TRUE(rig.opened);
        const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
        rig.Update(own);
        EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
    }
}

// With a touch system in the same update, a refused pattern still leaves the
// frame as it was: the touch system is not written either (no request of it
// reaches the frame) and nothing restarts. An accepted pattern takes both,
// for every type.
TEST(FirmwareUpdate, ARefusedPatternStopsTheTouchSystemWriteToo)
{
    const std::vector<uint8_t> touchSystem(kTouchSystemMinimum, 0x5A);
    for (uint8_t type = 1; type <= 9; ++type) {
        const uint8_t other = type == 1 ? 4 : uint8_t(type % 9 + 1);
        SCOPED_TRACE(testing::Message() << "frame type " << int(type) << ", file type " << int(other));
        const std::vector<uint8_t> foreign =
            beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(other)).Build().bytes;
        {
            UpdateRig rig(type);
            ASSERT_TRUE(rig.opened);
            std::atomic<int> touchSystemRequests{0};
            rig.frame->setObserver([&](uint8_t command, uint32_t) {
                if (command == CmdTouchSystem)
                    ++touchSystemRequests;
            });
            const auto posted = rig.Update(foreign, touchSystem);
            EXPECT_TRUE(rig.frame->written(CmdTouchSystem).empty());
            EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
            EXPECT_EQ(touchSystemRequests.load(), 0);
            EXPECT_EQ(rig.frame->restartCode(), -1);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(std::get<0>(posted[0]), kTpxWrongType);
            EXPECT_EQ(std::get<1>(posted[0]), SevError);
        }
        UpdateRig rig(type);
        ASSERT_TRUE(rig.opened);
        const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
        const auto posted = rig.Update(own, touchSystem);
        EXPECT_EQ(rig.frame->written(CmdTouchSystem), touchSystem);
        EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(std::get<0>(posted[0]), 229);
    }
}

// The bytes of a frame's pattern that name its type: the header and section
// 1 up to its type byte (13).
size_t TypeBytes(const std::vector<uint8_t>& pattern) { return bytes::GetU32(&pattern[6]) + 14; }

// The frame's pattern is read only as far as its type byte, never the whole
// block, before each update (the write itself is the only long transfer).
TEST(FirmwareUpdate, OnlyTheTypeBytesOfTheFramesPatternAreRead)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << int(type));
        UpdateRig rig(type);
        ASSERT_TRUE(rig.opened);
        const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
        ASSERT_GT(own.size(), 4 * kMaxChunk);
        EXPECT_EQ(rig.HighestPatternChunkRead(own), int64_t((TypeBytes(own) - 1) / kMaxChunk));
        EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
    }
}

// A read of the frame's pattern that the frame ends early is a failed read,
// never "no pattern": when it ends before the type byte nothing is written
// and the status line says why; when it ends after, the type is known and
// compared (a file of another type is refused, the frame's own is written).
// Every type, with a file of another type and with the frame's own.
TEST(FirmwareUpdate, ACutReadOfTheFramesPatternIsAFailedRead)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        const uint8_t other = type == 1 ? 4 : uint8_t(type % 9 + 1);
        const std::vector<uint8_t> foreign =
            beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(other)).Build().bytes;
        const std::vector<uint8_t> own = UpdateRig(type).frame->block(CmdScanPattern);
        const size_t need = TypeBytes(own);
        for (const size_t cut : {size_t(0), size_t(29), need - 1, need, size_t(100), size_t(1000)})
            for (const bool ownFile : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << int(type) << ", cut after " << cut
                                                << (ownFile ? ", own file" : ", file of type ") << int(other));
                UpdateRig rig(type);
                ASSERT_TRUE(rig.opened);
                rig.confirm = [](uint8_t, uint8_t) { return OtherTypeAnswer::No; };
                // The cut is armed at the information read, so it is the
                // pattern's read that ends early.
                rig.frame->setObserver([&rig, cut](uint8_t command, uint32_t) {
                    if (command == CmdInfo)
                        rig.frame->endNextReadAfter(cut);
                });
                const auto posted = rig.Update(ownFile ? own : foreign);
                rig.frame->setObserver(nullptr);
                ASSERT_FALSE(posted.empty());
                if (cut < need) {
                    EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                    EXPECT_EQ(rig.frame->restartCode(), -1);
                    EXPECT_EQ(posted, (decltype(posted){{kTpxHeldPatternUnread, SevError, 0}}));
                } else if (ownFile) {
                    EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
                    EXPECT_EQ(std::get<0>(posted[0]), 231);
                } else {
                    // The single update asked; its "No" is said as the user's choice.
                    EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                    EXPECT_EQ(posted, (decltype(posted){{kUpdateDeclinedText, SevWarning, 0}}));
                }
            }
    }
    for (uint16_t language : {LangEnglish, LangChinese}) {
        const std::u16string text = GetLangString(kTpxHeldPatternUnread, language);
        EXPECT_NE(text, u"");
        EXPECT_LT(text.size(), StatusLine::kTextCapacity);
    }
}

// A frame that holds another type's pattern (an earlier wrong flash) can be
// given its own again: the frame names no type of its own, so a single
// update asks, naming both types, and writes on yes; no writes nothing and is
// said as the user's choice (a warning, not a failure); a batch update (which
// asks nobody) refuses; a frame that left meanwhile is said as removed and
// sent nothing more. Every type.
TEST(FirmwareUpdate, AFrameHoldingAnotherTypesPatternIsAskedInSingleMode)
{
    enum class Run { SingleYes, SingleNo, SingleRemoved, Batch };
    for (uint8_t type = 1; type <= 9; ++type)
        for (const Run run : {Run::SingleYes, Run::SingleNo, Run::SingleRemoved, Run::Batch}) {
            const uint8_t held = type == 1 ? 4 : uint8_t(type % 9 + 1);
            SCOPED_TRACE(testing::Message() << "frame type " << int(type) << ", holding type " << int(held) << ", run "
                                            << int(run));
            UpdateRig rig(type);
            ASSERT_TRUE(rig.opened);
            const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
            const std::vector<uint8_t> wrong =
                beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(held)).Build().bytes;
            rig.frame->setBlock(CmdScanPattern, wrong);
            std::vector<std::pair<int, int>> asked;
            rig.batch = run == Run::Batch;
            rig.confirm = [&](uint8_t fileType, uint8_t heldType) {
                asked.emplace_back(fileType, heldType);
                return run == Run::SingleYes       ? OtherTypeAnswer::Yes
                       : run == Run::SingleRemoved ? OtherTypeAnswer::FrameRemoved
                                                   : OtherTypeAnswer::No;
            };
            const auto posted = rig.Update(own);
            EXPECT_EQ(asked, (run == Run::Batch ? std::vector<std::pair<int, int>>{}
                                                : std::vector<std::pair<int, int>>{{type, held}}));
            ASSERT_FALSE(posted.empty());
            if (run == Run::SingleYes) {
                EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
                EXPECT_EQ(std::get<0>(posted[0]), 231);
                EXPECT_EQ(rig.frame->restartCode(), 6);
            } else if (run == Run::SingleRemoved) {
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(rig.frame->workMode(), -1);
                EXPECT_EQ(posted, (decltype(posted){{kTpxFrameRemoved, SevError, 0}}));
            } else if (run == Run::SingleNo) {
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(posted, (decltype(posted){{kUpdateDeclinedText, SevWarning, 0}}));
            } else {
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(posted, (decltype(posted){{kTpxWrongType, SevError, WrongTypeArgument(type, held)}}));
            }
        }
    // The question names both types, in both languages.
    for (uint16_t language : {LangEnglish, LangChinese}) {
        const std::u16string text = GetLangString(kOtherTypeQuestionText, language);
        EXPECT_NE(text.find(u"%1"), std::u16string::npos) << language;
        EXPECT_NE(text.find(u"%2"), std::u16string::npos) << language;
    }
}

// The other-type question has no time limit, so the update lets the frame's
// command lock go while it is open: another program gets the frame meanwhile.
// After a yes the frame's type is read again: a frame given a third type
// meanwhile is asked about again, and one the other program still keeps is
// said busy; neither is written. The question comes before the update's
// work mode 0, so a frame not written keeps its own mode. Every type.
TEST(FirmwareUpdate, TheFrameIsFreeWhileTheOtherTypeQuestionIsOpen)
{
    CHidDevice::SetLockWait(100);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    enum class Meanwhile { Nothing, ThirdType, StillHeld };
    for (uint8_t type = 1; type <= 9; ++type)
        for (const Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::ThirdType, Meanwhile::StillHeld}) {
            const uint8_t held = type == 1 ? 4 : uint8_t(type % 9 + 1);
            const uint8_t third = uint8_t(held % 9 + 1) == type ? uint8_t(type % 9 + 1) : uint8_t(held % 9 + 1);
            SCOPED_TRACE(testing::Message() << "frame type " << int(type) << ", holding type " << int(held)
                                            << ", meanwhile " << int(meanwhile));
            UpdateRig rig(type);
            ASSERT_TRUE(rig.opened);
            const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
            rig.frame->setBlock(CmdScanPattern,
                                beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(held)).Build().bytes);
            CHidDevice other(platform::hid::EmulatedBus::instance());
            ASSERT_EQ(other.Open(rig.entry.path), HidOk);
            std::optional<CHidDevice::FrameLock> otherHold;
            std::vector<int> othersLock;
            std::vector<std::pair<int, int>> asked;
            std::vector<int> modeAsked;
            rig.confirm = [&](uint8_t fileType, uint8_t heldType) {
                asked.emplace_back(fileType, heldType);
                modeAsked.push_back(rig.frame->workMode());
                if (asked.size() > 1)
                    return OtherTypeAnswer::No;
                otherHold.emplace(other);
                othersLock.push_back(otherHold->result());
                if (meanwhile == Meanwhile::ThirdType)
                    rig.frame->setBlock(
                        CmdScanPattern,
                        beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(third)).Build().bytes);
                if (meanwhile != Meanwhile::StillHeld)
                    otherHold.reset();
                return OtherTypeAnswer::Yes;
            };
            const auto posted = rig.Update(own);
            otherHold.reset();
            EXPECT_EQ(othersLock, std::vector<int>{HidOk});
            EXPECT_EQ(modeAsked, std::vector<int>(asked.size(), -1));
            if (meanwhile != Meanwhile::Nothing) {
                EXPECT_EQ(rig.frame->workMode(), -1);
            }
            using Asked = std::vector<std::pair<int, int>>;
            switch (meanwhile) {
            case Meanwhile::Nothing:
                EXPECT_EQ(asked, (Asked{{type, held}}));
                EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
                EXPECT_EQ(rig.frame->restartCode(), 6);
                break;
            case Meanwhile::ThirdType:
                EXPECT_EQ(asked, (Asked{{type, held}, {type, third}}));
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(posted, (decltype(posted){{kUpdateDeclinedText, SevWarning, 0}}));
                break;
            case Meanwhile::StillHeld:
                EXPECT_EQ(asked, (Asked{{type, held}}));
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(rig.frame->restartCode(), -1);
                EXPECT_EQ(posted, (decltype(posted){{230, FailureSeverity(HidFrameBusy), 0}}));
                break;
            }
        }
}

// A frame whose pattern reads whole but is no pattern has no type to
// compare and is mended by the update: its own pattern is written, every
// type. So is a board never given one (an empty block) or given a few bytes,
// whatever they begin with; blank or cleared flash, also shorter than a
// header; a block shorter than a header that says so; a sound header whose
// description holds no type, 8 KiB in. Of what it holds no more is read
// than the header and, after a sound one, the bytes up to its type byte.
TEST(FirmwareUpdate, AFrameWithoutASoundPatternIsGivenOne)
{
    std::vector<uint8_t> tiny(10, 0);
    bytes::PutU32(&tiny[2], uint32_t(tiny.size()));
    std::vector<uint8_t> far(0x2100, 0);
    far[0] = 7;
    far[1] = 1;
    const uint32_t layout[7] = {0x2100, 0x2000, 85, 0x2055, 0x20, 0x2075, 0x2100 - 0x2075};
    for (size_t i = 0; i < 7; ++i)
        bytes::PutU32(&far[2 + 4 * i], layout[i]);
    struct Held {
        std::vector<uint8_t> block;
        size_t read; // the most bytes the type read may take
    };
    const Held held[] = {{{}, 0},
                         {{7}, 30},
                         {{7, 1, 0x40, 0, 0}, 30},
                         {std::vector<uint8_t>(29, 0xFF), 30},
                         {std::vector<uint8_t>(4096, 0xFF), 30},
                         {std::vector<uint8_t>(4096, 0), 30},
                         {tiny, 30},
                         {far, 0x2000 + 14}};
    for (uint8_t type = 1; type <= 9; ++type)
        for (const Held& h : held) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", held " << h.block.size() << " bytes");
            UpdateRig rig(type);
            ASSERT_TRUE(rig.opened);
            const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
            rig.frame->setBlock(CmdScanPattern, h.block);
            // A block that ends inside a chunk asked is learnt from the next request.
            EXPECT_LE(rig.HighestPatternChunkRead(own), int64_t((h.read + kMaxChunk - 1) / kMaxChunk));
            EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
        }
}

namespace {

// The same pattern with `gap` more bytes between its header and its first
// section (the offsets and total moved on): a block the host loads alike.
std::vector<uint8_t> WithGapBeforeDescription(const std::vector<uint8_t>& pattern, size_t gap)
{
    std::vector<uint8_t> moved(pattern.begin(), pattern.begin() + 30);
    moved.resize(30 + gap, 0);
    moved.insert(moved.end(), pattern.begin() + 30, pattern.end());
    bytes::PutU32(&moved[2], uint32_t(moved.size()));
    for (const size_t at : {6u, 14u, 22u})
        bytes::PutU32(&moved[at], bytes::GetU32(&moved[at]) + uint32_t(gap));
    return moved;
}

} // namespace

// What the file check takes is a pattern to the type reader too: a frame
// given a sound file whose description lies past 4 KiB keeps its type, so a
// file of another type is refused in batch and asked about in single mode,
// never written unasked. Every type.
TEST(FirmwareUpdate, APatternTheFileCheckTakesKeepsItsTypeInTheFrame)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        const uint8_t other = type == 4 ? 1 : 4;
        const std::vector<uint8_t> foreign =
            beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(other)).Build().bytes;
        const std::vector<uint8_t> own = UpdateRig(type).frame->block(CmdScanPattern);
        for (const size_t gap : {size_t(4096), size_t(12000)}) {
            const std::vector<uint8_t> moved = WithGapBeforeDescription(own, gap);
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", description at " << 30 + gap);
            ASSERT_EQ(CheckScanPatternFile(moved), kTpxAccepted);
            for (const bool batch : {true, false}) {
                UpdateRig rig(type);
                ASSERT_TRUE(rig.opened);
                rig.frame->setBlock(CmdScanPattern, moved);
                uint8_t held = 0;
                EXPECT_EQ(ReadHeldPatternType(*rig.entry.device, held), HidOk);
                EXPECT_EQ(held, type);
                std::vector<std::pair<int, int>> asked;
                rig.batch = batch;
                rig.confirm = [&](uint8_t fileType, uint8_t heldType) {
                    asked.emplace_back(fileType, heldType);
                    return OtherTypeAnswer::No;
                };
                const auto posted = rig.Update(foreign);
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(asked, (batch ? std::vector<std::pair<int, int>>{}
                                        : std::vector<std::pair<int, int>>{{other, type}}));
                using Posted = decltype(posted);
                EXPECT_EQ(posted, (batch ? Posted{{kTpxWrongType, SevError, WrongTypeArgument(other, type)}}
                                         : Posted{{kUpdateDeclinedText, SevWarning, 0}}));
            }
        }
    }
}

// A large frame takes its own large pattern, loaded as the Advanced page
// loads it and written by an update: both checks run with the computed work
// buffer (the update's with the frame's touch limit), as the frame is run.
TEST(FirmwareUpdate, LargeFramesTakeTheirOwnPatterns)
{
    for (const beamsim::PatternSpec& spec : LargePanels()) {
        SCOPED_TRACE(testing::Message() << "type " << int(spec.deviceType));
        UpdateRig rig(spec.deviceType, spec);
        ASSERT_TRUE(rig.opened);
        const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
        ASSERT_EQ(CheckScanPatternFile(own), kTpxAccepted);
        const auto posted = rig.Update(own);
        EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(std::get<0>(posted[0]), 231);
    }
}

// An update that fails after work mode 0 gives the frame its touch mode back
// (255), a batch too (only a batch's written frame stays in mode 0). A frame
// gone at the failing step is sent no put-back: the update's own failure is
// its last word (the window says the removal), no "touch output off".
TEST(FirmwareUpdate, AFailedSingleUpdatePutsTheWorkModeBack)
{
    enum class Run { Single, Batch, SingleGone };
    for (const Run run : {Run::Single, Run::Batch, Run::SingleGone}) {
        SCOPED_TRACE(int(run));
        UpdateRig rig(5);
        ASSERT_TRUE(rig.opened);
        rig.batch = run == Run::Batch;
        rig.frame->setSspResults({0, 5});
        if (run == Run::SingleGone)
            rig.frame->setObserver([&rig](uint8_t command, uint32_t argument) {
                if (command == CmdSspItem && argument == 0x80)
                    rig.frame->injectFault(emulator::panel::Fault::Unplug);
            });
        const auto posted = rig.Update(rig.frame->block(CmdScanPattern));
        rig.frame->setObserver(nullptr);
        EXPECT_EQ(rig.frame->restartCode(), -1);
        ASSERT_FALSE(posted.empty());
        const bool restored = run != Run::SingleGone;
        EXPECT_EQ(rig.frame->workMode(), restored ? 15 : 8);
        EXPECT_EQ(std::get<0>(posted.back()), 263);
        EXPECT_TRUE(std::none_of(posted.begin(), posted.end(),
                                 [](const auto& p) { return std::get<0>(p) == kTouchOutputOffText; }));
    }
}

// A frame's pattern block larger than a frame takes (one byte over 2 MiB) is
// an unreadable block, never "no pattern": a single update asks (naming no
// held type) and writes on yes, a no writes nothing and is said as the
// user's choice; a batch refuses. A block of exactly 2 MiB is read as ever.
TEST(FirmwareUpdate, APatternBlockOverTwoMiBIsUnreadable)
{
    enum class Run { SingleYes, SingleNo, Batch };
    for (const size_t size : {kMaxScanPatternFile, kMaxScanPatternFile + 1})
        for (const Run run : {Run::SingleYes, Run::SingleNo, Run::Batch}) {
            SCOPED_TRACE(testing::Message() << size << " bytes held, run " << int(run));
            UpdateRig rig(5);
            ASSERT_TRUE(rig.opened);
            const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
            std::vector<uint8_t> held = own;
            held.resize(size, 0);
            bytes::PutU32(&held[2], uint32_t(held.size()));
            rig.frame->setBlock(CmdScanPattern, held);
            rig.batch = run == Run::Batch;
            std::vector<std::pair<int, int>> asked;
            rig.confirm = [&](uint8_t fileType, uint8_t heldType) {
                asked.emplace_back(fileType, heldType);
                return run == Run::SingleYes ? OtherTypeAnswer::Yes : OtherTypeAnswer::No;
            };
            const auto posted = rig.Update(own);
            ASSERT_FALSE(posted.empty());
            using Asked = std::vector<std::pair<int, int>>;
            using Posted = decltype(posted);
            if (size == kMaxScanPatternFile || run == Run::SingleYes) {
                EXPECT_EQ(asked, (size == kMaxScanPatternFile ? Asked{} : Asked{{5, 0}}));
                EXPECT_EQ(rig.frame->written(CmdScanPattern), own);
                EXPECT_EQ(std::get<0>(posted[0]), 231);
            } else if (run == Run::SingleNo) {
                EXPECT_EQ(asked, (Asked{{5, 0}}));
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(posted, (Posted{{kUpdateDeclinedText, SevWarning, 0}}));
            } else {
                EXPECT_EQ(asked, Asked{});
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(posted, (Posted{{kTpxHeldPatternUnread, SevError, 0}}));
            }
        }
    for (uint16_t language : {LangEnglish, LangChinese}) {
        const std::u16string text = GetLangString(kUnreadablePatternQuestionText, language);
        EXPECT_NE(text.find(u"%1"), std::u16string::npos) << language;
        EXPECT_EQ(text.find(u"%2"), std::u16string::npos) << language;
    }
}

// The Status page's TPX line says what the frame holds: its pattern's
// version, zeros for a frame that holds none, and in both languages that a
// block larger than a frame takes or a read that failed or was cut cannot
// be read (never the zeros of "no pattern"), and that a frame another
// program took after the identity read is busy (the read holds no lock).
TEST(StatusReport, TheTpxLineSaysAnUnreadablePatternAsSuch)
{
    CHidDevice::SetLockWait(100);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    enum class Held { Own, None, TooLarge, SizeTimedOut, BytesCut, TakenAfterInfo };
    for (const uint16_t language : {LangEnglish, LangChinese})
        for (const Held held : {Held::Own, Held::None, Held::TooLarge, Held::SizeTimedOut, Held::BytesCut,
                                Held::TakenAfterInfo}) {
            SCOPED_TRACE(testing::Message() << "language " << language << ", held " << int(held));
            LanguageScope scope(language);
            UpdateRig rig(5);
            ASSERT_TRUE(rig.opened);
            std::vector<uint8_t> block = rig.frame->block(CmdScanPattern);
            const uint32_t own = TpxVersion(block.data(), uint32_t(block.size()));
            ASSERT_NE(own, 0u);
            if (held == Held::None) {
                block.clear();
            } else if (held == Held::TooLarge) {
                block.resize(kMaxScanPatternFile + 1, 0);
                bytes::PutU32(&block[2], uint32_t(block.size()));
            }
            rig.frame->setBlock(CmdScanPattern, block);
            // The size request, then a chunk of the pattern's bytes.
            if (held == Held::SizeTimedOut)
                rig.frame->faultAt(CmdScanPattern, 1, emulator::panel::Fault::Silence);
            if (held == Held::BytesCut)
                rig.frame->faultAt(CmdScanPattern, 4, emulator::panel::Fault::CutRead);
            std::optional<panel_test::FrameTakenAfter> other;
            if (held == Held::TakenAfterInfo) {
                other.emplace(rig.frame, rig.entry.path, CmdInfo);
                ASSERT_TRUE(other->opened());
            }
            StatusSnapshot s;
            ASSERT_TRUE(ReadStatusSnapshot(*rig.entry.device, s, [](int) {}));
            if (other) {
                EXPECT_EQ(other->took(), HidOk);
                other.reset();
            }
            std::u16string text, code;
            BuildStatusText(s, text, code);
            const std::u16string label = GetLangString(166) + u": ";
            const size_t at = text.find(label);
            ASSERT_NE(at, std::u16string::npos);
            const std::u16string shown = text.substr(at + label.size(), text.find(u"\r\n", at) - at - label.size());
            const std::u16string tooLarge = GetLangString(kPatternTooLargeText);
            const std::u16string notRead = GetLangString(kPatternNotReadText);
            ASSERT_FALSE(tooLarge.empty() || notRead.empty() || tooLarge == notRead);
            switch (held) {
            case Held::Own: EXPECT_EQ(s.tpxVersion, own); break;
            case Held::None: EXPECT_EQ(shown, u"00.00.00.00"); break;
            case Held::TooLarge: EXPECT_EQ(shown, tooLarge); break;
            case Held::SizeTimedOut:
            case Held::BytesCut: EXPECT_EQ(shown, notRead); break;
            case Held::TakenAfterInfo: EXPECT_EQ(shown, GetLangString(kFrameBusyText)); break;
            }
        }
}

// The progress box says the update has begun before the update waits for a
// frame another program keeps busy or asks its other-type question: never
// "Please insert a device..." (its text before any line) behind either.
TEST(FirmwareUpdate, TheBoxSaysTheUpdateBeforeItWaitsOrAsks)
{
    CHidDevice::SetLockWait(100);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    char node[] = "/tmp/brelvik-update-nodeXXXXXX";
    const int fd = mkstemp(node);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy frame" : "other-type question");
        UpdateRig rig(5);
        ASSERT_TRUE(rig.opened);
        rig.frame->setNodeFile(node);
        const std::vector<uint8_t> own = rig.frame->block(CmdScanPattern);
        rig.frame->setBlock(CmdScanPattern,
                            beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(4)).Build().bytes);
        std::vector<uint32_t> begun, shownAtQuestion;
        rig.report.begin = [&](uint32_t id) { begun.push_back(id); };
        rig.confirm = [&](uint8_t, uint8_t) {
            shownAtQuestion = begun;
            return OtherTypeAnswer::No;
        };
        std::optional<tf_test::LockHolder> other;
        if (busy)
            other.emplace(node);
        rig.Update(own);
        ASSERT_FALSE(begun.empty());
        EXPECT_EQ(begun.front(), kUpdateReadingText);
        if (!busy) {
            EXPECT_EQ(shownAtQuestion, std::vector<uint32_t>{kUpdateReadingText});
        }
    }
    unlink(node);
    for (uint16_t language : {LangEnglish, LangChinese})
        EXPECT_NE(GetLangString(kUpdateReadingText, language), u"");
}

// A single update's progress box closes after its frame: its last line asks
// for no next device; a batch's does. Success and failure, both languages.
TEST(FirmwareUpdate, OnlyABatchAsksForTheNextDevice)
{
    const std::vector<uint8_t> touchSystem(kTouchSystemMinimum, 0x5A);
    const std::vector<uint8_t> foreign =
        beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(1)).Build().bytes;
    enum class Outcome { Written, TouchSystemNotForModel, PatternRefused };
    for (const bool batch : {false, true})
        for (const Outcome outcome : {Outcome::Written, Outcome::TouchSystemNotForModel, Outcome::PatternRefused}) {
            SCOPED_TRACE(testing::Message() << (batch ? "batch" : "single") << ", outcome " << int(outcome));
            UpdateRig rig(5);
            ASSERT_TRUE(rig.opened);
            rig.batch = batch;
            rig.bits = outcome == Outcome::TouchSystemNotForModel ? 0 : 0x3F;
            std::vector<uint32_t> lines;
            rig.report.done = rig.report.failed = [&](uint32_t id) { lines.push_back(id); };
            rig.Update(outcome == Outcome::PatternRefused ? foreign : rig.frame->block(CmdScanPattern), touchSystem);
            ASSERT_FALSE(lines.empty());
            for (const uint32_t id : lines)
                for (const auto& [language, next] :
                     {std::pair<uint16_t, std::u16string>{LangEnglish, u"next device"}, {LangChinese, u"下一台设备"}}) {
                    const std::u16string text = GetLangString(id, language);
                    EXPECT_NE(text, u"") << id;
                    EXPECT_EQ(text.find(next) != std::u16string::npos, batch) << Narrow(text);
                }
        }
}

// An import or update begins its box with no figure of the frame's last
// command (an identity read leaves its counters full): the poll before the
// job's first transfer, a wait for a busy frame included, reads 0.
// The numbers an import stored cut, in each language: a line each with the
// field, the value, the range and what was stored; past the tenth only
// their count, so the box stays on the screen.
TEST(ConfigImport, TheNoteOfCutNumbersNamesEachInEveryLanguage)
{
    const auto lines = [](const CutNumbers& cuts) {
        std::vector<std::u16string> out(1);
        for (const char16_t c : CutNumbersNote(cuts))
            if (c == u'\n')
                out.emplace_back();
            else
                out.back().push_back(c);
        return out;
    };
    const auto has = [](const std::u16string& line, const std::string& part) {
        return line.find(std::u16string(part.begin(), part.end())) != std::u16string::npos;
    };
    EXPECT_TRUE(CutNumbersNote({}).empty());
    CutNumbers cuts;
    for (int i = 0; i < 12; ++i)
        cuts.push_back({"StretchLeft", 300 + i, -128, 127, 44 + i});
    for (const uint16_t language : {LangEnglish, LangChinese, LangKorean}) {
        SCOPED_TRACE(language);
        const LanguageScope scope(language);
        for (const size_t n : {size_t(1), size_t(10), size_t(12)}) {
            SCOPED_TRACE(n);
            const std::vector<std::u16string> said = lines(CutNumbers(cuts.begin(), cuts.begin() + n));
            const size_t listed = std::min<size_t>(n, kCutNumbersShown);
            ASSERT_EQ(said.size(), listed + 1 + (n > listed ? 1 : 0));
            EXPECT_EQ(said[0], GetLangString(kImportCutNumbersText));
            for (size_t i = 1; i <= listed; ++i)
                for (const std::string& part : {std::string("StretchLeft"), std::to_string(299 + i),
                                                std::string("-128"), std::string("127"), std::to_string(43 + i)})
                    EXPECT_TRUE(has(said[i], part)) << i << " lacks " << part;
            if (n > listed) {
                EXPECT_TRUE(has(said.back(), std::to_string(n - listed)));
            }
            for (const std::u16string& line : said)
                EXPECT_EQ(line.find(u'%'), std::u16string::npos);
        }
    }
    const LanguageScope english(LangEnglish);
    EXPECT_EQ(lines({cuts[0]}).at(1), u"StretchLeft 300 is outside -128..127: stored as 44");
}

TEST(ConfigImport, AJobBeginsWithoutTheLastCommandsFigure)
{
    struct Row {
        const char* name;
        std::function<void(UpdateRig&)> run;
    };
    const std::vector<Row> rows = {
        {"import",
         [](UpdateRig& rig) {
             auto record = std::make_unique<DeviceConfig>();
             ASSERT_GT(UnpackConfig(rig.frame->block(CmdConfig).data(), rig.frame->block(CmdConfig).size(),
                                    record.get()),
                       0);
             EXPECT_EQ(ImportIntoFrame(rig.entry, *record, true, {}, rig.report, [](int) {}), 233);
         }},
        {"update", [](UpdateRig& rig) { rig.Update(rig.frame->block(CmdScanPattern)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateRig rig(5);
        ASSERT_TRUE(rig.opened);
        CHidDevice& device = *rig.entry.device;
        std::array<uint8_t, kDeviceInfoSize> info{};
        ASSERT_EQ(device.ReadInfo(info.data()), HidOk);
        ASSERT_EQ(PolledPercentage(0, device.progressDone, device.progressTotal), 100);
        std::vector<int> atBegin;
        rig.report.begin = [&](uint32_t) {
            atBegin.push_back(PolledPercentage(0, device.progressDone, device.progressTotal));
        };
        row.run(rig);
        ASSERT_FALSE(atBegin.empty());
        EXPECT_EQ(atBegin.front(), 0);
    }
}

// A single import's box says how its one frame ended; only a batch's asks
// for the next device. The held record written, and the same write refused.
TEST(ConfigImport, OnlyABatchAsksForTheNextDevice)
{
    for (const bool batch : {false, true})
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(testing::Message() << (batch ? "batch" : "single") << (refused ? ", refused" : ", written"));
            UpdateRig rig(5);
            ASSERT_TRUE(rig.opened);
            auto record = std::make_unique<DeviceConfig>();
            ASSERT_GT(UnpackConfig(rig.frame->block(CmdConfig).data(), rig.frame->block(CmdConfig).size(), record.get()), 0);
            // Every request of the record armed: only its write's end is refused.
            for (int n = 1; refused && n <= 64; ++n)
                rig.frame->faultAt(CmdConfig, n, emulator::panel::Fault::FailWrite);
            std::vector<uint32_t> lines;
            ImportReport report;
            report.batch = batch;
            report.done = report.failed = [&](uint32_t id) { lines.push_back(id); };
            const int status = ImportIntoFrame(rig.entry, *record, true, {}, report, [](int) {});
            EXPECT_EQ(status, refused ? kImportKeptText : 233);
            ASSERT_EQ(lines.size(), 1u);
            if (!batch) {
                EXPECT_EQ(lines[0], uint32_t(status)) << "the box says the import's own outcome";
            }
            for (const auto& [language, next] :
                 {std::pair<uint16_t, std::u16string>{LangEnglish, u"next device"}, {LangChinese, u"下一台设备"}}) {
                const std::u16string text = GetLangString(lines[0], language);
                EXPECT_NE(text, u"");
                EXPECT_EQ(text.find(next) != std::u16string::npos, batch) << Narrow(text);
            }
        }
}

// An identity read the frame ends early is said with its reason, as a cut
// read of the frame's pattern is, and ends the update: nothing is written,
// nothing restarted, also with a touch system alone (whose model letter is
// then not known). Single and batch.
TEST(FirmwareUpdate, ACutIdentityReadIsSaidAndWritesNothing)
{
    const std::vector<uint8_t> touchSystem(kTouchSystemMinimum, 0x5A);
    for (const bool batch : {false, true})
        for (const bool withTouchSystem : {false, true})
            for (const bool withPattern : {false, true}) {
                if (!withTouchSystem && !withPattern)
                    continue;
                SCOPED_TRACE(testing::Message() << (batch ? "batch" : "single") << ", tts " << withTouchSystem
                                                << ", tpx " << withPattern);
                UpdateRig rig(5);
                ASSERT_TRUE(rig.opened);
                rig.batch = batch;
                rig.frame->endNextReadAfter(20);
                const auto posted = rig.Update(withPattern ? rig.frame->block(CmdScanPattern) : std::vector<uint8_t>{},
                                               withTouchSystem ? touchSystem : std::vector<uint8_t>{});
                EXPECT_TRUE(rig.frame->written(CmdTouchSystem).empty());
                EXPECT_TRUE(rig.frame->written(CmdScanPattern).empty());
                EXPECT_EQ(rig.frame->restartCode(), -1);
                EXPECT_EQ(posted, (decltype(posted){
                                      {withTouchSystem ? kTtsIdentityUnread : kTpxIdentityUnread, SevError, 0}}));
            }
    for (const int id : {kTtsIdentityUnread, kTpxIdentityUnread, kTpxFrameRemoved})
        for (uint16_t language : {LangEnglish, LangChinese}) {
            const std::u16string text = GetLangString(uint32_t(id), language);
            EXPECT_NE(text, u"") << id;
            EXPECT_LT(text.size(), StatusLine::kTextCapacity) << id;
        }
}

// A failed save carries the system's errno: the status line says the whole
// reason after the text, however long (a refusal of another account's link
// too), in the interface's language (Chinese in Chinese, Korean in Korean,
// the system's words in English), and the errno is no blink count: the text
// still blinks as every error does.
TEST(StatusLine, SaveFailuresSayTheSystemsReason)
{
    for (int err : {ENOSPC, platform::kRefusedForeignLink, platform::kRefusedNotRegular})
        for (uint16_t id : {238, 241, 245})
            for (uint16_t language : {LangEnglish, LangChinese, LangKorean}) {
                SCOPED_TRACE(testing::Message() << "errno " << err << ", text " << id << ", language " << language);
                LanguageScope scope(language);
                const std::u16string english = Utf8ToU16(platform::SystemErrorText(err));
                const std::u16string reason =
                    language == LangKorean ? SystemReasonText(err)
                                           : Utf8ToU16(platform::SystemErrorText(
                                                 err, language == LangChinese ? platform::TextLanguage::Chinese
                                                                              : platform::TextLanguage::English));
                if (language != LangEnglish) {
                    EXPECT_NE(reason, english) << "the system's English words in another language";
                }
                StatusLine line;
                const std::u16string want = GetLangString(id) + u"(" + reason + u")";
                EXPECT_EQ(line.Post(StatusWParam(id, SevError), err, 0), want);
                std::vector<std::u16string> ticks;
                for (int t = 0; t < 4; ++t)
                    ticks.push_back(line.Tick(0).value_or(u"-"));
                EXPECT_EQ(ticks, (std::vector<std::u16string>{u"", want, u"", want}));
                EXPECT_EQ(line.Post(StatusWParam(id, SevError), 0, 0), GetLangString(id));
            }
}
