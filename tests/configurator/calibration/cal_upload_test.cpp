// A .cal import against frames that answer the read before the upload in
// every way a frame can: through the device library's own code over an
// emulated frame state, so what the frame holds afterwards can be held
// against what the user was told.
#include <gtest/gtest.h>

#include "../../support/OffInterfaceThread.h"

#include <QTemporaryDir>

#include <fstream>
#include <optional>

#include "LoopbackTransport.h"
#include "Quennet.h"
#include "QuennetCalDevice.h"
#include "cal_file.h"
#include "fake_cal_device.h"

using namespace korvane;
using emulator::firstline::Answer;
using emulator::firstline::FrameState;
using emulator::firstline::Generation;

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = FrameState::CalReadAnswer;

// Three records of any bits: the calibration the frame holds before.
Bytes Record(bool isNew, int i)
{
    Bytes r(isNew ? CalibrationMatrix::kSize : TriangleCalRecord::kSize);
    for (size_t k = 0; k < r.size(); ++k)
        r[k] = uint8_t(k * 11 + 40 * i + 3);
    return r;
}

// The one record of the file: a calibration a frame can use.
Bytes FileRecord(bool isNew)
{
    if (isNew) {
        Bytes m(CalibrationMatrix::kSize);
        CalibrationMatrix{1.02f, 0.01f, 120.0f, -0.02f, 0.97f, 60.0f, 1e-6f, -1e-6f, {}}.Encode(m.data());
        return m;
    }
    Bytes r(TriangleCalRecord::kSize);
    TriangleCalRecord{0, 0, 4095, 0, 0, 4095, 4095, 4095, 0, 0, 0, 4095, 0}.Encode(r.data());
    return r;
}

std::vector<Bytes> Held(FrameState& f)
{
    std::vector<Bytes> out;
    if (f.generation == Generation::New)
        for (const auto& m : f.matrices)
            out.emplace_back(m.begin(), m.end());
    else
        for (const auto& t : f.triangles)
            out.emplace_back(t.begin(), t.end());
    return out;
}

void Hold(FrameState& f, const std::vector<Bytes>& records)
{
    for (const Bytes& r : records)
        if (f.generation == Generation::New)
            std::copy(r.begin(), r.end(), f.matrices.emplace_back().begin());
        else
            std::copy(r.begin(), r.end(), f.triangles.emplace_back().begin());
}

void WriteCal(const std::string& path, bool isNew, const Bytes& record)
{
    Bytes file = isNew ? Bytes{44, 0, 0, 0, 1, 0, 0, 0} : Bytes{1};
    file.insert(file.end(), record.begin(), record.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

enum class After { Before, FileRecord, Nothing };
enum class Store { Three, Blank, Erased }; // three records, none (count 0), an erased store

} // namespace

// Every answer to the read before an upload, on both generations, with an
// upload that fails (the frame stops answering at the file's record, on the
// retry too) and one that goes through. Whatever the user is told must be
// what the frame then holds: nothing changed, the previous calibration
// again, none before and none now, or the new one.
TEST(CalUploadOverFrame, TheUserIsToldWhatTheFrameHolds)
{
    // What the user is told and what the frame then holds.
    struct Result {
        UploadOutcome told;
        int status;
        After after;
    };
    struct Case {
        const char* what;
        Kind answer;
        uint32_t count; // what OddCount and SizeDisagrees answer
        bool newOnly;
        Store store;
        Result uploadFails, uploadGoes;
        // The screen's upload once its user agreed to replace an unreadable
        // calibration (fails, goes); unset: as without that agreement.
        std::optional<std::pair<Result, Result>> agreed = {};
    };
    const Result notRead{UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before};
    const Result unreadable{UploadOutcome::NotRead, VZ_E_CAL_UNREADABLE, After::Before};
    const Result sent{UploadOutcome::Sent, 0, After::FileRecord};
    const Result noneBefore{UploadOutcome::Failed, VZ_E_REPORT_IO, After::Nothing};
    // A count the store cannot hold, a size word that disagrees with the
    // count, or a read cut short, is a failed read while the frame holds its
    // three records: never "none", or a failed upload would leave it with
    // nothing. Only a screen whose user agreed to lose what cannot be put
    // back (asked before it opened) sends over it.
    const auto replaced = std::make_optional(std::pair{Result{UploadOutcome::NotPutBack, VZ_E_REPORT_IO, After::Nothing}, sent});
    const Case cases[] = {
        {"silent", Kind::Silent, 0, false, Store::Three, {UploadOutcome::NotRead, VZ_E_REPORT_IO, After::Before},
         {UploadOutcome::NotRead, VZ_E_REPORT_IO, After::Before}},
        {"head cut short", Kind::CutHead, 0, false, Store::Three, notRead, notRead, replaced},
        {"record cut short", Kind::CutRecord, 0, false, Store::Three, notRead, notRead, replaced},
        {"record empty", Kind::EmptyRecord, 0, false, Store::Three, notRead, notRead, replaced},
        {"count one too high", Kind::CountTooHigh, 0, false, Store::Three, notRead, notRead, replaced},
        {"count 129", Kind::OddCount, 129, false, Store::Three, unreadable, unreadable, replaced},
        {"count 200", Kind::OddCount, 200, false, Store::Three, unreadable, unreadable, replaced},
        {"count 254", Kind::OddCount, 254, false, Store::Three, unreadable, unreadable, replaced},
        {"size of 3, count 0", Kind::SizeDisagrees, 0, true, Store::Three, unreadable, unreadable, replaced},
        {"size of 3, count all ones", Kind::SizeDisagrees, 0xFFFFFFFF, true, Store::Three, unreadable, unreadable,
         replaced},
        {"erased store", Kind::Whole, 0, false, Store::Erased, noneBefore, sent},
        {"blank store", Kind::Whole, 0, false, Store::Blank, noneBefore, sent},
        {"whole", Kind::Whole, 0, false, Store::Three, {UploadOutcome::Restored, VZ_E_REPORT_IO, After::Before}, sent},
    };
    QTemporaryDir dir;
    for (const bool isNew : {true, false}) {
        const std::string path = (dir.path() + (isNew ? "/new.cal" : "/old.cal")).toStdString();
        const Bytes record = FileRecord(isNew);
        WriteCal(path, isNew, record);
        const std::vector<Bytes> before = {Record(isNew, 0), Record(isNew, 1), Record(isNew, 2)};
        for (const Case& c : cases)
            for (const bool uploadFails : {true, false})
                for (const int from : {0, 1, 2}) { // import, screen, screen over an unreadable store
                    const bool screen = from > 0, agreed = from == 2;
                    if (c.newOnly && !isNew)
                        continue;
                    const Result& want = agreed && c.agreed ? (uploadFails ? c.agreed->first : c.agreed->second)
                                         : uploadFails     ? c.uploadFails
                                                           : c.uploadGoes;
                    SCOPED_TRACE(std::string(isNew ? "new, " : "old, ") + c.what +
                                 (uploadFails ? ", upload fails" : ", upload goes through") +
                                 (agreed   ? ", from the screen, replacing what cannot be read"
                                  : screen ? ", from the calibration screen"
                                           : ", .cal import"));
                    auto& t = quennet::test::loopbackWith({isNew ? Generation::New : Generation::Old});
                    FrameState& f = t.frame();
                    if (c.store == Store::Three)
                        Hold(f, before);
                    f.calibrationErased = c.store == Store::Erased;
                    f.calReadAnswer = c.answer;
                    f.calReadCount = c.count;
                    if (uploadFails)
                        f.intercept = [&f, record](uint8_t command,
                                                   std::span<const uint8_t> req) -> std::optional<Answer> {
                            const bool write = command == (f.generation == Generation::New
                                                               ? f.constants.newCommands.setCalibration
                                                               : uint8_t(198));
                            if (write && Bytes(req.begin(), req.end()) == record)
                                return Answer{command, {}, true};
                            return std::nullopt;
                        };
                    ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0);
                    QuennetCalDevice device;
                    test::FakePrompter ui;

                    // The screens send what they computed without a retry: the
                    // 44-byte set of the 4-point screen, the old screen's records.
                    const Bytes screenSet =
                        isNew ? CalibrationSet::Build(CalibrationMatrix::Decode(record.data())) : record;
                    const CalUpload up =
                        screen ? UploadCalibration(device, isNew, screenSet, /*retry=*/false, agreed) : CalUpload{};
                    const int result = screen ? 0 : ImportCalFile(device, ui, path);

                    const std::vector<Bytes> held = Held(f);
                    switch (want.after) {
                    case After::Before: EXPECT_EQ(held, before); break;
                    case After::FileRecord: EXPECT_EQ(held, std::vector<Bytes>{record}); break;
                    case After::Nothing: EXPECT_TRUE(held.empty()) << held.size() << " records"; break;
                    }
                    if (screen) {
                        EXPECT_EQ(up.outcome, want.told);
                        EXPECT_EQ(up.status, want.status);
                    } else if (want.told == UploadOutcome::Sent) {
                        EXPECT_EQ(result, 0);
                        EXPECT_TRUE(ui.shown.empty());
                    } else {
                        EXPECT_EQ(result, -1);
                        const std::string text =
                            UploadOutcomeText({want.status, want.told},
                                              [](const caltext::UiText& u) { return u.builtIn; });
                        EXPECT_EQ(ui.shown, std::vector<std::string>{"Error|" + text});
                        // Asking again gets the same answer: the text names the way out.
                        EXPECT_EQ(text.find("-resetcal") != std::string::npos, want.status == VZ_E_CAL_UNREADABLE)
                            << text;
                    }
                }
    }
}

// The frame takes the whole new set but the answer to its closing step is
// lost (on every try): read back, the frame holds what was sent, so the
// upload is done. The calibration from before is not put back over it.
TEST(CalUploadOverFrame, ALostAnswerAfterASetTakenIsDone)
{
    QTemporaryDir dir;
    for (const bool isNew : {true, false})
        for (const bool screen : {false, true}) {
            SCOPED_TRACE(std::string(isNew ? "new" : "old") + (screen ? ", calibration screen" : ", .cal import"));
            const std::string path = (dir.path() + (isNew ? "/new.cal" : "/old.cal")).toStdString();
            const Bytes record = FileRecord(isNew);
            WriteCal(path, isNew, record);
            auto& t = quennet::test::loopbackWith({isNew ? Generation::New : Generation::Old});
            FrameState& f = t.frame();
            Hold(f, {Record(isNew, 0), Record(isNew, 1), Record(isNew, 2)});
            bool inner = false;
            int lost = 0;
            f.intercept = [&](uint8_t command, std::span<const uint8_t> req) -> std::optional<Answer> {
                const bool write = command == (isNew ? f.constants.newCommands.setCalibration : uint8_t(198));
                const bool closing = req.size() == (isNew ? 8u : 1u);
                if (inner || !write || !closing)
                    return std::nullopt;
                inner = true;
                (void)f.handle(command, req); // carried out
                inner = false;
                if (Held(f) != std::vector<Bytes>{record})
                    return std::nullopt; // a put-back: answered as usual
                ++lost;
                return Answer{command, {}, true}; // its answer never comes
            };
            ASSERT_EQ(VZ_Open(0), 0);
            QuennetCalDevice device;
            test::FakePrompter ui;
            const Bytes screenSet = isNew ? CalibrationSet::Build(CalibrationMatrix::Decode(record.data())) : record;
            if (screen) {
                const CalUpload up = UploadCalibration(device, isNew, screenSet, /*retry=*/false);
                EXPECT_EQ(up.outcome, UploadOutcome::Sent);
            } else {
                EXPECT_EQ(ImportCalFile(device, ui, path), 0);
                EXPECT_TRUE(ui.shown.empty());
            }
            EXPECT_GT(lost, 0) << "the closing answer was lost";
            EXPECT_EQ(Held(f), std::vector<Bytes>{record});
        }
}
