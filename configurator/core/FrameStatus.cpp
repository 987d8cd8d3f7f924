#include "FrameStatus.h"

#include "UiSettings.h"

namespace korvane {

std::string FrameFailureReason(int status, const TextLookup& text)
{
    if (status != kFrameBusyStatus)
        return {};
    return text ? text(UiText{kFrameBusyTextId, kFrameBusyBuiltIn}) : TextOr(kFrameBusyTextId, kFrameBusyBuiltIn);
}

std::string WithFrameReason(std::string text, int status, const TextLookup& lookup)
{
    if (const std::string reason = FrameFailureReason(status, lookup); !reason.empty())
        text += "\r\n" + reason;
    return text;
}

std::string ErrorBoxText(int code)
{
    return WithFrameReason("Error:\r\nError code:" + std::to_string(code), code);
}

std::string TextOr(const UiText& text) { return TextOr(text.id, text.builtIn); }

} // namespace korvane
