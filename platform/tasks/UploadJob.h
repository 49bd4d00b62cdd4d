#pragma once

#include <QString>
#include <QtGlobal>

// States of an upload task, as its reports carry them (message 1037). 1 and 6 are states of
// a running worker.
namespace UploadState {
constexpr int Ready = 0;
constexpr int Transferring = 1;
constexpr int Registered = 2;
constexpr int TransferFailed = 3;
constexpr int RegistrationFailed = 4;
constexpr int Stopped = 5;
constexpr int Registering = 6;
}  // namespace UploadState

// What one upload needs: the file, where it goes and what the registration says about the
// video. The owner builds it from its own record and gets `Id` back with every report.
struct TUploadJob {
    qint32 Id = -1;
    QString Folder;  // the video's folder, with its trailing separator
    QString FileName;
    QString PlatformUrl;  // the web service's base address
    QString UploadUrl;    // the uploader's servlet
    QString Title;
    QString Speaker;
    QString Category;  // decimal subject id
    QString Grade;     // decimal grade id
    QString Remark;
    QString UploadSession;  // the uploader's key, once a transfer ended
    qint64 FileSize = 0;
    QString UploadId;

    QString LocalPath() const { return Folder + FileName; }
};
