// Two sentences of the programs' texts on one line, each ended as its
// language ends one: every place that puts a reason after a failure uses it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

namespace sentences {

inline bool IsHan(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF); }

// A stop that ends a Chinese sentence (full-width), or a Latin one.
inline bool IsWideStop(char32_t c)
{
    return c == u'。' || c == u'！' || c == u'？' || c == u'；' || c == u'：' || c == u'…' || c == u'）';
}
inline bool IsLatinStop(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ':' || c == ';'; }

} // namespace sentences

// first, then second after the stop first lacks: a text with Chinese in it
// gets "。" (nothing after its own stop), any other ". " (a space after its
// own stop). An empty part gives the other one alone.
inline std::u16string JoinSentences(std::u16string first, std::u16string_view second)
{
    while (!first.empty() && (first.back() == u' ' || first.back() == u'\r' || first.back() == u'\n'))
        first.pop_back();
    if (first.empty() || second.empty())
        return first.empty() ? std::u16string(second) : first;
    bool chinese = false;
    for (char16_t c : first)
        chinese = chinese || sentences::IsHan(c);
    const char16_t last = first.back();
    if (chinese)
        first += sentences::IsWideStop(last) || sentences::IsLatinStop(last) ? u"" : u"。";
    else
        first += sentences::IsLatinStop(last) || sentences::IsWideStop(last) ? u" " : u". ";
    first += second;
    return first;
}

} // namespace platform
