/*
 * Supplies the scrambling tables, command codes and wire size that the packet layer works with.
 * Built-in defaults come first, and an optional text file next to the program overrides single
 * keys. The file counts as a whole or not at all: one bad line leaves the defaults in force and
 * gives a warning on stderr. The result is read once per copy of this code and then shared by
 * reference.
 */
#include "ProtocolConstants.h"

#include "platform/files/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace protocol {

namespace {

// Our default tables: a fixed xorshift sequence, so the values are stable
// and need no list of literals. A site with other frames sets its own.
template <size_t N>
constexpr std::array<uint8_t, N> defaultTable(uint32_t seed)
{
    std::array<uint8_t, N> t{};
    // The seed must not be 0: xorshift never leaves that state, and the table would be all zeros.
    uint32_t x = seed;
    for (size_t i = 0; i < N; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        t[i] = static_cast<uint8_t>(x >> 24);
    }
    return t;
}

ProtocolConstants makeDefaults()
{
    ProtocolConstants c;
    c.packetScramble = defaultTable<64>(0x48A1C3E5u);
    // Entry 0 lines up with the report id, which travels unscrambled; XOR with 0 leaves it alone.
    c.packetScramble[0] = 0;
    c.infoScramble = defaultTable<128>(0x1F7D2B69u);
    return c;
}

// Returns a view into the caller's text, so that text must outlive it. The casts matter because
// isspace is undefined for negative char values.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Accepts one or two hex digits per byte, with or without 0x, split by spaces or commas: "0x3A, 7"
// gives 3A and 07, while "3A07" is refused. Empty input succeeds with no bytes, so the caller has
// to check the count.
bool parseHexBytes(std::string_view value, std::vector<uint8_t>& out)
{
    out.clear();
    size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < value.size() && !std::isspace(static_cast<unsigned char>(value[j])) && value[j] != ',')
            ++j;
        std::string_view tok = value.substr(i, j - i);
        if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X'))
            tok.remove_prefix(2);
        if (tok.empty() || tok.size() > 2)
            return false;
        unsigned v = 0;
        auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v, 16);
        // from_chars stops quietly at the first character it cannot use, so the end pointer must
        // be checked too; otherwise "3G" would pass as 3.
        if (ec != std::errc() || p != tok.data() + tok.size())
            return false;
        out.push_back(static_cast<uint8_t>(v));
        i = j;
    }
    return true;
}

// Reads decimal, or hex after 0x, so "201" and "0xC9" give the same value. The whole text must be
// used up, and a sign or a value too large for unsigned fails. Ranges are left to the caller.
bool parseNumber(std::string_view value, unsigned& out)
{
    int base = 10;
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        value.remove_prefix(2);
        base = 16;
    }
    if (value.empty())
        return false;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out, base);
    return ec == std::errc() && p == value.data() + value.size();
}

// Pairs a key with a pointer to its member, so one loop can set and compare all the codes. A new
// command code needs a row here to be both settable and checked for duplicates.
struct CommandKey {
    const char* key;
    uint8_t NewGenerationCommands::*field;
};
constexpr CommandKey kCommandKeys[] = {
    {"new_get_touch_report", &NewGenerationCommands::getTouchReport},
    {"new_set_calibration", &NewGenerationCommands::setCalibration},
    {"new_get_calibration", &NewGenerationCommands::getCalibration},
    {"new_get_control_param", &NewGenerationCommands::getControlParam},
    {"new_set_control_param", &NewGenerationCommands::setControlParam},
    {"new_get_screen_param", &NewGenerationCommands::getScreenParam},
};

} // namespace

const ProtocolConstants& defaultProtocolConstants()
{
    static const ProtocolConstants defaults = makeDefaults();
    return defaults;
}

bool parseProtocolConstants(std::string_view text, ProtocolConstants& out, std::string& error)
{
    // Works on a copy and writes it back only at the very end, so a failure leaves `out`
    // untouched. Keys that the text does not name keep the value `out` came with.
    ProtocolConstants c = out;
    std::vector<std::string> seen;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline leaves the text empty, which ends the loop. A carriage
        // return before the newline is removed by trim.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        // Returns false after storing the message, so each check can report and leave in one
        // statement.
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("expected key = value");
        const std::string key(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        for (const auto& s : seen)
            if (s == key)
                return fail("key '" + key + "' given twice");
        seen.push_back(key);

        if (key == "packet_scramble" || key == "info_scramble") {
            std::vector<uint8_t> bytes;
            if (!parseHexBytes(value, bytes))
                return fail("'" + key + "' needs hex bytes such as 3A 07 ff");
            const size_t want = key == "packet_scramble" ? 64 : 128;
            // The count must be exact, as the copy below fills a fixed array and a shorter list
            // would leave a mix of old and new entries.
            if (bytes.size() != want)
                return fail("'" + key + "' needs " + std::to_string(want) + " bytes, got " + std::to_string(bytes.size()));
            if (want == 64)
                std::copy(bytes.begin(), bytes.end(), c.packetScramble.begin());
            else
                std::copy(bytes.begin(), bytes.end(), c.infoScramble.begin());
            continue;
        }
        unsigned n = 0;
        if (key == "control_param_wire_size") {
            if (!parseNumber(value, n) || n < 174 || n > 768)
                return fail("'control_param_wire_size' must be a number from 174 to 768");
            c.controlParamWireSize = static_cast<uint16_t>(n);
            continue;
        }
        bool known = false;
        for (const auto& ck : kCommandKeys) {
            if (key != ck.key)
                continue;
            known = true;
            if (!parseNumber(value, n) || n < 1 || n > 201)
                return fail("'" + key + "' must be a command code from 1 to 201");
            // The limit of 201 keeps the value within one byte, so the cast loses nothing.
            c.newCommands.*ck.field = static_cast<uint8_t>(n);
        }
        if (!known)
            return fail("unknown key '" + key + "'");
    }
    // Compared only after the last line, for two reasons: a code from the text can collide with
    // one that kept its earlier value, and two commands may swap codes, which makes them equal for
    // a moment between the two lines.
    for (size_t i = 0; i < std::size(kCommandKeys); ++i)
        for (size_t j = i + 1; j < std::size(kCommandKeys); ++j)
            if (c.newCommands.*kCommandKeys[i].field == c.newCommands.*kCommandKeys[j].field) {
                error = std::string("'") + kCommandKeys[i].key + "' and '" + kCommandKeys[j].key + "' have the same code";
                return false;
            }
    out = c;
    return true;
}

std::string programFolder()
{
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // "/opt/app/prog" gives "/opt/app", and a program directly in the root gives "/". The current
    // folder stands in when the link cannot be read.
    return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : path.substr(0, slash);
}

namespace {

// True for the first caller in this process. Halvern, Quennet and the
// program each hold their own copy of this code and its statics, so the
// process keeps the mark instead: a name in the abstract socket space
// that only this process id binds. Where no socket can be made, each copy
// tells its own.
bool FirstToTellInProcess()
{
    // Close-on-exec keeps a program started from this process from inheriting the socket and
    // holding the name after this process has ended.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "touchframe-protocol-constants-told-" + std::to_string(::getpid());
    std::memcpy(addr.sun_path + 1, name.data(), name.size()); // sun_path[0] = 0: abstract
    // The length passed to bind decides where an abstract name ends, so it counts the leading zero
    // and the name but not the unused rest of sun_path.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0)
        return true; // the descriptor stays open: the mark lasts as long as the process
    // Only a name already in use proves that another copy has spoken. Other bind errors count as
    // first, so a warning may come twice but is not lost. errno is read before close, which could
    // change it.
    const bool first = errno != EADDRINUSE;
    ::close(fd);
    return first;
}

// The constants at `path` and, when the file is there but refused, why.
ProtocolConstants LoadConstants(const std::string& path, std::string& error)
{
    ProtocolConstants c = defaultProtocolConstants();
    // Having no file is the normal case and leaves `error` empty, so the defaults are used without
    // a warning.
    if (!platform::StampOf(path).exists)
        return c;
    // Through the capped loader: a FIFO here would hang every program that
    // loads the libraries before its window shows.
    std::string text;
    const platform::ReadStatus st = platform::ReadFileCapped(path, kMaxProtocolConstantsBytes, text);
    if (st != platform::ReadStatus::Ok)
        error = platform::ReadStatusText(st, kMaxProtocolConstantsBytes);
    else
        parseProtocolConstants(text, c, error); // leaves `c` as it was on failure
    return c;
}

void WarnUsingBuiltIn(const std::string& path, const std::string& error)
{
    std::fprintf(stderr, "%s: %s; using the built-in protocol constants\n", path.c_str(), error.c_str());
}

} // namespace

// Reads the file again and warns at each call, unlike protocolConstants(), which keeps its first
// result.
ProtocolConstants loadProtocolConstants(const std::string& path)
{
    std::string error;
    ProtocolConstants c = LoadConstants(path, error);
    if (!error.empty())
        WarnUsingBuiltIn(path, error);
    return c;
}

const ProtocolConstants& protocolConstants()
{
    // The language runs this initialiser once, even when several threads arrive together. A later
    // edit of the file takes effect only after a restart, and the reference stays valid for
    // holders such as AnswerAssembler.
    static const ProtocolConstants constants = [] {
        const std::string path = programFolder() + "/" + kProtocolConstantsFile;
        std::string error;
        ProtocolConstants c = LoadConstants(path, error);
        // The error is tested first, so a copy with nothing to report does not take the mark from
        // one that has.
        if (!error.empty() && FirstToTellInProcess())
            WarnUsingBuiltIn(path, error);
        return c;
    }();
    return constants;
}

} // namespace protocol
