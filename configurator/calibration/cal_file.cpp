/*
 * Moves a frame's calibration to and from .cal files and replaces it in the frame without losing
 * the old one where that can be helped. An export reads the set, rejects failed or malformed
 * answers and writes the bytes as they came. An import checks length, form and each record before
 * anything is sent, then takes a copy of the frame's present set, uploads, reads back and, on
 * failure, sends the copy. Old sets begin with a count byte that the file and the read carry but
 * the upload does not, so it is dropped on the way to the frame.
 */
#include "cal_file.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CalibrationSet.h"
#include "ReadBack.h"
#include "perspective_transform.h"
#include "platform/files/AtomicFile.h"

namespace korvane {

namespace {

constexpr int kBadAnswer = kCalReadCut; // the library's status for a malformed answer

// The pause sits between the reopen and the second try, for reads and sends alike.
void WaitAfterReopen() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Reads the frame's set once more after reopening frame 0; a length that
// the buffer cannot hold counts as a failed read.
template <typename Read>
int ReadWithRetry(CalDevice& dev, Read read, int& len, size_t room)
{
    // The length is reset for each try, so a second try that fails without setting it does not
    // leave the first one's value behind.
    auto once = [&] {
        len = 0;
        const int st = read(&len);
        if (st == 0 && (len < 0 || size_t(len) > room))
            return kBadAnswer;
        return st;
    };
    int st = once();
    // Any status but 0 leads to one reopen and one more try, a malformed length included. The
    // caller gets the second try's status; the first one is dropped.
    if (st != 0) {
        // A failed reopen shows as the second try's own failure.
        (void)dev.Open(0);
        WaitAfterReopen();
        st = once();
    }
    return st;
}

// The callable may run twice, so it must be repeatable and the bytes it sends must outlive both
// tries.
template <typename Send>
int SendWithRetry(CalDevice& dev, Send send)
{
    int st = send();
    if (st != 0) {
        // A failed reopen shows as the second try's own failure.
        (void)dev.Open(0);
        WaitAfterReopen();
        st = send();
    }
    return st;
}

// Returns 0 when written, -3 when the write failed, and `cancelled` when the save dialog was
// closed. Only a name from the dialog gets the .cal extension; a path passed in is used unchanged.
int WriteExport(CalPrompter& ui, const std::string& path, std::span<const uint8_t> bytes, int cancelled)
{
    std::string target = path;
    if (target.empty()) {
        auto chosen = ui.SaveFileName();
        if (!chosen)
            return cancelled;
        target = WithCalExtension(*chosen);
    }
    if (const int err = platform::WriteFileAtomic(target, bytes)) {
        ui.MessageBox(FileNotWrittenText(ui.Text(caltext::kFileNotWritten), target, err, ui.Language()),
                      ui.Text(caltext::kErrorCaption));
        return -3;
    }
    return 0;
}

// Opens and checks a file; shows the failure and returns false when it
// must not reach the frame.
// The refusal of a file as `read` came out, or of its bytes for the
// generation; false when it was shown.
bool CheckRead(CalPrompter& ui, const std::string& path, ReadFileResult read, bool newGeneration,
               const std::vector<uint8_t>& bytes)
{
    // Its name is right and the file there, only no file to read: the
    // reason, not the advice to check the name.
    if (read == ReadFileResult::NotRegular) {
        ui.MessageBox(FileNotWrittenText(ui.Text(caltext::kFileNotRead), path, platform::kRefusedNotRegular,
                                         ui.Language()),
                      ui.Text(caltext::kErrorCaption));
        return false;
    }
    if (read == ReadFileResult::OpenFailed || read == ReadFileResult::Refused) {
        // A link not followed says why: the file itself may well be readable.
        std::string text = FillIn(ui.Text(caltext::kFileNotOpened), path);
        if (read == ReadFileResult::Refused)
            text += "\r\n" + platform::SystemErrorText(platform::kRefusedForeignLink, ui.Language());
        ui.MessageBox(text, ui.Text(caltext::kErrorCaption));
        return false;
    }
    int record = 0;
    // The starting reason is the one for TooLong, whose case below just leaves the switch.
    // `record` stays 0 unless a single record is at fault, and FillIn leaves a reason without a
    // mark as it is.
    const caltext::UiText* reason = &caltext::kBadDataLength;
    // A file over the limit leaves `bytes` empty, so the read's result has to decide first; the
    // check would otherwise complain about the parameters instead of the length.
    switch (read == ReadFileResult::TooLong ? CalFileCheck::TooLong : CheckCalFile(bytes, newGeneration, &record)) {
    case CalFileCheck::Ok:
        return true;
    case CalFileCheck::TooLong: break;
    case CalFileCheck::BadParams: reason = &caltext::kBadDataParams; break;
    case CalFileCheck::NotFinite: reason = &caltext::kCalFileNotFinite; break;
    case CalFileCheck::IgnoresTouch: reason = &caltext::kCalFileIgnoresTouch; break;
    case CalFileCheck::FoldsScreen: reason = &caltext::kCalFileFolds; break;
    case CalFileCheck::ZeroDivider: reason = &caltext::kCalFileZeroDivider; break;
    case CalFileCheck::Squeezes:
        reason = newGeneration ? &caltext::kCalFileSqueezes : &caltext::kCalRecordSqueezes;
        break;
    case CalFileCheck::OffScreen:
        reason = newGeneration ? &caltext::kCalFileOffScreen : &caltext::kCalRecordOffScreen;
        break;
    case CalFileCheck::Unreachable:
        reason = newGeneration ? &caltext::kCalFileUnreachable : &caltext::kCalRecordUnreachable;
        break;
    }
    ui.MessageBox(FillIn(ui.Text(caltext::kCalFileUnusable), path) + "\r\n" +
                      FillIn(ui.Text(*reason), std::to_string(record)),
                  ui.Text(caltext::kErrorCaption));
    return false;
}

// The limit follows the generation: 8 + 36 * 128 = 4616 bytes for a new set, 1 + 52 * 128 = 6657
// for an old one.
bool LoadChecked(CalPrompter& ui, const std::string& path, bool newGeneration, std::vector<uint8_t>& bytes)
{
    const size_t max = newGeneration ? CalibrationSet::kMaxSize : OldCalibrationSet::kMaxSize;
    return CheckRead(ui, path, ReadFileBounded(path, max, bytes), newGeneration, bytes);
}

// A CalFault added later needs its own case here: a value without one leaves the switch and comes
// out as Ok, which would let the file through to the frame.
CalFileCheck FileCheckOf(CalFault fault)
{
    switch (fault) {
    case CalFault::None: break;
    case CalFault::NotFinite: return CalFileCheck::NotFinite;
    case CalFault::IgnoresTouch: return CalFileCheck::IgnoresTouch;
    case CalFault::Unreachable: return CalFileCheck::Unreachable;
    case CalFault::Folds: return CalFileCheck::FoldsScreen;
    case CalFault::ZeroDivider: return CalFileCheck::ZeroDivider;
    case CalFault::Squeezes: return CalFileCheck::Squeezes;
    case CalFault::OffScreen: return CalFileCheck::OffScreen;
    }
    return CalFileCheck::Ok;
}

} // namespace

CalFileCheck CheckCalFile(std::span<const uint8_t> bytes, bool newGeneration, int* record)
{
    const size_t max = newGeneration ? CalibrationSet::kMaxSize : OldCalibrationSet::kMaxSize;
    if (bytes.size() > max)
        return CalFileCheck::TooLong;
    // The form has to be checked before the loop below, which decodes whole records and relies on
    // the length being the head plus a whole number of them.
    const bool ok = newGeneration ? CalibrationSet::IsWellFormed(bytes) : OldCalibrationSet::IsWellFormed(bytes);
    if (!ok)
        return CalFileCheck::BadParams;
    const size_t head = quennet::calread::HeadSize(newGeneration);
    const size_t size = quennet::calread::RecordSize(newGeneration);
    // A new file with two matrices has 8 + 2 * 36 = 80 bytes and is decoded at offsets 8 and 44;
    // an old one with two records has 105 and is decoded at 1 and 53. The count n runs from 1
    // because it is shown to the user, and the first bad record ends the check.
    for (size_t at = head, n = 1; at < bytes.size(); at += size, ++n) {
        const CalFileCheck check = FileCheckOf(newGeneration ? CheckCalibrationMatrix(CalibrationMatrix::Decode(bytes.data() + at))
                                                         : CheckTriangleRecord(TriangleCalRecord::Decode(bytes.data() + at)));
        if (check != CalFileCheck::Ok) {
            if (record)
                *record = int(n);
            return check;
        }
    }
    return CalFileCheck::Ok;
}

std::string WithCalExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash. In "/a.b/set" the dot is at 2 and the slash at 4, so
    // the result is "/a.b/set.cal". The comparison is case-sensitive: "set.CAL" becomes
    // "set.CAL.cal".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExt && path.compare(dot + 1, std::string::npos, "cal") == 0)
        return path;
    return path + ".cal";
}

// Reduces the platform's error code to success or failure; WriteExport calls the platform function
// directly because it shows the code's reason.
bool WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes)
{
    return platform::WriteFileAtomic(path, bytes) == 0;
}

ReadFileResult ReadFileBounded(const std::string& path, size_t maxSize, std::vector<uint8_t>& out, bool pipes)
{
    // Cleared first, so every result other than Ok leaves the caller with an empty vector and not
    // with older bytes.
    out.clear();
    std::string bytes;
    switch (pipes ? platform::ReadFileOrPipeCapped(path, maxSize, bytes) : platform::ReadFileCapped(path, maxSize, bytes)) {
    case platform::ReadStatus::Ok:
        break;
    case platform::ReadStatus::TooLarge:
        return ReadFileResult::TooLong;
    case platform::ReadStatus::Refused:
        return ReadFileResult::Refused;
    case platform::ReadStatus::NotRegular:
        return ReadFileResult::NotRegular;
    // Any other status of the platform read is reported as a file that could not be opened.
    default:
        return ReadFileResult::OpenFailed;
    }
    out.assign(bytes.begin(), bytes.end());
    return ReadFileResult::Ok;
}

bool CalPrompter::FrameBusyBox(int status)
{
    const std::string reason = FrameFailureReason(status, [this](const caltext::UiText& t) { return Text(t); });
    // No reason text means that the status is not one this box explains; nothing was shown then,
    // and the caller has to show its own message.
    if (reason.empty())
        return false;
    MessageBox(reason, Text(caltext::kFrameBusyCaption));
    return true;
}

// Turns a read that succeeded but brought malformed bytes into a failure. A frame that holds no
// calibration still gives 0, so callers must ask ClassifyCalRead afterwards to tell None from
// Some.
int HeldStatus(int status, std::span<const uint8_t> got, bool newGeneration)
{
    // A failed read returns before the bytes are looked at, which matters because its length may
    // be one the buffer cannot hold.
    if (status != 0)
        return status;
    if (ClassifyCalRead(got, newGeneration) != HeldCalibration::Malformed)
        return 0;
    return quennet::CalHeadUnholdable(got, newGeneration) ? kCalStoreUnreadable : kBadAnswer;
}

CalRead ReadCalForExport(CalDevice& dev, bool newGeneration)
{
    CalRead r;
    // The buffer has room for the largest set of the generation. It is not cleared between the two
    // tries, so only the first `length` bytes belong to the answer.
    r.buffer.assign(newGeneration ? CalibrationSet::kMaxSize : OldCalibrationSet::kMaxSize, 0);
    uint8_t* buf = r.buffer.data();
    r.status = newGeneration
                   ? ReadWithRetry(dev, [&](int* l) { return dev.GetCalibrateParam(buf, l); }, r.length, r.buffer.size())
                   : ReadWithRetry(dev, [&](int* l) { return dev.OldGetCalibrateParam(buf, l); }, r.length,
                                   r.buffer.size());
    return r;
}

int FinishCalExport(CalPrompter& ui, const CalRead& read, bool newGeneration, const std::string& path)
{
    const std::span<const uint8_t> got(read.buffer.data(), size_t(read.length));
    // A set cut short would be written as a file no frame can take back.
    if (const int status = HeldStatus(read.status, got, newGeneration); status != 0) {
        const CalTextLookup text = [&](const caltext::UiText& t) { return ui.Text(t); };
        ui.MessageBox(WithFrameReason(FillIn(text(caltext::kReadCalError), std::to_string(status)), status, text),
                      ui.Text(caltext::kErrorCaption));
        return -1;
    }
    // Asked only after HeldStatus gave 0, so None here is a frame that answered properly and is
    // simply not calibrated.
    if (ClassifyCalRead(got, newGeneration) == HeldCalibration::None) {
        ui.MessageBox(ui.Text(caltext::kNotCalibrated), ui.Text(caltext::kErrorCaption));
        return -2;
    }
    // A cancelled dialog shares its code with another outcome: -1 is also the failed read, -2 also
    // the uncalibrated frame. Those two show a message, a cancel shows none.
    return WriteExport(ui, path, got, newGeneration ? -1 : -2);
}

// Neither export asks the frame for its generation; the caller picks the function that matches it.
int ExportCalFile(CalDevice& dev, CalPrompter& ui, const std::string& path)
{
    return FinishCalExport(ui, ReadCalForExport(dev, true), true, path);
}

int ExportCalFileOld(CalDevice& dev, CalPrompter& ui, const std::string& path)
{
    return FinishCalExport(ui, ReadCalForExport(dev, false), false, path);
}

namespace {

// The frame's calibration before an upload, in the form its upload takes:
// true with `keep` empty when it answered that it holds none, false when it
// gave no whole answer (then nothing may be sent).
bool ReadBeforeUpload(CalDevice& dev, bool newGeneration, std::vector<uint8_t>& keep, int& status)
{
    // Emptied before the read, so a false return also leaves no copy; Upload depends on that when
    // it sends over an unreadable set.
    keep.clear();
    const CalRead read = ReadCalForExport(dev, newGeneration);
    const std::span<const uint8_t> got(read.buffer.data(), size_t(read.length));
    // An answer that cannot be put back as it came is no copy to rely on.
    status = HeldStatus(read.status, got, newGeneration);
    if (status != 0)
        return false;
    // The copy is kept ready to send: an old answer of 105 bytes loses its count byte and is kept
    // as 104 bytes, two records.
    if (ClassifyCalRead(got, newGeneration) == HeldCalibration::Some)
        keep.assign(got.begin() + (newGeneration ? 0 : 1), got.end());
    return true;
}

} // namespace

bool FrameGone(CalDevice& device, int status)
{
    // The order matters, because Open really reopens the frame. It is tried only for a failure
    // that is neither a busy frame nor a cancelled wait.
    return status != 0 && status != kFrameBusyStatus && status != kFrameWaitCancelledStatus &&
           device.Open(0) == kNoFrame;
}

namespace {

CalUpload Upload(CalDevice& dev, bool newGeneration, std::span<const uint8_t> bytes, bool retry, bool overUnreadable);

} // namespace

CalUpload UploadCalibration(CalDevice& dev, bool newGeneration, std::span<const uint8_t> bytes, bool retry,
                            bool overUnreadable)
{
    CalUpload result = Upload(dev, newGeneration, bytes, retry, overUnreadable);
    // Tested here once for all the early returns of Upload. After a success the frame is not
    // reopened.
    result.removed = result.outcome != UploadOutcome::Sent && FrameGone(dev, result.status);
    return result;
}

namespace {

CalUpload Upload(CalDevice& dev, bool newGeneration, std::span<const uint8_t> bytes, bool retry,
                            bool overUnreadable)
{
    CalUpload result;
    std::vector<uint8_t> before;
    bool unkept = false;
    // The copy must be taken before the first send, since an upload that fails part-way leaves the
    // frame with nothing to read.
    if (!ReadBeforeUpload(dev, newGeneration, before, result.status)) {
        // Sent over a calibration that cannot be read only when the user
        // agreed that it will not come back.
        if (!overUnreadable || (result.status != kCalStoreUnreadable && result.status != kCalReadCut)) {
            result.outcome = UploadOutcome::NotRead;
            return result;
        }
        unkept = true;
    }
    // Serves both the new bytes and the copy, which are already in the form the generation's
    // upload takes.
    auto send = [&](std::span<const uint8_t> b) {
        return newGeneration ? dev.SetTouchCalibrate(b.data(), unsigned(b.size()))
                             : dev.OldSetTouchCalibrate(b.data(), unsigned(b.size()));
    };
    // A lost answer may follow a set the frame took: read back, a frame that
    // holds exactly the set sent has it, and putting the old one back then
    // would undo what the user asked for.
    CalRead read;
    // The second callable stores its answer in `read`, and the third compares that answer with the
    // bytes sent. The retry applies to the send; the read back has its own inside
    // ReadCalForExport.
    const WriteBack w = WriteReadBack(
        [&] { return retry ? SendWithRetry(dev, [&] { return send(bytes); }) : send(bytes); },
        [&] {
            read = ReadCalForExport(dev, newGeneration);
            return HeldStatus(read.status, std::span<const uint8_t>(read.buffer.data(), size_t(read.length)), newGeneration);
        },
        [&] {
            const std::span<const uint8_t> got(read.buffer.data(), size_t(read.length));
            // The old upload takes the records without their count byte.
            return ClassifyCalRead(got, newGeneration) == HeldCalibration::Some &&
                   std::ranges::equal(newGeneration ? got : got.subspan(1), bytes);
        });
    // Replaces the status of the first read, which was still there if the upload went ahead over
    // an unreadable set.
    result.status = w.status;
    // The outcome keeps its default, Sent.
    if (w.holds == FrameHolds::Sent)
        return result;
    // This must come before the test for an empty copy: `before` is empty here too, and the user
    // would be told that the frame had no calibration.
    if (unkept) {
        result.outcome = UploadOutcome::NotPutBack;
        return result;
    }
    if (before.empty()) {
        result.outcome = UploadOutcome::Failed;
        return result;
    }
    // The copy is sent with a retry even when the caller asked for none. Its status decides only
    // between Restored and Lost; result.status remains that of the upload.
    const int restored = SendWithRetry(dev, [&] { return send(before); });
    result.outcome = restored == 0 ? UploadOutcome::Restored : UploadOutcome::Lost;
    return result;
}

} // namespace

std::string FillIn(std::string text, const std::string& value)
{
    // Looks for "%d" through the whole text before trying "%s", and replaces one mark only: "%s:
    // %d" with the value 7 gives "%s: 7". The inserted value is not searched again, so a path
    // containing "%d" stays intact.
    for (const char* mark : {"%d", "%s"})
        if (const size_t at = text.find(mark); at != std::string::npos)
            return text.replace(at, 2, value);
    return text;
}

std::string UploadOutcomeText(const CalUpload& upload, const CalTextLookup& text)
{
    const caltext::UiText* t = nullptr;
    // Taken out: nothing sent, or what it holds is not known; the way on is
    // to plug it back.
    if (upload.removed && upload.outcome != UploadOutcome::Sent)
        return FillIn(text(upload.outcome == UploadOutcome::NotRead ? caltext::kUploadRemovedBefore
                                                                    : caltext::kUploadRemovedDuring),
                      std::to_string(upload.status));
    // Every case that does not return sets `t`, which is dereferenced below, so a new outcome
    // needs its own case. A removed frame has been dealt with above.
    switch (upload.outcome) {
    case UploadOutcome::Sent: return {};
    case UploadOutcome::NotRead:
        if (upload.status == kFrameBusyStatus)
            return FrameFailureReason(upload.status, text);
        // Only a store that cannot be read has its own text; an answer cut short gets the general
        // one.
        t = upload.status == kCalStoreUnreadable ? &caltext::kUploadStoreUnreadable : &caltext::kUploadNotRead;
        break;
    case UploadOutcome::Restored: t = &caltext::kUploadRestored; break;
    case UploadOutcome::Lost: t = &caltext::kUploadLost; break;
    case UploadOutcome::Failed: t = &caltext::kUploadNoneBefore; break;
    case UploadOutcome::NotPutBack: t = &caltext::kUploadNotPutBack; break;
    }
    return WithFrameReason(FillIn(text(*t), std::to_string(upload.status)), upload.status, text);
}

void ShowUploadOutcome(CalPrompter& ui, const CalUpload& upload)
{
    // The busy box applies only when nothing was sent. If it shows nothing, the ordinary text
    // follows.
    if (upload.outcome == UploadOutcome::NotRead && ui.FrameBusyBox(upload.status))
        return;
    const std::string text = UploadOutcomeText(upload, [&](const caltext::UiText& t) { return ui.Text(t); });
    if (!text.empty())
        ui.MessageBox(text, ui.Text(caltext::kErrorCaption));
}

bool LoadCalForImport(CalPrompter& ui, const std::string& path, bool newGeneration, std::vector<uint8_t>& upload)
{
    if (!LoadChecked(ui, path, newGeneration, upload))
        return false;
    if (!newGeneration)
        upload.erase(upload.begin()); // the old upload takes the records without their count
    return true;
}

bool ReadCalFileAhead(CalPrompter& ui, const std::string& path, std::vector<uint8_t>& bytes)
{
    // The generation is not known yet, so the larger of the two limits applies; CheckCalFile then
    // holds the bytes to each generation's own limit.
    const ReadFileResult read =
        ReadFileBounded(path, std::max(CalibrationSet::kMaxSize, OldCalibrationSet::kMaxSize), bytes, /*pipes=*/true);
    if (read == ReadFileResult::Ok &&
        (CheckCalFile(bytes, true, nullptr) == CalFileCheck::Ok || CheckCalFile(bytes, false, nullptr) == CalFileCheck::Ok))
        return true;
    // Refused for the generation whose layout its length has (an old file:
    // a count byte and whole 52-byte records), the new one's otherwise.
    const size_t oldRecord = quennet::calread::kOldRecord;
    // 105 bytes give 104 % 52 = 0, the old layout; 80 bytes give 79 % 52 = 27, the new one. The
    // test for more than one byte keeps a lone byte, where 0 % 52 is 0, from passing as old, and
    // keeps the subtraction from wrapping on an empty file.
    const bool oldLayout = bytes.size() > 1 && (bytes.size() - 1) % oldRecord == 0;
    return CheckRead(ui, path, read, !oldLayout, bytes);
}

bool LoadCalForImport(CalPrompter& ui, const std::string& path, const std::vector<uint8_t>& readAhead,
                      bool newGeneration, std::vector<uint8_t>& upload)
{
    // Works on a copy, so the bytes read ahead stay whole. They may have passed for the other
    // generation only, hence the second check.
    upload = readAhead;
    if (!CheckRead(ui, path, ReadFileResult::Ok, newGeneration, upload))
        return false;
    if (!newGeneration)
        upload.erase(upload.begin());
    return true;
}

int FinishCalImport(CalPrompter& ui, const CalUpload& sent)
{
    if (sent.outcome == UploadOutcome::Sent)
        return 0;
    ShowUploadOutcome(ui, sent);
    return -1;
}

int ImportCalFile(CalDevice& dev, CalPrompter& ui, const std::string& path)
{
    uint8_t isNew = 1;
    // The frame's generation decides how the file is judged, so it is asked before the file is
    // opened; if that fails, the file is not touched.
    const int st = dev.IsNewVersion(&isNew);
    if (st != 0) {
        ui.ErrorBox(st);
        return -1;
    }
    if (!isNew)
        return ImportCalFileOld(dev, ui, path);
    std::vector<uint8_t> bytes;
    if (!LoadCalForImport(ui, path, true, bytes))
        return -1;
    // overUnreadable keeps its default of false, so a frame whose present calibration cannot be
    // read is left as it is and the import ends with -1.
    return FinishCalImport(ui, UploadCalibration(dev, true, bytes, /*retry=*/true));
}

// Takes the old generation for granted; ImportCalFile comes here after asking the frame, and a
// direct caller must know it already.
int ImportCalFileOld(CalDevice& dev, CalPrompter& ui, const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!LoadCalForImport(ui, path, false, bytes))
        return -1;
    return FinishCalImport(ui, UploadCalibration(dev, false, bytes, /*retry=*/true));
}

} // namespace korvane
