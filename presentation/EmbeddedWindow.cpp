/*
 * Wraps a foreign X11 window in a QWindow inside a Qt window container that covers the whole
 * panel, and undoes this in Release, which Embed and the destructor both run first. TakeFocus goes
 * to the X server directly through XCB, using the id kept in m_id.
 */
#include "EmbeddedWindow.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

void TEmbeddedWindow::Embed(quintptr window, QWidget *panel) {
    Release();
    m_id = window;
    m_window = QWindow::fromWinId(WId(window));
    m_container = QWidget::createWindowContainer(m_window, panel);
    m_container->setObjectName(QStringLiteral("EmbeddedWindow"));
    m_container->setGeometry(panel->rect());
    // lower() puts the container under the panel's other children, such as the picture layer.
    m_container->lower();
    m_container->show();
}

void TEmbeddedWindow::Release() {
    if (m_window) {
        m_window->hide();
        m_window->setParent(nullptr);
    }
    // The container deletes its QWindow; a foreign one leaves the X11 window alone.
    delete m_container.data();
    m_id = 0;
}

bool TEmbeddedWindow::TakeFocus() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!m_container || !x11 || !x11->connection()) return false;
    // Focus reverts to the window's parent if the embedded window goes away; the request is
    // flushed at once instead of waiting for Qt's next flush.
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(m_id), XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    return true;
}
