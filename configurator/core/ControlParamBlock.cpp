/*
 * Translates between raw block bytes and work modes, 16-bit values and corner positions, in place
 * on the bytes array. Both generations follow the same pattern, but their mode codes differ: a
 * stored 1 is WinInk in the new block and Mouse in the old one, so a raw mode byte must not be
 * copied between them.
 */
#include "ControlParamBlock.h"

#include "platform/bytes/LittleEndian.h"

namespace korvane {

WorkMode ControlParamBlock::workMode() const
{
    switch (bytes[WorkModeByte]) {
    case 0: return WorkMode::MultiTouch;
    case 1: return WorkMode::WinInk;
    case 2: return WorkMode::Mouse;
    default: return WorkMode::Unknown;
    }
}

// A refused mode leaves the byte untouched, so a code that reads as Unknown survives a whole-block
// write.
bool ControlParamBlock::setWorkMode(WorkMode m)
{
    switch (m) {
    case WorkMode::MultiTouch: bytes[WorkModeByte] = 0; return true;
    case WorkMode::WinInk: bytes[WorkModeByte] = 1; return true;
    case WorkMode::Mouse: bytes[WorkModeByte] = 2; return true;
    default: return false;
    }
}

// at() checks the higher of the two bytes and throws std::out_of_range: offset 767 asks for byte
// 768 and fails.
uint16_t ControlParamBlock::u16(size_t offset) const { return bytes::GetU16(&bytes.at(offset + 1) - 1); }
void ControlParamBlock::setU16(size_t offset, uint16_t v) { bytes::PutU16(&bytes.at(offset + 1) - 1, v); }

std::array<uint16_t, 4> ControlParamBlock::corners() const
{
    std::array<uint16_t, 4> c{};
    for (int i = 0; i < 4; ++i)
        c[i] = bytes::GetU16(&pair()[PairCorners[i]]);
    return c;
}

WorkMode OldControlParamBlock::workMode() const
{
    switch (bytes[WorkModeByte]) {
    case 0: return WorkMode::MultiTouch;
    case 1: return WorkMode::Mouse;
    case 2: return WorkMode::MacSingleTouch;
    default: return WorkMode::Unknown;
    }
}

bool OldControlParamBlock::setWorkMode(WorkMode m)
{
    switch (m) {
    case WorkMode::MultiTouch: bytes[WorkModeByte] = 0; return true;
    case WorkMode::Mouse: bytes[WorkModeByte] = 1; return true;
    case WorkMode::MacSingleTouch: bytes[WorkModeByte] = 2; return true;
    default: return false;
    }
}

uint16_t OldControlParamBlock::u16(size_t offset) const { return bytes::GetU16(&bytes.at(offset + 1) - 1); }
void OldControlParamBlock::setU16(size_t offset, uint16_t v) { bytes::PutU16(&bytes.at(offset + 1) - 1, v); }

// Offsets count from the pair block: the first corner is at 15 + 43 = byte 58.
std::array<uint16_t, 4> OldControlParamBlock::corners() const
{
    std::array<uint16_t, 4> c{};
    for (int i = 0; i < 4; ++i)
        c[i] = bytes::GetU16(&pair()[PairCorners[i]]);
    return c;
}

} // namespace korvane
