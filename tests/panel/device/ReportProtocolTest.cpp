/*
 * Pins the byte layouts of the panel's 64-byte reports and of its device info block, and the rules
 * by which device paths are classified and listed. The report tests build or fill a buffer, check
 * bytes at literal offsets and parse the same buffer back, so builder and parser have to agree on
 * one layout. Buffers are reused from step to step, which lets leftovers of an earlier report show
 * up. The discovery tests work on plain strings and a fake backend; classification rewrites the
 * path it is given, and enumeration takes a list in and hands it back extended.
 */
#include <gtest/gtest.h>

#include "FakePanelFrame.h"
#include "platform/bytes/LittleEndian.h"
#include "panel/device/hid_discovery.h"
#include "panel/device/report_protocol.h"

#include <algorithm>

using namespace panel;

TEST(HostReport, LayoutPerReportId)
{
    // The id doubles as the used length: report 17 ends at byte 16 and the rest of the buffer is
    // padding.
    for (uint8_t id : {17, 27, 37, 64}) {
        bool lowest = false, highest = false;
        for (uint32_t seed = 0; seed < 400; ++seed) {
            Report r;
            // The fill is nonzero so that a byte the builder leaves unwritten cannot pass for a
            // cleared one.
            r.fill(0xEE);
            ASSERT_TRUE(BuildHostReport(r, id, 0xB3, 0x11223344u + seed, seed));
            EXPECT_EQ(r[0], id);
            EXPECT_EQ(bytes::GetU32(&r[1]), 0x11223344u + seed);
            // Byte 5 tells the reader where the command sits. The seed moves it between 10 and id
            // - 2, so between 10 and 15 in report 17.
            const int p = r[5];
            ASSERT_GE(p, 10);
            ASSERT_LE(p, id - 2);
            lowest |= p == 10;
            highest |= p == id - 2;
            EXPECT_EQ(r[p], 0xB3);
            EXPECT_EQ(r[id - 1], 0xFF);
            EXPECT_EQ(HostReportCommandPosition(r), p);
            for (int i = 6; i < id - 1; ++i)
                if (i != p) {
                    // Filler keeps to 5 up to id - 1, so it never looks like the closing 0xFF.
                    EXPECT_GE(r[i], 5);
                    EXPECT_LE(r[i], id - 1);
                }
            for (int i = id; i < 64; ++i)
                EXPECT_EQ(r[i], 0) << "byte " << i << " of report " << int(id);
        }
        // Report 64 has the widest choice, 53 positions, and 400 seeds still have to reach both
        // ends.
        EXPECT_TRUE(lowest && highest) << "command positions of report " << int(id) << " not spread";
    }
    Report r;
    r.fill(0xEE);
    // A refused id must leave the caller's first byte as it was.
    EXPECT_FALSE(BuildHostReport(r, 18, 0xB3, 0, 1));
    EXPECT_EQ(r[0], 0xEE);
}

TEST(DeviceReports, AckDataBlockAndEndFormats)
{
    Report r;
    // The flag adds 0xF00000 to the 7. Parsing keeps the whole word in value and strips the flag
    // for result.
    BuildAckReport(r, kAckChunk, 7 | kChunkAckFlag);
    EXPECT_EQ(r[0], 6);
    EXPECT_EQ(r[1], 0xE5);
    EXPECT_EQ(bytes::GetU32(&r[2]), 0xF00007u);
    auto ack = ParseAckReport(r);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->value, 0xF00007u);
    EXPECT_EQ(ack->result, 7);
    EXPECT_FALSE(ParseDataReport(r));

    // Only 58 of the 70 bytes fit: they fill bytes 5 to 62, and byte 63 holds the count.
    const std::vector<uint8_t> data(70, 0xAB);
    BuildDataReport(r, data);
    EXPECT_EQ(r[0], 0xD1);
    EXPECT_EQ(r[63], 58);
    EXPECT_EQ(r[5], 0xAB);
    auto d = ParseDataReport(r);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data.size(), 58u);
    r[63] = 59; // announced beyond a chunk: reported, data still bounded
    d = ParseDataReport(r);
    EXPECT_EQ(d->count, 59);
    EXPECT_EQ(d->data.size(), 58u);
    EXPECT_FALSE(ParseAckReport(r));
    // The count lives in byte 63, so a 40-byte buffer has to be refused.
    EXPECT_FALSE(ParseDataReport(std::span(r).first(40)));

    // The five bytes fill 5 to 9. Byte 10 still held 0xAB from the data report, so a zero there
    // shows that the builder clears what it does not use.
    BuildBlockReport(r, 3, std::span(data).first(5));
    EXPECT_EQ(r[0], 64);
    EXPECT_EQ(bytes::GetU32(&r[1]), 3u);
    EXPECT_EQ(r[9], 0xAB);
    EXPECT_EQ(r[10], 0);
    EXPECT_EQ(r[63], 5);
    // This report shares id 64 with the longest host report, so the lookup must answer with a
    // negative position instead of a command.
    EXPECT_LT(HostReportCommandPosition(r), 0);

    BuildEndReport(r);
    EXPECT_EQ((std::vector<uint8_t>(r.begin(), r.begin() + 4)), (std::vector<uint8_t>{4, 'E', 'O', 'D'}));
    EXPECT_TRUE(IsEndReport(r));
}

TEST(DeviceReports, DeviceInfoLayout)
{
    std::array<uint8_t, kDeviceInfoSize> b{};
    std::fill(b.begin(), b.begin() + 15, 'S');
    b[33] = 'K';
    bytes::PutU32(&b[28], 20240307);
    // 0x3E307 splits into major 3, year 2010 + 14, month 3, day tens 0 and units 7.
    bytes::PutU32(&b[38], 0x3E307);
    b[42] = 20;
    const DeviceInfo info = ParseDeviceInfo(b);
    EXPECT_EQ(info.serialNumber[14], 'S');
    EXPECT_EQ(info.modelLetter, 'K');
    EXPECT_EQ(info.manufactureDate, 20240307u);
    EXPECT_EQ(info.maxTouches, 20);
    // Writing the parsed fields back must restore the block byte for byte, the zero gaps included.
    EXPECT_EQ(DeviceInfoBytes(info), b);
    // Version word: major in bits 16-19, year-2010, month, day tens, units.
    EXPECT_EQ(TouchSystemDate(info.touchSystemVersion), 20240307u);
}

TEST(TouchReport, ShortAndLongForms)
{
    std::array<TouchPoint, 9> points{};
    TouchList list;
    list.points = points.data();
    // The caller owns the storage and the parser links the points inside it. Capacity counts
    // bytes, not points.
    list.capacity = sizeof(TouchPoint) * points.size();

    Report r{};
    r[0] = 0xD1;
    r[1] = kTouchShort;
    r[2] = 12; // more points than the report can hold
    bytes::PutU16(&r[3], 0xFFF8); // raw extent -8 -> extent -2
    bytes::PutU16(&r[5], 32767);
    // Six-byte records start at 7, so the ninth ends at byte 60 and a tenth would run to 66, past
    // the report.
    for (int i = 0; i < 9; ++i) {
        r[7 + 6 * i] = static_cast<uint8_t>(i);
        r[8 + 6 * i] = 1;
        bytes::PutU16(&r[9 + 6 * i], static_cast<uint16_t>(100 * i));
    }
    // The parser expects the type byte first, so the report id is cut off.
    ASSERT_TRUE(ParseTouchReport(std::span(r).subspan(1), list));
    EXPECT_EQ(list.extentX, -2);
    // The short form divides extents by 4 and drops the fraction: 32767 / 4 gives 8191.
    EXPECT_EQ(list.extentY, 8191);
    int n = 0;
    for (TouchPoint* t = list.head; t; t = t->next, ++n)
        EXPECT_EQ(t->id, 8 - n); // the last point first
    EXPECT_EQ(n, 9);

    // With room for two, the first two points of the report are kept and the later one still heads
    // the list.
    list.capacity = sizeof(TouchPoint) * 2;
    ASSERT_TRUE(ParseTouchReport(std::span(r).subspan(1), list));
    EXPECT_EQ(list.head->id, 1);
    EXPECT_EQ(list.head->next->id, 0);
    EXPECT_EQ(list.head->next->next, nullptr);

    r.fill(0);
    r[1] = kTouchLong;
    r[2] = 6;
    bytes::PutU16(&r[3], 1920);
    bytes::PutU16(&r[7], 32767);
    // Ten-byte records start at 11. The signed words at offsets 6 and 8 multiply into the area, 10
    // * -3 = -30.
    for (int i = 0; i < 5; ++i) {
        r[11 + 10 * i] = static_cast<uint8_t>(i);
        bytes::PutU16(&r[17 + 10 * i], 10);
        bytes::PutU16(&r[19 + 10 * i], static_cast<uint16_t>(-3));
    }
    list.capacity = sizeof(TouchPoint) * 9;
    ASSERT_TRUE(ParseTouchReport(std::span(r).subspan(1), list));
    // Unlike the short form, the long one takes its extents unscaled.
    EXPECT_EQ(list.extentX, 1920);
    EXPECT_EQ(list.rawExtentX, 32767);
    EXPECT_EQ(list.head->id, 4); // five long points fit
    EXPECT_EQ(list.head->area, -30);

    // An unknown type must also clear the head, or the caller would walk the points of the
    // previous report.
    r[1] = 0xB2;
    EXPECT_FALSE(ParseTouchReport(std::span(r).subspan(1), list));
    EXPECT_EQ(list.head, nullptr);
}

TEST(Discovery, ClassificationTable)
{
    // Interface 1 of pid_c021 falls back to KindCollection3 for anything but col01, while pid_c001
    // has no such fallback and gives KindNone for col02.
    const struct {
        const char* path;
        InterfaceKind kind;
    } table[] = {
        {"hid#VID_AAEC&PID_C021&MI_00#x", KindReportHid},
        {"hid#vid_202e&pid_0006&mi_00#x", KindReportHid},
        {"hid#vid_aaec&pid_c021&mi_01&col01#x", KindCollection1},
        {"hid#vid_202e&pid_0006&mi_01&col01#x", KindCollection1},
        {"hid#vid_aaec&pid_c021&mi_01&col03#x", KindCollection3},
        {"hid#vid_202e&pid_0006&mi_01&col03#x", KindCollection3},
        {"usb#vid_aaec&pid_c020&mi_01#{427152CD-9900-4BC8-A280-9C5D19BF93A8}", KindVendor},
        {"usb#vid_aaec&pid_c020&mi_01#x", KindNone},
        {"hid#vid_aaec&pid_c020&mi_00#x", KindReportBulk},
        {"hid#vid_aaec&pid_c001&col01#x", KindComposite1},
        {"hid#vid_aaec&pid_c001&col03#x", KindCollection3},
        {"hid#vid_1870&pid_c020&mi_00#x", KindReportBulk},
        {"hid#vid_1870&pid_c020&mi_01#x", KindVendor},
        {"hid#vid_1870&pid_010d&mi_00#x", KindReportHid},
        {"hid#vid_aaec&pid_c021&mi_01&col02#x", KindCollection3},
        {"hid#vid_aaec&pid_c021&mi_01#x", KindCollection3},
        {"hid#vid_aaec&pid_c001&col02#x", KindNone},
        {"hid#vid_1234&pid_c021&mi_00#x", KindNone},
        {"", KindNone},
    };
    for (const auto& row : table) {
        // Classification lowers its argument in place, so it needs a copy it can write to.
        std::string path = row.path;
        EXPECT_EQ(ClassifyDevicePath(path), row.kind) << row.path;
        std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(ClassifyDevicePath(wide), row.kind) << row.path;
    }
    std::string upper = "\\\\?\\HID#VID_AAEC&PID_C021&MI_00#7&1";
    EXPECT_EQ(ClassifyDevicePath(upper), KindReportHid);
    EXPECT_EQ(upper, "\\\\?\\hid#vid_aaec&pid_c021&mi_00#7&1"); // lowered in place
}

TEST(Discovery, PathsAndEnumerationOrder)
{
    paneltest::FakeBackend backend;
    backend.add(0xAAEC, 0xC021, 0, "/dev/hidraw3");
    // Interface -1 means none, so the path made from this entry has no mi part.
    backend.add(0x046D, 0xC077, -1, "/dev/hidraw0"); // a mouse
    backend.add(0xAAEC, 0xC020, 0, "Emu:Panel:B");
    backend.add(0xAAEC, 0xC021, 1, "/dev/hidraw4");

    EXPECT_EQ(MakeDevicePath(backend.enumerate()[0]), "hid#vid_aaec&pid_c021&mi_00#/dev/hidraw3");
    EXPECT_EQ(MakeDevicePath(backend.enumerate()[1]), "hid#vid_046d&pid_c077#/dev/hidraw0");

    // The mouse is dropped, and the rest come out in the reverse of the backend's order.
    auto list = EnumDeviceInterfaces({}, backend, InterfaceClass::Hid);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind, KindCollection3);
    EXPECT_EQ(list[1].kind, KindReportBulk);
    EXPECT_EQ(list[1].path, "hid#vid_aaec&pid_c020&mi_00#emu:panel:b");
    EXPECT_EQ(list[2].kind, KindReportHid);

    // Nothing here matches the vendor class, so the three entries passed in come back alone.
    list = EnumDeviceInterfaces(std::move(list), backend, InterfaceClass::Vendor);
    EXPECT_EQ(list.size(), 3u);
    list = EnumDeviceInterfaces(std::move(list), backend, InterfaceClass::Hid);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].path, list[3].path); // the second call's entries come first
}
