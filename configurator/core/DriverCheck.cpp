/*
 * Gathers facts about the hidraw nodes below a root folder and turns them into one message for the
 * user. CollectDriverFacts lists the nodes, takes each one's ids from its uevent text, matches
 * them against kFrameUsbIds and asks the caller's canOpen about access. DriverAdvice touches no
 * files: it works from those facts alone, so both halves can run on a made-up folder tree or
 * hand-filled facts.
 */
#include "DriverCheck.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace korvane {

namespace {

std::string ReadSmall(const fs::path& p)
{
    // A file that cannot be opened gives an empty string, because gcount is then 0. A file shorter
    // than the 4096-byte buffer sets the stream's fail state, yet gcount still holds the bytes
    // that arrived, so the text is cut to those; anything beyond 4096 bytes is dropped.
    std::ifstream in(p);
    std::string text(4096, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return text;
}

// HID_ID=0003:00001FF7:00000013 (bus, vendor, product).
bool ParseHidId(const std::string& uevent, uint16_t& vendor, uint16_t& product)
{
    std::istringstream lines(uevent);
    for (std::string line; std::getline(lines, line);) {
        unsigned bus = 0, v = 0, p = 0;
        // The + 7 steps over "HID_ID=". With the line above, v becomes 0x1FF7 and p 0x13. The
        // fields are wider than 16 bits, so larger values are refused before the casts could cut
        // them down to a wrong id. Without a matching line the caller's vendor and product stay as
        // they were.
        if (line.rfind("HID_ID=", 0) == 0 && std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &v, &p) == 3 &&
            v <= 0xFFFF && p <= 0xFFFF) {
            vendor = uint16_t(v);
            product = uint16_t(p);
            return true;
        }
    }
    return false;
}

bool IsFrame(uint16_t vendor, uint16_t product)
{
    // A product of 0 in the table accepts any product of that vendor: 285F:1234 matches, while
    // vendor 1FF7 matches with product 0013 only. A node whose ids could not be read stays 0:0 and
    // matches no entry.
    return std::any_of(std::begin(kFrameUsbIds), std::end(kFrameUsbIds), [&](const FrameUsbId& id) {
        return id.vendor == vendor && (id.product == 0 || id.product == product);
    });
}

std::string Hex4(uint16_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

} // namespace

DriverFacts CollectDriverFacts(const std::string& root, bool emulated,
                               const std::function<bool(const std::string&)>& canOpen)
{
    DriverFacts f;
    f.emulated = emulated;
    const fs::path r(root.empty() ? "/" : root);
    std::error_code ec;
    // Passing ec makes a missing dev folder an empty loop instead of an exception.
    for (const auto& e : fs::directory_iterator(r / "dev", ec)) {
        const std::string name = e.path().filename().string();
        // The size test is needed because all_of is true for an empty range, so a bare "hidraw"
        // would otherwise pass as a numbered node.
        if (name.rfind("hidraw", 0) != 0 || name.size() == 6 ||
            !std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        HidrawNode n;
        // The stored path is the one shown to the user and leaves the root out; canOpen below gets
        // the real path under the root.
        n.path = "/dev/" + name;
        ParseHidId(ReadSmall(r / "sys/class/hidraw" / name / "device/uevent"), n.vendor, n.product);
        n.frame = IsFrame(n.vendor, n.product);
        n.openable = canOpen(e.path().string());
        f.nodes.push_back(n);
    }
    // Shorter paths go first so the numbers sort by value: hidraw2 comes before hidraw10, which
    // plain text order would reverse.
    std::sort(f.nodes.begin(), f.nodes.end(), [](const HidrawNode& a, const HidrawNode& b) {
        return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
    });
    // One hit in any of the folders is enough; a lookup that fails counts as not installed.
    for (const char* dir : {"etc/udev/rules.d", "lib/udev/rules.d", "usr/lib/udev/rules.d"})
        f.ruleInstalled = f.ruleInstalled || fs::exists(r / dir / kUdevRuleName, ec);
    return f;
}

// The cases are tested in order and the first that fits gives the message: emulation, no frame at
// all, every frame openable, then no permission without or with the rule installed. A missing rule
// is therefore not mentioned while all frames open.
std::string DriverAdvice(const DriverFacts& f, const std::string& ruleSource, bool zh)
{
    const std::string install = "sudo cp '" + ruleSource + "' /etc/udev/rules.d/\n"
                                "sudo udevadm control --reload\n"
                                "sudo udevadm trigger -s hidraw";
    if (f.emulated)
        return zh ? "正在使用模拟触摸框 (TOUCHFRAME_EMULATE)，无需修复驱动。"
                  : "Emulated frames are in use (TOUCHFRAME_EMULATE); there is no driver to repair.";
    // These point into f.nodes, so they are valid only as long as the caller's facts.
    std::vector<const HidrawNode*> frames, closed;
    for (const auto& n : f.nodes)
        if (n.frame) {
            frames.push_back(&n);
            if (!n.openable)
                closed.push_back(&n);
        }
    if (frames.empty()) {
        std::string text = zh ? "没有找到触摸框：" + std::to_string(f.nodes.size()) +
                                    " 个 HID 设备 (/dev/hidraw*) 中没有触摸框。\n请插好触摸框的 USB 线，然后用下面的命令确认系统看到了它：\n"
                              : "No touch frame found among the " + std::to_string(f.nodes.size()) +
                                    " HID devices (/dev/hidraw*).\nPlug the frame's USB cable in and check that the "
                                    "system sees it with:\n";
        text += "lsusb | grep -i -e 1ff7 -e 285f -e 08d3";
        if (!f.ruleInstalled)
            text += zh ? "\n\n另外，udev 规则尚未安装，请运行：\n" : "\n\nThe udev rule is not installed either; run:\n";
        if (!f.ruleInstalled)
            text += install;
        return text;
    }
    std::string list;
    // Openable frames are listed too; only the closed ones carry the permission mark.
    for (const auto* n : frames)
        list += "  " + n->path + " (" + Hex4(n->vendor) + ":" + Hex4(n->product) + ")" +
                (n->openable ? "" : (zh ? " 无权限" : " no permission")) + "\n";
    if (closed.empty())
        return (zh ? "驱动正常，可以打开触摸框：\n" : "The frames can be opened:\n") + list;
    if (!f.ruleInstalled)
        return (zh ? "当前用户没有打开触摸框的权限：\n" : "This user may not open the frames:\n") + list +
               (zh ? "\n请安装 udev 规则 (运行一次)：\n" : "\nInstall the udev rule (once):\n") + install;
    return (zh ? "udev 规则已安装，但当前用户仍没有权限：\n" : "The udev rule is installed, yet this user may not open:\n") +
           list +
           (zh ? "\n请重新应用规则，或注销后重新登录：\n" : "\nApply the rule again, or log out and in again:\n") +
           "sudo udevadm trigger -s hidraw";
}

} // namespace korvane
