#pragma once
// Another program's native window (X11) shown inside a panel of ours: it becomes a child of
// the panel at 0,0 with the panel's size, below the panel's other children. It is given back
// to the screen (unmapped, under the root) before it leaves the panel, so that it outlives
// the panel: an X11 window dies with the window that contains it.

#include <QPointer>
#include <QWidget>
#include <QWindow>

class TEmbeddedWindow {
public:
    TEmbeddedWindow() = default;
    ~TEmbeddedWindow() { Release(); }
    TEmbeddedWindow(const TEmbeddedWindow &) = delete;
    TEmbeddedWindow &operator=(const TEmbeddedWindow &) = delete;

    // Embeds `window` (an X11 window id) into `panel`; a window embedded before is released.
    void Embed(quintptr window, QWidget *panel);
    void Release();
    bool Embedded() const { return m_container != nullptr; }
    quintptr Window() const { return m_id; }

    // Hands the keyboard focus to the embedded window, so that keys go to its program.
    // False when nothing is embedded or the platform is no X11.
    bool TakeFocus();

private:
    QPointer<QWidget> m_container;
    QPointer<QWindow> m_window;
    quintptr m_id = 0;
};
