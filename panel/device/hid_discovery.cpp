/*
 * Turns the backend's HID enumeration into a list of panel interfaces by matching text.
 * MakeDevicePath puts vendor id, product id and interface number in front of a backend path,
 * ClassifyDevicePath lowers the string and looks it up in the interface table, and
 * EnumDeviceInterfaces keeps the recognised ones. Nothing is kept between calls.
 */
#include "hid_discovery.h"

#include <algorithm>
#include <cstdio>

namespace panel {

namespace {

template <typename String>
InterfaceKind Classify(String& path)
{
    using Char = typename String::value_type;
    // The "%04x" ids and the table texts are lower case and find() is case-sensitive, so lowering
    // must come before matching.
    for (Char& c : path)
        if (c >= Char('A') && c <= Char('Z'))
            c = static_cast<Char>(c + 32);
    auto has = [&](const std::string& text) {
        String needle;
        for (char t : text)
            needle.push_back(static_cast<Char>(t));
        return path.find(needle) != String::npos;
    };
    // The first row whose text occurs decides, in table order.
    for (const auto& row : kPanelInterfaceTable) {
        char head[24];
        std::snprintf(head, sizeof head, "vid_%04x&pid_%04x", row.vendorId, row.productId);
        if (!has(head + std::string(row.rest)))
            continue;
        // Returning here, not continuing, keeps later rows from claiming a path that lacks the
        // class text.
        if (row.needsVendorClass && !has(kVendorInterfaceGuid))
            return KindNone;
        return row.kind;
    }
    return KindNone;
}

} // namespace

InterfaceKind ClassifyDevicePath(std::string& path) { return Classify(path); }
InterfaceKind ClassifyDevicePath(std::u16string& path) { return Classify(path); }

std::vector<std::pair<uint16_t, uint16_t>> PanelAdmittedIds()
{
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (const auto& row : kPanelInterfaceTable)
        if (row.kind != KindNone)
            ids.emplace_back(row.vendorId, row.productId);
    // unique() drops only neighbouring duplicates, so the sort must come first; the three rows of
    // 202e:0006 end as one pair.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::string MakeDevicePath(const platform::hid::DeviceInfo& info)
{
    char head[48];
    // With a negative interface number the prefix has no "&mi_" part, so it cannot by itself match
    // a row that asks for one.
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
    // Found A, B, C with X already in the list gives C, B, A, X.
    std::vector<InterfaceListEntry> out(found.rbegin(), found.rend());
    out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return out;
}

} // namespace panel
