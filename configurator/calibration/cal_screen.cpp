/*
 * Turns the margin setting into a divisor, splits a target count into a grid and averages finger
 * contacts into one point per target. The sampler must be sized with Reset before it gets an
 * index. Contact and NoContact share one counter, so a lifted finger starts the current target
 * again.
 */
#include "cal_screen.h"

namespace korvane {

int ParseMarginSetting(std::string_view text, int fallback)
{
    if (text.size() < 2)
        return fallback;
    // Number as the C library reads it: leading blanks, sign, digits.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    bool digits = false;
    // The bound ends the loop before value can overflow: it reaches 1000009 at most, which the
    // range check below turns into the fallback.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 100000) {
        value = value * 10 + (text[i++] - '0');
        digits = true;
    }
    if (!digits || negative)
        return fallback;
    return value >= 3 && value <= 2048 ? int(value) : fallback;
}

bool FactoriseTargetCount(int n, int& columns, int& rows)
{
    // The smallest column count wins: 12 gives 2 x 6, not 3 x 4.
    for (int c = 2; c <= 7; ++c)
        for (int r = 2; r <= 7; ++r)
            if (c * r == n) {
                columns = c;
                rows = r;
                return true;
            }
    return false;
}

void TargetSampler::Reset(int count)
{
    samples_.assign(size_t(count), CalPoint{});
    counter_ = 0;
}

void TargetSampler::NoContact(int index)
{
    counter_ = 0;
    samples_[size_t(index)] = CalPoint{};
}

bool TargetSampler::Contact(int index, int16_t x, int16_t y, CalTick& tick, bool& sampled)
{
    sampled = false;
    if (counter_ == 0) {
        tick.beepHz = 1200;
        tick.beepMs = 50;
    }
    const int s = counter_;
    if (counter_ < 1000) // a finger held for minutes must not wrap the counter
        ++counter_;
    CalPoint& sum = samples_[size_t(index)];
    if (s <= 14 || s == 16) {
        sum.x += x;
        sum.y += y;
        sampled = true;
    }
    if (s != 16)
        return false;
    // Steps 0 to 14 and step 16 make sixteen samples, so 16 turns the sum into the mean.
    sum.x /= 16;
    sum.y /= 16;
    tick.beepHz = 1000;
    tick.beepMs = 100;
    return true;
}

} // namespace korvane
