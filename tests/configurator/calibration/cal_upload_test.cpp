// A .cal import against frames that answer the read before the upload in
// every way a frame can: through the device library's own code over an
// emulated frame state, so what the frame holds afterwards can be held
// against what the user was told.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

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

} // namespace

// Every answer to the read before an upload, on both generations, with an
// upload that fails (the frame stops answering at the file's record, on the
// retry too) and one that goes through. Whatever the user is told must be
// what the frame then holds: nothing changed, the previous calibration
// again, none before and none now, or the new one.
TEST(CalUploadOverFrame, TheUserIsToldWhatTheFrameHolds)
{
    struct Case {
        const char* what;
        Kind answer;
        bool erased;
        bool uploadFails;
        UploadOutcome told;
        int status;
        After after;
    };
    const Case cases[] = {
        {"silent", Kind::Silent, false, true, UploadOutcome::NotRead, VZ_E_REPORT_IO, After::Before},
        {"silent", Kind::Silent, false, false, UploadOutcome::NotRead, VZ_E_REPORT_IO, After::Before},
        {"head cut short", Kind::CutHead, false, true, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before},
        {"head cut short", Kind::CutHead, false, false, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before},
        {"record cut short", Kind::CutRecord, false, true, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before},
        {"record cut short", Kind::CutRecord, false, false, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before},
        {"record empty", Kind::EmptyRecord, false, true, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before},
        {"record empty", Kind::EmptyRecord, false, false, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER, After::Before},
        {"count one too high", Kind::CountTooHigh, false, true, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER,
         After::Before},
        {"count one too high", Kind::CountTooHigh, false, false, UploadOutcome::NotRead, VZ_E_ANSWER_HEADER,
         After::Before},
        {"erased store", Kind::Whole, true, true, UploadOutcome::Failed, VZ_E_REPORT_IO, After::Nothing},
        {"erased store", Kind::Whole, true, false, UploadOutcome::Sent, 0, After::FileRecord},
        {"whole", Kind::Whole, false, true, UploadOutcome::Restored, VZ_E_REPORT_IO, After::Before},
        {"whole", Kind::Whole, false, false, UploadOutcome::Sent, 0, After::FileRecord},
    };
    QTemporaryDir dir;
    for (const bool isNew : {true, false}) {
        const std::string path = (dir.path() + (isNew ? "/new.cal" : "/old.cal")).toStdString();
        const Bytes record = FileRecord(isNew);
        WriteCal(path, isNew, record);
        const std::vector<Bytes> before = {Record(isNew, 0), Record(isNew, 1), Record(isNew, 2)};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(isNew ? "new, " : "old, ") + c.what +
                         (c.uploadFails ? ", upload fails" : ", upload goes through"));
            auto& t = quennet::test::loopbackWith({isNew ? Generation::New : Generation::Old});
            FrameState& f = t.frame();
            if (!c.erased)
                Hold(f, before);
            f.calibrationErased = c.erased;
            f.calReadAnswer = c.answer;
            if (c.uploadFails)
                f.intercept = [&f, record](uint8_t command, std::span<const uint8_t> req) -> std::optional<Answer> {
                    const bool write = command == (f.generation == Generation::New
                                                       ? f.constants.newCommands.setCalibration
                                                       : uint8_t(198));
                    if (write && Bytes(req.begin(), req.end()) == record)
                        return Answer{command, {}, true};
                    return std::nullopt;
                };
            ASSERT_EQ(VZ_Open(0), 0);
            QuennetCalDevice device;
            test::FakePrompter ui;

            const int result = ImportCalFile(device, ui, path);

            const std::vector<Bytes> held = Held(f);
            switch (c.after) {
            case After::Before: EXPECT_EQ(held, before); break;
            case After::FileRecord: EXPECT_EQ(held, std::vector<Bytes>{record}); break;
            case After::Nothing: EXPECT_TRUE(held.empty()) << held.size() << " records"; break;
            }
            if (c.told == UploadOutcome::Sent) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(ui.shown.empty());
            } else {
                EXPECT_EQ(result, -1);
                const std::string text = UploadOutcomeText({c.status, c.told}, [](const caltext::UiText& u) { return u.builtIn; });
                EXPECT_EQ(ui.shown, std::vector<std::string>{"Error|" + text});
            }
        }
    }
}
