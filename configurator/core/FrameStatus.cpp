#include "FrameStatus.h"

#include "UiSettings.h"

namespace korvane {

std::string FrameFailureReason(int status)
{
    return status == kFrameBusyStatus ? TextOr(kFrameBusyTextId, kFrameBusyBuiltIn) : std::string();
}

std::string WithFrameReason(std::string text, int status)
{
    if (const std::string reason = FrameFailureReason(status); !reason.empty())
        text += "\r\n" + reason;
    return text;
}

std::string ErrorBoxText(int code)
{
    return WithFrameReason("Error:\r\nError code:" + std::to_string(code), code);
}

} // namespace korvane
