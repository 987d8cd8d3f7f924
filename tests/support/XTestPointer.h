// A real pointer on the X server, for screen tests: presses, moves and
// releases go in through the XTEST extension, so the server delivers them as
// it delivers a person's (to the window under the pointer, or to a window
// that grabbed it), not as events handed to one window of the test. Speaks
// the extension's FakeInput request directly over its own connection.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>

namespace tf_test {

class XTestPointer {
public:
    XTestPointer()
    {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        xcb_query_extension_reply_t* r =
            xcb_query_extension_reply(conn_, xcb_query_extension(conn_, 5, "XTEST"), nullptr);
        ok_ = r && r->present;
        std::free(r);
    }
    ~XTestPointer()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    // False without a server or without the extension.
    bool ok() const { return ok_; }
    bool move(int x, int y) { return fake(6, 0, x, y); }
    bool press(int x, int y) { return move(x, y) && fake(4, 1, 0, 0); }
    bool release(int x, int y) { return move(x, y) && fake(5, 1, 0, 0); }

private:
    // FakeInput: type 4 button press, 5 button release, 6 motion (absolute
    // on the root window).
    bool fake(uint8_t type, uint8_t detail, int x, int y)
    {
        if (!ok_)
            return false;
        struct Request {
            uint8_t major = 0, minor = 0;
            uint16_t length = 0;
            uint8_t type, detail;
            uint16_t pad0 = 0;
            uint32_t time = 0;
            uint32_t root;
            uint32_t pad1[2] = {0, 0};
            int16_t rootX, rootY;
            uint8_t pad2[7] = {};
            uint8_t deviceId = 0;
        } req{};
        static_assert(sizeof(Request) == 36);
        req.type = type;
        req.detail = detail;
        req.root = type == 6 ? root_ : 0;
        req.rootX = int16_t(x);
        req.rootY = int16_t(y);
        static xcb_extension_t xtest = {"XTEST", 0};
        iovec parts[4];
        parts[2].iov_base = &req;
        parts[2].iov_len = sizeof req;
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        xcb_protocol_request_t proto = {2, &xtest, 2 /* FakeInput */, 1};
        const unsigned seq = xcb_send_request(conn_, XCB_REQUEST_CHECKED, parts + 2, &proto);
        xcb_generic_error_t* e = xcb_request_check(conn_, {seq});
        const bool sent = e == nullptr;
        std::free(e);
        return sent;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

} // namespace tf_test
