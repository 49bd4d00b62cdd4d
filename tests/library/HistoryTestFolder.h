#pragma once

#include "app/DataModule.h"
#include "app/MessageBox.h"
#include "library/RecordDatabase.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

// A program folder with its data module (settings, log, Record.mdb) and a recordings folder,
// for the history's tests. Message boxes and questions are recorded, questions answered from
// `answers` (Yes when it runs out).
class THistoryTestFolder {
public:
    THistoryTestFolder() {
        SetQuestionPresenter([this](const QString &text, const QString &) {
            questions << text;
            return answers.isEmpty() ? true : answers.takeFirst();
        });
        dataModule = std::make_unique<TRDM>(AppPath(), lockFolder.path());
        QDir().mkpath(RecordFolder());
    }
    ~THistoryTestFolder() {
        dataModule.reset();
        SetQuestionPresenter({});
    }

    QString AppPath() const { return appFolder.path() + QLatin1Char('/'); }
    QString RecordFolder() const { return AppPath() + QStringLiteral("录像/"); }

    // A recording row with its video (`bytes` long) and, when asked for, its cover
    // "<video>.jpg" in `coverColour`.
    qint32 AddRecording(const QString &fileName, const QString &title, qint64 bytes = 1000, bool withCover = true,
                        QColor coverColour = QColor(200, 60, 40)) {
        QFile video(RecordFolder() + fileName);
        if (video.open(QIODevice::WriteOnly)) {
            QByteArray data(int(bytes), Qt::Uninitialized);
            for (int i = 0; i < data.size(); ++i) data[i] = char((i * 31 + fileName.size()) & 0xFF);
            video.write(data);
        }
        if (withCover) {
            QImage cover(320, 240, QImage::Format_RGB32);
            cover.fill(coverColour);
            cover.save(RecordFolder() + fileName + QStringLiteral(".jpg"), "JPG");
        }
        TRecordData row;
        row.RFilePath = RecordFolder();
        row.RFileName = fileName;
        row.VideoName = title;
        return InsertRecording(*dataModule, row);
    }

    QTemporaryDir appFolder;
    QTemporaryDir lockFolder;
    sc::test::CaughtMessageBoxes boxes;
    std::unique_ptr<TRDM> dataModule;
    QStringList questions;
    QList<bool> answers;
};

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs `action` on the next modal dialog of type T once it shows (looked for every 20 ms), as
// a teacher would act on it; the dialog's own exec keeps running meanwhile.
template <typename T>
void OnNextModal(std::function<void(T *)> action) {
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}
