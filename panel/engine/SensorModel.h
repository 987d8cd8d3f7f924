// The host's own model of a frame, built from the scan pattern: the device
// description, the ring of sensor nodes, beams, views and geometry. The
// Sensors Performance view reads it; the engines parse the pattern themselves.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace panel::engine {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

struct NodeGroup {
    uint8_t board = 0;         // engines 4 and 6: high nibble is the board kind
    uint8_t addressOffset = 0; // address of the group's first node
    uint8_t count = 0;         // nodes in the group
};

struct DeviceDescription {
    uint32_t word1 = 0, word2 = 0;
    uint32_t optionWord = 0;
    uint8_t deviceType = 0;
    uint8_t stored14 = 0;
    uint16_t ringStartOffset = 0;
    uint16_t firstHalfCount = 0;
    uint16_t a = 0;  // nodes on each X side
    uint16_t b = 0;  // nodes on each Y side
    uint8_t stored23 = 0, stored24 = 0;
    int16_t stored25 = 0, stored27 = 0;
    std::array<uint8_t, 4> xGain{}, yGain{};
    uint8_t stored31 = 0;
    uint8_t nodeWidth = 0; // device units
    uint8_t nodeGap = 0;   // device units
    uint16_t xOffStart = 0, xOffEnd = 0, yOffStart = 0, yOffEnd = 0;
    uint16_t xEdgeStart = 0, xEdgeEnd = 0, yEdgeStart = 0, yEdgeEnd = 0;
    std::array<int16_t, 8> stored56{};
    std::array<uint8_t, 4> stored72{};
    uint16_t marginBeforeY = 0, marginAfterY = 0, marginBeforeX = 0, marginAfterX = 0;
    uint8_t groupCountByte = 0; // G as stored
    std::vector<NodeGroup> groups;
};

// SensorNode::flags
namespace nodeflag {
inline constexpr uint8_t kSide1 = 0x01, kSide2 = 0x02, kSide3 = 0x04, kSide4 = 0x08;
inline constexpr uint8_t kSides = 0x0F;
inline constexpr uint8_t kRole1 = 0x10;
inline constexpr uint8_t kSecondHalf = 0x20;
inline constexpr uint8_t kEdge = 0x40;
inline constexpr uint8_t kOff = 0x80;
} // namespace nodeflag

struct SensorNode {
    uint16_t position = 0;  // along its side, logical units
    uint16_t index = 0;
    uint16_t partner = 0;   // the node facing it across the frame
    uint8_t groupIndex = 0; // place within its group
    uint8_t groupNumber = 0; // group number within its half of the ring
    uint8_t board = 0;
    uint8_t addressOffset = 0;
    uint8_t groupCount = 0;
    uint8_t chip = 0, channel = 0; // 0xFF, 0xFF: no address
    uint8_t flags = 0;
    uint16_t next = 0, prev = 0; // ring neighbours
    std::vector<uint32_t> links; // beams ending here, in the order of their keys

    int Side() const; // 1..4, 0 when not yet flagged
};

struct HostBeam {
    std::array<uint8_t, 4> gain{};
    uint16_t start = 0, end = 0;  // node indices
    int16_t ringDistance = 0;
    uint16_t index = 0, index2 = 0;
    uint8_t stepKind = 0;
    uint8_t option = 0;
    uint32_t value = 0;                // 28-bit beam value (types 1, 2, 7)
    std::array<uint8_t, 16> data{};    // beam data (types 4, 6, 8)
    uint32_t view = kNone;             // index into the views
    uint32_t nextInView = kNone;
};

struct HostView {
    uint8_t flags = 0;
    uint8_t viewType = 0;
    uint8_t viewGroup = 0;
    uint8_t list = 1;          // 1 or 2
    uint32_t firstBeam = kNone, lastBeam = kNone;
    uint32_t beamCount = 0;
};

struct SensorGeometry {
    uint16_t totalNodes = 0;
    uint16_t beamCount = 0;
    uint16_t frameDataLength = 0;
    uint8_t nodeWidth = 0; // f, logical units
    uint8_t nodeGap = 0;   // g'
    int16_t yOuterStart = 0, yOuterEnd = 0, xOuterStart = 0, xOuterEnd = 0;
    int16_t yStart = 0, yEnd = 0, xStart = 0, xEnd = 0;
    int16_t touchX = 0, touchY = 0, touchWidth = 0, touchHeight = 0;
    int32_t touchWidthDevice = 0, touchHeightDevice = 0;
    uint8_t zoneColumns = 0, zoneRows = 0;
};

// A node's address as the beam tables name it.
struct NodeAddress {
    bool role1 = false;
    bool none = false;   // no address (chip, channel 0xFF)
    uint8_t chip = 0xFF, channel = 0xFF;
};

// The pure address rule of a node: device type, frame size (A, B), the
// group's board byte (types 4 and 6 use its high nibble as board kind) and
// address offset, the node's index within its group and the group's count,
// and whether it lies in the second half of the ring.
NodeAddress ComputeNodeAddress(uint8_t deviceType, uint16_t a, uint16_t b, uint8_t boardByte,
                               uint8_t addressOffset, uint8_t indexInGroup, uint8_t groupCount,
                               bool secondHalf);

// Start node rule of AddBeam: which of the two nodes starts the beam, from
// the sides of its role-1 and role-0 node (1..4). True: the role-1 node.
bool Role1NodeStarts(uint8_t deviceType, int role1Side, int role0Side);

} // namespace panel::engine
