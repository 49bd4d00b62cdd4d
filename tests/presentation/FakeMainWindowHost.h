#pragma once
// The main window as the presentation source sees it: a plain window with a loading panel,
// counting busy calls and noting what the source asks of it, and the program's settings (never
// saved).

#include "app/SettingIni.h"
#include "capture/SourcePanels.h"

#include <QDir>
#include <QLabel>
#include <QWidget>

class TFakeHost final : public TMainWindowHost {
public:
    TFakeHost() {
        window.resize(1100, 700);
        loading = new QLabel(QStringLiteral("PPT加载中..."), &window);
        loading->setGeometry(200, 250, 400, 80);
        loading->hide();
    }
    void SetBusy() override { ++busy; }
    void ClearBusy() override { --busy; }
    bool IsRecording() const override { return false; }
    SourceId CurrentSource() const override { return source; }
    void SelectSource(SourceId value) override { source = value; }
    void SetPresentationFile(const QString &path) override { file = path; }
    QWidget *LoadingPanel() override { return loading; }
    void ShowTransPanel(bool visible) override { transPanel = visible; }
    QWidget *PresentationArea() override { return area; }

    TSettingIni settings{QDir::temp().filePath(QStringLiteral("tst-presentation-Setting.ini")),
                         QDir::tempPath() + u'/'};
    QWidget window;
    QLabel *loading;
    QWidget *area = nullptr;
    int busy = 0;
    SourceId source = SourceId::Camera1;
    QString file;
    bool transPanel = false;
};
