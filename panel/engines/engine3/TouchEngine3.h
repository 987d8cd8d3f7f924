// The touch engine of device type 3. It runs the type 5 engine's stages on
// that engine's state record (variant 3: one level byte per beam, 4-byte
// beam words, beams a + gap apart) with the rules where type 3 differs; its
// own parts are the beam update, the re-learn window and the error-LED
// groups.
#pragma once

#include "TouchEngine5.h"

#include <cstdint>

namespace panel::engine::engine3 {

using engine5::TouchEngine5State;

// Stage 2: levels to graded depths, the re-learn window (touches in State 0
// or 1 dropped, State 2 lifted on a re-learn) and the error-LED groups.
void UpdateBeams(TouchEngine5State& s, const uint8_t* pattern);

struct TouchEngine3 {
    using State = TouchEngine5State;
    using Base = engine5::TouchEngine5;

    // The type 5 snapshot in its variant 3 form.
    static void SaveState(State& s, SnapshotWriter& w) { Base::SaveState(s, w); }
    static bool RestoreState(State& s, SnapshotReader& r) { return Base::RestoreState(s, r); }

    static uint8_t Init(EngineContext& c, uint8_t* buffer, int32_t size) { return Base::InitAs(c, buffer, size, 3); }
    static uint8_t LoadParams(EngineContext& c) { return Base::LoadParams(c); }
    static void Reset(EngineContext& c) { Base::Reset(c); }
    static uint8_t ProcessFrame(EngineContext& c);

    static uint16_t FrameDataLength(const State& s) { return Base::FrameDataLength(s); }
    static void ReadGeometry(const State& s, EngineGeometry& g) { Base::ReadGeometry(s, g); }
    static void SetOverlay(State& s, DebugOverlay* o) { Base::SetOverlay(s, o); }
    static void SetTouchLimit(State& s, uint8_t limit) { Base::SetTouchLimit(s, limit); }
    static uint32_t& LastTimeStamp(State& s) { return Base::LastTimeStamp(s); }
    static uint8_t& FrameInterval(State& s) { return Base::FrameInterval(s); }
    static void SetCurrentData(State& s, FrameBuffer& f) { Base::SetCurrentData(s, f); }
    static uint32_t* Words(State& s) { return reinterpret_cast<uint32_t*>(s.Arena().base() + s.firstBeam.off); }
};
static_assert(TouchEngine<TouchEngine3> && FedByHost<TouchEngine3>);

} // namespace panel::engine::engine3
