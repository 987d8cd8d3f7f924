// The .hwf descrambler against the reference scrambler of hwf_builder.h, and
// the checks of a decoded file.

#include <gtest/gtest.h>

#include "hwf_builder.h"

using namespace korvane::tools;
using namespace korvane::tools::test;

// Checks decoding and the acceptance rules on files that MakeHwf builds with its own keystream, so
// an error in the program's descrambler cannot cancel itself out. A file is a four-byte seed
// followed by scrambled data, which holds a prefix, the image and a header. DecodeFirmware
// recovers these parts, and the two check functions then judge the header, one for writing to a
// given frame and one for listing. Decoding success says nothing about whether the header makes
// sense.
TEST(FirmwareFile, DescramblesWhatTheReferenceScrambled)
{
    Firmware fw;
    fw.image = SomeImage(5000);
    struct Case {
        uint32_t field, keystream;
    } cases[] = {
        {0x01020304, 0x01020304},                           // seed read most significant byte first
        {0, FirmwareKeystreamConstants{}.defaultSeed},      // 0 selects the default seed
        {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        const auto file = MakeHwf(fw, c.field, c.keystream);
        DecodedFirmware out;
        ASSERT_TRUE(DecodeFirmware(file, out)) << c.field;
        EXPECT_EQ(out.data.size(), file.size() - 4);
        EXPECT_TRUE(std::equal(fw.image.begin(), fw.image.end(), out.image().begin())) << c.field;
        EXPECT_EQ(out.header.version(), fw.version);
        EXPECT_EQ(out.header.fileSize(), file.size());
        EXPECT_EQ(out.header.ReleaseDate(), "2025Y-07M-09D-13H-05M");
    }
    // The seed the other way round gives something else.
    const auto swapped = MakeHwf(fw, 0x01020304, 0x04030201);
    DecodedFirmware out;
    ASSERT_TRUE(DecodeFirmware(swapped, out));
    EXPECT_FALSE(std::equal(fw.image.begin(), fw.image.end(), out.image().begin()));
}

TEST(FirmwareFile, DescramblingTwiceGivesTheFileBack)
{
    Firmware fw;
    fw.image = SomeImage(777);
    const auto file = MakeHwf(fw, 0x12345678, 0x12345678);
    std::vector<uint8_t> d;
    ASSERT_EQ(DescrambleFirmware(file, d), int(file.size() - 4));
    // Scrambling is an XOR with a keystream that depends on the seed alone, so a second pass
    // undoes the first. The original seed bytes must go back in front, because the output leaves
    // them out.
    std::vector<uint8_t> again(file.begin(), file.begin() + 4);
    again.insert(again.end(), d.begin(), d.end());
    std::vector<uint8_t> back;
    ASSERT_EQ(DescrambleFirmware(again, back), int(d.size()));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), file.begin() + 4));
}

TEST(FirmwareFile, SizesOutsideTheFormatAreRefused)
{
    Firmware fw; // empty image: 1028 bytes
    // With no image the file is 4 seed bytes plus 1024 for prefix and header. This is the smallest
    // size accepted; one byte less is refused.
    auto file = MakeHwf(fw, 7, 7);
    ASSERT_EQ(file.size(), 1028u);
    DecodedFirmware out;
    ASSERT_TRUE(DecodeFirmware(file, out));
    EXPECT_EQ(out.imageSum, 0u);
    EXPECT_TRUE(out.image().empty());
    EXPECT_EQ(CheckFirmwareForFrame(out, true, 70), FirmwareCheck::Ok);

    file.pop_back();
    std::vector<uint8_t> d{1, 2, 3};
    EXPECT_EQ(DescrambleFirmware(file, d), -1);
    EXPECT_EQ(d.size(), 3u); // untouched
    EXPECT_EQ(DescrambleFirmware(std::vector<uint8_t>(FirmwareMaxFileSize), d), -1);
    // The maximum itself is refused, so the largest accepted file is one byte shorter. The result
    // is the data length without the 4 seed bytes, hence maximum - 1 - 4.
    EXPECT_EQ(DescrambleFirmware(std::vector<uint8_t>(FirmwareMaxFileSize - 1), d), int(FirmwareMaxFileSize - 5));
}

TEST(FirmwareFile, ChecksAgainstTheOpenFrame)
{
    // New frames need a model equal to their type. Old frames map the type to a model: 20 gives
    // 18403 and 21 gives 18503, while 32 and 47 both lie 18974 below theirs. Type 48 with 19022
    // would continue that run, yet it has no mapping and gives IdentificationError instead of
    // Mismatch.
    struct Case {
        bool isNew;
        int type;
        uint32_t model;
        int64_t sizeField, sumField;
        uint32_t marker;
        FirmwareCheck want;
    } cases[] = {
        {false, 130, 11088, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok}, // 0x82: generation bit ignored
        {false, 26, 18910, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok},
        {false, 32, 19006, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok},
        {false, 47, 19021, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok},
        {false, 0x94, 18403, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok}, // (T & 0x7F) - 20
        {false, 21, 18503, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok},
        {false, 21, 18403, -1, -1, FirmwareSumMarker, FirmwareCheck::Mismatch},
        {false, 48, 19022, -1, -1, FirmwareSumMarker, FirmwareCheck::IdentificationError},
        {false, 5, 10088, -1, -1, FirmwareSumMarker, FirmwareCheck::IdentificationError},
        {true, 70, 70, -1, -1, FirmwareSumMarker, FirmwareCheck::Ok},
        {true, 70, 71, -1, -1, FirmwareSumMarker, FirmwareCheck::Mismatch},
        {true, 70, 70, 1234, -1, FirmwareSumMarker, FirmwareCheck::Mismatch},   // size field
        {true, 70, 70, -1, 99, FirmwareSumMarker, FirmwareCheck::Mismatch},     // sum
        {true, 70, 70, -1, 99, 0, FirmwareCheck::Ok},                            // no sum marker
    };
    for (const auto& c : cases) {
        Firmware fw;
        // With 300 image bytes the file is 4 + 1024 + 300 = 1328 long, so a size field of 1234 is
        // wrong. The sum passes 99 after three bytes: 11 + 48 + 85 = 144.
        fw.image = SomeImage(300);
        fw.modelId = c.model;
        fw.sizeField = c.sizeField;
        fw.sumField = c.sumField;
        fw.marker = c.marker;
        DecodedFirmware out;
        ASSERT_TRUE(DecodeFirmware(MakeHwf(fw, 5, 5), out));
        EXPECT_EQ(CheckFirmwareForFrame(out, c.isNew, c.type), c.want) << c.type << " " << c.model;
    }
}

TEST(FirmwareFile, ShowListDiffersFromTheWriteCheck)
{
    // Models 18910 and 19006 are hidden here although the write check accepts them for types 26
    // and 32. For new frames the listed range is 10 to 250, both ends included.
    struct Case {
        bool isNew;
        uint32_t model;
        bool shown;
    } cases[] = {
        {false, 18903, true}, {false, 18910, false}, {false, 19006, false}, {false, 12024, true},
        {true, 10, true},     {true, 250, true},     {true, 9, false},      {true, 251, false},
    };
    for (const auto& c : cases) {
        Firmware fw;
        fw.modelId = c.model;
        DecodedFirmware out;
        ASSERT_TRUE(DecodeFirmware(MakeHwf(fw, 1, 1), out));
        EXPECT_EQ(CheckFirmwareForShow(out, c.isNew), c.shown) << c.model;
    }
    Firmware wrongSize;
    // The default model 70 is in the listed range, so the refusal comes from the size field: 2000
    // against a real 1028.
    wrongSize.sizeField = 2000;
    DecodedFirmware out;
    ASSERT_TRUE(DecodeFirmware(MakeHwf(wrongSize, 1, 1), out));
    EXPECT_FALSE(CheckFirmwareForShow(out, true));
}
