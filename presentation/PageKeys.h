#pragma once

// Paging a lesson by keys, the same in picture mode and in the slide show.

#include <Qt>

enum class TPageStep { None, Next, Previous, First, Last };

inline TPageStep PageStepForKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return TPageStep::Next;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Up:
        return TPageStep::Previous;
    case Qt::Key_Home:
        return TPageStep::First;
    case Qt::Key_End:
        return TPageStep::Last;
    default:
        return TPageStep::None;
    }
}

// Page `page` of `count` pages, past either end wrapping round to the other.
inline int WrappedPage(int page, int count) { return page > count ? 1 : page < 1 ? count : page; }
