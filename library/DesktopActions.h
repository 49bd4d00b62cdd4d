#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the history asks of the desktop: open a video with its default program, show a file
// in the file manager, choose where an export goes. Tests put their own functions here.
struct TDesktopActions {
    std::function<bool(const QString &path)> OpenDocument;
    std::function<void(const QString &path)> ShowInFolder;
    // The chosen file, or empty when the choice was cancelled.
    std::function<QString(QWidget *parent, const QString &folder)> ChooseExportFile;

    static TDesktopActions Standard();
};
