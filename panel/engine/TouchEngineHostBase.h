// The engine-independent half of the engine host: it checks a scan pattern
// and builds the host's model of the frame (nodes, beams, views, geometry).
#pragma once

#include "ScanPattern.h"
#include "SensorModel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace panel::engine {

class TouchEngineHostBase {
public:
    // Checks the header and builds the whole model; false on the first
    // broken rule (what was built stays until ClearModel or the next build).
    bool BuildModel(std::span<const uint8_t> block);
    void ClearModel();

    // The steps of BuildModel, in order.
    bool ParseDescription(const PatternSection& section);
    bool CheckNodeGroups();
    bool BuildNodeRing();
    bool BuildGeometry();
    bool PlaceNodes();
    bool ParseBeams(const PatternSection& section);
    bool ParseViews(const PatternSection& section);
    void DropUnviewedBeams();

    // Helpers.
    void AssignNodeAddress(SensorNode& node);
    uint32_t AddBeam(uint32_t nodeA, uint32_t nodeB); // beam index or kNone
    void LinkBeamToNode(uint32_t node, uint32_t beam);
    void UnlinkBeamFromNode(uint32_t beam, uint32_t node);
    void SetGainBytes(HostBeam& beam);
    // First node met walking the ring from the ring start with this role,
    // board (kAnyBoard matches every board), chip and channel; kNone when a
    // full turn finds none. half < 0 ignores the ring half.
    static constexpr int kAnyBoard = -1;
    uint32_t FindNode(bool role1, int half, int board, uint8_t chip, uint8_t channel) const;

    bool HasDescription() const { return hasDescription_; }
    const DeviceDescription& Description() const { return description_; }
    const SensorGeometry& Geometry() const { return geometry_; }
    const std::vector<SensorNode>& Nodes() const { return nodes_; }
    const std::vector<HostBeam>& Beams() const { return beams_; }
    const std::vector<HostView>& Views() const { return views_; }
    uint32_t FirstListViewCount() const { return firstListViews_; }
    uint32_t RingStart() const { return ringStart_; }
    // Side s (1..4): first node index and count; count 0 when absent.
    uint32_t SideFirst(int s) const { return sideFirst_[s]; }
    uint32_t SideLength(int s) const { return sideLength_[s]; }
    // Ring-order side lengths found by CheckNodeGroups.
    const std::vector<uint32_t>& RingSides() const { return ringSides_; }
    uint32_t GroupsUsed() const { return groupsUsed_; }
    uint16_t FirstHalfCount() const { return firstHalf_; }

protected:
    SensorGeometry& MutableGeometry() { return geometry_; }

private:
    bool ParseBeams1(const PatternSection& s);   // types 1, 2, 7
    bool ParseBeams4(const PatternSection& s);   // types 4, 6
    bool ParseBeams8(const PatternSection& s);   // type 8
    bool ParseBeams359(const PatternSection& s); // types 3, 5, 9
    bool ConnectBeam(uint32_t r1, uint32_t r0, uint32_t& beam);
    void ThinRole0Nodes();
    void SwitchOff(int side, uint32_t pos) { nodes_[sideFirst_[side] + pos].flags |= nodeflag::kOff; }

    DeviceDescription description_;
    bool hasDescription_ = false;
    SensorGeometry geometry_;
    uint32_t sideFirst_[5] = {};
    uint32_t sideLength_[5] = {};
    std::vector<uint32_t> ringSides_;
    uint32_t groupsUsed_ = 0;
    uint32_t nodeSum_ = 0;
    uint16_t firstHalf_ = 0;
    uint32_t ringStart_ = 0;
    std::vector<SensorNode> nodes_;
    std::vector<uint32_t> ringOrder_; // node indices from the ring start
    std::vector<uint32_t> ringPos_;   // place of each node in ringOrder_
    // (role, chip, channel) << 16 | ring position, sorted: FindNode's index.
    mutable std::vector<uint64_t> addressIndex_;
    std::vector<HostBeam> beams_;     // in section-2 order
    std::vector<HostView> views_;     // first list, then second
    uint32_t firstListViews_ = 0;
};

} // namespace panel::engine
