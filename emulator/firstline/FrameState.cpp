/*
 * Holds the state of an emulated touch frame as raw byte blocks and answers host commands from
 * them. A request enters at handle, which logs it and offers it to a test's intercept before
 * answerTo picks the command: codes common to both generations first, then those of the current
 * one. Contacts on the display enter at screenContact, which stores the frame coordinates that
 * nextContact later reports and returns the point after calibration. The pair blocks inside the
 * control parameters drive the board and tube counts everywhere else, and end in a sum that
 * sealPairBlocks must renew after a local change. There is no locking here; callers must serialise
 * access.
 */
#include "FrameState.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/bytes/LittleEndian.h"

namespace emulator::firstline {
namespace {

// Fixed command codes of the packet protocol.
enum : uint8_t {
    kTouchPoint = 38,
    kOldScreenParam = 40,
    kOldSetControl = 41,
    kOldGetControl = 42,
    kPair = 45,
    kArea = 46,
    kGetStore = 50,
    kSetStore = 51,
    kSetHotKeyBar = 52,
    kGetHotKeyBar = 53,
    kExtCmdList = 54,
    kIapData = 180,
    kIapFinish = 181,
    kDebugText = 182,
    kTracePoints = 183,
    kOldCalRead = 185,
    kOldCalWrite = 198,
    kOldTouchReport = 199,
    kReadInfo = 201,
    kWriteInfo = 202,
    kAlgorithm = 208,
};

// Asks a list command for its count instead of a record, so record 255 can never be read.
constexpr uint8_t kListCount = 0xFF;
// The new pair block covers bytes 20 to 147 of the control parameters and the old one bytes 15 to
// 214; the fields set around them in the constructor must stay outside those ranges.
constexpr size_t kNewPair = 20;  // PairParamBlock in ControlParamBlock
constexpr size_t kOldPair = 15;  // OldPairParamBlock in OldControlParamBlock
constexpr size_t kNewPairSize = 128;
constexpr size_t kOldPairSize = 200;

// Answer codes stop at 201; the two commands above it are acknowledged
// under their code without the top bit.
uint8_t answerCode(uint8_t command) { return command <= 201 ? command : uint8_t(command & 0x7F); }

Answer reply(uint8_t command, std::vector<uint8_t> data = {}) { return Answer{answerCode(command), std::move(data), false}; }

template <size_t N>
std::vector<uint8_t> bytesOf(const std::array<uint8_t, N>& a, size_t n = N)
{
    return std::vector<uint8_t>(a.begin(), a.begin() + std::min(n, N));
}

// Adds up all bytes but the last two and stores the low 16 bits of the sum there, so it must run
// after every other byte of the block is final.
void closingSum(uint8_t* block, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 2 < size; ++i)
        sum += block[i];
    bytes::PutU16(block + size - 2, uint16_t(sum));
}

// Bytes 6 and 7 give the board counts, and the tables at 8 and 20 the tube pairs per board, which
// tubePairs adds up: 6 boards of 48 make 288 in X, 4 make 192 in Y. Bytes not set here keep what
// the buffer held, and the closing sum is left to sealPairBlocks.
void defaultNewPairBlock(uint8_t* p)
{
    p[0] = 0xAE;
    bytes::PutU16(p + 2, 65);       // inches
    p[4] = 20;              // maximum touch points
    p[5] = 10;
    p[6] = 6;               // X boards
    p[7] = 4;               // Y boards
    std::fill(p + 8, p + 14, 48);
    std::fill(p + 14, p + 20, 8);
    std::fill(p + 20, p + 26, 48);
    std::fill(p + 26, p + 32, 8);
    p[32] = 50;
    p[33] = 90;
    for (int i = 0; i < 4; ++i)
        bytes::PutU16(p + 34 + 2 * i, 9); // corner positions
    p[42] = 90;
    p[43] = 90;
    bytes::PutU16(p + 46, 0x08D3);
    bytes::PutU16(p + 48, 0x1000);
    bytes::PutU16(p + 50, 1);
    bytes::PutU16(p + 52, 100);
    bytes::PutU16(p + 54, 100);
    bytes::PutU16(p + 56, 40);
    bytes::PutU16(p + 58, 100);
    bytes::PutU16(p + 61, 4096);
    bytes::PutU16(p + 63, 2048);
    bytes::PutU16(p + 65, 4096);
    bytes::PutU16(p + 67, 2048);
    p[69] = 255;
    for (int e = 0; e < 4; ++e) {
        p[70 + 2 * e] = 128;
        p[71 + 2 * e] = 48;
    }
    p[78] = 65;
    p[79] = 95;
    p[80] = 110;
}

// The same kind of data at other offsets. X boards 0 to 14 have their pair counts at 7, Y boards 0
// to 9 at 22, and X boards 15 to 23 in an overflow table at 187. The defaults make 6 x 64 = 384
// pairs in X and 4 x 64 = 256 in Y.
void defaultOldPairBlock(uint8_t* p)
{
    p[0] = 0xAA;
    p[1] = 65;
    p[3] = 20;
    p[4] = 10;
    p[5] = 6;
    p[6] = 4;
    std::fill(p + 7, p + 22, 64);
    std::fill(p + 22, p + 32, 64);
    p[32] = 50;
    p[33] = 90;
    p[35] = 120;
    p[36] = 120;
    p[41] = 90;
    p[42] = 90;
    bytes::PutU16(p + 43, 12);
    bytes::PutU16(p + 45, 12);
    bytes::PutU16(p + 48, 1000);
    bytes::PutU16(p + 50, 1000);
    bytes::PutU16(p + 52, 0x08D3);
    bytes::PutU16(p + 54, 0x1000);
    bytes::PutU16(p + 56, 12);
    bytes::PutU16(p + 58, 12);
    p[60] = 30;
    bytes::PutU16(p + 170, 4096);
    bytes::PutU16(p + 172, 2048);
    bytes::PutU16(p + 174, 4096);
    bytes::PutU16(p + 176, 2048);
    p[178] = 255;
    for (int e = 0; e < 4; ++e) {
        p[179 + 2 * e] = 128;
        p[180 + 2 * e] = 48;
    }
    std::fill(p + 187, p + 196, 64);
}

// A fixed record: the name in bytes 0 to 23, the description from byte 24 on. Shorter texts are
// padded with zeros; one that fills its field has no terminator.
std::array<uint8_t, FrameState::kExtCmdSize> extCmd(const char* name, const char* description)
{
    std::array<uint8_t, FrameState::kExtCmdSize> r{};
    std::memcpy(r.data(), name, std::min<size_t>(std::strlen(name), 24));
    std::memcpy(r.data() + 24, description, std::min<size_t>(std::strlen(description), 256));
    return r;
}

} // namespace

// New frames report the device type itself. Old ones drop its top bit and map the rest: type 21
// gives 18403 + 100 = 18503, type 26 gives 18910, type 32 gives 19006. An unlisted type gives 0.
uint32_t FrameState::modelIdFor(Generation generation, uint8_t deviceType)
{
    if (generation == Generation::New)
        return deviceType;
    const unsigned t = deviceType & 0x7F;
    switch (t) {
    case 1: return 12024;
    case 2: return 11088;
    case 3: return 11206;
    case 4: return 10088;
    default: break;
    }
    if (t >= 20 && t <= 25)
        return 18403 + 100 * (t - 20);
    if (t >= 26 && t <= 31)
        return t + 18884;
    if (t >= 32 && t <= 47)
        return t + 18974;
    return 0;
}

uint8_t FrameState::deviceTypeFromName(const std::string& m, uint8_t fallback)
{
    // The common forms of the admission tables; others keep the fallback.
    if (auto p = m.find("Touch p"); p != std::string::npos && p + 10 <= m.size() && m.compare(p + 8, 2, "03") == 0) {
        const char d = m[p + 7];
        if (d >= '3' && d <= '9')
            return d == '3' ? 3 : uint8_t(16 + (d - '0'));
    }
    // Two hex digits with capital letters follow, so "Touch DEV1A" gives 26. Any other character
    // ends the search with the fallback, while a value outside 26 to 47 goes on to the next form.
    if (auto p = m.find("Touch DEV"); p != std::string::npos && p + 11 <= m.size()) {
        unsigned v = 0;
        for (char c : m.substr(p + 9, 2)) {
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return fallback;
        }
        if (v >= 26 && v <= 47)
            return uint8_t(v);
    }
    // Here the number is decimal: "Lindquay-70" gives 70.
    if (auto p = m.find("Lindquay-"); p != std::string::npos && p + 11 <= m.size()) {
        const int v = (m[p + 9] - '0') * 10 + (m[p + 10] - '0');
        if (v >= 61 && v <= 80)
            return uint8_t(v);
    }
    return fallback;
}

FrameState::FrameState(Generation gen, uint8_t type, std::string frameName, const protocol::ProtocolConstants& c)
    : generation(gen), deviceType(type), name(std::move(frameName)), constants(c)
{
    const bool isNew = generation == Generation::New;

    // Information block: version, model, last upgrade, file size, serial date.
    bytes::PutU32(info.data() + 0, isNew ? 1307112 : 1203105);
    bytes::PutU32(info.data() + 4, modelIdFor(generation, deviceType));
    const uint32_t upgraded[5] = {2024, 3, 18, 10, 42};
    const uint32_t serial[5] = {2023, 5, 6, 7, 8};
    for (int i = 0; i < 5; ++i) {
        bytes::PutU32(info.data() + 8 + 4 * i, upgraded[i]);
        bytes::PutU32(info.data() + 32 + 4 * i, serial[i]);
    }
    bytes::PutU32(info.data() + 28, 62468);
    for (size_t i = 52; i < kInfoSize; ++i)
        info[i] = uint8_t(0xA0 + i % 16); // kept by the frame, never shown

    // Control parameters of both layouts, so a test may switch generation.
    defaultNewPairBlock(control.data() + kNewPair);
    control[148] = 0;    // touch output on
    control[149] = 0x80;
    control[150] = 2;    // right-click hold, s
    control[151] = 0;    // multi-touch
    control[152] = 0xAA; // no extension port
    control[154] = 5;
    for (int i = 0; i < 6; ++i)
        control[156 + size_t(i)] = uint8_t(40 + 2 * i);
    bytes::PutU16(control.data() + 162, 4096);
    bytes::PutU16(control.data() + 164, 2048);
    bytes::PutU16(control.data() + 166, 4096);
    bytes::PutU16(control.data() + 168, 2048);
    bytes::PutU16(control.data() + 170, 100);
    bytes::PutU16(control.data() + 172, 100);

    oldControl[1] = 0x80;
    oldControl[2] = 2;
    oldControl[5] = 5;
    bytes::PutU16(oldControl.data() + 6, 4096);
    bytes::PutU16(oldControl.data() + 8, 2048);
    bytes::PutU16(oldControl.data() + 10, 4096);
    bytes::PutU16(oldControl.data() + 12, 2048);
    oldControl[14] = 0xAA;
    defaultOldPairBlock(oldControl.data() + kOldPair);
    bytes::PutU16(oldControl.data() + 314, 100);
    bytes::PutU16(oldControl.data() + 316, 100);
    for (int i = 0; i < 6; ++i)
        oldControl[318 + size_t(i)] = uint8_t(40 + 2 * i);
    // Both pair blocks are complete at this point, and setUsbIds seals them once more when it
    // changes the ids.
    sealPairBlocks();

    // A user serial in the store, as the factory leaves it.
    store.fill(0);
    const char serialText[] = "QV65A00123 202305060708001";
    // The terminator is left out; the cleared store already holds zeros behind the text.
    std::memcpy(store.data(), serialText, sizeof serialText - 1);

    // Bar 0 along the bottom edge with four keys (F1..F4); the others erased.
    for (auto& bar : hotKeyBars)
        bar.fill(0xFF);
    auto& bar = hotKeyBars[0];
    std::fill(bar.begin(), bar.end(), 0);
    bar[0] = 0x04;
    bar[1] = 4;
    bytes::PutU16(bar.data() + 2, 3900);
    bytes::PutU16(bar.data() + 4, 4095);
    bytes::PutU16(bar.data() + 6, 500);
    bytes::PutU16(bar.data() + 8, 3500);
    for (int k = 0; k < 4; ++k) {
        // The four values are 64, 128, 192 and 255. The last is one less because 256 would wrap to
        // 0 in a byte.
        bar[10 + 5 * size_t(k)] = uint8_t(64 * (k + 1) - (k == 3 ? 1 : 0));
        bar[11 + 5 * size_t(k)] = uint8_t(0x3A + k);
    }

    extCmds = {extCmd("RS232-Touch", "Touch points over the serial port, 9600 baud, 8N1"),
               extCmd("RS232-Mouse", "Serial mouse emulation, 1200 baud"),
               extCmd("RS232-Fast", "Touch points over the serial port, 115200 baud, 8N1")};

    areas = {{0, 0, 0, 0, 0xFF, 0x0F, 0xFF, 0x0F}, {0x80, 0, 0x80, 0, 0x7F, 0x0F, 0x7F, 0x0F}};

    weakTubes = {{7, 30}};
    // The pair counts are read from the control blocks, so this must come after the defaults. A
    // new frame gets x=288 y=192. The text is a snapshot and does not follow later changes to the
    // control parameters.
    debugText = std::string(isNew ? "scan ok 200Hz" : "SCAN OK 120Hz") + " x=" + std::to_string(tubePairs(true)) +
                " y=" + std::to_string(tubePairs(false)) + " weak=1\r\n";
    tracePoints = {2, 0x10, 0x02, 0x20, 0x03, 0x00, 0x08, 0x00, 0x04};
}

void FrameState::sealPairBlocks()
{
    closingSum(control.data() + kNewPair, kNewPairSize);
    closingSum(oldControl.data() + kOldPair, kOldPairSize);
}

// Writes both layouts, so the ids still agree if the generation is switched afterwards.
void FrameState::setUsbIds(uint16_t vendorId, uint16_t productId)
{
    bytes::PutU16(control.data() + kNewPair + 46, vendorId);
    bytes::PutU16(control.data() + kNewPair + 48, productId);
    bytes::PutU16(oldControl.data() + kOldPair + 52, vendorId);
    bytes::PutU16(oldControl.data() + kOldPair + 54, productId);
    sealPairBlocks();
}

// Adds up the tube pairs of all boards on one axis. The board counts may come from the host
// through a control write, so neither layout may trust them as table indexes: the new one counts
// 48 for each board past its six entries, the old one stops at the 24 X and 10 Y boards it has
// room for.
size_t FrameState::tubePairs(bool x) const
{
    size_t total = 0;
    if (generation == Generation::New) {
        const uint8_t* p = control.data() + kNewPair;
        const unsigned boards = x ? p[6] : p[7];
        for (unsigned b = 0; b < boards; ++b)
            total += b < 6 ? p[(x ? 8 : 20) + b] : 48;
    } else {
        const uint8_t* p = oldControl.data() + kOldPair;
        const unsigned boards = x ? std::min<unsigned>(p[5], 24) : std::min<unsigned>(p[6], 10);
        for (unsigned b = 0; b < boards; ++b)
            total += x ? (b < 15 ? p[7 + b] : p[187 + b - 15]) : p[22 + b];
    }
    return total;
}

std::vector<uint8_t> FrameState::screenParams() const
{
    std::vector<uint8_t> s(kScreenSize, 0);
    // At most 31 bytes are copied, so the 32-byte name field always ends in a zero.
    std::memcpy(s.data(), name.data(), std::min<size_t>(name.size(), 31));
    // One firmware, one version: the screen parameters say what the
    // information block says, also after an upgrade rewrote it.
    bytes::PutU32(s.data() + 32, bytes::GetU32(info.data()));
    const bool isNew = generation == Generation::New;
    const uint8_t* p = isNew ? control.data() + kNewPair : oldControl.data() + kOldPair;
    bytes::PutU32(s.data() + 40, isNew ? bytes::GetU16(p + 2) : p[1]);
    const unsigned xBoards = isNew ? p[6] : p[5];
    const unsigned yBoards = isNew ? p[7] : p[6];
    bytes::PutU32(s.data() + 44, xBoards);
    bytes::PutU32(s.data() + 48, yBoards);
    bytes::PutU32(s.data() + 52, uint32_t(tubePairs(true)));
    bytes::PutU32(s.data() + 56, uint32_t(tubePairs(false)));
    // The answer lists 20 boards per axis at most, X from byte 60 and Y from byte 80. The counts
    // at 44 and 48 are given as stored, so they can exceed the listed entries.
    for (unsigned b = 0; b < 20; ++b) {
        if (b < xBoards)
            s[60 + b] = isNew ? (b < 6 ? p[8 + b] : 48) : (b < 15 ? p[7 + b] : p[187 + b - 15]);
        if (b < yBoards)
            s[80 + b] = isNew ? (b < 6 ? p[20 + b] : 48) : (b < 10 ? p[22 + b] : 0);
    }
    return s;
}

Answer FrameState::handle(uint8_t command, std::span<const uint8_t> request)
{
    // Logging comes first, so requests that intercept answers are in the log too.
    if (logRequests)
        log.push_back({command, std::vector<uint8_t>(request.begin(), request.end())});
    if (intercept)
        if (auto a = intercept(command, request))
            return *a;
    return answerTo(command, request);
}

// Returns one made-up signal level per tube pair. The selector chooses the axis, 0, 7 and 14 for X
// and 15, 22 and 29 for Y; any other value, or none, gets an empty answer.
Answer FrameState::pairLevels(std::span<const uint8_t> request) const
{
    if (request.empty())
        return reply(kPair);
    const uint8_t selector = request[0];
    bool x;
    switch (selector) {
    case 0: case 7: case 14: x = true; break;
    case 15: case 22: case 29: x = false; break;
    default: return reply(kPair);
    }
    std::vector<uint8_t> levels(std::min<size_t>(tubePairs(x), 2048));
    // The levels are repeatable and stay within 150 to 239. Selector 7, tube 30 gives 1110 + 77 =
    // 1187, remainder 17, so 167; the default weak tube then replaces just that one with 40.
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = uint8_t(150 + (i * 37 + selector * 11u) % 90);
    for (const auto& [s, tube] : weakTubes)
        if (s == selector && tube < levels.size())
            levels[tube] = 40;
    return reply(kPair, std::move(levels));
}

// Hands out queued contacts in order, then repeats the current one on every call. A keep-alive
// returns no contact and leaves the queue alone; it only stamps the time, which makes
// screenContact skip the calibration for kCalibrationHold.
Answer FrameState::nextContact(bool keepAliveOnly)
{
    const uint8_t code = generation == Generation::New ? constants.newCommands.getTouchReport : uint8_t(kOldTouchReport);
    if (keepAliveOnly) {
        calibrationSeen_ = std::chrono::steady_clock::now();
        calibrationSeenValid_ = true;
        return reply(code);
    }
    Contact c = contact;
    if (!queuedContacts.empty()) {
        c = queuedContacts.front();
        queuedContacts.pop_front();
    }
    std::vector<uint8_t> r(5);
    r[0] = c.status;
    bytes::PutU16(r.data() + 1, uint16_t(c.x));
    bytes::PutU16(r.data() + 3, uint16_t(c.y));
    return reply(code, std::move(r));
}

// An empty request enters upgrade mode, or restarts it and discards the data so far. Each answer
// carries the running byte count and byte sum, so chunks {1, 2} and {3} end with count 3 and sum
// 6. The image becomes the firmware only at kIapFinish.
Answer FrameState::upgradeData(std::span<const uint8_t> request)
{
    if (request.empty()) { // enter upgrade mode
        upgrading = true;
        upgradeCount = 0;
        upgradeSum = 0;
        upgradeImage.clear();
    } else if (upgrading) {
        upgradeCount += uint32_t(request.size());
        for (uint8_t b : request)
            upgradeSum += b;
        upgradeImage.insert(upgradeImage.end(), request.begin(), request.end());
    }
    // Outside upgrade mode the frame takes nothing and acknowledges zeros.
    std::vector<uint8_t> ack(8);
    bytes::PutU32(ack.data(), upgrading ? upgradeCount : 0);
    bytes::PutU32(ack.data() + 4, upgrading ? upgradeSum : 0);
    return reply(kIapData, std::move(ack));
}

// List protocol of the calibration read: 0xFF gives the count (new
// generation: the set's 8-byte head), i gives record i.
Answer FrameState::calibrationRead(uint8_t command, std::span<const uint8_t> req)
{
    const bool isNew = generation == Generation::New;
    const size_t held = isNew ? matrices.size() : triangles.size();
    const size_t recordSize = isNew ? kMatrixSize : kTriangleSize;
    if (req.size() != 1)
        return reply(command);
    if (calReadAnswer == CalReadAnswer::Silent)
        return Answer{answerCode(command), {}, true};
    std::vector<uint8_t> data;
    if (req[0] == kListCount) {
        const bool odd = calReadAnswer == CalReadAnswer::OddCount || calReadAnswer == CalReadAnswer::SizeDisagrees;
        // calReadAnswer lets a test spoil the answer: the count can be a chosen number or one too
        // many, and with SizeDisagrees the size word still follows the records really held. An
        // undisturbed new set of two matrices gives size 8 + 2 x 36 = 80 and count 2.
        const uint32_t count = odd ? calReadCount : uint32_t(held + (calReadAnswer == CalReadAnswer::CountTooHigh ? 1 : 0));
        const uint32_t sizeOf = calReadAnswer == CalReadAnswer::SizeDisagrees ? uint32_t(held) : count;
        if (calibrationErased) {
            data.assign(isNew ? 8 : 1, 0xFF);
        } else if (isNew) {
            data.resize(8);
            bytes::PutU32(data.data(), uint32_t(8 + kMatrixSize * sizeOf)); // wraps as the frame's own word would
            bytes::PutU32(data.data() + 4, count);
        } else {
            data = {uint8_t(count)};
        }
        if (calReadAnswer == CalReadAnswer::CutHead)
            data.resize(isNew ? 3 : 0);
        return reply(command, std::move(data));
    }
    // Erased memory reads as 0xFF for any index, while an index past the held records leaves the
    // data empty.
    if (calibrationErased)
        data.assign(recordSize, 0xFF);
    else if (req[0] < held)
        data = isNew ? bytesOf(matrices[req[0]]) : bytesOf(triangles[req[0]]);
    if (calReadAnswer == CalReadAnswer::CutRecord)
        data.resize(std::min<size_t>(data.size(), 20));
    else if (calReadAnswer == CalReadAnswer::EmptyRecord)
        data.clear();
    return reply(command, std::move(data));
}

Answer FrameState::answerTo(uint8_t command, std::span<const uint8_t> req)
{
    const bool isNew = generation == Generation::New;
    const auto& nc = constants.newCommands;

    // These codes are fixed for both generations and are tried first, so a generation's own
    // command with the same number would never be reached. Writes of the wrong size are ignored
    // but get the same empty answer as good ones; only reading back shows whether they took
    // effect.
    switch (command) {
    case kTouchPoint:
        return reply(command, touchPoint.empty() ? std::vector<uint8_t>{0} : touchPoint);
    case kPair:
        return pairLevels(req);
    case kArea:
        return reply(command, !req.empty() && req[0] < areas.size() ? areas[req[0]] : std::vector<uint8_t>{});
    case kGetStore:
        return reply(command, bytesOf(store));
    case kSetStore:
        if (req.size() == kStoreSize)
            std::copy(req.begin(), req.end(), store.begin());
        return reply(command);
    case kSetHotKeyBar:
        // The first byte selects the bar and only its low two bits count, so 5 addresses bar 1.
        if (req.size() == 1 + kHotKeyBarSize)
            std::copy(req.begin() + 1, req.end(), hotKeyBars[req[0] & 3].begin());
        return reply(command);
    case kGetHotKeyBar:
        return reply(command, req.empty() ? std::vector<uint8_t>{} : bytesOf(hotKeyBars[req[0] & 3]));
    case kExtCmdList:
        if (req.size() != 1)
            return reply(command);
        if (req[0] == kListCount)
            return reply(command, {uint8_t(std::min<size_t>(extCmds.size(), 255))});
        return reply(command, req[0] < extCmds.size() ? bytesOf(extCmds[req[0]]) : std::vector<uint8_t>{});
    case kIapData:
        return upgradeData(req);
    case kIapFinish:
        // Without upgrade mode or the exact two bytes nothing is committed, and the answer does
        // not tell the difference.
        if (upgrading && req.size() == 2 && req[0] == 0xAA && req[1] == 0x55) {
            upgrading = false;
            firmware = upgradeImage;
            ++upgradesFinished;
        }
        return reply(command);
    case kDebugText:
        return reply(command, std::vector<uint8_t>(debugText.begin(), debugText.end()));
    case kTracePoints:
        return reply(command, tracePoints);
    case kReadInfo: {
        std::vector<uint8_t> wire(kInfoSize);
        for (size_t i = 0; i < kInfoSize; ++i)
            wire[i] = info[i] ^ constants.infoScramble[i];
        return reply(command, std::move(wire));
    }
    case kWriteInfo:
        if (req.size() == kInfoSize)
            for (size_t i = 0; i < kInfoSize; ++i)
                info[i] = req[i] ^ constants.infoScramble[i];
        return reply(command);
    case kAlgorithm: {
        std::vector<uint8_t> data(16);
        const uint8_t n = req.empty() ? 0 : req[0];
        data[0] = n;
        // A repeatable pattern behind the echoed number: for n = 2, byte 3 is 14 + 39 = 53.
        for (size_t i = 1; i < data.size(); ++i)
            data[i] = uint8_t(n * 7 + i * 13);
        return reply(command, std::move(data));
    }
    default:
        break;
    }

    // Every path in this block returns, so the code below it serves the new generation only.
    if (!isNew) {
        switch (command) {
        case kOldScreenParam:
            return reply(command, screenParams());
        case kOldSetControl:
            if (req.size() == kOldControlSize)
                std::copy(req.begin(), req.end(), oldControl.begin());
            return reply(command);
        case kOldGetControl:
            return reply(command, bytesOf(oldControl));
        case kOldCalRead:
            return calibrationRead(command, req);
        case kOldCalWrite:
            // Begin (empty) drops the calibration; the count byte commits the
            // records sent since, when it matches them.
            if (req.empty()) {
                calibrationErased = false;
                triangles.clear();
                pendingTriangles_.clear();
                calWriting_ = true;
            } else if (req.size() == kTriangleSize && calWriting_) {
                std::array<uint8_t, kTriangleSize> r;
                std::copy(req.begin(), req.end(), r.begin());
                pendingTriangles_.push_back(r);
            } else if (req.size() == 1 && calWriting_) {
                // The old triangles went at the begin request, so a count that does not match
                // leaves the frame with none.
                if (req[0] == pendingTriangles_.size())
                    triangles = pendingTriangles_;
                pendingTriangles_.clear();
                calWriting_ = false;
            }
            return reply(command);
        case kOldTouchReport:
            return nextContact(false);
        default:
            return reply(command);
        }
    }

    // The codes of the new generation come from the constants at run time and cannot be case
    // labels, hence the chain of comparisons.
    if (command == nc.getTouchReport)
        return nextContact(req.size() >= 3 && req[2] == 0);
    // A read is limited to the size of the control array, but the write below copies the full wire
    // size, so controlParamWireSize must not exceed that array. Bytes past the wire size are kept,
    // and the closing sum is stored as the host sent it.
    if (command == nc.getControlParam)
        return reply(command, bytesOf(control, constants.controlParamWireSize));
    if (command == nc.setControlParam) {
        if (req.size() == constants.controlParamWireSize)
            std::copy(req.begin(), req.end(), control.begin());
        return reply(command);
    }
    if (command == nc.getScreenParam)
        return reply(command, screenParams());
    if (command == nc.getCalibration)
        return calibrationRead(command, req);
    if (command == nc.setCalibration) {
        // Begin (empty), matrices of 36 bytes, then the set's 8-byte head,
        // which commits when it describes the matrices sent.
        if (req.empty()) {
            calibrationErased = false;
            matrices.clear();
            pendingMatrices_.clear();
            calWriting_ = true;
        } else if (req.size() == kMatrixSize && calWriting_) {
            std::array<uint8_t, kMatrixSize> m;
            std::copy(req.begin(), req.end(), m.begin());
            pendingMatrices_.push_back(m);
        } else if (req.size() == 8 && calWriting_) {
            const uint32_t n = bytes::GetU32(req.data() + 4);
            // Count and size must both fit: two matrices need the count 2 and the size 80.
            // Otherwise the pending set is dropped and the frame stays without calibration, since
            // the begin request already cleared the old one.
            if (n == pendingMatrices_.size() && bytes::GetU32(req.data()) == 8 + kMatrixSize * n) {
                matrices = pendingMatrices_;
                calibrationSeenValid_ = false; // the new matrix applies at once
            }
            pendingMatrices_.clear();
            calWriting_ = false;
        }
        return reply(command);
    }
    return reply(command); // a command this frame does not know: empty answer
}

// Maps 0..1 to the frame's full range, clamping values outside it. The middle, 0.5, becomes 16384
// on a new frame and 2048 on an old one.
int16_t FrameState::frameCoordinate(double fraction) const
{
    const double range = generation == Generation::New ? 32767.0 : 4095.0;
    return int16_t(std::lround(std::clamp(fraction, 0.0, 1.0) * range));
}

// Records the contact for nextContact and returns where it lands on the screen. The stored contact
// stays uncalibrated; the matrix affects only the returned point.
std::optional<platform::hid::ScreenPoint> FrameState::screenContact(const platform::hid::ScreenContact& c)
{
    contact.x = frameCoordinate(c.x);
    contact.y = frameCoordinate(c.y);
    contact.status = c.down ? 7 : 0;
    if (generation == Generation::Old) // touch input of old frames is not calibrated here
        return platform::hid::ScreenPoint{contact.x / 4095.0, contact.y / 4095.0};
    // Without a matrix, or shortly after a keep-alive, the point passes through uncorrected. A
    // committed calibration clears the valid flag and so ends that hold early.
    const bool raw = matrices.empty() ||
                     (calibrationSeenValid_ && std::chrono::steady_clock::now() - calibrationSeen_ < kCalibrationHold);
    double X = contact.x, Y = contact.y;
    if (!raw) {
        const uint8_t* m = matrices.front().data();
        float k[8];
        for (int i = 0; i < 8; ++i)
            k[i] = std::bit_cast<float>(bytes::GetU32(m + 4 * i));
        // A perspective mapping whose ninth coefficient is taken as 1; only the first matrix is
        // used. Coefficients 1, 0, 100, 0, 1, 0, 0, 0 give w = 1 and move X by 100. Near w = 0 the
        // division would blow up, so the point is left as it is.
        const double w = k[6] * X + k[7] * Y + 1;
        if (std::abs(w) > 1e-9) {
            // Both results need the original pair, and X is overwritten before Y is computed.
            const double x = X, y = Y;
            X = (k[0] * x + k[1] * y + k[2]) / w;
            Y = (k[3] * x + k[4] * y + k[5]) / w;
        }
    }
    return platform::hid::ScreenPoint{std::clamp(X / 32767.0, 0.0, 1.0), std::clamp(Y / 32767.0, 0.0, 1.0)};
}

std::unique_ptr<FirstLineDevice> makeFrameState(const FrameConfig& config)
{
    const bool isNew = config.generation == Generation::New;
    // Names of no known form get type 70 on a new frame and 21, model 18503, on an old one.
    const uint8_t type = FrameState::deviceTypeFromName(config.manufacturer, isNew ? 70 : 21);
    auto state = std::make_unique<FrameState>(config.generation, type, config.manufacturer);
    state->setUsbIds(config.vendorId, config.productId); // what the emulated interface enumerates with
    return state;
}

} // namespace emulator::firstline
