/*
 * Reads a frame's identity, scan pattern, configuration date and status bytes into one snapshot,
 * then builds the readable text and the dash-separated code string from that snapshot without
 * asking the device again. The snapshot's serial and order are not read here, so the caller has to
 * fill them before the texts are built. The file image, the QR symbol and the command word lookup
 * each work from a string alone and share no state with the rest.
 */
#include "StatusReport.h"

#include "FirmwareUpdate.h"
#include "LangStrings.h"
#include "platform/bytes/LittleEndian.h"
#include "panel/config/panel_helpers.h"

#include <qrencode.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace panel {

namespace {

std::u16string ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Cuts its result at 127 characters, which is ample for the short number fields built here; longer
// values such as the serial are joined as strings instead.
std::u16string format(const char* fmt, ...)
{
    char buffer[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return ascii(buffer);
}

std::u16string line(uint32_t labelId, const std::u16string& value)
{
    return GetLangString(labelId) + u": " + value + u"\r\n";
}

} // namespace

// Only a failed identity read returns false, and it does so before s is changed. The later reads
// may fail one by one: the date then becomes 0 or the status stays empty, and the result is still
// true.
bool ReadStatusSnapshot(CHidDevice& device, StatusSnapshot& s, const SleepFn& sleep)
{
    sleep(10);
    std::array<uint8_t, kDeviceInfoSize> raw{};
    if (device.ReadInfo(raw.data()) != HidOk)
        return false;
    s.info = ParseDeviceInfo(raw);

    s.tpxVersion = 0;
    sleep(10);
    std::vector<uint8_t> block;
    s.tpxRead = ReadHeldPattern(device, block);
    s.tpxVersion = TpxVersion(block.data(), uint32_t(block.size()));

    sleep(100);
    auto config = std::make_unique<DeviceConfig>();
    s.tcfDate = device.ReadConfig(*config) == HidOk ? config->Date : 0;

    s.status.clear();
    uint32_t statusSize = 0;
    // The first call passes no buffer and only learns the size; the second fetches the bytes, 60
    // at most.
    if (device.GetDevStatus(nullptr, statusSize) == HidOk && statusSize > 0) {
        statusSize = std::min(statusSize, kMaxStatusShown);
        std::vector<uint8_t> status(statusSize);
        uint32_t got = statusSize;
        if (device.GetDevStatus(status.data(), got) == HidOk) {
            // The call may change got, so the smaller value is taken: resize must not add zeros
            // that would be shown as status.
            status.resize(std::min(got, statusSize));
            s.status = std::move(status);
        }
    }
    return true;
}

uint32_t TpxVersion(const uint8_t* block, uint32_t size)
{
    if (!block || size < 30)
        return 0;
    const uint32_t o = bytes::GetU32(block + 14);
    // An offset at or past the end has no section behind it, and size - o below would wrap round
    // when o is larger.
    if (o >= size)
        return 0;
    // Whole words only: with size 100 and offset 30, 70 bytes remain, 17 words are summed and the
    // last 2 bytes are left out.
    return Crc32Words(block + o, (size - o) / 4);
}

void BuildStatusText(const StatusSnapshot& s, std::u16string& text, std::u16string& code)
{
    const DeviceInfo& i = s.info;
    const uint32_t w = i.touchSystemVersion;
    text = line(160, s.serial);
    text += line(161, format("%d", i.maxTouches));
    text += line(162, format("%d", int32_t(i.manufactureDate)));
    text += line(163, format("%d", i.usbVersion));
    text += line(164, format("%d", int32_t(i.firmwareVersion)));
    // A zero letter gives an empty value, as a zero character must not get into the text.
    text += line(165, i.modelLetter ? std::u16string(1, char16_t(i.modelLetter)) : std::u16string());
    text += line(312, format("%d", int32_t(s.tcfDate)));
    // The last two nibbles are decimal digits, tens first: 0x00012345 gives 1.2.3.45.
    text += line(167, format("%d.%d.%d.%d", (w >> 16) & 15, (w >> 12) & 15, (w >> 8) & 15, (w & 15) + 10 * ((w >> 4) & 15)));
    const uint32_t t = s.tpxVersion;
    // A pattern the frame holds but that was not read has no version: zeros are "no pattern".
    text += line(166, s.tpxRead != HidOk
                          ? GetLangString(HeldPatternUnreadText(s.tpxRead))
                          : format("%02x.%02x.%02x.%02x", t >> 24, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF));
    text += GetLangString(168) + u":\r\n";

    code = s.serial + u"-" + s.order +
           format("-%d-%d-%d-%d", i.maxTouches, int32_t(i.manufactureDate), int32_t(i.firmwareVersion), int32_t(w));

    const size_t n = std::min<size_t>(s.status.size(), kMaxStatusShown);
    // Whole words are shown as numbers, five to a row, and also go into the code string. The bytes
    // 01 00 00 00 show as 00000001 and add "-1" to the code.
    if (n % 4 == 0) {
        const size_t words = n / 4;
        for (size_t k = 1; k <= words; ++k) {
            const uint32_t v = bytes::GetU32(s.status.data() + (k - 1) * 4);
            text += format("%08X", v);
            if (k % 5 != 0)
                text += u" ";
            else if (k != words)
                text += u"\r\n";
            code += format("-%d", int32_t(v));
        }
    } else {
        // Any other length is shown byte by byte in the order read, grouped by four with 20 to a
        // row, and adds nothing to the code string.
        for (size_t k = 1; k <= n; ++k) {
            text += format("%02X", s.status[k - 1]);
            if (k % 20 == 0) {
                if (k != n)
                    text += u"\r\n";
            } else if (k % 4 == 0) {
                text += u" ";
            }
        }
    }
    // The page's buffers hold 1,024 characters.
    if (text.size() > kStatusTextCapacity - 1)
        text.resize(kStatusTextCapacity - 1);
    if (code.size() > kStatusTextCapacity - 1)
        code.resize(kStatusTextCapacity - 1);
}

std::vector<uint8_t> StatusFileBytes(const std::u16string& text)
{
    std::vector<uint8_t> out{0xFF, 0xFE};
    out.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
        // Low byte first, whatever the machine's own byte order: U+4E2D is written as 2D 4E.
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

std::optional<QrSymbol> EncodeQr(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) {
        if ((c & 0xFF) == 0)
            break; // the encoder takes a zero-terminated string
        bytes.push_back(char(c & 0xFF));
    }
    if (bytes.empty())
        return std::nullopt;
    // Version 0 lets the library choose the symbol size that fits the text; the result is null
    // when encoding fails, for instance on a text too long.
    QRcode* q = QRcode_encodeString(bytes.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!q)
        return std::nullopt;
    QrSymbol s;
    s.width = q->width;
    // The modules are copied out because QRcode_free releases q->data together with the symbol.
    s.modules.assign(q->data, q->data + size_t(q->width) * q->width);
    QRcode_free(q);
    return s;
}

StatusCommand MatchCommandWord(const std::u16string& text)
{
    static const std::pair<const char16_t*, StatusCommand> words[] = {
        {u"Plomvex!", StatusCommand::RestartPlain},   {u"Gandorfylqu!", StatusCommand::RestartBulk},
        {u"Tembrowski!", StatusCommand::RestartHid},  {u"Clavintorpex!", StatusCommand::RestartMouse},
        {u"Huxlendrami!", StatusCommand::MouseProtocol}, {u"WobnerQA!", StatusCommand::Editor},
        {u"DmxQV!", StatusCommand::Editor},           {u"ZOZ!", StatusCommand::QrCode},
        {u"MulanPox!", StatusCommand::ResetKeepCopy}, {u"GrovinTelsa!", StatusCommand::ResetNewCopy},
        {u"NumPrl!", StatusCommand::Backup},          {u"FendoviXW!", StatusCommand::RestartFactory},
    };
    for (const auto& [word, command] : words)
        if (text == word)
            return command;
    return StatusCommand::None;
}

} // namespace panel
