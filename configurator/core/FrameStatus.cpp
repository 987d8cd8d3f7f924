/*
 * Builds the user-facing words for failed frame commands and file errors by filling placeholders
 * in ready-made texts. Only the busy and cancelled statuses have a reason; for the others
 * WithFrameReason returns the text unchanged. A caller's lookup, when given, replaces the
 * program's own translations.
 */
#include "FrameStatus.h"

#include "UiSettings.h"
#include "platform/files/AtomicFile.h"

namespace korvane {

std::string FrameFailureReason(int status, const TextLookup& text)
{
    if (status == kFrameWaitCancelledStatus)
        return text ? text(kFrameWaitCancelled) : TextOr(kFrameWaitCancelled);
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

std::string FileNotWrittenText(std::string text, const std::string& path, int error,
                               platform::TextLanguage language)
{
    // Both places are found before anything is replaced, and the later one is filled first so the
    // earlier offset stays valid. With a single "%s" only the path goes in.
    if (const size_t name = text.find("%s"); name != std::string::npos) {
        if (const size_t why = text.find("%s", name + 2); why != std::string::npos)
            text.replace(why, 2, platform::SystemErrorText(error, language));
        text.replace(name, 2, path);
    }
    return text;
}

std::string TextOr(const UiText& text) { return TextOr(text.id, text.builtIn); }

std::string FillNumbers(std::string text, std::initializer_list<int> values)
{
    // The search resumes after each inserted number. For kBarsPutBack, {3, -5} puts 3 at the bar
    // and -5 at the error. Surplus values are ignored, and surplus "%d" stay in the text.
    size_t from = 0;
    for (const int v : values) {
        const size_t at = text.find("%d", from);
        if (at == std::string::npos)
            break;
        const std::string n = std::to_string(v);
        text.replace(at, 2, n);
        from = at + n.size();
    }
    return text;
}

} // namespace korvane
