#include "hid_discovery.h"

#include <cstdio>

namespace panel {

namespace {

template <typename String>
InterfaceKind Classify(String& path)
{
    using Char = typename String::value_type;
    for (Char& c : path)
        if (c >= Char('A') && c <= Char('Z'))
            c = static_cast<Char>(c + 32);
    auto has = [&](const char* text) {
        String needle;
        for (const char* t = text; *t; ++t)
            needle.push_back(static_cast<Char>(*t));
        return path.find(needle) != String::npos;
    };
    if (has("vid_aaec&pid_c021&mi_00") || has("vid_202e&pid_0006&mi_00"))
        return KindReportHid;
    if (has("vid_aaec&pid_c021&mi_01&col01") || has("vid_202e&pid_0006&mi_01&col01"))
        return KindCollection1;
    if (has("vid_aaec&pid_c021&mi_01&col03") || has("vid_202e&pid_0006&mi_01&col03"))
        return KindCollection3;
    if (has("vid_aaec&pid_c020&mi_01"))
        return has(kVendorInterfaceGuid) ? KindVendor : KindNone;
    if (has("vid_aaec&pid_c020&mi_00"))
        return KindReportBulk;
    if (has("vid_aaec&pid_c001&col01"))
        return KindComposite1;
    if (has("vid_aaec&pid_c001&col03"))
        return KindCollection3;
    if (has("vid_1870&pid_c020&mi_00"))
        return KindReportBulk;
    if (has("vid_1870&pid_c020&mi_01"))
        return KindVendor;
    if (has("vid_1870&pid_010d&mi_00"))
        return KindReportHid;
    if (has("vid_aaec&pid_c021&mi_01"))
        return KindCollection3;
    return KindNone;
}

} // namespace

InterfaceKind ClassifyDevicePath(std::string& path) { return Classify(path); }
InterfaceKind ClassifyDevicePath(std::u16string& path) { return Classify(path); }

std::string MakeDevicePath(const platform::hid::DeviceInfo& info)
{
    char head[48];
    if (info.interfaceNumber >= 0)
        std::snprintf(head, sizeof head, "hid#vid_%04x&pid_%04x&mi_%02x#", info.vendorId, info.productId,
                      info.interfaceNumber & 0xFF);
    else
        std::snprintf(head, sizeof head, "hid#vid_%04x&pid_%04x#", info.vendorId, info.productId);
    return head + info.path;
}

std::vector<InterfaceListEntry> EnumDeviceInterfaces(std::vector<InterfaceListEntry> list,
                                                     platform::hid::Backend& backend,
                                                     InterfaceClass interfaceClass)
{
    if (interfaceClass != InterfaceClass::Hid)
        return list;
    std::vector<InterfaceListEntry> found;
    for (const auto& info : backend.enumerate()) {
        std::string path = MakeDevicePath(info);
        const InterfaceKind kind = ClassifyDevicePath(path);
        if (kind != KindNone)
            found.push_back({kind, std::move(path)});
    }
    std::vector<InterfaceListEntry> out(found.rbegin(), found.rend());
    out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return out;
}

} // namespace panel
