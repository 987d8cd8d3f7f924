// .cal files: the frame's calibration bytes of either generation, exported
// to disk and imported back, and the device and prompt seams they use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CalibrationSet.h"
#include "calibration_texts.h"

namespace korvane {

// The device operations the calibration code needs, so tests and the
// dialogs can put a fake or the device library behind them. Status 0 is
// success, as the library returns it.
class CalDevice {
public:
    virtual ~CalDevice() = default;
    [[nodiscard]] virtual int Open(int index) = 0;
    [[nodiscard]] virtual int IsNewVersion(uint8_t* isNew) = 0;
    [[nodiscard]] virtual int GetCalibrateParam(uint8_t* out4616, int* len) = 0;
    [[nodiscard]] virtual int OldGetCalibrateParam(uint8_t* out6657, int* len) = 0;
    [[nodiscard]] virtual int SetTouchCalibrate(const uint8_t* set, unsigned size) = 0;
    [[nodiscard]] virtual int OldSetTouchCalibrate(const uint8_t* records, unsigned size) = 0;
    [[nodiscard]] virtual int GetTouchReport(uint8_t* out64, int a, int b) = 0;
    [[nodiscard]] virtual int OldGetTouchReport(uint8_t* out64) = 0;
};

// The message boxes and the save dialog of the file operations.
class CalPrompter {
public:
    virtual ~CalPrompter() = default;
    // The translated text when translations are available, else the built-in one.
    virtual std::string Text(const caltext::UiText& text) = 0;
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    virtual void ErrorBox(int code) = 0; // "Error:\r\nError code:%d"
    // Save dialog "SaveFile" with filter "SaveFile(*.cal)"; nullopt when cancelled.
    virtual std::optional<std::string> SaveFileName() = 0;
    // The program's box for a frame that another program holds (caption
    // kFrameBusyCaption): true when the status says so and it was shown.
    virtual bool FrameBusyBox(int status);
    // The language of Text's words, for the system's reasons put in them;
    // the built-in texts are Chinese.
    virtual platform::TextLanguage Language() { return platform::TextLanguage::Chinese; }
};

enum class CalFileCheck {
    Ok,
    TooLong,       // "错误的数据长度"
    BadParams,     // "错误的数据参数"
    // Well-formed, but no calibration a frame can work with (CalFault):
    NotFinite,     // a coefficient is NaN or infinite
    IgnoresTouch,  // a, b, d, e, g and h all zero: every touch lands on one point
    Unreachable,   // the frame lands beside the display
    FoldsScreen,   // the denominator nears zero or changes sign over the frame
    ZeroDivider,   // old generation: a record's divider K is 0
    Squeezes,      // the frame squeezed onto almost a line or a point
    OffScreen,     // a corner of the frame's span far outside the display
};

// New generation: count 1..128 and size field = 8 + 36 count = file length.
// Old generation: count byte 1..128 followed by exactly that many records.
// Then every matrix or record must be usable, by the rule the calibration
// screens apply to what they send (CheckCalibrationMatrix,
// CheckTriangleRecord); `record` receives the number (from 1) of the first
// one that is not.
CalFileCheck CheckCalFile(std::span<const uint8_t> bytes, bool newGeneration, int* record = nullptr);

// Appends ".cal" unless the file name's last extension is exactly "cal".
std::string WithCalExtension(const std::string& path);

// Temp file beside the target, then rename; false (and nothing replaced)
// when any step fails.
[[nodiscard]] bool WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes);

// What a successful calibration read says the frame holds: the one rule of
// HeldCalibration.h. Only a blank or an erased store holds none; any other
// count outside 1..128, a size word that disagrees with its count, or
// records cut short make a failed read.
using quennet::ClassifyCalRead;
// The status a read comes to: its own when it failed; for bytes that hold
// no calibration to trust, the device library's status for them
// (kCalStoreUnreadable for a whole head the store cannot hold, -212 for one
// cut short or records that do not match it); 0 when they say Some or None.
inline constexpr int kCalStoreUnreadable = quennet::calread::kUnreadableStatus;
inline constexpr int kCalReadCut = -212;
int HeldStatus(int status, std::span<const uint8_t> got, bool newGeneration);

// Refused: reached through another account's link in a shared sticky folder.
// NotRegular: a folder, FIFO or device, never read.
enum class ReadFileResult { Ok, OpenFailed, TooLong, Refused, NotRegular };
// Reads the whole file when it is at most maxSize bytes long.
// `pipes`: a pipe or FIFO is read too, up to maxSize (the command line's
// file can be one).
ReadFileResult ReadFileBounded(const std::string& path, size_t maxSize, std::vector<uint8_t>& out, bool pipes = false);

// The first step of an upload makes the frame drop its calibration, so one
// that fails part-way leaves none: the calibration read just before is sent
// back. Without a whole answer to that read nothing is sent at all. `bytes`
// is what SetTouchCalibrate (new generation) or OldSetTouchCalibrate (old:
// records without the count byte) takes.
enum class UploadOutcome {
    Sent,       // the new calibration is in the frame
    NotRead,    // the frame's calibration could not be read: nothing was sent
    Restored,   // it failed; the frame has its previous calibration again
    Lost,       // it failed and the previous one could not be put back
    Failed,     // it failed; the frame had no calibration to keep
    NotPutBack, // it failed; what the frame held could not be read, so nothing was put back
};
struct CalUpload {
    int status = 0; // the failed read's (NotRead) or upload's status
    UploadOutcome outcome = UploadOutcome::Sent;
    bool removed = false; // it failed with the frame taken out
};
// The library's status when no frame is there to open.
inline constexpr int kNoFrame = -1;
// After a failed command: true when the frame is gone (the library opens
// that frame again or none, never another beside it). A lock that another
// program holds, or a wait the user gave up, is no removal.
[[nodiscard]] bool FrameGone(CalDevice& device, int status);
// `retry`: reopen frame 0 and send once more before giving up.
// `overUnreadable`: the user agreed to replace a calibration that the store
// cannot give back (kCalStoreUnreadable, kCalReadCut); it is sent then
// without a copy.
[[nodiscard]] CalUpload UploadCalibration(CalDevice& dev, bool newGeneration, std::span<const uint8_t> bytes, bool retry,
                            bool overUnreadable = false);

using CalTextLookup = TextLookup;
// What a failed upload left in the frame, in the current language, with the
// reason behind its status when it tells one; empty for Sent. Nothing sent
// to a busy frame is said as the busy frame alone.
std::string UploadOutcomeText(const CalUpload& upload, const CalTextLookup& text);
// The text with its first "%d" or "%s" replaced; a translation is never
// used as a printf pattern.
std::string FillIn(std::string text, const std::string& value);

// An export and an import in steps, so the frame's part can run apart from
// the messages and the file (the dialogs run it on the device worker).
// ExportCalFile and ImportCalFile below are these steps in a row.
struct CalRead {
    int status = 0;              // 0, or the read's status
    int length = 0;              // bytes the frame sent
    std::vector<uint8_t> buffer; // the whole read buffer of the generation
};
// The frame's part of an export: its calibration, read once more after a reopen.
[[nodiscard]] CalRead ReadCalForExport(CalDevice& dev, bool newGeneration);
// The rest of it: the failed read or "not calibrated" shown, else the file written.
[[nodiscard]] int FinishCalExport(CalPrompter& ui, const CalRead& read, bool newGeneration, const std::string& path);
// An import's file checked, into the bytes UploadCalibration takes for the
// generation; false (the failure shown) when nothing may reach the frame.
[[nodiscard]] bool LoadCalForImport(CalPrompter& ui, const std::string& path, bool newGeneration, std::vector<uint8_t>& upload);
// The command line's import file, read and checked before a frame is looked
// for (a pipe too, which can be read only once): false (the refusal shown)
// when it suits neither generation. `bytes` are then given to
// LoadCalForImport, which checks them for the frame's generation.
[[nodiscard]] bool ReadCalFileAhead(CalPrompter& ui, const std::string& path, std::vector<uint8_t>& bytes);
[[nodiscard]] bool LoadCalForImport(CalPrompter& ui, const std::string& path, const std::vector<uint8_t>& readAhead,
                                    bool newGeneration, std::vector<uint8_t>& upload);
// The upload's result: 0, or -1 once what it left was shown.
[[nodiscard]] int FinishCalImport(CalPrompter& ui, const CalUpload& sent);
// Shows what a failed upload left (nothing for Sent); nothing sent to a
// busy frame in the busy box.
void ShowUploadOutcome(CalPrompter& ui, const CalUpload& upload);

// An empty path asks with the save dialog; a given path is written as it
// stands (unattended export from the command line).
[[nodiscard]] int ExportCalFile(CalDevice& dev, CalPrompter& ui, const std::string& path);
[[nodiscard]] int ExportCalFileOld(CalDevice& dev, CalPrompter& ui, const std::string& path);
[[nodiscard]] int ImportCalFile(CalDevice& dev, CalPrompter& ui, const std::string& path);
[[nodiscard]] int ImportCalFileOld(CalDevice& dev, CalPrompter& ui, const std::string& path);

} // namespace korvane
