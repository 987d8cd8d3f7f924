// An emulated panel frame on the emulated HID bus: identity, settings record
// (with its stored packed copy), status, scan pattern and raw frames from the
// beam simulator, touches, firmware and scan-pattern writes and SSP items,
// with fault injection. TOUCHFRAME_EMULATE names it as "panel:<name>".
#pragma once

#include "MouseFingers.h"
#include "emulator/beamsim/ScanPatternBuilder.h"
#include "platform/hid/EmulatedBus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace beamsim {
class FrameSynth;
struct BuiltPattern;
struct ScriptedTouch;
} // namespace beamsim

namespace emulator::panel {

struct PanelFrameConfig {
    std::string serial = "EMU-PANEL";
    char modelLetter = 'K';
    uint8_t deviceType = 1;       // scan pattern and frames of this type
    uint16_t vendorId = 0xAAEC;
    uint16_t productId = 0xC021;
    int interfaceNumber = 0;      // report interface of a frame in HID mode
    uint64_t seed = 1;
    int restartMs = -1;           // a restarted frame arrives again after this; -1: it stays away
    uint16_t sideA = 0, sideB = 0; // nodes on each X and Y side, 0: the type's typical frame
    // A raw-frame read waits until the next frame is due, as on a real
    // frame (one frame per interval); off: frames as fast as they are read.
    bool paced = false;
    // The scan pattern; none: the type's own choice (sideA, sideB apply).
    std::optional<beamsim::PatternSpec> pattern;
    // The display the frame is mounted on, in desktop pixels: its factory
    // calibration spans the touch area over it (the settings defaults'
    // 1920 x 1080 monitor unless a test mounts it on its own screen).
    AreaRect display{0, 0, 1920, 1080};
};

enum class Fault {
    None,
    Silence,      // the next requests get no answer
    WrongReport,  // answered with a report of an unknown id
    BadAck,       // answered with an acknowledge of the wrong code
    Unplug,       // the frame leaves the bus at the next request
    // For reads and writes (a request of another kind passes):
    CutRead,      // the read ends there ("read finished" before its bytes)
    FailWrite,    // the write's end is answered with a wrong acknowledge; nothing is taken
    LostAnswer,   // the write is taken whole, but its end gets no answer
    // For a request of one report with no answer (a work mode): the report
    // is refused at the write, the frame stays on the bus.
    RefuseReport,
};

class PanelFrame final : public platform::hid::EmulatedEndpoint {
public:
    explicit PanelFrame(const PanelFrameConfig& config);
    ~PanelFrame() override;

    void onOutputReport(std::span<const uint8_t> report) override;
    bool refusesOutputReport(std::span<const uint8_t> report) override;

    // The next `count` requests (host, block or end reports) carry `fault`.
    void injectFault(Fault fault, int count = 1);
    // The `nth` request of `command` from now on (1: the next) carries
    // `fault`, each armed fault once. A block write counts once, at its
    // start; a read counts each of its requests (the size request, each
    // chunk). FailWrite answers the write's end report, CutRead ends a read
    // at that request. Several may be armed at once, for other commands too.
    void faultAt(uint8_t command, int nth, Fault fault);
    // The `nth` raw frame from now on (1: the next) carries `fault` at its
    // first request, so a test names the frame, not the request.
    void faultAtFrame(int nth, Fault fault);
    // Chunked reads end with "read finished" after this many bytes (once).
    void endNextReadAfter(size_t bytes);
    // Results of the SSP steps in the order they come; missing ones are 0.
    void setSspResults(std::vector<uint8_t> results);
    // Called (on the writing thread) for every request with its command and
    // argument, a refused one too; tests use it to act in the middle of an
    // operation.
    void setObserver(std::function<void(uint8_t command, uint32_t argument)> observer);
    void addTouch(const beamsim::ScriptedTouch& touch);
    // A beam that reads dark in every frame from now on (a dead sensor).
    void setDarkBeam(uint32_t beam);
    // Touch reports carry these contacts (state 2: lifted) instead of the
    // last frame's, until cleared with std::nullopt.
    struct Contact {
        uint8_t id = 0;
        uint8_t state = 1;
        int16_t x = 0, y = 0;
    };
    void setContacts(std::optional<std::vector<Contact>> contacts);
    // The raw extents its touch reports announce.
    std::pair<int, int> touchExtents() const;

    // The mouse over the frame: a held button is a finger (a disc of radius
    // two pitches in the raw frames, a contact in the touch reports) at the
    // point's place in scan-pattern coordinates; with Shift a press plants
    // a still finger there or takes one away.
    std::optional<platform::hid::ScreenPoint> onScreenContact(const platform::hid::ScreenContact& contact) override;
    std::vector<MouseFingers::Finger> mouseFingers() const;
    int pitch() const { return pitch_; }
    int frameIntervalMs() const { return intervalMs_; }
    // The clock of pacing, in microseconds; tests give their own.
    void setClock(std::function<int64_t()> now, std::function<void(int64_t)> sleepUntil);

    std::vector<uint8_t> block(uint8_t command) const;   // what a read of it returns
    void setBlock(uint8_t command, std::vector<uint8_t> bytes);
    std::vector<uint8_t> written(uint8_t command) const; // last finished write
    int workMode() const;                                // last argument of 0xA0, -1 none
    int restartCode() const;                             // last argument of 0xAF, -1 none
    int framesSent() const;
    const PanelFrameConfig& config() const { return config_; }
    // The spec its scan pattern was built from (the config's or the type's
    // own); a spec that cannot be laid out leaves the pattern empty.
    const beamsim::PatternSpec& patternSpec() const { return spec_; }
    bool hasPattern() const;

private:
    void handle(std::span<const uint8_t> r, std::vector<std::array<uint8_t, 64>>& out, bool& unplug);
    void answerRead(uint8_t command, uint32_t argument, std::vector<std::array<uint8_t, 64>>& out);
    void answerFrame(uint32_t argument, std::vector<std::array<uint8_t, 64>>& out);
    void answerTouches(std::vector<std::array<uint8_t, 64>>& out);
    void commitWrite();
    void updateFingers();
    void waitForFrame();

    PanelFrameConfig config_;
    beamsim::PatternSpec spec_;
    mutable std::mutex mutex_;
    std::map<uint8_t, std::vector<uint8_t>> blocks_;
    std::map<uint8_t, std::vector<uint8_t>> written_;
    std::unique_ptr<beamsim::BuiltPattern> pattern_;
    std::unique_ptr<beamsim::FrameSynth> synth_;
    std::vector<uint8_t> frameData_;
    struct TouchState {
        int id;
        int16_t x, y, radius;
    };
    std::vector<TouchState> touches_;
    std::optional<std::vector<Contact>> contacts_;
    std::vector<uint8_t> sspResults_;
    size_t sspStep_ = 0;
    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    struct ArmedFault {
        uint8_t command;
        int remaining; // requests of the command still to pass before it
        Fault fault;
    };
    std::vector<ArmedFault> armed_;
    std::vector<ArmedFault> frameFaults_; // counted in raw frames' first requests
    bool failThisWrite_ = false;
    bool loseThisAnswer_ = false;
    // The armed fault this request of `command` carries, if any.
    Fault takeArmed(uint8_t command);
    // Answers request `r` as `fault` makes it; true when nothing else answers it.
    bool answerFault(Fault fault, std::span<const uint8_t> r, std::vector<std::array<uint8_t, 64>>& out,
                     bool& unplugNow);
    size_t endReadAfter_ = 0;
    bool endReadArmed_ = false;
    uint8_t writeCommand_ = 0;
    std::vector<uint8_t> pending_;
    int workMode_ = -1;
    int restartCode_ = -1;
    bool restartPending_ = false;
    int framesSent_ = 0;
    std::function<void(uint8_t, uint32_t)> observer_;
    MouseFingers fingers_;
    std::vector<MouseFingers::Finger> shown_, lifted_;
    int pitch_ = 40;
    int intervalMs_ = 10;
    std::mutex paceMutex_;
    int64_t nextFrameDue_ = 0;
    std::function<int64_t()> now_;
    std::function<void(int64_t)> sleepUntil_;
};

// "panel:<name>": the first letter of the name is the model letter, a digit
// after it the device type (default 'K' and 1); the name is the serial. A
// suffix "@AxB" sets the nodes per X and Y side (2 to 400), e.g.
// "K1-demo@96x54"; a size the type's beam words cannot address is made the
// largest of its shape that they can, and a suffix not understood gives the
// default size, either said on stderr. None (nullptr) when no frame of the
// type can be laid out. Its raw frames are paced at the frame interval.
std::shared_ptr<platform::hid::EmulatedEndpoint> makePanelFrame(const std::string& name);
// The display the frames made by name (TOUCHFRAME_EMULATE) are mounted on:
// the program sets its screen before they are plugged, so they come
// calibrated for it. 1920 x 1080 at the origin until set.
void mountNamedFramesOn(const AreaRect& display);

} // namespace emulator::panel
