#include "StatusLine.h"

#include "FirmwareUpdate.h"
#include "LangStrings.h"
#include "panel/config/panel_helpers.h"
#include "platform/text/Sentences.h"

#include <algorithm>
#include <cstdio>

namespace panel {

std::u16string StatusLine::Post(uint32_t wParam, int32_t lParam, uint32_t nowMs, std::u16string detail)
{
    detail_ = std::move(detail);
    severity_ = uint8_t(wParam & 0x7F);
    frameBusy_ = (wParam & SevFrameBusy) != 0;
    stringId_ = uint16_t(wParam >> 16);
    formatArgument_ = lParam;
    argument_ = CarriesSystemError(stringId_) ? 0 : lParam;
    time_ = nowMs;
    active_ = true;
    return Text();
}

std::u16string StatusLine::Text(const std::u16string& detail) const
{
    if (stringId_ == 0)
        return {};
    char16_t buffer[kTextCapacity];
    size_t n = 0;
    if (!LoadLangString(stringId_, buffer, kTextCapacity, &n))
        return {};
    std::u16string text(buffer, n);
    if (stringId_ == kTpxWrongType) {
        // Two device types: the file's in bits 15-8, the frame's in bits 7-0.
        const int types[2] = {(formatArgument_ >> 8) & 0xFF, formatArgument_ & 0xFF};
        for (int i = 0; i < 2; ++i) {
            const std::u16string mark = i ? u"%2" : u"%1";
            const size_t at = text.find(mark);
            if (at != std::u16string::npos) {
                const std::string n = std::to_string(types[i]);
                text.replace(at, 2, std::u16string(n.begin(), n.end()));
            }
        }
        text.resize(std::min(text.size(), kTextCapacity - 1));
    }
    // The whole reason, beyond the buffer: a cut one says nothing.
    if (CarriesSystemError(stringId_) && formatArgument_ != 0)
        text += u"(" + SystemReasonText(formatArgument_) + u")";
    if (const size_t at = text.find(u"%s"); at != std::u16string::npos && !detail.empty())
        text.replace(at, 2, detail);
    if (stringId_ == 263) {
        const size_t at = text.find(u"%04X");
        if (at != std::u16string::npos) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", unsigned(formatArgument_) & 0xFFFF);
            text.replace(at, 4, std::u16string(hex, hex + 4));
            text.resize(std::min(text.size(), kTextCapacity - 1));
        }
    }
    if (frameBusy_)
        text = platform::JoinSentences(std::move(text), GetLangString(kFrameBusyText));
    return text;
}

uint8_t FailureSeverity(int hidResult) { return SevError | (hidResult == HidFrameBusy ? SevFrameBusy : 0); }

std::optional<std::u16string> StatusLine::Tick(uint32_t nowMs)
{
    if (!active_)
        return std::nullopt;
    switch (severity_) {
    case SevSuccess:
    case SevWarning:
        if (nowMs - time_ > (severity_ == SevSuccess ? 3000u : 1000u)) {
            stringId_ = 0;
            active_ = false;
            return std::u16string();
        }
        return Text();
    case SevError:
        ++argument_;
        if (argument_ > 4) {
            active_ = false;
            return std::nullopt;
        }
        return (argument_ & 1) ? std::u16string() : Text();
    default:
        return std::nullopt;
    }
}

bool CarriesSystemError(uint16_t stringId)
{
    // Saving the diagnosis report, the configuration, the device status.
    return stringId == 238 || stringId == 241 || stringId == 245 || stringId == kReportNotSavedText ||
           stringId == kConfigNotSavedText || stringId == kStatusNotSavedText;
}

std::optional<uint32_t> StatusColour(uint8_t severity)
{
    switch (severity) {
    case SevSuccess: return 0x009600;
    case SevWarning: return 0xFFC800;
    case SevError: return 0xC80000;
    default: return std::nullopt;
    }
}

} // namespace panel
