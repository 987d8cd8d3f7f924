// The windows another program shows on the test's X server, seen as a
// person sees them: mapped top-level windows and their titles. Speaks xcb
// over its own connection.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tf_test {

// Titles (_NET_WM_NAME, else WM_NAME) of the mapped children of the root
// window, bottom to top; empty without a server.
inline std::vector<std::string> MappedWindowTitles()
{
    std::vector<std::string> titles;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return titles;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_intern_atom_reply_t* netName =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_NAME"), nullptr);
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!mapped)
                continue;
            std::string title;
            for (xcb_atom_t atom : {netName ? netName->atom : xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
                xcb_get_property_reply_t* p = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, children[i], atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
                if (p && xcb_get_property_value_length(p) > 0)
                    title.assign(static_cast<const char*>(xcb_get_property_value(p)),
                                 size_t(xcb_get_property_value_length(p)));
                std::free(p);
                if (!title.empty())
                    break;
            }
            titles.push_back(title);
        }
        std::free(tree);
    }
    std::free(netName);
    xcb_disconnect(c);
    return titles;
}

// A mapped top-level window whose title contains `text`.
inline bool WindowTitledShown(const std::string& text)
{
    for (const std::string& t : MappedWindowTitles())
        if (t.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace tf_test
