// The X side of MonitorRotation.h: xcb-randr, on a connection of our own so
// it needs nothing private of Qt.
#include "MonitorRotation.h"

#include <cstdlib>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace platform::display {

namespace {
// XCB replies are malloc'ed and belong to the caller, so they are released with free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* p)
{
    return Reply<T>(p, &std::free);
}
} // namespace

std::vector<RandrOutput> QueryRandrOutputs(const char* displayName)
{
    std::vector<RandrOutput> out;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName, &screenNumber);
    if (!c)
        return out;
    // A failed connection still yields an object that needs xcb_disconnect, so the guard is made
    // before the error check.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> guard(c, &xcb_disconnect);
    if (xcb_connection_has_error(c))
        return out;
    // This reply is cached by the connection and must not be freed, hence the plain pointer.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return out;
    auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2))
        return out;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The display name chooses the screen: for ":0.1" screenNumber is 1 and the iterator steps
    // once. It stops early when the server has fewer screens.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return out;
    auto res = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, it.data->root), nullptr));
    if (!res)
        return out;
    // The array lies inside the reply, so res has to outlive the loop.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    for (int i = 0; i < count; ++i) {
        auto info = reply(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
        // An output without a CRTC shows nothing and has no geometry to match; one whose query
        // fails is skipped without losing the others.
        if (!info || info->crtc == XCB_NONE || info->connection == XCB_RANDR_CONNECTION_DISCONNECTED)
            continue;
        auto crtc = reply(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
        if (!crtc || crtc->mode == XCB_NONE)
            continue;
        // The name in the reply has no terminating zero, so its length is taken separately.
        const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        const int length = xcb_randr_get_output_info_name_length(info.get());
        out.push_back({std::string(name, size_t(length)), crtc->x, crtc->y, crtc->width, crtc->height,
                       crtc->rotation});
    }
    return out;
}

} // namespace platform::display
