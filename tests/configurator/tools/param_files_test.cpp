// The parameter files: .upar images and their sum check, .wpar layout, sum
// and refusals, suffixes, bounded reads and atomic writes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ParamFiles.h"

using namespace korvane::tools;

TEST(ParamFiles, UparImageAndBlockSum)
{
    // RepairPairParams turns a zeroed block into one that passes the check: its first byte becomes
    // 0xAE, while the old-generation call below gives 0xAA. The image is that block followed by
    // zero padding.
    std::array<uint8_t, PairBlockSize> b{};
    RepairPairParams(b, RepairVariant::TubeCount);
    const auto image = BuildUparImage(b);
    ASSERT_EQ(image.size(), UparFileSize);
    EXPECT_EQ(image[0], 0xAE);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + 128, image.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(UparBlockValid(image, true));

    std::array<uint8_t, OldPairBlockSize> o{};
    RepairOldPairParams(o, RepairVariant::TubeCount);
    const auto oldImage = BuildUparImage(o);
    EXPECT_EQ(oldImage[0], 0xAA);
    EXPECT_TRUE(UparBlockValid(oldImage, false));
    EXPECT_FALSE(UparBlockValid(image, false)); // a new block read as an old one

    auto changed = image;
    // Flipping the lowest bit changes the byte by exactly one, so the sum over the block has to
    // differ whatever value was there.
    changed[5] ^= 1;
    EXPECT_FALSE(UparBlockValid(changed, true));
    // Shorter than a block: refused, never summed past the end.
    EXPECT_FALSE(UparBlockValid(std::span(image).first(127), true));
    EXPECT_FALSE(UparBlockValid(std::span(oldImage).first(199), false));
    // Zeros sum to zero: without the magic the sum proves nothing.
    const std::vector<uint8_t> zeros(UparFileSize, 0);
    EXPECT_FALSE(UparBlockValid(zeros, true));
    EXPECT_FALSE(UparBlockValid(zeros, false));
    auto longer = image;
    // The block part is still intact here; one extra byte after the padding is enough for a
    // refusal.
    longer.push_back(0);
    EXPECT_FALSE(UparBlockValid(longer, true));
}

TEST(ParamFiles, WparLayoutAndSum)
{
    // Each 16-bit value has two different bytes, so a swapped byte order or a misplaced field
    // shows up in the comparison with head.
    WparFields f{0x0105, 0x0203, 0x0304, 0x0405, 0x0506, 0x08D3, 0x1000, 9};
    const auto w = BuildWpar(f);
    const uint8_t head[15] = {0x05, 0x01, 0x03, 0x02, 0x04, 0x03, 0x05, 0x04, 0x06, 0x05, 0xD3, 0x08, 0x00, 0x10, 9};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), w.begin()));
    EXPECT_TRUE(std::all_of(w.begin() + 15, w.begin() + 410, [](uint8_t v) { return v == 0; }));
    // The fifteen bytes add up to 282, or 0x011A, so 0x1A is expected at 410 and 0x01 at 411. A
    // total above 255 matters, as otherwise the high byte would be zero and prove nothing.
    unsigned sum = 0;
    for (uint8_t v : head)
        sum += v;
    EXPECT_EQ(w[410], uint8_t(sum));
    EXPECT_EQ(w[411], uint8_t(sum >> 8));

    // The pair block's bytes 50..59 are the file's bytes 0..9.
    std::array<uint8_t, PairBlockSize> b{};
    ApplyWpar(b, f);
    EXPECT_TRUE(std::equal(b.begin() + 50, b.begin() + 60, w.begin()));
    // The single-byte field does not follow the straight copy: it sits at 14 in the file but at 69
    // in the block.
    EXPECT_EQ(b[69], 9);
    const WparFields back = WparFromPairBlock(b);
    EXPECT_EQ(BuildWpar(back), w);
}

TEST(ParamFiles, WparReaders)
{
    // A file whose bytes 0..409 sum to 0x1234 carries 34 12.
    std::vector<uint8_t> file(WparFileSize, 0);
    unsigned sum = 0;
    // Eighteen bytes of 0xFF give 4590; a nineteenth would pass 0x1234, which is 4660. The missing
    // 70 goes into byte 20.
    for (size_t i = 0; sum + 0xFF <= 0x1234; ++i, sum += 0xFF)
        file[i] = 0xFF;
    file[20] = uint8_t(0x1234 - sum);
    file[410] = 0x34;
    file[411] = 0x12;
    WparFields f;
    EXPECT_EQ(ParseWparImport(file, f), WparRead::Ok);
    EXPECT_EQ(f.mode, 0xFFFF);
    EXPECT_TRUE(ParseWparForUpgrade(file, f));

    auto changed = file;
    // Byte 100 lies outside the fields, in the zero padding, so this shows that the sum covers the
    // padding too.
    changed[100] ^= 1;
    EXPECT_EQ(ParseWparImport(changed, f), WparRead::DataError);
    EXPECT_FALSE(ParseWparForUpgrade(changed, f));
    const std::vector<uint8_t> shortFile(file.begin(), file.end() - 1);
    EXPECT_EQ(ParseWparImport(shortFile, f), WparRead::DataError);
    EXPECT_FALSE(ParseWparForUpgrade(shortFile, f));
    EXPECT_EQ(ParseWparImport(std::vector<uint8_t>(1201), f), WparRead::TooLarge);

    WparFields bad{1, 40000, 100, 40, 100, 1, 1, 0};
    EXPECT_TRUE(ResetInvalidPenFields(bad));
    EXPECT_EQ(bad.mode, 1);
    EXPECT_EQ(bad.a, 100);
    EXPECT_EQ(bad.c, 40);
    // The low byte is the mode 2 that the last case accepts; the added high bit makes the call
    // report a reset.
    WparFields modeBit{0x1002, 1, 1, 1, 1, 1, 1, 0};
    EXPECT_TRUE(ResetInvalidPenFields(modeBit));
    WparFields good{2, 30000, 0, 0, 0, 1, 1, 0};
    EXPECT_FALSE(ResetInvalidPenFields(good));
}

TEST(ParamFiles, SuffixesAreExact)
{
    // The comparison is case-sensitive and looks at the end of the name alone. A trailing dot is
    // kept and the full suffix added, hence the double dot in "d..upar".
    const std::pair<const char*, const char*> cases[] = {
        {"a.UPAR", "a.UPAR.upar"}, {"b.upar", "b.upar"}, {"c", "c.upar"}, {"d.", "d..upar"}, {"e.upar.x", "e.upar.x.upar"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(WithExactSuffix(in, "upar"), QString(out)) << in;
}

TEST(ParamFiles, BoundedReadAndAtomicWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.upar");
    std::vector<uint8_t> data(UparFileSize + 1, 7);
    ASSERT_EQ(WriteFileAtomic(path, data), 0);
    // One element is put in beforehand, so that the size check after the refused read can tell an
    // untouched vector from a cleared one.
    std::vector<uint8_t> out{1};
    EXPECT_EQ(ReadFileBounded(path, UparFileSize, out), FileRead::TooLarge);
    EXPECT_EQ(out.size(), 1u);
    // The limit is inclusive, and a successful read replaces the old element instead of appending
    // to it.
    EXPECT_EQ(ReadFileBounded(path, UparFileSize + 1, out), FileRead::Ok);
    EXPECT_EQ(out, data);
    EXPECT_EQ(ReadFileBounded(dir.filePath("missing"), 10, out), FileRead::OpenFailed);

    EXPECT_EQ(WriteFileAtomic(dir.filePath("no/such/folder/y.upar"), data), ENOENT);
    // Only the renamed file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"x.upar"});
}
