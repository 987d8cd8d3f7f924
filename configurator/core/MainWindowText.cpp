/*
 * Composes the main window's device texts and works out the button layout for customer modes. The
 * two text builders take their values from InfoTextInputs and labels from the translations, with
 * built-in Chinese labels as the fallback. CustomerLayout moves nothing itself: it returns the
 * rectangles and the ids to show or hide.
 */
#include "MainWindowText.h"

#include "ini/IniFile.h"

#include <cstdio>

namespace korvane {

std::string VidPidLine(uint16_t vendorId, uint16_t productId)
{
    char text[40];
    std::snprintf(text, sizeof text, "VID:%04X,PID:%04X\r", vendorId, productId);
    return text;
}

std::string MidChars(const std::string& utf8, size_t start, size_t count)
{
    // The prefix's size in bytes tells where the wanted part begins, so the cut is made in UTF-8
    // while start and count are in UTF-16 units.
    const size_t skip = platform::ini::utf16Prefix(utf8, start).size();
    const std::string_view rest = std::string_view(utf8).substr(skip);
    return std::string(platform::ini::utf16Prefix(rest, count));
}

std::string BuildInfoText(const InfoTextInputs& in, const UiSettings& s)
{
    const bool tr = s.TranslationsAvailable();
    std::string t;
    if (in.standingFrame)
        t += in.chineseLanguage ? "立式\r\n" : "Li Shi\r\n";
    t += VidPidLine(in.vendorId, in.productId);
    t += in.name + "\r";
    t += (tr ? s.GetUiText(100022) + ": " : std::string("适用尺寸: ")) + std::to_string(in.inches) + "\r";
    t += (tr ? s.GetUiText(100023) + ":" : std::string("固件版本:")) + "\r";
    char line[80];
    // For this customer, version 2001015 at 55 inches prints " XQ-IR-55RPWN_JY_V2.15": the
    // millions, then the last three digits, with the thousands between them left out.
    if (in.customerXQ)
        std::snprintf(line, sizeof line, " XQ-IR-%dRPWN_JY_V%01d.%02d\r", in.inches, in.version / 1000000,
                      in.version % 1000);
    else
        std::snprintf(line, sizeof line, " %d\r", in.version);
    t += line;
    t += in.upgradeLine;
    // The status lines depend on the serial too: with three characters or fewer, neither is shown.
    if (CharCount(in.serial) > 3) {
        t += tr ? s.GetUiText(100020) + ":\r " : std::string("序列号:\r ");
        t += in.serial + "\r\n" + in.statusLines;
    }
    return t;
}

std::string BuildUserInfoText(const InfoTextInputs& in, const std::string& user, const UiSettings& s)
{
    // Without translations the labels are the built-in ones: the frame's
    // model, serial, firmware and production number are not dropped.
    std::string t = VidPidLine(in.vendorId, in.productId);
    // The inches go in after the second character: "AB12345678" at 55 gives "AB5512345678". The
    // serial below starts at position 11, so position 10 is shown in neither.
    t += s.TextOr(100024, "产品型号") + ":\r " + MidChars(user, 0, 2) + std::to_string(in.inches) + MidChars(user, 2, 8) + "\r";
    t += s.TextOr(100020, "序列号") + ":\r " + MidChars(user, 11, 16) + "\r";
    t += s.TextOr(100023, "固件版本") + ":\r " + std::to_string(in.version) + "\r";
    t += s.TextOr(100025, "生产编号") + ":\r " + in.serial;
    return t;
}

CustomerLayoutChange CustomerLayout(int mode, const std::map<int, ui::PxRect>& r)
{
    using namespace main_ids;
    CustomerLayoutChange c;
    c.hidden = {Calibrate, HotKeys, Options, Manual};
    // An id missing from the map gives a default rectangle instead of an exception.
    const auto at = [&](int id) {
        const auto it = r.find(id);
        return it == r.end() ? ui::PxRect{} : it->second;
    };
    // Exit moves left until it starts at Info's right edge. With that edge at 300 and Exit at 345,
    // shift is 45 and Exit lands on 300; widthShrink is rounded to the even 44.
    const int d = at(Info).right();
    const int shift = at(Exit).x - d;
    ui::PxRect exit = at(Exit);
    exit.x -= shift;
    const int e = exit.right();
    c.moved[Exit] = exit;
    c.widthShrink = 2 * (shift / 2);
    // Keeps the place and height but extends the width to Exit's new right edge.
    const auto stretched = [&](int id) {
        const ui::PxRect from = at(id);
        return ui::PxRect{from.x, from.y, e - from.x, from.h};
    };
    if (mode == 1 || mode == 2) {
        // Each button takes the place of the one before it, starting with the hidden Calibrate's.
        // The places come from r, not from c.moved, so the order of these lines does not matter.
        c.moved[DrawTest] = stretched(Calibrate);
        c.moved[TubeViewer] = stretched(DrawTest);
        c.moved[Firmware] = stretched(TubeViewer);
        c.tubeViewerRenamed = true;
    } else if (mode == 3) {
        c.moved[DrawTest] = stretched(DrawTest);
        c.moved[Calibrate] = stretched(Calibrate);
        c.moved[Firmware] = stretched(TubeViewer);
        // Calibrate is still in hidden as well, so it ends up visible only if shown is applied
        // after hidden.
        c.shown = {Calibrate};
        c.hidden.push_back(TubeViewer);
    }
    return c;
}

} // namespace korvane
