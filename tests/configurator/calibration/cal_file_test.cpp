
/*
 * Checks how calibration files travel between disk and frame, for the newer sets of matrices and
 * the older sets of records. Builders make byte images of both kinds, FakeCalDevice plays the
 * frame from queues of read and send results, and FakePrompter collects the boxes shown and
 * answers the save dialog. An import goes through the file's length and header, the usability of
 * its calibration, a read of what the frame holds, the send, and the put-back when that fails. The
 * tests stop it at each stage and compare return value, box text and what the frame holds
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "cal_file.h"
#include "perspective_transform.h"
#include "platform/files/AtomicFile.h"
#include "fake_cal_device.h"
#include "screen_fit.h"

using namespace korvane;
using korvane::test::FakeCalDevice;
using korvane::test::FakePrompter;
namespace fs = std::filesystem;

namespace {

// Matrices a frame can use, each a little different, reserved bytes set.
std::vector<uint8_t> NewSet(uint32_t count, uint32_t sizeField = 0)
{
    // Layout: a 4-byte size, a 4-byte count, then 36 bytes for each matrix, so matrix i starts at
    // 8 + 36 * i and one matrix makes 44 bytes. A sizeField of 0 stands for the true length;
    // another value is written as it is, which gives a header that contradicts its contents.
    std::vector<uint8_t> s(CalibrationSet::SizeFor(count));
    bytes::PutU32(s.data(), sizeField ? sizeField : uint32_t(s.size()));
    bytes::PutU32(s.data() + 4, count);
    for (uint32_t i = 0; i < count; ++i) {
        const float k = float(i);
        CalibrationMatrix m{1.01f + k / 64, 0.02f, 150.5f + k, -0.01f, 0.98f, -75.25f, 1e-6f * k, -2e-6f, {}};
        // Nonzero and different for each matrix, so a round trip that dropped or cleared these
        // four bytes would show up in a byte comparison.
        m.reserved = {uint8_t(i), 0xA5, 0x5A, uint8_t(~i)};
        m.Encode(s.data() + 8 + 36 * i);
    }
    return s;
}

// Records a frame can use, each a little different and every field set:
// affine maps of a triangle of the frame (0..4095) onto the screen (0..4095).
std::vector<uint8_t> OldSet(int count, uint8_t countByte)
{
    // Layout: one count byte, then 52 bytes for each record. The count byte is a parameter of its
    // own so that a test can make it disagree with the records present: OldSet(1, 2) is 53 bytes
    // long but announces records that would need 105.
    std::vector<uint8_t> s(1 + 52 * size_t(count));
    s[0] = countByte;
    for (int r = 0; r < count; ++r) {
        const int32_t k = 80000 + r;
        // The first six numbers are the three corners of the triangle, then come the divider K and
        // the coefficients A to F. A and E stay close to K, so the scale is about 1 and the
        // offsets C and F are small: a usable map.
        TriangleCalRecord{10 + r, 20, 4000, 30 + r, 15, 3990 - r, k, k + 7 * r, -r, 11 * r - 40, r - 3, k - 5 * r, 25 - r}
            .Encode(s.data() + 1 + 52 * size_t(r));
    }
    return s;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, so a missing export fails the comparison
    // with the expected bytes instead of stopping the test here.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Opening truncates the file, so a shorter case leaves no tail of a longer one under the same
    // name. The stream closes on return, before the import reads the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Handed to UploadOutcomeText as its text lookup: it picks the built-in wording, so the expected
// strings do not depend on a translation.
std::string BuiltIn(const caltext::UiText& t) { return t.builtIn; }

// googletest builds a new fixture for each test, so each one starts with an empty folder, and
// QTemporaryDir removes it with its files at the end.
class CalFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string Path(const char* name) { return (dir.path() + "/" + name).toStdString(); }
};

} // namespace

// Exports a set, imports that file into a second frame and exports it again. The second frame is
// given no set by the test, so equal bytes in the second file show that the import carried
// everything over, reserved bytes and the older kind's count byte included.
TEST_F(CalFileTest, RoundTripsAreByteIdenticalForBothGenerations)
{
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        FakeCalDevice frame;
        frame.isNew = isNew;
        frame.newSet = NewSet(3);
        frame.oldSet = OldSet(3, 3);
        const std::vector<uint8_t> original = isNew ? frame.newSet : frame.oldSet;
        FakePrompter ui;
        const std::string first = Path("first.cal"), second = Path("second.cal");

        // Each generation has its own exporter, while ImportCalFile serves both and goes by the
        // frame it is given.
        ASSERT_EQ((isNew ? ExportCalFile : ExportCalFileOld)(frame, ui, first), 0);
        EXPECT_EQ(ui.saveDialogs, 0) << "a given path is written without asking";
        EXPECT_EQ(ReadAll(first), original);

        FakeCalDevice other;
        other.isNew = isNew;
        ASSERT_EQ(ImportCalFile(other, ui, first), 0);
        ASSERT_EQ((isNew ? ExportCalFile : ExportCalFileOld)(other, ui, second), 0);
        EXPECT_EQ(ReadAll(second), original);
        EXPECT_TRUE(ui.shown.empty());
    }
}

// The longest accepted files hold 128 entries: 8 + 36 * 128 = 4616 bytes for the newer kind and 1
// + 52 * 128 = 6657 for the older. One byte more is reported as a wrong length; within the limit,
// a header that does not fit the file's real length is reported as a wrong parameter.
TEST_F(CalFileTest, MalformedFilesAreRefusedBeforeTheFrameIsTouched)
{
    // The box names the file and gives the reason on a line of its own.
    const std::string unusable = "Error|不能使用校准文件 " + Path("in.cal") + "，没有向设备发送任何数据：\r\n";
    const std::string tooLong = unusable + "错误的数据长度", bad = unusable + "错误的数据参数";
    struct Case {
        const char* what;
        bool isNew;
        std::vector<uint8_t> bytes;
        std::string shown; // empty: accepted
    };
    // A valid set of the largest size with one byte added, 4617 in all, so that nothing but the
    // length is wrong.
    std::vector<uint8_t> longNew = NewSet(128);
    longNew.push_back(0);
    std::vector<uint8_t> padded = NewSet(1);
    // The header still says 44 bytes and one matrix, but the file now has the 80 bytes of two. The
    // size field and count agree with each other here, so only a comparison with the file's real
    // length can refuse it.
    padded.resize(80);
    std::vector<uint8_t> longOld = OldSet(128, 128);
    longOld.push_back(0);
    const Case cases[] = {
        {"new 4617 bytes", true, longNew, tooLong},
        {"new 4616 bytes, count 128", true, NewSet(128), ""},
        {"new shorter than its header", true, {44, 0, 0, 0, 1, 0, 0}, bad},
        {"new size 44 count 1 but 80 bytes long", true, padded, bad},
        {"new count 0", true, NewSet(0), bad},
        {"new size field disagrees with count", true, NewSet(2, 44), bad},
        {"new count 129 in a short file", true, [] { auto s = NewSet(1); bytes::PutU32(s.data() + 4, 129); return s; }(), bad},
        {"old file on a new frame", true, OldSet(1, 1), bad},
        {"old 6658 bytes", false, longOld, tooLong},
        {"old 53 bytes count 1", false, OldSet(1, 1), ""},
        {"old 53 bytes count 2", false, OldSet(1, 2), bad},
        {"old single zero byte", false, OldSet(0, 0), bad},
        {"old empty file", false, {}, bad},
        {"old count 128, 6657 bytes", false, OldSet(128, 128), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("in.cal");
        WriteAll(path, c.bytes);
        FakeCalDevice frame;
        frame.isNew = c.isNew;
        FakePrompter ui;
        const int result = ImportCalFile(frame, ui, path);
        if (c.shown.empty()) {
            EXPECT_EQ(result, 0);
            // An ASSERT, because the next line indexes the first send, which does not exist if
            // nothing was sent.
            ASSERT_EQ(frame.sendAttempts, 1);
            const auto& got = c.isNew ? frame.sent[0] : frame.oldSent[0];
            // The newer set goes out whole, header included. For the older kind the count byte
            // belongs to the file and is left out of what is sent.
            EXPECT_EQ(got, c.isNew ? c.bytes : std::vector<uint8_t>(c.bytes.begin() + 1, c.bytes.end()));
            EXPECT_TRUE(ui.shown.empty());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(frame.sendAttempts, 0);
            // The refusal comes before the frame is even reopened, so a bad file cannot disturb
            // it.
            EXPECT_EQ(frame.opens, 0);
            EXPECT_EQ(ui.shown, std::vector<std::string>{c.shown});
        }
    }
}

// A well-formed file whose calibration no frame can work with would replace
// the frame's good one: it is refused before the frame is touched, naming
// the file and why, by the rules the calibration screens apply to their own.
TEST_F(CalFileTest, UnusableCalibrationsAreRefusedNamingTheFileAndWhy)
{
    // FillIn puts the path in place of %s; the reason is appended afterwards.
    const std::string lead = "Error|不能使用校准文件 %s，没有向设备发送任何数据：\r\n";
    // The numbers in these texts count from 1, while newWith counts matrices from 0: a fault put
    // into matrix 1 is reported as the second.
    auto squeezes = [](int n) { return "第 " + std::to_string(n) + " 个校准矩阵把触摸框压缩到几乎一个点或一条线上。"; };
    auto offScreen = [](int n) { return "第 " + std::to_string(n) + " 个校准矩阵把触摸框的角映射到远离屏幕的位置。"; };
    auto oldSqueezes = [](int n) { return "第 " + std::to_string(n) + " 条校准记录把触摸框压缩到几乎一个点或一条线上。"; };
    auto oldOffScreen = [](int n) { return "第 " + std::to_string(n) + " 条校准记录把触摸框的角映射到远离屏幕的位置。"; };
    auto beside = [](int n) { return "第 " + std::to_string(n) + " 个校准矩阵把触摸框映射到屏幕之外，触摸几乎到达不了屏幕。"; };
    auto oldBeside = [](int n) { return "第 " + std::to_string(n) + " 条校准记录把触摸框映射到屏幕之外，触摸几乎到达不了屏幕。"; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Changes one coefficient of one matrix in an otherwise usable set of two, so the reason shown
    // must come from that field. Matrix 1 starts at byte 8 + 36 = 44.
    auto newWith = [](int matrix, float CalibrationMatrix::*field, float v) {
        std::vector<uint8_t> s = NewSet(2);
        CalibrationMatrix m = CalibrationMatrix::Decode(s.data() + 8 + 36 * matrix);
        m.*field = v;
        m.Encode(s.data() + 8 + 36 * matrix);
        return s;
    };
    // With everything but the two offsets at zero the denominator is 1 and each touch lands on
    // (16000, 16000).
    auto ignoresTouch = [] {
        std::vector<uint8_t> s = NewSet(1);
        CalibrationMatrix{0, 0, 16000, 0, 0, 16000, 0, 0, {}}.Encode(s.data() + 8);
        return s;
    };
    // Frames mounted mirrored, upside down or turned: calibrations the
    // screens make for them, which no rule may refuse.
    auto newMatrix = [](const CalibrationMatrix& m) {
        std::vector<uint8_t> s = NewSet(1);
        m.Encode(s.data() + 8);
        return s;
    };
    // Replaces the second of two records, which starts at byte 1 + 52 = 53, and leaves the first
    // usable. The expected texts for these cases therefore name record 2, which also proves that
    // the check goes past the first.
    auto oldRecord = [](const TriangleCalRecord& r) {
        std::vector<uint8_t> s = OldSet(2, 2);
        r.Encode(s.data() + 1 + 52);
        return s;
    };
    // What the 5 x 5 screen fits for a frame that is turned and seen at a slant.
    auto screenFit = [&] {
        std::vector<CalPoint> targets, samples;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // Targets run from 1638 to 31126 across and from 2978 to 29786 down. The divisor w
                // stays between about 0.94 and 1.09 over them, so the slant is clear but far from
                // folding, and swapping X with the reversed Y gives the quarter turn.
                const double X = 1638 + i * 7372.0, Y = 2978 + j * 6702.0;
                const double w = 1 + 3e-6 * X - 2e-6 * Y;
                targets.push_back({int32_t(X), int32_t(Y)});
                // Pushed in step with the targets, since the fit pairs the two lists by index.
                // Cutting to whole numbers makes the samples slightly inexact, as measured touches
                // are.
                samples.push_back({int32_t((32767 - Y) / w), int32_t(X / w)});
            }
        CalibrationMatrix m;
        // 25 pairs give 50 equations for the eight coefficients a to h, so this is a best fit and
        // not an exact solution.
        EXPECT_TRUE(ComputePerspectiveTransform(targets.data(), samples.data(), 25, m));
        return newMatrix(m);
    };
    std::vector<uint8_t> allZero = NewSet(1);
    // Starts after the 8-byte header, so size and count stay valid and the file gets as far as the
    // check of its matrix.
    std::fill(allZero.begin() + 8, allZero.end(), 0);
    std::vector<uint8_t> oldZeroK = OldSet(2, 2);
    // K is the seventh 4-byte field, 24 bytes into a record; with the count byte and the first
    // record before it, bytes 77 to 80 are cleared.
    std::fill_n(oldZeroK.begin() + 1 + 52 + 24, 4, 0);
    struct Case {
        // Only a pointer is kept, so the text it points to must outlive the case; string literals
        // do, and the names built further down need the care taken there.
        const char* what;
        bool isNew;
        std::vector<uint8_t> bytes;
        std::string reason; // empty: accepted
    };
    // Traces of the denominator 1 + g x + h y over 0..32767: g = -1e-4 takes it from 1 to about
    // -2.3, through zero, and is refused; h = 3e-4 takes it to about 10.8 and is refused; h = 2e-5
    // takes it to about 1.7 and passes. The area scale a e - b d matters as well: a = 0 with b =
    // 0.02 and d = -0.01 leaves 0.0002 and is refused, while 0.02 across with full height leaves
    // 0.02 and passes. The list is not const because the fitted cases are added below.
    std::vector<Case> cases = {
        {"NaN", true, newWith(0, &CalibrationMatrix::a, nan), "第 1 个校准矩阵含有非有限数值（NaN 或无穷大）。"},
        {"+Inf", true, newWith(1, &CalibrationMatrix::g, inf), "第 2 个校准矩阵含有非有限数值（NaN 或无穷大）。"},
        {"-Inf", true, newWith(0, &CalibrationMatrix::f, -inf), "第 1 个校准矩阵含有非有限数值（NaN 或无穷大）。"},
        {"all zero", true, allZero, "第 1 个校准矩阵不随触摸位置变化（系数为零），所有触摸都会落在同一点。"},
        {"constant map", true, ignoresTouch(), "第 1 个校准矩阵不随触摸位置变化（系数为零），所有触摸都会落在同一点。"},
        {"denominator crosses zero", true, newWith(1, &CalibrationMatrix::g, -1e-4f),
         "第 2 个校准矩阵会使屏幕折叠或严重变形。"},
        {"denominator tenfold apart", true, newWith(0, &CalibrationMatrix::h, 3e-4f),
         "第 1 个校准矩阵会使屏幕折叠或严重变形。"},
        {"mild perspective", true, newWith(0, &CalibrationMatrix::h, 2e-5f), ""},
        {"one coefficient zero", true, newWith(0, &CalibrationMatrix::b, 0.0f), ""},
        // With a = 0 the touch's x no longer moves X: the frame's whole width
        // lands on 2 % of the screen's, by b = 0.02 times y alone.
        {"a zero, b 0.02", true, newWith(0, &CalibrationMatrix::a, 0.0f), squeezes(1)},
        {"mirrored X", true, newMatrix({-1, 0, 32767, 0, 1, 0, 0, 0, {}}), ""},
        {"mirrored Y", true, newMatrix({1, 0, 0, 0, -1, 32767, 0, 0, {}}), ""},
        {"upside down", true, newMatrix({-1, 0, 32767, 0, -1, 32767, 0, 0, {}}), ""},
        {"turned a quarter", true, newMatrix({0, 1, 0, 1, 0, 0, 0, 0, {}}), ""},
        {"turned the other way", true, newMatrix({0, -1, 32767, 1, 0, 0, 0, 0, {}}), ""},
        {"strong perspective", true, newMatrix({1.2f, 0.01f, -500, 0.02f, 0.8f, 300, -2.0e-5f, 1.5e-5f, {}}), ""},
        // A map that squeezes the frame onto (almost) a line or a point, or
        // sends its corners far off any screen, is no calibration either.
        {"x ignores the touch (a = b = 0)", true, newMatrix({0, 0, 16000, 0, 1, 0, 0, 0, {}}), squeezes(1)},
        {"y ignores the touch (d = e = 0)", true, newMatrix({1, 0, 0, 0, 0, 16000, 0, 0, {}}), squeezes(1)},
        {"every coefficient 1e-30", true, newMatrix({1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, {}}),
         squeezes(1)},
        {"scaled by 1e-30", true, newMatrix({1e-30f, 0, 16000, 0, 1e-30f, 16000, 0, 0, {}}), squeezes(1)},
        {"shrunk a thousandfold", true, newMatrix({1e-3f, 0, 16000, 0, 1e-3f, 16000, 0, 0, {}}), squeezes(1)},
        // One axis shrunk below a hundredth while the area stays above a
        // thousandth: the frame's whole width lands on a few pixels.
        {"width onto 39 units (a = 0.0012)", true, newMatrix({0.0012f, 0, 16000, 0, 1, 0, 0, 0, {}}), squeezes(1)},
        {"width onto 4 units, height stretched 8x", true,
         newMatrix({1.3e-4f, 0, 16383, 0, 8, -3.5f * 32767, 0, 0, {}}), squeezes(1)},
        {"second of two matrices squeezed", true, newWith(1, &CalibrationMatrix::e, 0.0f), squeezes(2)},
        {"scaled by 1e30", true, newMatrix({1e30f, 0, 0, 0, 1e30f, 0, 0, 0, {}}), offScreen(1)},
        {"offset 1e30", true, newMatrix({1, 0, 1e30f, 0, 1, 0, 0, 0, {}}), beside(1)},
        {"six screens to the right", true, newMatrix({1, 0, 6 * 32767.0f, 0, 1, 0, 0, 0, {}}), beside(1)},
        // Maps under which the display cannot be reached: every touch would
        // land beside it, or on one edge once the system clamps it.
        {"one and a half screens to the right", true, newMatrix({1, 0, 1.5f * 32767, 0, 1, 0, 0, 0, {}}), beside(1)},
        {"mirrored without its offset", true, newMatrix({-1, 0, 0, 0, 1, 0, 0, 0, {}}), beside(1)},
        {"upside down without its offset", true, newMatrix({1, 0, 0, 0, -1, 0, 0, 0, {}}), beside(1)},
        // The frame's whole width onto 33 units: the display is reached only
        // from a strip 33 frame units wide.
        {"width stretched a thousandfold", true, newMatrix({1000, 0, 0, 0, 1, 0, 0, 0, {}}), offScreen(1)},
        {"every coefficient 1e30", true, newMatrix({1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, {}}),
         "第 1 个校准矩阵会使屏幕折叠或严重变形。"},
        // Ordinary calibrations stay.
        {"a quarter of the screen", true, newMatrix({0.5f, 0, 8192, 0, 0.5f, 8192, 0, 0, {}}), ""},
        {"a tenth of the screen's width", true, newMatrix({0.1f, 0, 1000, 0, 0.1f, 30000, 0, 0, {}}), ""},
        {"a twentieth of the screen", true, newMatrix({0.05f, 0, 1000, 0, 0.05f, 30000, 0, 0, {}}), ""},
        {"a thirtieth of the screen", true, newMatrix({1 / 30.0f, 0, 1000, 0, 1 / 30.0f, 30000, 0, 0, {}}), ""},
        {"a fiftieth of the width, full height", true, newMatrix({0.02f, 0, 16000, 0, 1, 0, 0, 0, {}}), ""},
        {"a fiftieth of the height, turned", true, newMatrix({0, 1, 0, 0.02f, 0, 16000, 0, 0, {}}), ""},
        {"2x zoom about the middle", true, newMatrix({2, 0, -16384, 0, 2, -16384, 0, 0, {}}), ""},
        {"2x zoom from a corner", true, newMatrix({2, 0, 0, 0, 2, 0, 0, 0, {}}), ""},
        {"128 matrices", true, NewSet(128), ""},
        {"the 5 x 5 screen's fit", true, screenFit(), ""},
        {"old divider K = 0", false, oldZeroK, "第 2 条校准记录的除数 K 为零。"},
        {"old usable", false, OldSet(2, 2), ""},
        {"old x ignores the touch", false, oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 0, 0, 2000, 0, 80000, 0}),
         oldSqueezes(2)},
        {"old rows equal (A E = B D)", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 40000, 40000, 0, 40000, 40000, 0}), oldSqueezes(2)},
        {"old shrunk ten-thousandfold", false, oldRecord({0, 0, 4095, 0, 0, 4095, 120000, 12, 0, 2000, 0, 12, 2000}),
         oldSqueezes(2)},
        {"old width onto 4 units", false, oldRecord({0, 0, 4095, 0, 0, 4095, 1000, 1, 0, 2000, 0, 1000, 0}),
         oldSqueezes(2)},
        {"old offset beyond any screen", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 80000, 0, 2147483647, 0, 80000, 0}), oldBeside(2)},
        {"old shifted two widths", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 80000, 0, 2 * 4095, 0, 80000, 0}), oldBeside(2)},
        {"old mirrored without its offset", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, -80000, 0, 0, 0, 80000, 0}), oldBeside(2)},
        {"old scaled a thousandfold", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80, 80000, 0, 0, 0, 80000, 0}), oldOffScreen(2)},
        {"old mirrored", false, oldRecord({0, 0, 4095, 0, 0, 4095, 80000, -80000, 0, 4095, 0, 80000, 0}), ""},
        {"old upside down", false, oldRecord({0, 0, 4095, 0, 0, 4095, 120000, -120000, 0, 4095, 0, -120000, 4095}), ""},
        {"old turned", false, oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 0, 80000, 0, -80000, 0, 4095}), ""},
        {"old sub-area", false, oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 20000, 0, 1000, 0, 20000, 1000}), ""},
        {"old tenth of the screen", false, oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 8000, 0, 1000, 0, 8000, 1000}), ""},
        {"old twentieth of the screen", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 4000, 0, 1000, 0, 4000, 1000}), ""},
        {"old thirtieth of the screen", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 2667, 0, 1000, 0, 2667, 1000}), ""},
        {"old fiftieth of the width, full height", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 1600, 0, 2000, 0, 80000, 0}), ""},
        {"old 2x zoom", false, oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 160000, 0, -2048, 0, 160000, -2048}), ""},
        {"old 128 records", false, OldSet(128, 128), ""},
        {"old display on a fifth of the frame", false,
         oldRecord({0, 0, 4095, 0, 0, 4095, 80000, 400000, 0, -2 * 4095, 0, 400000, -2 * 4095}), ""},
        {"display on a fifth of the frame", true, newMatrix({5, 0, -2 * 32767.0f, 0, 5, -2 * 32767.0f, 0, 0, {}}), ""},
    };
    // The screen's own fits, whatever range the frame reports and however
    // much of it the display covers.
    const struct {
        const char* what;
        // The part of the span that the display covers, as fractions: 0.4 to 0.6 leaves a fifth,
        // which on a span of 4095 is 819 units.
        double span, lo, hi;
    } frames[] = {
        {"frame 0..4095", 4095, 0, 1},
        {"display on a fifth of a 0..32767 frame", 32767, 0.4, 0.6},
        {"display on a fifth of a 0..4095 frame", 4095, 0.4, 0.6},
    };
    std::vector<std::string> fitNames;
    // The cases keep c_str() pointers into these strings, and a vector that grew would move them
    // and leave the pointers dangling. The factor 6 is three target counts times two screen sizes,
    // 18 names for the three frames; it must follow the loops below if they change.
    fitNames.reserve(std::size(frames) * 6);
    for (const auto& frame : frames)
        for (int n : {4, 9, 25})
            for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
                const test::ScreenFit f = test::FitOnScreen(n, width, height, frame.span, frame.lo, frame.hi);
                EXPECT_TRUE(f.solved);
                fitNames.push_back(std::string(frame.what) + ", the screen's fit of " + std::to_string(n) +
                                   " targets at " + std::to_string(width) + " x " + std::to_string(height));
                // Fits made by the screen's own method join the accepted cases, so a rule
                // tightened until it refused one of them would fail here.
                cases.push_back({fitNames.back().c_str(), true, newMatrix(f.matrix), ""});
            }
    const std::string path = Path("in.cal");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.bytes);
        FakeCalDevice frame;
        frame.isNew = c.isNew;
        frame.newSet = NewSet(1);
        frame.oldSet = OldSet(1, 1);
        // Copied before the import, to tell afterwards whether a refused file changed what the
        // frame holds.
        const std::vector<uint8_t> held = c.isNew ? frame.newSet : frame.oldSet;
        FakePrompter ui;
        const int result = ImportCalFile(frame, ui, path);
        if (c.reason.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(ui.shown.empty());
            // The whole file is compared for both kinds: the older set is sent without its count
            // byte, and the frame holds it with the count in front again.
            EXPECT_EQ(c.isNew ? frame.newSet : frame.oldSet, c.bytes);
            continue;
        }
        EXPECT_EQ(result, -1);
        // Comparing the complete list also proves that one box is shown and not several, even
        // where a calibration breaks more than one rule.
        EXPECT_EQ(ui.shown, std::vector<std::string>{FillIn(lead, path) + c.reason});
        EXPECT_EQ(frame.sendAttempts, 0);
        EXPECT_EQ(frame.opens, 0);
        EXPECT_EQ(c.isNew ? frame.newSet : frame.oldSet, held);
    }
}

// One frame and one prompter serve all the steps, so their state carries over: the boxes are
// cleared after the missing file, and the status queue is set again before each import.
TEST_F(CalFileTest, MissingFileAndRejectedSendAreReported)
{
    FakeCalDevice frame;
    FakePrompter ui;
    EXPECT_EQ(ImportCalFile(frame, ui, Path("absent.cal")), -1);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "Error|无法打开文件 " + Path("absent.cal") + "。请检查文件名，以及该文件是否存在并可读取。");

    // Rejected once: reopen frame 0 and send again; rejected twice: shown.
    WriteAll(Path("ok.cal"), NewSet(1));
    ui.shown.clear();
    // Each send takes one status from this queue, and a send that finds it empty succeeds. Here
    // the first is rejected and the second, after the reopening, goes through.
    frame.sendStatus = {-2};
    EXPECT_EQ(ImportCalFile(frame, ui, Path("ok.cal")), 0);
    EXPECT_EQ(frame.opens, 1);
    // The frame had no calibration before: nothing to put back.
    frame.newSet.clear();
    // Two different codes, so the text shows which one is reported: the last, -213.
    frame.sendStatus = {-2, -213};
    EXPECT_EQ(ImportCalFile(frame, ui, Path("ok.cal")), -1);
    // Exactly one box in the list also proves that the earlier import, which succeeded on its
    // second send, showed nothing.
    EXPECT_EQ(ui.shown, std::vector<std::string>{
                            "Error|新的校准参数未能写入设备（错误 -213）。设备之前没有校准参数，现在仍然没有。请重试。"});
}

TEST_F(CalFileTest, FailedUploadPutsThePreviousCalibrationBack)
{
    const std::vector<uint8_t> before = NewSet(1);
    std::vector<uint8_t> next = NewSet(2);
    // Byte 20 lies in the first matrix, which would otherwise equal the one in the earlier set.
    // With it changed, the first matrix alone tells the two sets apart.
    next[20] ^= 0xFF;
    const std::vector<uint8_t> oldBefore = OldSet(2, 2);
    const std::vector<uint8_t> oldNext = OldSet(1, 1);
    struct {
        bool isNew;
        // One status for each send, the put-back's included. With a single -213 the upload fails
        // and the put-back succeeds; with three, the put-back meets failures too and the previous
        // calibration is lost.
        std::deque<int> sendStatus;
        UploadOutcome outcome;
    } cases[] = {
        {true, {}, UploadOutcome::Sent},
        {true, {-213}, UploadOutcome::Restored},          // no retry in the dialogs
        {true, {-213, -213, -213}, UploadOutcome::Lost},  // the put-back failed too
        {false, {-213}, UploadOutcome::Restored},
        {false, {-213, -213, -213}, UploadOutcome::Lost},
    };
    for (const auto& c : cases) {
        FakeCalDevice frame;
        frame.isNew = c.isNew;
        frame.newSet = before;
        frame.oldSet = oldBefore;
        frame.sendStatus = c.sendStatus;
        // The spans only refer to next and oldNext, which outlive the call. The older set is
        // passed from byte 1 on, without its count.
        const std::span<const uint8_t> bytes =
            c.isNew ? std::span<const uint8_t>(next) : std::span<const uint8_t>(oldNext).subspan(1);
        // Without a retry the single -213 leads to Restored. If the upload were tried again here,
        // the second send would find the queue empty and the outcome would be Sent.
        const CalUpload up = UploadCalibration(frame, c.isNew, bytes, /*retry=*/false);
        // The queue's length is printed because it tells the failing cases of one generation
        // apart.
        EXPECT_EQ(up.outcome, c.outcome) << c.sendStatus.size();
        // The status is that of the failed upload, also when the put-back after it succeeded, so a
        // caller must look at the outcome to learn what the frame holds now.
        EXPECT_EQ(up.status, c.sendStatus.empty() ? 0 : -213);
        if (c.outcome == UploadOutcome::Restored) {
            if (c.isNew) {
                EXPECT_EQ(frame.newSet, before);
            } else {
                EXPECT_EQ(frame.oldSet, oldBefore);
            }
            EXPECT_EQ(UploadOutcomeText(up, BuiltIn), "新的校准参数未能写入设备（错误 -213）。设备已恢复原来的校准参数。");
        }
    }

    // Import: reopen and send once more, then put the previous one back.
    WriteAll(Path("next.cal"), next);
    FakeCalDevice frame;
    FakePrompter ui;
    frame.newSet = before;
    // The import spends both statuses on its two sends; the put-back then finds the queue empty
    // and succeeds.
    frame.sendStatus = {-2, -213};
    EXPECT_EQ(ImportCalFile(frame, ui, Path("next.cal")), -1);
    EXPECT_EQ(frame.newSet, before);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].find("（错误 -213）。设备已恢复原来的校准参数"), std::string::npos) << ui.shown[0];
}

// Without an answer to the read before it, an upload is not started: the
// frame keeps what it holds, and the text says nothing was changed (or, when
// another program holds the frame, the busy box says that alone). A frame
// that answers that it holds nothing is uploaded to.
TEST_F(CalFileTest, UploadWithoutACopyToRestoreIsNotStarted)
{
    const std::vector<uint8_t> three = NewSet(3);
    const std::vector<uint8_t> oldThree = OldSet(3, 3);
    std::vector<uint8_t> shortThree = three;
    // The header still announces three matrices, which need 116 bytes, but 44 arrive. Such a copy
    // could not be put back later, so it counts as no answer, with status -212.
    shortThree.resize(8 + 36);
    // A size of 8 and a count of 0: a complete answer from a frame that holds no calibration.
    const std::vector<uint8_t> noneNew = {8, 0, 0, 0, 0, 0, 0, 0};
    const std::string notRead = "未能读取设备当前的校准参数（错误 ";
    const std::string busy = "另一个程序正在使用触摸框，请关闭该程序后重试。";
    struct Case {
        const char* what;
        bool isNew;
        // Two failures for each unreadable case, because a failed read is tried once more; with
        // one, the second read would succeed and the upload would start.
        std::deque<int> readStatus;
        std::vector<uint8_t> held; // what the frame answers
        // NotRead means that the upload did not start. Failed means that it was sent and rejected
        // with nothing to put back, which is why the frames that hold none end there.
        UploadOutcome outcome;
        int status;
        std::string text;          // the shown text, from its start
    };
    const Case cases[] = {
        {"no answer", true, {-2, -2}, three, UploadOutcome::NotRead, -2, notRead + "-2）"},
        {"bad checksum", false, {-213, -213}, oldThree, UploadOutcome::NotRead, -213, notRead + "-213）"},
        {"lock busy", true, {258, 258}, three, UploadOutcome::NotRead, 258, busy},
        {"lock busy old", false, {258, 258}, oldThree, UploadOutcome::NotRead, 258, busy},
        {"answer cut short", true, {}, shortThree, UploadOutcome::NotRead, -212, notRead + "-212）"},
        {"holds none", true, {}, noneNew, UploadOutcome::Failed, -213, "新的校准参数未能写入设备（错误 -213）"},
        {"holds none old", false, {}, {0}, UploadOutcome::Failed, -213, "新的校准参数未能写入设备（错误 -213）"},
        {"zero-filled store", true, {}, std::vector<uint8_t>(8, 0), UploadOutcome::Failed, -213,
         "新的校准参数未能写入设备（错误 -213）"},
    };
    WriteAll(Path("new.cal"), NewSet(1));
    WriteAll(Path("old.cal"), OldSet(1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs each case through UploadCalibration directly and through ImportCalFile, which must
        // say the same thing under a caption.
        for (bool import : {false, true}) {
            FakeCalDevice frame;
            frame.isNew = c.isNew;
            (c.isNew ? frame.newSet : frame.oldSet) = c.held;
            frame.readStatus = c.readStatus;
            // Two rejections, because the import sends a second time after the first; with one,
            // the cases whose frame holds nothing would succeed there.
            frame.sendStatus = {-213, -213};
            FakePrompter ui;
            std::string shown;
            if (import) {
                EXPECT_EQ(ImportCalFile(frame, ui, Path(c.isNew ? "new.cal" : "old.cal")), -1);
                ASSERT_EQ(ui.shown.size(), 1u);
                shown = ui.shown[0];
                const std::string caption = c.status == 258 ? "触摸框正忙|" : "Error|";
                // rfind with position 0 is a test for a prefix. It is an ASSERT because the
                // caption's length is cut off next, leaving the text that the direct upload gives.
                ASSERT_EQ(shown.rfind(caption, 0), 0u) << shown;
                shown.erase(0, caption.size());
            } else {
                // For the older kind the upload takes bare records, so one record is 52 bytes with
                // no count byte before it.
                const std::vector<uint8_t> next = c.isNew ? NewSet(1) : std::vector<uint8_t>(52, 7);
                const CalUpload up = UploadCalibration(frame, c.isNew, next, /*retry=*/false);
                EXPECT_EQ(up.outcome, c.outcome);
                EXPECT_EQ(up.status, c.status);
                shown = UploadOutcomeText(up, BuiltIn);
            }
            EXPECT_EQ(shown.rfind(c.text, 0), 0u) << shown;
            // Holds in both directions: the busy text stands alone exactly when the status is 258,
            // and the other cases must not show it.
            EXPECT_EQ(shown == busy, c.status == 258) << shown;
            if (c.outcome == UploadOutcome::NotRead) {
                EXPECT_EQ(frame.sendAttempts, 0) << "nothing is sent";
                EXPECT_EQ(c.isNew ? frame.newSet : frame.oldSet, c.held);
            } else {
                EXPECT_GT(frame.sendAttempts, 0);
            }
        }
    }
}

// The results keep two situations apart: -2 for a frame that holds no calibration, -1 for a read
// that failed or gave an answer that cannot be right. An older count byte of 200 is above 128 and
// counts as a failed read, while 0xFF, the mark of an erased store, counts as no calibration.
TEST_F(CalFileTest, ExportRefusesUncalibratedFramesAndFailedReads)
{
    struct Case {
        const char* what;
        bool isNew;
        std::vector<uint8_t> set;
        std::deque<int> readStatus;
        // -1 leaves the real length in place. Other values replace it: 5000 is more than the
        // largest set, 51 is short of the 53 bytes of one record, and 60 is short of the 80 of two
        // matrices.
        int reportedLen;
        int result;
        std::string shown;
    };
    const Case cases[] = {
        {"new count 0", true, NewSet(0), {}, -1, -2, "Error|当前设备没有进行过校准"},
        {"new zero-filled store", true, std::vector<uint8_t>(8, 0), {}, -1, -2, "Error|当前设备没有进行过校准"},
        // A count the store cannot hold is a failed read, not an empty store,
        // with the status the device library gives it.
        {"new count 129", true, [] { auto s = NewSet(1); bytes::PutU32(s.data() + 4, 129); return s; }(), {}, -1, -1,
         "Error|读取校准参数错误:-214"},
        {"new size of 3, count 0", true, [] { auto s = NewSet(3); s.resize(8); bytes::PutU32(s.data() + 4, 0); return s; }(),
         {}, -1, -1, "Error|读取校准参数错误:-214"},
        {"old count 200", false, {200}, {}, -1, -1, "Error|读取校准参数错误:-214"},
        {"new read fails twice", true, NewSet(1), {-2, -212}, -1, -1, "Error|读取校准参数错误:-212"},
        {"new read fails once", true, NewSet(1), {-2}, -1, 0, ""},
        {"new answer longer than the buffer", true, NewSet(1), {}, 5000, -1, "Error|读取校准参数错误:-212"},
        {"old count 0", false, OldSet(1, 0), {}, -1, -2, "Error|当前设备没有进行过校准"},
        {"old erased store", false, {0xFF}, {}, -1, -2, "Error|当前设备没有进行过校准"},
        {"new erased store", true, std::vector<uint8_t>(8, 0xFF), {}, -1, -2, "Error|当前设备没有进行过校准"},
        // Written out, a set cut short would be a file no frame takes back.
        {"old record cut short", false, OldSet(1, 1), {}, 51, -1, "Error|读取校准参数错误:-212"},
        {"new matrix cut short", true, NewSet(2), {}, 60, -1, "Error|读取校准参数错误:-212"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCalDevice frame;
        frame.isNew = c.isNew;
        (c.isNew ? frame.newSet : frame.oldSet) = c.set;
        frame.readStatus = c.readStatus;
        frame.reportedLenOverride = c.reportedLen;
        FakePrompter ui;
        // The dialog would get an answer in each case, so an export that fails does so because of
        // the read and not because of a cancelled dialog.
        ui.saveName = Path("out");
        EXPECT_EQ((c.isNew ? ExportCalFile : ExportCalFileOld)(frame, ui, ""), c.result);
        EXPECT_EQ(ui.shown, c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
        // The dialog opens after the read has succeeded, so the user is not asked for a name when
        // there is nothing to save.
        EXPECT_EQ(ui.saveDialogs, c.result == 0 ? 1 : 0);
    }
}

// The extension is added unless the name already ends in exactly ".cal": the comparison minds
// upper and lower case, and a dot in a folder's name does not count as an extension.
TEST_F(CalFileTest, SaveDialogChoiceAndWriteFailure)
{
    EXPECT_EQ(WithCalExtension("/a/b"), "/a/b.cal");
    EXPECT_EQ(WithCalExtension("/a/b.CAL"), "/a/b.CAL.cal");
    EXPECT_EQ(WithCalExtension("/a/b.cal"), "/a/b.cal");
    EXPECT_EQ(WithCalExtension("/a.d/b"), "/a.d/b.cal");

    FakeCalDevice frame;
    frame.newSet = NewSet(1);
    frame.oldSet = OldSet(1, 1);
    FakePrompter ui;
    // No name has been set yet, so the dialog returns as cancelled. The two exporters give
    // different values for this, and the older one's -2 is also its result for a frame without
    // calibration.
    EXPECT_EQ(ExportCalFile(frame, ui, ""), -1) << "cancelled";
    EXPECT_EQ(ExportCalFileOld(frame, ui, ""), -2) << "cancelled";
    ui.saveName = Path("chosen");
    EXPECT_EQ(ExportCalFile(frame, ui, ""), 0);
    // The chosen name had no extension, so the file is looked for under the name with ".cal"
    // added.
    EXPECT_EQ(ReadAll(Path("chosen.cal")), frame.newSet);
}

// A failed write names the file and the system's reason, in the language of
// the words around it: a full disk is not blamed on the folder. A name
// holding "%s" stays whole. A FIFO at the name is never replaced.
TEST_F(CalFileTest, AFailedExportSaysTheSystemsReason)
{
    FakeCalDevice frame;
    frame.newSet = NewSet(1);
    // A FIFO blocks whoever opens it for writing until a reader comes, so the export has to
    // recognise it without such an open, or this test would hang.
    ASSERT_EQ(::mkfifo(Path("fifo.cal").c_str(), 0600), 0);
    const struct {
        int fault; // what the disk does to every write, 0: nothing
        std::string path;
        int reason;
        // What must be at the path afterwards. By default nothing: a failed write must not leave a
        // partial file under the chosen name.
        fs::file_type after = fs::file_type::not_found;
    } cases[] = {
        {ENOSPC, Path("full.cal"), ENOSPC},
        {ENOSPC, Path("100%s.cal"), ENOSPC},
        {0, Path("no/such/dir/x.cal"), ENOENT},
        {0, Path("fifo.cal"), platform::kRefusedNotRegular, fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        FakePrompter ui;
        // The fault stays in force until it is set back to 0, so it is cleared right after the
        // export; left on, it would reach the writes of later cases and tests.
        platform::SetWriteFaultForTesting(c.fault);
        EXPECT_EQ(ExportCalFile(frame, ui, c.path), -3) << c.path;
        platform::SetWriteFaultForTesting(0);
        EXPECT_EQ(ui.shown, std::vector<std::string>{"Error|无法写入文件 " + c.path + "：" +
                                                     platform::SystemErrorText(c.reason, platform::TextLanguage::Chinese) + "。"});
        // symlink_status reports a missing path as not_found instead of throwing, also where the
        // folders above it do not exist.
        EXPECT_EQ(fs::symlink_status(c.path).type(), c.after) << c.path;
    }
}

// An import of a name in a shared sticky folder (as /tmp) follows a link
// there only where the kernel would: another account's link to a file only
// root may read is refused, naming the file and why, and nothing reaches
// the frame.
TEST_F(CalFileTest, ImportFollowsNoOtherAccountsLinkInASharedFolder)
{
    // Giving a file to another user id takes root's rights; without them the lchown below would
    // fail and no case could be set up.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making links of other accounts needs root";
    // The ids need no accounts behind them, as chown takes plain numbers. They differ from each
    // other and from root, so each case matches one rule: a stranger's link, the folder owner's,
    // or the user's own.
    constexpr uid_t kOther = 4242, kFolderOwner = 4343;
    const std::string shared = Path("shared"), secret = Path("secret.cal");
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    // mkdir's mode is reduced by the umask: with 022 it would give 01755, a folder that others
    // cannot write to, where the rule about links does not apply. chmod sets the full mode.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    WriteAll(secret, NewSet(2));
    // Root can still read the file, so a refusal comes from the link's owner and not from the
    // file's permissions.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const struct {
        const char* what;
        uid_t owner;
        bool refused;
    } cases[] = {
        {"another account's link", kOther, true},
        {"the folder owner's link", kFolderOwner, false},
        {"the user's own link", 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = shared + "/" + std::to_string(n++) + ".cal";
        ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
        // lchown changes the link itself; chown would follow it and give the file it points to
        // away instead.
        ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
        FakeCalDevice frame;
        FakePrompter ui;
        EXPECT_EQ(ImportCalFile(frame, ui, link), c.refused ? -1 : 0);
        // The accepted links show that the rule does not simply refuse links in shared folders:
        // their file reaches the frame in one send.
        EXPECT_EQ(frame.sent.size(), c.refused ? 0u : 1u);
        if (c.refused) {
            // The usual text for a file that cannot be opened comes first, and the reason about
            // the link follows on a line of its own.
            EXPECT_EQ(ui.shown, std::vector<std::string>{
                                    "Error|无法打开文件 " + link + "。请检查文件名，以及该文件是否存在并可读取。\r\n" +
                                    platform::SystemErrorText(platform::kRefusedForeignLink,
                                                              platform::TextLanguage::Chinese)});
        }
    }
}
