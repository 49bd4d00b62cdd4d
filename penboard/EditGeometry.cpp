/*
 * Pure functions over TEditRect, shared by the picture designer and the crop editor. A hit test
 * turns a point into a part (a handle 0-7, kPartMove or kPartOutside), and a drag step turns that
 * part and a mouse step into a new frame. The designer's step lets the sides cross, leaving the
 * frame inverted until the caller normalises it. The crop step rebuilds a square from the mouse
 * point, sets it upright at once and swaps the held part to match. Whole-frame moves in both are
 * kept inside the client area.
 */
#include "EditGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

bool InSquare(QPoint centre, int side, QPoint point) {
    return QRect(centre.x() - side / 2, centre.y() - side / 2, side, side).contains(point);
}

// The 1-pixel edges decide over the middles of the sides and over inside/outside.
int EdgePart(const TEditRect &frame, QPoint point, int part) {
    const TEditRect n = Normalised(frame);
    // The span test uses the upright bounds, but each edge is matched against the raw side, so an
    // inverted frame still matches its drawn lines.
    const bool acrossX = point.x() >= n.Left && point.x() <= n.Right;
    const bool acrossY = point.y() >= n.Top && point.y() <= n.Bottom;
    if (point.y() == frame.Top && acrossX) return 7;
    if (point.x() == frame.Right && acrossY) return 5;
    if (point.y() == frame.Bottom && acrossX) return 3;
    if (point.x() == frame.Left && acrossY) return 1;
    return part;
}

// Corner handles keep their number; a mid-side handle, the inside or the outside yields to an
// exact edge line.
bool EdgeTested(int part) {
    return part == 1 || part == 3 || part == 5 || part == 7 || part == kPartMove || part == kPartOutside;
}

// The step is cut so that the frame stays between 0 and the client size: with Top 5 and dy -20, dy
// becomes -5, which brings Top to 0.
TEditRect MovedWithin(const TEditRect &frame, QPoint delta, QSize client) {
    int dx = delta.x(), dy = delta.y();
    dy = std::max(dy, -frame.Top);
    dy = std::min(dy, client.height() - frame.Bottom);
    dx = std::max(dx, -frame.Left);
    dx = std::min(dx, client.width() - frame.Right);
    return {frame.Left + dx, frame.Top + dy, frame.Right + dx, frame.Bottom + dy};
}

}  // namespace

std::array<QPoint, 8> HandlePoints(const TEditRect &f) {
    const int midY = f.Top + (f.Bottom - f.Top) / 2, midX = f.Left + (f.Right - f.Left) / 2;
    return {QPoint(f.Left, f.Top),     QPoint(f.Left, midY),  QPoint(f.Left, f.Bottom), QPoint(midX, f.Bottom),
            QPoint(f.Right, f.Bottom), QPoint(f.Right, midY), QPoint(f.Right, f.Top),   QPoint(midX, f.Top)};
}

TEditRect Normalised(const TEditRect &frame) {
    return {std::min(frame.Left, frame.Right), std::min(frame.Top, frame.Bottom), std::max(frame.Left, frame.Right),
            std::max(frame.Top, frame.Bottom)};
}

Qt::CursorShape CursorForPart(int part) {
    switch (part) {
    case 0:
    case 4:
        return Qt::SizeFDiagCursor;
    case 1:
    case 5:
        return Qt::SizeHorCursor;
    case 2:
    case 6:
        return Qt::SizeBDiagCursor;
    case 3:
    case 7:
        return Qt::SizeVerCursor;
    case kPartMove:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

int DesignerHitTest(const TEditRect &frame, int handleSize, QPoint point) {
    const auto handles = HandlePoints(frame);
    // When handle squares overlap on a small frame, the lowest index wins.
    for (int i = 0; i < 8; ++i) {
        if (InSquare(handles[i], handleSize, point)) return EdgeTested(i) ? EdgePart(frame, point, i) : i;
    }
    const TEditRect n = Normalised(frame);
    // The inside is half-open, so the right and bottom lines fall outside here and are then
    // claimed by EdgePart.
    const bool inside = point.x() >= n.Left && point.x() < n.Right && point.y() >= n.Top && point.y() < n.Bottom;
    return EdgePart(frame, point, inside ? kPartMove : kPartOutside);
}

// Handle steps are not clamped, so sides may cross or leave the client area; only the inside move
// is bounded.
TEditRect DesignerDragStep(const TEditRect &f, int part, QPoint delta, QSize client) {
    const int dx = delta.x(), dy = delta.y();
    TEditRect r = f;
    switch (part) {
    case 0:
        r.Left += dx;
        r.Top += dy;
        break;
    case 1:
        r.Left += dx;
        break;
    case 2:
        r.Left += dx;
        r.Bottom += dy;
        break;
    case 3:
        r.Bottom += dy;
        break;
    case 4:
        r.Right += dx;
        r.Bottom += dy;
        break;
    case 5:
        r.Right += dx;
        break;
    case 6:
        r.Right += dx;
        r.Top += dy;
        break;
    case 7:
        r.Top += dy;
        break;
    case kPartMove:
        r = MovedWithin(f, delta, client);
        break;
    default:
        break;
    }
    return r;
}

int CropHitTest(const TEditRect &s, int handleSize, QPoint point) {
    int part = kPartMove;
    const auto handles = HandlePoints(s);
    for (int i = 0; i < 8; ++i) {
        // Handle squares here are four times the size, 16 pixels for the crop editor's handle size
        // 4.
        if (InSquare(handles[i], 4 * handleSize, point)) {
            part = i;
            break;
        }
    }
    if (EdgeTested(part)) part = EdgePart(s, point, part);
    // Bands along the sides, 2 × (2 × handle + 1) wide, shortened at both ends.
    const int band = 2 * (2 * handleSize + 1), half = band / 2;
    const auto inBand = [&](int along, int from, int to, int across, int line) {
        return along >= from + half && along < to - half && across >= line - half && across < line + half;
    };
    if (inBand(point.x(), s.Left, s.Right, point.y(), s.Bottom)) return 3;
    if (inBand(point.x(), s.Left, s.Right, point.y(), s.Top)) return 7;
    if (inBand(point.y(), s.Top, s.Bottom, point.x(), s.Right)) return 5;
    if (inBand(point.y(), s.Top, s.Bottom, point.x(), s.Left)) return 1;
    return part;
}

TCropStep CropDragStep(const TEditRect &square, int part, QPoint point, QPoint delta, QSize client) {
    const int X = point.x(), Y = point.y(), dx = delta.x(), dy = delta.y();
    const int s = square.Right - square.Left;
    // Corner drags follow whichever axis moved further, so the square follows a diagonal pull.
    const bool xDominates = std::abs(dx) >= std::abs(dy);
    const int dominant = xDominates ? dx : dy;
    TEditRect r = square;
    int h = 0;
    switch (part) {
    case 0:
        // The mouse point becomes the held corner: with s 100, dx 10 and dy 4, dominant is 10 and
        // h is 90, and the square runs from (X, Y) to (X + 90, Y + 90).
        h = s - dominant;
        r = {X, Y, X + h, Y + h};
        break;
    case 1:
        h = s - dx;
        // A side handle puts that side at the mouse and centres the square on the mouse across it.
        r = {X, Y - h / 2, X + h, Y + h / 2};
        break;
    case 2:
        h = s + (xDominates ? -dx : dy);
        r = {X, Y - h, X + h, Y};
        break;
    case 3:
        h = s + dy;
        r = {X - h / 2, Y - h, X + h / 2, Y};
        break;
    case 4:
        h = s + dominant;
        r = {X - h, Y - h, X, Y};
        break;
    case 5:
        h = s + dx;
        r = {X - h, Y - h / 2, X, Y + h / 2};
        break;
    case 6:
        h = s + (xDominates ? dx : -dy);
        r = {X - h, Y, X, Y + h};
        break;
    case 7:
        h = s - dy;
        r = {X - h / 2, Y, X + h / 2, Y + h};
        break;
    case kPartMove:
        // A move returns at once: it neither turns the square over nor changes the part.
        return {MovedWithin(square, delta, client), part};
    default:
        return {square, part};
    }
    // A square turned over is set right at once, and the hold follows its corner or side.
    const auto swapParts = [&part](std::initializer_list<std::pair<int, int>> pairs) {
        for (const auto &[a, b] : pairs) {
            if (part == a) {
                part = b;
                return;
            }
            if (part == b) {
                part = a;
                return;
            }
        }
    };
    // h goes negative when the drag passes the opposite side: case 4 with h -20 gives {X + 20, Y +
    // 20, X, Y}, with width and height -20, so both pairs swap and part 4 becomes 0. A zero side
    // swaps nothing.
    const int width = r.Right - r.Left, height = r.Bottom - r.Top;
    if (width > 0 && height < 0) {
        std::swap(r.Top, r.Bottom);
        swapParts({{0, 2}, {3, 7}, {4, 6}});
    } else if (width < 0 && height < 0) {
        std::swap(r.Top, r.Bottom);
        std::swap(r.Left, r.Right);
        swapParts({{0, 4}, {1, 5}, {2, 6}, {3, 7}});
    } else if (width < 0 && height > 0) {
        std::swap(r.Left, r.Right);
        swapParts({{0, 6}, {1, 5}, {2, 4}});
    }
    return {r, part};
}
