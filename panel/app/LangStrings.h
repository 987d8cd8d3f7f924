// The program's string tables (English, Simplified Chinese, Korean) and the
// loader the pages use, in AppState's language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace panel {

// Our own text: a start ends because the single-instance lock is held but no
// running copy answered; %1 is the holder's process id, %2 the lock file.
inline constexpr uint32_t kInstanceHeldText = 1533;
// Our own text: a start ends because the single-instance lock is held by a
// copy that cannot be reached (it has no socket), so nothing was handed
// over (status 8); %1 is the holder's process id, %2 the socket it lacks.
inline constexpr uint32_t kInstanceUnreachableText = 1885;
// Our own text: no single-instance lock could be made, so the start runs
// without looking for another copy; %1 is the lock file, %2 why.
inline constexpr uint32_t kInstanceUnguardedText = 1576;
// Our own text: a start ends because the lock's holder lost its lock file
// with its folder (a /tmp cleaner, or another account took the folder's
// name), so it has no socket anywhere (status 8); %1 is its process id.
inline constexpr uint32_t kInstanceLockRemovedText = 1895;
// Our own text: no private folder of the user's takes the lock file, so
// the start runs without looking for another copy; %1 is why.
inline constexpr uint32_t kInstanceNoFolderText = 1896;
// Our own texts: what Brelvik takes on its command line ("--help"), and an
// argument it does not take (%1), which ends the start with status 2.
inline constexpr uint32_t kHelpText = 1880;
inline constexpr uint32_t kUnknownArgumentText = 1881;
// Our own: touch services stopped at start that do not run again at exit;
// %1 lists them.
inline constexpr uint32_t kServicesNotStartedText = 1882;
// Our own: an update's or import's box while the job waits for a frame
// another program holds.
inline constexpr uint32_t kWaitingForBusyFrameText = 1883;
// Our own: the device list's name of a frame another program kept busy
// when it arrived (its identity unread).
inline constexpr uint32_t kBusyFrameNameText = 1886;
// Our own: the Sensors view's own frame was removed: only that frame is
// taken back, or the view is closed.
inline constexpr uint32_t kViewFrameRemovedText = 1887;
// Our own: no display answers, so the window cannot open (status 10).
inline constexpr uint32_t kNoDisplayText = 1884;
// Our own text: a chosen path the system cannot take; %1 the path, %2 why.
inline constexpr uint32_t kPathRefusedText = 1552;
// Our own: a chosen file that is not read at all; "%s" is the file.
inline constexpr uint16_t kFileNotRegularText = 1534, kFileTooLargeText = 1535, kFileUnreadableText = 1536;
// Our own: a Save As that wrote nothing; "%s" is the file, the system's
// reason follows (the diagnosis report, the configuration, the device status).
inline constexpr uint16_t kReportNotSavedText = 1750, kConfigNotSavedText = 1751, kStatusNotSavedText = 1752;
// The box shown while a device command takes longer than a second.
inline constexpr uint32_t kWaitForFrameText = 1500;
// Our own texts: the shortcut dialog's Save went well, and what comes next.
inline constexpr uint32_t kSavedCalibrateText = 1553;
inline constexpr uint32_t kSavedWriteText = 1554;
// A saved file or folder the desktop could not open; %1 is its path.
inline constexpr uint32_t kNotOpenedText = 1555;
// Our own: the Cancel button (OK is 290).
inline constexpr uint32_t kCancelText = 1700;
// Our own: another program kept the frame's command lock, nothing was sent.
inline constexpr uint32_t kFrameBusyText = 1558;
// Our own: the shortcut dialog's OK wrote the sides named before it, and the
// separator between names in such a list.
inline constexpr uint32_t kShortcutsWrittenText = 1559;
inline constexpr uint32_t kShortcutWrittenText = 1595; // one side
inline constexpr uint32_t kListSeparatorText = 1560;
// Our own: a frame's work mode could not be put back after a calibration or
// capture, so it may send no touches.
inline constexpr uint32_t kTouchOutputOffText = 1561;
// Our own: a calibration that did not start, as a frame refused its
// calibration mode; one whose result was not written (the frame keeps its
// old calibration); one whose frame stayed busy to the end (neither written
// nor the work mode restored).
inline constexpr uint32_t kCalibrationNotStartedText = 1571;
inline constexpr uint32_t kCalibrationNotWrittenText = 1572;
inline constexpr uint32_t kCalibrationLostText = 1573;
// Our own: a capture's end could not put the frame's settings back (its
// working memory keeps the capture's; a replug loads its own again).
inline constexpr uint32_t kSettingsNotRestoredText = 1574;
// Our own: fine tuning left in working memory, not saved when the page went.
inline constexpr uint32_t kFineTuningNotSavedText = 1575;
// Our own: a diagnosis capture ended by a frame that was not read (its
// frames so far are kept).
inline constexpr uint32_t kCaptureStoppedText = 1650;
// Our own: the Sensors Performance view or its drawing test could not
// switch the frame's mode, so the view stays as it was.
inline constexpr uint32_t kViewModeNotSwitchedText = 1651;
// Our own: a calibration written whose switch back to touch output failed.
inline constexpr uint32_t kCalibrationWrittenOutputOffText = 1652;
// Our own: fine tuning on a frame without a calibration, whose default
// calibration could not be written: nothing was moved.
inline constexpr uint32_t kFineTuningNotStartedText = 1653;
// Our own: the Sensors view's identity read failed (time-out, bad
// acknowledge, a cut read); an arrow whose wait the user cancelled (its step
// is not counted, the frame may hold it); the box of a close that lets a
// command in flight finish.
inline constexpr uint32_t kIdentityNotReadText = 1680, kFineTuningStepCancelledText = 1681,
                          kWaitForFrameAtCloseText = 1682;
// Our own: a write whose wait the user cancelled during its command (the
// frame may have taken part of it).
inline constexpr uint32_t kWriteCancelledText = 1683;

// Our own: a calibration end's or fine tuning save's write whose answer was
// lost and which no read back could check: the frame may hold it.
inline constexpr uint32_t kCalibrationMayHoldText = 1833, kFineTuningMayHoldText = 1834;
// Our own: a fine tuning step (an arrow, Reset) whose answer was lost: the
// frame's working memory cannot be read back, so the step is not counted.
// A capture's put-back of the frame's own record whose answer was lost: a
// read of the record cannot tell whether the frame reloaded it.
inline constexpr uint32_t kFineTuningStepMayHoldText = 1839, kSettingsPutBackMayHoldText = 1840;
// A touch-system or pattern write whose answer was lost and which no read
// could check (a touch system cannot be read back): the frame may hold it;
// the pattern's second form says the touch system before it went in.
inline constexpr uint32_t kTtsMayHoldText = 1835, kTpxMayHoldText = 1836, kTpxMayHoldTtsWrittenText = 1837;
// Our own: a pattern write that failed, whose read back found the pattern the
// frame had before; the second form says the touch system before it went in.
inline constexpr uint32_t kTpxHeldBeforeText = 1846, kTpxHeldBeforeTtsWrittenText = 1847;
// Our own: a batch update ended while a frame it updated (left in work mode
// 0, not restarted) is still attached: that frame sends no touches.
inline constexpr uint32_t kBatchLeftInUpdateModeText = 1838;
// Our own: an import's file numbers that did not fit their fields, stored
// cut: the heading, one line per number (field, value, range, stored value)
// and the count of those not listed.
inline constexpr uint32_t kImportCutNumbersText = 1888, kCutNumberText = 1889, kMoreCutNumbersText = 1890;
// Our own: an import whose record went in, its frame removed before its
// touch output was put back.
inline constexpr uint32_t kImportWrittenFrameRemovedText = 1891;

// Our own: the step of a diagnosis capture's start that failed (each says
// what was not done), a capture ended by the frame's removal, and a
// calibration start whose frame refused its calibration mode.
inline constexpr uint32_t kCaptureLockStepText = 1800, kCapturePatternStepText = 1801,
                          kCaptureIdentityStepText = 1802, kCaptureStatusStepText = 1803,
                          kCaptureSettingsReadStepText = 1804, kCaptureSettingsStepText = 1805,
                          kCaptureModeStepText = 1806, kCaptureRawModeStepText = 1807;
inline constexpr uint32_t kCaptureRemovedText = 1808, kCaptureCancelledText = 1811;
inline constexpr uint32_t kCalibrationModeRefusedText = 1809;
// Our own: the Calibrate button's help. A frame that takes no calibration
// mode cannot be told (the mode switch has no answer, its touch reports look
// the same in either mode).
inline constexpr uint32_t kCalibrationModeLimitText = 1810;
// Our own: a calibration start whose wait for a busy frame the user
// cancelled; no frame is left in calibration mode.
inline constexpr uint32_t kCalibrationStartCancelledText = 1812;
// Our own: the Sensors view's frame was read but refused the view's mode.
inline constexpr uint32_t kViewModeRefusedText = 1813;
// Our own: a frame removed while the calibration window was open: its
// calibration was not written (said after the removal's own text).
inline constexpr uint32_t kCalibrationRemovedText = 1814;

// Copies at most capacity - 1 characters and a terminator; false (buffer
// untouched) when the current language's table lacks the id.
bool LoadLangString(uint32_t id, char16_t* buffer, size_t capacity, size_t* length);
// The text, or an empty one when the table lacks it. Returns a copy, never
// a buffer shared between callers.
std::u16string GetLangString(uint32_t id);
std::u16string GetLangString(uint32_t id, uint16_t language);
// Every id of the tables; whether a language's table has a text of its own
// for an id (not the English one in its place).
std::vector<uint32_t> LangStringIds();
bool HasOwnLangText(uint32_t id, uint16_t language);

// The system's reason for an errno or a refusal of the file writer in
// AppState's language: Chinese in Chinese, Korean in Korean (the reasons a
// save meets), the system's words otherwise.
std::u16string SystemReasonText(int err);

// The language menu.
struct LanguageRow {
    const char* text; // UTF-8
    uint16_t commandId;
    uint16_t langId;
};
inline constexpr LanguageRow kLanguageTable[3] = {
    {"English", 0x8001, 0x0409},
    {"简体中文", 0x8002, 0x0804},
    {"한글", 0x8003, 0x0412},
};
// The row of the user's UI language, else the first.
int LanguageRowFor(uint16_t userLangId);

// The "Settings_%s_WIN" editor stamp: the part of string 246 from "V7." on,
// or `fallback` when it lacks "V7.".
std::u16string EditorStamp(const std::u16string& version, const std::u16string& fallback);

} // namespace panel
