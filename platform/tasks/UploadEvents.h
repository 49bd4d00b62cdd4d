#pragma once

#include "app/Messages.h"

#include <QEvent>
#include <QtGlobal>

#include <memory>

// Message 1037: an upload task reports its state (UploadState) for its job's Id.
class TUploadStateEvent : public QEvent {
public:
    TUploadStateEvent(qint32 jobId, int state) : QEvent(Messages::UploadRowState), JobId(jobId), State(state) {}
    std::unique_ptr<QEvent> Copy() const { return std::make_unique<TUploadStateEvent>(JobId, State); }

    const qint32 JobId;
    const int State;
};

// Message 1045: a dialog code of the progress dialog (and the percentage for code 1).
class TUploadCodeEvent : public QEvent {
public:
    TUploadCodeEvent(int code, int value) : QEvent(Messages::UploadStateCode), Code(code), Value(value) {}
    std::unique_ptr<QEvent> Copy() const { return std::make_unique<TUploadCodeEvent>(Code, Value); }

    const int Code;
    const int Value;
};

// Message 1046: bytes sent so far (the whole 64-bit position) and the percentage.
class TUploadProgressEvent : public QEvent {
public:
    TUploadProgressEvent(qint64 bytes, int percent)
        : QEvent(Messages::UploadProgress), Bytes(bytes), Percent(percent) {}
    std::unique_ptr<QEvent> Copy() const { return std::make_unique<TUploadProgressEvent>(Bytes, Percent); }

    const qint64 Bytes;
    const int Percent;
};

// Dialog codes of message 1045.
namespace UploadDialogCode {
constexpr int Preparing = 0;
constexpr int Percent = 1;
constexpr int Done = 2;
constexpr int Failed = 3;
constexpr int RegistrationFailed = 4;
constexpr int Registering = 5;
}  // namespace UploadDialogCode
