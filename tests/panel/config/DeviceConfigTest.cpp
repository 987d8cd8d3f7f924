/*
 * Checks the panel's settings record in its three byte forms: a fixed-size image, a packed form
 * made of a header, rectangles and tagged items, and an 18-byte short form. Small builders make a
 * default or a filled record; the tests then read bytes at known offsets, or pack, unpack and
 * compare. Later tests damage packed bytes or the record's own counts to pin where reading stops
 * and what survives. Packed items have no fixed place, so they are found by walking from the end
 * of the rectangles.
 */
#include <gtest/gtest.h>

#include "panel/config/DeviceConfig.h"
#include "panel/config/panel_helpers.h"
#include "platform/bytes/LittleEndian.h"

#include <memory>

using namespace panel;

namespace {

// The letter picks the set of defaults: 'K' packs to the bare 28-byte header, while 's' adds a
// 4-byte item and has other FunSettings bits.
std::unique_ptr<DeviceConfig> Defaults(char letter = 'K')
{
    auto c = std::make_unique<DeviceConfig>();
    SetConfigDefaults(letter, *c);
    return c;
}

// The four edges differ and Bottom is negative, so swapped fields or a lost sign show up in the
// bytes. FullRecord gives each icon its own Left, which tells the icons apart after unpacking.
ButtonInfo Icon(uint8_t keyConfig, std::u16string_view name = u"", int16_t left = 1)
{
    ButtonInfo b;
    b.Left = left;
    b.Top = 2;
    b.Right = 3;
    b.Bottom = -4;
    b.KeyConfig = keyConfig;
    SetName(b.Name, name);
    return b;
}

// A record that uses every item and every icon kind, so that packing it,
// unpacking and packing again must give the same bytes.
std::unique_ptr<DeviceConfig> FullRecord()
{
    auto c = Defaults('S');
    SetCalibrationDefaults(*c);
    c->FunSettings |= (1u << 6) | (1u << 25) | (1u << 26) | (7u << 28); // bits without a name
    c->ExpandSettings = 0x000B;
    c->ErrorAxisValueLimit = 9;
    c->ErrorLedSumParam = 300;
    c->ErrorLedGroupParam = 7;
    c->MaxContactsLimit = 10;
    SetName(c->EditorName, u"Settings_tester_WIN");
    c->Date = 20240307;
    c->Time = 90541;
    c->TouchRectCount = 2;
    c->TouchRects[0] = {0, 0x7FFF, 0, 0x7FFF, 10};
    c->TouchRects[1] = {-5, 100, -7, 200, 2};
    c->ButtonRectCount = 2;
    // A strip's icon count is ButtonRow times ButtonCol, here 1 * 4, so Icons[0] to Icons[3] are
    // packed. The second strip has 2 * 1 icons.
    ButtonRect& a = c->ButtonRects[0];
    a.AreaId = 1;
    a.ButtonRow = 1;
    a.ButtonCol = 4;
    a.ButtonWidth = 40;
    a.ButtonHeight = 30;
    a.TouchHorCoordinateDx = -810;
    a.Icons[0] = Icon(KeyCombination | KeyCtrl | KeyShift);
    a.Icons[0].Key1 = 0x16;
    a.Icons[0].Key2 = 0x31;
    a.Icons[0].Key3 = 0x04;
    a.Icons[1] = Icon(KeyBroadcastMessage, u"刷新", 11);
    a.Icons[1].LPARAM = -1;
    a.Icons[1].WPARAM = 77;
    a.Icons[2] = Icon(KeyWindowMessage, u"Notepad", 21);
    a.Icons[2].MsgId = 0x111;
    a.Icons[2].LPARAM = 5;
    a.Icons[2].WPARAM = 6;
    a.Icons[3] = Icon(0, u"", 31);
    ButtonRect& b = c->ButtonRects[1];
    b.ButtonPos = 2;
    b.ButtonRow = 2;
    b.ButtonCol = 1;
    b.Icons[0] = Icon(KeyWindowMessage, u"Notepad", 41); // pooled once with the one above
    b.Icons[1] = Icon(KeyBroadcastMessage, u"", 51);
    // These bytes are no packed record: the copy is carried as plain bytes and its content is not
    // checked when packing or unpacking.
    c->PackedCopyLength = 3;
    c->PackedCopy[0] = 0xAA;
    c->PackedCopy[2] = 0xCC;
    return c;
}

// Offset of the data of the first item with this tag, or 0.
size_t FindItem(const std::vector<uint8_t>& p, uint8_t tag, size_t* length = nullptr)
{
    // Items start after the 28-byte header, p[25] CalRects of 60 bytes and p[26] TouchRects of 9.
    // With one and two of them that is 28 + 60 + 18 = 106.
    size_t pos = 28 + 60 * p[25] + 9 * p[26];
    while (pos + 2 < p.size()) {
        // Tags from 0x80 up have a 16-bit length and so a 3-byte head; lower tags have a one-byte
        // length and a 2-byte head. The loop condition keeps both kinds of head inside the vector.
        const bool large = p[pos] >= 0x80;
        const size_t L = large ? bytes::GetU16(&p[pos + 1]) : p[pos + 1];
        const size_t data = pos + (large ? 3 : 2);
        if (p[pos] == tag) {
            if (length)
                *length = L;
            return data;
        }
        pos = data + L;
    }
    return 0;
}

} // namespace

TEST(DeviceConfig, ImageLayoutAndRoundTrip)
{
    auto c = FullRecord();
    c->CalRects[1].StretchLeft = -3;
    c->CalRectCount = 2;
    const std::vector<uint8_t> bytes = DeviceConfigToBytes(*c);
    ASSERT_EQ(bytes.size(), kDeviceConfigSize);
    EXPECT_EQ(bytes::GetU16(&bytes[0]), u'S');
    EXPECT_EQ(bytes::GetU32(&bytes[64]), 20240307u);
    EXPECT_EQ(bytes::GetU32(&bytes[72]), c->FunSettings);
    EXPECT_EQ(bytes::GetU32(&bytes[96]), 0x7F000001u);
    EXPECT_EQ(bytes[104], 2);
    EXPECT_EQ(static_cast<int8_t>(bytes[107 + 60 + 44]), -3);
    EXPECT_EQ(bytes::GetI16(&bytes[107 + 48 + 4]), -16384); // TouchHorCoordinateDx of CalRect 0
    // The image keeps room for all 32 CalRects whatever the count says, so TouchRects start at 107
    // + 32 * 60 = 2027.
    EXPECT_EQ(bytes[2027 + 9 + 8], 2);                  // MaxContacts of TouchRect 1
    // A strip has a 24-byte head and 88 bytes per icon, so this is icon 1 of strip 0. Four strips
    // of 24 + 32 * 88 = 2840 bytes end at 13676, where the packed copy starts.
    const size_t icon1 = 2316 + 24 + 88;
    EXPECT_EQ(bytes[icon1 + 8], KeyBroadcastMessage);
    EXPECT_EQ(bytes::GetU16(&bytes[icon1 + 12]), u'刷');
    EXPECT_EQ(bytes::GetI32(&bytes[icon1 + 76]), -1);
    // Key codes and message names share offset 12 of an icon; KeyConfig decides which of them is
    // stored there.
    EXPECT_EQ(bytes[2316 + 24 + 12], 0x16); // Key1 of the key icon
    EXPECT_EQ(bytes[13676 + 2], 0xCC);
    EXPECT_EQ(bytes::GetU16(&bytes[15724]), 3);

    auto back = std::make_unique<DeviceConfig>();
    ASSERT_TRUE(DeviceConfigFromBytes(bytes, *back));
    EXPECT_TRUE(*back == *c);
    EXPECT_FALSE(DeviceConfigFromBytes(std::span(bytes).first(kDeviceConfigSize - 1), *back));
}

TEST(PackConfig, LengthsOfTheDefaultRecords)
{
    auto k = Defaults('K');
    std::vector<uint8_t> p = PackConfig(*k);
    ASSERT_EQ(p.size(), 28u);
    // Without a target, PackConfig only returns the length it would need.
    EXPECT_EQ(PackConfig(*k, nullptr), 28u);
    EXPECT_EQ(bytes::GetU16(&p[0]), 28);
    EXPECT_EQ(p[2], 0xB2);
    EXPECT_EQ(p[3], 1);
    EXPECT_EQ(bytes::GetU32(&p[4]), 0x101F05u);
    EXPECT_EQ(bytes::GetU16(&p[12]), 2500);
    EXPECT_EQ(bytes::GetU32(&p[16]), 0x7F000001u);
    EXPECT_EQ(bytes::GetU16(&p[20]), 3333);
    EXPECT_EQ(bytes::GetU16(&p[22]), 3000);
    EXPECT_EQ(p[24], 255);

    auto s = Defaults('s');
    p = PackConfig(*s);
    ASSERT_EQ(p.size(), 32u);
    EXPECT_EQ(bytes::GetU32(&p[4]), 0x305F05u);
    // Tag 2, length 2, then 16 in little-endian order: 28 + 4 = 32 bytes.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 28, p.end()), (std::vector<uint8_t>{2, 2, 16, 0}));

    SetCalibrationDefaults(*k);
    p = PackConfig(*k);
    ASSERT_EQ(p.size(), 88u);
    EXPECT_EQ(p[25], 1);
    EXPECT_EQ(p[28 + 8], 5); // Protocol: the low byte of 0x101F05
    EXPECT_EQ(bytes::GetI16(&p[28 + 52]), -16384);
    EXPECT_EQ(static_cast<int8_t>(p[28 + 44]), 15);

    // An editor name of 24 characters: item 3 with L = 10 + 48.
    SetName(k->EditorName, u"abcdefghijklmnopqrstuvwx");
    p = PackConfig(*k);
    size_t L = 0;
    ASSERT_NE(FindItem(p, 3, &L), 0u);
    // Eight bytes come before the name, then 24 characters and the zero at two bytes each: 8 + 50
    // = 58.
    EXPECT_EQ(L, 58u);
    EXPECT_EQ(p.size(), 88u + 2 + 58);
}

TEST(PackConfig, ButtonItemLayoutAndPooling)
{
    auto c = FullRecord();
    const std::vector<uint8_t> p = PackConfig(*c);
    EXPECT_EQ(bytes::GetU16(&p[0]), p.size());
    size_t L = 0;
    // Offsets inside the item count from its data, B. First come the pool's offset and size, then
    // an offset and length per strip: 4 + 2 * 4 = 12 bytes. The pool takes 22, so strip 0 starts
    // at 34 and, being 92 bytes long, puts strip 1 at 126. Strip 1 takes 24 + 2 * 12 + 12 + 8 =
    // 68, which makes L 194.
    const size_t B = FindItem(p, 0x80, &L);
    ASSERT_NE(B, 0u);
    EXPECT_EQ(bytes::GetU16(&p[B]), 4 + 4 * 2); // pool offset
    const size_t poolSize = bytes::GetU16(&p[B + 2]);
    EXPECT_EQ(poolSize, 2u * (2 + 1) + 2u * (7 + 1)); // "刷新" and "Notepad" once each
    const size_t pool = B + 12;

    const size_t rec0 = B + bytes::GetU16(&p[B + 4]);
    EXPECT_EQ(bytes::GetU16(&p[B + 4]), 12 + poolSize);
    EXPECT_EQ(bytes::GetU16(&p[B + 6]), 24 + 12 * 4 + 8 + 12);
    EXPECT_EQ(bytes::GetU16(&p[B + 8]), bytes::GetU16(&p[B + 4]) + bytes::GetU16(&p[B + 6]));
    EXPECT_EQ(L, 12 + poolSize + bytes::GetU16(&p[B + 6]) + bytes::GetU16(&p[B + 10]));

    const uint8_t* key = &p[rec0 + 24];
    EXPECT_EQ(key[0], KeyCombination | KeyCtrl | KeyShift);
    EXPECT_EQ(key[1], 0x16); // Key1, Key3, Key2
    EXPECT_EQ(key[2], 0x04);
    EXPECT_EQ(key[3], 0x31);
    EXPECT_EQ(bytes::GetI16(key + 10), -4);
    const uint8_t* broadcast = key + 12;
    // A name's length is in bytes and includes its zero: three units of two bytes. The offset
    // after it counts from the start of the pool, so 0 is a valid place and only a length of 0
    // means no name.
    EXPECT_EQ(broadcast[1], 6);
    EXPECT_EQ(bytes::GetU16(broadcast + 2), 0);
    EXPECT_EQ(bytes::GetU16(&p[pool]), u'刷');
    const uint8_t* window = key + 24;
    EXPECT_EQ(window[1], 16);
    const size_t notepad = bytes::GetU16(window + 2);
    EXPECT_EQ(notepad, 6u);
    EXPECT_EQ(bytes::GetU16(&p[pool + notepad]), u'N');
    // Extras: broadcast LPARAM, WPARAM; then window MsgId, LPARAM, WPARAM.
    const uint8_t* extra = key + 48;
    EXPECT_EQ(bytes::GetI32(extra), -1);
    EXPECT_EQ(bytes::GetI32(extra + 4), 77);
    EXPECT_EQ(bytes::GetI32(extra + 8), 0x111);

    const size_t rec1 = B + bytes::GetU16(&p[B + 8]);
    EXPECT_EQ(bytes::GetU16(&p[rec1 + 24 + 2]), notepad); // the same pooled name
    const uint8_t* unnamed = &p[rec1 + 24 + 12];
    EXPECT_EQ(unnamed[1], 0);
    EXPECT_EQ(bytes::GetU16(unnamed + 2), 0);

    size_t copyLength = 0;
    const size_t copy = FindItem(p, 0x81, &copyLength);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(copyLength, 3u);
    EXPECT_EQ(copy + 3, p.size());
}

TEST(UnpackConfig, RoundTripWithEveryItemAndIconKind)
{
    auto c = FullRecord();
    const std::vector<uint8_t> p = PackConfig(*c);
    auto back = std::make_unique<DeviceConfig>();
    // Success returns 15728 however short the packed input was.
    ASSERT_EQ(UnpackConfig(p.data(), p.size(), back.get()), 15728);
    EXPECT_EQ(PackConfig(*back), p);
    EXPECT_EQ(back->FunSettings, c->FunSettings);
    EXPECT_EQ(back->ErrorLedSumParam, 300);
    EXPECT_EQ(back->DeadContactsKillTime, 16);
    EXPECT_EQ(NameText(back->EditorName), u"Settings_tester_WIN");
    EXPECT_EQ(back->Time, 90541u);
    ASSERT_EQ(back->ButtonRectCount, 2);
    const ButtonRect& a = back->ButtonRects[0];
    EXPECT_EQ(a.ButtonWidth, 40);
    EXPECT_EQ(a.TouchHorCoordinateDx, -810);
    EXPECT_EQ(a.Icons[0].Key1, 0x16);
    EXPECT_EQ(a.Icons[0].Key2, 0x31);
    EXPECT_EQ(a.Icons[0].Key3, 0x04);
    EXPECT_EQ(NameText(a.Icons[1].Name), u"刷新");
    EXPECT_EQ(a.Icons[1].LPARAM, -1);
    EXPECT_EQ(NameText(a.Icons[2].Name), u"Notepad");
    EXPECT_EQ(a.Icons[2].MsgId, 0x111);
    EXPECT_EQ(a.Icons[3].Left, 31);
    EXPECT_EQ(NameText(back->ButtonRects[1].Icons[0].Name), u"Notepad");
    EXPECT_EQ(NameText(back->ButtonRects[1].Icons[1].Name), u"");
    EXPECT_EQ(back->PackedCopyLength, 3);
    EXPECT_EQ(back->PackedCopy[2], 0xCC);
}

TEST(UnpackConfig, MalformedRecords)
{
    // The temporary record lives until the end of this statement, long enough for PackConfig to
    // read it.
    std::vector<uint8_t> good = PackConfig(*Defaults());
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> p = good;
        p[at] = v;
        return p;
    };
    // Without a record UnpackConfig looks at the first four bytes only and returns the total they
    // give, so a bad count further on still yields 28. With a record the counts and the bytes they
    // call for are checked too: n = 1 needs 88 bytes and there are 28. A missing marker gives 0 in
    // both cases, apart from the -1 of other failures.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int withoutRecord;
        int withRecord;
    } cases[] = {
        {"four bytes", {0x1C, 0x00, 0xB2, 0x01}, 28, -1},
        {"two bytes", {0x1C, 0x00}, -1, -1},
        {"no marker", with(2, 0xB3), 0, 0},
        {"total of 3", with(0, 3), -1, -1},
        {"k = 5", with(27, 5), 28, -1},
        {"n = 33", with(25, 33), 28, -1},
        {"m = 33", with(26, 33), 28, -1},
        {"n = 1 but no CalRect bytes", with(25, 1), 28, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnpackConfig(c.bytes.data(), c.bytes.size(), nullptr), c.withoutRecord) << c.name;
        auto out = std::make_unique<DeviceConfig>();
        EXPECT_EQ(UnpackConfig(c.bytes.data(), c.bytes.size(), out.get()), c.withRecord) << c.name;
    }
}

TEST(UnpackConfig, BadStripsAndTruncatedItems)
{
    auto c = FullRecord();
    const std::vector<uint8_t> p = PackConfig(*c);
    const size_t B = FindItem(p, 0x80);
    const size_t rec0 = B + bytes::GetU16(&p[B + 4]);

    {   // 33 icons in the first strip: the item ends with no strip read.
        std::vector<uint8_t> q = p;
        // Row and column stay small on their own; it is their product, 3 * 11 = 33, that passes
        // the 32 icons a strip can hold.
        q[rec0 + 2] = 3;
        q[rec0 + 3] = 11;
        auto out = std::make_unique<DeviceConfig>();
        ASSERT_EQ(UnpackConfig(q.data(), q.size(), out.get()), 15728);
        EXPECT_EQ(out->ButtonRectCount, 0);
        EXPECT_EQ(out->PackedCopyLength, 3); // later items are still read
    }
    {   // A message name outside the pool empties its strip, which still counts.
        std::vector<uint8_t> q = p;
        // This is the name offset of the strip's second icon. The pool is only 22 bytes long, so
        // 0x7000 lies far outside it.
        bytes::PutU16(&q[rec0 + 24 + 12 + 2], 0x7000);
        auto out = std::make_unique<DeviceConfig>();
        ASSERT_EQ(UnpackConfig(q.data(), q.size(), out.get()), 15728);
        EXPECT_EQ(out->ButtonRectCount, 2);
        EXPECT_EQ(out->ButtonRects[0].ButtonRow, 0);
        EXPECT_EQ(out->ButtonRects[0].ButtonCol, 0);
        EXPECT_EQ(out->ButtonRects[1].ButtonRow, 2);
    }
    {   // Cut inside item 0x80: the walk ends; the items before it stay.
        // The item's head still claims 194 bytes but only 10 follow, so none of its strips are
        // taken, not even in part.
        const std::vector<uint8_t> q(p.begin(), p.begin() + static_cast<long>(B) + 10);
        auto out = std::make_unique<DeviceConfig>();
        ASSERT_EQ(UnpackConfig(q.data(), q.size(), out.get()), 15728);
        EXPECT_EQ(out->ButtonRectCount, 0);
        EXPECT_EQ(out->MaxContactsLimit, 10);
        EXPECT_EQ(out->Date, 20240307u);
        EXPECT_EQ(out->PackedCopyLength, 0);
    }
    {   // A repeated item 0x80 adds strips only while the record has room.
        size_t L = 0;
        const size_t item = FindItem(p, 0x80, &L);
        // Four copies of the item offer eight strips and the record keeps four. The header's total
        // is left at its old value, so reaching four also shows that the walk goes by the length
        // passed in.
        std::vector<uint8_t> q(p.begin(), p.begin() + static_cast<long>(item + L));
        for (int i = 0; i < 3; ++i)
            q.insert(q.end(), p.begin() + static_cast<long>(item - 3), p.begin() + static_cast<long>(item + L));
        auto out = std::make_unique<DeviceConfig>();
        ASSERT_EQ(UnpackConfig(q.data(), q.size(), out.get()), 15728);
        EXPECT_EQ(out->ButtonRectCount, 4);
    }
    {   // An editor name without its zero inside the item is not taken.
        auto d = Defaults();
        SetName(d->EditorName, u"abc");
        std::vector<uint8_t> q = PackConfig(*d);
        const size_t item = FindItem(q, 3);
        // The name starts 8 bytes into the item and "abc" takes 6 more, so this is the item's last
        // unit.
        bytes::PutU16(&q[item + 8 + 6], u'd'); // overwrite the zero
        auto out = std::make_unique<DeviceConfig>();
        ASSERT_EQ(UnpackConfig(q.data(), q.size(), out.get()), 15728);
        EXPECT_EQ(NameText(out->EditorName), u"");
    }
}

TEST(PackConfig, NeverTrustsCounts)
{
    auto c = FullRecord();
    c->CalRectCount = 200;
    c->TouchRectCount = 99;
    c->ButtonRectCount = 9;
    // 200 * 200 icons cannot fit a strip. It is packed without icons but keeps its place, so the
    // strips after it keep their index.
    c->ButtonRects[2].ButtonRow = 200;
    c->ButtonRects[2].ButtonCol = 200;
    for (char16_t& ch : c->EditorName)
        ch = u'x'; // no terminating zero
    for (auto& strip : c->ButtonRects)
        for (auto& icon : strip.Icons)
            if (IconKindOf(icon.KeyConfig) == IconKind::WindowMessage)
                icon.Name.fill(u'y');
    const std::vector<uint8_t> p = PackConfig(*c);
    EXPECT_EQ(bytes::GetU16(&p[0]), p.size());
    EXPECT_EQ(p[25], 32);
    EXPECT_EQ(p[26], 32);
    EXPECT_EQ(p[27], 4);
    size_t L = 0;
    FindItem(p, 3, &L);
    // A name holds 32 units, so one without a zero is cut to 31 characters and given its zero: 8 +
    // 2 * 32 = 72.
    EXPECT_EQ(L, 10u + 2 * 31);

    auto out = std::make_unique<DeviceConfig>();
    ASSERT_EQ(UnpackConfig(p.data(), p.size(), out.get()), 15728);
    EXPECT_EQ(out->ButtonRectCount, 4);
    EXPECT_EQ(out->ButtonRects[2].ButtonRow, 0); // packed empty
    EXPECT_EQ(NameText(out->ButtonRects[0].Icons[2].Name), std::u16string(31, u'y'));
    EXPECT_EQ(PackConfig(*out), PackConfig(*out)); // stable
}

TEST(PackedCopy, RefreshStoresTheRecordsOwnPackedForm)
{
    auto c = Defaults();
    EXPECT_EQ(RefreshPackedCopy(*c), 28);
    EXPECT_EQ(c->PackedCopyLength, 28);
    EXPECT_EQ(std::vector<uint8_t>(c->PackedCopy.begin(), c->PackedCopy.begin() + 28), PackConfig(*Defaults()));
    EXPECT_EQ(PackConfig(*c).size(), 28u + 3 + 28); // item 0x81 carries it

    c->CalRectCount = 32; // 28 + 1920 + 108 bytes pass 2047
    c->TouchRectCount = 12;
    // A failed refresh also drops the 28-byte copy stored above, so no outdated copy stays in the
    // record.
    EXPECT_EQ(RefreshPackedCopy(*c), -1);
    EXPECT_EQ(c->PackedCopyLength, 0);
}

TEST(ShortConfig, Layout)
{
    auto c = FullRecord();
    c->SensitivityGrade = 3;
    c->MinPointSizeMM = 5;
    c->CalRects[0].StretchBottom = -10;
    ShortSettings s;
    MakeShortSettings(*c, s);
    uint8_t b[18];
    ASSERT_EQ(PackShortConfig(s, nullptr), 18u);
    ASSERT_EQ(PackShortConfig(s, b), 18u);
    EXPECT_EQ(bytes::GetU16(b), 18);
    EXPECT_EQ(b[2], 0xB2);
    EXPECT_EQ(b[3], 255);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(bytes::GetU16(b + 6), 2500);
    EXPECT_EQ(bytes::GetU16(b + 8), 5);
    EXPECT_EQ(bytes::GetU32(b + 10), c->FunSettings);
    EXPECT_EQ(b[14], 15);
    // The stretches are signed bytes, so -10 is stored as 0xF6.
    EXPECT_EQ(b[17], 0xF6);

    c->CalRectCount = 0;
    // CalRects[0] still holds its old values and s its earlier result, so the zero shows that the
    // count decides and that the field is written anew.
    MakeShortSettings(*c, s);
    EXPECT_EQ(s.StretchLeft, 0);
}

TEST(PanelHelpers, SerialForFileName)
{
    // Order matters: outer spaces are dropped first, while an inner space becomes an underscore,
    // as do dots, slashes and the other characters unfit for a name. Text ends at the first zero,
    // and the explicit length 7 is what gets the zeros into the test string.
    const struct {
        std::u16string serial, name;
    } cases[] = {
        {u"S1-left        ", u"S1-left"},    // the field's padding goes first
        {u"  K1DIAG0000042", u"K1DIAG0000042"},
        {std::u16string(u"AB12\0\0\0", 7), u"AB12"},
        {u"a/b:c*d?e", u"a_b_c_d_e"},
        {u"../x y", u"___x_y"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialForFileName(c.serial), c.name);
}
