/*
 * Logs an error and shows it in a message box, falling back to standard error when the box cannot
 * be shown.
 */
#include "app/ErrorHandler.h"

#include "app/Errors.h"
#include "app/Log.h"
#include "app/MessageBox.h"

#include <cstdio>
#include <exception>

void ReportError(const QString &message) noexcept {
    Notice(message);
    try {
        ShowMessageBox(message);
    } catch (...) {
        std::fprintf(stderr, "studiocast: %s\n", message.toUtf8().constData());
    }
}

void ReportCurrentException() noexcept {
    try {
        // Rethrows the exception being handled so its type can be matched; callers must be inside
        // a catch block.
        throw;
    } catch (const TAppError &error) {
        ReportError(error.Message());
    } catch (const std::exception &error) {
        ReportError(QString::fromUtf8(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("未知错误"));
    }
}
