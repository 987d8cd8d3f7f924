// The engine host: owns the model of one frame, a private copy of its scan
// pattern, the EngineContext, the engine's work buffer and the DebugOverlay,
// binds the touch engine of the device type and drives it frame by frame.
//
// The engine set is a template parameter so that the host calls every
// engine directly; the program uses TouchEngineHost (the product engines),
// tests may bind their own.
#pragma once

#include "Allocators.h"
#include "DebugOverlay.h"
#include "EngineBindings.h"
#include "EngineInterface.h"
#include "EngineSnapshot.h"
#include "HostPackedConfig.h"
#include "ScanFrame.h"
#include "TouchEngineHostBase.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

namespace panel::engine {

struct EngineOptions {
    int32_t workBufferRequest = 0;  // > 0 exact size, 0 computed, < 0 the base size
    uint8_t touchLimit = 0;         // the device's maximum number of touches
    std::optional<std::span<const uint8_t>> packedConfig; // the device's packed settings, none: defaults
    uint8_t options = 0;            // option byte 1
    uint8_t groupOptions = 0;       // option byte 2
};

// The options the program runs a frame with: the computed work buffer, the
// touch limit and option bytes of its 43-byte DeviceInfo (bytes 42, 32 and
// 33; none: 0) and its packed settings (none: the type's defaults). The
// computed size, as the base size leaves large frames and types 3 and 9
// too little room for a device's maximum touches.
EngineOptions EngineOptionsForFrame(const uint8_t* info, std::optional<std::span<const uint8_t>> packedConfig);

// Why the last LoadScanPattern or CreateEngine failed.
enum class HostResult : uint8_t {
    Ok,
    PatternRefused,  // a rule of the scan pattern is broken
    NoEngine,        // no engine serves the device type (yet)
    EngineRefused,   // the engine's Init set no state (see LastInitResult)
    NoMemory,
};

const char* HostResultText(HostResult r);

// Work-buffer size for a device type: the base, or a computed size for a
// request of 0 with touch limit n.
int32_t WorkBufferSize(uint8_t deviceType, const EngineOptions* options, uint8_t contextTouchLimit);

template <class Engines = ProductEngines>
class TouchEngineHostT : public TouchEngineHostBase {
public:
    TouchEngineHostT() = default;
    ~TouchEngineHostT() { Release(); }
    TouchEngineHostT(const TouchEngineHostT&) = delete;
    TouchEngineHostT& operator=(const TouchEngineHostT&) = delete;

    bool LoadScanPattern(const uint8_t* block, size_t length, const EngineOptions* options);
    bool CreateEngine(const EngineOptions* options);
    bool ApplyConfig(std::optional<std::span<const uint8_t>> packedConfig);
    bool FeedFrame(ScanFrame& frame);
    uint8_t ProcessFrame();
    void Release();
    // The changing engine state as bytes (size only without a buffer); 0
    // for a type whose engine keeps no snapshot or a host without engine.
    int32_t SaveEngineState(uint8_t* buffer);
    // 1 restored, 0 failed (the engine then holds what was restored so far).
    uint8_t RestoreEngineState(const uint8_t* buffer, int32_t length);
    // A copy of the packed settings (or the type's defaults) in the host's heap.
    uint8_t* MakePackedConfig(std::optional<std::span<const uint8_t>> packedConfig, uint32_t& length);

    HostResult LastResult() const { return lastResult_; }
    uint8_t LastInitResult() const { return lastInitResult_; }
    // What LoadParams answered at the last ApplyConfig (ApplyConfig itself says nothing).
    uint8_t LastParamsResult() const { return lastParamsResult_; }
    EngineContext* Context() { return context_; }
    const EngineContext* Context() const { return context_; }
    DebugOverlay* Overlay() { return overlay_; }
    uint8_t* WorkBuffer() { return workBuffer_; }
    int32_t WorkBufferRequested() const { return requestedSize_; }
    int32_t WorkBufferCapacity() const { return capacity_; }
    const uint8_t* PatternCopy() const { return pattern_; }
    int32_t PatternLength() const { return patternLength_; }
    HostHeap& Heap() { return heap_; }

private:
    template <class E> bool CreateEngineWith(const EngineOptions* options);
    template <class E> bool FeedWith(ScanFrame& frame);
    template <class E> void ResetEngine();
    template <class E> void CopyGeometryFromEngine();
    template <class E> typename E::State& StateOf() { return *static_cast<typename E::State*>(context_->state); }

    HostHeap heap_;
    int32_t patternLength_ = 0;
    int32_t requestedSize_ = 0;
    int32_t capacity_ = 0;
    uint8_t* pattern_ = nullptr;
    uint8_t* workBuffer_ = nullptr;
    EngineContext* context_ = nullptr;
    DebugOverlay* overlay_ = nullptr;
    HostResult lastResult_ = HostResult::Ok;
    uint8_t lastInitResult_ = 0;
    uint8_t lastParamsResult_ = 0;
};

using TouchEngineHost = TouchEngineHostT<ProductEngines>;

// ---- implementation

template <class Engines>
bool TouchEngineHostT<Engines>::LoadScanPattern(const uint8_t* block, size_t length, const EngineOptions* options)
{
    Release();
    if (!block || length > size_t(INT32_MAX) || !BuildModel(std::span<const uint8_t>(block, length))) {
        lastResult_ = HostResult::PatternRefused;
        return false;
    }
    overlay_ = new DebugOverlay();
    patternLength_ = int32_t(length);
    pattern_ = static_cast<uint8_t*>(heap_.AllocBlock(patternLength_));
    if (!pattern_) {
        lastResult_ = HostResult::NoMemory;
        return false;
    }
    std::memcpy(pattern_, block, length);
    return CreateEngine(options);
}

template <class Engines>
bool TouchEngineHostT<Engines>::CreateEngine(const EngineOptions* options)
{
    if (!HasDescription()) {
        lastResult_ = HostResult::PatternRefused;
        return false;
    }
    bool created = false;
    const bool bound = Engines::With(Description().deviceType, [&](auto tag) {
        created = CreateEngineWith<typename decltype(tag)::Engine>(options);
    });
    if (!bound) {
        lastResult_ = HostResult::NoEngine;
        return false;
    }
    if (created)
        lastResult_ = HostResult::Ok;
    return created;
}

template <class Engines>
uint8_t* TouchEngineHostT<Engines>::MakePackedConfig(std::optional<std::span<const uint8_t>> packed, uint32_t& length)
{
    std::vector<uint8_t> defaults;
    std::span<const uint8_t> bytes;
    if (packed) {
        bytes = *packed;
    } else {
        defaults = DefaultPackedConfig(BindingFor(Description().deviceType).modelLetter);
        bytes = defaults;
    }
    length = uint32_t(bytes.size());
    auto* copy = static_cast<uint8_t*>(heap_.AllocBlock(int32_t(std::max<size_t>(bytes.size(), 1))));
    if (copy && !bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

template <class Engines>
template <class E>
bool TouchEngineHostT<Engines>::CreateEngineWith(const EngineOptions* options)
{
    static_assert(TouchEngine<E>);
    const uint8_t type = Description().deviceType;
    const EngineBinding& binding = BindingFor(type);
    if (!context_) {
        context_ = new (heap_.AllocBlock(int32_t(sizeof(EngineContext)))) EngineContext();
        if (options) {
            context_->touchLimit = options->touchLimit;
            if (binding.optionBytes) {
                context_->options = options->options;
                context_->groupOptions = options->groupOptions;
            }
        }
        context_->packedConfig = MakePackedConfig(options ? options->packedConfig : std::nullopt, context_->packedConfigLength);
        if (binding.optionBytes)
            context_->inlineRecord = context_->inlineStorage;
        context_->scanPattern = pattern_;
        context_->scanPatternLength = uint32_t(patternLength_);
    } else if (options) {
        if (options->packedConfig) {
            heap_.FreeBlock(const_cast<uint8_t*>(context_->packedConfig));
            context_->packedConfig = MakePackedConfig(options->packedConfig, context_->packedConfigLength);
        }
        if (binding.optionBytes) {
            if (options->options != 255)
                context_->options = options->options;
            if (options->groupOptions != 255)
                context_->groupOptions = options->groupOptions;
        }
        if (options->touchLimit != 255)
            context_->touchLimit = options->touchLimit;
    }
    if (!context_->packedConfig) {
        lastResult_ = HostResult::NoMemory;
        return false;
    }

    const int32_t size = WorkBufferSize(type, options, context_->touchLimit);
    requestedSize_ = size;
    if (size > capacity_) {
        if (workBuffer_)
            heap_.FreeBlock(workBuffer_);
        workBuffer_ = static_cast<uint8_t*>(heap_.AllocBlock(size));
        capacity_ = workBuffer_ ? size : 0;
    }
    if (!workBuffer_) {
        lastResult_ = HostResult::NoMemory;
        return false;
    }
    // Engines must initialise every field they use; the fill shows those
    // that do not.
    std::memset(workBuffer_, 0x0F, size_t(size));
    lastInitResult_ = E::Init(*context_, workBuffer_, size);
    if (!context_->state) {
        lastResult_ = HostResult::EngineRefused;
        return false;
    }
    CopyGeometryFromEngine<E>();
    E::SetOverlay(StateOf<E>(), overlay_);
    return true;
}

template <class Engines>
template <class E>
void TouchEngineHostT<Engines>::CopyGeometryFromEngine()
{
    EngineGeometry g;
    E::ReadGeometry(StateOf<E>(), g);
    const uint8_t type = Description().deviceType;
    SensorGeometry& geo = MutableGeometry();
    geo.beamCount = g.beamCount;
    geo.frameDataLength = g.frameDataLength;
    geo.nodeWidth = g.pitch;
    geo.nodeGap = g.gap;
    geo.yOuterStart = g.yOuterStart;
    geo.yOuterEnd = g.yOuterEnd;
    geo.xOuterStart = g.xOuterStart;
    geo.xOuterEnd = g.xOuterEnd;
    geo.yStart = g.yStart;
    geo.yEnd = g.yEnd;
    geo.xStart = g.xStart;
    geo.xEnd = g.xEnd;
    geo.touchX = g.touchX;
    geo.touchY = g.touchY;
    geo.touchWidth = g.touchWidth;
    geo.touchHeight = g.touchHeight;
    // The pitch byte comes from the device; a zero one leaves the sizes 0.
    geo.touchWidthDevice = g.pitch ? int32_t(g.touchWidth) * g.nodeWidthDevice / g.pitch : 0;
    geo.touchHeightDevice = g.pitch ? int32_t(g.touchHeight) * g.nodeWidthDevice / g.pitch : 0;
    const bool zones = type != 3 && type != 5 && type != 9;
    geo.zoneColumns = zones ? g.zoneColumns : 0;
    geo.zoneRows = zones ? g.zoneRows : 0;
}

template <class Engines>
template <class E>
void TouchEngineHostT<Engines>::ResetEngine()
{
    const EngineBinding& binding = BindingFor(Description().deviceType);
    constexpr bool byState = requires(typename E::State& s) { E::Reset(s); };
    constexpr bool byContext = requires(EngineContext& c) { E::Reset(c); };
    if constexpr (byState && byContext) {
        if (binding.reset == ResetForm::State)
            E::Reset(StateOf<E>());
        else
            E::Reset(*context_);
    } else if constexpr (byState) {
        E::Reset(StateOf<E>());
    } else {
        E::Reset(*context_);
    }
    if (binding.restoreTouchLimit)
        E::SetTouchLimit(StateOf<E>(), context_->touchLimit);
}

template <class Engines>
bool TouchEngineHostT<Engines>::ApplyConfig(std::optional<std::span<const uint8_t>> packed)
{
    if (!HasDescription() || !context_ || !context_->state)
        return false;
    Engines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        heap_.FreeBlock(const_cast<uint8_t*>(context_->packedConfig));
        context_->packedConfig = MakePackedConfig(packed, context_->packedConfigLength);
        lastParamsResult_ = E::LoadParams(*context_);
        if (lastParamsResult_ != engineresult::kOk)
            ResetEngine<E>();
    });
    return false; // callers learn nothing of LoadParams' outcome
}

template <class Engines>
bool TouchEngineHostT<Engines>::FeedFrame(ScanFrame& frame)
{
    if (!HasDescription() || !context_ || !context_->state || !context_->spareFrame)
        return false;
    bool fed = false;
    Engines::With(Description().deviceType, [&](auto tag) { fed = FeedWith<typename decltype(tag)::Engine>(frame); });
    return fed;
}

template <class Engines>
template <class E>
bool TouchEngineHostT<Engines>::FeedWith(ScanFrame& frame)
{
    typename E::State& state = StateOf<E>();
    // The frame's length comes from the device: never beyond the engine's
    // buffers nor beyond the caller's own data buffer.
    if (frame.length > E::FrameDataLength(state) || frame.length > frame.capacity || (frame.length && !frame.data))
        return false;
    const EngineBinding& binding = BindingFor(Description().deviceType);
    FrameBuffer& spare = *context_->spareFrame;
    uint8_t* bytes = spare.data ? workBuffer_ + spare.data.off : spare.Bytes();
    spare.timeStamp = frame.timeStamp;
    spare.length = frame.length;
    if (frame.length)
        std::memcpy(bytes, frame.data, frame.length);
    if (binding.header == HeaderCopy::StatusWord) {
        spare.status = frame.header[0];
    } else if (binding.header == HeaderCopy::FlagsAndWords) {
        spare.flags = frame.flags;
        spare.status = frame.header[0];
        for (int i = 0; i < 3; ++i)
            spare.deviceWords[i] = frame.header[i + 1];
    }
    if (binding.feed == FeedBy::Engine) {
        if constexpr (FedByEngine<E>) {
            E::Feed(*context_);
            // The buffer that is spare again holds the frame fed before, with
            // the engine's output.
            const FrameBuffer& back = *context_->spareFrame;
            frame.length = back.length;
            if (binding.header == HeaderCopy::StatusWord) {
                frame.header[0] = back.status;
            } else if (binding.header == HeaderCopy::FlagsAndWords) {
                frame.flags = back.flags;
                frame.header[0] = back.status;
                for (int i = 0; i < 3; ++i)
                    frame.header[i + 1] = back.deviceWords[i];
            }
            return true;
        } else {
            return false;
        }
    } else {
        if constexpr (FedByHost<E>) {
            uint32_t& last = E::LastTimeStamp(state);
            const uint32_t diff = spare.timeStamp - last;
            if (spare.timeStamp > last && diff < 255)
                E::FrameInterval(state) = uint8_t(diff);
            last = spare.timeStamp;
            E::SetCurrentData(state, spare);
            std::swap(context_->currentFrame, context_->spareFrame);
            frame.length = context_->spareFrame->length;
            return true;
        } else {
            return false;
        }
    }
}

template <class Engines>
uint8_t TouchEngineHostT<Engines>::ProcessFrame()
{
    uint8_t result = engineresult::kNothing;
    if (!HasDescription() || !context_ || !context_->state)
        return result;
    Engines::With(Description().deviceType, [&](auto tag) {
        result = decltype(tag)::Engine::ProcessFrame(*context_);
    });
    return result;
}

template <class E>
concept KeepsSnapshots = requires(typename E::State& s, SnapshotWriter& w, SnapshotReader& r) {
    E::SaveState(s, w);
    { E::RestoreState(s, r) } -> std::same_as<bool>;
};

template <class Engines>
int32_t TouchEngineHostT<Engines>::SaveEngineState(uint8_t* buffer)
{
    int32_t size = 0;
    if (!HasDescription() || !context_ || !context_->state)
        return 0;
    Engines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        if constexpr (KeepsSnapshots<E>) {
            SnapshotWriter w(buffer);
            E::SaveState(StateOf<E>(), w);
            size = w.size();
        }
    });
    return size;
}

template <class Engines>
uint8_t TouchEngineHostT<Engines>::RestoreEngineState(const uint8_t* buffer, int32_t length)
{
    bool restored = false;
    if (!buffer || !HasDescription() || !context_ || !context_->state)
        return 0;
    Engines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        if constexpr (KeepsSnapshots<E>) {
            SnapshotReader r(buffer, length);
            restored = E::RestoreState(StateOf<E>(), r) && r.ok();
        }
    });
    return restored ? 1 : 0;
}

template <class Engines>
void TouchEngineHostT<Engines>::Release()
{
    // The overlay pointer is cleared whatever else the host holds, so a
    // released host never hands out a deleted overlay.
    delete overlay_;
    overlay_ = nullptr;
    if (context_)
        context_->~EngineContext();
    heap_.Release();
    context_ = nullptr;
    pattern_ = nullptr;
    workBuffer_ = nullptr;
    patternLength_ = requestedSize_ = capacity_ = 0;
    lastInitResult_ = lastParamsResult_ = 0;
    ClearModel();
}

} // namespace panel::engine
