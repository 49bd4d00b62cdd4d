/*
 * Finds the show window of an office process by asking the X server directly. FindFullScreenWindow
 * opens a connection, steps to the screen the display names and interns the three EWMH atoms it
 * needs. It then scans the root's children and each child's children, and tests each window for
 * the process id, the viewable state and the full-screen state. Each helper wraps one request and
 * reply round trip and frees the reply through TReply. A missing reply gives an empty or false
 * result, so a window that vanishes during the scan simply fails the test. The connection lives
 * only for one call and is closed by TConnection.
 */
#include "OfficeWindows.h"

#include "Office.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace office {

namespace {

struct TConnectionCloser {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using TConnection = std::unique_ptr<xcb_connection_t, TConnectionCloser>;

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

// xcb_connect returns a connection object even when it fails, so the error state is checked rather
// than null. Returning nullptr disconnects the failed connection through the deleter. screenNumber
// receives the screen taken from the display name.
TConnection Connect(int *screenNumber) {
    TConnection connection(xcb_connect(nullptr, screenNumber));
    if (xcb_connection_has_error(connection.get())) return nullptr;
    return connection;
}

// only_if_exists is 1, so an atom that no client has created comes back as XCB_ATOM_NONE (0) and
// is not made.
xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
    TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads from offset 0 at most 64 items of 4 bytes, since long_length counts 32-bit units, asking
// for type `type`. A missing reply or a format other than 32 gives an empty vector, and a type
// mismatch leaves no value bytes.
std::vector<uint32_t> Property(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 64), nullptr), &std::free);
    if (!reply || reply->format != 32) return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 gives the item count: 8 bytes are 2 atoms.
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::vector<xcb_window_t> Children(xcb_connection_t *c, xcb_window_t window) {
    // Only direct children are returned. A failed query, for example on a window already
    // destroyed, gives none.
    TReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
    if (!reply) return {};
    const xcb_window_t *children = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply.get()));
}

bool Mapped(xcb_connection_t *c, xcb_window_t window) {
    TReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    // Viewable needs the window and all its ancestors mapped, so a client window inside an
    // unmapped frame fails too.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

quintptr FindFullScreenWindow(qint64 pid) {
    int screenNumber = 0;
    TConnection connection = Connect(&screenNumber);
    if (!connection) throw EOfficeError(QStringLiteral("find the show window: no X11 display"));
    xcb_connection_t *c = connection.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator to the screen the display named. If rem reaches 0 first, the server
    // has no such screen.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) throw EOfficeError(QStringLiteral("find the show window: no X11 screen %1").arg(screenNumber));
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
    const xcb_atom_t stateAtom = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t fullScreen = Atom(c, "_NET_WM_STATE_FULLSCREEN");
    // A missing atom means no client ever set it, so no window can carry it. 0 then means "not
    // found yet", not an error.
    if (!pidAtom || !stateAtom || !fullScreen) return 0;

    auto isShow = [&](xcb_window_t window) {
        const auto owner = Property(c, window, pidAtom, XCB_ATOM_CARDINAL);
        // _NET_WM_PID must hold exactly one value equal to pid, and the window must be viewable,
        // before its state list is read.
        if (owner.size() != 1 || qint64(owner.front()) != pid || !Mapped(c, window)) return false;
        for (uint32_t state : Property(c, window, stateAtom, XCB_ATOM_ATOM))
            if (state == fullScreen) return true;
        return false;
    };
    // Without a window manager the program's windows are the root's children; with one they
    // are one level further down, inside its frames.
    for (xcb_window_t top : Children(c, screens.data->root)) {
        // The first match wins, and each top-level is tested before its children, so a window
        // without a frame is found first.
        if (isShow(top)) return top;
        for (xcb_window_t inner : Children(c, top))
            if (isShow(inner)) return inner;
    }
    // 0 means no match yet, so a later call can find the window once it is shown full-screen.
    return 0;
}

}  // namespace office
