// Hot-key logic without a frame: the .hck file, bar geometry, the corner
// move, the contact sampler and the key names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "HotKeyLogic.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// Packs one touch report into five bytes: 7 or 0 for contact, then x and y, low byte first. A
// negative coordinate goes in as two's complement, so x = -100 (0xFF9C) becomes 9C FF.
std::vector<uint8_t> Report(bool down, int16_t x, int16_t y)
{
    return {uint8_t(down ? 7 : 0), uint8_t(x), uint8_t(uint16_t(x) >> 8), uint8_t(y), uint8_t(uint16_t(y) >> 8)};
}

// mkdtemp overwrites the X's in the buffer it is given, so the template has to be a writable
// string and not a literal. The caller removes the directory.
std::string TempDir()
{
    std::string t = (fs::temp_directory_path() / "korvane-hck-XXXXXX").string();
    return ::mkdtemp(t.data());
}

} // namespace

// Only a lower-case ".hck" at the very end of the path counts. The same letters in a directory
// name, or followed by another suffix, do not stop the extension from being added.
TEST(HckFile, ExtensionIsAppendedUnlessExactlyLowerCaseHck)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/bars", "/a/bars.hck"},       {"/a/bars.hck", "/a/bars.hck"},     {"/a/bars.HCK", "/a/bars.HCK.hck"},
        {"/a.hck/bars", "/a.hck/bars.hck"}, {"/a/bars.hck.x", "/a/bars.hck.x.hck"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(WithHckExtension(in), out) << in;
}

TEST(HckFile, ShortFilesLeaveLaterBarsZeroAndLongerFilesAreRefused)
{
    // One bar takes 170 bytes and the image holds four of them, 680 in all. A file with just the
    // first bar fills bytes 0 to 169, and the rest must read as zero.
    std::vector<uint8_t> one(HotKeyBar::Size, 0x5A);
    auto image = ParseHckBytes(one);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)[169], 0x5A);
    EXPECT_TRUE(std::all_of(image->begin() + 170, image->end(), [](uint8_t b) { return b == 0; }));
    // 680 bytes is the largest accepted size, one byte more is refused, and an empty file still
    // parses.
    EXPECT_TRUE(ParseHckBytes(std::vector<uint8_t>(680, 1)));
    EXPECT_FALSE(ParseHckBytes(std::vector<uint8_t>(681, 1)));
    EXPECT_TRUE(ParseHckBytes({}));
}

TEST(HckFile, RoundTripIsByteIdenticalAndFailuresAreReported)
{
    const std::string dir = TempDir();
    HckImage image;
    // Multiplying by 7 makes neighbouring bytes differ and repeats only after 256 bytes, so a bar
    // stored in the wrong place would show: byte 0 is 0, while byte 170 is 1190 mod 256 = 166.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    ASSERT_EQ(WriteHckFile(dir + "/a.hck", image), 0);
    EXPECT_EQ(fs::file_size(dir + "/a.hck"), 680u);
    HckImage back{};
    ASSERT_EQ(ReadHckFile(dir + "/a.hck", back), HckRead::Ok);
    EXPECT_EQ(back, image);

    std::ofstream(dir + "/big.hck") << std::string(4096, 'x');
    EXPECT_EQ(ReadHckFile(dir + "/big.hck", back), HckRead::NotHotKeyFile);
    EXPECT_EQ(back, image) << "a refused file leaves the image alone";
    EXPECT_EQ(ReadHckFile(dir + "/missing.hck", back), HckRead::OpenFailed);
    // Write failures come back as the errno value, here for a directory that does not exist;
    // success is 0.
    EXPECT_EQ(WriteHckFile(dir + "/no/such/dir/a.hck", image), ENOENT);
    // The two entries are a.hck and big.hck. This count has to come before the next files are
    // created in the same directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2) << "no temporary file left";

    // A name that is not UTF-8 is the system's bytes, written and read as such.
    const std::string latin1 = dir + "/caf\xe9.hck";
    ASSERT_EQ(WriteHckFile(latin1, image), 0);
    ASSERT_EQ(ReadHckFile(latin1, back), HckRead::Ok);
    EXPECT_EQ(back, image);
    // A FIFO or a device is refused at once instead of blocking or reading on.
    ASSERT_EQ(::mkfifo((dir + "/fifo.hck").c_str(), 0600), 0);
    // Nobody has this FIFO open for writing, so an ordinary blocking open for reading would hang
    // the test here.
    EXPECT_EQ(ReadHckFile(dir + "/fifo.hck", back), HckRead::OpenFailed);
    EXPECT_EQ(ReadHckFile("/dev/zero", back), HckRead::OpenFailed);
    fs::remove_all(dir);
}

TEST(BarGeometry, WorkedExampleAndBackwardsBar)
{
    HotKeyBar bar;
    bar.flags = HotKeyBar::FlagOn | HotKeyBar::FlagVertical;
    bar.keys[0].codes = {4, 0, 0, 0};
    // The points are key centres 1000 apart. The bar reaches half a step beyond the outer ones,
    // from 500 to 3500, and each key's end is its share of that length on a scale of 255:
    // 1000/3000 gives 85.
    const BarPoint three[] = {{1000, 500}, {2000, 510}, {3000, 520}};
    ASSERT_TRUE(ComputeBarGeometry(bar, three));
    EXPECT_EQ(bar.flags, HotKeyBar::FlagOn) << "horizontal, other bits kept";
    EXPECT_EQ(bar.start, 500);
    EXPECT_EQ(bar.end, 3500);
    EXPECT_EQ(bar.keys[0].end, 85);
    EXPECT_EQ(bar.keys[1].end, 170);
    EXPECT_EQ(bar.keys[2].end, 255);
    EXPECT_EQ(bar.crossMin, 500);
    EXPECT_EQ(bar.crossMax, 520);
    EXPECT_EQ(bar.keys[0].codes[0], 4) << "codes stay";

    // Descending centres keep their direction, so start is the larger end. The length is 4000 and
    // fractions are cut off: 1000/4000 of 255 is 63.75, stored as 63, and 127.5 becomes 127.
    const BarPoint backwards[] = {{4000, 30000}, {3000, 30010}, {2000, 29990}, {1000, 30000}};
    ASSERT_TRUE(ComputeBarGeometry(bar, backwards));
    EXPECT_GT(bar.start, bar.end);
    EXPECT_EQ(bar.start, 4500);
    EXPECT_EQ(bar.end, 500);
    EXPECT_EQ(bar.keys[0].end, 63);
    EXPECT_EQ(bar.keys[1].end, 127);
    EXPECT_EQ(bar.keys[2].end, 191);
    EXPECT_EQ(bar.keys[3].end, 255);
    EXPECT_EQ(bar.crossMin, 29990);
    EXPECT_EQ(bar.crossMax, 30010);

    const BarPoint diagonal[] = {{0, 0}, {100, 100}};
    ASSERT_TRUE(ComputeBarGeometry(bar, diagonal));
    EXPECT_TRUE(bar.Vertical()) << "equal spans count as vertical";
}

TEST(BarGeometry, RefusesTooFewOrUnorderedKeys)
{
    HotKeyBar bar;
    // A marked start and a copy taken beforehand let the last check see whether a refused call
    // wrote to the bar.
    bar.start = 11;
    const HotKeyBar before = bar;
    const BarPoint one[] = {{10, 10}};
    const BarPoint order132[] = {{1000, 0}, {3000, 0}, {2000, 0}};
    // The bar runs along x, where the spread is 2000 against 5 in y. The first two keys share x =
    // 1000, and a different y does not make up for that.
    const BarPoint repeated[] = {{1000, 0}, {1000, 5}, {3000, 0}};
    EXPECT_FALSE(ComputeBarGeometry(bar, one));
    EXPECT_FALSE(ComputeBarGeometry(bar, order132));
    EXPECT_FALSE(ComputeBarGeometry(bar, repeated));
    EXPECT_EQ(bar.Bytes(), before.Bytes());
}

TEST(QuickSet, CornersMoveTheBarKeepingItsDirection)
{
    HotKeyBar bar;
    bar.keyCount = 4;
    bar.start = 1000;
    bar.end = 7000;
    bar.keys[0].end = 63;
    // These corners are 2500 apart and are refused with the bar left as it was; the next pair,
    // 3000 apart, is accepted for the same four keys.
    EXPECT_EQ(ApplyCorners(bar, {2500, 0}, {5000, 0}), -234);
    EXPECT_EQ(bar.start, 1000);
    ASSERT_EQ(ApplyCorners(bar, {5000, 40}, {2000, 20}), 0);
    EXPECT_EQ(bar.start, 2000) << "the smaller coordinate, whatever the touch order";
    EXPECT_EQ(bar.end, 5000);
    EXPECT_EQ(bar.crossMin, 20);
    EXPECT_EQ(bar.crossMax, 40);
    // Key ends are relative to the bar's length, so moving or resizing the bar leaves them as they
    // are.
    EXPECT_EQ(bar.keys[0].end, 63);

    HotKeyBar vertical;
    vertical.flags = HotKeyBar::FlagVertical;
    vertical.keyCount = 2;
    // This bar runs from high to low, so the larger y of the two corners becomes the start. On a
    // vertical bar the cross range comes from x.
    vertical.start = 900;
    vertical.end = 100;
    ASSERT_EQ(ApplyCorners(vertical, {7, 300}, {9, 800}), 0);
    EXPECT_EQ(vertical.start, 800);
    EXPECT_EQ(vertical.end, 300);
    EXPECT_EQ(vertical.crossMin, 7);

    HotKeyBar single;
    single.keyCount = 1;
    EXPECT_EQ(ApplyCorners(single, {0, 0}, {9000, 0}), -1);
}

TEST(ContactSampler, FourteenSamplesSkippingTheFourteenthTick)
{
    // The sampler is to collect two points, and Done() turns true after the second.
    ContactSampler s(2);
    EXPECT_EQ(s.Step(Report(true, 100, 200), true), ContactSampler::Event::FirstContact);
    // With the first contact these twelve steps make thirteen samples. Tick 14 carries a far-off
    // position that would spoil the point if it were counted, and tick 15 supplies the fourteenth
    // sample.
    for (int i = 1; i < 13; ++i)
        s.Step(Report(true, 100, 200), true);
    s.Idle() = 50;
    EXPECT_EQ(s.Step(Report(true, 30000, 30000), true), ContactSampler::Event::None) << "tick 14 is not counted";
    EXPECT_EQ(s.Idle(), 50);
    EXPECT_EQ(s.Step(Report(true, 100, 200), true), ContactSampler::Event::PointDone);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Points()[0].x, 100);
    EXPECT_EQ(s.Points()[0].y, 200);
    EXPECT_EQ(s.Step(Report(true, 5, 5), true), ContactSampler::Event::None) << "a held finger makes no second point";

    // A lift restarts the point; a failed read changes nothing.
    s.Step(Report(false, 0, 0), true);
    for (int i = 0; i < 5; ++i)
        s.Step(Report(true, -100, -200), true);
    s.Step(Report(false, 0, 0), true);
    EXPECT_EQ(s.Step(Report(true, 1, 1), false), ContactSampler::Event::None);
    // The lift threw away the five samples before it, so the second point needs the full fifteen
    // ticks again: fourteen samples and the skipped one.
    for (int i = 0; i < 15; ++i)
        s.Step(Report(true, -100, -200), true);
    ASSERT_TRUE(s.Done());
    EXPECT_EQ(s.Points()[1].x, -100) << "signed coordinates";
    EXPECT_EQ(s.Points()[1].y, -200);
}

TEST(KeyUsages, TableNamesAndChords)
{
    // The table starts at usage 1 and has no entry for 0, so a usage is found at its value minus
    // one: 0x04 is at index 3.
    const auto& t = KeyUsageTable();
    EXPECT_EQ(t.front().usage, 0x01);
    EXPECT_EQ(t.back().usage, 0xE7);
    EXPECT_EQ(KeyName(0x04), "a");
    EXPECT_EQ(t[0x04 - 1].describe, "Keyboard a and A");
    EXPECT_EQ(t[0x1E - 1].describe, "Keyboard 1 and !");
    EXPECT_EQ(t[0x2F - 1].describe, "Keyboard [ and {");
    EXPECT_EQ(t[0x59 - 1].describe, "Keypad   1 and End");
    EXPECT_EQ(KeyName(0x4C), "Delete Forward");
    EXPECT_EQ(KeyName(0xA5), "");
    EXPECT_EQ(t[0xA5 - 1].describe, "Reserved");
    EXPECT_EQ(KeyName(0xE7), "Right GUI");
    // Codes on either side of the table give an empty name instead of an index outside it.
    EXPECT_EQ(KeyName(0), "");
    EXPECT_EQ(KeyName(0xE8), "");

    EXPECT_EQ(ChordText({0, {0xE0, 0x06, 0, 0}}), "LeftControl+c");
    // Codes 0 and 255 are both passed over as empty places, wherever they stand; 0xB0 is 176 in
    // decimal.
    EXPECT_EQ(ChordText({0, {0, 255, 0xB0, 0}}), "176") << "a nameless code shows its number";
    EXPECT_EQ(ChordText({0, {0, 0, 255, 0}}), "No Key");
}

TEST(KeyUsages, CodeBoxKeepsTheLowEightBits)
{
    // The number is read up to the first character that does not fit, then cut to eight bits: 300
    // - 256 = 44, and -1 becomes 255. Text without a number gives 0.
    const std::pair<const char*, int> cases[] = {{"300", 44}, {"4", 4}, {"-1", 255}, {"abc", 0}, {"", 0},
                                                 {"  12x", 12}, {"256", 0}, {"+7", 7}};
    for (auto [text, code] : cases)
        EXPECT_EQ(ParseKeyCode(text), code) << text;
}

TEST(HeldKeys, NamesInPressOrderWithoutRepeats)
{
    HeldKeys keys;
    EXPECT_TRUE(keys.Press(1));
    EXPECT_FALSE(keys.Press(1)) << "auto-repeat of a held key";
    EXPECT_TRUE(keys.Press(2));
    auto name = [](uint32_t k) { return std::string(k == 1 ? "Ctrl" : "A"); };
    EXPECT_EQ(keys.Text(name), "( Ctrl ) + ( A )");
    EXPECT_TRUE(keys.Press(3)); // same name as 2: only the later one is shown
    EXPECT_EQ(keys.Text(name), "( Ctrl ) + ( A )");
    // Three keys are already held and 36 more are pressed, 39 in all, but the list holds no more
    // than 32.
    for (uint32_t k = 4; k < 40; ++k)
        keys.Press(k);
    EXPECT_EQ(keys.Keys().size(), 32u);
    keys.ReleaseAll();
    EXPECT_TRUE(keys.Keys().empty());
}
