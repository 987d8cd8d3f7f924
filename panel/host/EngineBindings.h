// The one table that binds device types to touch engines and says how the
// host drives each of them.
#pragma once

#include "EngineInterface.h"
#include "TouchEngine1.h"
#include "TouchEngine9.h"
#include "TouchEngine5.h"
#include "TouchEngine4.h"
#include "TouchEngine6.h"
#include "TouchEngine8.h"
#include "TouchEngine3.h"
#include "TouchEngine7.h"

#include <cstdint>

namespace panel::engine {

enum class ResetForm : uint8_t { State, Context };
enum class FeedBy : uint8_t { Engine, Host };
// What FeedFrame copies in and back besides time stamp, length and data.
enum class HeaderCopy : uint8_t { None, StatusWord, FlagsAndWords };

struct EngineBinding {
    const char* engineName;     // null: the type has no engine
    ResetForm reset;            // after a failed LoadParams
    bool restoreTouchLimit;     // the state's touch limit is set again after that reset
    FeedBy feed;
    HeaderCopy header;
    int32_t baseWorkBuffer;     // bytes
    char modelLetter;           // defaults of the packed settings, 0: none
    bool optionBytes;           // type 8 keeps only the touch limit
};

inline constexpr EngineBinding kNoEngineBinding{nullptr, ResetForm::State, false, FeedBy::Engine, HeaderCopy::None, 46080, 0, true};

// Indexed by device type; types 0 and 10 to 255 have no engine.
inline constexpr EngineBinding kEngineBindings[10] = {
    kNoEngineBinding,
    {"TouchEngine1", ResetForm::State, true, FeedBy::Engine, HeaderCopy::StatusWord, 46080, 'X', true},
    {"TouchEngine1", ResetForm::State, true, FeedBy::Engine, HeaderCopy::StatusWord, 46080, 'W', true},
    {"TouchEngine3", ResetForm::Context, false, FeedBy::Host, HeaderCopy::None, 17664, 'S', true},
    {"TouchEngine4", ResetForm::Context, false, FeedBy::Engine, HeaderCopy::FlagsAndWords, 46080, 'K', true},
    {"TouchEngine5", ResetForm::Context, false, FeedBy::Host, HeaderCopy::None, 46080, 'H', true},
    {"TouchEngine6", ResetForm::State, true, FeedBy::Engine, HeaderCopy::FlagsAndWords, 46080, 'K', true},
    // Type 7 takes the flags byte and all four words like types 4, 6 and 8
    // (its engine reads the first).
    {"TouchEngine7", ResetForm::State, true, FeedBy::Engine, HeaderCopy::FlagsAndWords, 46080, 0, true},
    {"TouchEngine8", ResetForm::State, true, FeedBy::Engine, HeaderCopy::FlagsAndWords, 46080, 0, false},
    {"TouchEngine9", ResetForm::State, true, FeedBy::Host, HeaderCopy::None, 17664, 0, true},
};

inline const EngineBinding& BindingFor(uint8_t deviceType)
{
    return deviceType < 10 ? kEngineBindings[deviceType] : kNoEngineBinding;
}

// The engines built into the program. With(type, fn) calls fn with the
// EngineTag of the type's engine and returns true, or returns false when no
// engine serves the type. Each engine joins here with one case, e.g.
//   case 1: case 2: fn(EngineTag<engine1::TouchEngine1>{}); return true;
struct ProductEngines {
    template <class Fn>
    static bool With(uint8_t deviceType, Fn&& fn)
    {
        switch (deviceType) {
        case 1: case 2: fn(EngineTag<engine1::TouchEngine1>{}); return true;
        case 9: fn(EngineTag<engine9::TouchEngine9>{}); return true;
        case 5: fn(EngineTag<engine5::TouchEngine5>{}); return true;
        case 4: fn(EngineTag<engine4::TouchEngine4>{}); return true;
        case 6: fn(EngineTag<engine6::TouchEngine6>{}); return true;
        case 8: fn(EngineTag<engine8::TouchEngine8>{}); return true;
        case 3: fn(EngineTag<engine3::TouchEngine3>{}); return true;
        case 7: fn(EngineTag<engine7::TouchEngine7>{}); return true;
        default:
            return false;
        }
    }
};

} // namespace panel::engine
