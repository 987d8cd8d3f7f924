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
    Part p;
    p.severity = uint8_t(wParam & 0x3F);
    p.frameBusy = (wParam & SevFrameBusy) != 0;
    p.id = uint16_t(wParam >> 16);
    p.formatArgument = lParam;
    int32_t blink = CarriesSystemError(p.id) ? 0 : lParam;
    lastWasNews_ = (wParam & SevFrameNews) != 0;
    if (p.id == 0) {
        job_ = news_ = {};
        detail_.clear();
    } else if (lastWasNews_) {
        // Beside a job's end still shown; it replaces older news.
        news_ = p;
    } else {
        job_ = p;
        detail_ = std::move(detail);
        // Only "no frame left" stays beside a later end: it is true as long
        // as it is on the line (older news of one frame may be stale).
        if (news_.id != 159)
            news_ = {};
    }
    severity_ = p.severity;
    if (job_.id && news_.id && job_.severity != news_.severity) {
        // The graver colour; a line that is both does not blink again.
        severity_ = std::max(job_.severity, news_.severity);
        if (p.severity != severity_)
            blink = 4;
    }
    argument_ = blink;
    time_ = nowMs;
    active_ = true;
    return Text();
}

void StatusLine::DropJobEnd()
{
    if (!news_.id) {
        Reset();
        return;
    }
    job_ = {};
    detail_.clear();
    lastWasNews_ = true;
    severity_ = news_.severity;
    argument_ = 4;
}

void StatusLine::DropNoFrameNews()
{
    if (!saysNoFrame())
        return;
    // A job that ended finding no frame (Update clicked while the list was
    // empty) is no longer true either.
    if (job_.id == 159) {
        job_ = {};
        detail_.clear();
    }
    if (news_.id == 159)
        news_ = {};
    if (!job_.id && !news_.id) {
        Reset();
        return;
    }
    // What stays is one part alone, in its own colour; said already: no
    // blinking again.
    lastWasNews_ = !job_.id;
    severity_ = job_.id ? job_.severity : news_.severity;
    argument_ = 4;
}

std::u16string StatusLine::Text(const std::u16string& detail) const
{
    // A job that says the news itself ("No Device Found") says it once.
    if (job_.id == news_.id)
        return partText(job_, detail);
    return platform::JoinSentences(partText(job_, detail), partText(news_, {}));
}

std::u16string StatusLine::PostedText() const { return lastWasNews_ ? partText(news_, {}) : partText(job_, detail_); }

std::u16string StatusLine::partText(const Part& p, const std::u16string& detail) const
{
    if (p.id == 0)
        return {};
    char16_t buffer[kTextCapacity];
    size_t n = 0;
    if (!LoadLangString(p.id, buffer, kTextCapacity, &n))
        return {};
    std::u16string text(buffer, n);
    if (p.id == kTpxWrongType) {
        // Two device types: the file's in bits 15-8, the frame's in bits 7-0.
        const int types[2] = {(p.formatArgument >> 8) & 0xFF, p.formatArgument & 0xFF};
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
    if (CarriesSystemError(p.id) && p.formatArgument != 0)
        text += u"(" + SystemReasonText(p.formatArgument) + u")";
    if (const size_t at = text.find(u"%s"); at != std::u16string::npos && !detail.empty())
        text.replace(at, 2, detail);
    if (p.id == 263) {
        const size_t at = text.find(u"%04X");
        if (at != std::u16string::npos) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", unsigned(p.formatArgument) & 0xFFFF);
            text.replace(at, 4, std::u16string(hex, hex + 4));
            text.resize(std::min(text.size(), kTextCapacity - 1));
        }
    }
    if (p.frameBusy)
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
            job_ = news_ = {};
            detail_.clear();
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
